// The media panels driven as the user drives them, on a recording page: the
// video adjustment panel, the audio effects panel with its presets (pickers
// answered by a script), the drawn images-to-video panel over a folder of
// generated pictures, and the page side of the panels' change callables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>

#include "controls/common/backdrop.h"
#include "library/ui/folder_launch.h"
#include "media/audio/audio_effect_state.h"
#include "media/audio/audio_filter_graph.h"
#include "media/ui/media_ui.h"
#include "platform/core/dispatcher.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "platform/storage/pickers.h"
#include "platform/system/system.h"
#include "platform/ui/dialog_host.h"
#include "plugins/common/video_effect_params.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/media_panels_page.h"
#include "appshared/page_commands.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/page_options.h"

using namespace Quenda;
namespace fs = std::filesystem;

namespace {

// The static initialiser runs once, on the first call, so the folder is emptied and the
// environment set up a single time per process. The process id in the name keeps parallel runs
// apart. VORELPLAYER_HOME is overwritten, while the final 0 lets a VORELPLAYER_ASSETS already in
// the environment win.
const fs::path& Root() {
  static const fs::path root = [] {
    fs::path r = fs::temp_directory_path() / ("vp-media-ui-" + std::to_string(::getpid()));
    fs::remove_all(r);
    fs::create_directories(r / "home");
    ::setenv("VORELPLAYER_HOME", (r / "home").c_str(), 1);
    ::setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 0);
    return r;
  }();
  return root;
}

// Answers every dialog at once with the queued choice (0 when none is queued).
class ScriptedDialogs final : public vp::ui::IDialogHost {
 public:
  bool ShowMessageDialog(const vp::ui::MessageDialogRequest& r, std::function<void(int)> closed) override {
    texts.push_back(r.content);
    // The choice leaves the queue before the callback runs, so a dialog opened from inside that
    // callback gets the next answer and not this one again. The callback runs before this method
    // returns.
    const int choice = answers.empty() ? 0 : answers.front();
    if (!answers.empty()) answers.erase(answers.begin());
    closed(choice);
    return true;
  }
  std::vector<std::wstring> texts;
  std::vector<int> answers;
};

// The UI thread's dispatcher, dialogs, a settings store and fresh process-wide effect state.
class PanelTest : public ::testing::Test {
 protected:
  // Root() comes first so that the environment variables are set before the store and the panels
  // exist. The dispatcher is bound to the test thread, which therefore plays the UI thread and has
  // to run posted work itself through Pump or ProcessPending.
  void SetUp() override {
    Root();
    ui_.BindToCurrentThread();
    dialogs_ = std::make_shared<ScriptedDialogs>();
    vp::ui::RegisterDialogHost(&ui_, dialogs_);
    SetDeviceFacts({});
    store_ = std::make_unique<ZeJsonSetting>();
    ::GlobalSettings = store_.get();
    // The effect settings live in process-wide objects, so values left by an earlier test would
    // leak into this one. The lines below also make the options and the audio path agree on the
    // chain as the engine in use, with the master switch off.
    ResetAudioEffectDefaults();
    g_options.aeOn = false;
    g_options.aeSYS = true;
    GetAudioEffectGlobals().UseXAudioChain = true;
    GetXAudioEffectSettings().lastParameterMask = 0;
    TextFieldFocusCount = 0;
  }
  // The process-wide pointers are cleared here, while store_ and dialogs_ still exist. The
  // fixture's members are destroyed after TearDown, and GlobalSettings is a raw pointer that would
  // otherwise dangle between tests.
  void TearDown() override {
    vp::ui::RegisterDialogHost(&ui_, nullptr);
    vp::SetPickerProvider(nullptr);
    ::GlobalSettings = nullptr;
  }
  template <class P>
  bool Pump(P pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The condition is tested before the deadline, so one that came true in the last round still
    // counts. Waiting at most 10 ms a round lets the loop notice changes that other threads make
    // without posting work to this dispatcher.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui_.WaitForWork(std::chrono::milliseconds(10));
      ui_.ProcessPending();
    }
    return true;
  }
  // Clears the filter graph's rebuild request (a build takes it).
  static void TakeRebuild() {
    GetAudioFilterGraph().Build(GetAudioFilterSettings(), 48000, 3);
    // ASSERT macros return from the function they stand in, so a failure here ends this helper and
    // is recorded, but the calling test goes on with its next line.
    ASSERT_FALSE(GetAudioFilterGraph().RebuildPending());
  }

  vp::Dispatcher ui_;
  std::shared_ptr<ScriptedDialogs> dialogs_;
  std::unique_ptr<ZeJsonSetting> store_;
};

// ---- video adjustment ---------------------------------------------------------

class UcVideoAdjust : public PanelTest {
 protected:
  // The panel keeps the address of this block and writes its values straight into it. The panels
  // are locals of the test bodies, so they are gone before this member is.
  VideoEffectParams params_;
  std::vector<bool> calls_;
  std::shared_ptr<Quenda::UcVideoAdjust> Make() {
    auto p = Quenda::UcVideoAdjust::Create(&params_);
    // The callable is attached after Create has returned, so calls_ holds nothing from applying
    // the stored state. That is why a test can expect exactly one entry after a single switch.
    p->ChangeCallback = [this](bool on) { calls_.push_back(on); };
    return p;
  }
};

// With only "VeOn" stored, the four sliders fall back to the suggested values, and the same values
// must reach the parameter block. The sliders hold doubles and the block floats, so 1.15 is
// compared with the block after the same narrowing.
TEST_F(UcVideoAdjust, FreshStoreShowsTheSuggestedValuesAndWritesThem) {
  store_->SetInt("VeOn", 1);
  auto p = Make();
  const double want[4] = {0.97, 1.05, 1.15, 0.0};
  const float got[4] = {params_.brightness, params_.contrast, params_.saturation, params_.hue};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(p->Slider(i).Value(), want[i]) << i;
    EXPECT_FLOAT_EQ(got[i], static_cast<float>(want[i])) << i;
  }
  EXPECT_TRUE(p->EffectOn());
  EXPECT_EQ(p->EffectParams(), &params_);
  EXPECT_NE(p->BackDrop(), nullptr);
}

TEST_F(UcVideoAdjust, NeutralAndSuggestedStoreTheirValuesAndRunTheCallable) {
  store_->SetInt("VeOn", 1);
  auto p = Make();
  p->NeutralButton().PerformClick();
  EXPECT_EQ(store_->GetDouble("VeB", 0), 1.0);
  EXPECT_EQ(store_->GetDouble("VeC", 0), 1.0);
  EXPECT_EQ(store_->GetDouble("VeS", 0), 1.0);
  // The second argument is what GetDouble returns for a missing key. It is 9 here because the
  // expected value is 0, which a default of 0 would also give when nothing had been stored.
  EXPECT_EQ(store_->GetDouble("VeH", 9), 0.0);
  EXPECT_FLOAT_EQ(params_.saturation, 1.0f);
  ASSERT_FALSE(calls_.empty());
  EXPECT_TRUE(calls_.back());
  p->SuggestedButton().PerformClick();
  EXPECT_DOUBLE_EQ(store_->GetDouble("VeS", 0), 1.15);
  EXPECT_FLOAT_EQ(params_.contrast, 1.05f);
}

