// The main page's layout: the controls overlay and its panels, closing the open
// panels, the size-dependent layout pass, the title area, the zoom of the
// picture, the audio cover and the custom background picture.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "controls/dialogs/secondary_panel.h"
#include "controls/dialogs/small_prompts.h"
#include "controls/dialogs/tool_box.h"
#include "controls/overlays/small_panels.h"
#include "controls/widgets/swipe_text.h"
#include "library/ui/file_manager.h"
#include "media/ui/uc_audio_effect.h"
#include "media/ui/uc_video_adjust.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/file_io.h"
#include "platform/storage/media_info.h"
#include "services/image_helpers.h"
#include "services/json_setting.h"
#include "appshared/app_environment.h"
#include "shell/directx_page.h"
#include "appshared/localized.h"
#include "shell/element_state.h"
#include "appshared/page_neighbours.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

namespace fs = std::filesystem;
using vp::ui::Visibility;

// Becomes true once SaveCoverForFireworks has written a cover. Nothing here sets it back, so it
// says that some cover was saved, not that the current file has one.
std::atomic<bool> DirectXPage::CoverSaved{false};

namespace {

constexpr char32_t kGlyphPanelRestore = 0xE098;
constexpr char32_t kGlyphUp = 0xE010;
constexpr char32_t kGlyphDown = 0xE011;
constexpr char32_t kGlyphLeaveFullScreen = 0xE1D8;
constexpr char32_t kGlyphFullScreen = 0xE1D9;

// Collapsed elements take no room in the layout, so a hidden button also narrows the bar that
// MeasuredWidth measures.
void Show(vp::ui::UIElement& e, bool shown) { e.SetVisibility(shown ? Visibility::Visible : Visibility::Collapsed); }

// Changes the left side alone. The top margin that ApplyTitleBarLayout gives the content has to
// survive docking and undocking.
void SetLeftMargin(vp::ui::FrameworkElement& e, double left) {
  vp::ui::Thickness m = e.Margin();
  m.Left = left;
  e.SetMargin(m);
}

// A named element of the subtree that exists already (a deferred one is not realised).
vp::ui::FrameworkElement* FindExisting(vp::ui::UIElement* e, const std::wstring& name) {
  // The deferred test comes before the name test, so a deferred element is passed over even when
  // its name matches, and so is everything below it. The search goes depth first and the first
  // match wins.
  if (!e || e->Kind() == vp::ui::ElementKind::Deferred) return nullptr;
  if (auto* fe = dynamic_cast<vp::ui::FrameworkElement*>(e); fe && fe->Name() == name) return fe;
  for (const auto& c : e->VisualChildren())
    if (auto* found = FindExisting(c.get(), name)) return found;
  return nullptr;
}

// A picture file as the UI shows it: PNG, else any picture FFmpeg reads (the
// options page copies a picked JPEG under the same name). Null when it cannot be decoded.
vp::Ref<vp::ui::ImageSource> DecodePicture(const fs::path& path) {
  std::error_code ec;
  // The error_code form does not throw, so a missing file or an unreadable folder ends as null
  // like any other failure.
  if (!fs::is_regular_file(path, ec)) return nullptr;
  if (auto png = vp::ui::ImageSource::FromFile(path.string())) return png;
  auto t = vp::ReadThumbnail(path, vp::ThumbnailMode::PicturesView, 4096);
  // A thumbnail without a size or without pixels counts as a failed decode; FromBgra gets only a
  // filled buffer.
  if (!t || t->Width <= 0 || t->Height <= 0 || t->Pixels.empty()) return nullptr;
  return vp::ui::ImageSource::FromBgra(t->Pixels.data(), t->Width, t->Height, t->Stride);
}

fs::path LocalFolderPath() { return vp::ApplicationData::Current().LocalFolder()->Path(); }

}  // namespace

// --- glyphs ------------------------------------------------------------------------

void DirectXPage::ShowGlyph(vp::ui::ContentControl& button, char32_t glyph) {
  // An icon that is already the content is changed in place; content of any other kind is replaced
  // by a new icon.
  if (auto* icon = dynamic_cast<vp::ui::FontIcon*>(button.Content())) {
    icon->SetGlyph(glyph);
    return;
  }
  button.SetContent(vp::MakeRef<vp::ui::FontIcon>(glyph));
}

// Reads back what ShowGlyph set. Plain text counts as a glyph only when it is one character long:
// "A" gives 65, while "OK" and empty text give 0.
char32_t DirectXPage::GlyphOf(const vp::ui::ContentControl& button) {
  if (auto* icon = dynamic_cast<const vp::ui::FontIcon*>(button.Content())) return icon->Glyph();
  const std::wstring text = button.ContentText();
  return text.size() == 1 ? static_cast<char32_t>(text[0]) : 0;
}

// --- set-up --------------------------------------------------------------------------

