/*
 * Builds the panel of visual effect buttons and turns their clicks into changes of the shared
 * feed, stage commands and short notices. The constructor lays out the controls, hides what the
 * platform, the graphics level or missing settings rule out, and attaches the handlers last. A
 * style or effect button steps an index in EqvFeed, wrapping at its count, and then informs the
 * stage. The page is held weakly, so code that needs it takes it through Owner and copes with its
 * absence.
 */
#include "controls/dialogs/secondary_panel.h"

#include <cstdio>
#include <mutex>

#include "controls/common/glyph.h"
#include "controls/dialogs/stored_text.h"
#include "media/ui/panel_style.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/sys_util.h"
#include "appshared/eqv_feed.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

constexpr Color kHintGreen{255, 0, 255, 0};
constexpr Color kNormalText{255, 255, 255, 255};

// The feed's built-in index from "eqvId"; a stored value outside 0..2 reads as 0.
std::int32_t StoredBuiltInIndex() {
  const int id = GlobalSettings ? GlobalSettings->GetInt("eqvId", 0) : 0;
  return id >= 0 && id < UcSecondaryPanel::kBuiltInCount ? id : 0;
}

void Stage(const wchar_t* name, std::int64_t a, std::int64_t b) {
  // Without an installed receiver the command is dropped silently.
  if (Common::PostStageCommand) Common::PostStageCommand(name, a, b);
}

// The number is shown as given, so callers pass a zero-based index plus one: index 0 of 4 reads "1
// / 4".
std::wstring Count(const wchar_t* label, int n, int of) {
  return label + std::to_wstring(n) + L" / " + std::to_wstring(of);
}

Ref<StackPanel> Row(std::initializer_list<Ref<UIElement>> children) {
  auto r = vp::MakeRef<StackPanel>();
  r->SetOrientation(Orientation::Horizontal);
  r->SetSpacing(8);
  for (const auto& c : children) r->Children().Append(c);
  return r;
}

Ref<Button> NamedButton(const wchar_t* name, const std::wstring& text) {
  auto b = PanelButton(text);
  b->SetName(name);
  b->Foreground = kNormalText;
  return b;
}

void Launch(const std::string& address) {
  // An address setting can be emptied after its button was shown, so it is checked again at the
  // click.
  if (address.empty()) return;
  if (auto* sys = vp::GetSysUtil()) sys->LaunchUri(vp::Utf8ToWide(address));
}

}  // namespace

// Adds the graphics level and the build number as query values. With level 0xb100 and build 500, a
// base without a question mark gains "?fl=11&build=500"; one that already has a query gains
// "&fl=11&build=500".
std::wstring UcSecondaryPanel::StyleLibraryAddress(const std::wstring& base, std::uint32_t featureLevel, int build) {
  std::wstring major;
  // Tested from the highest down, so minor levels fall to their major number. Below 0xa000,
  // including the 0 used when there is no page, the value stays empty.
  if (featureLevel >= 0xc000) major = L"12";
  else if (featureLevel >= 0xb000) major = L"11";
  else if (featureLevel >= 0xa000) major = L"10";
  const wchar_t* join = base.find(L'?') == std::wstring::npos ? L"?" : L"&";
  return base + join + L"fl=" + major + L"&build=" + std::to_wstring(build);
}

