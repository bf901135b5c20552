// The page's pop-ups driven by a scripted pointer on the virtual clock: the
// quick panel with its tones and light, the pop button, the gesture read-out,
// the open bar with its hover menu and the URL entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controls/commandbar/layout_store.h"
#include "controls/common/glyph.h"
#include "controls/widgets/widgets.h"
#include "platform/audio/output.h"
#include "platform/core/clock.h"
#include "platform/core/dispatcher.h"
#include "platform/system/system.h"
#include "platform/ui/root.h"
#include "services/ui_sound.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

using namespace Quenda;
using namespace vp::ui;
using namespace std::chrono_literals;
using vp::Ref;
namespace fs = std::filesystem;

namespace {

// The initialiser runs before main, so the variable is set before a test body starts. The last
// argument 0 keeps a value that is already in the environment; the bool itself only gives the
// lambda something to initialise.
const bool kEnv = [] {
  ::setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 0);
  return true;
}();

// Stands in for the page and keeps the command ids in the order they arrive. Tests compare the
// whole vector, so a command that runs twice fails as surely as a wrong one.
struct Recorder final : IPageCommands {
  std::vector<std::uint32_t> ids;
  void ExecuteCommand(std::uint32_t id) override { ids.push_back(id); }
};

// A view on the virtual clock: dispatcher, window data, storyboards and UI
// sounds (into a WAV file nobody reads) all on one clock.
class Popups : public ::testing::Test {
 protected:
  // The clock is set and made the default before the view is bound and the window data created.
  // Device facts, command bar state and options live outside the fixture and tests below change
  // them, so they are put back to a known state here.
  void SetUp() override {
    clock_.Set(10s);
    vp::SetDefaultClock(&clock_);
    view_.BindToCurrentThread();
    Common::WindowGlobalData::CreateForCurrentWindow();
    SetDeviceFacts({});
    ResetCommandBarStateForTests();
    g_options.ctrlOpenMenuAuto = 0;
    // The process id keeps test processes that run at the same time out of each other's folder.
    // Tests within one process share the name, so TearDown has to remove the folder again.
    dir_ = fs::temp_directory_path() / ("vp_popups_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    vp::SetUISoundFolder(VP_SOURCE_DIR "/assets");
    const std::string out = (dir_ / "ui.wav").string();
    // The factory outlives this function, so the lambda takes the path by value; a reference to
    // the local string would dangle by the time an engine is asked for.
    vp::SetUISoundEngineFactory([out](std::unique_ptr<vp::audio::AudioEngine>* e) {
      return vp::audio::AudioEngine::Create(vp::audio::CreateWavOutput(out), e, true);
    });
    vp::ResetUISoundsForTest();
    vp::TouchSoundFlag = 1;
  }
  // The order matters: the sounds are reset before the folder that holds their WAV file is
  // deleted, and the default clock is cleared here because clock_ is destroyed soon after this
  // returns.
  void TearDown() override {
    vp::ResetUISoundsForTest();
    vp::SetUISoundEngineFactory(nullptr);
    SetDeviceFacts({});
    g_options.ctrlOpenMenuAuto = 0;
    vp::SetDefaultClock(nullptr);
    fs::remove_all(dir_);
  }
  // Moves time in one jump and ticks the storyboards once, however long the jump. The first pass
  // handles work that has come due, the second handles what the storyboards posted when they
  // ticked, so a test sees the settled state.
  void Later(std::chrono::milliseconds ms) {
    clock_.Advance(ms);
    view_.ProcessPending();
    Storyboard::TickAll();
    view_.ProcessPending();
  }
  // Ratios of the started click tones, in the order they were asked for.
  std::vector<float> Tones() {
    // Rounding to one decimal lets the ratios be compared exactly with literals such as 2.1f.
    // Without an engine the result is an empty list, and slots that were asked for but not started
    // are left out.
    std::vector<float> r;
    if (auto* e = vp::GetUISoundEngineForTest())
      for (auto& s : e->slots)
        if (s.started) r.push_back(std::round(s.ratio * 10) / 10);
    return r;
  }
  // Layout has to run before any pointer call, as hit testing needs the bounds. Elements can align
  // themselves inside the Grid, which is how the quick panel gets to the root's origin.
  void Host(const Ref<UIElement>& e, Size size = {600, 400}) {
    // A fresh root each time: the old one may still point at elements that are gone.
    root_ = std::make_unique<UIRoot>();
    auto host = vp::MakeRef<Grid>();
    host->Children().Append(e);
    root_->SetContent(host);
    root_->SetSize(size);
    root_->UpdateLayout();
  }
  // One flag drives both the contact and the left button, so a point is either a full press or a
  // plain hover. Move defaults to pressed; hover tests have to pass false.
  PointerPoint At(Point p, bool contact) {
    PointerPoint pt;
    pt.Position = p;
    pt.IsInContact = contact;
    pt.Properties.IsLeftButtonPressed = contact;
    return pt;
  }
  void Down(Point p) { root_->PointerDown(At(p, true)); }
  void Move(Point p, bool contact = true) { root_->PointerMove(At(p, contact)); }
  void Up(Point p) { root_->PointerUp(At(p, false)); }

  // Declared before view_, which is built with its address. Members are destroyed in reverse, so
  // the root goes first, then the dispatcher, and the clock last.
  vp::VirtualClock clock_;
  vp::Dispatcher view_{&clock_};
  std::unique_ptr<UIRoot> root_ = std::make_unique<UIRoot>();
  fs::path dir_;
};

// The centre of quick button i of a panel at the root's origin.
Point Centre(int i) { return {66.0 * (i % 3) + 33, 66.0 * (i / 3) + 33}; }

// The callbacks capture this, so the fixture must not be copied or moved while the panel can still
// call them. Activations and exit codes are kept apart so that a test can show one happened
// without the other.
struct QuickPanelFixture {
  Ref<UcQuickPanel> panel = vp::MakeRef<UcQuickPanel>();
  std::vector<int> activated, exits;
  QuickPanelFixture() {
    // Centre assumes the panel starts at the root's origin, and left and top alignment put it
    // there. A cell is a 60 unit button with a margin of 3 on each side, so 66: button 4 is
    // centred at 99, 99.
    panel->SetHorizontalAlignment(HorizontalAlignment::Left);
    panel->SetVerticalAlignment(VerticalAlignment::Top);
    panel->OnActivate = [this](int i) { activated.push_back(i); };
    panel->OnExit = [this](int code) { exits.push_back(code); };
  }
};

}  // namespace