void DirectXPage::SetupLayoutControls() {
  // The size rules below compare against WindowWidth and WindowHeight, and a size of zero would
  // take every small-window branch. Until a real size is known the view's size stands in, or 960
  // by 540 without a view.
  if (WindowWidth <= 0 || WindowHeight <= 0) {
    WindowWidth = view_ ? view_->Width() : 960.0f;
    WindowHeight = view_ ? view_->Height() : 540.0f;
  }
  for (auto* sb : {el_.sbControlsShow.get(), el_.sbControlsHide.get(), el_.sbBackdropIn.get()}) sb->SetClock(clock_);
  // The hide ends in this callback: the storyboard fades the controls, and only its completion
  // collapses them.
  el_.sbControlsHide->Completed.Add([this](vp::ui::Storyboard*) { OnControlsHideCompleted(); });
  el_.imgCover->Tapped.Add([this](vp::ui::UIElement*, vp::ui::TappedRoutedEventArgs&) { OnCoverTapped(); });
  el_.grTitleArea->Tapped.Add([this](vp::ui::UIElement*, vp::ui::TappedRoutedEventArgs&) { OnTitleAreaTapped(); });
  el_.grTitleArea->PointerEntered.Add(
      [this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs&) { OnTitleAreaPointerEntered(); });
  el_.grTitleArea->PointerExited.Add(
      [this](vp::ui::UIElement*, vp::ui::PointerRoutedEventArgs&) { OnTitleAreaPointerExited(); });
  for (vp::ui::Button* button : {el_.btnPanelToggle.get(), el_.btnBigPlay.get()})
    button->Click.Add([this](vp::ui::UIElement* sender, vp::ui::RoutedEventArgs&) { OnPageButtonClick(sender); });
  // OnRootSizeChanged stores the new size and lays the page out; OnWindowSizeChanged then records
  // the compact size and sets the full-screen glyph.
  el_.grRoot->SizeChanged.Add([this](vp::ui::UIElement*, vp::ui::SizeChangedEventArgs&) {
    OnRootSizeChanged(static_cast<float>(el_.grRoot->ActualWidth()), static_cast<float>(el_.grRoot->ActualHeight()));
    OnWindowSizeChanged();
  });
  // The player area narrows beside the large cover or a docked library: the
  // command bar and the time texts are laid out for its width again.
  el_.grContent->SizeChanged.Add([this](vp::ui::UIElement*, vp::ui::SizeChangedEventArgs& a) {
    // Only the width matters, so a new top margin from the title bar causes no extra pass. The
    // test also ends the cycle: a layout pass can dock the library again, which changes this width
    // and raises the event once more, until a pass leaves the width alone.
    if (a.NewSize.Width != a.PreviousSize.Width) UpdateLayoutForSize();
  });
  if (::GlobalSettings && ::GlobalSettings->GetInt("CustomBG", 0) == 1) ApplyCustomBackground();
  ApplyTitleBarLayout();
}

// Null means either that there is no such element or that it lies in a deferred part not made yet.
// Callers use it for hiding, where making the element would be wasted work.
vp::ui::FrameworkElement* DirectXPage::Realised(const std::wstring& name) const {
  return FindExisting(el_.grRoot.get(), name);
}

// Gives 0 when there is no player, when it has no backend and when GetState throws, so layout code
// can ask at any time. SetMainPanelShown looks for 1 to 4, hence 0 leaves the playback row as it
// is.
int DirectXPage::PlayerStateOrNone() {
  try {
    return player_ && player_->Backend() ? player_->GetState() : 0;
  } catch (...) {
    return 0;
  }
}


// --- the controls overlay --------------------------------------------------------------

bool DirectXPage::OverlayShown() const { return overlayShown_; }

