/*
 * Builds a panel with a subtitle view and an audio view, one visible at a time, and turns input
 * into callbacks and page commands. Delays take one path: step buttons, SetDelay and ResetDelay
 * set a slider, whose ValueChanged handler updates the stored seconds, the label and the callback.
 * Two flags mute handlers while the code itself changes controls: constructing_ for the range box,
 * rebuilding_ for the list selections. Callbacks may be empty, so they are checked before each
 * call.
 */
#include "controls/overlays/tracks.h"

#include <cmath>
#include <cwchar>
#include <cwctype>

#include "controls/common/text_util.h"
#include "controls/common/tooltip_offset.h"
#include "controls/overlays/overlay_parts.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/json_setting.h"
#include "appshared/localized.h"
#include "appshared/overlay_page.h"
#include "appshared/page_commands.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {

constexpr std::uint32_t kCommandLoadSubtitle = 31;
constexpr std::uint32_t kCommandArtFont = 51;
// Five rows at the ItemHeight of 34 that MakeList sets: 5 * 34 = 170.
constexpr double kListHeight = 170;

// The text as a decimal number; text that does not read as one whole is 0.
double ReadNumber(const std::wstring& text) {
  // Spaces around the number are allowed, other text after it is not: " 7.5 " gives 7.5, "7.5 s"
  // gives 0. OnRangeTextChanged relies on 0 for unreadable text, since 0 falls under its minimum
  // of 1.
  const wchar_t* begin = text.c_str();
  while (*begin && std::iswspace(*begin)) ++begin;
  if (!*begin) return 0;
  wchar_t* end = nullptr;
  const double v = std::wcstod(begin, &end);
  if (end == begin) return 0;
  while (*end && std::iswspace(*end)) ++end;
  // wcstod also reads words such as inf and nan and returns an infinity on overflow (1e999); the
  // finite check keeps these out of the slider range.
  if (*end || !std::isfinite(v)) return 0;
  return v;
}

}  // namespace

std::wstring UcTracks::DelayLabel(double seconds) {
  return GetLocalizedString(L"trkDelay") + L"  " + DefaultNumberText(seconds) + L" s";
}

Ref<ListView> UcTracks::MakeList(const Ref<Items>& items) {
  auto list = vp::MakeRef<ListView>();
  list->ItemHeight = 34;
  list->SetHeight(kListHeight);
  list->ContainerContentChanging.Add([items](UIElement*, ContainerContentChangingEventArgs& e) {
    if (e.ItemIndex >= items->Size()) return;
    if (auto* text = dynamic_cast<TextBlock*>(e.ItemContainer->Content())) {
      text->SetText(items->GetAt(e.ItemIndex).text);
      text->Style.Trimming = TextTrimming::CharacterEllipsis;
      text->Changed();
      e.Handled = true;
    }
  });
  list->SetItemsSource(items);
  return list;
}

