// The visualiser options panel on a stand-in page: what opening it fills in,
// and what each control stores, sends to the page and the stage, and asks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/dispatcher.h"
#include "platform/ui/dialog_host.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "visualiser/ui/uc_eqv_option.h"

using namespace EQVisual;
namespace Common = Quenda::Common;

namespace {

// Stands in for the page behind the panel. Calls that act on the page are counted or recorded, and
// the queries return plain fields that a test sets to choose the device, the platform or a saved
// cover. The panel works on this same object, so a field changed after opening counts for the next
// control used.
struct Host : IEqvOptionHost {
  void RefreshEqvActive() override { ++refreshes; }
  void StartDXScene() override { ++sceneStarts; }
  std::uint32_t FeatureLevel() const override { return level; }
  void ShowMessage(const std::wstring& text, int) override { messages.push_back(text); }
  void StampPictureFireworkClock(std::uint64_t) override { ++stamps; }
  void SetRenderFramesLeft(int frames) override { framesLeft = frames; }
  bool CoverPictureSaved() const override { return cover; }
  bool IsXboxFamily() const override { return xbox; }
  bool PlayerSceneExists() const override { return scene; }
  void SetTitleText(const std::wstring& text) override { title = text; }
  std::uint32_t level = 0xB000;
  bool cover = false, xbox = false, scene = true;
  int refreshes = 0, sceneStarts = 0, stamps = 0, framesLeft = 0;
  std::vector<std::wstring> messages;
  std::wstring title;
};

// A message with fewer than two commands is closed at once with result 0. A question is left open
// instead, its callback kept until the test calls Answer, so a test can check the state before the
// reply as well as after it.
struct Dialogs : vp::ui::IDialogHost {
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> onClosed) override {
    shown.push_back(r.content);
    if (r.commands.size() < 2) {
      onClosed(0);
    } else {
      pending = std::move(onClosed);
    }
    return true;
  }
  void Answer(bool yes) {
    // The callback is taken out and the slot cleared before the call, so a callback that asks
    // another question can store its own without losing it.
    auto f = std::move(pending);
    pending = nullptr;
    // ASSERT returns from Answer alone, not from the calling test, which goes on with a recorded
    // failure.
    ASSERT_TRUE(f) << "no question is open";
    f(yes ? 0 : 1);
  }
  std::vector<std::wstring> shown;
  std::function<void(int)> pending;
};

class UcEqvOptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatcher.BindToCurrentThread();
    Common::WindowGlobalData::CreateForCurrentWindow();
    // Page and stage commands go into one list as text, "page name a b" or "stage name a b", so a
    // test can match a whole line and can also check that nothing at all was sent.
    Common::WindowGlobalData::GetForCurrentWindow()->PageMessage = [this](const wchar_t* n, std::int64_t a,
                                                                          std::int64_t b) {
      sent.push_back(L"page " + std::wstring(n) + L" " + std::to_wstring(a) + L" " + std::to_wstring(b));
      return 0;
    };
    Common::PostStageCommand.Bind([this](const wchar_t* n, std::int64_t a, std::int64_t b) {
      sent.push_back(L"stage " + std::wstring(n) + L" " + std::to_wstring(a) + L" " + std::to_wstring(b));
      return 0;
    });
    vp::ui::RegisterDialogHost(&dispatcher, dialogs);
    // Taken before the test body changes anything; TearDown writes these values back, since the
    // options are global and would carry over into the next test.
    saved = Snapshot();
  }
  void TearDown() override {
    vp::ui::RegisterDialogHost(&dispatcher, nullptr);
    // The bound function captures this fixture, so it has to be removed before the fixture is
    // destroyed.
    Common::PostStageCommand.Unbind();
    Restore(saved);
  }
  using Fields = std::vector<std::int32_t>;
  // Snapshot and Restore pair values with options by position in this list. An option that a new
  // test changes has to be added here, or its value leaks into later tests.
  static std::vector<std::atomic<std::int32_t>*> All() {
    auto& o = Quenda::EqvOptions;
    return {&o.EQBandCount, &o.disableEQV, &o.eqvParticle, &o.eqvHintMsg, &o.eqvEngineId, &o.eqvBsColSP,
            &o.eqvRbStpM,   &o.eqvRbSpdM,  &o.eqvPfOn,     &o.eqvPfSrc,   &o.eqvPfFreq,   &o.eqvTfOn,
            &o.eqvTfCol,    &o.eqvTfMode,  &o.eqvWavCld,   &o.eqvWavY,    &o.eqvTouchFwMode, &o.styleScene};
  }
  static Fields Snapshot() {
    Fields f;
    // Atomics can't be copied, so their values are kept as plain integers.
    for (auto* p : All()) f.push_back(p->load());
    return f;
  }
  static void Restore(const Fields& f) {
    auto all = All();
    for (std::size_t i = 0; i < all.size(); ++i) *all[i] = f[i];
  }
  // Clears what opening itself sent, so that counts cover only the test's own actions. Set the
  // options a test depends on before calling this, because the controls are filled from them here.
  std::unique_ptr<UcEqvOption> Open() {
    auto p = std::make_unique<UcEqvOption>(host);
    p->ShowOptions(true);
    sent.clear();
    return p;
  }
  int Count(const std::wstring& line) const { return int(std::count(sent.begin(), sent.end(), line)); }

  vp::Dispatcher dispatcher;
  Host host;
  std::shared_ptr<Dialogs> dialogs = std::make_shared<Dialogs>();
  std::vector<std::wstring> sent;
  Fields saved;
};

