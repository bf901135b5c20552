// The page's hands-on input: presses, swipes, taps, long presses and the wheel
// over the player (seek, volume, brightness, side-area commands, the quick
// panel), the window's pointer and hover reveals, the keys, and the back
// request that closes the page's pieces one step at a time.
#include <algorithm>
#include <cmath>

#include "controls/commandbar/layout_store.h"
#include "controls/widgets/quick_panel.h"
#include "controls/widgets/swipe_text.h"
#include "controls/commandbar/button_manager.h"
#include "controls/dialogs/media_info.h"
#include "controls/dialogs/secondary_panel.h"
#include "controls/dialogs/tool_box.h"
#include "controls/overlays/small_panels.h"
#include "library/ui/file_manager.h"
#include "library/ui/uc_playlist.h"
#include "media/media_settings.h"
#include "media/ui/uc_audio_effect.h"
#include "media/ui/uc_video_adjust.h"
#include "platform/core/trace.h"
#include "platform/ui/root.h"
#include "services/package.h"
#include "services/ui_services.h"
#include "services/ui_sound.h"
#include "appshared/media_panels_page.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using vp::ui::Point;
using vp::ui::Visibility;

// Called before each page sound with the same file, ratio and volume; it may be empty.
std::function<void(const std::wstring&, float, float)> DirectXPage::UiSoundObserver;
// In percent, from 5 to 100 once a swipe has set it. It dims the page through its opacity and does
// not touch the display's own brightness.
int ScreenBrightness = 100;
// The last pointer moved over the page is a mouse on a device that is not a phone.
bool MouseInUse = false;

namespace {

// The squared distance, which saves the root. Limits compared with it are squared too: 2500 stands
// for 50 pixels and 5625 for 75.
double Dist2(Point a, Point b) { return (a.X - b.X) * (a.X - b.X) + (a.Y - b.Y) * (a.Y - b.Y); }
bool Running(const vp::ui::Storyboard& s) { return s.GetCurrentState() == vp::ui::ClockState::Active; }

// One wheel notch or arrow key: the option's step in points, or 1 dB of the
// volume when it is 0; at least 0.5 and at most 10 points.
double VolumeAfterStep(double volume, int direction, int optionStep) {
  if (direction == 0) return volume;
  // The two factors are one decibel up and down, 10^(1/20) - 1 and 1 - 10^(-1/20). From 50 a step
  // up gives about 56.1. At 3 the step would be 0.37 and is raised to 0.5, so quiet volumes still
  // move.
  double step = optionStep != 0 ? optionStep : volume * (direction > 0 ? 0.122018 : 0.108749);
  step = std::clamp(step, 0.5, 10.0);
  double v = direction > 0 ? std::min(volume + step, 100.0) : std::max(volume - step, 0.0);
  // A tiny remainder counts as silence, so repeated steps down end at exactly 0.
  return v < 0.005 ? 0.0 : v;
}

// The least time between two handled swipe moves: about 15 a second on a phone and 60 elsewhere.
int PointerDebounceMs() { return AppEnvironment.IsMobile ? 67 : 16; }

}  // namespace

// Double taps, the swipe throttle, the hover delay and the second back press all measure with this
// clock, so their stored ticks can be compared with each other.
std::uint64_t DirectXPage::NowMs() const {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(PageClock().Now()).count());
}

void DirectXPage::PlayPageSound(const wchar_t* file, float ratio, float volume) {
  if (UiSoundObserver) UiSoundObserver(file, ratio, volume);
  vp::PlayUISound(&vp::TouchSoundFlag, file, ratio, 0.0f, volume);
}

bool DirectXPage::VisualiserPointerMode() const { return panel_ && VisualiserKeyMode(); }

// Needs audio playback with the visualiser on, the main view and a current layout record. Pointer
// mode asks for panel_ on top of that.
bool DirectXPage::VisualiserKeyMode() const {
  return (IsAudioFile || PsmcMode) && eqvEnabled && isMain_ && CurrentSubtitleLayoutRecord() != nullptr;
}

bool DirectXPage::TracksShown() const { return tracks_ && (tracks_->ShownIn(0) || tracks_->ShownIn(1)); }

void DirectXPage::HideTracks() {
  if (!tracks_) return;
  for (int mode : {0, 1})
    if (tracks_->ShownIn(mode)) tracks_->Show(mode, false);
}

double DirectXPage::PageWidth() const {
  // Until the page is laid out its actual width is 0 and the window's width stands in. Without a
  // view the result is 0, which callers must expect.
  const double w = el_.grRoot->ActualWidth();
  return w > 0 ? w : (view_ ? view_->Width() : 0.0);
}

double DirectXPage::PageHeight() const {
  const double h = el_.grRoot->ActualHeight();
  return h > 0 ? h : (view_ ? view_->Height() : 0.0);
}

vp::ui::TextBlock& DirectXPage::TouchPlayIndicator() {
  // Built on first use and then reused; touchPlay_ holds the element, so the returned reference
  // stays valid for the page's life.
  if (!touchPlay_) {
    touchPlay_ = vp::MakeRef<vp::ui::TextBlock>();
    touchPlay_->SetName(L"tbTouchPlay");
    touchPlay_->Style.FontSize = 48;
    touchPlay_->Style.Alignment = vp::ui::TextAlignment::Center;
    touchPlay_->Foreground = vp::ui::Color::FromArgb(200, 255, 255, 255);
    touchPlay_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
    // The text covers a large part of the player, so it must let presses through to the layer that
    // handles them.
    touchPlay_->SetIsHitTestVisible(false);
    touchPlay_->SetVisibility(Visibility::Collapsed);
    el_.grSwipeHost->Children().Append(touchPlay_);
    // Shown opaque, then fades out over a second and collapses.
    touchPlayFade_ = vp::MakeRef<vp::ui::Storyboard>();
    auto fade = vp::MakeRef<vp::ui::DoubleAnimation>();
    fade->From = 1.0;
    fade->To = 0.0;
    fade->Duration = 1000;
    fade->BeginTime = 300;
    fade->Target = vp::ui::TargetProperty(touchPlay_, "Opacity");
    touchPlayFade_->Children.push_back(fade);
    touchPlayFade_->Completed.Add([this](vp::ui::Storyboard*) {
      if (touchPlay_) touchPlay_->SetVisibility(Visibility::Collapsed);
    });
  }
  return *touchPlay_;
}

bool DirectXPage::LongPressRunning() const { return longPress_ && longPress_->IsRunning(); }

namespace {
// The engine's pointer queue, at the device's composition scale.
void PostToEngine(DirectXPage& page, Point p, std::uint32_t code) {
  auto& post = InstalledPageNeighbours().engine.postPointerEvent;
  if (!post) return;
  float sx = 1, sy = 1;
  // A scale that is not above 0 is replaced by 1. At a scale of 1.5 the point (100, 50) is posted
  // as (150, 75).
  if (auto r = page.Resources()) sx = r->CompositionScaleX() > 0 ? r->CompositionScaleX() : 1, sy = r->CompositionScaleY() > 0 ? r->CompositionScaleY() : 1;
  post(static_cast<float>(p.X) * sx, static_cast<float>(p.Y) * sy, code);
}
}  // namespace

