// The page's view modes: full screen, the compact overlay (a small
// always-on-top window), 360-degree playback, the scale mode in which the user
// zooms and moves the picture, forced aspect ratios and stretch modes, the
// orientation lock, and the speed and frame steps that some modes refuse.
#include <algorithm>
#include <cmath>
#include <cwchar>

#include "controls/common/confirm_dialog.h"
#include "controls/dialogs/art_font_panels.h"
#include "controls/overlays/small_panels.h"
#include "library/ui/file_manager.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "shell/directx_page.h"
#include "shell/element_state.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"

namespace Quenda {

using vp::ui::Visibility;

// Either number at zero means that no ratio is forced, which is the test ApplyAspectRatio and
// BuildViewModeMenus make. The values are static, so they belong to the class and not to one page
// object.
int DirectXPage::AspectNumerator = 0, DirectXPage::AspectDenominator = 0;
bool DirectXPage::OrientationLocked = false;
// A mask of orientations: 15 is 1 + 2 + 4 + 8, the sum of the single bits that the lock items in
// OnAspectOrOrientationItem choose from.
int DirectXPage::AutoRotationPreferences = 15;

namespace {


// "1.25", "0.3": two decimals at most, no trailing zeros.
std::wstring FormatRate(double rate) {
  // The two fixed decimals guarantee a dot, and the zero stripping stops there, so whole rates
  // survive: 1.5 goes "1.50" to "1.5", and 10 goes "10.00" to "10." and then "10".
  wchar_t text[32];
  std::swprintf(text, 32, L"%.2f", rate);
  std::wstring s = text;
  while (!s.empty() && s.back() == L'0') s.pop_back();
  // This has to follow the zero stripping, because the dot is last only after both decimals have
  // gone.
  if (!s.empty() && s.back() == L'.') s.pop_back();
  return s;
}

constexpr wchar_t kGlyphFullScreenOn = 0xE1D8, kGlyphFullScreenOff = 0xE1D9;
// The local setting that says how the next start opens the window (1: full screen).
constexpr const wchar_t* kLaunchModeKey = L"PreferredLaunchWindowingMode";

// The launch mode is a preference: a store that cannot be written keeps the old one.
void WriteLaunchMode(std::int64_t mode) {
  try {
    SetLocalSettingInt64(kLaunchModeKey, mode);
  } catch (const std::exception& e) {
    vp::TraceF("window: launch mode not stored: %s", e.what());
  }
}

}  // namespace

// Marks a first-use hint as shown, in memory and in the stored settings. The whole word is written
// back, so bits set earlier stay set. Bit 7 belongs to the compact overlay and bit 9 to 360-degree
// playback. Without a settings store the bit lasts only in memory.
void DirectXPage::SaveHintBit(int bit) {
  const auto bits = static_cast<std::uint32_t>(g_options.flagHinted.load()) | (1u << bit);
  g_options.flagHinted = static_cast<std::int32_t>(bits);
  if (::GlobalSettings) ::GlobalSettings->SetUInt("flagHinted", bits);
}

void DirectXPage::PostFullDialog(const std::wstring& text) {
  // The flag is captured beside the page pointer and read first, so a call still queued when the
  // flag is set touches nothing of the page.
  auto cancel = cancel_;
  uiExecutor_->Post([this, cancel, text] {
    if (!*cancel) ShowFullDialog(text);
  });
}

void DirectXPage::ShowFullDialog(const std::wstring& text) {
  // Panels close before the host is looked up, so they close even when the page has no dialog host
  // and nothing is shown.
  CloseAllPanels();
  auto* host = dynamic_cast<vp::ui::Panel*>(el_.grRoot->FindName(L"GrFullDialog"));
  if (!host) return;
  // The dialog is built on first use and added to the host once; later calls only give it new
  // text.
  if (!confirmDialog_) {
    confirmDialog_ = vp::MakeRef<UcConfirmDialog>();
    host->Children().Append(confirmDialog_);
  }
  host->SetVisibility(Visibility::Visible);
  confirmDialog_->Show(text);
  vp::TraceF("dialog: %s", vp::WideToUtf8(text).c_str());
}

// --- full screen -----------------------------------------------------------------------------------

void DirectXPage::ToggleFullScreen() {
  if (!view_) return;
  auto cb = CommandButtons();
  auto glyph = [&](wchar_t g) {
    // The button may be absent from the command bar, so the mode switch must not depend on it.
    if (cb && cb->Exists(PageButton::FullScreen)) cb->SetGlyph(PageButton::FullScreen, g);
  };
  if (!view_->IsFullScreen()) {
    // Full screen is not entered from the compact overlay; the user has to leave that mode first.
    if (IsCompactOverlay()) {
      ShowMessage(L"To enter full screen mode, exit Compact Overlay mode first.", 3.0f, 0);
      return;
    }
    // Asked for before the window changes, so the render loop already drops passes while the size
    // is moving.
    SkipFrames();
    if (view_->TryEnterFullScreen()) {
      // Stored only once the window has really switched, so a refused attempt does not change how
      // the next start opens.
      WriteLaunchMode(1);
      glyph(kGlyphFullScreenOn);
      vp::TraceF("window: full screen on");
    } else {
      ::ShowMessageDialog(L"Failed to enter full screen mode.");
    }
  } else {
    SkipFrames();
    view_->ExitFullScreen();
    WriteLaunchMode(0);
    glyph(kGlyphFullScreenOff);
    vp::TraceF("window: full screen off");
  }
}

// FrameGate::ShouldSkipFrame takes one off this count at each pass and draws nothing until it
// reaches zero. The render loop sleeps 16 ms for a skipped pass, so five come to about 80 ms. The
// count is set and not added to, so repeated calls restart it and do not pile up.
void DirectXPage::SkipFrames() { gate.skipFrames = 5; }

bool DirectXPage::LaunchesFullScreen() { return ReadLocalSettingInt64(kLaunchModeKey) == 1; }

// --- compact overlay ---------------------------------------------------------------------------------

bool DirectXPage::IsCompactOverlay() const {
  // With a view, the window's own state is the answer; the page's flag, which changes only when a
  // request is granted, stands in when there is no view.
  if (!AppEnvironment.HasApiContract4) return false;
  return view_ ? view_->IsCompactOverlayMode() : CompactOverlayActive;
}

// Asks the window for the small always-on-top mode. The layout, title bar and hint change only in
// the callback, once the request is granted, so a refusal leaves the page as it was apart from the
// request flags.
void DirectXPage::EnterCompactOverlay() {
  if (!AppEnvironment.HasApiContract4 || !view_) return;
  if (AppEnvironment.IsMobile || AppEnvironment.IsXbox) {
    ShowMessage(L"Device not support.", 3.0f, 0);
    return;
  }
  SkipFrames();
  CompactRequestPending = true;
  // ExitCompactOverlay refuses to act until this is set, so the mode has to be entered through
  // this method for the page to be able to leave it.
  CompactEntryRequested = true;
  double width = CompactWidth, height = CompactHeight;
  // A remembered width below 99 counts as none, and the size falls back to 500 by 360.
  if (CompactWidth < 99) {
    width = 500, height = 360;
    const double nw = player_->GetNaturalVideoWidth(), nh = player_->GetNaturalVideoHeight();
    // The height follows the picture if that gives more than 280: 1280x720 gives 720 * 500 / 1280
    // = 281.25 and is used, while 1920x800 gives about 208 and the height stays 360.
    if (HasVideo && nw > 100 && nh > 100 && nh * 500 / nw > 280) height = nh * 500 / nw;
  }
  // Both sides must exceed 100, otherwise the request carries 0 by 0. The width is rounded and the
  // height cut, so 500 by 281.25 is asked for as 500 by 281.
  const bool preferences = width > 100 && height > 100;
  const int w = preferences ? static_cast<int>(std::lround(width)) : 0;
  const int h = preferences ? static_cast<int>(std::trunc(height)) : 0;
  auto cancel = cancel_;
  view_->RequestCompactOverlay(true, w, h, [this, cancel, w, h](bool granted) {
    if (*cancel) return;
    CompactRequestPending = false;
    if (!granted) {
      ShowMessage(L"ERROR: => CompactOverlay API failed!", 5.0f, 0);
      return;
    }
    CompactOverlayActive = true;
    CloseAllPanels();
    if (artFontPanel_) artFontPanel_->SetShown(false);
    ApplyCompactLayout(true);
    UpdateOverlayVisibility(false, false, true, false);
    UpdateOverlayVisibility(true, false, false, false);
    if (view_) {
      // Remembered before it is overwritten, so that ApplyCompactLayout can turn the extension off
      // again on the way out only if it was off before.
      titleBarBeforeCompact_ = view_->TitleBar().extendViewIntoTitleBar;
      view_->TitleBar().extendViewIntoTitleBar = true;
    }
    // The grant is checked against the window itself, and the first-use hint is neither shown nor
    // marked as seen unless the window agrees.
    if (!IsCompactOverlay()) {
      ShowMessage(L"ERROR: => CompactOverlay wrong status!", 5.0f, 0);
      return;
    }
    vp::TraceF("window: compact overlay %dx%d", w, h);
    if ((static_cast<std::uint32_t>(g_options.flagHinted.load()) & (1u << 7)) == 0) {
      PostFullDialog(GetLocalizedString(L"msgCompactOvl"));
      SaveHintBit(7);
    }
  });
}

// Returns whether the window was in the overlay when the call was made, not whether it has left
// it; the page's layout is restored later, in the callback. With report false, a call outside the
// mode fails without a message.
bool DirectXPage::ExitCompactOverlay(bool report) {
  if (!AppEnvironment.HasApiContract4 || !view_) return false;
  CompactExitRequested = true;
  // Read before the request is sent, because the request is what changes the answer.
  const bool in = IsCompactOverlay();
  if ((!CompactOverlayActive && !in) || !CompactEntryRequested) {
    if (report) ShowMessage(L"Seems not in Compact Overlay mode.", 5.0f, 0);
    return false;
  }
  auto cancel = cancel_;
  view_->RequestCompactOverlay(false, 0, 0, [this, cancel](bool granted) {
    if (*cancel) return;
    if (!granted) {
      ShowMessage(L"=> Default ViewMode failed!", 5.0f, 0);
      CompactRequestPending = false;
      return;
    }
    CompactOverlayActive = false;
    ApplyCompactLayout(false);
    // The compact overlay's first-use hint goes with it.
    if (confirmDialog_) confirmDialog_->SetVisibility(Visibility::Collapsed);
    vp::TraceF("window: compact overlay off");
  });
  if (in) SkipFrames();
  return in;
}

// Switches the playback row between its compact and normal look. The normal values are fixed here
// and not saved on entry, so a change to the usual margins or seek bar height has to be repeated
// in this method.
void DirectXPage::ApplyCompactLayout(bool on) {
  auto& seek = *el_.sldSeek;
  if (on) {
    el_.grPlaybackRow->SetMargin(vp::ui::Thickness(0));
    seek.SetHeight(36);
    seek.SetMargin(vp::ui::Thickness(20, 2, 20, 0));
    el_.tbTimeLeft->SetVisibility(Visibility::Visible);
    el_.tbTimeLeftShadow->SetVisibility(Visibility::Visible);
    el_.btnPanelToggle->SetVisibility(Visibility::Collapsed);
    return;
  }
  if (auto* buttons = Realised(L"grCOButtons")) buttons->SetVisibility(Visibility::Collapsed);
  el_.grMainPanel->SetVisibility(Visibility::Visible);
  el_.grPlaybackRow->SetMargin(vp::ui::Thickness(0, 15, 0, 0));
  seek.SetHeight(50);
  seek.SetMargin(vp::ui::Thickness(20, 0, 20, 0));
  // Panel mode 1 keeps the remaining time on screen outside the overlay as well, so it is not
  // hidden on return.
  if (g_options.miscMainPnlMode != 1) {
    el_.tbTimeLeft->SetVisibility(Visibility::Collapsed);
    el_.tbTimeLeftShadow->SetVisibility(Visibility::Collapsed);
  }
  if (view_ && !titleBarBeforeCompact_) view_->TitleBar().extendViewIntoTitleBar = false;
}

// Resizes the window to the video's shape. Only the longer side of the request counts, raised to
// at least 320; the other is worked out from the video. A 1080x1920 video asked to fit 400 by 300
// gets height 320 and width 1080 * 320 / 1920 = 180.
void DirectXPage::FitWindowToVideo(int width, int height) {
  if (!view_) return;
  // While the file manager is open the window keeps its size.
  if (fileManager_ && Shown(fileManager_.get())) return;
  if (view_->IsFullScreen() || !HasVideo || width < 1 || height < 1 || VideoWidth <= 100 || VideoHeight <= 100 ||
      AppEnvironment.IsMobile)
    return;
  double w = width, h = height;
  if (VideoWidth < VideoHeight) {
    h = std::max(h, 320.0);
    w = static_cast<double>(VideoWidth) * h / VideoHeight;
  } else {
    w = std::max(w, 320.0);
    h = static_cast<double>(VideoHeight) * w / VideoWidth;
  }
  // A difference under half a unit on both sides counts as already fitted, which avoids a
  // pointless resize.
  if (std::abs(view_->Width() - w) < 0.5 && std::abs(view_->Height() - h) < 0.5) return;
  if (!view_->TryResize(static_cast<int>(w), static_cast<int>(h))) ShowMessage(L"Adjusting attempt failed...", 1.0f, 0);
}

// --- 360-degree playback ---------------------------------------------------------------------------------

void DirectXPage::Toggle360Playback() {
  if (mpVer < 1 || !AppEnvironment.HasApiContract4) {
    ShowMessage(L"[360-degree playback] Failed: system does not support or [SMC-B] (expert option) is not enabled.",
                5.0f, 0);
    return;
  }
  // Scale mode and 360-degree playback exclude each other; EnterScaleMode holds the matching
  // refusal, and the two have to be kept in step.
  if (ScaleMode && !Is360Mode) {
    ShowMessage(L"[FAILED] Can not enter 360-degree playback mode in screen scale mode.", 5.0f, 0);
    return;
  }
  // The toggle starts from the player's own state, so a stale page flag cannot turn it the wrong
  // way. The media check below applies only to switching on.
  Is360Mode = player_->Is360ViewEnabled();
  if (!Is360Mode && player_->GetState() == 0) {
    ::ShowMessageDialog(L"Please open a video or picture.");
    return;
  }
  Is360Mode = !Is360Mode;
  // On first use the player is switched only when the message's callback runs. The hint bit is
  // saved there too, so the explanation returns next time if the callback never ran.
  if (Is360Mode && (static_cast<std::uint32_t>(g_options.flagHinted.load()) & (1u << 9)) == 0) {
    auto cancel = cancel_;
    ::ShowMessageDialogThen(GetLocalizedString(L"msg360DegPlay") + L"\n\nSwipe: Pitch/Yaw\nMouse Scroll: Horizontal Field Of View",
                            [this, cancel] {
                              if (*cancel) return;
                              player_->Enable360View(true);
                              Is360Mode = player_->Is360ViewEnabled();
                              UpdateRateAndStatusText();
                              ShowMessage(L"360\u00B0 Playback: ON", 1.5f, 0);
                              SaveHintBit(9);
                            });
    return;
  }
  player_->Enable360View(Is360Mode);
  // Read back from the player, so the status text and the message tell what it did and not what
  // was asked.
  Is360Mode = player_->Is360ViewEnabled();
  UpdateRateAndStatusText();
  ShowMessage(std::wstring(L"360\u00B0 Playback") + (Is360Mode ? L": ON" : L": OFF"), 1.5f, 0);
}

// --- scale mode ------------------------------------------------------------------------------------------

void DirectXPage::EnterScaleMode() {
  if (Is360Mode) {
    ShowMessage(L"[FAILED] Can not scale when 360-degree Playback mode is ON.", 5.0f, 0);
    return;
  }
  if (fileManager_) fileManager_->SetVisibility(Visibility::Collapsed);
  // The manipulation handlers return at once while this option is zero, so entering the mode has
  // to switch it on.
  g_options.ctrlScaleMove = 1;
  if (!scalePanel_) {
    scalePanel_ = vp::MakeRef<UcScalePanel>();
    scalePanel_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Right);
    scalePanel_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
    scalePanel_->OnScaleButton = [this](const std::wstring& tag) { OnScalePanelButton(tag); };
    el_.grWaveAmpHost->Children().Append(scalePanel_);
  }
  // Without a picture there is nothing to scale: the mode stays off, and the menu item stays
  // available for a later try.
  if (!HasVideo) {
    ScaleMode = false;
    scalePanel_->SetShown(false);
    ScaleButtonShown = true;
    return;
  }
  // Pointer tracking and gesture feedback are dropped only on a real entry; calling this again
  // inside the mode leaves them alone.
  if (!ScaleMode) {
    ActivePointerId = -1;
    CancelGestureFeedback();
  }
  ScaleMode = true;
  scalePanel_->SetShown(true);
  // BuildViewModeMenus offers the scale item only while this is true, so it disappears from the
  // next menu built during the mode.
  ScaleButtonShown = false;
}

