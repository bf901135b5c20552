// The element tree of the main page, built in one place with the names its
// code uses. Deferred elements ("lbUsage", "GrOvl", "PbUIRing", "GrFullDialog",
// "grHint", "grCOButtons", "dlgOpenURL") are placeholders realised by FindName.
// Each child of grRoot and grContent is put in its layer here (RootLayer,
// ContentLayer in directx_page.h); what the page makes later joins the layer
// its role names, so a prompt lies over every panel and every panel the page
// opens lies over the secondary panel, whichever was made first.
#include "shell/directx_page.h"
#include "controls/commandbar/custom_button_panel.h"
#include "services/package.h"
#include "appshared/localized.h"

namespace Quenda {

using namespace vp::ui;

namespace {

template <class T>
vp::Ref<T> Named(const wchar_t* name) {
  auto e = vp::MakeRef<T>();
  e->SetName(name);
  return e;
}

vp::Ref<TextBlock> Text(const wchar_t* name, double size, Color colour = Color::Rgb(0xFFFFFF)) {
  auto t = Named<TextBlock>(name);
  t->Style.FontSize = size;
  t->Foreground = colour;
  return t;
}

vp::Ref<Button> CaptionButton(const wchar_t* name, const std::wstring& caption) {
  auto b = Named<Button>(name);
  b->SetContent(caption);
  b->SetMargin(vp::ui::Thickness(4));
  return b;
}

// A button that shows a designed glyph from the icon font.
vp::Ref<Button> GlyphButton(const wchar_t* name, char32_t glyph, double size = 20) {
  auto b = Named<Button>(name);
  b->SetContent(vp::MakeRef<FontIcon>(glyph, size));
  b->SetMargin(vp::ui::Thickness(4));
  return b;
}

// One child of the root in its layer; a deferred element's layer passes to
// the element it becomes.
void AppendDeferred(Grid& root, RootLayer layer, vp::Ref<DeferredElement> placeholder) {
  SetLayer(*placeholder, layer);
  root.Children().Append(std::move(placeholder));
}

}  // namespace

void SetLayer(UIElement& element, RootLayer layer) { element.SetZIndex(static_cast<int>(layer)); }
void SetLayer(UIElement& element, ContentLayer layer) { element.SetZIndex(static_cast<int>(layer)); }

PageElements BuildPageMarkup() {
  PageElements el;
  el.page = Named<Page>(L"DirectXPage");
  el.grRoot = Named<Grid>(L"grRoot");
  // Transparent: the window's video layer shows through; the pointer still lands on the page.
  el.grRoot->SetBackground(kTransparent);
  el.page->SetContent(el.grRoot);
  // The player area; its margins make room for a docked library and the title bar.
  el.grContent = Named<Grid>(L"grContent");

  // The player's element: the video layer is drawn at its place, under the UI.
  el.grPlayerHost = Named<Grid>(L"grPlayerHost");
  el.player = Named<Border>(L"mediaPlayer");
  el.grPlayerHost->Children().Append(el.player);
  SetLayer(*el.grPlayerHost, ContentLayer::Video);
  el.grContent->Children().Append(el.grPlayerHost);
  // The input layer over the player: presses, swipes, taps and the wheel.
  el.grInput = Named<Grid>(L"grInput");
  el.grInput->SetBackground(kTransparent);
  SetLayer(*el.grInput, ContentLayer::Input);
  el.grContent->Children().Append(el.grInput);

  // Plain subtitles above the bottom margin; the shadow lies right and below.
  el.grSubtitle = Named<Grid>(L"grSubtitle");
  el.grSubtitle->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.tbSubtitleShadow = Text(L"tbSubtitleShadow", 24, Color::FromArgb(255, 0, 0, 0));
  el.tbSubtitle = Text(L"tbSubtitle", 24);
  for (auto* t : {el.tbSubtitleShadow.get(), el.tbSubtitle.get()}) {
    t->SetHorizontalAlignment(HorizontalAlignment::Center);
    t->Style.Alignment = TextAlignment::Center;
    t->Style.Wrapping = TextWrapping::Wrap;
  }
  el.grSubtitle->Children().Append(el.tbSubtitleShadow);
  el.grSubtitle->Children().Append(el.tbSubtitle);
  SetLayer(*el.grSubtitle, ContentLayer::Subtitles);
  el.grContent->Children().Append(el.grSubtitle);

  // The start panel: the usage instructions (deferred) and the small cover.
  el.grStartPanel = Named<Grid>(L"grStartPanel");
  el.grStartPanel->SetHorizontalAlignment(HorizontalAlignment::Center);
  el.grStartPanel->SetVerticalAlignment(VerticalAlignment::Center);
  el.grStartPanel->Children().Append(vp::MakeRef<DeferredElement>(L"lbUsage", [] {
    auto t = Text(L"lbUsage", 16, Color::FromArgb(255, 220, 220, 220));
    t->SetText(GetLocalizedString(L"lbUsage"));
    t->Style.Wrapping = TextWrapping::Wrap;
    t->Style.Alignment = TextAlignment::Center;
    t->SetMaxWidth(560);
    return vp::Ref<FrameworkElement>(t);
  }));
  SetLayer(*el.grStartPanel, ContentLayer::StartPanel);
  el.grContent->Children().Append(el.grStartPanel);
  el.imgCover = Named<Image>(L"imgCover");
  el.imgCover->SetWidth(80);
  el.imgCover->SetHeight(80);
  el.imgCover->SetHorizontalAlignment(HorizontalAlignment::Left);
  el.imgCover->SetVerticalAlignment(VerticalAlignment::Top);
  el.imgCover->SetVisibility(Visibility::Collapsed);
  el.grCoverHost = Named<Grid>(L"grCoverHost");
  el.grCoverHost->SetHorizontalAlignment(HorizontalAlignment::Left);
  el.grCoverHost->SetVerticalAlignment(VerticalAlignment::Top);
  el.grCoverHost->SetMargin(vp::ui::Thickness(12, 44, 0, 0));
  el.grCoverHost->Children().Append(el.imgCover);
  SetLayer(*el.grCoverHost, ContentLayer::StartPanel);
  el.grContent->Children().Append(el.grCoverHost);

  // Title area and top bar.
  el.grTitleArea = Named<Grid>(L"grTitleArea");
  el.grTitleArea->SetVerticalAlignment(VerticalAlignment::Top);
  el.grTitleArea->SetHeight(30);
  el.grTitleArea->SetBackground(Color::FromArgb(31, 0, 0, 0));
  el.bdTitleArea = Named<Border>(L"bdTitleArea");
  el.bdTitleArea->Background = Color::FromArgb(31, 0, 0, 0);
  el.grTitleArea->Children().Append(el.bdTitleArea);
  el.tbTitle = Text(L"tbTitle", 14);
  el.tbTitle->SetMargin(vp::ui::Thickness(12, 6, 12, 0));
  el.tbTitle->Style.Trimming = TextTrimming::CharacterEllipsis;
  SetLayer(*el.grTitleArea, RootLayer::Player);
  el.grRoot->Children().Append(el.grTitleArea);
  el.grTopBar = Named<Grid>(L"grTopBar");
  el.grTopBar->SetVerticalAlignment(VerticalAlignment::Top);
  el.grTopBar->Children().Append(el.tbTitle);
  el.cbpTop = UcCustomButtonPanel::Make();
  el.cbpTop->SetName(L"cbpTop");
  el.cbpTop->SetHorizontalAlignment(HorizontalAlignment::Right);
  el.grTopBar->Children().Append(el.cbpTop);
  {
    // Rate, view-transform mark, battery and clock, left of the top bar's buttons.
    auto runs = vp::MakeRef<StackPanel>();
    runs->SetOrientation(Orientation::Horizontal);
    runs->SetSpacing(10);
    runs->SetHorizontalAlignment(HorizontalAlignment::Center);
    runs->SetVerticalAlignment(VerticalAlignment::Top);
    runs->SetMargin(vp::ui::Thickness(0, 6, 0, 0));
    runs->SetIsHitTestVisible(false);
    el.runRate = Text(L"runRate", 14);
    el.runStatus = Text(L"runStatus", 14);
    el.runBattery = Text(L"runBattery", 14);
    el.runClock = Text(L"runClock", 14);
    for (auto* t : {el.runRate.get(), el.runStatus.get(), el.runBattery.get(), el.runClock.get()})
      runs->Children().Append(t->shared_from_this());
    el.grTopBar->Children().Append(runs);
  }
  SetLayer(*el.grTopBar, ContentLayer::TopBar);
  el.grContent->Children().Append(el.grTopBar);

  // Side panel host (playlist, library) and the history/notice area.
  el.grSidePanelHost = Named<Grid>(L"grSidePanelHost");
  el.grSidePanelHost->SetHorizontalAlignment(HorizontalAlignment::Right);
  SetLayer(*el.grSidePanelHost, ContentLayer::SidePanels);
  el.grContent->Children().Append(el.grSidePanelHost);
  el.grHistoryArea = Named<Grid>(L"grHistoryArea");
  el.grHistoryArea->SetVisibility(Visibility::Collapsed);
  el.grListHost = Named<Grid>(L"grListHost");
  el.bdListHost = Named<Border>(L"bdListHost");
  el.bdListHost->SetIsHitTestVisible(false);
  el.grListHost->Children().Append(el.bdListHost);
  el.tbNotice = Text(L"wvNotice", 14);
  el.tbNotice->Style.Wrapping = TextWrapping::Wrap;
  el.tbNotice->SetVisibility(Visibility::Collapsed);
  el.grListHost->Children().Append(el.tbNotice);
  el.grHistoryArea->Children().Append(el.grListHost);
  // The notice panel's close button (top right) and the link that shows the panel (bottom right).
  el.btnNoticeClose = CaptionButton(L"btnNoticeClose", L"\u00D7");
  el.btnNoticeClose->SetHorizontalAlignment(HorizontalAlignment::Right);
  el.btnNoticeClose->SetVerticalAlignment(VerticalAlignment::Top);
  el.btnNoticeClose->SetVisibility(Visibility::Collapsed);
  el.grHistoryArea->Children().Append(el.btnNoticeClose);
  el.hlMoreLink = CaptionButton(L"hlMoreLink", L"Notices");
  el.hlMoreLink->Background = kTransparent;
  el.hlMoreLink->Foreground = Color::FromArgb(255, 120, 180, 255);
  el.hlMoreLink->SetHorizontalAlignment(HorizontalAlignment::Right);
  el.hlMoreLink->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.grHistoryArea->Children().Append(el.hlMoreLink);
  SetLayer(*el.grHistoryArea, ContentLayer::History);
  el.grContent->Children().Append(el.grHistoryArea);
  el.grWaveAmpHost = Named<Grid>(L"grWaveAmpHost");
  SetLayer(*el.grWaveAmpHost, ContentLayer::OverlayPanels);
  el.grContent->Children().Append(el.grWaveAmpHost);

  // The controls overlay: control panel with seek row, buttons and time texts,
  // the secondary panel, the panel's toggle button and the big play button.
  el.grControls = Named<Grid>(L"grControls");
  el.grControls->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.bdControlPanel = Named<Border>(L"bdControlPanel");
  el.bdControlPanel->Background = Color::FromArgb(160, 0, 0, 0);
  el.grControls->Children().Append(el.bdControlPanel);
  auto panels = vp::MakeRef<StackPanel>();
  el.grMainPanel = Named<Grid>(L"grMainPanel");
  auto rows = vp::MakeRef<StackPanel>();
  rows->SetMargin(vp::ui::Thickness(12, 8, 12, 8));
  el.grPlaybackRow = Named<Grid>(L"grPlaybackRow");
  el.sldSeek = Named<Slider>(L"sldSeek");
  el.sldSeek->IsThumbToolTipEnabled = false;
  el.grPlaybackRow->Children().Append(el.sldSeek);
  // The time tip over the seek slider, placed by its margins.
  el.grPreviewBox = Named<Grid>(L"grPreviewBox");
  el.grPreviewBox->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.grPreviewBox->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  el.grPreviewBox->SetIsHitTestVisible(false);
  el.grPreviewBox->SetVisibility(Visibility::Collapsed);
  el.tbPreviewTime = Text(L"tbPreviewTime", 14);
  el.tbPreviewTime->SetHorizontalAlignment(HorizontalAlignment::Center);
  el.tbPreviewTime->SetMargin(vp::ui::Thickness(8, 3, 8, 3));
  {
    auto tip = vp::MakeRef<Border>();
    tip->Background = Color::FromArgb(210, 24, 24, 24);
    tip->SetHorizontalAlignment(HorizontalAlignment::Center);
    tip->SetChild(el.tbPreviewTime);
    el.grPreviewBox->Children().Append(tip);
  }
  el.grPlaybackRow->Children().Append(el.grPreviewBox);
  rows->Children().Append(el.grPlaybackRow);
  // The main command bar, then the media's durations and decoder beside it.
  // (The bar takes the row's width: the centred layout places groups in the middle and at the right.)
  auto line = vp::MakeRef<Grid>();
  line->ColumnDefinitions().push_back(ColumnDefinition{GridLength::Star()});
  line->ColumnDefinitions().push_back(ColumnDefinition{GridLength::Auto()});
  el.cbpMain = UcCustomButtonPanel::Make();
  el.cbpMain->SetName(L"cbpMain");
  el.cbpMain->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  line->Children().Append(el.cbpMain);
  auto facts = vp::MakeRef<StackPanel>();
  facts->SetOrientation(Orientation::Horizontal);
  facts->SetSpacing(8);
  Grid::SetColumn(facts.get(), 1);
  el.tbDuration = Text(L"tbDuration", 14, Color::FromArgb(255, 190, 190, 190));
  el.tbDuration->SetVerticalAlignment(VerticalAlignment::Center);
  facts->Children().Append(el.tbDuration);
  el.tbDecoder = Text(L"tbDecoder", 12);
  el.tbDecoder->SetVerticalAlignment(VerticalAlignment::Center);
  facts->Children().Append(el.tbDecoder);
  line->Children().Append(facts);
  // The Volume button's flyout: volume and balance, and the two sound panels.
  el.sldVolume = Named<Slider>(L"sldVolume");
  el.sldVolume->SetMaximum(100);
  el.sldVolume->SetValue(100);
  el.sldVolume->SetWidth(200);
  el.sldBalance = Named<Slider>(L"sldBalance");
  el.sldBalance->SetMinimum(-100);
  el.sldBalance->SetMaximum(100);
  el.sldBalance->SetWidth(200);
  el.sldBalance->SetVisibility(Visibility::Collapsed);
  el.btnVolumeCmd1 = CaptionButton(L"btnVolumeCmd1", L"");
  el.btnVolumeCmd2 = CaptionButton(L"btnVolumeCmd2", L"");
  {
    auto volume = vp::MakeRef<StackPanel>();
    volume->SetSpacing(6);
    volume->Children().Append(el.sldVolume);
    volume->Children().Append(el.sldBalance);
    auto commands = vp::MakeRef<StackPanel>();
    commands->SetOrientation(Orientation::Horizontal);
    commands->Children().Append(el.btnVolumeCmd1);
    commands->Children().Append(el.btnVolumeCmd2);
    volume->Children().Append(commands);
    el.flyVolume = std::make_shared<Flyout>();
    el.flyVolume->SetContent(volume);
    el.flyVolume->Placement = FlyoutPlacementMode::Top;
  }
  // The Speed button's flyout: slower and faster by 0.25 and 0.05, and back to 1.
  {
    auto speed = vp::MakeRef<StackPanel>();
    speed->SetOrientation(Orientation::Horizontal);
    el.btnSpeedDown = CaptionButton(L"btnSpeedDown", L"-0.25");
    el.btnSpeedDownFine = CaptionButton(L"btnSpeedDownFine", L"-0.05");
    el.btnSpeedReset = CaptionButton(L"btnSpeedReset", L"1.0");
    el.btnSpeedUpFine = CaptionButton(L"btnSpeedUpFine", L"+0.05");
    el.btnSpeedUp = CaptionButton(L"btnSpeedUp", L"+0.25");
    for (auto* b : {el.btnSpeedDown.get(), el.btnSpeedDownFine.get(), el.btnSpeedReset.get(), el.btnSpeedUpFine.get(),
                    el.btnSpeedUp.get()})
      speed->Children().Append(b->shared_from_this());
    el.flySpeed = std::make_shared<Flyout>();
    el.flySpeed->SetContent(speed);
    el.flySpeed->Placement = FlyoutPlacementMode::Top;
  }
  // The address flyout holds the open-address dialog, realised at its first opening.
  el.flyStreamURL = std::make_shared<Flyout>();
  el.flyStreamURL->SetContent(Named<Grid>(L"grStreamURLHost"));
  el.flyStreamURL->Placement = FlyoutPlacementMode::Top;
  el.mfVideoAdjust = std::make_shared<MenuFlyout>();
  el.mfRotationLock = std::make_shared<MenuFlyout>();
  rows->Children().Append(line);
  el.grMainPanel->Children().Append(rows);
  // Time texts over the right end of the seek row (left ones: the single-row panel), each
  // with a shadow one pixel right of and below it.
  el.tbTimeShadow = Text(L"tbTimeShadow", 18, Color::FromArgb(255, 0, 0, 0));
  el.tbTime = Text(L"tbTime", 18);
  el.tbTimeLeftShadow = Text(L"tbTimeLeftShadow", 18, Color::FromArgb(255, 0, 0, 0));
  el.tbTimeLeft = Text(L"tbTimeLeft", 18);
  el.tbTimeShadow->SetMargin(vp::ui::Thickness(0, 0, 20, 63));
  el.tbTime->SetMargin(vp::ui::Thickness(0, 0, 21, 64));
  for (auto* t : {el.tbTimeShadow.get(), el.tbTime.get()}) t->SetHorizontalAlignment(HorizontalAlignment::Right);
  for (auto* t : {el.tbTimeLeftShadow.get(), el.tbTimeLeft.get()}) {
    t->SetHorizontalAlignment(HorizontalAlignment::Left);
    t->SetVisibility(Visibility::Collapsed);
  }
  for (auto* t : {el.tbTimeShadow.get(), el.tbTime.get(), el.tbTimeLeftShadow.get(), el.tbTimeLeft.get()}) {
    t->SetVerticalAlignment(VerticalAlignment::Bottom);
    el.grMainPanel->Children().Append(t->shared_from_this());
  }
  panels->Children().Append(el.grMainPanel);
  el.grSubPanel = Named<Grid>(L"grSubPanel");
  el.cbpSub = UcCustomButtonPanel::Make();
  el.cbpSub->SetName(L"cbpSub");
  el.cbpSub->SetMargin(vp::ui::Thickness(12, 0, 12, 8));
  el.grSubPanel->Children().Append(el.cbpSub);
  panels->Children().Append(el.grSubPanel);
  el.grControls->Children().Append(panels);
  el.btnPanelToggle = GlyphButton(L"btnPanelToggle", 0xE011);
  el.btnPanelToggle->SetHorizontalAlignment(HorizontalAlignment::Right);
  el.btnPanelToggle->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.btnPanelToggle->SetVisibility(Visibility::Collapsed);
  el.grControls->Children().Append(el.btnPanelToggle);
  SetLayer(*el.grControls, ContentLayer::Controls);
  el.grContent->Children().Append(el.grControls);
  // The pop-ups over the controls: the open bar, the art-font panel.
  el.grPopupHost = Named<Grid>(L"grPopupHost");
  SetLayer(*el.grPopupHost, ContentLayer::Popups);
  el.grContent->Children().Append(el.grPopupHost);
  el.btnBigPlay = GlyphButton(L"btnBigPlay", 0xE102, 48);
  el.btnBigPlay->SetHorizontalAlignment(HorizontalAlignment::Center);
  el.btnBigPlay->SetVerticalAlignment(VerticalAlignment::Center);
  el.btnBigPlay->SetVisibility(Visibility::Collapsed);
  SetLayer(*el.btnBigPlay, ContentLayer::BigPlay);
  el.grContent->Children().Append(el.btnBigPlay);
  SetLayer(*el.grContent, RootLayer::Player);
  el.grRoot->Children().Append(el.grContent);

  // The overlay's storyboards: fade in, fade out, backdrops in.
  auto fade = [](const vp::Ref<UIElement>& e, double to, double ms) {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(e, "Opacity");
    a->To = to;
    a->Duration = ms;
    return a;
  };
  el.sbControlsShow = vp::MakeRef<Storyboard>();
  el.sbControlsShow->Children.push_back(fade(el.grControls, 1.0, 200));
  el.sbControlsHide = vp::MakeRef<Storyboard>();
  el.sbControlsHide->Children.push_back(fade(el.grControls, 0.0, 300));
  el.sbBackdropIn = vp::MakeRef<Storyboard>();
  el.sbBackdropIn->Children.push_back(fade(el.bdControlPanel, 1.0, 300));
  el.sbBackdropIn->Children.push_back(fade(el.bdTitleArea, 1.0, 300));

  // The timed message, over everything but dialogs.
  el.grMessage = Named<Grid>(L"grMessage");
  el.grMessage->SetHorizontalAlignment(HorizontalAlignment::Center);
  el.grMessage->SetVerticalAlignment(VerticalAlignment::Top);
  el.grMessage->SetMargin(vp::ui::Thickness(0, 48, 0, 0));
  el.grMessage->SetBackground(Color::FromArgb(200, 24, 24, 24));
  el.tbMessage = Text(L"tbMessage", 15);
  el.tbMessage->SetMargin(vp::ui::Thickness(14, 8, 14, 8));
  el.tbMessage->Style.Wrapping = TextWrapping::Wrap;
  el.grMessage->Children().Append(el.tbMessage);
  SetLayer(*el.grMessage, RootLayer::Notices);
  el.grRoot->Children().Append(el.grMessage);

  // The progress strip along the top edge: the seek target over the position, or load progress.
  el.grProgressStrip = Named<Grid>(L"grProgressStrip");
  el.grProgressStrip->SetVerticalAlignment(VerticalAlignment::Top);
  el.grProgressStrip->SetHeight(4);
  el.grProgressStrip->SetIsHitTestVisible(false);
  el.grProgressStrip->SetVisibility(Visibility::Collapsed);
  el.pbSecondary = Named<ProgressBar>(L"pbSecondary");
  el.pbSecondary->SetOpacity(0.5);
  el.pbPrimary = Named<ProgressBar>(L"pbPrimary");
  for (auto* b : {el.pbSecondary.get(), el.pbPrimary.get()}) {
    b->SetHeight(4);
    b->SetVerticalAlignment(VerticalAlignment::Stretch);
    el.grProgressStrip->Children().Append(b->shared_from_this());
  }
  SetLayer(*el.grProgressStrip, RootLayer::Notices);
  el.grRoot->Children().Append(el.grProgressStrip);
  el.sbProgressStripHide = vp::MakeRef<Storyboard>();
  {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(el.grProgressStrip, "Opacity");
    a->To = 0.0;
    a->Duration = 600;
    el.sbProgressStripHide->Children.push_back(a);
  }
  // The touch-preview box: a slider on the seek slider's scale that only previews.
  el.grTouchPreview = Named<Grid>(L"grTouchPreview");
  el.grTouchPreview->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.grTouchPreview->SetBackground(Color::FromArgb(160, 0, 0, 0));
  el.grTouchPreview->SetVisibility(Visibility::Collapsed);
  {
    auto rows = vp::MakeRef<StackPanel>();
    rows->SetMargin(vp::ui::Thickness(12, 6, 12, 10));
    auto text = Text(L"tbTouchPreview", 13, Color::FromArgb(255, 200, 200, 200));
    rows->Children().Append(text);
    el.sldTouchPreview = Named<Slider>(L"sldTouchPreview");
    el.sldTouchPreview->IsThumbToolTipEnabled = false;
    el.sldTouchPreview->SetMaximum(1000);
    rows->Children().Append(el.sldTouchPreview);
    el.grTouchPreview->Children().Append(rows);
  }
  SetLayer(*el.grTouchPreview, RootLayer::Notices);
  el.grRoot->Children().Append(el.grTouchPreview);
  // The gesture read-out's host, the callout and the statistics text.
  el.grSwipeHost = Named<Grid>(L"grSwipeHost");
  el.grSwipeHost->SetIsHitTestVisible(false);
  SetLayer(*el.grSwipeHost, RootLayer::Notices);
  el.grRoot->Children().Append(el.grSwipeHost);
  el.btnCallout = Named<Button>(L"btnCallout");
  el.btnCallout->SetHorizontalAlignment(HorizontalAlignment::Right);
  el.btnCallout->SetVerticalAlignment(VerticalAlignment::Bottom);
  el.btnCallout->SetMargin(vp::ui::Thickness(0, 0, 24, 140));
  el.btnCallout->SetVisibility(Visibility::Collapsed);
  SetLayer(*el.btnCallout, RootLayer::Notices);
  el.grRoot->Children().Append(el.btnCallout);
  el.tbStats = Text(L"tbStats", 13, Color::Rgb(0x80FF80));
  el.tbStats->SetMargin(vp::ui::Thickness(8, 40, 0, 0));
  el.tbStats->SetIsHitTestVisible(false);
  el.tbStats->SetVisibility(Visibility::Collapsed);
  SetLayer(*el.tbStats, RootLayer::Notices);
  el.grRoot->Children().Append(el.tbStats);

  // Deferred parts of the page.
  AppendDeferred(*el.grRoot, RootLayer::Notices, vp::MakeRef<DeferredElement>(L"GrOvl", [] {
    auto g = Named<Grid>(L"GrOvl");
    g->SetIsHitTestVisible(false);
    // The screen-information text and its shadow.
    auto shadow = Text(L"tbOvlShadow", 20, Color::FromArgb(255, 0, 0, 0));
    shadow->SetMargin(vp::ui::Thickness(13, 9, 11, 7));
    auto text = Text(L"tbOvl", 20);
    text->SetMargin(vp::ui::Thickness(12, 8, 12, 8));
    g->Children().Append(shadow);
    g->Children().Append(text);
    return vp::Ref<FrameworkElement>(g);
  }));
  AppendDeferred(*el.grRoot, RootLayer::Prompts, vp::MakeRef<DeferredElement>(L"PbUIRing", [] {
    auto r = Named<ProgressRing>(L"PbUIRing");
    r->SetHorizontalAlignment(HorizontalAlignment::Center);
    r->SetVerticalAlignment(VerticalAlignment::Center);
    return vp::Ref<FrameworkElement>(r);
  }));
  AppendDeferred(*el.grRoot, RootLayer::Prompts, vp::MakeRef<DeferredElement>(L"GrFullDialog", [] {
    return vp::Ref<FrameworkElement>(Named<Grid>(L"GrFullDialog"));
  }));
  AppendDeferred(*el.grRoot, RootLayer::Prompts, vp::MakeRef<DeferredElement>(L"grHint", [] {
    auto g = Named<Grid>(L"grHint");
    g->SetBackground(Color::FromArgb(220, 0, 0, 0));
    auto img = Named<Image>(L"imgGestureHint");
    img->Stretch = Stretch::Uniform;
    img->SetSourceFile(AssetPath("img/gesture.png"));
    g->Children().Append(img);
    auto t = Text(L"tbGestureHint", 16);
    t->SetText(GetLocalizedString(L"msgGestureHint"));
    t->SetVerticalAlignment(VerticalAlignment::Bottom);
    t->SetHorizontalAlignment(HorizontalAlignment::Center);
    t->SetMargin(vp::ui::Thickness(0, 0, 0, 24));
    g->Children().Append(t);
    return vp::Ref<FrameworkElement>(g);
  }));
  AppendDeferred(*el.grRoot, RootLayer::Player, vp::MakeRef<DeferredElement>(L"grCOButtons", [] {
    return vp::Ref<FrameworkElement>(Named<Grid>(L"grCOButtons"));
  }));
  AppendDeferred(*el.grRoot, RootLayer::Prompts, vp::MakeRef<DeferredElement>(L"dlgOpenURL", [] {
    return vp::Ref<FrameworkElement>(Named<Grid>(L"dlgOpenURL"));
  }));
  return el;
}

}  // namespace Quenda
