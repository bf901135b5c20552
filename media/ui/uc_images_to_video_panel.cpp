/*
 * Builds a panel that edits encoding settings and turns a picked folder of images into a video
 * through a model object. The constructor creates the controls and attaches handlers that write
 * edits into the model or call it; the model does the loading and transcoding. In the other
 * direction, the model's StateChanged event runs FromModel, which copies texts, colours and
 * enabled states back to the controls. The writing_ flag separates the two directions, so text set
 * by the panel is not taken for typing. The owner page is held weakly and has to be locked before
 * each use.
 */
#include "media/ui/uc_images_to_video_panel.h"

#include <cmath>
#include <cwctype>

#include "controls/common/text_util.h"
#include "library/ui/folder_launch.h"
#include "media/ui/panel_style.h"
#include "platform/storage/pickers.h"
#include "services/ui_services.h"
#include "appshared/localized.h"

namespace Quenda {

using namespace vp::ui;

// Parses the leading number by hand: optional spaces, one optional sign, digits, then an optional
// point and more digits. Whatever follows is ignored, so "12.5 fps" gives 12.5 and "1,5" gives 1.
// The result is not range checked; OnFrameRateTextChanged does that.
float ReadFrameRateText(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::string digits;
  bool any = false;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, any = true) digits += char(text[i]);
  if (i < text.size() && text[i] == L'.') {
    digits += '.';
    for (++i; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i, any = true) digits += char(text[i]);
  }
  // Without a single digit, as in "", "-" or ".", the result is 0, which the caller raises to its
  // minimum.
  if (!any) return 0.0f;
  if (digits.size() > 40) digits.resize(40);  // far beyond 60: the clamp decides
  const double v = std::strtod(digits.c_str(), nullptr);
  return static_cast<float>(negative ? -v : v);
}

namespace {
// The order here is the index shared by BoxField, the cells table and boxes_; a change to one has
// to be made in all of them.
const wchar_t* const kBoxLabels[7] = {L"Bits per sample", L"Sample rate", L"Audio bit rate", L"Channels",
                                      L"Width", L"Height", L"Video bit rate"};
// Maps a box index to the matching string inside b, so one loop can serve all seven boxes. The
// pointer is valid only as long as b, and i must be 0 to 6 because it is not checked.
std::wstring* BoxField(EncodingBoxes& b, int i) {
  std::wstring* f[7] = {&b.AudioBitsPerSample, &b.SampleRate, &b.AudioBitrate, &b.ChannelCount,
                        &b.Width, &b.Height, &b.VideoBitrate};
  return f[i];
}
// Every value other than Red and Lime, Default included, comes out white.
Color ColorOf(TextColor c) {
  switch (c) {
    case TextColor::Red: return Color{255, 255, 64, 64};
    case TextColor::Lime: return Color{255, 0, 255, 0};
    default: return Color{255, 255, 255, 255};
  }
}
vp::Ref<StackPanel> Labelled(const std::wstring& label, vp::Ref<UIElement> control) {
  auto s = vp::MakeRef<StackPanel>();
  s->SetSpacing(2);
  s->Children().Append(PanelText(label, 12));
  s->Children().Append(std::move(control));
  return s;
}
}  // namespace

