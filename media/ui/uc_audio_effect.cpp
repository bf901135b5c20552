/*
 * Builds the audio effects panel and carries its controls to one of two engines, the XAudio2 chain
 * or the FFmpeg filter graph, chosen by g_options.aeSYS. User changes reach ApplySettings, which
 * copies the controls into the settings of the engine in use; RefreshControls copies the other
 * way. loaded_ and refreshing_ hold ApplySettings back while code, not the user, writes the
 * controls. The filter graph's band sliders are made the first time that engine is shown. Filter
 * settings are shared with the media thread and are edited under a lock.
 */
#include "media/ui/uc_audio_effect.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "controls/common/backdrop.h"
#include "controls/common/text_util.h"
#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/audio/xaudio_effect_chain.h"
#include "media/ui/eq_presets.h"
#include "media/ui/panel_style.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/sys_util.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"

namespace Quenda {

using namespace vp::ui;

const std::array<const wchar_t*, 4> EqBandLabels::XAudio = {L"100", L"900", L"5K", L"12K"};
const std::array<const wchar_t*, 10> EqBandLabels::FilterSets[2] = {
    {L"31.5", L"63", L"125", L"250", L"500", L"1K", L"2K", L"4K", L"8K", L"16K"},
    {L"60", L"170", L"310", L"600", L"1K", L"3K", L"6K", L"12K", L"14K", L"16K"}};

namespace {

// Settings keys and default levels of the chain's four bands, matched by index with xaBands_.
// Levels run from 0 to 100, and the Flat button puts them at 50.
const char* const kEqKeys[4] = {"aeEqv0", "aeEqv1", "aeEqv2", "aeEqv3"};
const int kEqDefaults[4] = {67, 43, 78, 67};

bool UseXAudio() { return g_options.aeSYS.load(); }
// The option and the audio path's own flag must change together, or the panel would show one
// engine while the sound goes through the other.
void SetUseXAudio(bool on) {
  g_options.aeSYS = on;
  GetAudioEffectGlobals().UseXAudioChain = on;
}

// The media thread builds its graph from the filter settings: the panel
// changes them, and copies them, only under their lock.
template <class Edit>
void EditFilterSettings(Edit&& edit) {
  // Held for the whole edit. std::mutex is not recursive, so an edit must not set controls or call
  // anything else that could come back here.
  std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
  edit(GetAudioFilterSettings());
}
// Gives a copy, so callers can set controls from it after the lock is released, although their
// handlers may take the lock again.
AudioFilterSettings FilterSettingsNow() {
  std::lock_guard<std::mutex> lock(AudioFilterSettingsLock());
  return GetAudioFilterSettings();
}

int StoredInt(const char* key, int fallback) { return ::GlobalSettings ? ::GlobalSettings->GetInt(key, fallback) : fallback; }

vp::Ref<ToggleSwitch> Switch(const std::wstring& header) {
  auto s = vp::MakeRef<ToggleSwitch>();
  s->Header = header;
  return s;
}
vp::Ref<CheckBox> Box(const std::wstring& text) {
  auto b = vp::MakeRef<CheckBox>();
  b->SetContent(text);
  b->Foreground = Color{255, 255, 255, 255};
  return b;
}
vp::Ref<Slider> HSlider(double min, double max, double step) {
  auto s = vp::MakeRef<Slider>();
  s->SetMaximum(max);
  s->SetMinimum(min);
  s->StepFrequency = step;
  return s;
}
vp::Ref<StackPanel> Row(double spacing = 10) {
  auto r = vp::MakeRef<StackPanel>();
  r->SetOrientation(Orientation::Horizontal);
  r->SetSpacing(spacing);
  return r;
}
vp::Ref<StackPanel> Column(double spacing = 6) {
  auto c = vp::MakeRef<StackPanel>();
  c->SetSpacing(spacing);
  return c;
}
vp::Ref<Grid> BandArea() {
  auto g = vp::MakeRef<Grid>();
  g->SetHeight(190);
  return g;
}
std::shared_ptr<void> TagText(const wchar_t* tag) { return std::make_shared<std::wstring>(tag); }
std::wstring TagOf(const FrameworkElement& e) {
  return e.Tag ? *std::static_pointer_cast<std::wstring>(e.Tag) : std::wstring();
}

}  // namespace

UcAudioEffect::UcAudioEffect() = default;
UcAudioEffect::~UcAudioEffect() = default;

// Construct needs shared_from_this, which works once a shared_ptr owns the panel, so it cannot run
// in the constructor. files may be null; the preset code then takes GetFileAgent().
std::shared_ptr<UcAudioEffect> UcAudioEffect::Create(IFileAgent* files) {
  auto panel = std::make_shared<UcAudioEffect>();
  panel->files_ = files;
  panel->Construct();
  return panel;
}

// Makes the control tree first and attaches nearly all handlers at the end, so the starting values
// set here do not run them. The band sliders are missing from it: Construct adds the chain's four
// and BuildFilterPanel the filter's ten.
void UcAudioEffect::BuildMarkup() {
  SetName(L"UcAudioEffect");
  SetWidth(560);
  SetHorizontalAlignment(HorizontalAlignment::Right);
  SetVerticalAlignment(VerticalAlignment::Top);
  content_ = vp::MakeRef<Grid>();
  content_->SetBackground(kPanelBackground);
  auto root = Column(8);
  root->SetMargin(Thickness(16, 12));

  // Header: title, master switch, engine, reset, close.
  auto header = vp::MakeRef<Grid>();
  header->ColumnDefinitions() = {ColumnDefinition{GridLength::Star()}, ColumnDefinition{GridLength::Auto()},
                                 ColumnDefinition{GridLength::Auto()}};
  header->Children().Append(PanelTitle(L"Audio effects"));
  reset_ = PanelButton(L"Reset");
  Grid::SetColumn(reset_.get(), 1);
  close_ = PanelButton(L"\u2715");
  close_->SetMargin(Thickness(8, 0, 0, 0));
  Grid::SetColumn(close_.get(), 2);
  header->Children().Append(reset_);
  header->Children().Append(close_);
  root->Children().Append(header);
  auto switches = Row(24);
  master_ = Switch(L"Audio effects");
  engine_ = Box(L"XAudio2 chain");
  switches->Children().Append(master_);
  switches->Children().Append(engine_);
  root->Children().Append(switches);

  effects_ = Column(8);
  // The XAudio2 chain.
  xaArea_ = Column(6);
  auto xaTop = Row(16);
  xaEq_ = Switch(L"Equalizer");
  xaFlat_ = PanelButton(L"Flat");
  xaTop->Children().Append(xaEq_);
  xaTop->Children().Append(xaFlat_);
  xaArea_->Children().Append(xaTop);
  xaBandArea_ = BandArea();
  xaArea_->Children().Append(xaBandArea_);
  auto effectRow = [&](vp::Ref<ToggleSwitch>& sw, const wchar_t* name, vp::Ref<Slider>& slider, vp::Ref<TextBlock>& text,
                       double min, double max) {
    auto grid = vp::MakeRef<Grid>();
    grid->ColumnDefinitions() = {ColumnDefinition{GridLength::Pixel(150)}, ColumnDefinition{GridLength::Pixel(150)},
                                 ColumnDefinition{GridLength::Star()}};
    sw = Switch(name);
    text = PanelText(L"");
    Grid::SetColumn(text.get(), 1);
    slider = HSlider(min, max, 1);
    Grid::SetColumn(slider.get(), 2);
    grid->Children().Append(sw);
    grid->Children().Append(text);
    grid->Children().Append(slider);
    xaArea_->Children().Append(grid);
  };
  effectRow(echo_, L"Echo", delay_, delayText_, 1, 2000);
  effectRow(reverb_, L"Reverb", decay_, decayText_, 0, 20);
  effectRow(limiter_, L"Limiter", loudness_, loudnessText_, 1, 1800);
  effects_->Children().Append(xaArea_);

  // The filter graph.
  filterArea_ = Column(6);
  filterArea_->SetVisibility(Visibility::Collapsed);
  filterEqArea_ = Column(6);
  auto fTop = Row(16);
  filterEq_ = Switch(L"Equalizer");
  fTop->Children().Append(filterEq_);
  for (int i = 0; i < 2; ++i) {
    freqSet_[i] = vp::MakeRef<RadioButton>();
    freqSet_[i]->GroupName = L"eqFreqSet";
    freqSet_[i]->SetContent(i == 0 ? L"31.5 Hz .. 16 kHz" : L"60 Hz .. 16 kHz");
    freqSet_[i]->Foreground = Color{255, 255, 255, 255};
    freqSet_[i]->Tag = TagText(i == 0 ? L"0" : L"1");
    freqSet_[i]->Checked.Add([this, i](UIElement*, RoutedEventArgs&) { OnFreqSetChosen(TagOf(*freqSet_[i])); });
    fTop->Children().Append(freqSet_[i]);
  }
  filterFlat_ = PanelButton(L"Flat");
  fTop->Children().Append(filterFlat_);
  filterEqArea_->Children().Append(fTop);
  filterBandArea_ = BandArea();
  filterEqArea_->Children().Append(filterBandArea_);
  filterArea_->Children().Append(filterEqArea_);
  auto options = Row(16);
  dynNorm_ = Box(L"Loudness normaliser (dynaudnorm)");
  echoChorus_ = Row(16);
  filterEcho_ = Box(L"Echo");
  chorus_ = Box(L"Chorus");
  echoChorus_->Children().Append(filterEcho_);
  echoChorus_->Children().Append(chorus_);
  options->Children().Append(dynNorm_);
  options->Children().Append(echoChorus_);
  filterArea_->Children().Append(options);
  normOptions_ = Column(4);
  maxGain_ = vp::MakeRef<UcTitleValueSlider>();
  maxGain_->SetTitle(L"Maximum gain");
  maxGain_->SetMaximum(100);
  maxGain_->SetMinimum(1);
  maxGain_->SetStepFrequency(0.5);
  window_ = vp::MakeRef<UcTitleValueSlider>();
  window_->SetTitle(L"Window");
  window_->SetMaximum(10);
  window_->SetMinimum(0);
  window_->SetStepFrequency(1);
  apply_ = PanelButton(L"Apply");
  normOptions_->Children().Append(maxGain_);
  normOptions_->Children().Append(window_);
  normOptions_->Children().Append(apply_);
  normOptions_->SetVisibility(Visibility::Collapsed);
  filterArea_->Children().Append(normOptions_);
  customBox_ = Box(L"Custom filter");
  filterArea_->Children().Append(customBox_);
  customArea_ = Column(4);
  customText_ = vp::MakeRef<TextBox>();
  customText_->PlaceholderText = L"FFmpeg audio filters, e.g. volume=0.8,";
  auto customButtons = Row(8);
  paste_ = PanelButton(L"Paste");
  set_ = PanelButton(L"Set");
  customButtons->Children().Append(paste_);
  customButtons->Children().Append(set_);
  customArea_->Children().Append(customText_);
  customArea_->Children().Append(customButtons);
  filterArea_->Children().Append(customArea_);
  effects_->Children().Append(filterArea_);

  auto presets = Row(8);
  preset_[0] = PanelButton(L"Save preset");
  preset_[0]->Tag = TagText(L"0");
  preset_[1] = PanelButton(L"Load preset");
  preset_[1]->Tag = TagText(L"1");
  presets->Children().Append(preset_[0]);
  presets->Children().Append(preset_[1]);
  effects_->Children().Append(presets);
  root->Children().Append(effects_);
  content_->Children().Append(root);
  SetContent(content_);

  // Handlers.
  using Args = RoutedEventArgs;
  master_->Toggled.Add([this](UIElement*, Args&) { OnMasterSwitch(); });
  engine_->Checked.Add([this](UIElement*, Args&) { OnEngineChecked(); });
  engine_->Unchecked.Add([this](UIElement*, Args&) { OnEngineChecked(); });
  close_->Click.Add([this](UIElement*, Args&) { Show(false); });
  reset_->Click.Add([this](UIElement*, Args&) { ResetToDefaults(); });
  xaEq_->Toggled.Add([this](UIElement*, Args&) { OnEqSwitch(false); });
  filterEq_->Toggled.Add([this](UIElement*, Args&) { OnEqSwitch(true); });
  // The numbers are effect bits shared by the handlers, ApplySettings and the chain: 1 echo, 2
  // reverb, 4 limiter; OnEqSwitch uses 8 for the equaliser.
  limiter_->Toggled.Add([this](UIElement*, Args&) { OnEffectSwitch(4); });
  reverb_->Toggled.Add([this](UIElement*, Args&) { OnEffectSwitch(2); });
  echo_->Toggled.Add([this](UIElement*, Args&) { OnEffectSwitch(1); });
  loudness_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs&) { OnSliderValue(4); });
  decay_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs&) { OnSliderValue(2); });
  delay_->ValueChanged.Add([this](UIElement*, RangeBaseValueChangedEventArgs&) { OnSliderValue(1); });
  // Flat means the middle of 0..100 for the chain, but 0 dB for the filter bands, whose range is
  // -12..12.
  xaFlat_->Click.Add([this](UIElement*, Args&) {
    for (auto& b : xaBands_) b->SetValue(50);
  });
  filterFlat_->Click.Add([this](UIElement*, Args&) {
    for (auto& b : filterBands_) b->SetValue(0);
  });
  for (auto* box : {dynNorm_.get(), filterEcho_.get(), chorus_.get()}) {
    const bool normaliser = box == dynNorm_.get();
    box->Checked.Add([this, normaliser](UIElement*, Args&) { OnFilterOptionChecked(normaliser); });
    box->Unchecked.Add([this, normaliser](UIElement*, Args&) { OnFilterOptionChecked(normaliser); });
  }
  // Maximum gain and window take effect through this button: moving them merely enables it. They
  // also go along when another filter control applies the settings, since ApplySettings reads them
  // all.
  apply_->Click.Add([this](UIElement*, Args&) {
    ApplySettings(-1);
    apply_->SetIsEnabled(false);
    CallPage();
  });
  customBox_->Checked.Add([this](UIElement*, Args&) { OnCustomFilterToggled(); });
  customBox_->Unchecked.Add([this](UIElement*, Args&) { OnCustomFilterToggled(); });
  set_->Click.Add([this](UIElement*, Args&) { OnCustomFilterSet(); });
  paste_->Click.Add([this](UIElement*, Args&) { OnPasteClicked(); });
  customText_->GotFocus.Add([](UIElement*) { TextFieldFocusGained(); });
  customText_->LostFocus.Add([](UIElement*) { TextFieldFocusLost(); });
  for (auto& b : preset_)
    b->Click.Add([this, tag = TagOf(*b)](UIElement*, Args&) { OnPresetButton(tag); });
  SizeChanged.Add([this](UIElement*, SizeChangedEventArgs&) { LayoutBandSliders(); });
}