// Offers a pointer event to the scene. True means that the scene has it and the caller must stop;
// with TouchFireworksMode the scene receives the event and the result is still false, so the page
// handles it as well.
bool DirectXPage::PointerToScene(int baseKind, const vp::ui::PointerPoint& point) {
  // The scene has the pointer in its interactive mode and while the ink canvas is shown.
  if (!main_ || !(IsSceneInteractive() || EqvFeed.stageOwned.load() != 0)) return false;
  PointerPoint p;
  p.pointerId = point.PointerId;
  p.x = static_cast<float>(point.Position.X);
  p.y = static_cast<float>(point.Position.Y);
  p.left = point.Properties.IsLeftButtonPressed;
  p.right = point.Properties.IsRightButtonPressed;
  p.middle = point.Properties.IsMiddleButtonPressed;
  p.wheelDelta = point.Properties.MouseWheelDelta;
  p.device = point.PointerDeviceType == vp::ui::PointerDeviceType::Touch ? PointerPoint::Device::Touch
             : point.PointerDeviceType == vp::ui::PointerDeviceType::Pen ? PointerPoint::Device::Pen
                                                                          : PointerPoint::Device::Mouse;
  main_->InputAgent().OnPointer(static_cast<AppInputAgent::BaseKind>(baseKind), p);
  // Input ends the quiet period: the idle pacing goes off and at least two frames are asked for,
  // without lowering a larger count already pending.
  SceneQuietMs = 0;
  gate.idlePacing = false;
  // The scene draws what the input changed.
  if (gate.pendingFrames < 2) gate.pendingFrames = 2;
  // Touch fireworks also launch from the page's own handling of the same press.
  return !TouchFireworksMode;
}

bool DirectXPage::KeyToScene(int vk, bool pressed) {
  // While a text entry is open the keys belong to the text, so the scene does not get them even in
  // its interactive mode.
  if (!IsSceneInteractive() || !main_ || TextEntryCount > 0) return false;
  main_->InputAgent().OnKey(static_cast<std::uint32_t>(vk), 0, pressed);
  SceneQuietMs = 0;
  gate.idlePacing = false;
  if (gate.pendingFrames < 2) gate.pendingFrames = 2;
  return true;
}

// Connects the input layer, the control bar, the page's keys, the window's observers and the
// gesture recogniser to the handlers below. Call it once per page: handlers are added and not
// replaced, so a second call would make one press act twice.
void DirectXPage::SetupInputHandlers() {
  // The 200 ms are only the initial interval; a press starts the timer with the delay from the
  // options.
  if (!longPress_) longPress_ = std::make_unique<::RtTimer>(*dispatcher_, 200, [this](::RtTimer*) {
    OnLongPressTick();
  });
  auto* layer = inputLayer_.get();
  layer->PointerPressed.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    if (PointerToScene(AppInputAgent::Pressed, a.GetCurrentPoint(s))) {
      // The scene keeps the pointer until its release: a stroke or a drag that ends
      // over a panel (the history list, the effects panel) still ends in the scene.
      s->CapturePointer(a.Pointer);
      return;
    }
    OnInputPointerPressed(a.GetCurrentPoint(s));
  });
  layer->PointerMoved.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    if (PointerToScene(AppInputAgent::Moved, a.GetCurrentPoint(s))) return;
    OnInputPointerMoved(a.GetCurrentPoint(s), a.GetIntermediatePoints(s));
  });
  layer->PointerReleased.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    if (PointerToScene(AppInputAgent::Released, a.GetCurrentPoint(s))) return;
    recognizer_.CompleteGesture();
    // The first argument tells whether this is the pointer that the gesture follows. After a long
    // press or a right click ActivePointerId is -1, so the release that follows does not count as
    // a tap.
    OnInputPointerReleased(static_cast<int>(a.Pointer.PointerId) == ActivePointerId, a.GetCurrentPoint(s));
  });
  layer->PointerExited.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    if (IsSceneInteractive() && !TouchFireworksMode) return;
    recognizer_.CompleteGesture();
    // Leaving the layer ends the gesture as an untracked release: a side gesture already chosen
    // still runs its command, but a horizontal swipe does not seek and no tap is acted on.
    OnInputPointerReleased(false, a.GetCurrentPoint(s));
  });
  layer->PointerCanceled.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    // A cancelled press ends as a release for the scene (a stroke or a drag is let go).
    if (PointerToScene(AppInputAgent::Released, a.GetCurrentPoint(s))) return;
    OnInputPointerCanceled(a.GetCurrentPoint(s));
  });
  layer->PointerWheelChanged.Add([this](vp::ui::UIElement* s, vp::ui::PointerRoutedEventArgs& a) {
    if (PointerToScene(AppInputAgent::Wheel, a.GetCurrentPoint(s))) {
      a.Handled = true;
      return;
    }
    // Handled is set only if the wheel was used, so a wheel turn the page has no use for can go on
    // to others.
    if (OnInputPointerWheelChanged(a.GetCurrentPoint(s))) a.Handled = true;
  });
  layer->DoubleTapped.Add([this](vp::ui::UIElement* s, vp::ui::TappedRoutedEventArgs& a) {
    OnInputDoubleTapped(a.GetPosition(s));
  });
  el_.grControls->PointerEntered.Add([this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs& a) {
    OnControlBarPointerEntered(a.Pointer.PointerDeviceType == vp::ui::PointerDeviceType::Mouse);
  });
  el_.grControls->PointerExited.Add([this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs& a) {
    OnControlBarPointerExited(a.Pointer.PointerDeviceType == vp::ui::PointerDeviceType::Mouse);
  });
  // Keys reach the page when nothing before it used them; Space acts first.
  el_.page->KeyDown.Add([this](vp::ui::UIElement*, vp::ui::KeyRoutedEventArgs& a) {
    WakeUiTick();
    const int vk = static_cast<int>(a.Key);
    // Escape and back leave the scene's interactive mode through the page's back step.
    if (vk != static_cast<int>(vp::ui::VirtualKey::Escape) && KeyToScene(vk, true)) {
      a.Handled = true;
      return;
    }
    if (OnWindowKeyDown(vk)) a.Handled = true;
  });
  // Space is the page's whatever has the focus (a button clicked a moment ago
  // does not take it): it is seen on its way in, before the focused element.
  el_.page->PreviewKeyDown.Add([this](vp::ui::UIElement*, vp::ui::KeyRoutedEventArgs& a) {
    const int vk = static_cast<int>(a.Key);
    if (vk != static_cast<int>(vp::ui::VirtualKey::Space)) return;
    WakeUiTick();
    if (KeyToScene(vk, true)) {
      a.Handled = true;
      return;
    }
    if (OnPreviewKeyDown(vk)) a.Handled = true;
  });
  el_.page->KeyUp.Add([this](vp::ui::UIElement*, vp::ui::KeyRoutedEventArgs& a) {
    const int vk = static_cast<int>(a.Key);
    if (vk != static_cast<int>(vp::ui::VirtualKey::Escape) && KeyToScene(vk, false)) a.Handled = true;
  });
  if (view_ && view_->Root()) {
    // Typed characters reach the scene when no text box of the page took them.
    view_->Root()->TextInputObserved.Add([this](const std::wstring& text, bool taken) {
      WakeUiTick();
      if (taken || !IsSceneInteractive() || !main_ || TextEntryCount > 0) return;
      // Control characters below 0x20 are left out; what remains is passed as a character with key
      // code 0, unlike KeyToScene, which passes a key code and no character.
      for (wchar_t c : text)
        if (c >= 0x20 && c <= 0xFFFF) main_->InputAgent().OnKey(0, static_cast<char16_t>(c), true);
      SceneQuietMs = 0;
      gate.idlePacing = false;
      if (gate.pendingFrames < 2) gate.pendingFrames = 2;
    });
    view_->Root()->PointerInputObserved.Add(
        [this](vp::ui::PointerInputKind kind, const vp::ui::PointerPoint& p, vp::ui::UIElement*) {
          // Any input may start what the heartbeat drives.
          WakeUiTick();
          if (kind == vp::ui::PointerInputKind::Down)
            OnWindowPointerPressed(p);
          else if (kind == vp::ui::PointerInputKind::Move)
            OnWindowPointerMoved(p);
          else if (kind == vp::ui::PointerInputKind::Leave)
            OnWindowPointerExited();
        });
  }
  // The recogniser's manipulations drive the scale mode.
  recognizer_.ManipulationStarted.Add(
      [this](vp::ui::GestureRecognizer*, vp::ui::ManipulationStartedEventArgs& a) { OnScaleManipulationStarted(a); });
  recognizer_.ManipulationUpdated.Add(
      [this](vp::ui::GestureRecognizer*, vp::ui::ManipulationUpdatedEventArgs& a) { OnScaleManipulationUpdated(a); });
  recognizer_.ManipulationCompleted.Add([this](vp::ui::GestureRecognizer*, vp::ui::ManipulationCompletedEventArgs& a) {
    OnScaleManipulationCompleted(a);
  });
}