// Puts the player back under a render transform for the length of the gesture. In HD mode the
// previous gesture ended by turning its transform into a real size and margins; these are cleared
// here and CurrentTransform takes their place, otherwise the zoom would count twice.
void DirectXPage::OnScaleManipulationStarted(const vp::ui::ManipulationStartedEventArgs&) {
  if (!g_options.ctrlScaleMove) return;
  ScaleManipulating = true;
  if (!ScaleMode) return;
  if (g_options.ctrlScaleHD) {
    // Remembers whether the video was playing, so that OnScaleManipulationCompleted does not start
    // one the user had paused.
    ResumeAfterScale = IsPlaying();
    if (ResumeAfterScale) player_->Pause();
  }
  auto& player = *el_.player;
  // NaN leaves width and height to the layout, as ApplyAspectRatio also does when no ratio is
  // forced.
  player.SetWidth(vp::ui::kNaN);
  player.SetHeight(vp::ui::kNaN);
  player.SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
  player.SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  player.SetMargin(vp::ui::Thickness(0));
  player.SetRenderTransform(CurrentTransform);
  el_.grWaveAmpHost->InvalidateMeasure();
}

void DirectXPage::OnScaleManipulationUpdated(const vp::ui::ManipulationUpdatedEventArgs& args) {
  // In this visualiser mode the gesture drives the 2D camera, if one is installed, and never
  // reaches the picture.
  if (VisualiserPointerMode() && TouchFireworksMode) {
    if (auto& camera = InstalledPageNeighbours().engine.update2DCamera) camera();
    return;
  }
  if (!g_options.ctrlScaleMove) return;
  // Outside scale mode a pinch must change the size by at least 5 percent before it counts, so a
  // slight wobble starts nothing. The mode is entered only with a second finger down.
  if (!ScaleMode && std::abs(args.Delta.Scale - 1.0) >= 0.05) {
    ScaleFactor = 1.0f;
    BaseTransform = vp::MakeRef<vp::ui::TransformGroup>();
    if (g_options.ctrlScaleHD) {
      ResumeAfterScale = IsPlaying();
      if (ResumeAfterScale) player_->Pause();
    }
    if (SecondFinger) EnterScaleMode();
  }
  if (!ScaleMode) return;
  // The transform is rebuilt at each update as base, then zoom about the gesture's position, then
  // move. The base changes only when the gesture ends, so the delta is taken as the total since
  // the start. A base of 2 and a delta of 1.5 give a factor of 3.
  auto group = vp::MakeRef<vp::ui::TransformGroup>();
  if (BaseTransform) group->Children.push_back(BaseTransform);
  auto scale = vp::MakeRef<vp::ui::ScaleTransform>();
  scale->CenterX = args.Position.X;
  scale->CenterY = args.Position.Y;
  scale->ScaleX = scale->ScaleY = args.Delta.Scale;
  group->Children.push_back(scale);
  auto move = vp::MakeRef<vp::ui::TranslateTransform>();
  move->X = args.Delta.Translation.X;
  move->Y = args.Delta.Translation.Y;
  group->Children.push_back(move);
  CurrentTransform = group;
  ScaleFactor = static_cast<float>(group->Value().M22);
  // The HD limit holds the factor that later becomes the player's real size: 2 times 1.6 would be
  // 3.2, but it is kept at 3 and shown as 300%.
  if (g_options.ctrlScaleHD && ScaleFactor > 3.0f) ScaleFactor = 3.0f;
  ScalePercentText = std::to_wstring(static_cast<int>(ScaleFactor * 100.0f)) + L"% ";
  if (scalePanel_) scalePanel_->ZoomText().SetText(ScalePercentText);
  el_.player->SetRenderTransform(group);
  ApplyPlayerPlacement();
}