// The model is created in the initialiser list because the handlers attached below use it. Both
// combo boxes get their first selection before their SelectionChanged handlers exist, so that
// selection does not write to the model.
UcImagesToVideoPanel::UcImagesToVideoPanel(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher)
    : owner_(owner), ui_(uiDispatcher), model_(UcImagesToVideo::Create(owner, uiDispatcher)) {
  SetName(L"UcImagesToVideo");
  SetWidth(520);
  SetHorizontalAlignment(HorizontalAlignment::Left);
  SetVerticalAlignment(VerticalAlignment::Top);
  auto content = vp::MakeRef<Grid>();
  content->SetBackground(kPanelBackground);
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(8);

  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  header->Children().Append(PanelTitle(L"Images to video"));
  close_ = PanelButton(L"\u2715");
  Grid::SetColumn(close_.get(), 1);
  header->Children().Append(close_);
  root->Children().Append(header);

  // The layout grid: the boxes in two rows of labelled fields.
  auto layout = vp::MakeRef<Grid>();
  layout->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Star()},
                                 ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Star()}};
  layout->RowDefinitions() = {RowDefinition{GridLength::Auto()}, RowDefinition{GridLength::Auto()},
                              RowDefinition{GridLength::Auto()}};
  layout->ColumnSpacing = 8;
  layout->RowSpacing = 6;
  // Row and column for each box index: 0 to 3 fill the second row, while 4 to 6 (width, height,
  // video bit rate) take columns 1 to 3 of the first. Cell 0,0 stays free for the frame rate,
  // which is appended without a row or column.
  const int cells[7][2] = {{1, 0}, {1, 1}, {1, 2}, {1, 3}, {0, 1}, {0, 2}, {0, 3}};
  for (int i = 0; i < 7; ++i) {
    boxes_[static_cast<std::size_t>(i)] = vp::MakeRef<TextBox>();
    auto cell = Labelled(kBoxLabels[i], boxes_[static_cast<std::size_t>(i)]);
    Grid::SetRow(cell.get(), cells[i][0]);
    Grid::SetColumn(cell.get(), cells[i][1]);
    layout->Children().Append(cell);
    // i is captured by value, so each handler keeps its own box index after the loop ends.
    boxes_[static_cast<std::size_t>(i)]->TextChanged.Add([this, i](UIElement*) {
      if (!writing_) *BoxField(model_->Boxes, i) = boxes_[static_cast<std::size_t>(i)]->Text();
    });
  }
  frameRate_ = vp::MakeRef<TextBox>();
  auto rateCell = Labelled(L"Frames per second", frameRate_);
  layout->Children().Append(rateCell);
  format_ = vp::MakeRef<ComboBox>();
  format_->Items() = {L"MP4", L"WMV"};
  format_->SetSelectedIndex(0);
  auto formatCell = Labelled(L"Format", format_);
  Grid::SetRow(formatCell.get(), 2);
  layout->Children().Append(formatCell);
  quality_ = vp::MakeRef<ComboBox>();
  quality_->Items() = {L"Normal", L"High quality"};
  quality_->SetSelectedIndex(0);
  auto qualityCell = Labelled(L"Processing", quality_);
  Grid::SetRow(qualityCell.get(), 2);
  Grid::SetColumn(qualityCell.get(), 1);
  layout->Children().Append(qualityCell);
  root->Children().Append(layout);

  auto buttons = vp::MakeRef<StackPanel>();
  buttons->SetOrientation(Orientation::Horizontal);
  buttons->SetSpacing(8);
  pick_ = PanelButton(L"Pick image folder");
  transcode_ = PanelButton(L"Transcode");
  cancel_ = PanelButton(L"Cancel");
  openOutput_ = PanelButton(L"Open folder");
  for (auto* b : {pick_.get(), transcode_.get(), cancel_.get(), openOutput_.get()})
    buttons->Children().Append(b->shared_from_this());
  root->Children().Append(buttons);
  status_ = PanelText(L"");
  status_->Style.Wrapping = TextWrapping::Wrap;
  error_ = PanelText(L"");
  error_->Style.Wrapping = TextWrapping::Wrap;
  outputPath_ = PanelText(L"", 12);
  outputPath_->Style.Wrapping = TextWrapping::Wrap;
  root->Children().Append(status_);
  root->Children().Append(error_);
  root->Children().Append(outputPath_);
  content->Children().Append(root);
  SetContent(content);

  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { Close(); });
  transcode_->Click.Add([this](UIElement*, RoutedEventArgs&) { model_->OnTranscodeClick(); });
  cancel_->Click.Add([this](UIElement*, RoutedEventArgs&) { model_->OnCancelClick(); });
  openOutput_->Tapped.Add([this](UIElement*, TappedRoutedEventArgs&) { OnOutputTapped(); });
  openOutput_->Click.Add([this](UIElement*, RoutedEventArgs&) { OnOutputTapped(); });
  pick_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    pick_->SetIsEnabled(false);
    PickImageFolder([this](vp::Ref<vp::StorageFolder>) { pick_->SetIsEnabled(true); });
  });
  format_->SelectionChanged.Add([this](UIElement*, int, int) { model_->FormatIndex = format_->SelectedIndex(); });
  quality_->SelectionChanged.Add([this](UIElement*, int, int) { model_->QualityIndex = quality_->SelectedIndex(); });
  frameRate_->TextChanged.Add([this](UIElement*) {
    if (!writing_) OnFrameRateTextChanged();
  });
  // The token is kept because the handler captures this and has to be removed in the destructor.
  stateToken_ = model_->StateChanged.Add([this] { FromModel(); });

  // The constructor's boxes: the MP4 profile's values.
  std::wstring rate;
  model_->Boxes = DefaultEncodingBoxes(&rate);
  model_->FrameRateBox = rate;
  // The model's fields were assigned directly, so the controls are filled by an explicit call.
  FromModel();
}

// The model can outlive the panel, since a pending folder picker holds its own reference to it; a
// handler left behind would then call into a destroyed panel.
UcImagesToVideoPanel::~UcImagesToVideoPanel() { model_->StateChanged.Remove(stateToken_); }