// --- the input layer -------------------------------------------------------------------------------

void DirectXPage::OnInputPointerPressed(const vp::ui::PointerPoint& point) {
  const Point p = point.Position;
  DoubleTapSeen = false;
  // A timer left from an earlier press must not fire for this one.
  if (longPress_) longPress_->Stop();
  PressPos = p;
  // In this mode the press belongs to the visualiser: it is posted to the engine, at least 360
  // frames are kept pending to draw the result, and no page gesture starts.
  if (VisualiserPointerMode() && TouchFireworksMode) {
    gate.pendingFrames = std::max(gate.pendingFrames.load(), 360);
    PostToEngine(*this, p, 0x701);
    recognizer_.ProcessDownEvent(point);
    return;
  }
  LastShownValue = 0;
  if (Shown(el_.btnCallout.get())) el_.btnCallout->SetVisibility(Visibility::Collapsed);
  if (popButton_ && Shown(popButton_.get())) popButton_->SetShown(false, p, false);
  const double width = PageWidth(), height = PageHeight();
  // While the controls are locked a press does nothing but show or hide the unlock button, which
  // is made on the first such press.
  if (ControlsLocked) {
    ShowMessage(GetLocalizedString(L"msgUnlock"), 3.0f, 0);
    if (!unlockButton_) {
      unlockButton_ = vp::MakeRef<vp::ui::Button>();
      unlockButton_->SetName(L"btnUnlock");
      ShowGlyph(*unlockButton_, 0xE785);
      unlockButton_->SetVerticalAlignment(vp::ui::VerticalAlignment::Center);
      unlockButton_->SetVisibility(Visibility::Collapsed);
      unlockButton_->Click.Add(
          [this](vp::ui::UIElement* sender, vp::ui::RoutedEventArgs&) { OnPageButtonClick(sender); });
      el_.grWaveAmpHost->Children().Append(unlockButton_);
    }
    // The button goes to the side opposite the press, so the hand does not cover it.
    unlockButton_->SetHorizontalAlignment(p.X > width / 2 ? vp::ui::HorizontalAlignment::Left
                                                          : vp::ui::HorizontalAlignment::Right);
    unlockButton_->SetVisibility(Shown(unlockButton_.get()) ? Visibility::Collapsed : Visibility::Visible);
    return;
  }
  // A right click starts no gesture. Setting the active pointer to -1 makes its release untracked,
  // so it cannot pause playback.
  if (point.PointerDeviceType == vp::ui::PointerDeviceType::Mouse && point.Properties.IsRightButtonPressed) {
    ActivePointerId = -1;
    if (g_options.ctrlLongPress && !IsCompactOverlay()) ShowQuickPanel(p);
    return;
  }
  if (g_options.ctrlScaleMove) recognizer_.ProcessDownEvent(point);
  // Another pointer more than 50 pixels from the first, while a gesture runs, is a second finger.
  // The feedback of the swipe under way is withdrawn before the new press takes over the gesture.
  if (GestureArea != 0 && ActivePointerId >= 0 && static_cast<int>(point.PointerId) != ActivePointerId &&
      Dist2(p, CurrentPos) > 2500) {
    SecondFinger = true;
    CancelGestureFeedback();
  }
  // GestureArea is 0 without a gesture, 1 in the main area, 100 in the left side area and 110 in
  // the right one. The tests for 100 or more below cover both sides.
  GestureArea = 1;
  SideIndex = -1;
  ActivePointerId = static_cast<int>(point.PointerId);
  const std::uint64_t now = NowMs();
  // A second press within 499 ms and less than 75 pixels from the last one may be a double tap.
  // HasPressed keeps the very first press from being compared with a time that was never set.
  DoubleTapCandidate = HasPressed && now - LastPressTick <= 499 && Dist2(p, LastTapPos) < 5625;
  HasPressed = true;
  LastPressTick = now;
  CurrentPos = LastTapPos = LastMovePos = p;
  if (Is360Mode) {
    player_->Begin360Drag();
  } else if (!DoubleTapCandidate && !IsCompactOverlay()) {
    const auto& g = CbGestureSettings;
    // The clamp keeps a stored setting outside 0 to 4 from reading past the table of fractions.
    const double left = width * kSideAreaFractions[std::clamp(g.SAWidth, 0, 4)];
    const double right = width * kSideAreaFractions[std::clamp(g.SAWidthR, 0, 4)];
    if (p.X < left)
      GestureArea = 100;
    else if (p.X > width - right)
      GestureArea = 110;
    if (GestureArea >= 100) {
      // With this option the lower half of the side areas is dead: the press is dropped entirely
      // and does not become a main-area swipe.
      if (g.SgDisBotHalf == 1 && p.Y >= height / 2) {
        GestureArea = 0;
        recognizer_.CompleteGesture();
        return;
      }
      ShowSideArrows(true, static_cast<float>(p.X), static_cast<float>(p.Y));
      PlayPageSound(L"aud/bi.wav", 1.5f, 0.27f);
    }
  }
  GestureDelta = 0;
  GestureAxis = 0;
  if (swipeText_) swipeText_->ShowText(L"", L"", L"");
  // A vertical swipe counts from the value at the press, so StartValue is taken here once. With
  // the option on, the left half of the page changes brightness and the rest changes volume.
  if (g_options.ctrlLeftScrUpDnBright && p.X < width / 2) {
    StartValue = ScreenBrightness;
    BrightnessMode = true;
  } else {
    StartValue = static_cast<int>(el_.sldVolume->Value());
    BrightnessMode = false;
  }
  if (quickPanel_) quickPanel_->SetVisibility(Visibility::Collapsed);
  if (g_options.ctrlLongPress && !IsCompactOverlay() && longPress_) longPress_->Start(g_options.SldLongPress);
}

void DirectXPage::OnLongPressTick() {
  // Stopping first makes the timer fire once per press.
  longPress_->Stop();
  // The press must still be a plain one: in the main area, not a second tap, not yet a swipe, and
  // with its pointer still followed. Otherwise the panel would open in the middle of another
  // gesture.
  if (DoubleTapCandidate || GestureArea != 1 || GestureAxis != 0 || ScaleMode || ActivePointerId < 0) return;
  ShowSideArrows(false, 0, 0);
  // The release of this finger must not act as a tap, so the gesture gives up its pointer before
  // the panel opens.
  ActivePointerId = -1;
  ShowQuickPanel(PressPos);
}

