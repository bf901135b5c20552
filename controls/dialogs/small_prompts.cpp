/*
 * Builds the player page's small overlays in code and wires their buttons and taps. The
 * constructors put the element tree together first; the hints and the rating prompt then collapse
 * the parts that the run count, the device or the stored settings rule out. User choices go back
 * to the page through std::function members, which may be unset and are tested before each call.
 * The hints text also follows the panel's width, held back by one time stamp that all hint panels
 * share.
 */
#include "controls/dialogs/small_prompts.h"

#include <atomic>
#include <optional>

#include "controls/dialogs/stored_text.h"
#include "media/ui/panel_style.h"
#include "platform/core/text.h"
#include "platform/core/dispatcher.h"
#include "platform/core/trace.h"
#include "services/app_runtime_info.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
// Milliseconds of the view's clock of the last font-size change (-1: none yet).
std::atomic<std::int64_t> g_lastHintChangeMs{-1};

// Prefers the clock of the current thread's dispatcher and falls back to the default clock on a
// thread without one. Only differences between two readings matter to the gap test in OnWidth.
std::int64_t ViewMs() {
  auto* d = vp::Dispatcher::ForCurrentThread();
  const auto now = d ? d->Clock().Now() : vp::DefaultClock().Now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

// The common backing of the hints and the rating prompt: a grid with the panel background, to
// which the caller appends its own layout.
Ref<Grid> Card() {
  auto g = vp::MakeRef<Grid>();
  g->SetBackground(kPanelBackground);
  return g;
}
}  // namespace

// ---- hints

UcHints::UcHints() {
  SetName(L"UcHints");
  SetHorizontalAlignment(HorizontalAlignment::Stretch);
  SetVerticalAlignment(VerticalAlignment::Bottom);
  auto card = Card();
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(6);
  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  usage_ = PanelText(L"", 14);
  usage_->SetName(L"tbUsage");
  usage_->Style.Wrapping = TextWrapping::Wrap;
  header->Children().Append(usage_);
  close_ = PanelButton(L"\u2715");
  close_->SetName(L"btnClose");
  Grid::SetColumn(close_.get(), 1);
  header->Children().Append(close_);
  root->Children().Append(header);
  returning_ = vp::MakeRef<StackPanel>();
  returning_->SetName(L"spReturning");
  returning_->Children().Append(PanelText(GetLocalizedString(L"hntReturning"), 12));
  root->Children().Append(returning_);
  xbox_ = vp::MakeRef<StackPanel>();
  xbox_->SetName(L"spXbox");
  xbox_->SetVisibility(Visibility::Collapsed);
  root->Children().Append(xbox_);
  card->Children().Append(root);
  SetContent(card);

  const std::wstring usage = GetLocalizedString(L"lbUsage");
  if (!usage.empty()) usage_->SetText(usage);
  // The part for returning users shows from a roaming run count of 2; counts 0 and 1 hide it.
  if (g_AppRuntimeInfo.RoamingRunCount < 2) returning_->SetVisibility(Visibility::Collapsed);
  const bool xbox = IsXboxDevice();
  if (xbox) {
    // Made only where it shows.
    xboxText_ = PanelText(GetLocalizedString(L"lbXbox"), 12);
    xboxText_->SetName(L"lbXbox");
    xbox_->Children().Append(xboxText_);
    xbox_->SetVisibility(Visibility::Visible);
  } else {
    // Only this branch follows the width, so on Xbox the usage text keeps the size it was made
    // with.
    SizeChanged.Add([this](UIElement*, SizeChangedEventArgs& e) { OnWidth(e.NewSize.Width); });
  }
  close_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // Collapses first, so the page's callback already finds the panel hidden.
    SetVisibility(Visibility::Collapsed);
    if (HideHints) HideHints();
  });
}

