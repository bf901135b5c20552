/*
 * Builds a settings panel in code and keeps it in step with the shared EqvOptions. The constructor
 * runs Build, which creates the element tree and fills the raw element pointers, and then Wire,
 * which attaches the handlers through those pointers. ShowOptions(true) copies the stored options
 * into the controls and attaches the slider callbacks, so the sliders store nothing before the
 * first show. While it loads, loading_ keeps the engine, picture and text selection handlers from
 * acting as if the user had chosen. Handlers store the option first and only then refresh rows or
 * send commands, because those steps read the option back. The shared alive_ flag lets a dialog
 * answer that arrives after the panel is destroyed do nothing.
 */
#include "visualiser/ui/uc_eqv_option.h"

#include <chrono>
#include <cmath>

#include "platform/core/clock.h"
#include "services/json_setting.h"
#include "services/ui_services.h"
#include "appshared/eqv_feed.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace EQVisual {

using namespace vp::ui;
using Quenda::UcTitleValueSlider;
using vp::Ref;
namespace Common = Quenda::Common;

namespace {

constexpr Color kPanel{235, 24, 28, 38};
constexpr Color kText{255, 235, 235, 240};
constexpr Color kDim{255, 150, 155, 170};

std::uint64_t NowMs() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(vp::DefaultClock().Now()).count());
}

Ref<TextBlock> Label(const std::wstring& text, double size = 14, Color colour = kText) {
  auto t = vp::MakeRef<TextBlock>(text);
  t->Style.FontSize = size;
  t->Foreground = colour;
  t->SetMargin(Thickness(0, 6, 0, 2));
  return t;
}

// Hands the element to the panel's child collection and returns a plain pointer for later use. The
// pointer owns nothing, so it is good only while the element stays in the tree.
template <class T>
T* Add(Panel& panel, Ref<T> e) {
  // Taken before the move, since e no longer holds the element afterwards.
  T* p = e.get();
  panel.Children().Append(std::move(e));
  return p;
}

// With threeState set, IsChecked can also be empty, which is the mixed state; the wave check box
// uses this.
CheckBox* AddCheck(Panel& panel, const std::wstring& name, const std::wstring& text, bool threeState = false) {
  auto c = vp::MakeRef<CheckBox>();
  c->SetName(name);
  c->SetContent(text);
  c->Foreground = kText;
  c->IsThreeState = threeState;
  return Add(panel, std::move(c));
}

// The order of items matters: handlers store the selected index itself as the option value, so
// reordering entries changes what saved settings mean.
ComboBox* AddCombo(Panel& panel, const std::wstring& name, const std::wstring& title,
                   std::initializer_list<const wchar_t*> items) {
  Add(panel, Label(title, 13, kDim));
  auto c = vp::MakeRef<ComboBox>();
  c->SetName(name);
  for (const wchar_t* i : items) c->Items().push_back(i);
  c->SetHorizontalAlignment(HorizontalAlignment::Stretch);
  return Add(panel, std::move(c));
}

UcTitleValueSlider* AddSlider(Panel& panel, const std::wstring& name, const std::wstring& title, double lo,
                              double hi, double step) {
  auto s = vp::MakeRef<UcTitleValueSlider>();
  s->SetName(name);
  s->SetTitle(title);
  s->SetMinimum(lo);
  s->SetMaximum(hi);
  s->SetStepFrequency(step);
  return Add(panel, std::move(s));
}

Button* AddButton(Panel& panel, const std::wstring& name, const std::wstring& text) {
  auto b = vp::MakeRef<Button>();
  b->SetName(name);
  b->SetContent(text);
  b->SetMargin(Thickness(0, 4, 6, 4));
  return Add(panel, std::move(b));
}

StackPanel* AddRow(Panel& panel, Orientation o = Orientation::Vertical) {
  auto r = vp::MakeRef<StackPanel>();
  r->SetOrientation(o);
  return Add(panel, std::move(r));
}

