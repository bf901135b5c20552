// The A-B markers and editor, the amplification panel, the scale panel, the
// scroll arrows and the compact-overlay panel, with a recording page and
// recorded page messages.
#include "media/player/still_backend.h"
#include <gtest/gtest.h>

#include <algorithm>

#include "controls/overlays/repeat_markers.h"
#include "controls/overlays/small_panels.h"
#include "controls/overlays/wave_amp.h"
#include "media/player/uc_player.h"
#include "overlay_test_util.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "appshared/localized.h"
#include "appshared/page_options.h"

using namespace Quenda;
using namespace vp::ui;
using vp::media::TimeSpan;

namespace {


// TimeSpan counts units of 100 nanoseconds, so one second is ten million.
constexpr TimeSpan kSecond = 10'000'000;

// The backend gets the address of duration, so a test changes the media length by assigning that
// field, without setting up the player again.
class OverlaysMarkers : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    player = std::make_shared<UcPlayer>();
    player->Initialize(std::make_unique<StillPlayerBackend>(&duration));
    markers = vp::MakeRef<UcRepeatMarkers>();
    markers->Player = player;
    // 648 leaves a 600-wide track between insets of 24 on each side, which gives the expected
    // positions round numbers.
    Host(markers, {648, 40});
  }
  // Writes the marker's fields directly, without a message or the editor, then has UpdateMarkers
  // place the lines and the band from them.
  void Set(int point, TimeSpan t) {
    markers->PointSet[static_cast<std::size_t>(point)] = 1;
    markers->PointTime[static_cast<std::size_t>(point)] = t;
    markers->UpdateMarkers();
  }
  bool Shown(UIElement& e) { return e.GetVisibility() == Visibility::Visible; }

  TimeSpan duration = 100 * kSecond;
  std::shared_ptr<UcPlayer> player;
  vp::Ref<UcRepeatMarkers> markers;
};

TEST_F(OverlaysMarkers, PointsSitOnTheSeekTrackAndTheBandOnlyBetweenOrderedPoints) {
  EXPECT_FALSE(Shown(markers->Line(0)));
  EXPECT_FALSE(Shown(markers->Band()));
  Set(0, 50 * kSecond);
  // Half of the 600 track plus the left inset: 50 * 600 / 100 + 24 = 324.
  EXPECT_DOUBLE_EQ(markers->LineX(0), 324);
  EXPECT_TRUE(Shown(markers->Line(0)));
  EXPECT_FALSE(Shown(markers->Line(1)));
  EXPECT_FALSE(Shown(markers->Band()));  // only A

  Set(0, 10 * kSecond);
  Set(1, 5 * kSecond);
  EXPECT_TRUE(Shown(markers->Line(0)));
  EXPECT_TRUE(Shown(markers->Line(1)));
  EXPECT_FALSE(Shown(markers->Band()));  // B before A

  Set(1, duration);  // B at the very end: the band reaches the track's end
  ASSERT_TRUE(Shown(markers->Band()));
  // A at 10 s of 100 s gives 60 + 24 = 84. The band is placed by its margins, so with B at the end
  // only the inset of 24 is left on the right.
  EXPECT_DOUBLE_EQ(markers->Band().Margin().Left, 10 * 600.0 / 100 + 24);
  EXPECT_DOUBLE_EQ(markers->Band().Margin().Right, 24);

  // A new width places them again.
  root_->SetSize({348, 40});
  Layout();
  // The track is now 348 - 48 = 300 wide and B is at its end: 300 + 24 = 324. It equals the
  // earlier midpoint of the wide track only by coincidence.
  EXPECT_DOUBLE_EQ(markers->LineX(1), 324);

  // Unset A: its line and the band go; Clear resets both points.
  markers->PointSet[0] = 0;
  markers->UpdateMarkers();
  EXPECT_FALSE(Shown(markers->Line(0)));
  EXPECT_FALSE(Shown(markers->Band()));
  markers->Clear();
  EXPECT_FALSE(Shown(markers->Line(1)));
  // An unset time is -1 because 0 is a valid point, the very start of the media.
  EXPECT_EQ(markers->PointTime[1], -1);
  EXPECT_EQ(markers->PointSet[1], 0);
}