// Grows linearly between the two limits: 200 gives 200 / 100 + 8 = 10 and 500 gives 13. At 800 the
// formula would also give 16, so the switch to the fixed size makes no jump.
double UcHints::FontSizeFor(double width) {
  // Written as a negated comparison so that a NaN width also ends here and returns 0, which
  // OnWidth takes as "leave the size alone".
  if (!(width >= kMinWidth)) return 0;
  return width < kWideWidth ? width / 100 + 8 : kWideFontSize;
}

void UcHints::OnWidth(double width) {
  const double size = FontSizeFor(width);
  if (size == 0) return;
  const std::int64_t now = ViewMs();
  const std::int64_t last = g_lastHintChangeMs.load();
  // With a last change at 1000 ms, a call at 1049 is dropped and one at 1050 passes. Dropped calls
  // do not move the stamp, so a steady stream of size changes cannot block updates for good. The
  // negative start value lets the first change through.
  if (last >= 0 && now - last < kChangeGapMs) return;
  g_lastHintChangeMs.store(now);
  usage_->Style.FontSize = size;
  usage_->InvalidateMeasure();
}

void UcHints::ResetChangeTimeForTest() { g_lastHintChangeMs.store(-1); }

// ---- large preview

UcLargePreviewImage::UcLargePreviewImage() {
  SetName(L"UcLargePreviewImage");
  SetHorizontalAlignment(HorizontalAlignment::Left);
  SetVerticalAlignment(VerticalAlignment::Stretch);
  picture_ = vp::MakeRef<Image>();
  picture_->SetName(L"imgPreview");
  SetContent(picture_);
  SetVisibility(Visibility::Collapsed);
  Tapped.Add([this](UIElement*, TappedRoutedEventArgs&) { Close(); });
}

void UcLargePreviewImage::SetImage(Ref<ImageSource> source) { picture_->SetSource(std::move(source)); }

// The size counts only when showing. It sets the control's width and both sides of the picture,
// which keeps the picture's box square; the control's height stays with its vertical stretch.
void UcLargePreviewImage::SetShown(bool shown, double size) {
  if (!shown) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  SetVisibility(Visibility::Visible);
  SetWidth(size);
  picture_->SetWidth(size);
  picture_->SetHeight(size);
}

// Reached by a tap or a direct call. Closed is raised here only; hiding through SetShown(false)
// does not raise it.
void UcLargePreviewImage::Close() {
  SetVisibility(Visibility::Collapsed);
  if (Closed) Closed();
}

// ---- rating prompt

void MarkApplicationRated() {
  // Without a roaming store this part is skipped and the local mark below is still written.
  if (RoamingGlobalSettings) {
    RoamingGlobalSettings->SetInt("rtd", 1);
    RoamingGlobalSettings->Save();
  }
  // A failed local write is traced and swallowed, so the click handler that called this still gets
  // to hide the prompt.
  try {
    SetLocalSettingInt(L"rated", 1);
  } catch (...) {
    vp::TraceLine("rating: local setting \"rated\" not written");
  }
}

// A missing store, key or text value arrives as an empty address, which collapses the rate-now
// button.
UcRate::UcRate() : UcRate(vp::Utf8ToWide(StoredSettingText(kRateUrlKey))) {}