// The controls come first, then the slider and range handlers, then the starting values, so that
// the handlers find the labels they write to. With a null owner the two command buttons do
// nothing.
UcTracks::UcTracks(IOverlayPage* owner) : owner_(owner) {
  SetWidth(380);
  root_ = vp::MakeRef<Grid>();
  root_->SetBackground(OverlayParts::kPanelBackground);
  auto column = vp::MakeRef<StackPanel>();
  column->SetMargin(Thickness(14, 10, 14, 14));
  column->SetSpacing(8);

  closeButton_ = OverlayParts::GlyphButton(U'\u2715', 32);
  closeButton_->SetHorizontalAlignment(HorizontalAlignment::Right);
  closeButton_->Click.Add([this](UIElement* s, RoutedEventArgs&) { OnButton(s); });
  column->Children().Append(closeButton_);

  // Builds the delay row of one view (0 subtitle, 1 audio), with the label between the buttons and
  // the slider below across all four columns. It creates the slider in the caller's member and
  // records the buttons in steps_, by which OnButton recognises them. The label must exist before
  // the call.
  auto stepRow = [this](int view, Ref<Slider>& slider, const Ref<UIElement>& label) {
    auto row = vp::MakeRef<Grid>();
    row->ColumnDefinitions() = {ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Star()},
                                ColumnDefinition{GridLength::Auto()}, ColumnDefinition{GridLength::Auto()}};
    row->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()}};
    const wchar_t* captions[] = {L"-0.05", L"0", L"+0.05"};
    const int columns[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
      auto b = OverlayParts::TextButton(captions[i]);
      b->SetMargin(Thickness(2, 0, 2, 0));
      b->Click.Add([this](UIElement* s, RoutedEventArgs&) { OnButton(s); });
      Grid::SetColumn(b.get(), columns[i]);
      row->Children().Append(b);
      steps_[view][i] = b;
    }
    Grid::SetColumn(label.get(), 1);
    row->Children().Append(label);
    slider = vp::MakeRef<Slider>();
    slider->StepFrequency = kDelayStep;
    slider->SmallChange = kDelayStep;
    slider->SetMargin(Thickness(0, 4, 0, 0));
    Grid::SetRow(slider.get(), 1);
    Grid::SetColumnSpan(slider.get(), 4);
    row->Children().Append(slider);
    return row;
  };

  // Subtitle view.
  subView_ = vp::MakeRef<StackPanel>();
  subView_->SetSpacing(8);
  subItems_ = vp::MakeRef<Items>();
  subList_ = MakeList(subItems_);
  subList_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnSubtitleSelection(); });
  subView_->Children().Append(subList_);
  subLabel_ = OverlayParts::TextButton(L"");
  subLabel_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  subLabel_->Click.Add([this](UIElement* s, RoutedEventArgs&) { OnButton(s); });
  subView_->Children().Append(stepRow(0, subSlider_, subLabel_));
  auto fileRow = vp::MakeRef<StackPanel>();
  fileRow->SetOrientation(Orientation::Horizontal);
  fileRow->SetSpacing(8);
  loadButton_ = OverlayParts::TextButton(GetLocalizedString(L"subLoadFile"));
  artFontButton_ = OverlayParts::TextButton(GetLocalizedString(L"cb_ArtFontSelector"));
  for (auto* b : {loadButton_.get(), artFontButton_.get()}) {
    b->Click.Add([this](UIElement* s, RoutedEventArgs&) { OnButton(s); });
    fileRow->Children().Append(b->shared_from_this());
  }
  subView_->Children().Append(fileRow);
  column->Children().Append(subView_);

  // Audio view.
  audioView_ = vp::MakeRef<StackPanel>();
  audioView_->SetSpacing(8);
  audioItems_ = vp::MakeRef<Items>();
  audioList_ = MakeList(audioItems_);
  audioList_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnAudioSelection(); });
  audioView_->Children().Append(audioList_);
  audioLabel_ = vp::MakeRef<TextBlock>();
  audioLabel_->Foreground = OverlayParts::kText;
  audioLabel_->SetVerticalAlignment(VerticalAlignment::Center);
  audioLabel_->SetMargin(Thickness(8, 0, 8, 0));
  audioPart_ = stepRow(1, audioSlider_, audioLabel_);
  audioView_->Children().Append(audioPart_);
  column->Children().Append(audioView_);

  // The range of both delays.
  auto rangeRow = vp::MakeRef<StackPanel>();
  rangeRow->SetOrientation(Orientation::Horizontal);
  rangeRow->SetSpacing(8);
  auto plusMinus = OverlayParts::Label(L"\u00B1");
  plusMinus->SetVerticalAlignment(VerticalAlignment::Center);
  rangeRow->Children().Append(plusMinus);
  rangeBox_ = vp::MakeRef<TextBox>();
  rangeBox_->SetWidth(90);
  rangeRow->Children().Append(rangeBox_);
  auto unit = OverlayParts::Label(L"s");
  unit->SetVerticalAlignment(VerticalAlignment::Center);
  rangeRow->Children().Append(unit);
  column->Children().Append(rangeRow);

  root_->Children().Append(column);
  SetContent(root_);

  // The field and the label are set before the callback, so a page that reads SubtitleDelay()
  // inside it gets the new value. The cast drops any fraction of a tick; 0.05 s is reported as
  // 500000.
  subSlider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs& e) {
    subtitleDelay_ = e.NewValue;
    subLabel_->SetContent(DelayLabel(subtitleDelay_));
    if (OnSubtitleDelayChanged)
      OnSubtitleDelayChanged(static_cast<std::int64_t>(subtitleDelay_ * static_cast<double>(kTicksPerSecond)));
  });
  audioSlider_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs& e) {
    audioDelay_ = e.NewValue;
    audioLabel_->SetText(DelayLabel(audioDelay_));
    if (OnAudioDelayChanged)
      OnAudioDelayChanged(static_cast<std::int64_t>(audioDelay_ * static_cast<double>(kTicksPerSecond)));
  });
  rangeBox_->TextChanged.Add([this](UIElement*) { OnRangeTextChanged(); });

  // Construction: the no-subtitles row alone, both labels at 0, the stored range.
  subItems_->Append({GetLocalizedString(L"trkNoSub"), L"-1"});
  audioLabel_->SetText(DelayLabel(audioDelay_));
  subLabel_->SetContent(DelayLabel(subtitleDelay_));
  const double range = GlobalSettings ? GlobalSettings->GetDouble("trkOfsRange", kDefaultRange) : kDefaultRange;
  // constructing_ is still true, so the text handler returns at once: the range is not written
  // back to the store, and ApplyRange has to be called here.
  rangeBox_->SetText(DefaultNumberText(range));
  ApplyRange(range);
  ToolTipService::SetToolTip(loadButton_.get(), GetLocalizedString(L"subLoadFile"));
  Controls::SetToolTipVerticalOffset(*loadButton_, 32);

  show_ = vp::MakeRef<Storyboard>();
  auto fade = vp::MakeRef<DoubleAnimation>();
  fade->Target = TargetProperty(root_, "Opacity");
  fade->From = 0.0;
  fade->To = 1.0;
  fade->Duration = 200;
  show_->Children.push_back(fade);
  SetMode(0);
  constructing_ = false;
}