// A button fades back in; the storyboard's completion enables it again.
Ref<Storyboard> FadeIn(Button* button) {
  // The animation reaches the button through a raw pointer, so the storyboard must not run on
  // after the button is gone; the destructor stops it for that reason.
  auto sb = vp::MakeRef<Storyboard>();
  auto a = vp::MakeRef<DoubleAnimation>();
  a->From = 0.3;
  a->To = 1.0;
  a->Duration = 3000;
  a->Target = {[button] { return button->Opacity(); }, [button](double v) { button->SetOpacity(v); }};
  sb->Children.push_back(a);
  return sb;
}

void Show(FrameworkElement* e, bool on) { e->SetVisibility(on ? Visibility::Visible : Visibility::Collapsed); }

int Rounded(double v) { return int(std::trunc(v + 0.5)); }

}  // namespace

// Build must come before Wire, which dereferences the controls and storyboards that Build creates.
UcEqvOption::UcEqvOption(IEqvOptionHost& host) : host_(host), alive_(std::make_shared<bool>(true)) {
  Build();
  Wire();
}

// Clearing the flag first turns dialog answers still to come into no-ops; their lambdas hold their
// own reference to it, so it can be read after this object is gone.
UcEqvOption::~UcEqvOption() {
  *alive_ = false;
  for (auto* sb : {applyTextStoryboard.get(), pictureFwStoryboard.get()})
    if (sb) sb->Stop();
}

void UcEqvOption::Build() {
  Background = kPanel;
  SetName(L"UcEqvOption");
  auto scroll = vp::MakeRef<ScrollViewer>();
  auto root = vp::MakeRef<StackPanel>();
  root->SetMargin(Thickness(16, 12, 16, 16));
  StackPanel& p = *root;

  StackPanel& head = *AddRow(p, Orientation::Horizontal);
  Add(head, Label(L"Visualiser options", 20));
  closeButton = AddButton(head, L"close", L"Close");
  closeButton->SetMargin(Thickness(24, 4, 0, 4));

  visualiserCheck = AddCheck(p, L"visualiser", L"Show the visualiser");
  particlesCheck = AddCheck(p, L"particles", L"Particle effects");
  hintsCheck = AddCheck(p, L"hints", L"Visualiser hints");
  engineBox = AddCombo(p, L"engine", L"Particle engine", {L"Basic", L"DirectX 11"});
  bandCountSlider = AddSlider(p, L"bandCount", L"Bands", 1, 32, 1);

  saturationSlider = AddSlider(p, L"saturation", L"Colour saturation", 0, 100, 1);
  hueStepSlider = AddSlider(p, L"hueStep", L"Hue step between bands", 0, 200, 1);
  hueSpeedSlider = AddSlider(p, L"hueSpeed", L"Hue cycling speed", 0, 100, 1);
  StackPanel& presets = *AddRow(p, Orientation::Horizontal);
  preset1Button = AddButton(presets, L"preset1", L"Rainbow");
  preset2Button = AddButton(presets, L"preset2", L"Wide hues");
  preset3Button = AddButton(presets, L"preset3", L"Fast cycle");

  waveCheck = AddCheck(p, L"wave", L"Audio wave (mixed: the visualiser decides)", true);
  StackPanel& waveRow = *AddRow(p);
  waveOffsetRow = &waveRow;
  waveOffsetSlider = AddSlider(waveRow, L"waveOffset", L"Wave offset (% of the height)", -50, 50, 1);

  pictureFwCheck = AddCheck(p, L"pictureFw", L"Picture fireworks");
  StackPanel& picRow = *AddRow(p);
  pictureFwRow = &picRow;
  pictureSourceBox = AddCombo(picRow, L"pictureSource", L"Picture", {L"Built-in picture", L"Cover picture"});
  frequencySlider = AddSlider(picRow, L"frequency", L"Picture firework rate", 10, 300, 1);
  auto image = vp::MakeRef<Image>();
  image->SetName(L"preview");
  image->SetHeight(72);
  image->SetHorizontalAlignment(HorizontalAlignment::Left);
  preview = Add(picRow, std::move(image));
  StackPanel& picButtons = *AddRow(picRow, Orientation::Horizontal);
  // Only this row of two buttons depends on the engine. The picture source, rate and preview above
  // it stay usable with either one.
  engineDependent = &picButtons;
  launchPictureFwButton = AddButton(picButtons, L"launchPictureFw", L"Launch picture firework");
  starLightButton = AddButton(picButtons, L"starLight", L"Star light");

  textFwCheck = AddCheck(p, L"textFw", L"Text fireworks");
  StackPanel& textRow = *AddRow(p);
  textFwRow = &textRow;
  textColourBox = AddCombo(textRow, L"textColour", L"Text colour", {L"Rainbow", L"White", L"Art-font colour"});
  textModeBox = AddCombo(textRow, L"textMode", L"Text", {L"Title", L"Time", L"Custom text"});
  auto box = vp::MakeRef<TextBox>();
  box->SetName(L"customText");
  box->SetMargin(Thickness(0, 6, 0, 2));
  customTextBox = Add(textRow, std::move(box));
  applyTextButton = AddButton(textRow, L"applyText", L"Show the text");

  revealButton = AddButton(p, L"reveal", L"More options");
  // The button is itself the element that gets hidden: one click swaps it for the extra options,
  // and nothing in this class swaps them back.
  revealHidden = revealButton;
  StackPanel& more = *AddRow(p);
  revealShown = &more;
  touchModeBox = AddCombo(more, L"touchMode", L"Touch fireworks", {L"Sparse", L"Dense"});
  mouseFwButton = AddButton(more, L"mouseFw", L"Mouse fireworks");
  Show(revealShown, false);

  // Made once the buttons exist, because FadeIn captures their pointers. Nothing plays until a
  // click handler calls Begin.
  applyTextStoryboard = FadeIn(applyTextButton);
  pictureFwStoryboard = FadeIn(launchPictureFwButton);
  scroll->SetContent(root);
  SetContent(scroll);
  // The panel starts collapsed and appears only through ShowOptions(true).
  SetVisibility(Visibility::Collapsed);
}