// Builds the panel directly instead of through Open, which would throw away the commands sent
// while opening. Several values are picked so that a handler running by mistake would show: text
// colour 2 would open the picker, and engine 1 on this low feature level would be stored as 0 with
// a message.
TEST_F(UcEqvOptionTest, OpeningFillsEveryControlWithoutRunningTheSelectorHandlers) {
  auto& o = Quenda::EqvOptions;
  o.disableEQV = 1, o.eqvParticle = 0, o.eqvHintMsg = 1, o.eqvPfOn = 0, o.eqvTfOn = 1, o.eqvTouchFwMode = 0;
  o.eqvWavCld = 2, o.EQBandCount = 24, o.eqvBsColSP = 60, o.eqvRbStpM = 90, o.eqvRbSpdM = 30, o.eqvPfFreq = 150;
  o.eqvWavY = -10, o.eqvPfSrc = 1, o.eqvEngineId = 1, o.eqvTfCol = 2, o.eqvTfMode = 1;
  host.level = 0x9300;  // an engine handler would store 0 here
  UcEqvOption p(host);
  p.ShowOptions(true);
  EXPECT_EQ(p.GetVisibility(), vp::ui::Visibility::Visible);
  EXPECT_FALSE(p.Loading());
  // The box shows the opposite of the option: disableEQV 1 means unchecked.
  EXPECT_EQ(p.visualiserCheck->IsChecked(), false);
  EXPECT_EQ(p.particlesCheck->IsChecked(), false);
  EXPECT_EQ(p.hintsCheck->IsChecked(), true);
  EXPECT_EQ(p.pictureFwCheck->IsChecked(), false);
  EXPECT_EQ(p.textFwCheck->IsChecked(), true);
  EXPECT_EQ(p.waveCheck->IsChecked(), std::nullopt) << "2 opens in the third state";
  EXPECT_EQ(p.touchModeBox->SelectedIndex(), 0);
  EXPECT_DOUBLE_EQ(p.bandCountSlider->Value(), 24);
  EXPECT_DOUBLE_EQ(p.saturationSlider->Value(), 60);
  EXPECT_DOUBLE_EQ(p.hueStepSlider->Value(), 90);
  EXPECT_DOUBLE_EQ(p.hueSpeedSlider->Value(), 30);
  EXPECT_DOUBLE_EQ(p.frequencySlider->Value(), 150);
  EXPECT_DOUBLE_EQ(p.waveOffsetSlider->Value(), -10);
  EXPECT_EQ(p.pictureSourceBox->SelectedIndex(), 1);
  EXPECT_EQ(p.engineBox->SelectedIndex(), 1);
  EXPECT_EQ(p.textColourBox->SelectedIndex(), 2);
  EXPECT_EQ(p.textModeBox->SelectedIndex(), 1);
  EXPECT_EQ(o.eqvEngineId.load(), 1) << "the engine handler did not run";
  EXPECT_EQ(Count(L"page ShowArtFontPicker 0 0"), 0);
  EXPECT_EQ(Count(L"stage ResetEngine 1 0"), 0);
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_EQ(Count(L"stage SetFwImg 1 1"), 0) << "no cover picture saved: no picture sent";
  // Each row follows its own switch: pictures are off and text is on, so only the text row shows.
  EXPECT_EQ(p.pictureFwRow->GetVisibility(), vp::ui::Visibility::Collapsed);
  EXPECT_EQ(p.textFwRow->GetVisibility(), vp::ui::Visibility::Visible);
  p.closeButton->PerformClick();
  EXPECT_EQ(p.GetVisibility(), vp::ui::Visibility::Collapsed);
}