// Switching off stores 0 and dims the controls to 0.3, but leaves the block's numbers alone:
// brightness stays at the stored 1.3. Consumers learn of the off state through the callable and
// EffectOn, not from neutral values in the block.
TEST_F(UcVideoAdjust, OffDimsTheControlsKeepsTheBlockAndRunsTheCallable) {
  store_->SetInt("VeOn", 1);
  store_->SetDouble("VeB", 1.3);
  auto p = Make();
  EXPECT_FLOAT_EQ(params_.brightness, 1.3f);
  p->OnSwitch().SetIsOn(false);
  EXPECT_DOUBLE_EQ(p->Container().Opacity(), 0.3);
  EXPECT_FALSE(p->Slider(0).IsEnabled());
  EXPECT_FALSE(p->SharpenSwitch().IsEnabled());
  EXPECT_EQ(store_->GetInt("VeOn", 9), 0);
  EXPECT_FALSE(p->EffectOn());
  EXPECT_FLOAT_EQ(params_.brightness, 1.3f);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(calls_[0]);
  p->OnSwitch().SetIsOn(true);
  EXPECT_DOUBLE_EQ(p->Container().Opacity(), 1.0);
  EXPECT_TRUE(p->Slider(0).IsEnabled());
}

TEST_F(UcVideoAdjust, ASliderMovedBeforeTheStoredStateIsAppliedChangesNothing) {
  // Built directly instead of through Create, so the stored state has not been applied yet. In
  // that state a slider's change must be ignored, or the controls' start values could overwrite
  // the user's stored ones while the panel is being set up.
  Quenda::UcVideoAdjust p(&params_);
  p.ChangeCallback = [this](bool on) { calls_.push_back(on); };
  p.Slider(0).SetValue(1.8);
  EXPECT_FLOAT_EQ(params_.brightness, 1.0f);
  EXPECT_FALSE(store_->HasKey("VeB"));
  EXPECT_TRUE(calls_.empty());
}

TEST_F(UcVideoAdjust, SharpenAndCloseSaveTheSixKeys) {
  // The file is deleted first, so the store is loaded from a path that does not exist and Close
  // has to create it. Finding the file later therefore proves that this run wrote it.
  const fs::path file = Root() / "ve-lcglobal.jss";
  fs::remove(file);
  store_->Load(file.string());
  store_->SetInt("VeOn", 1);
  auto p = Make();
  p->SharpenSwitch().SetIsOn(true);
  EXPECT_EQ(params_.sharpen, 1u);
  p->Slider(3).SetValue(30);
  EXPECT_FLOAT_EQ(params_.hue, 30.0f);
  p->Close();
  EXPECT_EQ(p->GetVisibility(), vp::ui::Visibility::Collapsed);
  // A second store reads the file back, which shows that the values reached the disk and not just
  // the memory of store_. Contrast and saturation were not touched by this test, yet their keys
  // must be there too.
  ZeJsonSetting saved;
  ASSERT_TRUE(saved.Load(file.string()));
  for (const char* key : {"VeOn", "VeB", "VeC", "VeS", "VeH", "VeSharpen"}) EXPECT_TRUE(saved.HasKey(key)) << key;
  EXPECT_EQ(saved.GetInt("VeSharpen", 0), 1);
  EXPECT_EQ(saved.GetDouble("VeH", 0), 30.0);
}

// ---- audio effects ------------------------------------------------------------

class UcAudioEffect : public PanelTest {
 protected:
  // The base SetUp has to run first because it resets the effect state and the options that Create
  // reads. The "temp" folder is needed by the presets, which pass through a temporary file there
  // on their way out and in.
  void SetUp() override {
    PanelTest::SetUp();
    agent_ = std::make_unique<CFileAgentWinRT>(Root() / "local", Root() / "temp", Root() / "roaming");
    fs::create_directories(Root() / "local");
    fs::create_directories(Root() / "temp");
  }
  std::shared_ptr<Quenda::UcAudioEffect> Make() {
    auto p = Quenda::UcAudioEffect::Create(agent_.get());
    // Attached after Create, so pageCalls_ counts what happens from here on. Unchecking the engine
    // box in MakeFilter already makes one such call, which tests have to allow for: they expect 1
    // or compare with a count taken beforehand.
    p->PageCallback = [this] { ++pageCalls_; };
    return p;
  }
  // The panel on the filter graph, its bands built.
  std::shared_ptr<Quenda::UcAudioEffect> MakeFilter() {
    auto p = Make();
    p->EngineBox().SetIsChecked(false);
    EXPECT_TRUE(p->FilterPanelBuilt());
    return p;
  }
  std::unique_ptr<CFileAgentWinRT> agent_;
  int pageCalls_ = 0;
};

TEST_F(UcAudioEffect, DefaultsAreTheDesignedLevelsWithEqualiserAndLimiterOn) {
  auto p = Make();
  const int levels[4] = {67, 43, 78, 67};
  const auto& xa = GetXAudioEffectSettings();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(xa.eqLevels[i], levels[i]);
    EXPECT_EQ(p->XAudioBand(i).GetValue(), levels[i]);
    EXPECT_TRUE(p->XAudioBand(i).InnerSlider().IsEnabled()) << "the equaliser is on";
    EXPECT_EQ(p->XAudioBand(i).ValueFormatMode(), 1);
  }
  EXPECT_TRUE(p->XAudioEqSwitch().IsOn());
  EXPECT_TRUE(p->LimiterSwitch().IsOn());
  EXPECT_FALSE(p->EchoSwitch().IsOn());
  EXPECT_FALSE(p->DelaySlider().IsEnabled());
  EXPECT_EQ(p->LoudnessText().Text(), L"Loudness: 1000");
  EXPECT_EQ(p->DelayText().Text(), L"Delay: 500 ms");
  EXPECT_EQ(p->DecayText().Text(), L"Decay: 5 s");
  // The band sliders' thumb texts.
  EXPECT_EQ(p->XAudioBand(0).ThumbText(67), std::wstring(1, wchar_t(0x1F53C)) + L"34%");
  EXPECT_EQ(p->XAudioBand(1).ThumbText(43), std::wstring(1, wchar_t(0x1F53D)) + L"14%");
  EXPECT_EQ(p->XAudioBand(0).ThumbText(1), L"MIN");
  EXPECT_EQ(xa.lastParameterMask, 255) << "construction applies everything";
  EXPECT_TRUE(p->Loaded());
}

// The equaliser and echo values come from the store, the master switch from g_options.
// SaveEffectSettings then writes the whole state back, including "aeLmtLnTh", which was not stored
// before and gets the default loudness of 1000.
TEST_F(UcAudioEffect, StoredSettingsAndTheMasterSwitchComeBack) {
  store_->SetInt("aeEqv2", 12);
  store_->SetInt("aeEchON", 1);
  store_->SetInt("aeEchDelay", 750);
  g_options.aeOn = true;
  auto p = Make();
  EXPECT_EQ(GetXAudioEffectSettings().eqLevels[2], 12);
  EXPECT_TRUE(p->EchoSwitch().IsOn());
  EXPECT_TRUE(p->DelaySlider().IsEnabled());
  EXPECT_EQ(p->DelayText().Text(), L"Delay: 750 ms");
  EXPECT_TRUE(p->MasterSwitch().IsOn());
  EXPECT_TRUE(p->EffectsArea().IsHitTestVisible());
  Quenda::UcAudioEffect::SaveEffectSettings();
  EXPECT_EQ(store_->GetInt("aeEchDelay", 0), 750);
  EXPECT_EQ(store_->GetInt("aeEqv2", 0), 12);
  EXPECT_EQ(store_->GetInt("aeLmtLnTh", 0), 1000);
}

TEST_F(UcAudioEffect, TheStoredEngineIsTheOneHeard) {
  // The page loaded "aeSYS" into its options; the audio path still has its start value.
  const struct {
    // Each row starts the audio path on the opposite of the stored choice, so the test passes only
    // if creating the panel carries the stored engine over to the audio path. With equal values a
    // missing transfer would go unnoticed.
    bool stored, audioPathBefore;
  } rows[] = {{false, true}, {true, false}};
  for (const auto& r : rows) {
    g_options.aeSYS = r.stored;
    GetAudioEffectGlobals().UseXAudioChain = r.audioPathBefore;
    auto p = Make();
    EXPECT_EQ(GetAudioEffectGlobals().UseXAudioChain.load(), r.stored);
    EXPECT_EQ(p->EngineBox().IsChecked() == true, r.stored);
    p->Show(true);
    EXPECT_EQ(p->XAudioArea().GetVisibility() == vp::ui::Visibility::Visible, r.stored);
    EXPECT_EQ(p->FilterArea().GetVisibility() == vp::ui::Visibility::Visible, !r.stored);
  }
}