// Shows or hides the whole overlay. immediate skips the fades, withBackdrop asks for the dark
// backing of the panel and the title area, and forcePanel opens the main panel even where the
// options would keep it closed during playback.
void DirectXPage::UpdateOverlayVisibility(bool show, bool withBackdrop, bool immediate, bool forcePanel) {
  WakeUiTick();
  const bool compact = IsCompactOverlay();
  auto& controls = *el_.grControls;
  if (show) {
    // A hide still running must be stopped first: its completion would collapse the controls that
    // are being shown here.
    el_.sbControlsHide->Stop();
    controls.SetIsHitTestVisible(true);
    ControlsShown = true;
    if (immediate) {
      controls.SetOpacity(1.0);
    } else {
      // Only collapsed controls start from zero. Those still visible keep their opacity, so a
      // repeated show does not blink. This has to come before the controls are made visible below.
      if (!Shown(controls)) controls.SetOpacity(0.0);
      el_.sbControlsShow->Begin();
    }
    Show(controls, true);
    // At a height of 150 or less, and in compact overlay, the top bar is not brought up. The title
    // area follows it through ApplyTitleAreaRule.
    if (WindowHeight > 150 && !compact) Show(*el_.grTopBar, true);
    if (g_options.ctrlBigPlayBtn) Show(*el_.btnBigPlay, true);
    if (compact) {
      Show(*el_.grMainPanel, false);
      Show(*el_.grPlaybackRow, false);
      // FindName is used here rather than Realised because the compact buttons are wanted now. The
      // panel inside them is made once and kept; later shows only refresh its playing state.
      if (auto* buttons = dynamic_cast<vp::ui::Grid*>(el_.grRoot->FindName(L"grCOButtons"))) {
        if (!compactPanel_) {
          compactPanel_ = vp::MakeRef<UcCompactPanel>();
          compactPanel_->SetOwner(&OverlayOwner());
          buttons->SetVerticalAlignment(vp::ui::VerticalAlignment::Bottom);
          buttons->Children().Append(compactPanel_);
        }
        Show(*buttons, true);
        compactPanel_->SetPlaying(IsPlaying());
      }
    } else {
      if (auto* buttons = Realised(L"grCOButtons")) Show(*buttons, false);
      // The panel stays closed in one case: PnlAlwaysHideBtn is set, something is playing and
      // forcePanel is false. The toggle button is kept then, so that the panel can be opened by
      // hand.
      SetMainPanelShown(forcePanel || !g_options.PnlAlwaysHideBtn || !IsPlaying(), true);
    }
    // The idle count starts again with each show, also when the overlay was already up.
    IdleTicks = 0;
    if (withBackdrop || g_options.PnlBkAlwalys) {
      // This must follow SetMainPanelShown, which updates MainPanelHidden and clears both backdrop
      // opacities when it closes the panel. The fade is skipped for a closed panel; the other
      // branch sets full opacity without a fade.
      if (!g_options.PnlBkAlwalys && !immediate) {
        if (!MainPanelHidden) el_.sbBackdropIn->Begin();
      } else {
        el_.bdControlPanel->SetOpacity(1.0);
        el_.bdTitleArea->SetOpacity(1.0);
      }
    }
    // The music extras show over audio only.
    if (secondaryPanel_ && !HasVideo && !compact) Show(*secondaryPanel_, true);
    // The window title is empty while the overlay is up; the hide puts the file name there.
    if (isMain_ && view_) view_->SetTitle(L"");
    if (g_options.scovOn)
      if (auto* overlay = Realised(L"GrOvl")) Show(*overlay, false);
  } else {
    // The hide fades from where the show has got to.
    const double opacity = controls.Opacity();
    // The opacity is read before the stop and written back after it, since a stopped storyboard no
    // longer holds its animated value. Without this the fade could begin with a jump.
    el_.sbControlsShow->Stop();
    controls.SetOpacity(opacity);
    // Input is let through at once, not at the end of the fade, so a tap during the fade reaches
    // what lies below the controls.
    controls.SetIsHitTestVisible(false);
    if (immediate) {
      controls.SetOpacity(0.0);
      Show(controls, false);
      Show(*el_.grTopBar, false);
    } else {
      el_.sbControlsHide->Begin();
    }
    if (auto* buttons = Realised(L"grCOButtons")) Show(*buttons, false);
    // These parts vanish straight away while the controls that hold the panel fade out. The sub
    // panel goes through ShowSubPanel so that its button's glyph stays in step.
    Show(*el_.grTopBar, false);
    Show(*el_.grPlaybackRow, false);
    Show(*el_.btnBigPlay, false);
    ShowSubPanel(false);
    if (secondaryPanel_) Show(*secondaryPanel_, false);
    ShowGlyph(*el_.btnPanelToggle, kGlyphPanelRestore);
    if (isMain_ && view_ && !CurrentFileName.empty()) view_->SetTitle(CurrentFileName);
    // The GrOvl element is the counterpart of the controls: visible while they are hidden and
    // collapsed when they show. FindName is used because it may be needed here for the first time.
    if (g_options.scovOn)
      if (auto* overlay = el_.grRoot->FindName(L"GrOvl")) Show(*overlay, true);
  }
  // Runs after both branches because it reads the visibility they gave the top bar.
  ApplyTitleAreaRule();
  // Traces changes only, apart from the first call, which is traced even when the state is the one
  // the field already held.
  if (overlayShown_ != show || !overlayTraced_) {
    overlayTraced_ = true;
    overlayShown_ = show;
    vp::TraceF("overlay: %s", show ? "shown" : "hidden");
  }
}

// The title area shows only if the view extends into the title bar and the top bar is visible.
// Whoever changes either of the two has to call this afterwards. Without a view it stays
// collapsed.
void DirectXPage::ApplyTitleAreaRule() {
  const bool extended = view_ && view_->TitleBar().extendViewIntoTitleBar;
  Show(*el_.grTitleArea, extended && Shown(*el_.grTopBar));
}

// Runs when the fade-out has finished. The backdrops go back to zero here, so the next show starts
// without them unless it asks for them.
void DirectXPage::OnControlsHideCompleted() {
  Show(*el_.grControls, false);
  el_.bdControlPanel->SetOpacity(0.0);
  el_.bdTitleArea->SetOpacity(0.0);
}

// Opens or closes the main panel with its playback row, toggle glyph and MainPanelHidden. With
// keepToggle false, closing also takes the top bar away and stops the backdrop fade. In compact
// overlay nothing happens, as UcCompactPanel takes the panel's place there.
void DirectXPage::SetMainPanelShown(bool show, bool keepToggle) {
  if (IsCompactOverlay()) return;
  Show(*el_.btnPanelToggle, g_options.PnlAlwaysHideBtn != 0);
  if (show) {
    Show(*el_.grMainPanel, true);
    const int state = PlayerStateOrNone();
    // The row copies the visibility of grControls instead of simply being shown, so it cannot be
    // marked visible under hidden controls. UpdateOverlayVisibility therefore shows the controls
    // before it calls this method.
    if (state >= 1 && state <= 4 && WindowHeight > 150) el_.grPlaybackRow->SetVisibility(el_.grControls->GetVisibility());
    MainPanelHidden = false;
    ShowGlyph(*el_.btnPanelToggle, kGlyphDown);
    return;
  }
  Show(*el_.grMainPanel, false);
  Show(*el_.grPlaybackRow, false);
  ShowSubPanel(false);
  if (!keepToggle) {
    Show(*el_.grTopBar, false);
    el_.sbBackdropIn->Stop();
  } else {
    // The option test at the top may have collapsed the toggle; a panel closed with keepToggle
    // needs it to be opened again.
    Show(*el_.btnPanelToggle, true);
  }
  MainPanelHidden = true;
  ShowGlyph(*el_.btnPanelToggle, kGlyphUp);
  // Clears the backing of the closed panel. A caller that wants the backdrop has to set it after
  // this call.
  el_.bdControlPanel->SetOpacity(0.0);
  el_.bdTitleArea->SetOpacity(0.0);
}