// Values are stored as trunc(value + 0.5), so 7.5 becomes 8. Below zero this differs from rounding
// to the nearest: -12.6 becomes -12.1 and then -12, not -13.
TEST_F(UcEqvOptionTest, SlidersStoreRoundedValuesAndPresetsMoveThem) {
  auto p = Open();
  p->bandCountSlider->SetValue(7.5);
  EXPECT_EQ(Quenda::EqvOptions.EQBandCount.load(), 8);
  EXPECT_EQ(Count(L"page BandCountChanged 8 0"), 1);
  // One click on the preset changes three options together: saturation, hue step and hue speed.
  p->preset2Button->PerformClick();
  EXPECT_EQ(Quenda::EqvOptions.eqvBsColSP.load(), 80);
  EXPECT_EQ(Quenda::EqvOptions.eqvRbStpM.load(), 100);
  EXPECT_EQ(Quenda::EqvOptions.eqvRbSpdM.load(), 7);
  p->waveOffsetSlider->SetValue(-12.6);
  EXPECT_EQ(Quenda::EqvOptions.eqvWavY.load(), -12) << "trunc(-12.6 + 0.5)";
}

// The first case passes both checks, the second fails on the feature level and the third on the
// platform, although its level is high enough. A refused engine is stored as 0 with one message,
// but the stage and the page are told of a reset in all three cases.
TEST_F(UcEqvOptionTest, EngineTheDeviceOrPlatformCannotRunFallsBackToTheBasicOne) {
  struct Case {
    bool xbox;
    std::uint32_t level;
    int stored;
    const wchar_t* text;
  } cases[] = {
      {false, 0xB000, 1, nullptr},
      {false, 0xA100, 0, L"This device may not support DX11 effect."},
      {true, 0xB000, 0, L"This platform may not support DX11 effect. You may try it on a PC."},
  };
  for (const auto& c : cases) {
    // Puts the selector at 0 on opening, so that choosing 1 below is a real change in each round.
    Quenda::EqvOptions.eqvEngineId = 0;
    host.xbox = c.xbox;
    host.level = c.level;
    // The dialog recorder lives as long as the fixture, so messages of the previous case have to
    // go.
    dialogs->shown.clear();
    auto p = Open();
    p->engineBox->SetSelectedIndex(1);
    EXPECT_EQ(Quenda::EqvOptions.eqvEngineId.load(), c.stored);
    if (c.text) {
      ASSERT_EQ(dialogs->shown.size(), 1u);
      EXPECT_EQ(dialogs->shown[0], c.text);
    } else {
      EXPECT_TRUE(dialogs->shown.empty());
    }
    EXPECT_EQ(Count(L"stage ResetEngine 0 0"), 1) << "the stage is reset all the same";
    EXPECT_EQ(Count(L"page EngineReset 0 0"), 1);
    EXPECT_EQ(p->engineBox->SelectedIndex(), 1) << "the selector is not moved back";
    // The dependent controls stay at full opacity even when 0 was stored, in line with the
    // selector still showing 1.
    EXPECT_EQ(p->engineDependent->Opacity(), 1.0);
  }
}

// Choosing source 1 only asks; the option changes once the answer is yes. A no puts the selector
// back to 0, and that step back sends no command either.
TEST_F(UcEqvOptionTest, PictureSourceQuestion) {
  Quenda::EqvOptions.eqvPfSrc = 0;
  auto p = Open();
  p->pictureSourceBox->SetSelectedIndex(1);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  dialogs->Answer(false);
  EXPECT_EQ(Quenda::EqvOptions.eqvPfSrc.load(), 0);
  EXPECT_EQ(p->pictureSourceBox->SelectedIndex(), 0);
  EXPECT_EQ(host.stamps, 0);
  EXPECT_TRUE(sent.empty()) << "no SetFwImg after a cancel";
  // On OK with a saved cover the picture goes to the stage.
  host.cover = true;
  // The cancel left the selector at 0, so this is a change again and opens a second question.
  p->pictureSourceBox->SetSelectedIndex(1);
  dialogs->Answer(true);
  EXPECT_EQ(Quenda::EqvOptions.eqvPfSrc.load(), 1);
  EXPECT_EQ(host.stamps, 1);
  EXPECT_EQ(Count(L"stage SetFwImg 1 1"), 1);
}