TEST_F(UcAudioEffect, ARefreshUpdatesTheTextsWithoutApplying) {
  auto p = Make();
  auto& xa = GetXAudioEffectSettings();
  // -7 is a marker that none of the masks seen in these tests equals, so any apply would replace
  // it. The fields below are written directly, behind the panel's back, and RefreshControls must
  // move the sliders to them without their change handlers applying anything.
  xa.lastParameterMask = -7;
  xa.limiterLoudness = 1500;
  xa.echoDelayMs = 40;
  xa.eqLevels[1] = 90;
  p->RefreshControls();
  EXPECT_EQ(p->LoudnessText().Text(), L"Loudness: 1500");
  EXPECT_EQ(p->DelayText().Text(), L"Delay: 40 ms");
  EXPECT_EQ(p->XAudioBand(1).GetValue(), 90);
  EXPECT_EQ(xa.lastParameterMask, -7) << "nothing was applied";
  EXPECT_FALSE(p->Refreshing());
}

TEST_F(UcAudioEffect, ChangesGoToTheEngineInUse) {
  auto p = Make();
  auto& xa = GetXAudioEffectSettings();
  auto& f = GetAudioFilterSettings();
  // The chain: its fields, the mask of the change, and a rebuild request.
  TakeRebuild();
  p->LoudnessSlider().SetValue(1200);
  EXPECT_EQ(xa.limiterLoudness, 1200);
  // The mask names the group of the latest change and is replaced, not accumulated: 4 after the
  // loudness, 8 after an equaliser band, 1 after the echo delay. Applying everything gives 255.
  EXPECT_EQ(xa.lastParameterMask, 4);
  EXPECT_TRUE(GetAudioFilterGraph().RebuildPending());
  p->XAudioBand(3).SetValue(20);
  EXPECT_EQ(xa.eqLevels[3], 20);
  EXPECT_EQ(xa.lastParameterMask, 8);
  // The echo is off by default, so this slider is disabled for the user. Setting its value from
  // code is still handled like a move and marks the echo group.
  p->DelaySlider().SetValue(900);
  EXPECT_EQ(xa.lastParameterMask, 1);
  // The filter graph: the bands' gains, the chain's mask untouched.
  auto q = MakeFilter();
  EXPECT_FALSE(GetAudioEffectGlobals().UseXAudioChain.load());
  EXPECT_FALSE(g_options.aeSYS.load());
  EXPECT_EQ(pageCalls_, 1) << "the engine choice asks the page to reopen";
  // A marker again: changes made on the filter graph must leave the chain's mask as it is.
  // TakeRebuild has to come before each checked change, since a request still pending from an
  // earlier one would satisfy the check by itself.
  xa.lastParameterMask = 77;
  TakeRebuild();
  q->FilterBand(3).SetValue(4.5);
  EXPECT_EQ(f.bandGains[3], 4.5);
  EXPECT_TRUE(GetAudioFilterGraph().RebuildPending());
  EXPECT_EQ(xa.lastParameterMask, 77);
  TakeRebuild();
  q->FilterEqSwitch().SetIsOn(false);
  EXPECT_EQ(f.eqOn, 0u);
  EXPECT_TRUE(GetAudioFilterGraph().RebuildPending());
  q->ChorusBox().SetIsChecked(true);
  EXPECT_EQ(f.chorusOn, 1u);
}

// The slider holds a step, not a time: 0 reads 500 ms and 2 reads 2500 ms, which fits 500 + 1000 *
// step. The setting stores the step, so dynNormWindow is 2 and not 2500. A click on Apply disables
// that button until the next change.
TEST_F(UcAudioEffect, TheNormaliserWindowShowsMilliseconds) {
  auto p = MakeFilter();
  p->WindowSlider().SetValue(0);
  EXPECT_EQ(p->WindowSlider().ValueText().Text(), L"500 ms");
  p->WindowSlider().SetValue(2);
  EXPECT_EQ(p->WindowSlider().ValueText().Text(), L"2500 ms");
  EXPECT_TRUE(p->ApplyButton().IsEnabled()) << "a change enables Apply";
  p->ApplyButton().PerformClick();
  EXPECT_FALSE(p->ApplyButton().IsEnabled());
  EXPECT_EQ(GetAudioFilterSettings().dynNormWindow, 2);
}

TEST_F(UcAudioEffect, FrequencySetTags) {
  auto p = MakeFilter();
  auto& f = GetAudioFilterSettings();
  const struct {
    // A tag that reads as a non-zero number picks set 1, while "0" and the empty tag pick set 0;
    // "7" must not be used as an index, as the label and frequency tables are looked up by this
    // value. Rows 2 and 4 choose the set already in use and still have to request a rebuild.
    const wchar_t* tag;
    unsigned set;
  } rows[] = {{L"1", 1}, {L"7", 1}, {L"0", 0}, {L"", 0}, {L"1", 1}};
  for (const auto& r : rows) {
    TakeRebuild();
    p->OnFreqSetChosen(r.tag);
    EXPECT_EQ(f.freqSet, r.set) << r.tag;
    EXPECT_EQ(p->FilterBand(0).TitleText().Text(), EqBandLabels::FilterSets[r.set][0]) << r.tag;
    EXPECT_EQ(f.bandFreqs[9], EqBandFrequencySets[r.set][9]);
    EXPECT_TRUE(GetAudioFilterGraph().RebuildPending()) << r.tag;
  }
}

// Two kinds of dimming are told apart by their opacity: 0.3 for the whole effects area while the
// master switch is off, 0.5 for the equaliser while the normaliser is on. Dimmed areas also stop
// taking input, but the engine box must keep working with the master switch off.
TEST_F(UcAudioEffect, DimmingOfTheAreas) {
  auto p = Make();
  ASSERT_FALSE(p->MasterSwitch().IsOn());
  p->Show(true);
  EXPECT_DOUBLE_EQ(p->EffectsArea().Opacity(), 0.3);
  EXPECT_FALSE(p->EffectsArea().IsHitTestVisible());
  // The engine choice still switches the visible area.
  p->EngineBox().SetIsChecked(false);
  EXPECT_EQ(p->FilterArea().GetVisibility(), vp::ui::Visibility::Visible);
  EXPECT_EQ(p->XAudioArea().GetVisibility(), vp::ui::Visibility::Collapsed);
  p->MasterSwitch().SetIsOn(true);
  EXPECT_TRUE(g_options.aeOn.load());
  EXPECT_DOUBLE_EQ(p->EffectsArea().Opacity(), 1.0);
  // The normaliser dims the equaliser and echo/chorus areas.
  p->NormaliserBox().SetIsChecked(true);
  EXPECT_EQ(GetAudioFilterSettings().dynNormOn, 1u);
  EXPECT_DOUBLE_EQ(p->FilterEqArea().Opacity(), 0.5);
  EXPECT_FALSE(p->EchoChorusArea().IsHitTestVisible());
  EXPECT_EQ(p->NormaliserOptions().GetVisibility(), vp::ui::Visibility::Visible);
  p->NormaliserBox().SetIsChecked(false);
  EXPECT_DOUBLE_EQ(p->FilterEqArea().Opacity(), 1.0);
  EXPECT_EQ(p->NormaliserOptions().GetVisibility(), vp::ui::Visibility::Collapsed);
}