// Order matters: stored values go into the settings, then into the controls, and loaded_ is set
// after that. Until then ApplySettings returns at once, so half-filled controls cannot overwrite
// the stored values.
void UcAudioEffect::Construct() {
  // 1. The markup, the custom filter's text area collapsed.
  BuildMarkup();
  customArea_->SetVisibility(Visibility::Collapsed);
  XAudioEffectSettings& xa = GetXAudioEffectSettings();
  // 2. The equaliser levels.
  for (int i = 0; i < 4; ++i) xa.eqLevels[i] = StoredInt(kEqKeys[i], kEqDefaults[i]);
  // 3. The four band sliders (their range 0..100 is the control's own).
  auto self = std::static_pointer_cast<UcAudioEffect>(shared_from_this());
  // A weak pointer, because the panel owns the sliders: a shared one would form a cycle and keep
  // both alive.
  std::weak_ptr<IEqSliderOwner> owner = std::static_pointer_cast<IEqSliderOwner>(self);
  for (int i = 0; i < 4; ++i) {
    auto s = vp::MakeRef<UcEQSlider>();
    s->SetValueFormatMode(1);
    s->SetTitle(EqBandLabels::XAudio[static_cast<std::size_t>(i)]);
    // The bands start inactive; turning xaEq_ on below runs OnEqSwitch, which activates them.
    s->SetActive(false);
    s->InnerSlider().StepFrequency = 1;
    s->SetValue(xa.eqLevels[i]);
    s->SetOwner(owner);
    s->SetHorizontalAlignment(HorizontalAlignment::Left);
    xaBands_[static_cast<std::size_t>(i)] = s;
    xaBandArea_->Children().Append(s);
  }
  // 4. The chain's switches and values.
  xa.eqOn = StoredInt("aeEqON", 1);
  xa.echoOn = StoredInt("aeEchON", 0);
  xa.reverbOn = StoredInt("aeRvbON", 0);
  xa.limiterOn = StoredInt("aeLmtON", 1);
  xa.echoDelayMs = StoredInt("aeEchDelay", xa.echoDelayMs);
  xa.reverbDecaySeconds = StoredInt("aeRvbDecay", xa.reverbDecaySeconds);
  xa.limiterLoudness = StoredInt("aeLmtLnTh", xa.limiterLoudness);
  // 5. The controls (their handlers run as they change).
  const int eqOn = xa.eqOn, echoOn = xa.echoOn, reverbOn = xa.reverbOn, limiterOn = xa.limiterOn;
  // Copies, because the switch handlers below write into xa while the controls are being set.
  const int delay = xa.echoDelayMs, loudness = xa.limiterLoudness, decay = xa.reverbDecaySeconds;
  xaEq_->SetIsOn(eqOn != 0);
  echo_->SetIsOn(echoOn != 0);
  reverb_->SetIsOn(reverbOn != 0);
  limiter_->SetIsOn(limiterOn != 0);
  // A switch that stays off raises nothing: its slider and caption follow it all the same.
  for (int mask : {1, 2, 4}) {
    Slider& s = mask == 1 ? *delay_ : mask == 2 ? *decay_ : *loudness_;
    TextBlock& t = mask == 1 ? *delayText_ : mask == 2 ? *decayText_ : *loudnessText_;
    const bool on = (mask == 1 ? echo_ : mask == 2 ? reverb_ : limiter_)->IsOn();
    s.SetIsEnabled(on);
    t.Foreground = on ? Color{255, 255, 255, 255} : Color{255, 64, 64, 64};
  }
  delay_->SetValue(delay);
  loudness_->SetValue(loudness);
  decay_->SetValue(decay);
  for (int mask : {1, 2, 4}) OnSliderValue(mask);  // value texts of sliders already at their value
  // The box starts unchecked, so a stored filter-graph choice raises nothing:
  // the audio path's flag follows the choice here all the same.
  SetUseXAudio(UseXAudio());
  engine_->SetIsChecked(UseXAudio());
  // 6-8.
  loaded_ = true;
  // Must come before ApplySettings, which copies the master switch into g_options.aeOn and would
  // otherwise turn a stored on into off.
  if (g_options.aeOn) master_->SetIsOn(true);  // off in the markup: its handler runs
  ApplySettings(kAll);
}