void UcEqvOption::StoreSlider(std::atomic<std::int32_t>& field, double value) { field = Rounded(value); }

void UcEqvOption::Wire() {
  visualiserCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    // The option is stored inverted: a checked box gives disableEQV 0, an unchecked one gives 1.
    // ShowOptions reverses this when it loads.
    Quenda::EqvOptions.disableEQV = visualiserCheck->IsChecked().value_or(false) ? 0 : 1;
    host_.RefreshEqvActive();
  });
  particlesCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    const int on = particlesCheck->IsChecked().value_or(false) ? 1 : 0;
    Quenda::EqvOptions.eqvParticle = on;
    // The same value goes to the options and to the feed, and both are stored before the stage is
    // told.
    Quenda::EqvFeed.fireworksOn = on;
    Common::PostStageCommand(L"glbEqpUpdated", 0, 0);
  });
  hintsCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Quenda::EqvOptions.eqvHintMsg = hintsCheck->IsChecked().value_or(false) ? 1 : 0;
  });
  pictureFwCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Quenda::EqvOptions.eqvPfOn = pictureFwCheck->IsChecked().value_or(false) ? 1 : 0;
    // The rows are shown from the stored option, not from the check box, so the store above has to
    // come first.
    UpdateDependentRows();
  });
  textFwCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Quenda::EqvOptions.eqvTfOn = textFwCheck->IsChecked().value_or(false) ? 1 : 0;
    UpdateDependentRows();
  });
  waveCheck->Click.Add([this](UIElement*, RoutedEventArgs&) {
    const auto v = waveCheck->IsChecked();
    // Mixed is stored as 2, checked as 1 and unchecked as 0. The empty state is tested first
    // because dereferencing an empty optional is undefined.
    Quenda::EqvOptions.eqvWavCld = !v ? 2 : *v ? 1 : 0;
    UpdateDependentRows();
  });
  // This handler does not look at loading_. A selection made by ShowOptions merely writes back the
  // value it was read from.
  touchModeBox->SelectionChanged.Add(
      [](UIElement*, int, int index) { Quenda::EqvOptions.eqvTouchFwMode = index; });
  engineBox->SelectionChanged.Add([this](UIElement*, int, int index) { OnEngineChanged(index); });
  pictureSourceBox->SelectionChanged.Add([this](UIElement*, int, int index) { OnPictureSourceChanged(index); });
  // Both text boxes share one handler, which ignores the index passed in and reads the two
  // selections itself.
  textColourBox->SelectionChanged.Add([this](UIElement*, int, int) { OnTextChoiceChanged(); });
  textModeBox->SelectionChanged.Add([this](UIElement*, int, int) { OnTextChoiceChanged(); });
  customTextBox->TextChanged.Add([this](UIElement*) { Quenda::EqvCustomText.Set(customTextBox->Text()); });
  struct Preset {
    Button* button;
    double saturation, step, speed;
  };
  for (const Preset& pr : {Preset{preset1Button, 75, 50, 20}, Preset{preset2Button, 80, 100, 7},
                           Preset{preset3Button, 80, 20, 50}}) {
    // pr is captured by value because the preset list lives only as long as the loop. The handler
    // moves the sliders and stores no option itself: the first preset sets 75, 50 and 20, and
    // storing them is left to the callbacks ShowOptions attached.
    pr.button->Click.Add([this, pr](UIElement*, RoutedEventArgs&) {
      saturationSlider->SetValue(pr.saturation);
      hueStepSlider->SetValue(pr.step);
      hueSpeedSlider->SetValue(pr.speed);
    });
  }
  applyTextButton->Click.Add([this](UIElement*, RoutedEventArgs&) { OnApplyText(); });
  launchPictureFwButton->Click.Add([this](UIElement*, RoutedEventArgs&) { OnLaunchPictureFirework(); });
  starLightButton->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Common::PostStageCommand(L"FwKnlLight", 1, 0);
    host_.ShowMessage(L"Star light image changed!", 5);
  });
  mouseFwButton->Click.Add([this](UIElement*, RoutedEventArgs&) { OnMouseFirework(); });
  revealButton->Click.Add([this](UIElement*, RoutedEventArgs&) {
    Show(revealHidden, false);
    Show(revealShown, true);
  });
  closeButton->Click.Add([this](UIElement*, RoutedEventArgs&) { ShowOptions(false); });
  // One handler serves both storyboards, so whichever finishes first enables both buttons, even if
  // the other fade is still running.
  auto enable = [this](Storyboard*) {
    launchPictureFwButton->SetIsEnabled(true);
    applyTextButton->SetIsEnabled(true);
  };
  applyTextStoryboard->Completed.Add(enable);
  pictureFwStoryboard->Completed.Add(enable);
}