TEST_F(UcAudioEffect, ShowJoinsTheHostWithTheBackdropOnce) {
  auto host = vp::MakeRef<vp::ui::Grid>();
  auto p = Make();
  p->Host = host;
  p->Show(true);
  // The second Show is the point of the test: it must not add the panel to the host again, so the
  // host still has one child. Closing takes the panel out of the host besides collapsing it.
  p->Show(true);
  EXPECT_EQ(host->Children().Size(), 1u);
  ASSERT_NE(p->BackDrop(), nullptr);
  EXPECT_EQ(p->ContentPanel().Children().GetAt(0), static_cast<vp::ui::UIElement*>(p->BackDrop()));
  EXPECT_EQ(p->ContentPanel().Background(), (vp::ui::Color{32, 8, 8, 8}));
  p->CloseButton().PerformClick();
  EXPECT_EQ(host->Children().Size(), 0u);
  EXPECT_EQ(p->GetVisibility(), vp::ui::Visibility::Collapsed);
  // A phone makes no backdrop.
  SetDeviceFacts({false, true, false, 7});
  // The device facts are process-wide and have to be set before the panel is made and shown. The
  // next test's SetUp puts the defaults back.
  auto q = Make();
  q->Show(true);
  EXPECT_EQ(q->BackDrop(), nullptr);
}

TEST_F(UcAudioEffect, BandSlidersAreNeverNarrowerThan30) {
  auto p = MakeFilter();
  // No window runs a layout pass here, so both areas are measured and arranged by hand to give
  // them a real size before LayoutBandSliders reads it. At a width of 100 the shares would be 25
  // for four bands and 10 for ten, and both are raised to 30. The bands then run past the area:
  // the tenth starts at 270.
  for (auto* area : {&p->XAudioBandArea(), &p->FilterBandArea()}) {
    area->SetWidth(100);
    area->Measure({100, 200});
    area->Arrange({0, 0, 100, 200});
  }
  p->LayoutBandSliders();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p->XAudioBand(i).Width(), 30);
    EXPECT_EQ(p->XAudioBand(i).Margin().Left, 30.0 * i);
  }
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(p->FilterBand(i).Width(), 30);
    EXPECT_EQ(p->FilterBand(i).Margin().Left, 30.0 * i);
  }
  for (auto* area : {&p->XAudioBandArea(), &p->FilterBandArea()}) {
    area->SetWidth(800);
    area->Measure({800, 200});
    area->Arrange({0, 0, 800, 200});
  }
  p->LayoutBandSliders();
  // At 800 the shares are above the minimum again: 800 / 4 = 200 puts the fourth band at 3 * 200 =
  // 600, and 800 / 10 = 80 is the width of a filter band.
  EXPECT_EQ(p->XAudioBand(3).Margin().Left, 600);
  EXPECT_EQ(p->FilterBand(9).Width(), 80);
}

TEST_F(UcAudioEffect, ResetRestoresBothEnginesAndKeepsTheCustomText) {
  auto p = MakeFilter();
  auto& f = GetAudioFilterSettings();
  auto& xa = GetXAudioEffectSettings();
  p->CustomFilterBox().SetIsChecked(true);
  EXPECT_EQ(p->CustomFilterArea().GetVisibility(), vp::ui::Visibility::Visible);
  // The setting gets the text without the surrounding blanks, tab and line ends, while the box
  // keeps exactly what was typed. The reset further down clears the setting but must not touch the
  // box, so the user can set the same filter again.
  p->CustomFilterText().SetText(L"  volume=0.5\t\r\n");
  p->SetButton().PerformClick();
  EXPECT_EQ(f.customFilter, "volume=0.5");
  EXPECT_EQ(f.customFilterOn, 1);
  p->OnFreqSetChosen(L"1");
  p->FilterBand(2).SetValue(-9);
  // Written directly because the filter graph is in use at this point. The reset has to restore
  // the chain's level to 67 as well, although its controls are not the ones showing.
  xa.eqLevels[0] = 5;
  // "No" changes nothing.
  dialogs_->answers = {1};
  // The dialog gives the index of the button: 1 is "No" and 0 confirms. The values changed above
  // must survive the first click and go back to their defaults on the second, where band 2 returns
  // to 3.0 and not to 0.
  p->ResetButton().PerformClick();
  EXPECT_EQ(f.freqSet, 1u);
  EXPECT_EQ(f.bandGains[2], -9);
  ASSERT_EQ(dialogs_->texts.size(), 1u);
  EXPECT_EQ(dialogs_->texts[0], L"Reset all audio effects to their defaults?");
  dialogs_->answers = {0};
  p->ResetButton().PerformClick();
  EXPECT_EQ(f.freqSet, 0u);
  EXPECT_EQ(f.customFilterOn, 0);
  EXPECT_EQ(f.bandGains[2], 3.0);
  EXPECT_EQ(p->FilterBand(2).GetValue(), 3.0);
  EXPECT_EQ(xa.eqLevels[0], 67);
  EXPECT_EQ(p->XAudioBand(0).GetValue(), 67);
  EXPECT_EQ(p->CustomFilterText().Text(), L"  volume=0.5\t\r\n");
  EXPECT_TRUE(p->Loaded());
}

// The mask starts at 3 so that the expected 255 must come from the reset itself. 255 has all eight
// low bits set and so includes the 1, 4 and 8 that single changes produce.
TEST_F(UcAudioEffect, ResetOnTheChainAppliesAllFourGroups) {
  auto p = Make();
  GetXAudioEffectSettings().lastParameterMask = 3;
  dialogs_->answers = {0};
  p->ResetToDefaults();
  EXPECT_EQ(GetXAudioEffectSettings().lastParameterMask, 255);
}

TEST_F(UcAudioEffect, CustomFilterRefusedOrUnchecked) {
  auto p = MakeFilter();
  auto& f = GetAudioFilterSettings();
  p->CustomFilterBox().SetIsChecked(true);
  // amovie is an FFmpeg source that opens a file by its path, and the panel must refuse it: the
  // setting stays off and empty, an error is shown, and the page is still called once. volume=0.5
  // merely changes passing samples and is accepted below.
  p->CustomFilterText().SetText(L"amovie=/etc/passwd");
  const int before = pageCalls_;
  p->SetButton().PerformClick();
  EXPECT_EQ(f.customFilterOn, 0);
  EXPECT_TRUE(f.customFilter.empty());
  ASSERT_FALSE(dialogs_->texts.empty());
  EXPECT_EQ(dialogs_->texts.back().rfind(L"ERROR!  ", 0), 0u);
  EXPECT_EQ(pageCalls_, before + 1);
  p->CustomFilterText().SetText(L"volume=0.5");
  p->SetButton().PerformClick();
  EXPECT_EQ(f.customFilterOn, 1);
  p->CustomFilterBox().SetIsChecked(false);
  EXPECT_EQ(f.customFilterOn, 0);
  EXPECT_TRUE(f.customFilter.empty());
  EXPECT_EQ(p->CustomFilterArea().GetVisibility(), vp::ui::Visibility::Collapsed);
}