// ---- quick panel

TEST_F(Popups, QuickPanelGridTagsAndCommands) {
  QuickPanelFixture f;
  for (int i = 0; i < 9; ++i) {
    auto& b = f.panel->Button(i);
    EXPECT_EQ(b.Index(), i);
    EXPECT_EQ(Grid::GetColumn(&b), i % 3);
    EXPECT_EQ(Grid::GetRow(&b), i / 3);
    EXPECT_EQ(b.Margin(), Thickness(3));
    EXPECT_EQ(b.CommandId(), CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(i)]);
  }
  // The tag holds column first, then row: 5 % 3 is 2 and 5 / 3 is 1.
  EXPECT_EQ(*std::static_pointer_cast<std::wstring>(f.panel->Button(5).Tag), L"[2,1]");
  EXPECT_EQ(f.panel->Button(4).CommandId(), 99999u);
  EXPECT_EQ(f.panel->Button(4).GlyphText().Text(), L" ") << "a blank centre button";
  // Writing the setting is followed by Refresh, which has to carry both the new id and its glyph
  // to the existing button.
  CbGestureSettings.PopMenuBtns[4] = 8;
  f.panel->Refresh();
  EXPECT_EQ(f.panel->Button(4).CommandId(), 8u);
  EXPECT_NE(f.panel->Button(4).GlyphText().Text(), L" ");
}