// The panel and its button's glyph change together: down while open, up while closed. If the
// command bar has no such button, the panel is left untouched.
void DirectXPage::ShowSubPanel(bool show) {
  auto cb = CommandButtons();
  if (!cb || !cb->Exists(PageButton::SecondaryPanel)) return;
  Show(*el_.grSubPanel, show);
  cb->SetGlyph(PageButton::SecondaryPanel, static_cast<wchar_t>(show ? kGlyphDown : kGlyphUp));
}

// Closes whatever is open. Several panels are made on first use, so each of those is tested for
// null before it is closed.
void DirectXPage::CloseAllPanels() {
  if (toolBox_) toolBox_->SetShown(false);
  Show(*el_.grHistoryArea, false);
  if (tracks_) tracks_->Show(0, false);
  // The test matters for the margin as well: without a large cover the left margin may belong to a
  // docked library, and clearing it would slide the content under that library.
  if (LargeCoverShown()) {
    Show(*largeCover_, false);
    SetLeftMargin(*el_.grContent, 0);
    RefreshCursorLight();
  }
  CloseSidePanels();
  if (fileManager_) {
    // A docked library stays open beside the player, except in compact overlay.
    if (IsCompactOverlay()) {
      Show(*fileManager_, false);
      DockMediaLibrary(0);
    } else if (fileManager_->layoutMode == 0) {
      // Mode 0 is the library that lies over the page; the docked modes 1 and 2 are left standing.
      Show(*fileManager_, false);
    }
  }
  ShowNoticePanel(false);
  if (playlist_) playlist_->ShowPanel(false, false, false);
  ShowWaveAmp(false);
  if (auto& eqvOptionsShown = InstalledPageNeighbours().visualiserOptionsShown) eqvOptionsShown();  // hides them
  // In a window less than 400 high the controls go too, with the normal fade.
  if (WindowHeight < 400) UpdateOverlayVisibility(false, false, false, false);
}

// --- sizes ---------------------------------------------------------------------------------

void DirectXPage::OnRootSizeChanged(float width, float height) {
  // The comparison needs the old size, so it comes before the two assignments. A call that repeats
  // the known size does not count as a resize step.
  if (main_ && (width != WindowWidth || height != WindowHeight)) OnResizeStep();
  WindowWidth = width;
  WindowHeight = height;
  UpdateLayoutForSize();
  // The fit waits for a laid-out size. The flag is cleared before the call, so a size change
  // caused by the fit does not start a second one.
  if (FitPending) {
    FitPending = false;
    FitWindowOnOpen();
  }
}

namespace {
// The width an element asks for when given unlimited room, or 0 if it is null or collapsed. It
// measures afresh, so changes of font size or visibility made earlier in the same pass already
// count, which ActualWidth would not show.
double MeasuredWidth(vp::ui::UIElement* e) {
  if (!e || e->GetVisibility() == vp::ui::Visibility::Collapsed) return 0;
  e->Measure({vp::ui::kInf, vp::ui::kInf});
  return e->DesiredSize().Width;
}
constexpr double kControlRowMargins = 24;  // the control panel's rows: 12 at either side
}  // namespace

void DirectXPage::UpdateLayoutForSize() {
  if (firstLoadPending_) return;
  ApplySubtitleLayout();
  double w = el_.grContent->ActualWidth(), h = el_.grContent->ActualHeight();
  // A docked library in a window below 800 is laid out again (it then takes
  // the whole width); the player's pieces follow the root's size. This comes
  // first: the docked column may have left the player area no width at all.
  if (fileManager_ && fileManager_->layoutMode >= 1 && WindowWidth < 800 && Shown(*fileManager_)) {
    // Below 800 the docking call falls back to the full-width layout and returns 0. layoutMode
    // keeps the mode that was chosen; effectiveLayout holds the one in force.
    fileManager_->effectiveLayout = DockMediaLibrary(fileManager_->layoutMode);
    w = el_.grRoot->ActualWidth();
    h = el_.grRoot->ActualHeight();
  }
  if (w < 50) return;

  vp::ui::TextBlock* times[] = {el_.tbTime.get(), el_.tbTimeShadow.get(), el_.tbTimeLeft.get(),
                                el_.tbTimeLeftShadow.get()};
  // Mode 1 of miscMainPnlMode counts as narrow at any width, because its single row holds both the
  // bar and the texts.
  const bool narrow = w < 750 || g_options.miscMainPnlMode == 1;
  const double fontSize = narrow ? 12 : 18;
  for (auto* t : times) {
    // The font size is written straight into the style, so Changed has to be called by hand; texts
    // that already have the size are skipped and cause no new layout.
    if (t->Style.FontSize == fontSize) continue;
    t->Style.FontSize = fontSize;
    t->Changed();
  }
  // Where the bar, compacted for the width, still runs past the room its row
  // leaves beside the durations and the decoder label, Prev and Next go too.
  AdaptCommandBarToWidth(w);
  // AdaptCommandBarToWidth has just set Prev and Next by width alone, so this stricter test must
  // come after it. With w at 800 and the durations 150 wide, the bar has 800 - 24 - 150 = 626; a
  // bar of 640 loses both buttons.
  if (MeasuredWidth(el_.cbpMain.get()) > BarRowWidth(w)) {
    if (mainButtons_.prev) Show(*mainButtons_.prev, false);
    if (mainButtons_.next) Show(*mainButtons_.next, false);
  }
  if (narrow) {
    // PnlAlwaysHideBtn brings up the toggle button, and the right-hand time moves 30 further in to
    // clear it.
    const double add = g_options.PnlAlwaysHideBtn ? 30 : 0;
    // In the button row beside the bar; where the bar leaves them no room
    // there (the single row spans the panel), they lie over the seek row's
    // ends: no text lies over a button.
    const double base = !TimeTextsFitBesideBar(w, add) ? 63 : IsCompactOverlay() ? 20 : 30;
    // Each shadow sits one unit to the right of its text and one below. With the option on, room
    // beside the bar and no compact overlay, the time gets right 51 and bottom 31, its shadow 50
    // and 30. Change the margins in pairs.
    el_.tbTime->SetMargin(vp::ui::Thickness(0, 0, add + 21, base + 1));
    el_.tbTimeShadow->SetMargin(vp::ui::Thickness(0, 0, add + 20, base));
    el_.tbTimeLeft->SetMargin(vp::ui::Thickness(20, 0, 0, base + 1));
    el_.tbTimeLeftShadow->SetMargin(vp::ui::Thickness(21, 0, 0, base));
  } else {
    el_.tbTime->SetMargin(vp::ui::Thickness(0, 0, 21, 64));
    el_.tbTimeShadow->SetMargin(vp::ui::Thickness(0, 0, 20, 63));
  }

  vp::ui::FrameworkElement* sidePanels[] = {videoAdjust_.get(), audioEffect_.get(),
                                             dynamic_cast<vp::ui::FrameworkElement*>(tracks_.get())};
  // Panels not made yet are null and are skipped.
  for (vp::ui::FrameworkElement* panel : sidePanels)
    if (panel) FitSidePanel(*panel);
  // A tenth of the shorter side, kept between 36 and 80: 1280 by 720 gives 72, a height of 300
  // gives 36 and a height of 2160 gives 80. The value is stored as well, since the swipe text may
  // not exist yet.
  SwipeTextSize = std::clamp(std::min(w, h) / 10.0, 36.0, 80.0);
  if (swipeText_) swipeText_->SetFontSize(static_cast<float>(SwipeTextSize));
}