void DirectXPage::OnScaleManipulationCompleted(const vp::ui::ManipulationCompletedEventArgs&) {
  if (!g_options.ctrlScaleMove) return;
  ScaleManipulating = false;
  // The finished transform becomes the base, so the next gesture continues from the picture as it
  // stands.
  BaseTransform = CurrentTransform;
  // Outside HD mode the render transform simply stays in place; the steps below are for HD in
  // scale mode.
  if (!(g_options.ctrlScaleHD && ScaleMode)) return;
  auto& player = *el_.player;
  const vp::ui::Matrix m = CurrentTransform ? CurrentTransform->Value() : vp::ui::Matrix{};
  // The zoom becomes a real layout size and the shift becomes margins: a factor of 2 on an 800 by
  // 600 page gives a player of 1600 by 1200. The render transform must then go, or the picture
  // would be enlarged a second time.
  player.SetWidth(ScaleFactor * PageWidth());
  player.SetHeight(ScaleFactor * PageHeight());
  player.SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
  player.SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  player.SetMargin(vp::ui::Thickness(m.OffsetX, m.OffsetY, 0, 0));
  player.SetRenderTransform(nullptr);
  el_.grWaveAmpHost->InvalidateMeasure();
  ApplyPlayerPlacement();
  if (ResumeAfterScale) player_->Play();
}

