/*
 * Shows the open media's sections in a list and the chosen section's text beside it. SetShown
 * takes the source from the page and fills the titles from its stream information, then selects
 * the first entry, which leads to OnSelection filling the text box. Titles and stream information
 * are matched by index, so they must keep the same order. The page sets SystemDecoder before a
 * show, because the header text is built during the selection.
 */
#include "controls/dialogs/media_info.h"

#include "media/ffmpeg_media_source.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "appshared/localized.h"
#include "appshared/overlay_page.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

namespace {
constexpr Color kBackground{225, 28, 32, 40};
constexpr Color kText{255, 236, 238, 242};

std::wstring DecoderName(bool present, bool byFFmpeg) {
  // No stream gives an empty name, so the header keeps its line but shows nothing after the label.
  if (!present) return L"";
  return byFFmpeg ? L"FFmpeg" : L"Hardware/System";
}
}  // namespace

UcMediaInfo::UcMediaInfo(IOverlayPage* owner) : owner_(owner) {
  SetWidth(760);
  SetHeight(460);
  auto root = vp::MakeRef<Grid>();
  root->SetBackground(kBackground);
  root->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Star()}};
  root->ColumnDefinitions() = {ColumnDefinition{GridLength::Pixel(230)}, ColumnDefinition{GridLength::Star()}};

  auto title = vp::MakeRef<TextBlock>(GetLocalizedString(L"cb_MediaInfo"));
  title->Foreground = kText;
  title->Style.FontSize = 18;
  title->SetMargin(Thickness(14, 10, 0, 6));
  Grid::SetColumnSpan(title.get(), 2);
  root->Children().Append(title);
  close_ = vp::MakeRef<Button>();
  close_->SetContent(L"\u2715");
  close_->Foreground = kText;
  close_->Background = Color{255, 58, 64, 76};
  close_->SetHorizontalAlignment(HorizontalAlignment::Right);
  close_->SetMargin(Thickness(0, 6, 8, 0));
  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { Close(); });
  Grid::SetColumn(close_.get(), 1);
  root->Children().Append(close_);

  titles_ = vp::MakeRef<ObservableVector<std::wstring>>();
  list_ = vp::MakeRef<ListView>();
  list_->ItemHeight = 36;
  list_->SetMargin(Thickness(8, 0, 4, 10));
  // Writes each row's title into the text block of its container. The index is checked against the
  // current titles first, and Handled is set only when a text block was found and filled.
  list_->ContainerContentChanging.Add([this](UIElement*, ContainerContentChangingEventArgs& e) {
    if (e.ItemIndex >= titles_->Size()) return;
    if (auto* text = dynamic_cast<TextBlock*>(e.ItemContainer->Content())) {
      text->SetText(titles_->GetAt(e.ItemIndex));
      text->Style.Trimming = TextTrimming::CharacterEllipsis;
      text->Changed();
      e.ItemContainer->SetName(titles_->GetAt(e.ItemIndex));
      e.Handled = true;
    }
  });
  list_->SetItemsSource(titles_);
  list_->SelectionChanged.Add([this](UIElement*, SelectionChangedEventArgs&) { OnSelection(); });
  Grid::SetRow(list_.get(), 1);
  root->Children().Append(list_);

  detail_ = vp::MakeRef<TextBox>();
  detail_->IsReadOnly = true;
  detail_->AcceptsReturn = true;
  detail_->HorizontalContentAlignment = HorizontalAlignment::Left;
  detail_->SetMargin(Thickness(4, 0, 10, 10));
  Grid::SetRow(detail_.get(), 1);
  Grid::SetColumn(detail_.get(), 1);
  root->Children().Append(detail_);
  SetContent(root);
}

std::wstring UcMediaInfo::DecoderHeader(const FFmpegMediaSource& source, std::int32_t systemDecoder) {
  std::wstring v = DecoderName(source.bestVideoStream >= 0, source.videoDecodedByFFmpeg != 0);
  std::wstring a = DecoderName(source.bestAudioStream >= 0, source.audioDecodedByFFmpeg != 0);
  // The platform player's decoding overrides both names, even for a stream that is absent: an
  // audio-only file with a non-zero value shows "System/Hardware" on both lines.
  if (systemDecoder != 0) v = a = L"System/Hardware";
  return L"Current Decoders\nVideo Decoder:\t" + v + L"\nAudio Decoder:\t" + a + L"\n\nStream Information\n";
}

void UcMediaInfo::SetShown(bool shown) {
  // The source is taken again on a hide as well, so the panel holds whatever the page has at that
  // moment, or null without an owner.
  source_ = owner_ ? owner_->CurrentMediaSource() : nullptr;
  UcBaseDialog::SetShown(shown);
  if (!shown || !source_) return;
  source_->GetMediaInfoText();
  // Emptying the list can bring OnSelection an index of -1, which it ignores.
  titles_->Clear();
  for (const auto& section : source_->streamInfo) {
    titles_->Append(section.title);
    // Only the first line goes to the trace. Without a line break find gives npos, and substr then
    // takes the whole text.
    const std::wstring first = section.text.substr(0, section.text.find(L'\n'));
    vp::TraceF("media info: %s: %s", vp::WideToUtf8(section.title).c_str(), vp::WideToUtf8(first).c_str());
  }
  // Selecting the first section is what fills the detail box; with no sections there is nothing to
  // select.
  if (titles_->Size() > 0) list_->SetSelectedIndex(0);
}

void UcMediaInfo::OnSelection() {
  const int index = list_->SelectedIndex();
  // -1: the list was emptied for a rebuild; nothing to show yet.
  if (!source_ || index < 0 || static_cast<std::size_t>(index) >= source_->streamInfo.size()) return;
  const std::wstring& text = source_->streamInfo[static_cast<std::size_t>(index)].text;
  // Index 0 is the general section, the only one headed by the decoders.
  detail_->SetText(index == 0 ? DecoderHeader(*source_, SystemDecoder) + text : text);
}

}  // namespace Quenda
