// The visualiser's options panel: every control reads one field of EqvOptions
// and writes it back, then tells the stage (PostStageCommand) or the page
// (SendPageCommand) what changed. The page makes it once on its "EqvOptions"
// message, adds it to its option area and shows it; it lives as long as the
// page. UI thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "controls/common/sliders.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/panels.h"

namespace EQVisual {

// What the panel needs of its page (the main page, or a test's stand-in).
class IEqvOptionHost {
 public:
  virtual ~IEqvOptionHost() = default;
  // DirectXPage::RefreshEqvActive.
  virtual void RefreshEqvActive() = 0;
  // Creates the graphics scene when it does not exist yet (DirectXPage::StartDXScene).
  virtual void StartDXScene() = 0;
  // The device's Direct3D feature level (0xB000 is 11_0); 0 when unknown.
  virtual std::uint32_t FeatureLevel() const = 0;
  // DirectXPage::ShowMessage: a timed notice.
  virtual void ShowMessage(const std::wstring& text, int seconds) = 0;
  // DirectXPage::picFwClock = now (milliseconds of the tick count).
  virtual void StampPictureFireworkClock(std::uint64_t nowMs) = 0;
  // DirectXPage::renderFramesLeft = frames.
  virtual void SetRenderFramesLeft(int frames) = 0;
  // CoverPictureSaved of the page.
  virtual bool CoverPictureSaved() const = 0;
  virtual bool IsXboxFamily() const = 0;
  // The player scene (the engine) exists.
  virtual bool PlayerSceneExists() const = 0;
  // EngineSetTitleText.
  virtual void SetTitleText(const std::wstring& text) = 0;
};

class UcEqvOption : public vp::ui::UserControl {
 public:
  explicit UcEqvOption(IEqvOptionHost& host);
  ~UcEqvOption() override;

  void ShowOptions(bool show);
  void UpdateDependentRows();
  void SendFwImageSource();
  void SetFwImage(vp::Ref<vp::ui::ImageSource> image);
  bool HasInputFocus() const;
  bool Loading() const { return loading_; }

  // The named elements (tests, tools and the page's layout pass).
  vp::ui::CheckBox *visualiserCheck, *particlesCheck, *hintsCheck, *pictureFwCheck, *textFwCheck, *waveCheck;
  vp::ui::ComboBox *touchModeBox, *pictureSourceBox, *engineBox, *textColourBox, *textModeBox;
  Quenda::UcTitleValueSlider *bandCountSlider, *saturationSlider, *hueStepSlider, *hueSpeedSlider, *frequencySlider,
      *waveOffsetSlider;
  vp::ui::TextBox* customTextBox;
  vp::ui::Button *preset1Button, *preset2Button, *preset3Button, *applyTextButton, *launchPictureFwButton,
      *starLightButton, *mouseFwButton, *revealButton, *closeButton;
  vp::ui::Image* preview;
  // The dependent rows, the element the engine selector dims, and the two the reveal button swaps.
  vp::ui::FrameworkElement *pictureFwRow, *textFwRow, *waveOffsetRow, *engineDependent, *revealHidden,
      *revealShown;
  vp::Ref<vp::ui::Storyboard> applyTextStoryboard, pictureFwStoryboard;

 private:
  void Build();
  void Wire();
  void OnEngineChanged(int index);
  void OnPictureSourceChanged(int index);
  void OnTextChoiceChanged();
  void OnApplyText();
  void OnLaunchPictureFirework();
  void OnMouseFirework();
  void StoreSlider(std::atomic<std::int32_t>& field, double value);

  IEqvOptionHost& host_;
  bool loading_ = false;
  std::shared_ptr<bool> alive_;
};

}  // namespace EQVisual