// The room left for the command bar once the row's margins and the block holding the durations are
// taken off. It can be negative in a very narrow window; any visible bar is then too wide.
double DirectXPage::BarRowWidth(double w) const {
  return w - kControlRowMargins - MeasuredWidth(el_.tbDuration->Parent());
}

// Adds up the bar, the duration block, the time text, two gaps of 8 and the time's right margin.
// With a bar of 400, a block of 100, a time of 60 and add at 30 the sum is 627, so w must be at
// least 639. Call it after the font size and the buttons are settled, as both change the measured
// widths.
bool DirectXPage::TimeTextsFitBesideBar(double w, double add) const {
  if (g_options.miscMainPnlMode == 1) return false;  // its bar reaches from one end of the row to the other
  const double bar = MeasuredWidth(el_.cbpMain.get());
  const double facts = MeasuredWidth(el_.tbDuration->Parent());
  const double time = MeasuredWidth(el_.tbTime.get());
  return bar + 8 + facts + 8 + time + add + 21 <= w - kControlRowMargins / 2;
}

// The two tests are independent: under 400 high the panel loses its margin, under 600 wide it
// stretches across the window.
void DirectXPage::FitSidePanel(vp::ui::FrameworkElement& panel) {
  if (WindowHeight < 400) panel.SetMargin(vp::ui::Thickness(0));
  if (WindowWidth < 600) panel.SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
}

// CompactBar remembers which side of 500 the bar is on, so button widths are set only when the
// limit is crossed. Going from 620 to 480 hides Stop and sets the open button to 50; going on to
// 470 changes nothing more. Before the open button exists the method does nothing.
void DirectXPage::AdaptCommandBarToWidth(double width) {
  const auto& m = mainButtons_;
  if (width < 50 || !m.open) return;
  auto setWidth = [](const std::shared_ptr<UcCustomButton>& b, double w) {
    if (b) b->SetWidth(w);
  };
  if (width < 500 && !CompactBar) {
    CompactBar = true;
    if (m.stop) Show(*m.stop, false);
    setWidth(m.open, 50);
    if (g_options.miscMainPnlMode == 1) setWidth(m.subPanel, 50);
    setWidth(streamUrlButton_, 50);
  } else if (width >= 500 && CompactBar) {
    CompactBar = false;
    if (m.stop) Show(*m.stop, true);
    if (!AppEnvironment.IsMobile) {
      setWidth(m.open, 100);
      if (g_options.miscMainPnlMode == 1) setWidth(m.subPanel, 100);
      setWidth(streamUrlButton_, 100);
    }
  }
  // Set on every pass, outside the CompactBar branches. This also brings back buttons that
  // UpdateLayoutForSize hid for lack of room, after which it tests again.
  if (m.prev) Show(*m.prev, width > 350);
  if (m.next) Show(*m.next, width > 350);
}