// Hiding only collapses the panel. Showing reloads every control from the options, so changes made
// elsewhere in the meantime appear.
void UcEqvOption::ShowOptions(bool show) {
  if (!show) {
    SetVisibility(Visibility::Collapsed);
    return;
  }
  auto& o = Quenda::EqvOptions;
  SetVisibility(Visibility::Visible);
  customTextBox->SetText(Quenda::EqvCustomText.Get());
  // Without this, setting the selections below could reset the engine, open the picture question
  // or ask for the art-font picker.
  loading_ = true;
  visualiserCheck->SetIsChecked(o.disableEQV.load() == 0);
  particlesCheck->SetIsChecked(o.eqvParticle.load() != 0);
  hintsCheck->SetIsChecked(o.eqvHintMsg.load() != 0);
  pictureFwCheck->SetIsChecked(o.eqvPfOn.load() != 0);
  textFwCheck->SetIsChecked(o.eqvTfOn.load() != 0);
  touchModeBox->SetSelectedIndex(o.eqvTouchFwMode.load());
  const int cld = o.eqvWavCld.load();
  waveCheck->SetIsChecked(cld == 2 ? std::optional<bool>() : std::optional<bool>(cld == 1));
  struct SliderField {
    UcTitleValueSlider* slider;
    std::atomic<std::int32_t>* field;
  };
  for (const SliderField& s : {SliderField{saturationSlider, &o.eqvBsColSP}, SliderField{hueStepSlider, &o.eqvRbStpM},
                               SliderField{hueSpeedSlider, &o.eqvRbSpdM}, SliderField{frequencySlider, &o.eqvPfFreq},
                               SliderField{waveOffsetSlider, &o.eqvWavY}}) {
    // The pointer is copied out because s refers to a temporary list. The field belongs to the
    // global options, so the callback can keep its address. Callbacks are assigned rather than
    // added, so showing the panel again does not stack them.
    auto* field = s.field;
    s.slider->ValueChangedCallback = [this, field](double v, double) { StoreSlider(*field, v); };
  }
  // Set apart from the other sliders because the page must also hear of a new band count. The
  // message carries the stored, rounded value, so the store goes first.
  bandCountSlider->ValueChangedCallback = [this](double v, double) {
    StoreSlider(Quenda::EqvOptions.EQBandCount, v);
    Common::SendPageCommand(L"BandCountChanged", Quenda::EqvOptions.EQBandCount.load(), 0);
  };
  bandCountSlider->SetValue(o.EQBandCount.load());
  saturationSlider->SetValue(o.eqvBsColSP.load());
  hueStepSlider->SetValue(o.eqvRbStpM.load());
  hueSpeedSlider->SetValue(o.eqvRbSpdM.load());
  frequencySlider->SetValue(o.eqvPfFreq.load());
  waveOffsetSlider->SetValue(o.eqvWavY.load());
  // The box has two entries, 0 and 1. A stored source of 2 or more has no entry, so the selection
  // is left as it was and the option is kept.
  if (o.eqvPfSrc.load() < 2) pictureSourceBox->SetSelectedIndex(o.eqvPfSrc.load());
  engineBox->SetSelectedIndex(o.eqvEngineId.load());
  textColourBox->SetSelectedIndex(o.eqvTfCol.load());
  textModeBox->SetSelectedIndex(o.eqvTfMode.load());
  loading_ = false;
  // Runs after the load and works from the options alone, so the rows are right even when no
  // handler fired.
  UpdateDependentRows();
  SendFwImageSource();
}

