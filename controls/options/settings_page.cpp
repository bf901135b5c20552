/*
 * Shows the settings hub: a section list in a split view beside a frame that holds the chosen
 * option page. Selecting an entry drives the rest, for OnNavigatedTo only sets the selected index
 * and the selection handler then navigates the frame, updates the title and remembers the section.
 * Opened pages with something to save are kept by shared pointer, so SaveAllPages reaches even
 * those the frame has replaced. Once closed_ is set, saving and remembering are both skipped.
 * RegisterOptionPages has to run before the frame navigates to these page types.
 */
#include "controls/options/settings_page.h"

#include <cmath>

#include "platform/core/trace.h"
#include "platform/system/shell_records.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/settings_page_host.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

// Entry order is shared by this table, the tags below, the switch in OnNavigationSelectionChanged
// and the remembered index, so a section has to be added or moved in all of them.
const char* const SettingsPage::kSectionPageTypes[kSectionCount] = {
    "Quenda.MiscPage", "Quenda.SubtitleSettingsPage", "Quenda.ControlPage", "Quenda.CodecPage", "Quenda.AboutPage"};
const wchar_t* const SettingsPage::kSectionTags[kSectionCount] = {L"setMisc", L"setSubtitle", L"setControl",
                                                                  L"setCodec", L"setAbout"};
// A reference to SettingsSection, not a copy: writing either one changes both.
std::atomic<std::int32_t>& SettingsPage::RememberedSection = SettingsSection;

namespace {
const Color kText = Color::FromArgb(255, 240, 240, 240);

Ref<Button> HeaderButton(const wchar_t* name, const std::wstring& text) {
  auto b = vp::MakeRef<Button>();
  b->SetName(name);
  b->SetContent(text);
  b->Foreground = kText;
  b->Background = Color::FromArgb(0, 0, 0, 0);
  b->FontSize = 18;
  b->SetWidth(48);
  b->SetHeight(40);
  return b;
}
}  // namespace