UcRate::UcRate(std::wstring rateUrl) : rateUrl_(std::move(rateUrl)) {
  SetName(L"ucRate");
  SetHorizontalAlignment(HorizontalAlignment::Center);
  SetVerticalAlignment(VerticalAlignment::Bottom);
  auto card = Card();
  layout_ = vp::MakeRef<StackPanel>();
  layout_->SetName(L"spRateLayout");
  layout_->SetSpacing(8);
  auto main = vp::MakeRef<StackPanel>();
  main->SetMargin(Thickness(16, 12));
  main->SetSpacing(8);
  title_ = PanelTitle(L"Help This Project Continue");
  body_ = PanelText(L"for you!  No function limitation.");
  // The body goes on where the title stops: one line that reads as two sentences.
  auto sentence = vp::MakeRef<StackPanel>();
  sentence->SetOrientation(Orientation::Horizontal);
  sentence->SetSpacing(6);
  body_->Style.FontSize = title_->Style.FontSize;
  // The loop walks raw pointers, and shared_from_this supplies the owning reference that the child
  // list takes.
  for (auto* t : {title_.get(), body_.get()}) {
    t->SetVerticalAlignment(VerticalAlignment::Bottom);
    sentence->Children().Append(t->shared_from_this());
  }
  main->Children().Append(sentence);
  newUser_ = vp::MakeRef<StackPanel>();
  newUser_->SetName(L"spRateLongTime");
  newUser_->Children().Append(PanelText(GetLocalizedString(L"rtLongUse"), 12));
  main->Children().Append(newUser_);
  auto buttons = vp::MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  rateNow_ = PanelButton(GetLocalizedString(L"rtRateNow"));
  rateNow_->SetName(L"btnRateNow");
  later_ = PanelButton(GetLocalizedString(L"rtLater"));
  later_->SetName(L"btnLater");
  rated_ = PanelButton(GetLocalizedString(L"rtAlreadyRated"));
  rated_->SetName(L"btnRated");
  for (auto* b : {rateNow_.get(), later_.get(), rated_.get()}) buttons->Children().Append(b->shared_from_this());
  main->Children().Append(buttons);
  layout_->Children().Append(main);
  secondary_ = vp::MakeRef<StackPanel>();
  secondary_->SetName(L"spRateSecondary");
  layout_->Children().Append(secondary_);
  card->Children().Append(layout_);
  SetContent(card);

  main->SetVisibility(Visibility::Visible);
  secondary_->SetVisibility(Visibility::Collapsed);
  // The long-time-user line needs a roaming run count of at least 5.
  if (g_AppRuntimeInfo.RoamingRunCount < 5) newUser_->SetVisibility(Visibility::Collapsed);
  // A missing settings store counts as 0 showings. Values 0 and 1 hide the already-rated button
  // and use the 70 bottom margin; from 2 on the button appears and the margin is 115. The value is
  // only read here.
  const int shown = GlobalSettings ? GlobalSettings->GetInt("rtShow", 0) : 0;
  if (shown < 2) {
    rated_->SetVisibility(Visibility::Collapsed);
    layout_->SetMargin(Thickness(0, 0, 0, 70));
  } else {
    rated_->SetVisibility(Visibility::Visible);
    layout_->SetMargin(Thickness(0, 0, 0, 115));
  }
  if (rateUrl_.empty()) rateNow_->SetVisibility(Visibility::Collapsed);

  // Already rated is settled here and does not go through Choose, so Result is not called for it.
  rated_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    MarkApplicationRated();
    SetVisibility(Visibility::Collapsed);
  });
  rateNow_->Click.Add([this](UIElement*, RoutedEventArgs&) { Choose(1); });
  later_->Click.Add([this](UIElement*, RoutedEventArgs&) { Choose(2); });
}

// Result runs before the prompt collapses, and members are used after it returns, so the handler
// must not destroy the prompt.
void UcRate::Choose(std::int32_t choice) {
  if (Result) Result(choice);
  SetVisibility(Visibility::Collapsed);
}

// ---- 360-degree overlay

Uc3DVR::Uc3DVR() {
  SetName(L"Uc3DVR");
  SetHorizontalAlignment(HorizontalAlignment::Right);
  SetVerticalAlignment(VerticalAlignment::Top);
  // Keeps the label out of hit testing, so pointer input goes to whatever lies beneath it.
  SetIsHitTestVisible(false);
  auto t = PanelText(L"360\u00B0", 20);
  t->SetMargin(Thickness(0, 16, 16, 0));
  t->SetOpacity(0.7);
  SetContent(t);
}

}  // namespace Quenda