void DirectXPage::ShowQuickPanel(Point at) {
  ShowSwipeFeedback(false);
  if (!quickPanel_) {
    quickPanel_ = vp::MakeRef<UcQuickPanel>();
    quickPanel_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    quickPanel_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    quickPanel_->OnActivate = [this](int index) {
      // The list of commands is read at the moment of the click, so a panel built earlier follows
      // changed settings; an index outside the present list is ignored.
      if (index < 0 || index >= static_cast<int>(CbGestureSettings.PopMenuBtns.size())) return;
      ExecuteCommand(static_cast<int>(CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(index)]));
      PlayPageSound(L"aud/dl.wav", 1.0f, 0.5f);
    };
    el_.grWaveAmpHost->Children().Append(quickPanel_);
  }
  quickPanel_->SetVisibility(Visibility::Visible);
  quickPanel_->ShowAnimated();
  vp::TraceLine("page: quick panel shown");
  // The corner is placed 125 to the left of and above the press, which puts a press at (400, 300)
  // at margins 275 and 175.
  quickPanel_->SetMargin(vp::ui::Thickness(at.X - 125, at.Y - 125, 0, 0));
  PlayPageSound(L"aud/bi.wav", 1.5f, 0.5f);
}

void DirectXPage::OnInputPointerMoved(const vp::ui::PointerPoint& point, const std::vector<vp::ui::PointerPoint>& intermediate) {
  if (ControlsLocked) return;
  const Point p = point.Position;
  LastPointerPos = p;
  const bool visualiser = VisualiserPointerMode();
  // The visualiser follows the pointer in both of its modes, but only with TouchFireworksMode does
  // the page itself take no further part in the move.
  if (visualiser) {
    gate.pendingFrames = std::max(gate.pendingFrames.load(), 360);
    PostToEngine(*this, p, TouchFireworksMode ? 0x700 : 0x1000);
  }
  // The recogniser gets the points collected between two events when there are any, so a fast
  // movement keeps its path; otherwise it gets the present point alone.
  recognizer_.ProcessMoveEvents(intermediate.empty() ? std::vector<vp::ui::PointerPoint>{point} : intermediate);
  if (visualiser && TouchFireworksMode) return;
  // Without a press the move is hovering and may reveal the controls or the playlist.
  if (GestureArea == 0) {
    HoverMove(point);
    return;
  }
  // Other fingers do not steer the gesture, and the second press of a double tap must not turn
  // into a swipe.
  if (static_cast<int>(point.PointerId) != ActivePointerId || DoubleTapCandidate) return;
  CurrentPos = p;
  const double dx = p.X - PressPos.X, dy = p.Y - PressPos.Y;
  const double d2 = Dist2(p, LastMovePos);
  if (d2 < 1) return;
  if (Is360Mode) {
    player_->Pan360View(p.X - LastMovePos.X, p.Y - LastMovePos.Y);
    if (longPress_) longPress_->Stop();
    // The value 9 is neither horizontal nor vertical. Being above 0 it makes the release count as
    // a finished movement and not as a tap.
    GestureAxis = 9;
    LastMovePos = p;
    return;
  }
  // Within 15 pixels of the press nothing is chosen yet, and a horizontal or side swipe brought
  // back there is called off. A vertical swipe in the main area goes on, so the volume can be
  // taken back to where it began.
  if (std::abs(dx) < 15 && std::abs(dy) < 15) {
    if (!(GestureArea == 1 && GestureAxis == 2)) {
      if (GestureAxis != 0) {
        SideIndex = -1;
        GestureAxis = 0;
        if (swipeText_) swipeText_->ShowText(L"", L"", L"");
        ShowSwipeFeedback(false);
      }
      return;
    }
  }
  // In the main area the larger distance picks the axis once and it then stays. In a side area it
  // is picked again at each move, so the direction can still change before the release.
  if (GestureAxis == 0 || GestureArea >= 100) {
    GestureAxis = std::abs(dx) > std::abs(dy) ? 1 : 2;
    if (longPress_) longPress_->Stop();
  }
  if (ScaleMode) return;
  if (GestureArea >= 100) {
    // The left side uses 0 to 3 and the right side 4 to 7, in the order left, up, right, down. An
    // upward swipe on the right side is 4 + 1 = 5.
    SideIndex = (GestureArea == 110 ? 4 : 0) + (GestureAxis == 1 ? (dx >= 0 ? 2 : 0) : (dy >= 0 ? 3 : 1));
    const auto& g = CbGestureSettings;
    // An entry of 99999, or a swipe that reaches SgMaxDis, is not a side gesture. The press is
    // then moved to the main area and continues below as an ordinary seek or volume swipe.
    if (g.SideGestures[static_cast<std::size_t>(SideIndex)] != 99999 && std::abs(dx) < g.SgMaxDis &&
        std::abs(dy) < g.SgMaxDis) {
      ShowSwipeFeedback(true);
      FeedbackHoldMs = 1;
      // ShowSwipeFeedback(true) has just made sure that swipeText_ exists, so it is used here
      // without a test.
      swipeText_->ShowSideGesture(SideIndex);
      LastMovePos = p;
      return;
    }
    ShowSideArrows(false, 0, 0);
    SideIndex = -1;
    GestureArea = 1;
    if (swipeText_) swipeText_->ShowText(L"", L"", L"");
  }
  // Touch must move at least 3 pixels, a mouse 1. This return and the throttle below leave
  // LastMovePos as it was, so slow movement adds up and is not lost.
  if (d2 < 9 && !MouseInUse) return;
  const double height = PageHeight();
  // A downward swipe that reaches the control bar, with a margin of 16 pixels, hides it; one that
  // is already fading out is left to finish.
  if (p.Y > LastMovePos.Y && Shown(el_.grControls.get()) &&
      p.Y >= height - (el_.grControls->ActualHeight() + 16) && !Running(*el_.sbControlsHide))
    UpdateOverlayVisibility(false, false, false, false);
  const std::uint64_t now = NowMs();
  if (now - LastSeekTick < static_cast<std::uint64_t>(PointerDebounceMs())) return;
  LastSeekTick = now;
  if (GestureAxis == 1) {
    const std::int64_t duration = player_->GetDuration();
    if (duration > 0) {
      // Five pixels make one unit and two more are added in the swipe's direction: 60 pixels give
      // 12 + 2 = 14, and -60 gives -14. At a swipe speed of 100 that is 14 s, at 50 it is 7 s.
      int delta = static_cast<int>(std::trunc(dx)) / 5;
      delta += delta > 0 ? 2 : -2;
      GestureDelta = delta;
      const double seconds = delta * static_cast<double>(g_options.SldSwipeSpeed) / 100.0;
      const std::int64_t position = player_->GetPosition();
      std::int64_t target = position + static_cast<std::int64_t>(seconds * 1e7);
      bool limit = false;
      if (target < 1 || target > duration) {
        if (target > duration) target = duration;
        limit = true;
      }
      // During the swipe only the target is displayed. The seek itself waits for the release,
      // which reads GestureDelta.
      SetSeekBarValues(static_cast<double>(target), static_cast<double>(duration), true, static_cast<double>(position));
      ShowSwipeFeedback(true);
      swipeText_->ShowSeek(position, seconds, target, duration, limit);
      FeedbackHoldMs = 1;
      // The sound and the preview request come only when the whole second changes, not with each
      // move.
      if (static_cast<int>(seconds) != LastShownValue) {
        PlayPageSound(L"aud/di.wav", limit ? 1.5f : 1.2f, 0.3f);
        MediaSettings().SeekDirectionHint = (delta <= 0 && OpenMode != 2) ? 1 : 0;
        PreviewRequestPending = true;
        PreviewTicks = 1;
        PreviewRequestPointerId = ActivePointerId;
        PreviewRequestPoint = p;
        PreviewRequestPosition = target;
      }
      LastShownValue = static_cast<int>(seconds);
    }
  } else if (GestureAxis == 2) {
    // The page's full height covers 200 points. On a page 800 high, 100 pixels upwards are 25
    // points, so a start at 40 gives 65.
    const int delta = static_cast<int>(std::trunc(-std::trunc(dy) / (height / 200.0)));
    GestureDelta = delta;
    const int value = StartValue + delta;
    if (!BrightnessMode) {
      double v = value;
      if (value < 100) {
        v = std::max(0, value);
        if (v <= 99 && popButton_ && Shown(popButton_.get())) popButton_->SetShown(false, p, false);
      } else {
        v = 100;
        // Pulling on past the top to 121 or more offers the button for the amplifier, if a video
        // with audio streams is playing and the finger is in the upper half. From a volume of 80
        // this takes 41 points of swipe.
        if (value >= 121 && IsPlaying() && HasVideo && HasAudioStreams && p.Y < height / 2 && !IsCompactOverlay()) {
          ShowPopButton(p);
          PlayPageSound(L"aud/bi.wav", 1.0f, 0.3f);
        } else {
          PlayPageSound(L"aud/di.wav", 1.5f, 0.5f);
        }
      }
      const double old = el_.sldVolume->Value();
      el_.sldVolume->SetValue(v);
      ShowVolumeFeedback(70, std::abs(v - old) > 0.1);
    } else {
      // The floor of 5 keeps the page visible enough to swipe back up; from 99 on it is fully
      // opaque.
      const int b = std::clamp(value, 5, 100);
      el_.grRoot->SetOpacity(b >= 99 ? 1.0 : b / 100.0);
      ScreenBrightness = b;
      FeedbackHoldMs = 1;
      ShowSwipeFeedback(true);
      swipeText_->ShowPercent(b);
      if (b != LastShownValue) PlayPageSound(L"aud/bi.wav", 2.0f, 0.3f);
      LastShownValue = b;
    }
  }
  LastMovePos = p;
}