// Moves the content aside for the library and returns the layout in force: the given mode if
// docked, or 0 if the root is narrower than 800 or the mode is 0. Callers store the result in
// effectiveLayout.
int DirectXPage::DockMediaLibrary(int mode) {
  const double rootWidth = el_.grRoot->ActualWidth();
  float fraction = 0;
  if (mode == 2 && rootWidth >= 800)
    fraction = 0.7f;
  else if (mode == 1 && rootWidth >= 800)
    fraction = 0.5f;
  // The clamp keeps the index into ItemWidths between 0 and 4 whatever the panel holds.
  if (fileManager_) LibraryItemSize = ItemWidths[std::clamp(fileManager_->itemSizeId, 0, 4)];
  if (fraction > 0) {
    const float cell = static_cast<float>((LibraryItemSize >= 257 ? 32 : LibraryItemSize) + 4);
    // Rounds the share of the window to whole cells, then adds 12, so that no column of items is
    // cut. With a root of 1050, mode 1 and items of 96, a cell is 100; 525 / 100 + 0.5 is cut to
    // 5, giving 512.
    const float width = std::trunc(static_cast<float>(rootWidth) * fraction / cell + 0.5f) * cell + 12.0f;
    DockedLibraryWidth = width;
    SetLeftMargin(*el_.grContent, width);
    if (fileManager_) {
      fileManager_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Left);
      fileManager_->SetWidth(width);
    }
    return mode;
  }
  DockedLibraryWidth = 0;
  SetLeftMargin(*el_.grContent, 0);
  if (fileManager_) {
    fileManager_->SetHorizontalAlignment(vp::ui::HorizontalAlignment::Stretch);
    // A width of NaN means automatic sizing; the fixed docked width would otherwise defeat the
    // stretch alignment.
    fileManager_->SetWidth(vp::ui::kNaN);
    fileManager_->EnsureBackdrop();
  }
  return 0;
}

void DirectXPage::OnWindowSizeChanged() {
  if (AppEnvironment.HasApiContract4) {
    if (IsCompactOverlay() && view_) {
      // The last compact size is kept on every resize in that mode. The pending flag below is
      // cleared in either mode, since a size change has arrived.
      CompactWidth = view_->Width();
      CompactHeight = view_->Height();
    }
    CompactRequestPending = false;
  }
  auto cb = CommandButtons();
  if (cb && cb->Exists(PageButton::FullScreen) && view_)
    cb->SetGlyph(PageButton::FullScreen,
                 static_cast<wchar_t>(view_->IsFullScreen() ? kGlyphLeaveFullScreen : kGlyphFullScreen));
}

// --- title area ------------------------------------------------------------------------------

void DirectXPage::ApplyTitleBarLayout() {
  if (!view_) return;
  auto& bar = view_->TitleBar();
  // Starts from the present margin and replaces only the top, so the left margin of a docked
  // library or large cover stays.
  vp::ui::Thickness margin = el_.grContent->Margin();
  const bool light = AppEnvironment.LightMode.load();
  if (!bar.extendViewIntoTitleBar) {
    margin.Top = 0;
    el_.grTitleArea->SetHeight(30);
    if (light) {
      bar.buttonColoursDefault = true;
      bar.buttonBackground = bar.buttonInactiveBackground = 0;
    }
  } else {
    // The content starts 32 lower and the title area grows by the same 32, from 30 to 62.
    margin.Top = 32;
    el_.grTitleArea->SetHeight(62);
    if (light) {
      bar.buttonColoursDefault = false;
      bar.buttonBackground = bar.buttonInactiveBackground = 0x00FFFFFFu;
    }
  }
  el_.grContent->SetMargin(margin);
}

// Flips between the system title bar and the extended view, then applies the matching margins. In
// full screen it does nothing.
void DirectXPage::ToggleTitleBar() {
  if (!view_ || view_->IsFullScreen()) return;
  auto& bar = view_->TitleBar();
  bar.extendViewIntoTitleBar = !bar.extendViewIntoTitleBar;
  el_.grRoot->InvalidateMeasure();
  ApplyTitleBarLayout();
}

void DirectXPage::OnTitleAreaTapped() {
  if (!AppEnvironment.IsMobile && g_options.uiHideTtb) ToggleTitleBar();
}

// Black at alpha 56 of 255, about 22 percent, under the pointer; leaving brings it back to 31,
// about 12 percent.
void DirectXPage::OnTitleAreaPointerEntered() { el_.grTitleArea->SetBackground(vp::ui::Color::FromArgb(56, 0, 0, 0)); }

void DirectXPage::OnTitleAreaPointerExited() { el_.grTitleArea->SetBackground(vp::ui::Color::FromArgb(31, 0, 0, 0)); }

// --- zoom --------------------------------------------------------------------------------------

void DirectXPage::ZoomBy(float factor) {
  // The factor is relative to the current zoom: each call wraps the previous transform in a new
  // group and adds a scale about the window's centre. Two calls with 1.25 give 1.5625.
  auto scale = vp::MakeRef<vp::ui::ScaleTransform>();
  scale->CenterX = WindowWidth / 2.0f;
  scale->CenterY = WindowHeight / 2.0f;
  scale->ScaleX = scale->ScaleY = factor;
  auto group = vp::MakeRef<vp::ui::TransformGroup>();
  if (BaseTransform) group->Children.push_back(BaseTransform);
  group->Children.push_back(scale);
  CurrentTransform = group;
  el_.player->SetRenderTransform(group);
  BaseTransform = group;
  // The total zoom is read from the combined matrix rather than multiplied up separately, so it
  // agrees with what is drawn. The text cuts off the fraction: 1.5625 shows as 156%.
  ScaleFactor = static_cast<float>(group->Value().M22);
  ScalePercentText = std::to_wstring(static_cast<int>(ScaleFactor * 100.0f)) + L"% ";
  ApplyPlayerPlacement();
}

// --- the audio cover -------------------------------------------------------------------------------