// The media thread builds the graph before each block while the user types,
// sets and unchecks the custom filter: every build takes one whole setting.
TEST_F(UcAudioEffect, CustomFilterSetWhileTheMediaThreadBuilds) {
  auto p = MakeFilter();
  p->CustomFilterBox().SetIsChecked(true);
  // The texts cover a plain filter, one with blanks around it, an empty one and one with a
  // trailing comma. The cleaned forms are those in the set of chains below: " bass=g=3 " must
  // arrive as "bass=g=3" and "treble=g=-2," without its comma.
  const std::wstring texts[] = {L"volume=0.5", L" bass=g=3 ", L"", L"treble=g=-2,"};
  std::atomic<bool> done{false}, failed{false};
  std::atomic<int> builds{0};
  // Needs no lock: the media thread alone writes it, and the test reads it after the join.
  std::vector<std::string> descriptions;
  std::thread media([&] {
    AudioFilterGraph& g = GetAudioFilterGraph();
    while (!done.load()) {
      // Asking for a rebuild in each round makes Build do the work again, so it keeps reading the
      // settings while the test thread changes them. Without the request a round could pass
      // without touching the custom filter.
      g.RequestRebuild();
      if (g.Build(GetAudioFilterSettings(), 48000, 3) != 0) {
        failed = true;
        descriptions.push_back(g.LastError() + ": " + g.Description());
        return;
      }
      descriptions.push_back(g.Description());
      ++builds;
    }
  });
  // Runs at least 40 rounds and goes on until 20 builds have finished, so the two threads really
  // overlap even when the builder starts late. Every fifth round unchecks and checks the box
  // instead of setting a text. A failed build ends the loop, since the count would then stop
  // growing.
  for (int i = 0; (i < 40 || builds.load() < 20) && !failed.load(); ++i) {
    if (i % 5 == 4) {
      p->CustomFilterBox().SetIsChecked(false);
      p->CustomFilterBox().SetIsChecked(true);
      continue;
    }
    p->CustomFilterText().SetText(texts[i % 4]);
    p->SetButton().PerformClick();
  }
  done = true;
  // The join must come before the first ASSERT. A failing ASSERT returns from the test, and
  // destroying a thread that is still joinable terminates the process.
  media.join();
  ASSERT_FALSE(failed.load()) << descriptions.back();
  EXPECT_TRUE(dialogs_->texts.empty()) << "every text is allowed";
  // The piece before the format filter is a band or one of the chains, whole.
  const std::set<std::string> chains = {"volume=0.5", "bass=g=3", "treble=g=-2"};
  for (const std::string& d : descriptions) {
    const std::size_t at = d.find("aformat=");
    ASSERT_NE(at, std::string::npos) << d;
    if (at == 0) continue;
    // Cuts the comma before the format filter, then takes what follows the last remaining comma.
    // From "equalizer=...,volume=0.5,aformat=..." the head is "equalizer=...,volume=0.5" and the
    // last piece "volume=0.5". None of the chains contains a comma, so a mixture of two settings
    // would match neither the set nor a band.
    const std::string head = d.substr(0, at - 1);
    const std::string last = head.substr(head.rfind(',') == std::string::npos ? 0 : head.rfind(',') + 1);
    EXPECT_TRUE(last.rfind("equalizer=", 0) == 0 || chains.count(last)) << d;
  }
  // With the other thread gone, one more build checks that the text set last does reach the graph,
  // directly before the format filter. The loop above accepts descriptions without any custom
  // chain and could not show this.
  p->CustomFilterText().SetText(L"volume=0.5");
  p->SetButton().PerformClick();
  GetAudioFilterGraph().RequestRebuild();
  ASSERT_EQ(GetAudioFilterGraph().Build(GetAudioFilterSettings(), 48000, 3), 0);
  EXPECT_NE(GetAudioFilterGraph().Description().find("volume=0.5,aformat="), std::string::npos);
}

TEST_F(UcAudioEffect, FocusCountAndPaste) {
  auto p = MakeFilter();
  // A lost focus without a matching gain must leave the count at 0. The count is unsigned, so a
  // plain decrement would wrap round to a huge number and make it look as if a text field had the
  // focus.
  p->CustomFilterText().LostFocus(&p->CustomFilterText());
  EXPECT_EQ(TextFieldFocusCount.load(), 0u) << "never below 0";
  p->CustomFilterText().GotFocus(&p->CustomFilterText());
  EXPECT_EQ(TextFieldFocusCount.load(), 1u);
  p->CustomFilterText().LostFocus(&p->CustomFilterText());
  p->CustomFilterText().LostFocus(&p->CustomFilterText());
  EXPECT_EQ(TextFieldFocusCount.load(), 0u);
  // 3000 characters are more than the box takes. The pasted text must be cut to at most 1024
  // characters, yet more than 1000 have to remain, so dropping the whole paste would fail as well.
  ASSERT_EQ(vp::sys::SetClipboardText(std::string(3000, 'a')), S_OK);
  p->PasteButton().PerformClick();
  EXPECT_GT(p->CustomFilterText().Text().size(), 1000u);
  EXPECT_LE(p->CustomFilterText().Text().size(), 1024u);
}

// The panel's settings reach the filter graph: a 1 kHz tone through the
// effect callback gains the band's 6 dB.
TEST_F(UcAudioEffect, ABandGainReachesThePlayback) {
  auto p = MakeFilter();
  p->MasterSwitch().SetIsOn(true);
  // The default gains are not all zero (band 2 starts at 3 dB), and neighbouring bands would also
  // act on the tone. Flattening them first leaves band 5 as the one that changes the level.
  p->FilterFlatButton().PerformClick();
  p->FilterBand(5).SetValue(6.0);  // 1 kHz in frequency set 0
  ASSERT_EQ(GetAudioFilterSettings().bandGains[5], 6.0);
  GetAudioEffectGlobals().AudioEffectsActive = true;
  const int frames = 1024, rate = 48000;
  // Interleaved stereo floats, two samples a frame, which makes the blockAlign of 8 bytes below.
  // The same buffer serves as input and output, so the tone is written afresh at the start of each
  // round.
  std::vector<float> block(frames * 2);
  double inSum = 0, outSum = 0;
  long n = 0;
  for (int b = 0; b < 60; ++b) {
    for (int i = 0; i < frames; ++i) {
      // The phase runs on from b * frames + i, so the sine has no jump between blocks. With an
      // amplitude of 0.25, a gain of 6 dB reaches about 0.5 and stays clear of full scale.
      const float v = 0.25f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * (b * frames + i) / rate));
      block[2 * i] = block[2 * i + 1] = v;
      // The first 40 blocks, about 0.85 s at 48 kHz, are left out of both sums so that the filters
      // have settled. The last 20 blocks are measured.
      if (b >= 40) inSum += double(v) * v;
    }
    AudioBlockMessage in{};
    in.kind = InputArrived;
    in.input = block.data();
    in.frameCount = frames;
    in.channelCount = 2;
    in.sampleRate = rate;
    in.blockAlign = 8;
    ProcessAudioEffectBlock(&in);
    AudioBlockMessage out = in;
    out.kind = ProduceOutput;
    out.output = block.data();
    ProcessAudioEffectBlock(&out);
    // A block can pass without output, so the written frames are counted in n and the output is
    // averaged over those alone. The sum runs over both channels and is halved to match inSum,
    // which takes one value a frame.
    if (b >= 40 && out.outputWritten) {
      for (float v : block) outSum += double(v) * v / 2;
      n += frames;
    }
  }
  // The flag is process-wide, so it is cleared before the ASSERT below can leave the test. That
  // check wants output from more than 10 of the 20 measured blocks, which also rules out a
  // division by zero.
  GetAudioEffectGlobals().AudioEffectsActive = false;
  ASSERT_GT(n, frames * 10);
  // Ratio of mean powers in decibels: the input is averaged over its 20 * 1024 = 20480 frames, the
  // output over n. Doubling the amplitude makes the power ratio 4, and 10 * log10(4) is about
  // 6.02.
  const double gainDb = 10 * std::log10((outSum / n) / (inSum / (20.0 * frames)));
  EXPECT_NEAR(gainDb, 6.0, 0.5) << GetAudioFilterGraph().Description();
}

// ---- presets -------------------------------------------------------------------