// Showing appends the panel to its host unless it is there already; hiding removes it again.
// Without a host just the visibility changes.
void UcAudioEffect::Show(bool show) {
  auto host = Host.lock();
  std::size_t index = 0;
  const bool inHost = host && host->Children().IndexOf(this, index);
  if (show) {
    if (host && !inHost) host->Children().Append(shared_from_this());
    // The backdrop is made once and kept. It goes in at index 0, under the controls, and the
    // nearly opaque background gives way to a thin tint so that it shows through.
    if (ApiContractPresent(3) && !IsMobileDevice() && !backdrop_) {
      backdrop_ = vp::MakeRef<UcBackDrop>();
      backdrop_->Apply(kPanelBackDrop);
      content_->Children().InsertAt(0, backdrop_);
      content_->SetBackground(kPanelBackdropTint);
    }
    UpdateEnabledState();
    SetVisibility(Visibility::Visible);
  } else {
    if (inHost) host->Children().RemoveAt(index);
    SetVisibility(Visibility::Collapsed);
  }
}

void UcAudioEffect::ToggleEffectsOn() { master_->SetIsOn(!master_->IsOn()); }

// Stores the chain's values under the keys Construct reads; a key changed in one place must change
// in the other. The filter graph's settings are not part of it.
void UcAudioEffect::SaveEffectSettings() {
  ZeJsonSetting* store = ::GlobalSettings;
  if (!store) return;
  const XAudioEffectSettings& xa = GetXAudioEffectSettings();
  for (int i = 0; i < 4; ++i) store->SetInt(kEqKeys[i], xa.eqLevels[i]);
  store->SetInt("aeEqON", xa.eqOn);
  store->SetInt("aeEchON", xa.echoOn);
  store->SetInt("aeRvbON", xa.reverbOn);
  store->SetInt("aeLmtON", xa.limiterOn);
  store->SetInt("aeEchDelay", xa.echoDelayMs);
  store->SetInt("aeRvbDecay", xa.reverbDecaySeconds);
  store->SetInt("aeLmtLnTh", xa.limiterLoudness);
}