TEST_F(Popups, SlideFrom0To8HighlightsEachWithRisingTonesAndRunsTheLast) {
  QuickPanelFixture f;
  Host(f.panel);
  Down(Centre(0));
  EXPECT_TRUE(f.panel->Button(0).IsHighlighted());
  EXPECT_EQ(f.panel->CaptionText(), GetLocalizedString(FindCustomButtonCommand(CbGestureSettings.PopMenuBtns[0]).key));
  for (int i = 1; i < 9; ++i) {
    // The step is longer than the 33 ms limit on tones, so none is dropped and all nine can be
    // checked below.
    Later(40ms);
    const Point c = Centre(i);
    Move(c);
    // A second move inside the same button comes before the checks. The two moves must start one
    // tone between them, as the total of nine below shows.
    Move({c.X + 1, c.Y + 1});
    for (int j = 0; j < 9; ++j) EXPECT_EQ(f.panel->Button(j).IsHighlighted(), j == i) << "step " << i;
    const std::wstring caption =
        GetLocalizedString(FindCustomButtonCommand(CbGestureSettings.PopMenuBtns[static_cast<std::size_t>(i)]).key);
    EXPECT_EQ(f.panel->CaptionText(), caption) << i;
    EXPECT_EQ(f.panel->CaptionShadow().Text(), caption) << i;
  }
  // The press gives 2.1 and each button after it adds 0.1, so step 8 ends at 2.9.
  EXPECT_EQ(Tones(), (std::vector<float>{2.1f, 2.2f, 2.3f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f}));
  Up(Centre(8));
  EXPECT_EQ(f.activated, (std::vector<int>{8})) << "released on 8: runs 8 once";
  EXPECT_EQ(f.panel->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(f.panel->CaptionText(), L"") << "the highlight ended";
  // The callback is called directly because a collapsed panel gets no pointer input. The panel
  // itself has to refuse it, or the command would run a second time.
  f.panel->Button(3).OnActivate(3);  // a second activation while collapsed
  EXPECT_EQ(f.activated, (std::vector<int>{8}));
}

TEST_F(Popups, TonesCloserThan33MsAreDropped) {
  QuickPanelFixture f;
  Host(f.panel);
  Down(Centre(0));
  // The moves fall 10 and 20 ms after the press. The highlight still reaches button 2, so the
  // limit holds back the sound and not the selection.
  for (int i = 1; i < 3; ++i) {
    Later(10ms);
    Move(Centre(i));
    Move({Centre(i).X + 1, Centre(i).Y});
  }
  EXPECT_TRUE(f.panel->Button(2).IsHighlighted());
  EXPECT_EQ(Tones(), (std::vector<float>{2.1f})) << "20 ms after the first tone nothing more starts";
}

TEST_F(Popups, ReleasingOutsideEveryButtonRunsNothing) {
  QuickPanelFixture f;
  Host(f.panel);
  Down(Centre(0));
  // Button 0 ends at x = 63 and button 1 starts at 69, so 66 hits neither. The point is still
  // inside the panel's box, which is why the release leaves the panel open.
  Move({66, 33});  // the gap between buttons 0 and 1
  Move({66, 34});
  EXPECT_FALSE(f.panel->Button(0).IsHighlighted());
  Up({66, 34});
  EXPECT_TRUE(f.activated.empty());
  EXPECT_TRUE(f.exits.empty());
  EXPECT_EQ(f.panel->GetVisibility(), Visibility::Visible);
}

TEST_F(Popups, LeavingTheBoxWhilePressedClosesWithExit0) {
  QuickPanelFixture f;
  Host(f.panel);
  Down(Centre(4));
  // Three cells of 66 make the box 198 wide, so x = 300 is well outside it.
  Move({300, 100});
  Move({301, 100});
  EXPECT_EQ(f.exits, (std::vector<int>{0}));
  EXPECT_EQ(f.panel->GetVisibility(), Visibility::Collapsed);
  EXPECT_TRUE(f.activated.empty());
  Up({301, 100});

  // Without a press, leaving only collapses.
  QuickPanelFixture g;
  Host(g.panel);
  Move(Centre(4), false);
  Move({300, 100}, false);
  EXPECT_EQ(g.panel->GetVisibility(), Visibility::Collapsed);
  EXPECT_TRUE(g.exits.empty());
}

TEST_F(Popups, TheLightIsMadeAtAShowOnlyWhileThePagesLightIsOff) {
  QuickPanelFixture f;
  Host(f.panel);
  auto data = Common::WindowGlobalData::GetForCurrentWindow();
  data->CursorLight = true;
  f.panel->ShowAnimated();
  EXPECT_EQ(f.panel->Light(), nullptr) << "the page's light is on: none made";
  EXPECT_EQ(f.panel->RootGrid().Opacity(), 0);
  Later(200ms);
  EXPECT_EQ(f.panel->RootGrid().Opacity(), 1) << "faded in";
  data->CursorLight = false;
  f.panel->ShowAnimated();
  ASSERT_NE(f.panel->Light(), nullptr);
  EXPECT_EQ(f.panel->Light()->TargetCount(), 9u);
  EXPECT_EQ(f.panel->Light()->AmbientGrey(), 127);
  EXPECT_EQ(f.panel->Light()->PointGrey(), 255);
  // The light sits over the middle of the panel: 3 * 66 / 2 = 99 on both axes.
  EXPECT_EQ(f.panel->Light()->LightPosition(), (std::array<float, 3>{99, 99, 150}));
  // The centre button is lit at its own centre.
  const auto& lights = f.panel->Button(4).BackgroundGrid().Composition().PointLights;
  ASSERT_EQ(lights.size(), 1u);
  // The centre button's background starts at 66 + 3 = 69, so the light at 99 is at 30 in its own
  // coordinates, the middle of a 60 unit square.
  EXPECT_EQ(lights[0]->PositionIn(f.panel->Button(4).BackgroundGrid()), (Point{30, 30}));
  // Once made, the light is not dropped when the page's light comes on; the next show dims it to
  // about a fifth, 127 to 25 and 255 to 51.
  data->CursorLight = true;
  auto* light = f.panel->Light();
  f.panel->ShowAnimated();
  EXPECT_EQ(f.panel->Light(), light) << "kept";
  EXPECT_EQ(light->AmbientGrey(), 25);
  EXPECT_EQ(light->PointGrey(), 51);

  SetDeviceFacts({false, false, false, 2});  // no composition support
  QuickPanelFixture plain;
  // The page's light is off here, the case that made a light above, so the missing light can only
  // come from the device facts.
  Common::WindowGlobalData::GetForCurrentWindow()->CursorLight = false;
  plain.panel->ShowAnimated();
  EXPECT_EQ(plain.panel->Light(), nullptr);
}

// ---- pop button

TEST_F(Popups, PopButtonTimesOutPausesWhileHoveredAndHidesOnClick) {
  auto pop = vp::MakeRef<UcPopButton>();
  int clicks = 0;
  pop->OnClick = [&] { ++clicks; };
  pop->SetShown(false, {}, false);  // never shown: only collapsed
  EXPECT_EQ(pop->GetVisibility(), Visibility::Collapsed);
  Host(pop);
  pop->SetShown(true, {300, 200}, true);
  root_->UpdateLayout();
  const double w = pop->InnerButton().ActualWidth();
  // The left margin depends on the inner button's measured width, so it can be checked only after
  // the layout pass above.
  EXPECT_EQ(pop->Margin(), Thickness(300 - w / 2 - 60, 200 - 32, 0, 0));
  EXPECT_EQ(pop->Hint().GetVisibility(), Visibility::Visible);
  Later(2000ms);
  EXPECT_EQ(pop->GetVisibility(), Visibility::Visible);
  Later(1100ms);
  EXPECT_EQ(pop->GetVisibility(), Visibility::Collapsed) << "timed out";
  EXPECT_EQ(pop->Hint().GetVisibility(), Visibility::Collapsed);

  pop->SetShown(true, {300, 200}, false);
  root_->UpdateLayout();
  EXPECT_EQ(pop->Hint().GetVisibility(), Visibility::Collapsed);
  const Rect r = pop->InnerButton().BoundsInRoot();
  // The 1000 ms before the hover and the 2100 ms after it add up to the 3100 ms that ran out
  // above. The 10 seconds spent hovering do not count.
  Later(1000ms);
  Move({r.X + 10, r.Y + 10}, false);
  EXPECT_TRUE(pop->TimeoutStoryboard().IsPaused());
  Later(10000ms);
  EXPECT_EQ(pop->GetVisibility(), Visibility::Visible) << "hovered: no timeout";
  Move({r.Right() + 200, r.Y}, false);
  EXPECT_FALSE(pop->TimeoutStoryboard().IsPaused());
  Later(2100ms);
  EXPECT_EQ(pop->GetVisibility(), Visibility::Collapsed);

  pop->SetShown(true, {300, 200}, false);
  pop->InnerButton().PerformClick();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(pop->GetVisibility(), Visibility::Collapsed);
  // A click has to stop the timeout as well, so that it cannot run on behind a button that is
  // already hidden.
  EXPECT_EQ(pop->TimeoutStoryboard().GetCurrentState(), ClockState::Stopped);
}

// ---- read-out

TEST_F(Popups, ReadOutVolume) {
  // Small values keep one decimal, but a zero decimal is not shown: 9.96 reads 10. 5.25 is an
  // exact tie and goes to the even digit, 5.2. Negative values read 0, and 100.49 is still
  // accepted.
  struct Case {
    double v;
    const wchar_t* text;
  } cases[] = {{0.004, L"0"}, {-3, L"0"}, {99.5, L"100"}, {100.49, L"100"}, {9.96, L"10"},
               {5.25, L"5.2"}, {55.3, L"55"}, {0.5, L"0.5"}};
  UcSwipeText s;
  for (const auto& c : cases) {
    s.ShowVolume(c.v, 500);
    EXPECT_EQ(s.ValueRun(), c.text) << c.v;
    EXPECT_EQ(s.UnitRun(), L"%");
    EXPECT_EQ(s.MainText().Text(), Controls::IconGlyphText(L"\xE767"));
    EXPECT_EQ(s.FadeDurationMs(), 500);
  }
  try {
    s.ShowVolume(100.5, 500);
    ADD_FAILURE() << "100.5 was taken";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "wrong vol value");
  }
  // NaN compares false with every bound, so a plain check for too large a value would let it
  // through; it has to be refused all the same.
  EXPECT_THROW(s.ShowVolume(std::nan(""), 500), std::invalid_argument);
  s.ShowPercent(42);
  EXPECT_EQ(s.ValueRun(), L"42");
  EXPECT_EQ(s.MainText().Text(), Controls::IconGlyphText(L"\xE793"));
  EXPECT_EQ(s.FadeDurationMs(), 300);
}

