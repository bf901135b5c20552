// UIRoot: the element tree of one view. It runs layout, routes input, keeps the
// focus, pointer capture and the overlay layer (popups, flyouts, dialogs), and
// collects the dirty region the renderer redraws.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/ui/element.h"

namespace vp::ui {

class ContentDialog;

enum class PointerInputKind { Down, Move, Up, Wheel, Cancel, Leave };

class UIRoot {
 public:
  UIRoot();
  ~UIRoot();
  UIRoot(const UIRoot&) = delete;
  UIRoot& operator=(const UIRoot&) = delete;

  void SetContent(Ref<UIElement> content);
  UIElement* Content() const;
  void SetSize(Size s);
  Size GetSize() const { return size_; }

  // Runs measure/arrange when something is invalid, then raises the queued
  // Unloaded, SizeChanged and Loaded events (see element.h for the order).
  void UpdateLayout();
  bool NeedsLayout() const;
  // Layout passes run so far (a test reads it to see that nothing re-ran).
  int LayoutPasses() const { return layoutPasses_; }

  // --- overlay layer ---
  // Adds an element above the content at a root position (its desired size), or
  // covering the whole root when fullSize is set. Returns false if already there.
  // A light-dismiss overlay closes (onDismiss runs) when a press lands outside it; that press goes no further.
  bool AddOverlay(Ref<UIElement> e, Point at, bool fullSize = false, std::function<void()> onDismiss = {});
  void RemoveOverlay(UIElement* e);
  // Moves an open overlay's top left (kept inside the view where it fits).
  void MoveOverlay(UIElement* e, Point at);
  bool HasOverlay(const UIElement* e) const;
  // The one content dialog open on this view (nullptr when none).
  ContentDialog* OpenDialog() const { return dialog_; }

  // --- input (positions in root coordinates) ---
  UIElement* HitTest(Point p) const;
  void PointerDown(const PointerPoint& pt);
  void PointerMove(const PointerPoint& pt, const std::vector<PointerPoint>& intermediate = {});
  void PointerUp(const PointerPoint& pt);
  void PointerWheel(const PointerPoint& pt);
  void PointerCancel(const PointerPoint& pt);
  void PointerLeaveView(std::uint32_t pointerId);
  void KeyDown(VirtualKey key, unsigned modifiers = VKM_None, bool repeat = false);
  void KeyUp(VirtualKey key, unsigned modifiers = VKM_None);
  void TextInput(const std::wstring& text);
  // A file drag over the view; returns true when the element under it accepts.
  bool DragFilesOver(Point p, const std::vector<std::filesystem::path>& files);
  bool DropFiles(Point p, const std::vector<std::filesystem::path>& files);

  UIElement* FocusedElement() const { return focused_; }
  bool SetFocus(UIElement* e);
  UIElement* PointerCaptureOf(std::uint32_t pointerId) const;
  // Raw pointer input, raised before it is routed, with the element under the
  // pointer (nullptr when none, and for Leave). Tool tips watch it.
  Event<PointerInputKind, const PointerPoint&, UIElement*> PointerInputObserved;
  // Every text the user typed, after the focused element had it, with whether
  // a text-taking element had the focus (the window's character events).
  Event<const std::wstring&, bool> TextInputObserved;
  // Taps closer in time than this (ms) and in space than DoubleTapDistance make a double tap.
  std::uint64_t DoubleTapTimeUs = 500000;
  double TapDistance = 10, DoubleTapDistance = 20;
  // The modifier keys held (VirtualKeyModifiers), asked for every pointer
  // event so a Shift or Control click reaches the elements as one; the window
  // host installs it (unset: none held).
  std::function<unsigned()> KeyModifierState;

  // --- dirty region ---
  // Rectangles changed since the last call, in root pixels (after a layout pass).
  // With nothing invalidated since the last call the tree is not walked.
  std::vector<Rect> TakeDirtyRegion();
  // The elements drawn with a blurred backdrop (CompositionRecords::Backdrop) as
  // the last collection of the dirty region found them: their rectangles in
  // root pixels (inside the clips of the lists and scroll viewers around
  // them), their blur and their opacity with their ancestors'. A window's
  // compositor blurs what lies beneath the UI layer there (the video and the
  // panel) as the renderer blurs what the UI draws beneath them.
  struct BackdropRegion {
    Rect Bounds;
    double BlurAmount = 0;
    double Opacity = 1;
    bool operator==(const BackdropRegion&) const = default;
  };
  const std::vector<BackdropRegion>& BackdropRegions() const { return backdrops_; }
  // Collections that walked the tree (a test reads it to see that a frame at rest did not).
  int DirtyWalks() const { return dirtyWalks_; }
  void InvalidateAll();
  bool HasDirty() const;

  // The top element (content plus overlay layer).
  UIElement* TopElement() const;

  // Used by elements.
  void ElementDetached(UIElement* e);
  void ElementAttached(UIElement* e);
  void LayoutInvalidated() { layoutRequested_ = damaged_ = true; }
  bool CaptureFor(UIElement* e, const Pointer& p);
  void ReleaseCapture(UIElement* e, const Pointer* p);
  void SetDialog(ContentDialog* d) { dialog_ = d; }

 private:
  void RouteKey(KeyRoutedEventArgs& a, void (UIElement::*handle)(KeyRoutedEventArgs&),
                Event<UIElement*, KeyRoutedEventArgs&> UIElement::*event);
  class TopPanel;
  void Route(UIElement* source, PointerRoutedEventArgs& a,
             void (UIElement::*cls)(PointerRoutedEventArgs&),
             Event<UIElement*, PointerRoutedEventArgs&> UIElement::*ev);
  void RouteTap(UIElement* source, TappedRoutedEventArgs& a, int kind);
  void UpdateHover(std::uint32_t pointerId, UIElement* target, const PointerRoutedEventArgs& base);
  PointerRoutedEventArgs MakeArgs(const PointerPoint& pt) const;
  void CollectDirty(UIElement* e, bool forced);
  void MergeDirty();
  void AddDirty(const Rect& r);

  Ref<TopPanel> top_;
  Ref<UIElement> content_;
  Size size_{};
  bool layoutRequested_ = true;
  int layoutPasses_ = 0;
  std::vector<WeakRef<UIElement>> pendingLoaded_;
  std::vector<WeakRef<UIElement>> pendingUnloaded_;
  std::vector<Ref<UIElement>> keepUnloaded_;
  UIElement* focused_ = nullptr;
  std::map<std::uint32_t, UIElement*> capture_;
  std::map<std::uint32_t, std::vector<UIElement*>> hover_;
  struct Press {
    UIElement* target = nullptr;
    Point pos;
    std::uint64_t time = 0;
    bool right = false;
  };
  std::map<std::uint32_t, Press> press_;
  struct LastTap {
    UIElement* target = nullptr;
    Point pos;
    std::uint64_t time = 0;
    bool valid = false;
  } lastTap_;
  UIElement* dragTarget_ = nullptr;
  std::vector<Rect> dirty_;
  std::vector<BackdropRegion> backdrops_;  // the elements with a blurred backdrop, of the last collection
  bool allDirty_ = true;
  // Something was invalidated, attached or detached since the last collection:
  // without it the tree is not walked (nothing can have moved or changed).
  bool damaged_ = true;
  int dirtyWalks_ = 0;
  ContentDialog* dialog_ = nullptr;
};

}  // namespace vp::ui