// Copies the controls of the engine in use into its settings. mask is handed on to the chain as it
// is, and the filter branch ignores it. Does nothing while loading or refreshing, when the
// controls may not match the settings yet.
void UcAudioEffect::ApplySettings(int mask) {
  if (!loaded_ || refreshing_) return;
  g_options.aeOn = master_->IsOn();
  // Until the ten filter sliders exist their values cannot be read, so the chain's branch runs
  // even if the filter graph is chosen.
  if (UseXAudio() || !FilterPanelBuilt()) {
    XAudioEffectSettings& xa = GetXAudioEffectSettings();
    xa.echoDelayMs = static_cast<std::int32_t>(delay_->Value());
    xa.limiterLoudness = static_cast<std::int32_t>(loudness_->Value());
    xa.reverbDecaySeconds = static_cast<std::int32_t>(decay_->Value());
    for (int i = 0; i < 4; ++i) xa.eqLevels[i] = static_cast<std::int32_t>(xaBands_[static_cast<std::size_t>(i)]->GetValue());
    xa.lastParameterMask = mask;
    SetXAudioEffectParameters(static_cast<std::uint32_t>(mask));
  } else {
    // The controls are read before the lock is taken, so the media thread waits just for the
    // copying.
    double gains[10];
    for (std::size_t i = 0; i < 10; ++i) gains[i] = filterBands_[i]->GetValue();
    const std::uint32_t dynNorm = dynNorm_->IsChecked() == true ? 1 : 0;
    const std::uint32_t echo = filterEcho_->IsChecked() == true ? 1 : 0;
    const std::uint32_t chorus = chorus_->IsChecked() == true ? 1 : 0;
    const float maxGain = static_cast<float>(maxGain_->Value());
    const std::int32_t window = static_cast<std::int32_t>(window_->Value());
    EditFilterSettings([&](AudioFilterSettings& f) {
      std::copy(std::begin(gains), std::end(gains), f.bandGains);
      f.dynNormOn = dynNorm;
      f.echoOn = echo;
      f.chorusOn = chorus;
      f.dynNormMaxGain = maxGain;
      f.dynNormWindow = window;
    });
  }
  GetAudioFilterGraph().RequestRebuild();
  UpdateNormaliserState();
}