TEST(EqPreset, GainsReadFromAFile) {
  const struct {
    const char* json;
    bool has;
    // Values are limited to -12..12, so 1e6 reads as 12 and -1e6 as -12. An entry that is not a
    // number counts as 0 but keeps its place, so later bands do not shift. A "bandsValue" that is
    // no array still counts as present and gives all zeros.
    std::vector<double> first;  // expected bands from 0; the rest 0
  } rows[] = {
      {R"({"bandsValue":[1,2,3,4,5]})", true, {1, 2, 3, 4, 5}},
      {R"({"bandsValue":[1e6,"x",-1e6,null,2.5]})", true, {12, 0, -12, 0, 2.5}},
      {R"({"bandsFreq":[1,2]})", false, {}},
      {R"({"bandsValue":7})", true, {}},
  };
  for (const auto& r : rows) {
    ZeJsonSetting s;
    ASSERT_TRUE(s.LoadFromText(r.json));
    double gains[32];
    // 99 lies outside the range a preset can produce. It tells a gain that was left alone, as
    // required when the key is missing, from one that was set to 0.
    std::fill(std::begin(gains), std::end(gains), 99.0);
    EXPECT_EQ(ReadPresetGains(s, gains), r.has) << r.json;
    if (!r.has) {
      EXPECT_EQ(gains[0], 99.0);
      continue;
    }
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(gains[i], i < r.first.size() ? r.first[i] : 0.0) << r.json << " " << i;
  }
  // 40 values: the first 32.
  std::string json = R"({"bandsValue":[)";
  // The values repeat 0 to 9, so index 29 holds 9 and index 31 holds 1. The array has room for 32
  // gains, and the eight surplus values must not be written past its end.
  for (int i = 0; i < 40; ++i) json += (i ? "," : "") + std::to_string(i % 10);
  json += "]}";
  ZeJsonSetting s;
  ASSERT_TRUE(s.LoadFromText(json));
  double gains[32];
  ASSERT_TRUE(ReadPresetGains(s, gains));
  EXPECT_EQ(gains[31], 1.0);
  EXPECT_EQ(gains[29], 9.0);
}

class EqPresetPanel : public UcAudioEffect {};

TEST_F(EqPresetPanel, SaveAndLoadRoundTrip) {
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  auto p = MakeFilter();
  auto& f = GetAudioFilterSettings();
  // Set 1 is chosen before saving so that the file's frequencies differ from set 0, which is
  // active when the preset is loaded again. That difference shows that loading takes the gains and
  // ignores the frequencies.
  p->OnFreqSetChosen(L"1");
  const fs::path file = Root() / "mine.eqConfig";
  fs::remove(file);
  p->FilterBand(4).SetValue(-7.5);
  // The answer has to be queued before the click, because the click starts the picker. Button 0
  // saves a preset and button 1 loads one. The file was removed above, so its existence is proof
  // of this save.
  picker->QueueAnswer(file);
  p->PresetButton(0).PerformClick();
  ASSERT_TRUE(Pump([&] { return fs::exists(file); }));
  ASSERT_EQ(picker->SaveRequests().size(), 1u);
  EXPECT_EQ(picker->SaveRequests()[0].suggestedFileName, L"MyEqualizerConfig");
  ZeJsonSetting saved;
  ASSERT_TRUE(saved.Load(file.string()));
  ASSERT_EQ(saved.GetDoubleArray("bandsValue").size(), 10u);
  EXPECT_EQ(saved.GetDoubleArray("bandsValue")[4], -7.5);
  ASSERT_EQ(saved.GetDoubleArray("bandsFreq").size(), 10u);
  EXPECT_EQ(saved.GetDoubleArray("bandsFreq")[9], EqBandFrequencySets[1][9]);

  // Other gains, then the preset back: its gains, the set and frequencies untouched.
  p->FilterFlatButton().PerformClick();
  p->OnFreqSetChosen(L"0");
  // Band 20 lies beyond the ten the panel shows and the file stores. Loading must set it back to
  // 0, otherwise a gain the user cannot see would stay in the settings.
  f.bandGains[20] = 4;
  picker->QueueAnswer(file);
  p->PresetButton(1).PerformClick();
  ASSERT_TRUE(Pump([&] { return p->FilterBand(4).GetValue() == -7.5; }));
  EXPECT_EQ(f.bandGains[4], -7.5);
  EXPECT_EQ(f.bandGains[20], 0.0);
  EXPECT_EQ(f.freqSet, 0u);
  EXPECT_EQ(f.bandFreqs[9], EqBandFrequencySets[0][9]);
  EXPECT_EQ(p->FilterBand(0).TitleText().Text(), L"31.5");
  EXPECT_TRUE(dialogs_->texts.empty());
}

TEST_F(EqPresetPanel, AnUnwritableTemporaryPresetExportsNothing) {
  auto picker = std::make_shared<vp::ScriptedPickerProvider>();
  vp::SetPickerProvider(picker);
  auto p = MakeFilter();
  const fs::path temp = Root() / "temp" / "tempfile.eqConfig";
  fs::remove_all(temp);
  // The inner folder keeps the blocking directory from being empty, so it cannot simply be removed
  // like a file. The export has to fail at the temporary file, before any picker is asked.
  fs::create_directories(temp / "blocked");  // a folder where the file belongs
  p->PresetButton(0).PerformClick();
  ui_.ProcessPending();
  EXPECT_EQ(picker->RequestCount(), 0u);
  ASSERT_EQ(dialogs_->texts.size(), 1u);
  EXPECT_EQ(dialogs_->texts[0].rfind(L"ERROR!  The equalizer preset could not be written:", 0), 0u) << vp::WideToUtf8(dialogs_->texts[0]);

  // An import whose local copy fails says so and applies nothing.
  const fs::path file = Root() / "other.eqConfig";
  std::ofstream(file) << R"({"bandsValue":[9,9,9,9,9,9,9,9,9,9]})";
  p->FilterBand(0).SetValue(1);
  picker->QueueAnswer(file);
  p->PresetButton(1).PerformClick();
  // The import reports its failure later, from posted work, so the test waits for the second
  // message. Band 0 must still have the gain of 1 set by hand and not the 9 from the file.
  ASSERT_TRUE(Pump([&] { return dialogs_->texts.size() == 2; }));
  EXPECT_EQ(dialogs_->texts[1].rfind(L"ERROR!  The equalizer preset could not be copied:", 0), 0u);
  EXPECT_EQ(GetAudioFilterSettings().bandGains[0], 1.0);
  // Root() is shared by the tests of this process, and this folder would block the temporary file
  // of any preset test that runs afterwards.
  fs::remove_all(temp);
}

// ---- images to video --------------------------------------------------------------

class RecordingImagesPage final : public IImagesToVideoPage {
 public:
  void StopPlayer() override {}
  vp::Ref<vp::media::MediaStreamSource> MediaSourceStreamSource() override { return nullptr; }
  int MediaKind() const override { return kind; }
  // Taking over a sequence and starting to play are counted separately. This lets a test see the
  // case where the page already has the sequence's size and rate but playback did not follow: kind
  // is 1 while plays stays 0.
  void SetImageSequenceMedia(int w, int h, double rate) override {
    kind = 1;
    width = w;
    height = h;
    frameRate = rate;
    hasVideo = true;
    ++sequences;
  }
  void SetPlayerMediaStreamSource(vp::Ref<vp::media::MediaStreamSource> s) override {
    playing = std::move(s);
    ++plays;
  }
  void ShowMessageDialog(const std::wstring& text) override { dialogs.push_back(text); }
  int VideoWidth() const override { return width; }
  int VideoHeight() const override { return height; }
  double FrameRate() const override { return frameRate; }

  int kind = 0, width = 0, height = 0, sequences = 0, plays = 0;
  double frameRate = 1.0;
  bool hasVideo = false;
  vp::Ref<vp::media::MediaStreamSource> playing;
  std::vector<std::wstring> dialogs;
};