SettingsPage::SettingsPage() {
  root_ = vp::MakeRef<Grid>();
  root_->SetName(L"grSettingsRoot");
  root_->SetBackground(Color::FromArgb(255, 28, 28, 32));
  root_->RowDefinitions() = {RowDefinition{GridLength::Pixel(48)}, RowDefinition{GridLength::Star()}};

  auto header = vp::MakeRef<Grid>();
  header->SetBackground(Color::FromArgb(255, 20, 20, 24));
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Auto()},
                                 ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  paneButton_ = HeaderButton(L"btnPane", L"\u2630");
  auto heading = vp::MakeRef<TextBlock>(GetLocalizedString(L"a_Settings"));
  heading->Foreground = kText;
  heading->Style.FontSize = 18;
  heading->SetVerticalAlignment(VerticalAlignment::Center);
  heading->SetMargin(Thickness(8, 0, 0, 0));
  title_ = vp::MakeRef<TextBlock>();
  title_->SetName(L"tbTitle");
  title_->Foreground = kText;
  title_->Style.FontSize = 18;
  title_->SetVerticalAlignment(VerticalAlignment::Center);
  closeButton_ = HeaderButton(L"btnClose", L"\u2715");
  Grid::SetColumn(heading.get(), 1);
  Grid::SetColumn(title_.get(), 2);
  Grid::SetColumn(closeButton_.get(), 3);
  header->Children().Append(paneButton_);
  header->Children().Append(heading);
  header->Children().Append(title_);
  header->Children().Append(closeButton_);
  root_->Children().Append(header);

  split_ = vp::MakeRef<SplitView>();
  split_->SetName(L"svSettings");
  split_->OpenPaneLength = 240;
  split_->CompactPaneLength = 48;
  split_->DisplayMode = SplitViewDisplayMode::CompactInline;
  split_->PaneBackground = Color::FromArgb(255, 40, 40, 46);
  navigation_ = vp::MakeRef<ListView>();
  navigation_->SetName(L"lvSections");
  navigation_->SelectionMode = ListViewSelectionMode::Single;
  navigation_->ItemHeight = 44;
  auto entries = vp::MakeRef<ObservableVector<std::wstring>>();
  // The list holds bare tags; the visible text is looked up under the tag plus "2", as in
  // setMisc2, when a row is filled.
  for (auto* tag : kSectionTags) entries->Append(tag);
  navigation_->ItemTemplate = [] {
    auto t = vp::MakeRef<TextBlock>();
    t->Foreground = kText;
    t->SetVerticalAlignment(VerticalAlignment::Center);
    return t;
  };
  // Capturing entries by value shares ownership, so the list outlives the constructor for as long
  // as this handler does.
  navigation_->ContainerContentChanging.Add([entries](UIElement*, ContainerContentChangingEventArgs& a) {
    if (auto* t = dynamic_cast<TextBlock*>(a.ItemContainer->Content()); t && a.ItemIndex < entries->Size())
      t->SetText(GetLocalizedString(entries->GetAt(a.ItemIndex) + L"2"));
    a.Handled = true;
  });
  navigation_->SetItemsSource(entries);
  auto pane = vp::MakeRef<Grid>();
  pane->SetBackground(Color::FromArgb(255, 40, 40, 46));
  pane->Children().Append(navigation_);
  split_->SetPane(pane);
  frame_ = vp::MakeRef<vp::ui::Frame>();
  frame_->SetName(L"frContent");
  split_->SetContent(frame_);
  Grid::SetRow(split_.get(), 1);
  root_->Children().Append(split_);
  SetContent(root_);

  navigation_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnNavigationSelectionChanged(); });
  root_->SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { OnLayoutSizeChanged(root_->ActualWidth()); });
  closeButton_->Click.Add([this](UIElement*, RoutedEventArgs&) { HideSettings(); });
  paneButton_->Click.Add([this](UIElement*, RoutedEventArgs&) { TogglePane(); });

  // On Xbox the second call is not made and the pane button stays.
  if (!IsXboxDevice() && vp::sys::ExtendViewIntoTitleBar()) paneButton_->SetVisibility(Visibility::Collapsed);
}

// Navigates by type name and returns the page now shown as a T. The result is null when the frame
// has no page or the page is of another type; otherwise it shares ownership of the page.
template <class T>
Ref<T> SettingsPage::NavigateTo(const char* type) {
  frame_->Navigate(type);
  vp::TraceF("settings: %s shown", type);
  return std::dynamic_pointer_cast<T>(frame_->CurrentPage() ? frame_->CurrentPage()->shared_from_this() : nullptr);
}

void SettingsPage::OnNavigationSelectionChanged() {
  const int index = navigation_->SelectedIndex();
  switch (index) {
    case 0:
      misc_ = NavigateTo<MiscPage>(kSectionPageTypes[0]);
      break;
    case 1:
      subtitle_ = NavigateTo<SubtitleSettingsPage>(kSectionPageTypes[1]);
      break;
    case 2:
      control_ = NavigateTo<ControlPage>(kSectionPageTypes[2]);
      break;
    case 3:
      codec_ = NavigateTo<CodecPage>(kSectionPageTypes[3]);
      break;
    case 4:
      // The result is dropped because AboutPage has no SaveSettings of its own.
      NavigateTo<AboutPage>(kSectionPageTypes[4]);
      break;
    // With nothing selected (-1) the frame and title stay as they are.
    default:
      break;
  }
  if (paneClosesAfterNavigation_) split_->SetIsPaneOpen(false);
  // The choice is remembered at once: a page being replaced (marked closed)
  // must not write its old section over one the shell asked for meanwhile.
  if (index >= 0 && !closed_) RememberedSection = index;
  if (index >= 0 && index < kSectionCount)
    title_->SetText(L" - " + GetLocalizedString(std::wstring(kSectionTags[index]) + L"2"));
}