// Copies the settings into the controls, the reverse of ApplySettings. Setting a control still
// runs its handler, but refreshing_ makes ApplySettings and CallPage do nothing. The old flag is
// put back instead of false, so a refresh inside another one does not end the outer one.
void UcAudioEffect::RefreshControls() {
  const bool was = refreshing_;
  refreshing_ = true;
  // A copy, because the switch handlers write into the live settings while the controls are being
  // set.
  const XAudioEffectSettings xa = GetXAudioEffectSettings();
  delay_->SetValue(xa.echoDelayMs);
  loudness_->SetValue(xa.limiterLoudness);
  decay_->SetValue(xa.reverbDecaySeconds);
  for (int mask : {1, 2, 4}) OnSliderValue(mask);
  for (std::size_t i = 0; i < 4; ++i) xaBands_[i]->SetValue(xa.eqLevels[i]);
  xaEq_->SetIsOn(xa.eqOn != 0);
  echo_->SetIsOn(xa.echoOn != 0);
  reverb_->SetIsOn(xa.reverbOn != 0);
  limiter_->SetIsOn(xa.limiterOn != 0);
  if (FilterPanelBuilt()) {
    const AudioFilterSettings f = FilterSettingsNow();
    for (std::size_t i = 0; i < 10; ++i) filterBands_[i]->SetValue(f.bandGains[i]);
    RefreshFilterControls();
  }
  refreshing_ = was;
}

void UcAudioEffect::RefreshFilterControls() {
  // Our own writes are no user changes: nothing is applied while they run
  // (a box applied half-way would store the boxes not yet written).
  const bool was = refreshing_;
  refreshing_ = true;
  const AudioFilterSettings f = FilterSettingsNow();
  filterEq_->SetIsOn(f.eqOn != 0);
  dynNorm_->SetIsChecked(f.dynNormOn != 0);
  filterEcho_->SetIsChecked(f.echoOn != 0);
  chorus_->SetIsChecked(f.chorusOn != 0);
  maxGain_->SetValue(f.dynNormMaxGain);
  window_->SetValue(f.dynNormWindow);
  refreshing_ = was;
}