TEST_F(Popups, ReadOutSeek) {
  constexpr std::int64_t kSecond = 10000000;
  UcSwipeText s;
  // The offset is cut towards zero, -12.9 to -12, and the negative target is shown as 00:00 and
  // 0%. The final true adds the exclamation marks to the unit.
  s.ShowSeek(10 * kSecond, -12.9, -29000000, 100 * kSecond, true);
  EXPECT_EQ(s.ValueRun(), L"-12");
  EXPECT_EQ(s.UnitRun(), L"s !!!");
  EXPECT_EQ(s.MainText().Text(), Controls::IconGlyphText(L"\xE823"));
  EXPECT_EQ(s.BackwardIndicator().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(s.ForwardIndicator().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(s.FirstDetail().Text(), L"00:10  10%");
  EXPECT_EQ(s.SecondDetail().Text(), L"00:00   0%");
  EXPECT_EQ(s.FirstDetail().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(s.SecondDetail().GetVisibility(), Visibility::Visible);
  EXPECT_EQ(s.FadeDurationMs(), 500);

  // The sign comes from the uncut offset, so 0.4 gives +0 but 0 gives a bare 0, which counts as
  // forward. Half a second of 100 rounds up to 1% while its time stays 00:00. A duration of zero
  // or less drops the percentages, and an offset of 1e12 stops at the largest 32-bit int.
  struct Case {
    std::int64_t current;
    double offset;
    std::int64_t target, duration;
    const wchar_t *value, *first, *second;
    bool forward;
  } cases[] = {
      {kSecond / 2, 0.4, 100 * kSecond, 100 * kSecond, L"+0", L"00:00   1%", L"01:40 100%", true},
      {0, 0, 3600 * kSecond, 7200 * kSecond, L"0", L"00:00   0%", L"01:00:00  50%", true},
      {10 * kSecond, 5.7, 15 * kSecond, 0, L"+5", L"00:10", L"00:15", true},  // a live stream: no percentages
      {10 * kSecond, -5.7, 5 * kSecond, -1, L"-5", L"00:10", L"00:05", false},
      {0, 1e12, 0, 100 * kSecond, L"+2147483647", L"00:00   0%", L"00:00   0%", true},
  };
  for (const auto& c : cases) {
    s.ShowSeek(c.current, c.offset, c.target, c.duration, false);
    EXPECT_EQ(s.ValueRun(), c.value) << c.offset;
    EXPECT_EQ(s.UnitRun(), L"s");
    EXPECT_EQ(s.FirstDetail().Text(), c.first) << c.offset;
    EXPECT_EQ(s.SecondDetail().Text(), c.second) << c.offset;
    EXPECT_EQ(s.ForwardIndicator().GetVisibility() == Visibility::Visible, c.forward) << c.offset;
  }
}

TEST_F(Popups, ReadOutSideGestureAndFade) {
  UcSwipeText s;
  s.ShowVolume(55.3, 500);
  s.ShowSideGesture(5);
  EXPECT_EQ(s.ValueRun(), L"R↑");
  EXPECT_EQ(s.UnitRun(), L"%") << "the unit run keeps its text";
  EXPECT_EQ(s.FirstDetail().Text(), GetLocalizedString(FindCustomButtonCommand(CbGestureSettings.SideGestures[5]).key));
  CbGestureSettings.SideGestures[0] = 47;
  s.ShowSideGesture(0);
  EXPECT_EQ(s.ValueRun(), L"L←");
  EXPECT_EQ(s.FirstDetail().Text(), GetLocalizedString(L"cb_WavAmp"));
  CbGestureSettings.SideGestures[7] = 12345;  // not in the table: its first record
  s.ShowSideGesture(7);
  EXPECT_EQ(s.ValueRun(), L"R↓");
  EXPECT_EQ(s.FirstDetail().Text(), GetLocalizedString(L"cb_Null"));
  // An index outside 0 to 7 must leave the read-out as it was, so the label of the last valid call
  // stays.
  for (int bad : {-1, 8, 1000}) {
    s.ShowSideGesture(bad);
    EXPECT_EQ(s.ValueRun(), L"R↓") << bad;
  }
  // Indexes 0 to 3 are the left side and 4 to 7 the right, each in the order left, up, right,
  // down; 5 is therefore 4 + 1, right side up.
  const wchar_t* labels[] = {L"L←", L"L↑", L"L→", L"L↓", L"R←", L"R↑", L"R→", L"R↓"};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(UcSwipeText::SideGestureLabel(i), labels[i]);

  s.ShowText(L"A", L"1", L"x");
  // This fills both detail lines but does not bring the second one into view.
  s.SetDetailTexts(L"first", L"second");
  EXPECT_EQ(s.FirstDetail().Text(), L"first");
  EXPECT_EQ(s.SecondDetail().Text(), L"second");
  EXPECT_EQ(s.SecondDetail().GetVisibility(), Visibility::Collapsed);

  s.ShowVolume(20, 500);
  s.Animate(true, 5);
  EXPECT_EQ(s.FadeDurationMs(), 500) << "5 units: the duration stays";
  // The duration is in units of 100 ns: 8000000 / 10000 = 800 ms. The 5 units above come to less
  // than one millisecond and so leave the old duration.
  s.Animate(true, 8000000);
  EXPECT_EQ(s.FadeDurationMs(), 800);
  Later(700ms);
  EXPECT_EQ(s.GetVisibility(), Visibility::Visible);
  Later(200ms);
  EXPECT_EQ(s.GetVisibility(), Visibility::Collapsed) << "the fade ran out";
}

// ---- open bar

TEST_F(Popups, OpenBarShadesOfTheAccent) {
  // The second shade is 0.9 of the accent, the third 0.81 and the last 0.5, with fractions cut:
  // 215 gives 193, 174 and 107. The third is not taken from the rounded second, since 193 * 0.9
  // would give 173. Alpha stays 255.
  const auto shades = MakeOpenButtonShades(Color{255, 0, 120, 215});
  EXPECT_EQ(shades.buttons[0], (Color{255, 0, 120, 215}));
  EXPECT_EQ(shades.buttons[1], (Color{255, 0, 108, 193}));
  EXPECT_EQ(shades.buttons[2], (Color{255, 0, 97, 174}));
  EXPECT_EQ(shades.accent50, (Color{255, 0, 60, 107}));
  UcOpenButtons bar;
  const auto theme = MakeOpenButtonShades(ThemeColors::For(CurrentTheme()).Accent);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bar.ChoiceButton(i).Background, theme.buttons[static_cast<std::size_t>(i)]);
  EXPECT_EQ(bar.Resources().at(L"SystemAccentColor50"), theme.accent50);
  EXPECT_EQ(bar.StyleSet(), L"DictionaryOpenButtonsAPI5");
  SetDeviceFacts({false, false, false, 4});
  EXPECT_EQ(UcOpenButtons().StyleSet(), L"DictionaryOpenButtonsOld");
}

TEST_F(Popups, OpenBarButtonsRunTheirCommands) {
  for (int i = 0; i < 3; ++i) {
    Recorder page;
    auto bar = vp::MakeRef<UcOpenButtons>(&page);
    Host(bar);
    bar->SetShown(true);
    bar->ChoiceButton(i).PerformClick();
    EXPECT_EQ(page.ids, (std::vector<std::uint32_t>{UcOpenButtons::kCommands[static_cast<std::size_t>(i)]}));
    // The container goes at once, while the bar around it stays until the closing storyboard has
    // run.
    EXPECT_EQ(bar->Container().GetVisibility(), Visibility::Collapsed);
    Later(300ms);
    EXPECT_EQ(bar->GetVisibility(), Visibility::Collapsed) << "closed by its storyboard";
  }
  EXPECT_EQ(UcOpenButtons::kCommands, (std::array<std::uint32_t, 3>{3, 2, 4}));
}

TEST_F(Popups, AutoMenuClosesAfter16TicksWithoutACommand) {
  g_options.ctrlOpenMenuAuto = 1;
  Recorder page;
  auto bar = vp::MakeRef<UcOpenButtons>(&page);
  Host(bar);
  bar->SetShown(true);
  EXPECT_EQ(bar->ChoiceButton(0).Opacity(), 0.01);
  Later(300ms);
  ASSERT_TRUE(bar->IdleTimerRunning()) << "the show completed";
  // Time moves in single steps of 100 ms so that each tick can be counted. After 15 the close must
  // not have started; the 16th both stops the timer and starts it.
  for (int i = 0; i < 15; ++i) Later(100ms);
  EXPECT_EQ(bar->IdleTicks(), 15);
  EXPECT_EQ(bar->CloseStoryboard().GetCurrentState(), ClockState::Stopped);
  Later(100ms);
  EXPECT_FALSE(bar->IdleTimerRunning());
  EXPECT_EQ(bar->CloseStoryboard().GetCurrentState(), ClockState::Active) << "1.6 s";
  Later(200ms);
  EXPECT_EQ(bar->GetVisibility(), Visibility::Collapsed);
  EXPECT_TRUE(page.ids.empty());
}

TEST_F(Popups, AutoMenuRunsTheHoveredChoiceWhenThePointerLeaves) {
  g_options.ctrlOpenMenuAuto = 1;
  // The commands follow kCommands, so button 1 gives 2 and button 2 gives 4. With no button
  // hovered, leaving runs 3, the same command as the first button.
  struct Case {
    int hovered;  // -1: none
    std::uint32_t command;
  } cases[] = {{1, 2}, {2, 4}, {0, 3}, {-1, 3}};
  for (const auto& c : cases) {
    Recorder page;
    auto bar = vp::MakeRef<UcOpenButtons>(&page);
    Host(bar, {800, 400});
    bar->SetShown(true);
    Later(300ms);
    root_->UpdateLayout();
    const Rect box = bar->Container().BoundsInRoot();
    Move({box.X + 151, box.Y + 50}, false);  // into the container between the first two buttons
    if (c.hovered >= 0) {
      const Rect r = bar->ChoiceButton(c.hovered).BoundsInRoot();
      Move({r.X + r.Width / 2, r.Y + r.Height / 2}, false);
      for (int t = 0; t < 5; ++t) Later(100ms);
      EXPECT_EQ(bar->IdleTicks(), 5);
      Move({r.X + r.Width / 2 + 1, r.Y + r.Height / 2}, false);
    }
    Move({box.X + box.Width / 2, box.Bottom() + 60}, false);
    // Checked before the clock moves: the command runs in the move that leaves the container, not
    // when the closing animation ends.
    EXPECT_EQ(page.ids, (std::vector<std::uint32_t>{c.command})) << c.hovered;
    EXPECT_EQ(bar->Container().GetVisibility(), Visibility::Collapsed);
    Later(300ms);
    EXPECT_EQ(bar->GetVisibility(), Visibility::Collapsed);
  }
}

TEST_F(Popups, WithoutTheAutoMenuLeavingFadesAndComingBackReturns) {
  Recorder page;
  auto bar = vp::MakeRef<UcOpenButtons>(&page);
  Host(bar, {800, 400});
  EXPECT_EQ(bar->Decoration().Opacity(), 0);
  EXPECT_EQ(bar->GetHorizontalAlignment(), HorizontalAlignment::Stretch);
  bar->SetShown(true);
  Later(300ms);
  root_->UpdateLayout();
  EXPECT_FALSE(bar->IdleTimerRunning());
  const Rect box = bar->Container().BoundsInRoot();
  Move({box.X + 5, box.Y + 5}, false);
  Move({box.X + 5, box.Bottom() + 60}, false);
  EXPECT_EQ(bar->LeaveStoryboard().GetCurrentState(), ClockState::Active);
  // Coming back during the fade pauses the leaving storyboard and starts the return one, so the
  // two do not work against each other.
  Move({box.X + 5, box.Y + 5}, false);
  EXPECT_TRUE(bar->LeaveStoryboard().IsPaused());
  EXPECT_EQ(bar->ReturnStoryboard().GetCurrentState(), ClockState::Active);
  EXPECT_TRUE(page.ids.empty());
  Down({5, 5});  // on the bar's background
  Later(300ms);
  EXPECT_EQ(bar->GetVisibility(), Visibility::Collapsed);
}

TEST_F(Popups, OnAnXboxTwoButtonsAndNoHoverMenu) {
  g_options.ctrlOpenMenuAuto = 1;
  SetDeviceFacts({false, false, true, 7});
  Recorder page;
  auto bar = vp::MakeRef<UcOpenButtons>(&page);
  Host(bar);
  bar->SetShown(true);
  EXPECT_EQ(bar->ChoiceButton(2).GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(bar->ChoiceButton(1).GetVisibility(), Visibility::Visible);
  Later(300ms);
  EXPECT_FALSE(bar->IdleTimerRunning());
  // Two seconds pass, more than the 1.6 s after which the auto menu would have closed itself. The
  // bar stays, although the option is on.
  for (int i = 0; i < 20; ++i) Later(100ms);
  EXPECT_EQ(bar->GetVisibility(), Visibility::Visible);
}

// ---- URL entry

TEST_F(Popups, UrlEntryOpensAndPastesThroughItsBuffer) {
  UcOpenURL url;
  std::vector<std::wstring> got;
  url.OnAddress = [&](const std::wstring& a) { got.push_back(a); };
  url.AddressBox().SetText(L"javascript:alert(1)");
  url.OpenButton().PerformClick();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], L"javascript:alert(1)") << "outside input reaches the owner unchanged";

  // The text is longer than a paste accepts, so it is cut to 1023 characters. The box and the
  // owner must get the same cut text, and pasting reports it without a click on the open button.
  ASSERT_EQ(vp::sys::SetClipboardText(std::string(1500, 'a')), S_OK);
  url.PasteButton().PerformClick();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].size(), 1023u);
  EXPECT_EQ(url.AddressBox().Text(), got[1]);

  ASSERT_EQ(vp::sys::SetClipboardText(""), S_OK);
  url.PasteButton().PerformClick();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], L"") << "an empty clipboard gives an empty address";
}