// Copies the model's state into the controls. It runs on each StateChanged and after the panel
// itself has changed model fields.
void UcImagesToVideoPanel::FromModel() {
  // While this is set, the TextChanged handlers ignore the texts written below. Otherwise, writing
  // the frame rate could count as an edit and reload the images.
  writing_ = true;
  for (int i = 0; i < 7; ++i) boxes_[static_cast<std::size_t>(i)]->SetText(*BoxField(model_->Boxes, i));
  frameRate_->SetText(model_->FrameRateBox);
  writing_ = false;
  status_->SetText(model_->StatusText);
  status_->Foreground = ColorOf(model_->StatusColor);
  error_->SetText(model_->ErrorText);
  // ColorOf would make Default white, so an error without a colour of its own is shown in red
  // here.
  error_->Foreground = model_->ErrorColor == TextColor::Default ? Color{255, 255, 64, 64} : ColorOf(model_->ErrorColor);
  outputPath_->SetText(model_->OutputPathText);
  openOutput_->SetVisibility(model_->OutputButtonVisible ? Visibility::Visible : Visibility::Collapsed);
  transcode_->SetIsEnabled(model_->InputsEnabled);
  format_->SetIsEnabled(model_->InputsEnabled);
  cancel_->SetIsEnabled(model_->CancelEnabled);
  // Selects only when the index differs and is 0 or 1, the two entries of the list; any other
  // value leaves the selection alone.
  if (format_->SelectedIndex() != model_->FormatIndex && model_->FormatIndex >= 0 && model_->FormatIndex < 2)
    format_->SetSelectedIndex(model_->FormatIndex);
}

// Showing also refills size and frame rate from the page's video. If the page is gone or reports a
// width below 1, the panel still appears, with the values it had before.
void UcImagesToVideoPanel::Show(bool show) {
  if (!show) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  SetVisibility(Visibility::Visible);
  auto page = owner_.lock();
  if (!page || page->VideoWidth() < 1) return;
  FrameWidth = page->VideoWidth();
  FrameHeight = page->VideoHeight();
  model_->FrameRate = page->FrameRate();
  model_->Boxes.Width = std::to_wstring(FrameWidth);
  model_->Boxes.Height = std::to_wstring(FrameHeight);
  model_->FrameRateBox = DefaultNumberText(model_->FrameRate);
  if (page->MediaKind() == 1) model_->Boxes.VideoBitrate = L"100000000";
  FromModel();
}

// Lets the user choose the image folder, then hands it to the callback and to the model, in that
// order. A frame rate above 15 is first lowered to 10: 25 becomes 10, while 15 stays.
void UcImagesToVideoPanel::PickImageFolder(std::function<void(vp::Ref<vp::StorageFolder>)> callback) {
  if (model_->FrameRate > 15.0) model_->FrameRate = 10.0;
  vp::FolderPickerOptions options;
  options.suggestedStartLocation = vp::PickerLocationId::Desktop;
  options.fileTypeFilter = {L"*"};
  vp::Ref<UcImagesToVideo> model = model_;
  vp::GetPickerProvider()->PickSingleFolderAsync(options).Then(
      &ui_, [model, callback](vp::Task<vp::Ref<vp::StorageFolder>> t) {
        vp::Ref<vp::StorageFolder> folder;
        // Get rethrows a failure of the picker. Swallowing it leaves folder null, so the callback
        // still runs and the pick button is enabled again.
        try {
          folder = t.Get();
        } catch (...) {
        }
        if (callback) callback(folder);
        model->ImageFolder = folder;
        model->LoadFolderImages(true);
      });
}

// Stores the typed text in every case, but changes the numeric rate only while the page exists and
// its media kind is 1.
void UcImagesToVideoPanel::OnFrameRateTextChanged() {
  auto page = owner_.lock();
  model_->FrameRateBox = frameRate_->Text();
  if (!page || page->MediaKind() != 1) return;
  float v = ReadFrameRateText(frameRate_->Text());
  // Limits the rate to 0.1 to 60: empty text reads as 0 and becomes 0.1, and "120" becomes 60. The
  // negated test would also catch NaN.
  if (!(v >= 0.1f)) v = 0.1f;
  if (v > 60.0f) v = 60.0f;
  const double change = std::fabs(model_->FrameRate - static_cast<double>(v));
  model_->FrameRate = v;
  // Images are reloaded only for a change of more than 0.1. Going from 10 to 10.05 just stores the
  // new rate, while 10 to 12 reloads.
  if (change > 0.1) model_->LoadFolderImages(true);
}

// Opens the folder of the finished file, passing the file along to LaunchFolder. Does nothing
// before there is an output file; a missing parent folder or a failed launch shows a message.
void UcImagesToVideoPanel::OnOutputTapped() {
  if (!model_->OutputFile) return;
  const std::filesystem::path file = model_->OutputFile->Path();
  const auto folder = GetParentFolder(file);
  if (!folder || FAILED(LaunchFolder(*folder, {file}))) ShowMessageDialog(GetLocalizedString(L"msgFolderAccessDenied"));
}

// Only hides the panel: a running transcode is not cancelled, and the model keeps its settings for
// the next Show.
void UcImagesToVideoPanel::Close() { SetVisibility(Visibility::Collapsed); }

}  // namespace Quenda