void DirectXPage::OnScalePanelButton(const std::wstring& name) {
  if (name == L"BtnRestoreScale") {
    ResetScale();
  } else if (name == L"BtnAcceptScale") {
    // Accepting ends the mode but leaves the transform, size and margins alone, so the picture
    // stays as the user placed it; ResetScale is the path that undoes them.
    if (scalePanel_) scalePanel_->SetShown(false);
    ScaleButtonShown = true;
    recognizer_.CompleteGesture();
    ScaleMode = false;
    GestureArea = 0;
  } else if (name == L"BtnInc" || name == L"BtnDec") {
    // The two factors are near inverses (1.2 * 0.833333 is just under 1), so one step in and one
    // step out return to almost the same zoom.
    ZoomBy(name == L"BtnInc" ? 1.2f : 0.833333f);
    if (scalePanel_) scalePanel_->ZoomText().SetText(ScalePercentText);
  } else if (name == L"BtnCenter") {
    // Centring keeps the zoom and drops the shift: the vertical scale is read from the base, and a
    // new transform is built from it about the middle of the page.
    const double factor = BaseTransform ? BaseTransform->Value().M22 : 1.0;
    auto scale = vp::MakeRef<vp::ui::ScaleTransform>();
    scale->CenterX = PageWidth() / 2;
    scale->CenterY = PageHeight() / 2;
    scale->ScaleX = scale->ScaleY = factor;
    auto group = vp::MakeRef<vp::ui::TransformGroup>();
    group->Children.push_back(scale);
    // Both are replaced together, so the next gesture starts from the centred picture and not from
    // the old offset.
    BaseTransform = CurrentTransform = group;
    el_.player->SetRenderTransform(group);
    ScaleFactor = static_cast<float>(factor);
    ScalePercentText = std::to_wstring(static_cast<int>(ScaleFactor * 100.0f)) + L"% ";
    if (scalePanel_) scalePanel_->ZoomText().SetText(ScalePercentText);
    ApplyPlayerPlacement();
  }
}

