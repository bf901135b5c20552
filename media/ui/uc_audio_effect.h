// UcAudioEffect: the audio effects panel. The master switch, the engine
// choice (the XAudio2 chain or the FFmpeg filter graph), the settings of the
// engine in use and equaliser presets (".eqConfig"). It writes the
// process-wide records XAudioEffectSettings and AudioFilterSettings and the
// flags AudioEffectsOn (g_options.aeOn) and UseXAudioChain (g_options.aeSYS
// and the audio path's copy); it never touches audio itself. UI thread.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/common/sliders.h"
#include "platform/ui/controls.h"

class IFileAgent;

namespace Quenda {

class UcBackDrop;

// Band labels of the two engines (not localized).
struct EqBandLabels {
  static const std::array<const wchar_t*, 4> XAudio;          // 100, 900, 5000, 12000 Hz
  static const std::array<const wchar_t*, 10> FilterSets[2];  // frequency sets 0 and 1
};

class UcAudioEffect : public vp::ui::UserControl, public IEqSliderOwner {
 public:
  static constexpr int kAll = 255;
  // The panel, built in the designed order; the file agent of the presets
  // (null: the process's).
  static std::shared_ptr<UcAudioEffect> Create(IFileAgent* files = nullptr);
  UcAudioEffect();
  ~UcAudioEffect() override;

  // Shown: joins the host's children (backdrop made once), enabled state
  // updated, visible. Hidden: leaves the host's children, collapsed.
  void Show(bool show);
  void ToggleEffectsOn();
  // The XAudio2 settings into GlobalSettings ("aeEqv0".."aeLmtLnTh"); not to disk.
  static void SaveEffectSettings();

  // IEqSliderOwner. Nothing while not loaded or while refreshing; mask -1 or 255: all.
  void ApplySettings(int mask) override;
  void RefreshControls();
  void RefreshFilterControls();
  void UpdateEnabledState();
  void UpdateNormaliserState();
  void BuildFilterPanel();
  void LayoutBandSliders();

  // Handlers (also what the tool and tests drive).
  void OnFreqSetChosen(const std::wstring& tag);
  void OnCustomFilterSet();
  void OnPasteClicked();
  void ResetToDefaults();
  void OnPresetButton(const std::wstring& tag);
  void OnPresetExported(const std::wstring& text, int status);

  // Set by the page; called after changes the page must apply.
  std::function<void()> PageCallback;
  // The panel whose children the control joins when shown.
  std::weak_ptr<vp::ui::Panel> Host;

  bool Loaded() const { return loaded_; }
  bool Refreshing() const { return refreshing_; }
  bool FilterPanelBuilt() const { return !filterBands_.empty(); }
  // Preset loads that came back (applied or failed), for whoever waits on one.
  unsigned PresetImportsFinished() const { return importsFinished_; }