TEST_F(UcEqvOptionTest, ColourPickerWaveStatesAndDependentRows) {
  Quenda::EqvOptions.eqvTfCol = 0;
  auto p = Open();
  p->textColourBox->SetSelectedIndex(2);
  EXPECT_EQ(Count(L"page ShowArtFontPicker 0 0"), 1);
  EXPECT_EQ(Quenda::EqvOptions.eqvTfCol.load(), 2);
  // Colour is still 2 from the step above, so changing only the mode opens the picker a second
  // time.
  p->textModeBox->SetSelectedIndex(2);
  EXPECT_EQ(Count(L"page ShowArtFontPicker 0 0"), 2) << "one handler for both selectors";
  EXPECT_EQ(Quenda::EqvOptions.eqvTfMode.load(), 2);
  sent.clear();
  // Opening again fills the selectors with the stored colour 2 and mode 2 without running their
  // handler.
  p->ShowOptions(true);
  EXPECT_EQ(Count(L"page ShowArtFontPicker 0 0"), 0) << "opening with colour 2 opens no picker";

  Quenda::EqvOptions.eqvWavCld = 0;
  // The option was written behind the panel's back, so it is opened again to bring the check box
  // to 0 before the clicks.
  p->ShowOptions(true);
  std::vector<int> stored;
  for (int i = 0; i < 3; ++i) {
    // The box has three states, and each click moves one on: 0 to 1, 1 to 2, and 2 back to 0.
    p->waveCheck->PerformClick();
    stored.push_back(Quenda::EqvOptions.eqvWavCld.load());
  }
  EXPECT_EQ(stored, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(p->waveOffsetRow->GetVisibility(), vp::ui::Visibility::Collapsed) << "wave off: no offset row";
  // With the wave on, the offset row would show; styleScene 1 hides it and the check box all the
  // same, and both return with styleScene 0. UpdateDependentRows goes by the stored options, so no
  // click is needed.
  Quenda::EqvOptions.eqvWavCld = 1;
  Quenda::EqvOptions.styleScene = 1;
  p->UpdateDependentRows();
  EXPECT_EQ(p->waveCheck->GetVisibility(), vp::ui::Visibility::Collapsed);
  EXPECT_EQ(p->waveOffsetRow->GetVisibility(), vp::ui::Visibility::Collapsed);
  Quenda::EqvOptions.styleScene = 0;
  p->UpdateDependentRows();
  EXPECT_EQ(p->waveCheck->GetVisibility(), vp::ui::Visibility::Visible);
  EXPECT_EQ(p->waveOffsetRow->GetVisibility(), vp::ui::Visibility::Visible);
}

TEST_F(UcEqvOptionTest, ButtonsSendTheirCommands) {
  auto p = Open();
  // A click toggles, so the expected 0 relies on particles being on when the panel opens. The
  // switch also reaches the feed, where fireworksOn follows it.
  p->particlesCheck->PerformClick();
  EXPECT_EQ(Quenda::EqvOptions.eqvParticle.load(), 0);
  EXPECT_EQ(Quenda::EqvFeed.fireworksOn.load(), 0);
  EXPECT_EQ(Count(L"stage glbEqpUpdated 0 0"), 1);
  // Clicking the checked box turns the visualiser off, which is stored as disableEQV 1, and the
  // host is asked to refresh once.
  p->visualiserCheck->PerformClick();
  EXPECT_EQ(Quenda::EqvOptions.disableEQV.load(), 1);
  EXPECT_EQ(host.refreshes, 1);
  p->starLightButton->PerformClick();
  EXPECT_EQ(Count(L"stage FwKnlLight 1 0"), 1);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0], L"Star light image changed!");
  p->launchPictureFwButton->PerformClick();
  EXPECT_EQ(Count(L"stage LaunchImgFw 0 0"), 1);
  EXPECT_EQ(host.framesLeft, 720);
  EXPECT_FALSE(p->launchPictureFwButton->IsEnabled()) << "until its storyboard completes";
  p->customTextBox->SetText(L"Hi");
  // The text takes effect on this click; it goes both to the host's title and to the shared custom
  // text.
  p->applyTextButton->PerformClick();
  EXPECT_EQ(host.title, L"Hi");
  EXPECT_EQ(Quenda::EqvCustomText.Get(), L"Hi");
  // This button asks first. A no sends nothing, so after the second round, answered with yes, the
  // total is exactly one command.
  p->mouseFwButton->PerformClick();
  dialogs->Answer(false);
  EXPECT_EQ(Count(L"page MouseG 0 0"), 0);
  p->mouseFwButton->PerformClick();
  dialogs->Answer(true);
  EXPECT_EQ(Count(L"page MouseG 0 0"), 1);
  // This value is in the feed, not among the options that TearDown restores, so the test sets it
  // itself.
  Quenda::EqvFeed.fireworksOn = 0;
}

}  // namespace