// Ends a gesture in order of priority: a side gesture runs its command, a finished swipe seeks,
// and what remains is a tap. An untracked release can still close a panel but neither seeks nor
// toggles playback.
void DirectXPage::OnInputPointerReleased(bool tracked, const vp::ui::PointerPoint& point) {
  const Point p = point.Position;
  SecondFinger = false;
  ShowSideArrows(false, 0, 0);
  if (longPress_) longPress_->Stop();
  if (!Is360Mode) {
    if (GestureArea >= 100 && SideIndex >= 0 && SideIndex < 8) {
      // The index is copied so that the gesture's state is already cleared when the command runs.
      const int index = SideIndex;
      SideIndex = -1;
      GestureArea = 0;
      if (tracked) ActivePointerId = -1;
      ExecuteCommand(static_cast<int>(CbGestureSettings.SideGestures[static_cast<std::size_t>(index)]));
      PlayPageSound(L"aud/dl.wav", 1.0f, 0.3f);
      HidePreviews();
      el_.sbProgressStripHide->Begin();
      return;
    }
  } else {
    player_->End360Drag();
  }
  // Releases without a gesture stop here, for example the pointer merely leaving the layer.
  if (GestureArea == 0) return;
  GestureArea = 0;
  if (tracked) ActivePointerId = -1;
  if (ControlsLocked) return;
  HidePreviews();
  // A possible second tap that wobbled is still treated as a tap.
  if (GestureAxis > 0 && !DoubleTapCandidate) {
    el_.sbProgressStripHide->Begin();
    if (!ScaleMode) {
      PreviewTicks = -1;
      PreviewHideTicks = 1;
      if (tracked && GestureAxis == 1 && player_->GetDuration() > 0) {
        // Uses the delta of the last handled move, so the seek matches what was displayed: 14 at a
        // speed of 100 moves by 14 s.
        SeekBySeconds(static_cast<float>((static_cast<int>(GestureDelta) * g_options.SldSwipeSpeed) / 100));
        if (!OverlayHold) UpdateOverlayVisibility(false, false, false, false);
      }
    }
    return;
  }
  // A tap: the first open transient panel closes.
  ShowSwipeFeedback(false);
  if (Shown(el_.grTouchPreview.get())) {
    HidePreviews();
    return;
  }
  if (fileManager_ && Shown(fileManager_.get())) {
    fileManager_->SetVisibility(Visibility::Collapsed);
    DockMediaLibrary(0);
    return;
  }
  if (playlist_ && playlist_->PanelShown() && !Shown(el_.grControls.get())) {
    playlist_->ShowPanel(false, false, false);
    return;
  }
  if (TracksShown()) {
    HideTracks();
    return;
  }
  // Only the followed pointer gets as far as the tap's own action, and not in scale mode.
  if (ScaleMode || !tracked) return;
  const double height = PageHeight();
  if (height > 150) OverlayHold = true;
  // Zone 1 is the upper half and 0 the lower. The second tap of a double tap takes over the first
  // one's zone, so both follow the same path even if they land on either side of the middle.
  int zone = p.Y < height / 2 ? 1 : 0;
  if (DoubleTapSeen || DoubleTapCandidate) zone = LastTapZone;
  // Each half has its own option: a tap in the upper half plays or pauses when ctrlTopHfShowPnl is
  // 0, one in the lower half when ctrlBotHfPause is 1.
  const bool playPath = zone == 1 ? g_options.ctrlTopHfShowPnl == 0 : g_options.ctrlBotHfPause == 1;
  const bool mouse = point.PointerDeviceType == vp::ui::PointerDeviceType::Mouse;
  auto showOrHide = [&] {
    // The controls are hidden only if they are fully shown. While they are fading out a tap brings
    // them back.
    const bool hide = Shown(el_.grControls.get()) &&
                      el_.sbControlsHide->GetCurrentState() == vp::ui::ClockState::Stopped && overlayShown_;
    UpdateOverlayVisibility(!hide, !mouse, false, false);
    PlayPageSound(L"aud/di.wav", 3.0f, 0.27f);
  };
  // A single tap toggles playback only if neither the big button nor the double tap has that task;
  // otherwise a double tap would toggle more than once.
  if (playPath && g_options.ctrlBigPlayBtn == 0 && g_options.ctrlDblTapCmd != 1) {
    auto& indicator = TouchPlayIndicator();
    // The text covers the half in which a tap works, at the top or the bottom, and the whole
    // height when both halves do.
    indicator.SetHeight(height / 2);
    if (g_options.ctrlBotHfPause)
      indicator.SetVerticalAlignment(g_options.ctrlTopHfShowPnl == 0 ? vp::ui::VerticalAlignment::Stretch
                                                                      : vp::ui::VerticalAlignment::Bottom);
    else
      indicator.SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    if (g_options.ctrlBotHfPause && g_options.ctrlTopHfShowPnl == 0) indicator.SetHeight(height);
    bool show = false;
    if (IsPlaying()) {
      UpdateOverlayVisibility(true, false, false, false);
      player_->Pause();
      vp::TraceLine("page: a tap paused playback");
      indicator.SetText(GetLocalizedString(L"a_touchPAUSED"));
      touchPlayFade_->SpeedRatio = 0.7;
      show = true;
    } else if (player_->GetState() == 4) {
      // Only a paused player is resumed. In other states, such as stopped, the tap shows no text
      // and changes nothing.
      UpdateOverlayVisibility(false, false, false, false);
      indicator.SetText(GetLocalizedString(L"a_touchPLAYING"));
      touchPlayFade_->SpeedRatio = 1.0;
      player_->Play();
      vp::TraceLine("page: a tap started playback");
      show = true;
    }
    if (show) {
      indicator.SetOpacity(1.0);
      indicator.SetVisibility(Visibility::Visible);
      touchPlayFade_->Begin();
    }
    PlayPageSound(L"aud/di.wav", 2.0f, 0.19f);
  } else if (!playPath || g_options.ctrlBigPlayBtn) {
    // Reached in a half meant for the panel, or when the big play button is in use. With the
    // double tap set to play and pause and no big button, a single tap in a play half does
    // nothing.
    showOrHide();
  }
  // The zone serves a second tap, and the time keeps HoverMove from revealing the controls right
  // after this tap.
  LastTapZone = zone;
  LastTapTick = NowMs();
}