  // Parts by role.
  vp::ui::ToggleSwitch& MasterSwitch() const { return *master_; }
  vp::ui::CheckBox& EngineBox() const { return *engine_; }
  vp::ui::Button& CloseButton() const { return *close_; }
  vp::ui::Button& ResetButton() const { return *reset_; }
  vp::ui::StackPanel& EffectsArea() const { return *effects_; }
  vp::ui::StackPanel& XAudioArea() const { return *xaArea_; }
  vp::ui::StackPanel& FilterArea() const { return *filterArea_; }
  vp::ui::ToggleSwitch& XAudioEqSwitch() const { return *xaEq_; }
  vp::ui::ToggleSwitch& EchoSwitch() const { return *echo_; }
  vp::ui::ToggleSwitch& ReverbSwitch() const { return *reverb_; }
  vp::ui::ToggleSwitch& LimiterSwitch() const { return *limiter_; }
  vp::ui::Slider& DelaySlider() const { return *delay_; }
  vp::ui::Slider& DecaySlider() const { return *decay_; }
  vp::ui::Slider& LoudnessSlider() const { return *loudness_; }
  vp::ui::TextBlock& DelayText() const { return *delayText_; }
  vp::ui::TextBlock& DecayText() const { return *decayText_; }
  vp::ui::TextBlock& LoudnessText() const { return *loudnessText_; }
  vp::ui::Button& XAudioFlatButton() const { return *xaFlat_; }
  vp::ui::Grid& XAudioBandArea() const { return *xaBandArea_; }
  UcEQSlider& XAudioBand(int i) const { return *xaBands_[static_cast<std::size_t>(i)]; }
  vp::ui::ToggleSwitch& FilterEqSwitch() const { return *filterEq_; }
  vp::ui::RadioButton& FreqSetOption(int i) const { return *freqSet_[static_cast<std::size_t>(i)]; }
  vp::ui::Button& FilterFlatButton() const { return *filterFlat_; }
  vp::ui::StackPanel& FilterEqArea() const { return *filterEqArea_; }
  vp::ui::Grid& FilterBandArea() const { return *filterBandArea_; }
  UcEQSlider& FilterBand(int i) const { return *filterBands_[static_cast<std::size_t>(i)]; }
  vp::ui::CheckBox& NormaliserBox() const { return *dynNorm_; }
  vp::ui::CheckBox& FilterEchoBox() const { return *filterEcho_; }
  vp::ui::CheckBox& ChorusBox() const { return *chorus_; }
  vp::ui::StackPanel& EchoChorusArea() const { return *echoChorus_; }
  vp::ui::StackPanel& NormaliserOptions() const { return *normOptions_; }
  UcTitleValueSlider& MaxGainSlider() const { return *maxGain_; }
  UcTitleValueSlider& WindowSlider() const { return *window_; }
  vp::ui::Button& ApplyButton() const { return *apply_; }
  vp::ui::CheckBox& CustomFilterBox() const { return *customBox_; }
  vp::ui::StackPanel& CustomFilterArea() const { return *customArea_; }
  vp::ui::TextBox& CustomFilterText() const { return *customText_; }
  vp::ui::Button& PasteButton() const { return *paste_; }
  vp::ui::Button& SetButton() const { return *set_; }
  vp::ui::Button& PresetButton(int tag) const { return *preset_[static_cast<std::size_t>(tag)]; }
  vp::ui::Grid& ContentPanel() const { return *content_; }
  UcBackDrop* BackDrop() const { return backdrop_.get(); }

 private:
  void Construct();
  void BuildMarkup();
  void CallPage();
  void OnMasterSwitch();
  void OnEngineChecked();
  void OnEqSwitch(bool filterSwitch);
  void OnEffectSwitch(int mask);
  void OnSliderValue(int mask);
  void OnFilterOptionChecked(bool normaliser);
  void OnCustomFilterToggled();
  void LoadPresetFromTemp();

  IFileAgent* files_ = nullptr;
  bool loaded_ = false;
  bool refreshing_ = false;
  unsigned importsFinished_ = 0;
  vp::Ref<vp::ui::Grid> content_;
  vp::Ref<UcBackDrop> backdrop_;
  vp::Ref<vp::ui::ToggleSwitch> master_, xaEq_, echo_, reverb_, limiter_, filterEq_;
  vp::Ref<vp::ui::CheckBox> engine_, dynNorm_, filterEcho_, chorus_, customBox_;
  vp::Ref<vp::ui::Button> close_, reset_, xaFlat_, filterFlat_, apply_, paste_, set_;
  std::array<vp::Ref<vp::ui::Button>, 2> preset_;
  std::array<vp::Ref<vp::ui::RadioButton>, 2> freqSet_;
  vp::Ref<vp::ui::StackPanel> effects_, xaArea_, filterArea_, filterEqArea_, echoChorus_, normOptions_, customArea_;
  vp::Ref<vp::ui::Grid> xaBandArea_, filterBandArea_;
  vp::Ref<vp::ui::Slider> delay_, decay_, loudness_;
  vp::Ref<vp::ui::TextBlock> delayText_, decayText_, loudnessText_;
  std::array<vp::Ref<UcEQSlider>, 4> xaBands_;
  std::vector<vp::Ref<UcEQSlider>> filterBands_;
  vp::Ref<UcTitleValueSlider> maxGain_, window_;
  vp::Ref<vp::ui::TextBox> customText_;
};

}  // namespace Quenda