UcSecondaryPanel::UcSecondaryPanel(std::weak_ptr<ISecondaryPanelPage> owner, IFileAgent* agent)
    : owner_(std::move(owner)), agent_(agent) {
  SetName(L"UcSecondaryPanel");
  SetHorizontalAlignment(HorizontalAlignment::Right);
  SetVerticalAlignment(VerticalAlignment::Bottom);
  auto card = vp::MakeRef<Grid>();
  card->SetBackground(kPanelBackground);
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(8);

  next_ = NamedButton(L"btnNextEqv", L"\u25B6 Next EQ style");
  options_ = NamedButton(L"btnEqvOptions", L"EQ options");
  styleLib_ = NamedButton(L"btnEqvLibrary", L"Online styles");
  root->Children().Append(Row({next_, options_, styleLib_}));

  bgPlay_ = vp::MakeRef<ToggleSwitch>();
  bgPlay_->SetName(L"tsBgPlay");
  bgPlay_->Header = L"Background playback";
  bgPlay_->Foreground = kNormalText;
  bgPlayCheck_ = vp::MakeRef<CheckBox>();
  bgPlayCheck_->SetName(L"cbBgPlay");
  bgPlayCheck_->SetContent(L"Background playback");
  root->Children().Append(Row({bgPlay_, bgPlayCheck_}));

  subToggle_ = NamedButton(L"btnSubPanel", Controls::IconGlyphText(L"\uE189  \uE011"));
  sub_ = vp::MakeRef<StackPanel>();
  sub_->SetName(L"spSubPanel");
  sub_->Children().Append(PanelText(L"Spectrum, ink and fireworks follow the music.", 12));
  sub_->SetVisibility(Visibility::Collapsed);
  root->Children().Append(subToggle_);
  root->Children().Append(sub_);

  more_ = NamedButton(L"btnMore", L"...");
  root->Children().Append(more_);
  extra_ = vp::MakeRef<StackPanel>();
  extra_->SetName(L"spExtraOptions");
  extra_->SetSpacing(8);
  ink_ = NamedButton(L"btnInkFx", L"Ink FX");
  kaleido_ = NamedButton(L"btnKaleidoFw", L"Kaleido FW");
  xfw_ = NamedButton(L"btnXFw", L"X - FW");
  extra_->Children().Append(Row({ink_, kaleido_, xfw_}));
  loadStroke_ = NamedButton(L"btnLoadStroke", L"Load ink stroke");
  strokeLib_ = NamedButton(L"btnStrokeLibrary", L"Online strokes");
  extra_->Children().Append(Row({loadStroke_, strokeLib_}));
  root->Children().Append(extra_);

  // The ink banner lies over the panel's top while its storyboard runs.
  inkBanner_ = vp::MakeRef<Border>();
  inkBanner_->SetName(L"bdInkBanner");
  inkBanner_->Background = Color{230, 20, 20, 20};
  inkBanner_->SetVerticalAlignment(VerticalAlignment::Top);
  // The banner overlaps the buttons, so it must let clicks through to them.
  inkBanner_->SetIsHitTestVisible(false);
  auto bannerText = PanelTitle(L"Ink FX");
  bannerText->SetMargin(Thickness(16, 8));
  inkBanner_->SetChild(bannerText);
  card->Children().Append(root);
  card->Children().Append(inkBanner_);
  SetContent(card);

  // The next-style button fades to 0.4 and back without end until Stop is called.
  hint_ = vp::MakeRef<Storyboard>();
  {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(next_, "Opacity");
    a->From = 1.0;
    a->To = 0.4;
    a->Duration = 600;
    a->AutoReverse = true;
    a->RepeatCount = kInf;
    hint_->Children.push_back(a);
    hint_->MinStepMs = 100;
  }
  // The banner stays fully opaque for 1500, then fades over 500. Its Completed handler below
  // collapses it.
  banner_ = vp::MakeRef<Storyboard>();
  {
    auto a = vp::MakeRef<DoubleAnimation>();
    a->Target = TargetProperty(inkBanner_, "Opacity");
    a->From = 1.0;
    a->To = 0.0;
    a->BeginTime = 1500;
    a->Duration = 500;
    banner_->Children.push_back(a);
  }

  // 1. The second background control starts collapsed; the stored built-in index.
  bgPlayCheck_->SetVisibility(Visibility::Collapsed);
  // Set before any button can be pressed, so the first step of NextVisualiserStyle starts from the
  // stored style.
  EqvFeed.visualiserId = StoredBuiltInIndex();
  // Kept as the colour to return to once a green button has served its purpose.
  normalForeground_ = options_->Foreground;
  // 2. Until the user has used the next-style button it is green and pulses.
  // The ink effect does not wait for it: it needs no built-in style of its own.
  if (!(FirstUseHintBits() & kHintBit)) {
    next_->Foreground = kHintGreen;
    hint_->Begin();
  }
  // 3. Older platforms: no backdrop above the banner, no online library.
  if (!ApiContractPresent(3)) {
    inkBanner_->SetMargin(Thickness(0, 115, 0, 0));
    styleLib_->SetVisibility(Visibility::Collapsed);
  }
  // 4. The effects behind "More..." need feature level 11_0.
  if (auto page = Owner()) {
    // The scene is started before its feature level is asked for; OnStyleLibrary keeps the same
    // order. Without a page the button stays visible.
    page->StartDXScene();
    if (page->FeatureLevel() < kFeatureLevel11) more_->SetVisibility(Visibility::Collapsed);
  }
  // 5. The button's caption.
  more_->SetContent(GetLocalizedString(L"a_More") + L"...");
  // 6.
  extra_->SetVisibility(Visibility::Collapsed);
  inkBanner_->SetVisibility(Visibility::Collapsed);
  // The two web addresses are settings: without one its button goes.
  if (StoredSettingText(kStyleLibraryUrlKey).empty()) styleLib_->SetVisibility(Visibility::Collapsed);
  if (StoredSettingText(kStrokeLibraryUrlKey).empty()) strokeLib_->SetVisibility(Visibility::Collapsed);
  // Runs before the Toggled handler is attached, so showing the stored state does not save it
  // again.
  SyncToggles();

  // Changes made by SyncToggles raise syncing_ and are skipped here; only a user's switch is
  // stored and announced.
  bgPlay_->Toggled.Add([this](UIElement*, RoutedEventArgs&) {
    if (!syncing_) OnBackgroundPlay(bgPlay_->IsOn());
  });
  bgPlayCheck_->Click.Add(
      [this](UIElement*, RoutedEventArgs&) { OnBackgroundPlay(bgPlayCheck_->IsChecked().value_or(false)); });
  options_->Click.Add([](UIElement*, RoutedEventArgs&) { Common::SendPageCommand(L"EqvOptions", 1, 0); });
  next_->Click.Add([this](UIElement*, RoutedEventArgs&) { NextVisualiserStyle(); });
  ink_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnInk(); });
  kaleido_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnKaleido(); });
  xfw_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnXFirework(); });
  loadStroke_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnLoadStroke(); });
  strokeLib_->Click.Add([](UIElement*, RoutedEventArgs&) { Launch(StoredSettingText(kStrokeLibraryUrlKey)); });
  styleLib_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnStyleLibrary(); });
  // Opening is one way: the button disappears as the extra effects appear, and no handler here
  // reverses it.
  more_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    extra_->SetVisibility(Visibility::Visible);
    more_->SetVisibility(Visibility::Collapsed);
    vp::TraceLine("secondary panel: more effects shown");
  });
  subToggle_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // The state is read from the visibility itself, so there is no separate flag to keep in step.
    const bool open = sub_->GetVisibility() == Visibility::Collapsed;
    sub_->SetVisibility(open ? Visibility::Visible : Visibility::Collapsed);
    subToggle_->SetContent(Controls::IconGlyphText(open ? L"\uE189  \uE010" : L"\uE189  \uE011"));
  });
  banner_->Completed.Add([this](Storyboard*) { inkBanner_->SetVisibility(Visibility::Collapsed); });
}

