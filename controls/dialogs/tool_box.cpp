/*
 * Shows a card of playback tools and owns the images-to-video panel that two of its buttons and
 * OpenImage work with. The playback buttons send a page command and hide the box; the other two
 * leave it open and act on the panel. That panel is made on first need by ShowImagesToVideo, which
 * has to run before anything uses imagesToVideo_. The host's callbacks are optional: one places
 * elements in the page, the other gives the window size.
 */
#include "controls/dialogs/tool_box.h"

#include <algorithm>

#include "media/ui/panel_style.h"
#include "media/ui/uc_images_to_video_panel.h"
#include "platform/ui/root.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/window_data.h"

namespace Quenda {

using namespace vp::ui;
using vp::Ref;

// Builds the card and its handlers but does not place the box in the page; Create does that. The
// box starts collapsed until SetShown(true).
UcToolBox::UcToolBox(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& ui, ToolBoxHost host)
    : owner_(std::move(owner)), ui_(ui), host_(std::move(host)) {
  SetName(L"UcToolBox");
  SetHorizontalAlignment(HorizontalAlignment::Stretch);
  SetVerticalAlignment(VerticalAlignment::Stretch);

  // The card sits at the bottom left of the stretched control.
  card_ = vp::MakeRef<Grid>();
  Grid* card = card_.get();
  card->SetBackground(kPanelBackground);
  card->SetHorizontalAlignment(HorizontalAlignment::Left);
  card->SetVerticalAlignment(VerticalAlignment::Bottom);
  card->SetMinWidth(300);
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12));
  root->SetSpacing(8);

  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()}};
  header->Children().Append(PanelTitle(GetLocalizedString(L"tbxTitle")));
  close_ = PanelButton(L"\u2715");
  close_->SetName(L"btnClose");
  Grid::SetColumn(close_.get(), 1);
  header->Children().Append(close_);
  root->Children().Append(header);

  // Appends one horizontal row of buttons to the card's stack. It captures root by reference, so
  // it is good only inside this constructor.
  auto row = [&root](std::initializer_list<Ref<Button>> buttons) {
    auto r = vp::MakeRef<StackPanel>();
    r->SetOrientation(Orientation::Horizontal);
    r->SetSpacing(8);
    for (const auto& b : buttons) r->Children().Append(b);
    root->Children().Append(r);
  };
  repeat_ = PanelButton(GetLocalizedString(L"tbxRepeatSeg"));
  repeat_->SetName(L"btnRepeatSeg");
  timer_ = PanelButton(GetLocalizedString(L"tbxTimer"));
  timer_->SetName(L"btnPlaybackTimer");
  capture_ = PanelButton(GetLocalizedString(L"tbxCapture"));
  capture_->SetName(L"btnCaptureFrames");
  row({repeat_, timer_, capture_});
  i2vShow_ = PanelButton(GetLocalizedString(L"tbxImagesToVideo"));
  i2vShow_->SetName(L"btnImagesToVideo");
  i2vPick_ = PanelButton(GetLocalizedString(L"tbxPickImages"));
  i2vPick_->SetName(L"btnPickImages");
  row({i2vShow_, i2vPick_});
  card->Children().Append(root);
  SetContent(card_);

  close_->Click.Add([this](UIElement*, RoutedEventArgs&) { SetShown(false); });
  repeat_->Click.Add([this](UIElement*, RoutedEventArgs&) { SendAndClose(L"RepeatSeg", 1); });
  timer_->Click.Add([this](UIElement*, RoutedEventArgs&) { SendAndClose(L"PlaybackTimer", 1); });
  capture_->Click.Add([this](UIElement*, RoutedEventArgs&) { SendAndClose(L"CaptureFrames", 0); });
  i2vShow_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // Makes the panel if there is none yet; without this the next line would go through a null
    // reference on first use.
    ShowImagesToVideo();
    imagesToVideo_->Show(true);
  });
  i2vPick_->Click.Add([this](UIElement*, RoutedEventArgs&) {
    if (!i2vPick_->IsEnabled()) return;  // a pick is under way
    ShowImagesToVideo();
    // Disabled before the pick starts, so the button ends up enabled even if the callback runs
    // before PickImageFolder returns.
    i2vPick_->SetIsEnabled(false);
    // The pick may finish after the box is gone. The callback holds only a weak reference to the
    // token and tests it before touching the box through this.
    std::weak_ptr<bool> alive = alive_;
    imagesToVideo_->PickImageFolder([this, alive](vp::Ref<vp::StorageFolder>) {
      if (alive.lock()) i2vPick_->SetIsEnabled(true);
    });
  });

  SetVisibility(Visibility::Collapsed);
  if (IsXboxDevice()) capture_->SetVisibility(Visibility::Collapsed);
}