void DirectXPage::ResetScale() {
  recognizer_.CompleteGesture();
  ScaleMode = false;
  el_.player->SetRenderTransform(nullptr);
  if (scalePanel_) {
    scalePanel_->SetShown(false);
    scalePanel_->ZoomText().SetText(L"100% ");
  }
  ScalePercentText = L"100% ";
  ScaleButtonShown = true;
  ScaleFactor = 1.0f;
  // An empty group leaves the picture unscaled, so the next gesture composes from 100%.
  BaseTransform = vp::MakeRef<vp::ui::TransformGroup>();
  CurrentTransform = nullptr;
  auto& player = *el_.player;
  // The size, alignment and margins are reset as well as the transform, because an HD gesture
  // leaves its zoom in them.
  player.SetWidth(vp::ui::kNaN);
  player.SetHeight(vp::ui::kNaN);
  player.SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
  player.SetVerticalAlignment(vp::ui::VerticalAlignment::Stretch);
  player.SetMargin(vp::ui::Thickness(0));
  GestureArea = 0;
  ApplyPlayerPlacement();
}

// --- speed and frame steps ---------------------------------------------------------------------------------

void DirectXPage::SpeedUp(float step) {
  if (AudioEffectsActive) {
    ShowMessage(L"Can not adjust speed when using Audio Effect.", 5.0f, 0);
    return;
  }
  player_->ChangePlaybackRate(step);
  // The rate is read back from the player, so the text shows the speed in force even if it differs
  // from the step asked for. At normal speed the text is empty; at 1.25 it is "x1.25".
  PlaybackRate = player_->GetPlaybackRate();
  rateText_ = PlaybackRate == 1.0 ? L"" : L"x" + FormatRate(PlaybackRate);
  UpdateRateAndStatusText();
  vp::TraceF("page: rate %.2f", PlaybackRate);
}

