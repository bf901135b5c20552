// Widget behaviour of the system's GUI beyond the library's own: buttons pop in
// with a damped bounce when they become visible, fades ease out, menu items get
// room around their text, "StateSelected" makes a toggle button. The extra
// per-widget, per-sub-skin and per-layer-item fields live in side tables keyed
// by the library's objects; replacement "Widget", "Button" and "SubSkin" types
// registered under the library's names reach them ("Window" too, so
// panels shown again restart the animations inside; "ListBox" and "ComboBox"
// for the lines of lists and drop-downs; the fade-alpha controller).
#pragma once
#include <MYGUI/MyGUI_Button.h>
#include <MYGUI/MyGUI_ComboBox.h>
#include <MYGUI/MyGUI_ControllerFadeAlpha.h>
#include <MYGUI/MyGUI_ListBox.h>
#include <MYGUI/MyGUI_ILayerItem.h>
#include <MYGUI/MyGUI_MainSkin.h>
#include <MYGUI/MyGUI_SubSkin.h>
#include <MYGUI/MyGUI_Widget.h>
#include <MYGUI/MyGUI_Window.h>

#include <optional>
#include <string>

namespace MyGUI {

// The appear-animation fields of one widget.
struct AniState {
  bool mAniEnable = false;
  bool mAniShown = true;
  float mAniProgress = 0.0f;
  float mAniDelay = 0.0f;
  float mAniDelayBase = 0.0f;
  float mAniDelayRange = 0.0f;
  // What the widget last copied into its sub-skins and text part (-1: drawn as the library does).
  float mSubProgress = -1.0f;
  bool mStepAttached = false;
};

// The fields of a layer item (a layer's root widget).
struct LayerItemState {
  IntCoord mRecordedCoord{0, 0, 0, 0};
  bool mAutoReturn = true;
  bool mRttAnimating = false;
};

// The side tables. A widget's entry appears on first use and goes with the widget.
AniState& AniOf(Widget* widget);
const AniState* FindAni(const Widget* widget);
LayerItemState& LayerItemOf(ILayerItem* item);
void ForgetAni(Widget* widget);

// One frame of the appear animation for a state (frame time t seconds);
// rootRttAnimating: the root's layer node draws through its texture.
// Answers true when the progress changed this frame.
bool AniStep(AniState& s, float t, bool rootRttAnimating);
// Starts the animation as a hidden-to-visible change does (delay from vp::Rand15).
void AniStart(AniState& s);

// The vertical shift (normalised device units, up positive) of a skin quad and
// of a glyph at progress p; nullopt: not drawn. p < 0 draws unshifted (0).
std::optional<float> SkinBounceOffset(float progress);
std::optional<float> GlyphBounceOffset(float progress);

// After a change of the widget's visibility: the start/stop rules for the
// widget and every widget inside it.
void AniVisibilityChanged(Widget* widget);
// Steps every widget whose frame step is attached (the GUI's frame-start event).
void AniFrame(float frameTime);
// Widgets whose frame step is attached (tests).
size_t AniRunning();

// The eased fade toward a target alpha: one step (frame time t, coefficient c
// per second). Answers the new alpha; *ended is set when the fade is over.
float FadeAlphaStep(float alpha, float target, float c, float t, bool* ended);

// A menu item's content size for its text size, its text part's size and its own size.
IntSize MenuItemContentSize(const IntSize& textSize, const IntSize& textPartSize, const IntSize& itemSize);

// The list box's line-cascade fields and the combo box's caption rule.
struct ListLineState {
  int mLineAniMode = 0;
  bool mLineFontOverride = false;
  std::string mLineFontName;
  bool mCaptionFollowsList = false;
};
ListLineState& ListLinesOf(Widget* listOrCombo);
// Prepares the visible lines of a list box filled from its first line: with
// mode 2 each line cascades 1/32 s after the one above, else animation is off.
void PrepareListLines(Widget* list, int mode);

// A button that plays the appear animation and turns into a toggle button when
// "StateSelected" is set to "True", "true" or "1".
class AniButton : public Button {
  MYGUI_RTTI_DERIVED(AniButton)
 public:
  void setVisible(bool value) override;
  bool toggleInstalled() const { return mToggleInstalled; }

 protected:
  void initialiseOverride() override;
  void shutdownOverride() override;
  void setPropertyOverride(const std::string& key, const std::string& value) override;

 private:
  void notifyToggle(Widget* sender);
  bool mToggleInstalled = false;
};

// A plain widget whose visibility changes reach the animations inside it.
class AniWidget : public Widget {
  MYGUI_RTTI_DERIVED(AniWidget)
 public:
  void setVisible(bool value) override;

 protected:
  void shutdownOverride() override;
};

// A window whose visibility changes reach the animations inside it.
class AniWindow : public Window {
  MYGUI_RTTI_DERIVED(AniWindow)
 public:
  void setVisible(bool value) override;

 protected:
  void shutdownOverride() override;
};

// A list box whose lines get the line font of mLineFontOverride; inside a
// combo box its lines cascade in when the drop-down opens, and with the combo
// box's mCaptionFollowsList a move through the list sets the combo's caption.
class AniListBox : public ListBox {
  MYGUI_RTTI_DERIVED(AniListBox)
 public:
  void setVisible(bool value) override;

 protected:
  void initialiseOverride() override;
  void shutdownOverride() override;

 private:
  void notifyFollow(ListBox* sender, size_t position);
};

// A combo box whose list-line fields go with it.
class AniComboBox : public ComboBox {
  MYGUI_RTTI_DERIVED(AniComboBox)

 protected:
  void shutdownOverride() override;
};

// The library's fade-alpha controller (windows and drop-downs showing and
// hiding smoothly) with the eased fade-in of FadeAlphaStep.
class AniFadeAlpha final : public ControllerFadeAlpha {
  MYGUI_RTTI_DERIVED(AniFadeAlpha)
 public:
  bool addTime(Widget* widget, float time) override;
};

// A skin quad drawn with its widget's bounce (in place of "SubSkin" and "MainSkin").
class AniSkinPart {
 public:
  virtual ~AniSkinPart();
  // Asks the layer node to draw this quad anew.
  virtual void refresh() = 0;

 protected:
  // Draws through draw() with the owner's bounce; owner: the quad's widget.
  void renderWithBounce(const ICroppedRectangle* owner, RenderItem* item, void (*draw)(void*), void* self);
};
class AniSubSkin final : public SubSkin, public AniSkinPart {
  MYGUI_RTTI_DERIVED(AniSubSkin)
 public:
  void doRender() override;
  void refresh() override;
};
class AniMainSkin final : public MainSkin, public AniSkinPart {
  MYGUI_RTTI_DERIVED(AniMainSkin)
 public:
  void doRender() override;
  void refresh() override;
};

// Marks every sub-skin of the widget for drawing anew.
void RefreshSubSkins(Widget* widget);

// Puts the replacement types in the library's factories under its names.
void RegisterAppearAnimation();
void UnregisterAppearAnimation();

}  // namespace MyGUI