// With a duration of 0 a time has no place on the track, so points that are set stay hidden.
TEST_F(OverlaysMarkers, WithoutADurationNothingShows) {
  duration = 0;
  Set(0, 0);
  Set(1, 5 * kSecond);
  EXPECT_FALSE(Shown(markers->Line(0)));
  EXPECT_FALSE(Shown(markers->Line(1)));
  EXPECT_FALSE(Shown(markers->Band()));
  markers->Player.reset();
  // The length is valid again, so the missing player is the only reason left for hiding the line.
  duration = 100 * kSecond;
  markers->UpdateMarkers();
  EXPECT_FALSE(Shown(markers->Line(1)));
}

TEST_F(OverlaysMarkers, EditorTogglesSendTheirPointAndState) {
  auto editor = vp::MakeRef<UcRepeatSegment>();
  // The click still flips the toggle although no message is recorded. That is why the first
  // recorded click below sends state 0 and the second sends 1.
  editor->PointToggle(0).PerformClick();  // nothing recorded: no sink yet
  RecordMessages();
  editor->PointToggle(0).PerformClick();
  editor->PointToggle(0).PerformClick();
  editor->PointToggle(1).PerformClick();
  EXPECT_EQ(messages, (std::vector<overlaytest::Message>{
                          {L"RepeatSetPt", 0, 0}, {L"RepeatSetPt", 0, 1}, {L"RepeatSetPt", 1, 1}}));
  messages.clear();
  // Clearing unchecks the toggles without sending RepeatSetPt, also when they are already clear.
  // Toggle 1 was checked by its click above, so its state shows that the call did something.
  editor->ClearPoints();
  editor->ClearPoints();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(editor->PointToggle(1).IsChecked(), std::optional<bool>(false));
  editor->CloseButton().PerformClick();
  EXPECT_EQ(editor->GetVisibility(), Visibility::Collapsed);
}

// Adds nothing to View; a test that needs page messages calls RecordMessages itself.
class OverlaysPanels : public overlaytest::View {};