// Arguments out of range are mapped, not rejected: a view other than 1 counts as 0 and which is
// clamped, so StepButton(7, 9) is the subtitle +0.05 button.
Button& UcTracks::StepButton(int view, int which) const {
  return *steps_[view == 1 ? 1 : 0][std::clamp(which, 0, 2)];
}

void UcTracks::SetMode(int mode) {
  mode_ = mode;
  subView_->SetVisibility(mode == 1 ? Visibility::Collapsed : Visibility::Visible);
  audioView_->SetVisibility(mode == 1 ? Visibility::Visible : Visibility::Collapsed);
}

// Setting the slider rather than audioDelay_ lets its handler update the field and the label too.
void UcTracks::ResetDelay() { audioSlider_->SetValue(0); }

void UcTracks::SetShown(bool shown) {
  if (!shown) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  // Made once, and inserted at index 0 so that it lies behind the column of controls.
  if (ApiContractPresent(3) && !backdrop_) {
    backdrop_ = vp::MakeRef<UcBackDrop>();
    backdrop_->Apply({0.0f, 0xFFFFFFFF, false, 16.0f, 0.6f, 0xFF000000});
    root_->Children().InsertAt(0, backdrop_);
  }
  show_->Begin();
  SetVisibility(Visibility::Visible);
  std::wstring listed;
  Items& items = mode_ == 1 ? *audioItems_ : *subItems_;
  for (std::uint32_t i = 0; i < items.Size(); ++i) listed += (i ? L" | " : L"") + items.GetAt(i).text;
  vp::TraceF("tracks: %s shown: %s", mode_ == 1 ? "audio" : "subtitles", vp::WideToUtf8(listed).c_str());
}

// Gives both sliders the same range around 0: 7.5 gives -7.5 to 7.5. A negative range would put
// the minimum above the maximum, so the text handler passes an absolute value.
void UcTracks::ApplyRange(double range) {
  for (auto* s : {subSlider_.get(), audioSlider_.get()}) {
    s->SetMaximum(range);
    s->SetMinimum(-range);
  }
}