class UcImagesToVideoPanel : public PanelTest {
 protected:
  // The pictures are made on the first call and reused; p2.png is the last one written, so its
  // presence stands for all three. The odd width of 33 is deliberate, as the panel has to make it
  // 32, and the text file checks that other files in the folder do no harm.
  static fs::path Folder() {
    const fs::path dir = Root() / "pictures";
    if (!fs::exists(dir / "p2.png")) {
      fs::create_directories(dir);
      std::vector<std::uint8_t> px(33 * 24 * 4, 200);
      for (int i = 0; i < 3; ++i) {
        const auto png = EncodePngToBuffer(px, 33, 24);
        std::ofstream(dir / ("p" + std::to_string(i) + ".png"), std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      }
      std::ofstream(dir / "notes.txt") << "not a picture";
    }
    return dir;
  }
  void SetUp() override {
    PanelTest::SetUp();
    page_ = std::make_shared<RecordingImagesPage>();
    panel_ = std::make_shared<Quenda::UcImagesToVideoPanel>(page_, ui_);
    picker_ = std::make_shared<vp::ScriptedPickerProvider>();
    vp::SetPickerProvider(picker_);
  }
  // Picks the folder and waits for the page to play it.
  void Pick() {
    // Compares with the count before the pick and not with 0, so that Pick can be called
    // repeatedly in one test and waits for the new playback each time.
    const int plays = page_->plays;
    picker_->QueueAnswer(Folder());
    panel_->PickImageFolder([this](vp::Ref<vp::StorageFolder> f) { picked_.push_back(f); });
    ASSERT_TRUE(Pump([&] { return page_->plays > plays; }));
  }
  void Type(const std::wstring& text) { panel_->FrameRateBox().SetText(text); }

  std::shared_ptr<RecordingImagesPage> page_;
  std::shared_ptr<Quenda::UcImagesToVideoPanel> panel_;
  std::shared_ptr<vp::ScriptedPickerProvider> picker_;
  std::vector<vp::Ref<vp::StorageFolder>> picked_;
};

TEST_F(UcImagesToVideoPanel, APickPlaysTheFolderAtACalmRate) {
  const struct {
    // A rate of 24 is lowered to 10 when a folder is picked, while 15 and 2 are kept. The page
    // must be given the rate after this adjustment, not the one the model had before.
    double before, after;
  } rows[] = {{24.0, 10.0}, {15.0, 15.0}, {2.0, 2.0}};
  for (const auto& r : rows) {
    panel_->Model().FrameRate = r.before;
    Pick();
    EXPECT_EQ(panel_->Model().FrameRate, r.after);
    EXPECT_EQ(page_->frameRate, r.after);
    EXPECT_EQ(page_->kind, 1);
    EXPECT_EQ(page_->width, 32) << "made even";
    EXPECT_EQ(page_->height, 24);
    EXPECT_TRUE(page_->hasVideo);
    ASSERT_FALSE(picked_.empty());
    EXPECT_EQ(picked_.back()->Path(), Folder());
  }
  const auto req = picker_->FolderRequests().back();
  EXPECT_EQ(req.suggestedStartLocation, vp::PickerLocationId::Desktop);
  EXPECT_EQ(req.fileTypeFilter, std::vector<std::wstring>{L"*"});
}

TEST_F(UcImagesToVideoPanel, TypingARateWhileASequencePlays) {
  panel_->Model().FrameRate = 10.0;
  Pick();
  const struct {
    const wchar_t* text;
    double rate;
    // The rows build on each other, as a replay depends on the step from the previous rate. From
    // 10 to 10.05 the model takes the new rate, but the change is too small to replay. Empty text
    // reads as 0 and is raised to 0.1; "nan" and "inf" end at the same 0.1, so nothing replays. 75
    // is lowered to 60, and "1e3" reads as 1.
    bool replays;
  } rows[] = {{L"2.5", 2.5, true},     {L"10", 10.0, true},  {L"10.05", 10.05, false},
              {L"", 0.1, true},        {L"nan", 0.1, false}, {L"inf", 0.1, false},
              {L"75fps", 60.0, true},  {L"-3", 0.1, true},   {L"1e3", 1.0, true}};
  for (const auto& r : rows) {
    const int sequences = page_->sequences;
    Type(r.text);
    EXPECT_NEAR(panel_->Model().FrameRate, r.rate, 1e-6) << vp::WideToUtf8(r.text);
    if (r.replays) {
      ASSERT_TRUE(Pump([&] { return page_->sequences > sequences; })) << vp::WideToUtf8(r.text);
      EXPECT_NEAR(page_->frameRate, r.rate, 1e-6);
    } else {
      for (int i = 0; i < 20; ++i) ui_.ProcessPending();
      EXPECT_EQ(page_->sequences, sequences) << vp::WideToUtf8(r.text);
    }
  }
}

TEST_F(UcImagesToVideoPanel, TypingDuringANormalVideoDoesNothing) {
  page_->kind = 0;
  panel_->Model().FrameRate = 10.0;
  // The folder is set so that nothing but the page's media kind can stop the change. Without it
  // the test would also pass for lack of pictures to play.
  panel_->Model().ImageFolder = vp::MakeRef<vp::StorageFolder>(Folder());
  Type(L"3");
  for (int i = 0; i < 20; ++i) ui_.ProcessPending();
  EXPECT_EQ(panel_->Model().FrameRate, 10.0);
  EXPECT_EQ(page_->sequences, 0);
}

TEST_F(UcImagesToVideoPanel, ACancelledPickLeavesNoFolder) {
  // A folder from an earlier pick is in place, and the cancelled pick must clear it. The callable
  // still runs, with null, so a caller can rely on getting an answer in both cases.
  panel_->Model().ImageFolder = vp::MakeRef<vp::StorageFolder>(Folder());
  picker_->QueueCancel();
  bool called = false;
  panel_->PickImageFolder([&](vp::Ref<vp::StorageFolder> f) {
    called = true;
    EXPECT_EQ(f, nullptr);
  });
  ASSERT_TRUE(Pump([&] { return called; }));
  EXPECT_EQ(panel_->Model().ImageFolder, nullptr);
  for (int i = 0; i < 20; ++i) ui_.ProcessPending();
  EXPECT_EQ(page_->plays, 0);
}

TEST_F(UcImagesToVideoPanel, AReadySequenceLetGoOrWithoutASourceIsSaidAndNotPlayed) {
  std::vector<vp::Ref<vp::StorageFile>> files;
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    const fs::path f = Folder() / ("p" + std::to_string(i) + ".png");
    files.push_back(vp::MakeRef<vp::StorageFile>(f));
    paths.push_back(f.string());
  }
  // The panel's sequence is swapped before its first image was read; the
  // sequence itself lives on (the test keeps it), so its ready notice comes.
  const struct {
    // The two cases fail at different points. Without a held sequence the page is left alone and
    // the message ends in X2. With a disposed one the page has already been given the sequence's
    // media, so its kind is 1 when the missing source is noticed and X1 is shown. Neither may
    // start playback.
    bool sourceless;  // false: no sequence held at all
    const wchar_t* text;
    int kind;
  } rows[] = {{false, L"Cannot open images in folder. X2", 0}, {true, L"Cannot open images in folder. X1", 1}};
  for (const auto& r : rows) {
    page_->dialogs.clear();
    page_->kind = 0;
    page_->hasVideo = false;
    UcImagesToVideo& m = panel_->Model();
    m.OpenImageSequence(files, true);
    const vp::Ref<ImgSeqMSS> opened = m.ImageSequence;
    ASSERT_NE(opened, nullptr);
    if (r.sourceless) {
      // A different sequence takes the place of the opened one and is disposed at once, so the
      // model holds an object that has no source left to play.
      m.ImageSequence = ImgSeqMSS::Create(paths, 10.0, {}, &ui_);
      m.ImageSequence->Dispose();
    } else {
      m.ImageSequence.reset();
    }
    ASSERT_TRUE(Pump([&] { return !page_->dialogs.empty(); })) << vp::WideToUtf8(r.text);
    EXPECT_EQ(page_->dialogs, std::vector<std::wstring>{r.text});
    EXPECT_EQ(page_->kind, r.kind);
    EXPECT_EQ(page_->hasVideo, r.kind == 1);
    EXPECT_EQ(page_->plays, 0);
  }
}

