// UcVideoAdjust: the video adjustment panel. An on switch, sliders for
// brightness, contrast, saturation and hue, a sharpen switch and the neutral
// and suggested presets, kept in GlobalSettings ("VeOn", "VeB", "VeC", "VeS",
// "VeH", "VeSharpen") and written into the video effect's parameter block.
// UI thread of the page.
#pragma once
#include <functional>
#include <memory>

#include "controls/common/sliders.h"
#include "platform/ui/controls.h"
#include "appshared/page_neighbours.h"

struct VideoEffectParams;

namespace Quenda {

class UcBackDrop;

class UcVideoAdjust : public vp::ui::UserControl, public IVideoAdjust {
 public:
  static constexpr double kSuggested[4] = {0.97, 1.05, 1.15, 0.0};
  static constexpr double kNeutral[4] = {1.0, 1.0, 1.0, 0.0};

  // Builds the panel on the block (the process-wide one by default); the
  // stored state is applied by Create (ApplyOnState).
  explicit UcVideoAdjust(VideoEffectParams* params = nullptr);
  static std::shared_ptr<UcVideoAdjust> Create(VideoEffectParams* params = nullptr);

  // The on switch into the on state and "VeOn"; on: the controls enabled at
  // full opacity and the sliders and sharpen switch set from the store; off:
  // the controls disabled at opacity 0.3 (the block keeps its values).
  void ApplyOnState();
  void SetPreset(const double (&values)[4]);
  // Collapses the panel and saves GlobalSettings.
  void Close();

  // IVideoAdjust
  bool EffectOn() const override { return on_; }
  const void* EffectParams() const override { return params_; }
  // The four values and the sharpen flag into the block, then its `changed`.
  void ApplyToEffect() override;

  // Set by the page: runs after every change with the on state.
  std::function<void(bool on)> ChangeCallback;

  bool IsLoaded() const { return loaded_; }
  vp::ui::ToggleSwitch& OnSwitch() const { return *onSwitch_; }
  vp::ui::ToggleSwitch& SharpenSwitch() const { return *sharpen_; }
  UcTitleValueSlider& Slider(int i) const { return *sliders_[i]; }  // 0 b, 1 c, 2 s, 3 h
  vp::ui::StackPanel& Container() const { return *container_; }
  vp::ui::Button& NeutralButton() const { return *neutral_; }
  vp::ui::Button& SuggestedButton() const { return *suggested_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  UcBackDrop* BackDrop() const { return backdrop_.get(); }

 private:
  void OnSlider(int i, double value);
  void SetSliders(const double (&values)[4]);
  void Changed();
  VideoEffectParams* params_;
  bool loaded_ = false;
  bool on_ = false;
  bool settingPreset_ = false;
  vp::Ref<vp::ui::Grid> content_;
  vp::Ref<UcBackDrop> backdrop_;
  vp::Ref<vp::ui::ToggleSwitch> onSwitch_, sharpen_;
  vp::Ref<vp::ui::StackPanel> container_;
  vp::Ref<UcTitleValueSlider> sliders_[4];
  vp::Ref<vp::ui::Button> neutral_, suggested_, close_;
};

}  // namespace Quenda
