// UcImagesToVideoPanel: the drawn images-to-video panel over the panel state
// of UcImagesToVideo (media/player). It picks the image folder and plays it at
// the chosen frame rate through the page, shows the transcode boxes, status,
// error and output texts, and opens the written file's folder. UI thread.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>

#include "media/player/uc_images_to_video.h"
#include "platform/ui/controls.h"

namespace Quenda {

// The leading plain decimal number of a text ([blanks][sign]digits[.digits]);
// 0 when there is none ("nan" and "inf" are none), taken in single precision.
float ReadFrameRateText(const std::wstring& text);

class UcImagesToVideoPanel : public vp::ui::UserControl {
 public:
  UcImagesToVideoPanel(std::weak_ptr<IImagesToVideoPage> owner, vp::Dispatcher& uiDispatcher);
  ~UcImagesToVideoPanel() override;

  // Shown: visible, then filled from the page's media (size, rate; the video
  // bit rate "100000000" while an image sequence plays). Hidden: collapsed.
  void Show(bool show);
  // Frame rate above 15 becomes 10; a folder picker (Desktop, "*"); the
  // callback gets the folder (null: cancelled), which is then played.
  void PickImageFolder(std::function<void(vp::Ref<vp::StorageFolder>)> callback);
  // While an image sequence plays: the box's rate (0.1..60) becomes the
  // frame rate; a change above 0.1 replays the folder.
  void OnFrameRateTextChanged();
  // Opens the output file's folder with the file selected.
  void OnOutputTapped();
  void Close();

  UcImagesToVideo& Model() const { return *model_; }
  int FrameWidth = 0, FrameHeight = 0;

  // Parts by role.
  vp::ui::TextBlock& StatusText() const { return *status_; }
  vp::ui::TextBlock& ErrorText() const { return *error_; }
  vp::ui::TextBlock& OutputPathText() const { return *outputPath_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  vp::ui::Button& TranscodeButton() const { return *transcode_; }
  vp::ui::Button& CancelButton() const { return *cancel_; }
  vp::ui::Button& OpenOutputButton() const { return *openOutput_; }
  vp::ui::Button& PickButton() const { return *pick_; }
  vp::ui::ComboBox& FormatSelector() const { return *format_; }
  vp::ui::ComboBox& QualitySelector() const { return *quality_; }
  vp::ui::TextBox& FrameRateBox() const { return *frameRate_; }
  // 0 bits per sample, 1 sample rate, 2 audio bit rate, 3 channels, 4 width, 5 height, 6 video bit rate.
  vp::ui::TextBox& EncodingBox(int i) const { return *boxes_[static_cast<std::size_t>(i)]; }

 private:
  void FromModel();
  std::weak_ptr<IImagesToVideoPage> owner_;
  vp::Dispatcher& ui_;
  vp::Ref<UcImagesToVideo> model_;
  bool writing_ = false;
  vp::Ref<vp::ui::TextBlock> status_, error_, outputPath_;
  vp::Ref<vp::ui::Button> close_, transcode_, cancel_, openOutput_, pick_;
  vp::Ref<vp::ui::ComboBox> format_, quality_;
  vp::Ref<vp::ui::TextBox> frameRate_;
  std::array<vp::Ref<vp::ui::TextBox>, 7> boxes_;
  vp::EventToken stateToken_;
};

}  // namespace Quenda