// Going through SpeedUp keeps the audio effect refusal and the rate text the same in both
// directions.
void DirectXPage::SpeedDown(float step) { SpeedUp(-step); }

void DirectXPage::StepFrameForward() {
  if (mpVer >= 1) {
    if (HasVideo)
      player_->StepFrame(1);
    else
      ShowMessage(L"Not for audio", 5.0f, 0);
    return;
  }
  ShowMessage(HasVideo ? L"Need to enable [SMC-B] in Expert Options, then restart app." : L"Not for audio", 5.0f, 0);
}

void DirectXPage::JumpBackOneFrame() {
  if (mpVer < 1 || !HasVideo) {
    ShowMessage(L"Not support, or audio only.", 5.0f, 0);
    return;
  }
  // Going back is a seek by one frame's length in units of 10,000,000 a second: at 25 frames a
  // second that is 400,000, and the result is held at zero near the start. Rates between 23.5 and
  // 24.5, and those below 0.1, where the division would give a huge or infinite jump, use the
  // player's own step.
  if (FrameRate >= 0.1 && !(FrameRate > 23.5 && FrameRate < 24.5)) {
    const std::int64_t back = player_->GetPosition() - static_cast<std::int64_t>(1e7 / FrameRate);
    player_->SetPosition(std::max<std::int64_t>(0, back));
  } else {
    player_->StepFrame(-1);
  }
}