// Dims and blocks the effects while the master switch is off; the header and the switches lie
// outside effects_ and stay usable. Of the two engine areas, one is visible at a time.
void UcAudioEffect::UpdateEnabledState() {
  SetAreaActive(*effects_, g_options.aeOn, 0.3);
  if (UseXAudio()) {
    xaArea_->SetVisibility(Visibility::Visible);
    filterArea_->SetVisibility(Visibility::Collapsed);
  } else {
    BuildFilterPanel();
    filterArea_->SetVisibility(Visibility::Visible);
    xaArea_->SetVisibility(Visibility::Collapsed);
  }
}

// While the normaliser is on, its options appear and the equaliser, echo and chorus controls are
// dimmed and take no input; their settings are left as they are.
void UcAudioEffect::UpdateNormaliserState() {
  const bool on = GetAudioFilterSettings().dynNormOn != 0;
  normOptions_->SetVisibility(on ? Visibility::Visible : Visibility::Collapsed);
  SetAreaActive(*filterEqArea_, !on, 0.5);
  SetAreaActive(*echoChorus_, !on, 0.5);
}

// Runs its body once; later calls return at the first line. The sliders are made from the loaded
// settings, so LoadAudioFilterSettings has to come first.
void UcAudioEffect::BuildFilterPanel() {
  if (FilterPanelBuilt()) return;
  LoadAudioFilterSettings();
  // freqSet indexes FilterSets and freqSet_, which have two entries each, so any other stored
  // number falls back to 0.
  EditFilterSettings([](AudioFilterSettings& f) {
    if (f.freqSet >= 2) f.freqSet = 0;
  });
  const AudioFilterSettings f = FilterSettingsNow();
  filterEq_->SetIsOn(f.eqOn != 0);
  auto self = std::static_pointer_cast<UcAudioEffect>(shared_from_this());
  std::weak_ptr<IEqSliderOwner> owner = std::static_pointer_cast<IEqSliderOwner>(self);
  for (std::size_t i = 0; i < 10; ++i) {
    auto s = vp::MakeRef<UcEQSlider>();
    // The range has to be set before the value: the control's own is 0..100, which has no room for
    // a negative gain.
    s->SetRange(-12.0, 12.0, 0.5);
    s->SetTitle(EqBandLabels::FilterSets[f.freqSet][i]);
    s->SetValue(f.bandGains[i]);
    s->SetActive(true);
    s->SetOwner(owner);
    s->SetHorizontalAlignment(HorizontalAlignment::Left);
    filterBands_.push_back(s);
    filterBandArea_->Children().Append(s);
  }
  window_->AddRangeLabels(L"Smoother", L"Faster");
  window_->ValueFormatter = [](double v) {
    wchar_t text[32];
    // Slider steps become 500 ms times an odd number: 0 shows 500 ms, 3 shows 3500 ms and 10 shows
    // 10500 ms.
    std::swprintf(text, 32, L"%d ms", static_cast<int>((2.0 * v + 1.0) * 500.0));
    return std::wstring(text);
  };
  window_->UpdateValueText();
  window_->ValueChangedCallback = [this](double, double) { apply_->SetIsEnabled(true); };
  maxGain_->ValueChangedCallback = [this](double, double) { apply_->SetIsEnabled(true); };
  RefreshFilterControls();
  // The choice shows the set in use; its frequencies become the bands'.
  const bool was = refreshing_;
  // Checking the button runs OnFreqSetChosen, whose ApplySettings must not start while the panel
  // is being built.
  refreshing_ = true;
  freqSet_[f.freqSet]->SetIsChecked(true);
  refreshing_ = was;
  EditFilterSettings([set = f.freqSet](AudioFilterSettings& s) {
    for (std::size_t i = 0; i < 10; ++i) s.bandFreqs[i] = EqBandFrequencySets[set][i];
  });
  // Comes after the values are set, because their callbacks may have enabled the button.
  apply_->SetIsEnabled(false);
  UpdateNormaliserState();
  LayoutBandSliders();
}

// The sliders share one grid cell, left-aligned, and are spread by their left margins. An area 520
// wide gives four chain bands of 130 at 0, 130, 260 and 390, or ten filter bands of 52. Each band
// is at least 30 wide, also while the area has no width yet.
void UcAudioEffect::LayoutBandSliders() {
  const double xw = std::max(30.0, xaBandArea_->ActualWidth() * 0.25);
  for (std::size_t i = 0; i < 4; ++i) {
    xaBands_[i]->SetWidth(xw);
    xaBands_[i]->SetMargin(Thickness(static_cast<double>(i) * xw, 0, 0, 0));
  }
  if (!FilterPanelBuilt()) return;
  const double fw = std::max(30.0, filterBandArea_->ActualWidth() / 10.0);
  for (std::size_t i = 0; i < 10; ++i) {
    filterBands_[i]->SetWidth(fw);
    filterBands_[i]->SetMargin(Thickness(static_cast<double>(i) * fw, 0, 0, 0));
  }
}

// Silent while refreshing_ is set, so that controls written by code do not reach the page as user
// changes.
void UcAudioEffect::CallPage() {
  if (!refreshing_ && PageCallback) PageCallback();
}

void UcAudioEffect::OnMasterSwitch() {
  g_options.aeOn = master_->IsOn();
  UpdateEnabledState();
  CallPage();
}