UcSecondaryPanel::~UcSecondaryPanel() {
  *alive_ = false;
  // Both storyboards target controls of this panel, and the banner's handler captures this, so
  // they are stopped before the members go.
  hint_->Stop();
  banner_->Stop();
}

bool UcSecondaryPanel::HintRunning() const { return hint_->GetCurrentState() != ClockState::Stopped; }

void UcSecondaryPanel::SyncToggles() {
  const bool on = g_options.miscBgContPlay.load() != 0;
  // An unchanged state returns early, so the switch is not touched needlessly.
  if (bgPlay_->IsOn() == on) return;
  syncing_ = true;
  bgPlay_->SetIsOn(on);
  syncing_ = false;
}

// The option and the stored setting are changed before the page is told, so a receiver that reads
// them finds the new value.
void UcSecondaryPanel::OnBackgroundPlay(bool on) {
  g_options.miscBgContPlay = on ? 1 : 0;
  if (GlobalSettings) GlobalSettings->SetInt("miscBgContPlay", on ? 1 : 0);
  Common::SendPageCommand(L"BGPlayChanged", 0, 0);
}

void UcSecondaryPanel::Notice(const std::wstring& text, double seconds) {
  // The user's hint option silences these notices; the effect itself has already been applied.
  if (EqvOptions.eqvHintMsg.load() == 0) return;
  if (auto page = Owner()) page->ShowMessage(text, seconds, 1);
}