TEST_F(OverlaysPanels, AmplificationReportsWholeDecibelsAndCancelRestoresTheOpeningGain) {
  auto amp = vp::MakeRef<UcWaveAmp>();
  EXPECT_EQ(amp->Title().Text(), GetLocalizedString(L"cb_WavAmp"));
  const std::wstring range = GetLocalizedString(L"a_Range");
  EXPECT_EQ(amp->RangeButton().ContentText(), range + L"+");
  EXPECT_EQ(amp->RangeWarning().GetVisibility(), Visibility::Collapsed);
  amp->GainSlider().SetValue(6);  // no callbacks installed: only the text
  EXPECT_EQ(amp->ValueLabel().Text(), L"+ 6 dB");

  std::vector<float> gains;
  int closed = 0;
  amp->OnGainChanged = [&](float g) { gains.push_back(g); };
  amp->OnPanelClosed = [&] { ++closed; };
  amp->GainSlider().SetValue(9);
  // Holds 9 alone: the value 6 set before the callback was installed is not reported afterwards.
  EXPECT_EQ(gains, (std::vector<float>{9.0f}));

  // The range: 10 <-> 20; 15 counts as extended.
  amp->RangeButton().PerformClick();
  EXPECT_EQ(amp->GainSlider().Maximum(), 20);
  EXPECT_EQ(amp->RangeButton().ContentText(), range + L"-");
  EXPECT_EQ(amp->RangeWarning().GetVisibility(), Visibility::Visible);
  amp->GainSlider().SetMaximum(15);
  // 14 fits under 15 but not under 10, so shrinking the range has to change the value and report
  // it.
  amp->GainSlider().SetValue(14);
  amp->RangeButton().PerformClick();
  EXPECT_EQ(amp->GainSlider().Maximum(), 10);
  EXPECT_EQ(amp->RangeButton().ContentText(), range + L"+");
  EXPECT_EQ(amp->RangeWarning().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(gains.back(), 10.0f);  // pulled into the smaller range

  // Opened at 7; moved; cancel reports 7 and closes.
  amp->GainAtOpening = 7;
  amp->SetShown(true);
  amp->GainSlider().SetValue(3);
  amp->CancelButton().PerformClick();
  EXPECT_EQ(gains.back(), 7.0f);
  EXPECT_EQ(amp->ValueLabel().Text(), L"+ 7 dB");
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(amp->GetVisibility(), Visibility::Collapsed);
  amp->SetShown(true);
  amp->CloseButton().PerformClick();
  EXPECT_EQ(closed, 2);
  EXPECT_EQ(gains.back(), 7.0f);

  // Help: the "msgWavAmpFor" text in a message dialog.
  std::vector<std::string> traced;
  vp::SetTraceSink([&](std::string_view t) { traced.emplace_back(t); });
  amp->HelpButton().PerformClick();
  // The sink captures a local vector by reference, so it is removed before the checks and before
  // the vector goes.
  vp::SetTraceSink(nullptr);
  // The trace puts a dialog on one line with its breaks escaped, so the expected text goes through
  // the same escaping.
  const std::string expected = "dialog: " + vp::EscapeLineBreaks(vp::WideToUtf8(GetLocalizedString(L"msgWavAmpFor")));
  EXPECT_NE(std::find(traced.begin(), traced.end(), expected), traced.end());
}

TEST_F(OverlaysPanels, ScalePanelHidesItsThreeOptionalButtonsInHighQualityMode) {
  auto panel = vp::MakeRef<UcScalePanel>();
  std::vector<std::wstring> tags;
  panel->OnScaleButton = [&](const std::wstring& t) { tags.push_back(t); };
  for (int hd : {0, 1}) {
    g_options.ctrlScaleHD = hd;
    // On the second pass the panel is already visible, so SetShown(true) must apply the option
    // again and not return early.
    panel->SetShown(true);
    EXPECT_EQ(panel->GetVisibility(), Visibility::Visible);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(panel->TagButton(i).GetVisibility(), (i < 2 || hd == 0) ? Visibility::Visible : Visibility::Collapsed)
          << hd << " " << i;
  }
  // The option is global: resetting it brings back the three hidden buttons for the clicks below
  // and leaves 0 behind for later tests.
  g_options.ctrlScaleHD = 0;
  for (int i = 0; i < 5; ++i) panel->TagButton(i).PerformClick();
  EXPECT_EQ(tags, (std::vector<std::wstring>{L"BtnRestoreScale", L"BtnAcceptScale", L"BtnInc", L"BtnDec", L"BtnCenter"}));
  panel->SetShown(false);
  EXPECT_EQ(panel->GetVisibility(), Visibility::Collapsed);
}

TEST_F(OverlaysPanels, ScrollArrowsGoForGoodNearTheEnd) {
  // Content 400 high in a 100-high viewer: a scrollable height of 300.
  auto viewer = vp::MakeRef<ScrollViewer>();
  auto content = vp::MakeRef<Grid>();
  content->SetHeight(400);
  viewer->SetContent(content);
  auto arrows = vp::MakeRef<UcScrollArrows>();
  // The animation runs from construction, before a viewer is attached.
  EXPECT_EQ(arrows->ArrowsStoryboard().GetCurrentState(), ClockState::Active);
  // Attached before hosting, while the viewer has no size yet, so the arrows see its first layout.
  arrows->Attach(viewer.get());
  Host(viewer, {200, 100});
  ASSERT_DOUBLE_EQ(viewer->ScrollableHeight(), 300);
  EXPECT_EQ(arrows->Arrows().GetVisibility(), Visibility::Visible);
  // 300 - 289 leaves 11 to scroll and the arrows stay; at 290 only 10 are left and they go.
  viewer->ChangeView(std::nullopt, 289.0);
  EXPECT_EQ(arrows->Arrows().GetVisibility(), Visibility::Visible);
  viewer->ChangeView(std::nullopt, 290.0);
  EXPECT_EQ(arrows->Arrows().GetVisibility(), Visibility::Collapsed);
  viewer->ChangeView(std::nullopt, 0.0);
  EXPECT_EQ(arrows->Arrows().GetVisibility(), Visibility::Collapsed);  // never back

  // Content that does not scroll hides them at the first size change.
  auto still = vp::MakeRef<ScrollViewer>();
  still->SetContent(vp::MakeRef<Grid>());
  auto other = vp::MakeRef<UcScrollArrows>();
  other->Attach(still.get());
  Host(still, {200, 100});
  EXPECT_EQ(other->Arrows().GetVisibility(), Visibility::Collapsed);

  // A viewer that goes first leaves the arrows nothing to let go of.
  auto late = vp::MakeRef<UcScrollArrows>();
  {
    auto brief = vp::MakeRef<ScrollViewer>();
    late->Attach(brief.get());
  }
  // The arrows were attached through a raw pointer and now outlive their viewer, so their
  // destructor must not reach through it.
  late.reset();
}

TEST_F(OverlaysPanels, CompactPanelRunsThePageAndFollowsItsWidth) {
  overlaytest::RecordingPage page;
  // Fractional sizes show that FitWindow cuts to whole pixels: 1279.9 x 719.6 becomes 1279 x 719,
  // where rounding would give 1280 x 720.
  page.videoSize = {1279.9, 719.6};
  auto panel = vp::MakeRef<UcCompactPanel>();
  panel->SetOwner(&page);
  struct Case {
    double width;
    bool wide;
  };
  // The limit of 250 is itself wide. The last case follows a narrow one, so the two buttons must
  // also come back when the panel grows.
  for (auto c : {Case{250, true}, Case{249.9, false}, Case{400, true}}) {
    Host(panel, {c.width, 60});
    EXPECT_EQ(panel->PreviousButton().GetVisibility(), c.wide ? Visibility::Visible : Visibility::Collapsed) << c.width;
    EXPECT_EQ(panel->NextButton().GetVisibility(), c.wide ? Visibility::Visible : Visibility::Collapsed) << c.width;
    EXPECT_EQ(panel->ColumnWidth(), c.wide ? 150 : 50) << c.width;
  }
  panel->PlayButton().PerformClick();
  panel->PreviousButton().PerformClick();
  panel->NextButton().PerformClick();
  // Command ids in click order: play 8, previous 11, next 12.
  EXPECT_EQ(page.commands, (std::vector<std::uint32_t>{8, 11, 12}));
  panel->ExitButton().PerformClick();
  EXPECT_EQ(page.exits, (std::vector<bool>{true}));
  panel->FitWindow();
  EXPECT_EQ(page.fits, (std::vector<std::pair<int, int>>{{1279, 719}}));
  panel->ShowHelp();
  EXPECT_EQ(page.dialogs, (std::vector<std::wstring>{GetLocalizedString(L"msgCompactOvl")}));

  // The hide-panel buttons: nothing without a sink, "HidePanel" (0, 0) with one.
  panel->HidePanelButton(0).PerformClick();
  EXPECT_TRUE(messages.empty());
  RecordMessages();
  // Button 1 sends (0, 0) too, so the message does not carry the button's index.
  panel->HidePanelButton(1).PerformClick();
  EXPECT_EQ(messages, (std::vector<overlaytest::Message>{{L"HidePanel", 0, 0}}));
}

}  // namespace