// The wave offset needs a wave mode other than 0 and no style scene: mode 2 with styleScene 0
// shows the slider, while mode 2 with styleScene 1 hides both it and the wave check box.
void UcEqvOption::UpdateDependentRows() {
  auto& o = Quenda::EqvOptions;
  const bool styleScene = o.styleScene.load() != 0;
  Show(pictureFwRow, o.eqvPfOn.load() != 0);
  Show(textFwRow, o.eqvTfOn.load() != 0);
  Show(waveOffsetRow, o.eqvWavCld.load() != 0 && !styleScene);
  Show(waveCheck, !styleScene);
}

void UcEqvOption::SendFwImageSource() {
  const int source = Quenda::EqvOptions.eqvPfSrc.load();
  // Source 0 is sent unconditionally. Any other source needs a saved cover picture, and without
  // one no command goes out.
  if (source != 0 && !host_.CoverPictureSaved()) return;
  Common::PostStageCommand(L"SetFwImg", source, 1);
}

void UcEqvOption::SetFwImage(vp::Ref<ImageSource> image) { preview->SetSource(std::move(image)); }

bool UcEqvOption::HasInputFocus() const { return customTextBox->HasFocus(); }

void UcEqvOption::OnEngineChanged(int index) {
  // Done before the loading_ test so that the row also matches the engine when the panel is being
  // loaded. Index 0, or -1 for no selection, dims the row and makes it ignore the pointer.
  engineDependent->SetIsHitTestVisible(index > 0);
  engineDependent->SetOpacity(index > 0 ? 1.0 : 0.3);
  if (loading_) return;
  auto& o = Quenda::EqvOptions;
  o.eqvEngineId = index;
  if (index == 1) {
    // On Xbox the stored engine falls back to 0, yet StartDXScene still runs. The later test then
    // sees 0 instead of 1 and shows no second dialog.
    if (host_.IsXboxFamily()) {
      o.eqvEngineId = 0;
      ShowMessageDialog(L"This platform may not support DX11 effect. You may try it on a PC.");
    }
    host_.StartDXScene();
    // One dialog at a time: the device's text only when the platform's did not already refuse.
    if (o.eqvEngineId.load() == 1 && host_.FeatureLevel() < 0xB000) {
      o.eqvEngineId = 0;
      ShowMessageDialog(L"This device may not support DX11 effect.");
    }
  }
  // Saves the engine that was finally accepted, not the index chosen: picking 1 on a device at
  // level 0xA000 saves 0. With no settings object the choice lasts only in memory.
  if (GlobalSettings) GlobalSettings->SetInt("eqvEngineId", o.eqvEngineId.load());
  Common::PostStageCommand(L"ResetEngine", o.eqvPfSrc.load(), 0);
  Common::SendPageCommand(L"EngineReset", 0, 0);
  // Sent after ResetEngine so that the picture source reaches the stage again once the reset has
  // been posted.
  SendFwImageSource();
}