void UcSecondaryPanel::NextVisualiserStyle() {
  auto page = Owner();
  // Nothing is changed or recorded while the page is gone or has not applied the feed, so such a
  // press does not count as a first use.
  if (!page || !page->FeedApplied()) return;
  StoreFirstUseHintBits(FirstUseHintBits() | kHintBit);
  // The stage renders under the same lock, so it never sees a half-changed feed.
  std::unique_lock<vp::CriticalSection> lock;
  // A page without a render lock leaves this lock empty and the change goes ahead. Otherwise it is
  // held until the method returns, so the feed changes and their application form one step.
  if (auto* renderLock = page->RenderLock()) lock = std::unique_lock<vp::CriticalSection>(*renderLock);
  // With three built-in styles the index runs 0, 1, 2 and back to 0.
  const std::int32_t index = (EqvFeed.visualiserId.load() + 1) % kBuiltInCount;
  EqvFeed.visualiserId = index;
  // The scene and band count chosen for the previous style must not carry over to the next one.
  EqvOptions.styleScene = 0;
  EqvOptions.bandCountOverride = 0;
  page->UpdateVisualiserOptionRows();
  // The pulse ends when the cycle comes back to 0, not at the first press, though the hint bit is
  // stored at that press. The attention then moves to the online styles button.
  if (index == 0) {
    hint_->Stop();
    // The storyboard may have stopped halfway through a fade, so full opacity is set by hand.
    next_->SetOpacity(1.0);
    next_->Foreground = normalForeground_;
    EqvFeed.styleGeneration.fetch_add(1);
    if (ApiContractPresent(5)) styleLib_->Foreground = kHintGreen;
  }
  // Called after the feed's fields are final, since it passes them on to the stage.
  page->ApplyEqvFeedToStage();
  if (GlobalSettings) GlobalSettings->SetInt("eqvId", index);
  wchar_t text[32];
  std::swprintf(text, 32, L"Built-in EQV - %02d !", static_cast<int>(index));
  Notice(text, 2.0);
  // OnInk posts this command with 1; a built-in style posts it with 0.
  Stage(L"InkFX", 0, 0);
}

// Steps to the next painting and also sets the feed's style to 1, so a following press of the
// next-style button leads to 2. Unlike that button, it does not store the style in the settings.
void UcSecondaryPanel::OnInk() {
  inkBanner_->SetVisibility(Visibility::Visible);
  banner_->Begin();
  const std::int32_t painting = (EqvFeed.inkFx.load() + 1) % kInkCount;
  EqvFeed.inkFx = painting;
  EqvFeed.visualiserId = 1;
  Stage(L"InkFX", 1, 0);
  Notice(Count(L"Ink FX:  ", painting + 1, kInkCount), 3.0);
}

void UcSecondaryPanel::OnKaleido() { StepFireworks(EqvFeed.kaleidoFw, kKaleidoCount, L"KaleidoFw", L"Kaleido FW:  "); }

void UcSecondaryPanel::OnXFirework() { StepFireworks(EqvFeed.xfwStyle, kXFwCount, L"ShowXFwStyle", L"X - FW:  "); }

// Shared by both firework buttons: the caller passes the feed field to step, its count, the stage
// command and the caption. The field is stored before the command is posted, so a receiver reading
// the feed finds the new style.
void UcSecondaryPanel::StepFireworks(std::atomic<std::int32_t>& style, int count, const wchar_t* command,
                                     const wchar_t* label) {
  const std::int32_t next = (style.load() + 1) % count;
  style = next;
  Stage(command, 1, 0);
  // Fireworks post the ink command with 0, as the built-in styles do.
  Stage(L"InkFX", 0, 0);
  Notice(Count(label, next + 1, count), 3.0);
}

void UcSecondaryPanel::OnLoadStroke() {
  IFileAgent* agent = agent_ ? agent_ : GetFileAgent();
  if (!agent) return;
  // The import may finish after the panel has been destroyed. The weak pointer has then expired
  // and no command is posted; the callback uses no member of the panel.
  std::weak_ptr<bool> alive = alive_;
  agent->ImportFileToLocal(L"Select ink stroke file", L".sdsave", L"Ink stroke", agent->LocalPath(L"ld.sdsave"),
                           [alive](const wchar_t*, const std::uint8_t* data, std::uint64_t size) {
                             // A failed copy (no bytes) or an empty file shows nothing.
                             if (alive.lock() && data && size > 0) Stage(L"InkFX", 1, 1);
                           });
}

void UcSecondaryPanel::OnStyleLibrary() {
  const std::string base = StoredSettingText(kStyleLibraryUrlKey);
  if (base.empty()) return;
  // Stays 0 when the page is gone, which leaves the level empty in the address but still opens the
  // library.
  std::uint32_t level = 0;
  if (auto page = Owner()) {
    page->StartDXScene();
    level = page->FeatureLevel();
  }
  if (auto* sys = vp::GetSysUtil())
    sys->LaunchUri(StyleLibraryAddress(vp::Utf8ToWide(base), level, g_AppRuntimeInfo.VersionBuild));
  // Takes back the green that NextVisualiserStyle may have set, since the button has now been
  // used.
  styleLib_->Foreground = normalForeground_;
}

}  // namespace Quenda