void DirectXPage::OnCoverTapped() {
  const double rootWidth = el_.grRoot->ActualWidth(), rootHeight = el_.grRoot->ActualHeight();
  const double coverWidth = el_.imgCover->Width();
  // Written as a negation so that a width never set, which is NaN, counts as small and the first
  // tap enlarges. A cover of 100 or more shrinks to 80.
  if (!(coverWidth >= 100)) {
    // The large cover is a square as high as the root and must leave 320 beside it. At 1280 by 720
    // the limit is 1040, so it is used with size 720; at 900 by 700 the limit is 1020, and the
    // small cover grows to 256 instead.
    if (rootWidth >= rootHeight + 320)
      LoadCoverPicture(true, static_cast<int>(rootHeight));
    else
      LoadCoverPicture(false, WindowWidth >= 1000 ? 500 : 256);
  } else {
    LoadCoverPicture(false, 80);
  }
}

// Gives the content its full width back and returns the small cover. It runs through the cover's
// Closed callback, and ShowMediaLibrary calls it directly after collapsing the cover itself.
void DirectXPage::OnLargeCoverClosed() {
  el_.grContent->SetMargin(vp::ui::Thickness(0));
  Show(*el_.imgCover, true);
  RefreshCursorLight();
  vp::TraceLine("page: large cover closed");
}

// --- the usage hints ------------------------------------------------------------------------

void DirectXPage::AddToHostPanel(vp::Ref<vp::ui::UIElement> element) {
  el_.grWaveAmpHost->Children().Append(std::move(element));
}

void DirectXPage::ShowUsageHints() {
  // The hints are built once. HideHints only collapses them and leaves hints_ set, so later calls
  // stop here.
  if (hints_) return;
  hintsBackdrop_ = vp::MakeRef<vp::ui::Grid>();
  hintsBackdrop_->SetName(L"grHintsBackdrop");
  // Below the title area, clear of the command bars.
  hintsBackdrop_->SetVerticalAlignment(vp::ui::VerticalAlignment::Top);
  hintsBackdrop_->SetMargin(vp::ui::Thickness(0, 50, 0, 0));
  hints_ = vp::MakeRef<UcHints>();
  // The callback holds its own copy of the cancel handle and tests it before it touches the page.
  // The asynchronous continuations in this class follow the same pattern.
  auto cancel = cancel_;
  hints_->HideHints = [this, cancel] {
    if (!*cancel) HideHints();
  };
  hintsBackdrop_->Children().Append(hints_);
  AddToHostPanel(hintsBackdrop_);
  vp::TraceLine("page: hints shown");
}

void DirectXPage::HideHints() {
  if (hintsBackdrop_) Show(*hintsBackdrop_, false);
  ShowMessage(GetLocalizedString(L"msgHideHints"), 3.0f, 0);
  vp::TraceLine("page: hints hidden");
}

void DirectXPage::LoadCoverPicture(bool large, int size) {
  if (!CurrentFile || size <= 0) return;
  // The request travels with the answer, so OnCoverThumbnail knows which file, form and size it
  // was for even if another request has been made since.
  CoverRequest request{CurrentFile, large, size};
  LastCoverRequest = request;
  auto cancel = cancel_;
  // The continuation runs on the UI executor, and the captured guard keeps that executor alive
  // until then.
  CurrentFile->GetThumbnailAsync(vp::ThumbnailMode::MusicView, static_cast<std::uint32_t>(size))
      .Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, request](vp::Ref<vp::StorageItemThumbnail> thumbnail) {
        if (!*cancel) OnCoverThumbnail(request, std::move(thumbnail));
      });
}

void DirectXPage::UpdateTileThumbnail(bool isAudio) {
  if (!CurrentFile) return;
  auto cancel = cancel_;
  FileRef file = CurrentFile;
  CurrentFile
      ->GetThumbnailAsync(isAudio ? vp::ThumbnailMode::MusicView : vp::ThumbnailMode::VideosView, 310,
                          vp::ThumbnailOptions::ResizeThumbnail)
      .Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, file](vp::Ref<vp::StorageItemThumbnail> t) {
        // The file may have changed while the thumbnail was being read; a late answer for the old
        // one is dropped, and an empty picture leaves the present tile alone.
        if (*cancel || file != CurrentFile) return;
        if (!t || t->Width <= 0 || t->Height <= 0 || t->Pixels.empty()) return;
        TileThumbnail = std::move(t);
        vp::TraceF("page: tile thumbnail %dx%d", TileThumbnail->Width, TileThumbnail->Height);
        UpdateLiveTile(TileThumbnail);
      });
}