void DirectXPage::OnInputPointerCanceled(const vp::ui::PointerPoint&) {
  // A cancelled press is simply forgotten: no command, no seek and no tap follow from it.
  recognizer_.CompleteGesture();
  GestureArea = 0;
  ActivePointerId = -1;
  SideIndex = -1;
  ShowSideArrows(false, 0, 0);
  if (longPress_) longPress_->Stop();
}

void DirectXPage::OnInputDoubleTapped(Point position) {
  if (ControlsLocked) return;
  // Set before the mode is looked at, so the release belonging to this tap can tell that it ends a
  // double tap.
  DoubleTapSeen = true;
  if (VisualiserPointerMode() && TouchFireworksMode) {
    PostToEngine(*this, position, 0x100);
    return;
  }
  if (g_options.ctrlDblTapCmd == 1)
    PlayPauseCommand(true);
  else if (!IsCompactOverlay())
    ToggleFullScreen();
}

// True means that the wheel was used here and the event ends with the page.
bool DirectXPage::OnInputPointerWheelChanged(const vp::ui::PointerPoint& point) {
  if (ControlsLocked) return false;
  const int delta = point.Properties.MouseWheelDelta;
  if (Is360Mode) {
    player_->Zoom360View(delta);
    return true;
  }
  if (ScaleMode && scalePanel_ && Shown(scalePanel_.get())) {
    // The second factor is 1 / 1.1, so one notch up and one down return to the same scale.
    ZoomBy(delta > 0 ? 1.1f : 0.909091f);
    scalePanel_->ZoomText().SetText(ScalePercentText);
    return true;
  }
  // Without visible controls or running playback the wheel leaves the volume alone, and so it does
  // while the settings are open.
  if (settingsShown_ || !(Shown(el_.grControls.get()) || IsPlaying())) return false;
  const double old = el_.sldVolume->Value();
  const int direction = delta > 0 ? 1 : delta < 0 ? -1 : 0;
  el_.sldVolume->SetValue(VolumeAfterStep(old, direction, g_options.ctrlVolStepMouse));
  // At either end of the range the feedback still appears but without a sound: a notch up at 100
  // is silent.
  const bool changed = direction > 0 ? old < 100 : direction < 0 ? old > 0 : false;
  ShowVolumeFeedback(300, changed);
  return true;
}

// --- feedback --------------------------------------------------------------------------------------

void DirectXPage::ShowVolumeFeedback(int holdMs, bool withSound) {
  ShowSwipeFeedback(true);
  // Multiples of 100 are raised by one: 300 becomes 301 while 70 stays 70.
  FeedbackHoldMs = holdMs + (holdMs % 100 == 0 ? 1 : 0);
  swipeText_->ShowVolume(std::min(el_.sldVolume->Value(), 100.0), 500);
  if (withSound) PlayPageSound(L"aud/di.wav", 1.0f, 0.35f);
}

// The text is created the first time it is shown, and hiding never creates it. Callers may use
// swipeText_ directly after a call with true, but must test it anywhere else.
void DirectXPage::ShowSwipeFeedback(bool show) {
  if (show) {
    if (!swipeText_) {
      swipeText_ = vp::MakeRef<UcSwipeText>();
      el_.grSwipeHost->Children().Append(swipeText_);
    }
    swipeText_->SetOpacity(1.0);
    swipeText_->SetVisibility(Visibility::Visible);
  } else if (swipeText_) {
    swipeText_->SetVisibility(Visibility::Collapsed);
    swipeText_->SetOpacity(0.0);
  }
}

void DirectXPage::ShowSideArrows(bool show, float x, float y) {
  if (show) {
    if (!sideArrows_) {
      sideArrows_ = vp::MakeRef<vp::ui::Image>();
      sideArrows_->SetName(L"imgSideArrows");
      sideArrows_->SetWidth(256);
      sideArrows_->SetHeight(256);
      sideArrows_->SetIsHitTestVisible(false);
      sideArrows_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
      sideArrows_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
      sideArrows_->SetSourceFile(AssetPath("img/saArrow.png"));
      el_.grSwipeHost->Children().Append(sideArrows_);
    }
    sideArrows_->SetVisibility(Visibility::Visible);
    // Half of the 256 pixel picture is taken off each way, which centres it on the press.
    sideArrows_->SetMargin(vp::ui::Thickness(x - 128, y - 128, 0, 0));
  } else if (sideArrows_) {
    sideArrows_->SetVisibility(Visibility::Collapsed);
  }
}

void DirectXPage::ShowPopButton(Point at) {
  const bool wasHidden = !popButton_ || !Shown(popButton_.get());
  if (!popButton_) {
    popButton_ = vp::MakeRef<UcPopButton>();
    popButton_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
    popButton_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    popButton_->OnClick = [this] { ShowWaveAmp(true); };
    el_.grWaveAmpHost->Children().Append(popButton_);
  }
  // The hint goes with the button only when it newly appears and while bit 2 of flagHinted is
  // still clear.
  const bool hint = wasHidden && (static_cast<std::uint32_t>(g_options.flagHinted.load()) & (1u << 2)) == 0;
  popButton_->SetShown(true, at, hint);
}

void DirectXPage::CancelGestureFeedback() {
  if (swipeText_) swipeText_->ShowText(L"", L"", L"");
  el_.sbProgressStripHide->Begin();
  HidePreviews();
}

void DirectXPage::SeekBySeconds(float seconds) {
  auto& slider = *el_.sldSeek;
  // In OpenMode 1 playback pauses and the slider moves by one unit, whatever the number of
  // seconds; only the sign counts.
  if (OpenMode == 1) {
    if (IsPlaying()) player_->Pause();
    MediaSettings().SeekDirectionHint = 4;
    slider.SetValue(slider.Value() + (seconds >= 0 ? 1.0 : -1.0));
    return;
  }
  // The slider counts frames, so 5 s at 25 frames per second move it by 125.
  slider.SetValue(slider.Value() + static_cast<double>(seconds) * FrameRate);
}

