// UcToolBox: the small panel of extra tools over the player. Its buttons hand
// over to the main page by page message (segment repeat, sleep timer, frame
// capture) and open the images-to-video panel, which the tool box makes on
// first need and places in the page's host panel. UI thread of the page.
#pragma once
#include <functional>
#include <memory>

#include "platform/core/dispatcher.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"

namespace Quenda {

class IImagesToVideoPage;
class UcImagesToVideoPanel;

// What the tool box needs of the main page.
struct ToolBoxHost {
  // Adds an element to the page's host panel (DirectXPage::AddToHostPanel).
  std::function<void(vp::Ref<vp::ui::UIElement>)> addToHostPanel;
  // The window's size (empty: the size of the root the tool box lives in).
  std::function<vp::ui::Size()> windowSize;
};

class UcToolBox : public vp::ui::UserControl {
 public:
  static constexpr double kBottomMargin = 165, kSmallHeight = 600;
  static constexpr double kImagesToVideoLeft = 600, kNarrowWidth = 1000;

  // Made stretched and collapsed and added to the host panel at once; on an
  // Xbox the frame-capture button is collapsed (the page shows no capture panel there).
  static vp::Ref<UcToolBox> Create(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& ui, ToolBoxHost host);
  // Use Create (the tool box adds itself to the host panel only there).
  UcToolBox(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& ui, ToolBoxHost host);
  ~UcToolBox() override;

  // Shown: the bottom margin 165 (the card above the page's command bars), less
  // in a window too low to hold the card there; the settings area and the
  // control visible. Hidden: collapsed.
  void SetShown(bool shown);
  bool IsShown() const { return GetVisibility() == vp::ui::Visibility::Visible; }
  // Makes and places the images-to-video panel once; later calls do nothing.
  void ShowImagesToVideo();
  // The images-to-video panel exists and is visible.
  bool IsImagesToVideoShown() const;
  // The page's way to show one image file: the images-to-video panel made
  // (it stays as it was, collapsed when new), the settings area collapsed,
  // the file played as a one-image sequence through the page.
  void OpenImage(vp::Ref<vp::StorageFile> file);
  UcImagesToVideoPanel* ImagesToVideo() const { return imagesToVideo_.get(); }

  // The card with the tools' buttons.
  vp::ui::UIElement& SettingsArea() const { return *card_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  vp::ui::Button& RepeatSegmentButton() const { return *repeat_; }
  vp::ui::Button& PlaybackTimerButton() const { return *timer_; }
  vp::ui::Button& CaptureFramesButton() const { return *capture_; }
  vp::ui::Button& ImagesToVideoShowButton() const { return *i2vShow_; }
  vp::ui::Button& ImagesToVideoPickButton() const { return *i2vPick_; }

 private:
  vp::ui::Size WindowSize() const;
  void SendAndClose(const wchar_t* message, std::int64_t a);
  std::weak_ptr<IImagesToVideoPage> owner_;
  vp::Dispatcher& ui_;
  ToolBoxHost host_;
  vp::Ref<UcImagesToVideoPanel> imagesToVideo_;
  vp::Ref<vp::ui::Grid> card_;
  vp::Ref<vp::ui::Button> close_, repeat_, timer_, capture_, i2vShow_, i2vPick_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace Quenda