// --- stretch, aspect and orientation ---------------------------------------------------------------------------

namespace {

struct AspectRatio {
  int n, d;
};
// The forced ratios of the aspect items 0..5 (0:0 none).
constexpr AspectRatio kAspectRatios[] = {{0, 0}, {16, 9}, {4, 3}, {32, 9}, {37, 10}, {47, 10}};

vp::ui::MenuFlyoutItem MenuItem(const std::wstring& text, bool toggle, bool checked, std::function<void()> click) {
  vp::ui::MenuFlyoutItem item;
  item.Text = text;
  item.IsToggle = toggle;
  item.IsChecked = checked;
  item.Click = std::move(click);
  return item;
}

vp::ui::MenuFlyoutItem Separator() {
  vp::ui::MenuFlyoutItem item;
  item.IsSeparator = true;
  return item;
}

}  // namespace

// Refills both menus from the page's current state. The check marks are fixed when the items are
// built, so a later change shows only after another call; the mirror and audio-only clicks read
// their field at the moment of the click.
void DirectXPage::BuildViewModeMenus() {
  auto& adjust = el_.mfVideoAdjust->Items;
  adjust.clear();
  const std::wstring stretch[] = {GetLocalizedString(L"vmStretchUniform"), GetLocalizedString(L"vmStretchUniformToFill"),
                                  GetLocalizedString(L"vmStretchFill"), GetLocalizedString(L"vmStretchNone")};
  // The item's position is also the stretch mode's number in OnStretchMenuItem, so the order of
  // the texts must not change.
  for (int i = 0; i < 4; ++i)
    adjust.push_back(MenuItem(stretch[i], true, StretchItemChecked == i, [this, i] { OnStretchMenuItem(i); }));
  adjust.push_back(Separator());
  const std::wstring aspect[] = {GetLocalizedString(L"vmAspectDefault"), L"16:9", L"4:3", L"32:9", L"37:10", L"47:10"};
  const bool forced = AspectNumerator != 0 && AspectDenominator != 0;
  for (int tag = 0; tag < 6; ++tag) {
    const bool on = tag == 0 ? !forced
                             : forced && AspectNumerator == kAspectRatios[tag].n && AspectDenominator == kAspectRatios[tag].d;
    adjust.push_back(MenuItem(aspect[tag], true, on, [this, tag] { OnAspectOrOrientationItem(tag); }));
  }
  adjust.push_back(Separator());
  adjust.push_back(MenuItem(GetLocalizedString(L"vmMirrorHorizontal"), true, MirrorHorizontal != 0,
                            [this] { OnPlaybackOptionToggled(0, MirrorHorizontal == 0); }));
  adjust.push_back(MenuItem(GetLocalizedString(L"vmMirrorVertical"), true, MirrorVertical != 0,
                            [this] { OnPlaybackOptionToggled(1, MirrorVertical == 0); }));
  adjust.push_back(MenuItem(GetLocalizedString(L"vmAudioOnly"), true, PsmcMode,
                            [this] { OnPlaybackOptionToggled(2, !PsmcMode); }));
  if (ScaleButtonShown) {
    adjust.push_back(Separator());
    adjust.push_back(MenuItem(GetLocalizedString(L"vmScaleMode"), false, false, [this] { EnterScaleMode(); }));
  }
  auto& rotation = el_.mfRotationLock->Items;
  rotation.clear();
  const std::wstring orientation[] = {GetLocalizedString(L"vmOrientUnlock"),        GetLocalizedString(L"vmOrientCurrent"),
                                      GetLocalizedString(L"vmOrientLandscape"),     GetLocalizedString(L"vmOrientLandscapeFlip"),
                                      GetLocalizedString(L"vmOrientPortrait"),      GetLocalizedString(L"vmOrientPortraitFlip")};
  for (int i = 0; i < 6; ++i) {
    // Orientation items use tags 10 to 15 because they share a handler with the aspect items,
    // which use 0 to 5. Only the unlock item can carry a check mark.
    const int tag = 10 + i;
    const bool on = tag == 10 ? !OrientationLocked : false;
    rotation.push_back(MenuItem(orientation[i], tag == 10, on, [this, tag] { OnAspectOrOrientationItem(tag); }));
  }
}