void DirectXPage::OnCoverThumbnail(const CoverRequest& request, vp::Ref<vp::StorageItemThumbnail> thumbnail) {
  // A late answer for a file no longer current must not replace the new file's cover.
  if (request.file != CurrentFile) return;
  auto& cover = *el_.imgCover;
  auto& picture = InstalledPageNeighbours().setVisualiserOptionsPicture;
  if (!thumbnail || thumbnail->Width <= 0 || thumbnail->Height <= 0 || thumbnail->Pixels.empty()) {
    // With a width of 0 the cover takes no room, and the next tap counts it as small.
    cover.SetWidth(0);
    cover.SetHeight(0);
    cover.SetSource(nullptr);
    // The last file's cover is not this one's.
    coverBitmap_ = nullptr;
    if (picture) picture(nullptr);
    return;
  }
  coverBitmap_ = vp::ui::ImageSource::FromBgra(thumbnail->Pixels.data(), thumbnail->Width, thumbnail->Height,
                                               thumbnail->Stride);
  if (picture) picture(coverBitmap_);
  if (!request.large) {
    Show(cover, true);
    // A small request ends the large form: the large cover is closed before the small one gets its
    // picture and size.
    if (largeCover_ && Shown(*largeCover_)) largeCover_->Close();
    cover.SetSource(coverBitmap_);
    cover.SetWidth(request.size);
    cover.SetHeight(request.size);
    cover.SetMargin(request.size > 100 ? vp::ui::Thickness(-5, -5, 0, 0) : vp::ui::Thickness(0));
  } else {
    // The large cover at the left of a wide window; the content moves beside it.
    if (!largeCover_) {
      largeCover_ = vp::MakeRef<UcLargePreviewImage>();
      auto cancel = cancel_;
      largeCover_->Closed = [this, cancel] {
        if (!*cancel) OnLargeCoverClosed();
      };
      SetLayer(*largeCover_, RootLayer::Panels);
      el_.grRoot->Children().Append(largeCover_);
    }
    if (fileManager_ && Shown(*fileManager_)) {
      fileManager_->SetVisibility(vp::ui::Visibility::Collapsed);
      // Undocking sets the content's left margin to 0, so it must come before the cover's own
      // margin is set below.
      DockMediaLibrary(0);
    }
    largeCover_->SetShown(true, request.size);
    RefreshCursorLight();
    largeCover_->SetImage(coverBitmap_);
    el_.grContent->SetMargin(vp::ui::Thickness(request.size, 0, 0, 0));
    Show(cover, false);
    vp::TraceF("page: large cover %d", request.size);
  }
  if (!isMain_) return;
  FileRef file = request.file;
  auto cancel = cancel_;
  // The saved picture is requested separately at 256, so its size does not depend on whether the
  // page shows the cover at 80 or across the whole height. Only the main page gets this far.
  file->GetThumbnailAsync(vp::ThumbnailMode::MusicView, 256, vp::ThumbnailOptions::ResizeThumbnail)
      .Then(uiExecutor_.get(), [this, guard = uiExecutor_, cancel, file](vp::Ref<vp::StorageItemThumbnail> t) {
        if (*cancel || file != CurrentFile || !t || t->Pixels.empty()) return;
        ImageBlob jpeg;
        // If the encoding fails, the file saved earlier is left as it is.
        if (FAILED(EncodeBgraImage(t->Pixels.data(), static_cast<std::uint32_t>(t->Width),
                                   static_cast<std::uint32_t>(t->Height), ImageFormat::Jpeg, EncodeOptions{}, jpeg)))
          return;
        SaveCoverForFireworks(std::string(jpeg.begin(), jpeg.end()));
      });
}

bool DirectXPage::LargeCoverShown() const { return largeCover_ && Shown(*largeCover_); }

// Writes the JPEG bytes to audioimg.jpg in the local folder. The command and CoverSaved follow
// only after a successful write; empty input or a failed write returns false and changes neither.
bool DirectXPage::SaveCoverForFireworks(const std::string& jpegBytes) {
  if (jpegBytes.empty()) return false;
  const fs::path path = LocalFolderPath() / "audioimg.jpg";
  const HRESULT hr = vp::WriteFileAtomic(path, jpegBytes);
  if (FAILED(hr)) {
    vp::TraceF("page: cover not saved (0x%08x)", static_cast<unsigned>(hr));
    return false;
  }
  if (Common::PostStageCommand) Common::PostStageCommand(L"SetFwImg", EqvOptions.eqvPfSrc.load(), 0);
  CoverSaved = true;
  return true;
}

// --- the custom background ---------------------------------------------------------------------------

void DirectXPage::ApplyCustomBackground() {
  const fs::path folder = LocalFolderPath();
  // A newly picked picture waits as custombg.png. Once it has decoded it is renamed to
  // CustomBGing.png, the name that later starts read, so a file that is no picture never takes the
  // place of a working one.
  const fs::path fresh = folder / "custombg.png", inUse = folder / "CustomBGing.png";
  std::error_code ec;
  vp::Ref<vp::ui::ImageSource> picture;
  if (fs::exists(fresh, ec)) {
    picture = DecodePicture(fresh);
    if (picture) {
      // The picture is already in memory, so a failed rename is only traced: the background still
      // shows, and the next start tries the same file again.
      fs::rename(fresh, inUse, ec);
      if (ec) vp::TraceF("page: custombg.png not moved: %s", ec.message().c_str());
    } else {
      vp::TraceLine("page: custombg.png is no picture; the background stays");
    }
  }
  // Reached with no picture when there is no new file or it could not be decoded; the one in use
  // is then taken. If that fails too, the page stays as it was.
  if (!picture) picture = DecodePicture(inUse);
  if (!picture) return;
  if (!customBackground_) {
    customBackground_ = vp::MakeRef<vp::ui::Image>();
    customBackground_->SetName(L"imgCustomBackground");
    customBackground_->Stretch = vp::ui::Stretch::UniformToFill;
    // The picture must not take input, and it goes in as the root's first child so that its
    // siblings are drawn over it.
    customBackground_->SetIsHitTestVisible(false);
    SetLayer(*customBackground_, RootLayer::Background);
    el_.grRoot->Children().InsertAt(0, customBackground_);
  }
  customBackground_->SetSource(picture);
  // The root's background lies beneath the video: a window that draws it
  // there takes it, and the element only records it (drawn in the UI layer it
  // would cover the picture).
  const bool beneathVideo =
      view_ && view_->SetBackgroundPicture(picture->Pixels.data(), picture->Width, picture->Height, picture->Stride);
  customBackground_->SetVisibility(beneathVideo ? Visibility::Collapsed : Visibility::Visible);
  vp::TraceF("page: custom background %d x %d %s", picture->Width, picture->Height,
             beneathVideo ? "beneath the video" : "in the page");
}

}  // namespace Quenda