// --- the window's pointer and the control bar -----------------------------------------------------

void DirectXPage::OnWindowPointerPressed(const vp::ui::PointerPoint&) {
  SceneQuietMs = 0;
  gate.idlePacing = false;
  // The quiet and pacing state above is reset for any press, but locked controls or an open rating
  // prompt leave the hidden cursor and the idle time untouched.
  if (ControlsLocked || ratePromptOpen_) return;
  if (cursorHidden_ && view_) {
    view_->SetCursorVisible(true);
    cursorHidden_ = false;
  }
  IdleMs = 0;
}

void DirectXPage::OnWindowPointerMoved(const vp::ui::PointerPoint& point) {
  SceneQuietMs = 0;
  gate.idlePacing = false;
  if (ControlsLocked || ratePromptOpen_) return;
  if (cursorHidden_ && view_) {
    view_->SetCursorVisible(true);
    cursorHidden_ = false;
  }
  IdleMs = 0;
  const Point p = point.Position;
  // Only a list that hovering opened is closed again, once the mouse is beyond 270 pixels or above
  // the page. A list opened in another way stays, and so does one during a gesture.
  if (GestureArea == 0 && !IsSceneInteractive() && point.PointerDeviceType == vp::ui::PointerDeviceType::Mouse &&
      !AppEnvironment.IsMobile && playlistShownByHover_ && playlist_ && (p.X > 270 || p.Y < 0) &&
      playlist_->PanelShown()) {
    playlist_->ShowPanel(false, true, false);
    playlistShownByHover_ = false;
  }
}

void DirectXPage::OnWindowPointerExited() {
  // A point far outside the page takes the engine's pointer off the picture.
  if (isMain_) PostToEngine(*this, {-10000, -10000}, 0);
  if (MouseInUse && !OverlayHold && Shown(el_.grControls.get())) UpdateOverlayVisibility(false, false, false, false);
}

void DirectXPage::HoverMove(const vp::ui::PointerPoint& point) {
  // Set again at each hover move, so touch or pen input clears it; OnInputPointerMoved and
  // OnWindowPointerExited read it.
  MouseInUse = point.PointerDeviceType == vp::ui::PointerDeviceType::Mouse && !AppEnvironment.IsMobile;
  if (!MouseInUse) return;
  OverlayHideTicks = 0;
  const Point p = point.Position;
  const bool moved = Dist2(p, hoverLast_) > 0;
  hoverLast_ = p;
  const double width = PageWidth(), height = PageHeight();
  const bool compact = IsCompactOverlay();
  const bool listShown = playlist_ && playlist_->PanelShown();
  // The controls are not revealed within 300 ms of a tap, as the slightest movement after a tap
  // that hid them would bring them straight back. An event that reports the same position again
  // does not count.
  if (g_options.ctrlMouseHoverPanel && NowMs() - LastTapTick >= 301 && !listShown && moved) {
    const bool fullyShown =
        Shown(el_.grControls.get()) && el_.sbControlsHide->GetCurrentState() == vp::ui::ClockState::Stopped;
    const bool panelShown = Shown(el_.grMainPanel.get());
    // The zones that reveal the controls are the top 80 pixels and the bottom 165, or the bottom
    // 100 in the compact overlay.
    if (!(panelShown && fullyShown) && (p.Y > height - (compact ? 100 : 165) || p.Y < 80)) {
      UpdateOverlayVisibility(true, false, false, !panelShown);
      if (!fullyShown) OverlayHold = false;
    }
  }
  if (p.Y < 80 && !listShown && Shown(el_.grMainPanel.get()) && el_.bdControlPanel->Opacity() < 0.1 &&
      !Running(*el_.sbBackdropIn)) {
    el_.sbBackdropIn->Begin();
    return;
  }
  if (compact || !g_options.ctrlMouseHoverPlaylist || !playlist_) return;
  const double top = 150, bottom = height - 200;
  // The strip at the left edge that opens the playlist is at most 80 pixels wide and narrows
  // towards its ends, away from the zones that reveal the controls. On a page 800 high it is 80
  // wide at Y 400 but only 30 at Y 180.
  const double strip = std::min({bottom - p.Y, p.Y - 150, 80.0});
  const bool libraryShown = fileManager_ && Shown(fileManager_.get());
  if (p.Y > top && p.Y < bottom && p.X < strip && !listShown && playlist_->GetItemCount() >= 1 && !libraryShown &&
      width > 600) {
    playlistShownByHover_ = true;
    playlist_->Control().CycleDialogSize(false);
    playlist_->ShowPanel(true, true, false);
  }
}

void DirectXPage::OnControlBarPointerEntered(bool mouse) {
  if (mouse && !g_options.PnlBkAlwalys && !MainPanelHidden) el_.sbBackdropIn->Begin();
  // Entering the bar while it fades out stops the fade, unless OverlayHold is set.
  if (!OverlayHold && Running(*el_.sbControlsHide)) el_.sbControlsHide->Stop();
  OverlayHideTicks = 0;
  OverBar = true;
}

void DirectXPage::OnControlBarPointerExited(bool mouse) {
  // The backdrop stays as long as the playlist, the tracks panel or the media information still
  // needs it behind them.
  if (mouse && !g_options.PnlBkAlwalys && !(playlist_ && playlist_->PanelShown()) && !TracksShown() &&
      !(mediaInfo_ && Shown(mediaInfo_.get()))) {
    el_.sbBackdropIn->Stop();
    el_.bdControlPanel->SetOpacity(0.0);
  }
  OverBar = false;
}

// --- keys ------------------------------------------------------------------------------------------

namespace {
// A text box that takes typing has the keyboard focus: its keys are text, not the page's commands.
bool TypingInTextBox(const vp::ui::UIElement& anyElement) {
  const vp::ui::UIRoot* root = anyElement.Root();
  const auto* box = root ? dynamic_cast<const vp::ui::TextBox*>(root->FocusedElement()) : nullptr;
  if (!box || box->IsReadOnly || !box->IsEnabled()) return false;
  // A box left focused in a panel that was collapsed types nothing.
  for (const vp::ui::UIElement* e = box; e; e = e->Parent())
    if (e->GetVisibility() != vp::ui::Visibility::Visible) return false;
  return true;
}
}  // namespace

// Typing can be reported by two counters or found from the focused element, so all of them are
// asked, along with the scene's interactive mode.
bool DirectXPage::IsKeyboardTaken() const {
  return IsSceneInteractive() || TextEntryCount > 0 || TextFieldFocusCount.load() > 0 ||
         (el_.grRoot && TypingInTextBox(*el_.grRoot));
}

// The result marks the key as handled. Each key that gets as far as HandleKey returns true, even
// one for which that method has no case.
bool DirectXPage::OnWindowKeyDown(int vk) {
  IdleMs = 0;
  SceneQuietMs = 0;
  gate.idlePacing = false;
  // With the settings open only Escape is the page's; the other keys are left for the panel's
  // controls.
  if (settingsShown_) {
    if (vk != static_cast<int>(vp::ui::VirtualKey::Escape)) return false;
    HandleBack();
    return true;
  }
  // Escape still steps back out of the scene's interactive mode (the notepad, the canvas).
  const bool sceneBack = vk == static_cast<int>(vp::ui::VirtualKey::Escape) && IsSceneInteractive() && TextEntryCount == 0;
  if (IsKeyboardTaken() && !sceneBack) return false;
  HandleKey(vk);
  return true;
}