void DirectXPage::OnPlaybackOptionToggled(int which, bool on) {
  // The three switches as they stand after the change.
  bool mirrorX = MirrorHorizontal != 0, mirrorY = MirrorVertical != 0, psmc = PsmcMode;
  if (which == 0) mirrorX = on;
  if (which == 1) mirrorY = on;
  if (which == 2) psmc = on;
  MirrorHorizontal = mirrorX ? 1 : 0;
  MirrorVertical = mirrorY ? 1 : 0;
  PsmcMode = psmc;
  if (which == 2) {
    // With the system player forced, audio-only mode is refused and the flag put back; turning it
    // off is still allowed.
    if (g_options.forceSystemPlayer && on) {
      PsmcMode = false;
      ::ShowMessageDialog(L"PSMC mode does not support this, turn it off in settings first.");
    } else {
      EqvFeed.visualiserId = 1;
      vp::TraceF("page: audio-only mode %s", PsmcMode ? "on" : "off");
      // Changing audio-only mode in either direction reopens the current media; the mirror
      // switches need no reopening.
      ReopenCurrentMedia(0, true);
    }
  }
  vp::TraceF("page: mirror %d %d", MirrorHorizontal, MirrorVertical);
  ApplyMirror();
}

void DirectXPage::OnStretchMenuItem(int item) {
  if (item < 0 || item > 3) return;
  StretchItemChecked = item;
  StretchMode = item;
  // Item 2, fill, leaves a forced ratio and the mirroring alone; the other modes clear the
  // mirroring and lay the player out again.
  if (item != 2) {
    AspectNumerator = AspectDenominator == 0 ? 1 : 0;
    MirrorHorizontal = MirrorVertical = 0;
    ApplyMirror();
    ApplyAspectRatio();
  }
  vp::TraceF("page: stretch %d", item);
  ApplyPlayerPlacement();
}

// Gives the player the largest box of the forced ratio that fits its host. With 16:9 in 1000 by
// 800, 1.25 is below 1.78, so the width is 1000 and the height 562.5. With 4:3 in 1600 by 900 the
// height limits, giving 1200 by 900.
void DirectXPage::ApplyAspectRatio() {
  auto& player = *el_.player;
  if (AspectNumerator == 0 || AspectDenominator == 0) {
    player.SetWidth(vp::ui::kNaN);
    player.SetHeight(vp::ui::kNaN);
  } else {
    const double w = el_.grWaveAmpHost->ActualWidth(), h = el_.grWaveAmpHost->ActualHeight();
    // Before the host has been laid out it has no size, and the player is left as it is.
    if (w <= 0 || h <= 0) return;
    const double n = AspectNumerator, d = AspectDenominator;
    if (w / h <= n / d) {
      player.SetWidth(w);
      player.SetHeight(w * d / n);
    } else {
      player.SetHeight(h);
      player.SetWidth(h * n / d);
    }
    // Fill makes the picture take the box's shape, which is what forces the ratio.
    StretchMode = 2;
  }
  ApplyPlayerPlacement();
}

void DirectXPage::OnAspectOrOrientationItem(int tag) {
  if (tag >= 0 && tag <= 5) {
    AspectNumerator = kAspectRatios[tag].n;
    AspectDenominator = kAspectRatios[tag].d;
    vp::TraceF("page: aspect %d:%d", AspectNumerator, AspectDenominator);
    ApplyAspectRatio();
    // ApplyAspectRatio sets fill for a forced ratio but does not undo it, so returning to the
    // default item restores uniform stretch here.
    if (tag == 0) {
      StretchMode = 0;
      ApplyPlayerPlacement();
    }
  } else if (tag == 10) {
    AutoRotationPreferences = 15;
    OrientationLocked = false;
  } else if (tag >= 11 && tag <= 15) {
    // A desktop keeps its orientation: the current one is landscape.
    static constexpr int kMasks[] = {1, 1, 4, 2, 8};
    // The masks follow the menu order from tag 11: current, landscape, landscape flipped,
    // portrait, portrait flipped. Tag 13 therefore gives 4 and tag 14 gives 2; the menu and this
    // table have to change together.
    AutoRotationPreferences = kMasks[tag - 11];
    OrientationLocked = true;
  }
  auto cb = CommandButtons();
  const std::uint8_t gb = OrientationLocked ? 0 : 255;
  if (cb && cb->Exists(PageButton::RotationLock)) cb->SetGlyphColor(PageButton::RotationLock, 255, gb, gb, 255);
  if (OrientationLocked)
    ShowMessage(GetLocalizedString(L"msgOrietLocked"), 3.0f, 0);
  else
    ShowMessage(GetLocalizedString(L"msgOrietUnlocked"), 2.0f, 0);
}

}  // namespace Quenda