// Hosting waits until the box is fully built and held by a reference, because the host callback
// takes that reference.
Ref<UcToolBox> UcToolBox::Create(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& ui, ToolBoxHost host) {
  auto box = vp::MakeRef<UcToolBox>(std::move(owner), ui, std::move(host));
  if (box->host_.addToHostPanel) box->host_.addToHostPanel(box);
  return box;
}

UcToolBox::~UcToolBox() = default;

// Asks the host first, then the element's root, and gives a zero size when neither is there.
Size UcToolBox::WindowSize() const {
  if (host_.windowSize) return host_.windowSize();
  if (auto* r = Root()) return r->GetSize();
  return {};
}

void UcToolBox::SetShown(bool shown) {
  if (!shown) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  // Above the command bars wherever the window holds the card there; a window
  // too low for that gets the card as high as it goes, its top at the top.
  const Size window = WindowSize();
  // DesiredSize is filled in by Measure, so this comes first. The height is unbounded to get the
  // card's natural height, and an unknown width of 0 is treated as unbounded too.
  card_->Measure(Size{window.Width > 0 ? window.Width : kInf, kInf});
  const double room = window.Height - card_->DesiredSize().Height;
  // A window 600 high with a card of 200 leaves 400, cut to kBottomMargin if that is smaller. A
  // window of 150 leaves -50, which becomes 0.
  SetMargin(Thickness(0, 0, 0, std::clamp(room, 0.0, kBottomMargin)));
  // An opened image collapsed the settings area; the tools come back with the box.
  card_->SetVisibility(Visibility::Visible);
  SetVisibility(Visibility::Visible);
}

void UcToolBox::SendAndClose(const wchar_t* message, std::int64_t a) {
  Common::SendPageCommand(message, a, 0);
  SetShown(false);
}

// Creates the panel and adds it to the host once, but leaves it collapsed; showing it is up to the
// caller. Later calls return at once, so the margins come from the window size at the first call.
void UcToolBox::ShowImagesToVideo() {
  if (imagesToVideo_) return;
  imagesToVideo_ = vp::MakeRef<UcImagesToVideoPanel>(owner_, ui_);
  imagesToVideo_->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  imagesToVideo_->SetVerticalAlignment(VerticalAlignment::Stretch);
  const Size size = WindowSize();
  Thickness m(kImagesToVideoLeft, 0, 0, kBottomMargin);
  // A low window gives up the bottom margin and a narrow one the left margin, each on its own, so
  // that the panel gets the whole extent in that direction.
  if (size.Height < kSmallHeight) m.Bottom = 0;
  if (size.Width < kNarrowWidth) m.Left = 0;
  imagesToVideo_->SetMargin(m);
  if (host_.addToHostPanel) host_.addToHostPanel(imagesToVideo_);
  imagesToVideo_->SetVisibility(Visibility::Collapsed);
}

// Hands the file to the panel's model as a sequence of one. Only the card is collapsed, not the
// box, and SetShown(true) brings the card back.
void UcToolBox::OpenImage(vp::Ref<vp::StorageFile> file) {
  ShowImagesToVideo();
  card_->SetVisibility(Visibility::Collapsed);
  imagesToVideo_->Model().OpenImageSequence({std::move(file)}, true);
}

// False until the panel has been made. Afterwards it reads the panel's own visibility, whether or
// not the tool box is shown.
bool UcToolBox::IsImagesToVideoShown() const {
  return imagesToVideo_ && imagesToVideo_->GetVisibility() == Visibility::Visible;
}

}  // namespace Quenda