void UcTracks::OnRangeTextChanged() {
  if (constructing_) return;
  double d = std::fabs(ReadNumber(rangeBox_->Text()));
  if (d < 1.0) {
    // The nested run applies and stores 5 and goes no deeper, since 5 is not below 1. This run
    // then continues with the default, the same value, and repeats both steps with the same
    // result. Empty text ends up here as well.
    rangeBox_->SetText(L"5");  // runs this handler again with 5
    d = kDefaultRange;
  }
  ApplyRange(d);
  if (GlobalSettings) GlobalSettings->SetDouble("trkOfsRange", d);
}

void UcTracks::SetSubtitleTracks(const std::vector<std::wstring>& names, int selected) {
  // Clearing and refilling can move the selection; OnSubtitleSelection ignores that while the flag
  // is set. The flag must fall before SetSelectedIndex, or the final selection would go
  // unreported. A selection handled from here also closes the panel, as a click on a row does.
  rebuilding_ = true;
  subItems_->Clear();
  for (std::size_t i = 0; i < names.size(); ++i) subItems_->Append({names[i], std::to_wstring(i)});
  subItems_->Append({GetLocalizedString(L"trkNoSub"), L"-1"});
  rebuilding_ = false;
  subList_->SetSelectedIndex(selected);
}

void UcTracks::SetAudioTracks(const std::vector<std::wstring>& names, int selected) {
  rebuilding_ = true;
  audioItems_->Clear();
  rebuilding_ = false;
  SetDelayEnabled(!names.empty());
  if (names.empty()) return;
  rebuilding_ = true;
  for (std::size_t i = 0; i < names.size(); ++i) audioItems_->Append({names[i], std::to_wstring(i)});
  rebuilding_ = false;
  // The cast turns a negative index into a huge one (-1 becomes 4294967295), so one comparison
  // rejects both ends.
  if (static_cast<std::uint32_t>(selected) < audioItems_->Size()) audioList_->SetSelectedIndex(selected);
}

// The division is done in double to keep fractions of a second: 5000000 ticks become 0.5.
void UcTracks::SetDelay(std::int64_t ticks) {
  subtitleDelay_ = static_cast<double>(ticks) / static_cast<double>(kTicksPerSecond);
  subSlider_->SetValue(subtitleDelay_);
}

void UcTracks::SetDelayEnabled(bool enabled) {
  audioPart_->SetIsHitTestVisible(enabled);
  audioPart_->SetOpacity(enabled ? 1.0 : 0.5);
}

void UcTracks::OnSubtitleSelection() {
  if (rebuilding_) return;
  int index = subList_->SelectedIndex();
  // The last row stands for no subtitles. With two tracks Size() is 3, so index 2 becomes -1, as
  // does an empty selection, while 0 and 1 pass through as track indexes.
  if (index < 0 || index == static_cast<int>(subItems_->Size()) - 1) index = -1;
  if (OnSubtitleTrackChosen) OnSubtitleTrackChosen(index);
  // A subtitle choice closes the panel once the page has been told; an audio choice leaves it
  // open.
  SetShown(false);
}

void UcTracks::OnAudioSelection() {
  if (rebuilding_) return;
  if (OnAudioTrackChosen) OnAudioTrackChosen(audioList_->SelectedIndex());
}

// One handler serves the buttons and tells them apart by address, so a new button needs its own
// branch here.
void UcTracks::OnButton(UIElement* sender) {
  // A by of 0 means back to zero, not a step of nothing.
  auto step = [](Slider& s, double by) { s.SetValue(by == 0 ? 0 : s.Value() + by); };
  if (sender == steps_[0][0].get()) step(*subSlider_, -kDelayStep);
  else if (sender == steps_[0][1].get()) step(*subSlider_, 0);
  else if (sender == steps_[0][2].get()) step(*subSlider_, kDelayStep);
  else if (sender == steps_[1][0].get()) step(*audioSlider_, -kDelayStep);
  else if (sender == steps_[1][1].get()) step(*audioSlider_, 0);
  else if (sender == steps_[1][2].get()) step(*audioSlider_, kDelayStep);
  else if (sender == loadButton_.get()) { if (owner_) owner_->ExecuteCommand(kCommandLoadSubtitle); }
  else if (sender == artFontButton_.get()) { if (owner_) owner_->ExecuteCommand(kCommandArtFont); }
  else if (sender == closeButton_.get()) SetShown(false);
  // The subtitle label button does nothing.
}

}  // namespace Quenda