// The built-in picture takes effect at once. The cover picture needs a confirmation, and until the
// answer comes eqvPfSrc keeps its old value although the box already shows the new entry.
void UcEqvOption::OnPictureSourceChanged(int index) {
  if (loading_) return;
  if (index < 1) {
    Quenda::EqvOptions.eqvPfSrc = index;
    host_.StampPictureFireworkClock(NowMs());
    SendFwImageSource();
    return;
  }
  auto alive = alive_;
  AskYesNo(Quenda::GetLocalizedString(L"msgPicFwSrc"), Quenda::GetLocalizedString(L"a_OK"),
           Quenda::GetLocalizedString(L"a_Cancel"), [this, alive](bool ok) {
             // Must stay the first test, since everything after it uses members of a panel that
             // may be gone by the time the user answers.
             if (!*alive) return;
             if (ok) {
               // Reads the box again instead of using index, so the selection at the time of the
               // answer is what counts.
               Quenda::EqvOptions.eqvPfSrc = pictureSourceBox->SelectedIndex();
               host_.StampPictureFireworkClock(NowMs());
               SendFwImageSource();
               return;
             }
             // Refusing puts the box back on entry 0. With loading_ set, that change does not
             // re-enter this method; the clock is not stamped and no command is sent.
             loading_ = true;
             pictureSourceBox->SetSelectedIndex(0);
             Quenda::EqvOptions.eqvPfSrc = 0;
             loading_ = false;
           });
}

void UcEqvOption::OnTextChoiceChanged() {
  if (loading_) return;
  const int colour = textColourBox->SelectedIndex();
  // Also reached when only the text mode changes, so the picker is requested again if the colour
  // is still entry 2.
  if (colour == 2) Common::SendPageCommand(L"ShowArtFontPicker", 0, 0);
  Quenda::EqvOptions.eqvTfCol = colour;
  Quenda::EqvOptions.eqvTfMode = textModeBox->SelectedIndex();
}

void UcEqvOption::OnApplyText() {
  // Without the player scene the button does nothing.
  if (!host_.PlayerSceneExists()) return;
  host_.SetRenderFramesLeft(720);
  host_.SetTitleText(customTextBox->Text());
  customTextBox->SetVisibility(Visibility::Visible);
  // Disabled before the fade starts, which blocks repeated clicks until a storyboard's Completed
  // handler enables the button again.
  applyTextButton->SetIsEnabled(false);
  applyTextStoryboard->Begin();
}

// Unlike OnApplyText this does not ask whether the player scene exists; the command is posted
// either way. The button stays disabled until a fade completes.
void UcEqvOption::OnLaunchPictureFirework() {
  host_.SetRenderFramesLeft(720);
  Common::PostStageCommand(L"LaunchImgFw", 0, 0);
  launchPictureFwButton->SetIsEnabled(false);
  pictureFwStoryboard->Begin();
}

void UcEqvOption::OnMouseFirework() {
  AskYesNo(Quenda::GetLocalizedString(L"msgMouseGOn"), Quenda::GetLocalizedString(L"a_OK"),
           Quenda::GetLocalizedString(L"a_Cancel"), [alive = alive_](bool ok) {
             if (*alive && ok) Common::SendPageCommand(L"MouseG", 0, 0);
           });
}

}  // namespace EQVisual