void SettingsPage::OnLayoutSizeChanged(double width) {
  const bool narrow = width < 600;
  const auto mode = narrow ? SplitViewDisplayMode::CompactOverlay : SplitViewDisplayMode::CompactInline;
  // Set before the early return: the split view starts as CompactInline, so a first wide layout
  // finds the mode already right and leaves there. A width of 599 is narrow, 600 is not.
  paneClosesAfterNavigation_ = narrow;
  // This also runs during measuring, so invalidating only on a real mode change keeps layout from
  // triggering itself again and again.
  if (split_->DisplayMode == mode) return;
  split_->DisplayMode = mode;
  split_->InvalidateMeasure();
}

// An infinite width means unbounded measuring and says nothing about the real width, so the mode
// then stays as it is.
Size SettingsPage::MeasureOverride(Size available) {
  // The root layout gets the page's width: the mode is chosen before the split
  // view is measured, so the first layout already places the pane right.
  if (std::isfinite(available.Width)) OnLayoutSizeChanged(available.Width);
  return Page::MeasureOverride(available);
}

void SettingsPage::OnNavigatedTo(NavigationEventArgs&) {
  // With five entries the last index is 4. A remembered 9 becomes 4, and so does -1, which turns
  // into a huge number when read as unsigned. The list must not be empty, as count - 1 would wrap.
  const auto count = static_cast<std::uint32_t>(navigation_->ItemCount());
  if (static_cast<std::uint32_t>(RememberedSection.load()) >= count - 1)
    RememberedSection = static_cast<std::int32_t>(count - 1);
  navigation_->SetSelectedIndex(RememberedSection);
}

void SettingsPage::OnNavigatedFrom(NavigationEventArgs&) {
  SaveAllPages();
  if (!closed_) RememberedSection = navigation_->SelectedIndex();
}

void SettingsPage::FocusNavigation() { navigation_->Focus(); }

// Passing false leaves the pane as it is.
void SettingsPage::OpenPane(bool open) {
  if (open) split_->SetIsPaneOpen(true);
}

// Bypasses the list, so title, selection and remembered section stay those of the section it was
// opened from.
void SettingsPage::ShowExpertPage() { expert_ = NavigateTo<ExpertPage>("Quenda.ExpertPage"); }

// Returns true when the view was already closed and nothing was saved, false after saving. A null
// pointer stands for a section that has not been opened in this view.
bool SettingsPage::SaveAllPages() {
  if (closed_) return true;
  if (codec_) codec_->SaveSettings();
  if (subtitle_) subtitle_->SaveSettings();
  if (misc_) misc_->SaveSettings();
  if (control_) control_->SaveSettings();
  if (expert_) expert_->SaveSettings();
  return false;
}

void SettingsPage::TogglePane() { split_->SetIsPaneOpen(!split_->IsPaneOpen()); }

void SettingsPage::HideSettings() { Common::SendPageCommand(L"M2A_hideSets", 0, 0); }

OptionPage* SettingsPage::CurrentOptionPage() const { return dynamic_cast<OptionPage*>(frame_->CurrentPage()); }

// The static initialiser runs once, so later calls do nothing. The names must match the strings
// passed to NavigateTo exactly.
void RegisterOptionPages() {
  static const bool done = [] {
    Frame::RegisterPage("Quenda.SettingsPage", [] { return vp::MakeRef<SettingsPage>(); });
    Frame::RegisterPage("Quenda.MiscPage", [] { return vp::MakeRef<MiscPage>(); });
    Frame::RegisterPage("Quenda.SubtitleSettingsPage", [] { return vp::MakeRef<SubtitleSettingsPage>(); });
    Frame::RegisterPage("Quenda.ControlPage", [] { return vp::MakeRef<ControlPage>(); });
    Frame::RegisterPage("Quenda.CodecPage", [] { return vp::MakeRef<CodecPage>(); });
    Frame::RegisterPage("Quenda.AboutPage", [] { return vp::MakeRef<AboutPage>(); });
    Frame::RegisterPage("Quenda.ExpertPage", [] { return vp::MakeRef<ExpertPage>(); });
    return true;
  }();
  (void)done;
}

}  // namespace Quenda