bool DirectXPage::OnPreviewKeyDown(int vk) {
  if (vk != static_cast<int>(vp::ui::VirtualKey::Space) || settingsShown_ || IsKeyboardTaken()) return false;
  if (IsPlaying()) {
    vp::TraceLine("page: Space pauses playback");
    // Space pauses what is playing and resumes what is paused, visible and not at its end. In any
    // other state it opens afresh with no file given.
    player_->Pause();
  } else if (player_->GetState() == 4 && player_->Visible() && !player_->MediaEndedFlag) {
    vp::TraceLine("page: Space resumes playback");
    player_->Play();
  } else {
    OpenAndPlay(nullptr, 0, false);
  }
  return true;
}

void DirectXPage::HandleKey(int vk) {
  const unsigned mods = KeyModifierState ? KeyModifierState() : 0u;
  const bool ctrl = (mods & vp::ui::VKM_Control) != 0, alt = (mods & vp::ui::VKM_Menu) != 0;
  const bool keyMode = VisualiserKeyMode();
  // In the visualiser the digits 0 to 9 are posted to the engine and do nothing else. The digit
  // sits in the second byte above a flag of 1: the key 3 gives 3 * 256 + 1 = 769.
  if (keyMode && vk >= 48 && vk <= 57) {
    PostToEngine(*this, LastPointerPos, static_cast<std::uint32_t>(((vk - 48) * 256) | 1));
    return;
  }
  const float step = static_cast<float>(g_options.SldKbdLR.load());
  // The cases are Windows virtual-key codes: 27 is Escape, 37 to 40 are the arrows left, up, right
  // and down, and 112 to 123 the keys F1 to F12.
  switch (vk) {
    case 27:
      // Escape takes one step at a time: it leaves the compact overlay, or else closes what
      // HandleBack finds open, and only then leaves full screen and pauses.
      if (ExitCompactOverlay(false)) return;
      if (!HandleBack()) {
        if (view_ && view_->IsFullScreen()) ToggleFullScreen();
        player_->Pause();
      }
      break;
    case 37:
    case 39: {
      MediaSettings().SeekDirectionHint = vk == 37 ? 1 : 0;
      // Alt wins over Ctrl: with a step of 5 the arrow moves 5 s, with Ctrl 30 s and with Alt a
      // minute.
      const float seconds = (vk == 37 ? -1.0f : 1.0f) * (alt ? 60.0f : ctrl ? 6 * step : step);
      vp::TraceF("page: %s key seeks %+.0f s", vk == 37 ? "Left" : "Right", static_cast<double>(seconds));
      SeekBySeconds(seconds);
      break;
    }
    case 38:
    case 40: {
      const double old = el_.sldVolume->Value();
      const int direction = vk == 38 ? 1 : -1;
      el_.sldVolume->SetValue(VolumeAfterStep(old, direction, g_options.ctrlVolStepKbd));
      ShowVolumeFeedback(300, direction > 0 ? old < 100 : old > 0);
      break;
    }
    case 69:
      if (secondaryPanel_) secondaryPanel_->NextVisualiserStyle();
      break;
    case 82: {
      auto data = Common::WindowGlobalData::GetForCurrentWindow();
      if (data && data->PageMessage) data->PageMessage(L"RepeatSeg", 1, 0);
      break;
    }
    case 97:
      SeekBySeconds(alt ? -30.0f : ctrl ? -5.0f : -1.0f);
      break;
    case 99:
      SeekBySeconds(alt ? 30.0f : ctrl ? 5.0f : 1.0f);
      break;
    case 100:
      JumpBackOneFrame();
      break;
    case 102:
      StepFrameForward();
      break;
    case 107:
      SpeedUp(0.1f);
      break;
    case 109:
      SpeedDown(0.1f);
      break;
    case 112:
      if (ctrl) {
        StatisticsShown = !StatisticsShown;
        if (!StatisticsShown) el_.tbStats->SetVisibility(Visibility::Collapsed);
      }
      break;
    case 119:
      TakeSnapshot();
      break;
    case 120:
      if (IsCompactOverlay())
        ExitCompactOverlay(true);
      else
        EnterCompactOverlay();
      break;
    case 122:
      ToggleFullScreen();
      break;
    case 123:
      ToggleTitleBar();
      break;
    case 175:
      if (ControlsLocked) UnlockControls();
      break;
    default:
      break;
  }
  // The engine sees the key after the page has acted on it. Digits and an Escape that left the
  // compact overlay have returned earlier and do not come this far.
  if (keyMode)
    if (auto& key = InstalledPageNeighbours().engine.handleKey) key(static_cast<std::uint32_t>(vk));
}

// --- back ------------------------------------------------------------------------------------------

bool DirectXPage::HandleBack() {
  // Closes at most one thing per call. The order of the branches is the order in which the pieces
  // go, so a new panel has to be placed according to what it lies above.
  bool handled = true;
  // Tells whether the element was shown and collapses it in the same call. That is why the
  // branches that use it are empty, and why of the two effect panels the second is not touched
  // when the first was open.
  auto collapse = [](vp::ui::UIElement* e) {
    if (!Shown(e)) return false;
    e->SetVisibility(Visibility::Collapsed);
    return true;
  };
  if (ControlsLocked) {
    UnlockControls();
  } else if (fileManager_ && Shown(fileManager_.get())) {
    // When the file manager has no folder to go back to, ctrlBackKey 1 lets the request pass on;
    // otherwise the press counts as used.
    if (!fileManager_->GoBack() && g_options.ctrlBackKey == 1) return false;
  } else if (settingsShown_) {
    ShowSettingsPanel(false);
  } else if (buttonEditor_ && Shown(buttonEditor_.get())) {
    OnButtonEditorClosed(false);
  } else if (collapse(audioEffect_.get()) || collapse(videoAdjust_.get())) {
  } else if (playlist_ && playlist_->PanelShown()) {
    playlist_->ShowPanel(false, false, false);
  } else if (collapse(toolBox_.get())) {
  } else if (collapse(mediaInfo_.get())) {
  } else if (TracksShown()) {
    HideTracks();
  } else if (auto& eqv = InstalledPageNeighbours().visualiserOptionsShown; eqv && eqv()) {
    ShowVisualiserOptions(false);
  } else if (IsSceneInteractive()) {
    Common::PostStageCommand(L"HWBackButtonClicked", 0, 0);
  } else if (TouchFireworksMode) {
    SetTouchFireworksMode(false);
  } else if (g_options.ctrlBackKey == 1) {
    ShowMediaLibrary();
  } else if (g_options.ctrlBackKey == 2) {
    const std::uint64_t now = NowMs();
    // A second press within 5 s goes through as unhandled, while a first or a later one only shows
    // the message and notes the time. A stored tick of 0 means that there was no press yet.
    if (lastBackTick_ != 0 && now - lastBackTick_ <= 5000) return false;
    ShowMessage(GetLocalizedString(L"msgBackAgainToReturn"), 5.0f, 0);
    lastBackTick_ = now;
  } else {
    handled = false;
  }
  if (!handled) return false;
  // After a step back in paused or stopped media the controls come up, so the page is not left
  // without them.
  if (!IsPlaying()) UpdateOverlayVisibility(true, false, false, false);
  return true;
}

bool DirectXPage::OnBackRequested() {
  const bool handled = HandleBack();
  // An unhandled request may take the user away from the page, so the playback state is saved
  // before the answer is given.
  if (!handled) SavePlaybackState();
  return handled;
}

}  // namespace Quenda