// Runs for both checking and unchecking. The flag must be set before UpdateEnabledState, which
// picks the visible area by it.
void UcAudioEffect::OnEngineChecked() {
  SetUseXAudio(engine_->IsChecked() == true);
  UpdateEnabledState();
  CallPage();
}

// The argument is ignored: the engine in use decides which switch is read, and before the filter
// bands exist it is the chain's.
void UcAudioEffect::OnEqSwitch(bool) {
  if (!UseXAudio() && FilterPanelBuilt()) {
    const std::uint32_t on = filterEq_->IsOn() ? 1 : 0;
    EditFilterSettings([on](AudioFilterSettings& f) { f.eqOn = on; });
    GetAudioFilterGraph().RequestRebuild();
  } else {
    const bool on = xaEq_->IsOn();
    for (auto& b : xaBands_) b->SetActive(on);
    EnableXAudioEffect(8, on);
    GetXAudioEffectSettings().eqOn = on ? 1 : 0;
  }
}

// mask 1 is echo, 2 reverb, and anything else the limiter. Turning an effect off also disables its
// slider and greys its caption.
void UcAudioEffect::OnEffectSwitch(int mask) {
  ToggleSwitch& sw = mask == 1 ? *echo_ : mask == 2 ? *reverb_ : *limiter_;
  Slider& s = mask == 1 ? *delay_ : mask == 2 ? *decay_ : *loudness_;
  TextBlock& caption = mask == 1 ? *delayText_ : mask == 2 ? *decayText_ : *loudnessText_;
  const bool on = sw.IsOn();
  s.SetIsEnabled(on);
  caption.Foreground = on ? Color{255, 255, 255, 255} : Color{255, 64, 64, 64};
  caption.InvalidateVisual();
  EnableXAudioEffect(static_cast<std::uint32_t>(mask), on);
  // The chain may not run yet: the switch is the setting all the same.
  XAudioEffectSettings& xa = GetXAudioEffectSettings();
  (mask == 1 ? xa.echoOn : mask == 2 ? xa.reverbOn : xa.limiterOn) = on ? 1 : 0;
}

// ApplySettings comes first, because the caption shows the whole number in the settings, not the
// slider's own value: 250.7 would read 250. While loading or refreshing nothing is copied, and the
// caption shows what the settings already hold.
void UcAudioEffect::OnSliderValue(int mask) {
  ApplySettings(mask);
  const XAudioEffectSettings& xa = GetXAudioEffectSettings();
  if (mask == 4)
    loudnessText_->SetText(L"Loudness: " + std::to_wstring(xa.limiterLoudness));
  else if (mask == 2)
    decayText_->SetText(L"Decay: " + std::to_wstring(xa.reverbDecaySeconds) + L" s");
  else
    delayText_->SetText(L"Delay: " + std::to_wstring(xa.echoDelayMs) + L" ms");
}

// An unknown tag leaves the set as it was. The choice is carried out in chosen, so that the titles
// are changed after the lock is released; with no bands built yet the loop does nothing.
void UcAudioEffect::OnFreqSetChosen(const std::wstring& tag) {
  std::uint32_t chosen = 0;
  EditFilterSettings([&](AudioFilterSettings& f) {
    if (tag == L"0")
      f.freqSet = 0;
    else if (tag == L"1")
      f.freqSet = 1;
    if (f.freqSet < 2)
      for (std::size_t i = 0; i < 10; ++i) f.bandFreqs[i] = EqBandFrequencySets[f.freqSet][i];
    chosen = f.freqSet;
  });
  const std::size_t set = chosen < 2 ? chosen : 0;
  for (std::size_t i = 0; i < filterBands_.size(); ++i) filterBands_[i]->SetTitle(EqBandLabels::FilterSets[set][i]);
  ApplySettings(0);
}

void UcAudioEffect::OnFilterOptionChecked(bool normaliser) {
  ApplySettings(-1);
  if (normaliser) CallPage();
}

// Checking the box merely opens the text area; the filter starts with the Set button. Unchecking
// drops the filter from the settings at once, while the text box keeps its words.
void UcAudioEffect::OnCustomFilterToggled() {
  const bool checked = customBox_->IsChecked() == true;
  customArea_->SetVisibility(checked ? Visibility::Visible : Visibility::Collapsed);
  if (checked) return;
  EditFilterSettings([](AudioFilterSettings& f) {
    f.customFilter.clear();
    f.customFilterOn = 0;
  });
  ApplySettings(-1);
  CallPage();
}

// Takes the trimmed text as the user's filter if the box is checked and ValidateCustomAudioFilter
// accepts it. Empty text turns the filter off without a message.
void UcAudioEffect::OnCustomFilterSet() {
  std::string text = vp::WideToUtf8(customText_->Text());
  TrimWhitespace(text);
  const bool on = !text.empty() && customBox_->IsChecked() == true;
  std::string error;
  // A chain the graph would refuse (or one reaching files or programs) is
  // said at once, and the graph runs without a user chain.
  const bool refused = on && !ValidateCustomAudioFilter(text, error);
  if (refused) text.clear();
  EditFilterSettings([&](AudioFilterSettings& f) {
    f.customFilter = std::move(text);
    f.customFilterOn = on && !refused ? 1 : 0;
  });
  if (refused) ShowMessageDialog(L"ERROR!  " + vp::Utf8ToWide(error));
  ApplySettings(-1);
  CallPage();
}