TEST_F(UcImagesToVideoPanel, ShowTakesThePagesMedia) {
  const std::wstring profileWidth = panel_->EncodingBox(4).Text();
  // The page still reports a width and height of 0, which must not overwrite the encoding boxes.
  // Later calls use real sizes: box 4 takes the width, box 5 the height and box 6 the bit rate.
  // The bit rate changes for an image sequence and stays as it was for an ordinary video.
  panel_->Show(true);  // nothing opened yet: the profile's values stay
  EXPECT_EQ(panel_->EncodingBox(4).Text(), profileWidth);
  EXPECT_EQ(panel_->GetVisibility(), vp::ui::Visibility::Visible);
  page_->width = 640;
  page_->height = 360;
  page_->frameRate = 23.976;
  page_->kind = 0;
  const std::wstring bitrate = panel_->EncodingBox(6).Text();
  panel_->Show(true);
  EXPECT_EQ(panel_->EncodingBox(4).Text(), L"640");
  EXPECT_EQ(panel_->EncodingBox(5).Text(), L"360");
  EXPECT_EQ(panel_->FrameRateBox().Text(), L"23.976");
  EXPECT_EQ(panel_->EncodingBox(6).Text(), bitrate);
  EXPECT_EQ(panel_->Model().Boxes.Width, L"640");
  page_->kind = 1;
  panel_->Show(true);
  EXPECT_EQ(panel_->EncodingBox(6).Text(), L"100000000");
  panel_->CloseButton().PerformClick();
  EXPECT_EQ(panel_->GetVisibility(), vp::ui::Visibility::Collapsed);
}

TEST_F(UcImagesToVideoPanel, TheOpenOutputButtonShowsTheWrittenFilesFolder) {
  std::vector<std::vector<std::string>> launches;
  HRESULT answer = S_OK;
  // The bus address leads nowhere, so the launch cannot go over the bus and ends up at the spawner
  // below, which records the command instead of running it.
  SetFolderLaunchBusAddress("unix:path=/nonexistent/bus");
  SetFolderLaunchSpawner([&](const std::vector<std::string>& argv) {
    launches.push_back(argv);
    return answer;
  });
  const fs::path written = Folder() / "p0.png";
  const std::wstring denied = GetLocalizedString(L"msgFolderAccessDenied");
  const struct {
    fs::path output;  // empty: nothing written yet
    // The message is expected in two different situations: the launcher ran and failed, or the
    // folder of the output is gone and no launch is tried. With nothing written yet, the button
    // neither launches nor complains.
    HRESULT launch;
    std::size_t launches;
    bool denied;
  } rows[] = {{{}, S_OK, 0, false},
              {written, S_OK, 1, false},
              {written, E_FAIL, 1, true},
              {Root() / "gone" / "Output.mp4", S_OK, 0, true}};
  for (const auto& r : rows) {
    launches.clear();
    dialogs_->texts.clear();
    answer = r.launch;
    panel_->Model().OutputFile = r.output.empty() ? nullptr : vp::MakeRef<vp::StorageFile>(r.output);
    panel_->OpenOutputButton().PerformClick();
    if (r.denied) {
      ASSERT_TRUE(Pump([&] { return !dialogs_->texts.empty(); })) << r.output;
    }
    for (int i = 0; i < 10; ++i) ui_.ProcessPending();
    EXPECT_EQ(launches.size(), r.launches) << r.output;
    if (!launches.empty()) {
      // The folder that contains the file is opened, not the file itself.
      EXPECT_EQ(launches[0], (std::vector<std::string>{"xdg-open", Folder().string()}));
    }
    EXPECT_EQ(dialogs_->texts, r.denied ? std::vector<std::wstring>{denied} : std::vector<std::wstring>{}) << r.output;
  }
  // The spawner refers to the local variables launches and answer, so it must be taken out before
  // they go out of scope.
  SetFolderLaunchSpawner(nullptr);
  SetFolderLaunchBusAddress("");
}

// The number at the start of the text is read after skipping blanks, and whatever follows is
// ignored: " 12x" gives 12, and "1e3" gives 1 because exponents are not read. Text without a
// usable number gives 0. No limits apply here, so -4.5 stays negative; the range from 0.1 to 60 is
// enforced by the panel.
TEST(UcImagesToVideoPanelText, FrameRateReading) {
  const struct {
    const wchar_t* text;
    float v;
  } rows[] = {{L"2.5", 2.5f}, {L" 12x", 12.0f}, {L"", 0.0f}, {L"nan", 0.0f}, {L"inf", 0.0f}, {L"-4.5", -4.5f},
              {L".5", 0.5f},  {L"1e3", 1.0f},   {L"+7", 7.0f}, {L"10.05", 10.05f}};
  for (const auto& r : rows) EXPECT_EQ(ReadFrameRateText(r.text), r.v) << vp::WideToUtf8(r.text);
}

// ---- the page side of the change callables ------------------------------------------

class RecordingPanelsPage final : public IMediaPanelsPage {
 public:
  bool IsPlaying() override { return playing; }
  void ReopenCurrentMedia(std::int64_t position, bool keepPaused) override {
    calls.push_back("reopen " + std::to_string(position) + " " + std::to_string(keepPaused));
  }
  void SetReopenOnPlay() override { calls.push_back("reopen-on-play"); }
  int NaturalVideoWidth() override { return 640; }
  // A height of 0 checks that the texel size is not computed as 1 / 0: dy must come out as 0 while
  // dx is 1 / 640.
  int NaturalVideoHeight() override { return 0; }
  void SetAudioEffectFlag(bool on) override { audio = on; }
  // Returned by reference so that the change handler can compare the new state with the page's
  // flag and then update it in place. The decision to reopen rests on this flag.
  bool& VideoEffectFlag() override { return video; }
  bool playing = false, audio = false, video = false;
  std::vector<std::string> calls;
};

TEST(MediaPanelsPage, ChangeCallablesReopenOrMarkAndRefreshTheBlock) {
  RecordingPanelsPage page;
  VideoEffectParams& params = GetVideoEffectParams();
  int changed = 0;
  {
    // The callable is read under this lock by whoever reports a change, so it may be replaced only
    // while holding it.
    std::lock_guard<std::mutex> l(params.changedLock);
    params.changed = [&] { ++changed; };
  }
  OnAudioEffectPanelChanged(page, true);
  EXPECT_TRUE(page.audio);
  page.playing = true;
  OnAudioEffectPanelChanged(page, false);
  EXPECT_FALSE(page.audio);
  // The first call came while nothing played and just marks the page for a reopen on the next
  // play. The second, during playback, reopens at once from position 0 with keepPaused set. Both
  // refresh the block, hence a count of 2.
  EXPECT_EQ(page.calls, (std::vector<std::string>{"reopen-on-play", "reopen 0 1"}));
  EXPECT_FLOAT_EQ(params.dx, 1.0f / 640);
  EXPECT_EQ(params.dy, 0.0f);
  EXPECT_EQ(changed, 2);
  // The video panel reopens only when its on state changed.
  page.calls.clear();
  // The page's flag starts as false, so the first call changes nothing, the second turns it on and
  // reopens, and the third finds it on already. The block is refreshed in all three cases, which
  // takes the count from 2 to 5.
  OnVideoAdjustChanged(page, false);
  OnVideoAdjustChanged(page, true);
  OnVideoAdjustChanged(page, true);
  EXPECT_EQ(page.calls, (std::vector<std::string>{"reopen 0 1"}));
  EXPECT_TRUE(page.video);
  EXPECT_EQ(changed, 5);
  {
    std::lock_guard<std::mutex> l(params.changedLock);
    // The callable refers to the local counter and the block is process-wide, so it has to be
    // removed before the test ends. The last call checks that an empty callable is skipped;
    // invoking an empty std::function would throw.
    params.changed = nullptr;  // as the library does on its way out
  }
  OnVideoAdjustChanged(page, true);
  EXPECT_EQ(changed, 5);
}

}  // namespace