// length goes in as the buffer's capacity of 1024. A failed read or an empty clipboard leaves the
// text box alone, and c_str() cuts off the zero-filled rest of the buffer.
void UcAudioEffect::OnPasteClicked() {
  std::wstring buffer(1024, L'\0');
  int length = static_cast<int>(buffer.size());
  if (vp::GetSysUtil()->GetClipboardTextSync(buffer.data(), &length) != 0 || buffer[0] == L'\0') return;
  customText_->SetText(std::wstring(buffer.c_str()));
}

// The answer may come after the panel is gone, so the callback holds a weak pointer and does
// nothing if it has expired.
void UcAudioEffect::ResetToDefaults() {
  std::weak_ptr<UIElement> weak = weak_from_this();
  AskYesNo(GetLocalizedString(L"msgReset2defQ"), GetLocalizedString(L"a_YES"), GetLocalizedString(L"a_NO"),
           [weak](bool yes) {
             auto self = std::static_pointer_cast<UcAudioEffect>(weak.lock());
             if (!self || !yes) return;
             // RefreshControls guards just its own writes with refreshing_; loaded_ also covers
             // the frequency button checked after it, so that everything is applied once, at the
             // end.
             self->loaded_ = false;
             ResetAudioEffectDefaults();
             self->RefreshControls();
             if (self->FilterPanelBuilt()) self->freqSet_[0]->SetIsChecked(true);  // set 0: its labels back
             self->loaded_ = true;
             self->ApplySettings(kAll);
           });
}

// Tag "0" saves and "1" loads; both go through one temporary file, which the file agent exports or
// fills. A preset holds the filter graph's bands, also when the chain is in use.
void UcAudioEffect::OnPresetButton(const std::wstring& tag) {
  IFileAgent* agent = files_ ? files_ : GetFileAgent();
  std::weak_ptr<UIElement> weak = weak_from_this();
  if (tag == L"0") {
    auto store = MakePresetStore();
    const std::wstring path = agent->TempPath(L"tempfile.eqConfig");
    // Save below takes no path: this call is what names the file to the store.
    store->Load(path);
    WritePreset(*store, FilterSettingsNow());
    // Never offer what an earlier save left there as this preset.
    if (!store->Save()) {
      ShowMessageDialog(L"ERROR!  " + GetLocalizedString(L"msgEqPresetNotWritten") + L" " + path);
      return;
    }
    const int r = agent->ExportLocalFile(L"MyEqualizerConfig", L".eqConfig", L".eqConfig", path,
                                         [weak](const std::wstring& name, int status) {
                                           if (auto self = std::static_pointer_cast<UcAudioEffect>(weak.lock()))
                                             self->OnPresetExported(name, status);
                                         });
    if (r != 0) OnPresetExported(path, r);
  } else if (tag == L"1") {
    // Taken now, on the caller's thread, so that the import callback can bring its work back here
    // from whichever thread it runs on.
    vp::Dispatcher* ui = vp::Dispatcher::ForCurrentThread();
    agent->ImportFileToLocal(
        L"Select equalizer config file", L".eqConfig", L"audiofx", agent->TempPathBuffer(L"tempfile.eqConfig"),
        [weak, ui](const wchar_t* name, const std::uint8_t* data, std::uint64_t) {
          std::wstring picked = name ? name : L"";
          // name is copied into picked, and of data just whether it is null is kept, since apply
          // may run after the callback has returned. The gains are read from the temporary file.
          auto apply = [weak, picked, copied = data != nullptr] {
            auto self = std::static_pointer_cast<UcAudioEffect>(weak.lock());
            if (!self) return;
            ++self->importsFinished_;
            if (!copied) {
              ShowMessageDialog(L"ERROR!  " + GetLocalizedString(L"msgEqPresetNotCopied") + L" " + picked);
              return;
            }
            self->LoadPresetFromTemp();
          };
          if (ui)
            RunOnUIThread(ui, apply);
          else
            apply();
        });
  }
}

// Replaces all 32 gains, so a ten-band preset sets the rest to 0; without "bandsValue" the
// settings keep theirs.
void UcAudioEffect::LoadPresetFromTemp() {
  IFileAgent* agent = files_ ? files_ : GetFileAgent();
  auto store = MakePresetStore();
  store->Load(agent->TempPath(L"tempfile.eqConfig"));
  double gains[32];
  if (ReadPresetGains(*store, gains))
    EditFilterSettings([&](AudioFilterSettings& f) { std::copy(std::begin(gains), std::end(gains), f.bandGains); });
  // The sliders must take the new gains before ApplySettings runs, because with the filter graph
  // in use it copies the sliders back into the settings and would restore the old ones.
  RefreshControls();
  ApplySettings(-1);
}

// Zero means success and shows nothing.
void UcAudioEffect::OnPresetExported(const std::wstring& text, int status) {
  if (status != 0) ShowMessageDialog(L"ERROR!  " + text);
}

}  // namespace Quenda
