// The track and timing panel with a recording page: what the lists report,
// the delay labels and reports, the range box and the backdrop.
#include <gtest/gtest.h>

#include "controls/overlays/tracks.h"
#include "overlay_test_util.h"
#include "platform/core/text.h"
#include "services/json_setting.h"
#include "appshared/localized.h"

using namespace Quenda;
using namespace vp::ui;

namespace {

class OverlaysTracks : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    saved_ = GlobalSettings;
    GlobalSettings = &store_;
    panel = vp::MakeRef<UcTracks>(&page);
    panel->OnSubtitleTrackChosen = [this](int i) { subtitles.push_back(i); };
    panel->OnAudioTrackChosen = [this](int i) { audio.push_back(i); };
    panel->OnSubtitleDelayChanged = [this](std::int64_t t) { subtitleDelays.push_back(t); };
    panel->OnAudioDelayChanged = [this](std::int64_t t) { audioDelays.push_back(t); };
  }
  void TearDown() override {
    GlobalSettings = saved_;
    View::TearDown();
  }
  std::wstring Label(const std::wstring& seconds) { return GetLocalizedString(L"trkDelay") + L"  " + seconds + L" s"; }

  ZeJsonSetting store_;
  ZeJsonSetting* saved_ = nullptr;
  overlaytest::RecordingPage page;
  vp::Ref<UcTracks> panel;
  std::vector<int> subtitles, audio;
  std::vector<std::int64_t> subtitleDelays, audioDelays;
};

TEST_F(OverlaysTracks, NoSubtitleStreamsLeaveTheNoSubtitlesRowAloneReportingMinusOne) {
  ASSERT_EQ(panel->SubtitleList().ItemCount(), 1u);  // from construction
  panel->SetSubtitleTracks({}, 0);
  ASSERT_EQ(panel->SubtitleList().ItemCount(), 1u);
  EXPECT_EQ(panel->SubtitleItem(0).text, GetLocalizedString(L"trkNoSub"));
  EXPECT_EQ(panel->SubtitleItem(0).tag, L"-1");
  EXPECT_EQ(subtitles, (std::vector<int>{-1}));

  // With streams the last row still reports -1, the others their index, and
  // a choice closes the panel.
  panel->SetShown(true);
  panel->SetSubtitleTracks({L"English", L"Deutsch"}, 0);
  EXPECT_EQ(panel->SubtitleItem(1).tag, L"1");
  EXPECT_EQ(panel->SubtitleItem(2).tag, L"-1");
  subtitles.clear();
  panel->SetShown(true);
  panel->SubtitleList().ClickItem(2);
  EXPECT_EQ(subtitles, (std::vector<int>{-1}));
  EXPECT_EQ(panel->GetVisibility(), Visibility::Collapsed);
  panel->SubtitleList().ClickItem(1);
  EXPECT_EQ(subtitles, (std::vector<int>{-1, 1}));
}

// What each rebuild reports: only its final selection, once; never the -1 of
// the emptied list (that would switch the audio track to -1 on every open).
TEST_F(OverlaysTracks, EachRebuildReportsOnlyItsFinalSelection) {
  struct Case {
    bool audioList;
    std::vector<std::wstring> names;
    int selected;
    std::vector<int> reported;
  };
  const Case cases[] = {
      {false, {L"a", L"b"}, 1, {1}},
      {false, {L"a", L"b"}, 2, {-1}},  // the count: the no-subtitles row
      {false, {L"a", L"b"}, 1, {1}},   // the same selection again is a new report
      {false, {L"a", L"b"}, 7, {}},    // outside the list: nothing selected
      {false, {L"a"}, -1, {}},
      {true, {L"main", L"commentary"}, 1, {1}},
      {true, {L"main", L"commentary"}, 1, {1}},
      {true, {L"main"}, 1, {}},   // index equal to the count
      {true, {L"main"}, -1, {}},  // negative: compared unsigned
      {true, {}, 0, {}},
  };
  for (const auto& c : cases) {
    subtitles.clear();
    audio.clear();
    if (c.audioList)
      panel->SetAudioTracks(c.names, c.selected);
    else
      panel->SetSubtitleTracks(c.names, c.selected);
    EXPECT_EQ(c.audioList ? audio : subtitles, c.reported) << c.names.size() << " names, selected " << c.selected;
    EXPECT_TRUE((c.audioList ? subtitles : audio).empty());
  }
}

TEST_F(OverlaysTracks, AudioListWithoutTracksGreysTheDelayAndSelectsNothing) {
  panel->SetAudioTracks({L"main", L"commentary"}, 0);
  EXPECT_EQ(panel->AudioDelayPart().Opacity(), 1.0);
  EXPECT_TRUE(panel->AudioDelayPart().IsHitTestVisible());
  panel->SetAudioTracks({}, 0);
  EXPECT_EQ(panel->AudioList().ItemCount(), 0u);
  EXPECT_EQ(panel->AudioList().SelectedIndex(), -1);
  EXPECT_EQ(panel->AudioDelayPart().Opacity(), 0.5);
  EXPECT_FALSE(panel->AudioDelayPart().IsHitTestVisible());
  panel->SetAudioTracks({L"main"}, 1);
  EXPECT_EQ(panel->AudioList().SelectedIndex(), -1);
  EXPECT_EQ(panel->AudioDelayPart().Opacity(), 1.0);
  // The audio list keeps the panel open.
  panel->SetShown(true);
  audio.clear();
  panel->AudioList().ClickItem(0);
  EXPECT_EQ(audio, (std::vector<int>{0}));
  EXPECT_EQ(panel->GetVisibility(), Visibility::Visible);
}

TEST_F(OverlaysTracks, DelaysShowTheirLabelAndReportTicks) {
  EXPECT_EQ(panel->SubtitleDelayLabel().ContentText(), Label(L"0"));
  EXPECT_EQ(panel->AudioDelayLabel().Text(), Label(L"0"));
  panel->SetDelay(15'000'000);
  EXPECT_EQ(panel->SubtitleDelayLabel().ContentText(), Label(L"1.5"));
  EXPECT_EQ(subtitleDelays, (std::vector<std::int64_t>{15'000'000}));
  EXPECT_DOUBLE_EQ(panel->SubtitleDelay(), 1.5);

  // Steps of 0.05 s; the zero button; the audio side alike.
  panel->StepButton(0, 0).PerformClick();
  EXPECT_EQ(panel->SubtitleDelayLabel().ContentText(), Label(L"1.45"));
  panel->StepButton(0, 1).PerformClick();
  EXPECT_EQ(subtitleDelays.back(), 0);
  panel->StepButton(1, 2).PerformClick();
  panel->StepButton(1, 2).PerformClick();
  EXPECT_EQ(panel->AudioDelayLabel().Text(), Label(L"0.1"));
  EXPECT_EQ(audioDelays, (std::vector<std::int64_t>{500'000, 1'000'000}));
  panel->ResetDelay();
  EXPECT_EQ(audioDelays.back(), 0);

  // Plus at the upper limit leaves the slider there and reports nothing.
  panel->SetDelay(50'000'000);
  const auto reports = subtitleDelays.size();
  panel->StepButton(0, 2).PerformClick();
  EXPECT_EQ(panel->SubtitleDelaySlider().Value(), 5.0);
  EXPECT_EQ(subtitleDelays.size(), reports);
}

TEST_F(OverlaysTracks, RangeBoxSetsBothRangesAndStoresTheRange) {
  EXPECT_EQ(panel->RangeBox().Text(), L"5");
  struct Case {
    const wchar_t* typed;
    const wchar_t* shown;
    double range;
  };
  const Case cases[] = {
      {L"0.5", L"5", 5.0}, {L"abc", L"5", 5.0}, {L"-3", L"-3", 3.0}, {L"12.5", L"12.5", 12.5}, {L"2x", L"5", 5.0}};
  for (const auto& c : cases) {
    panel->RangeBox().SetText(c.typed);
    EXPECT_EQ(panel->RangeBox().Text(), c.shown) << vp::WideToUtf8(c.typed);
    for (auto* s : {&panel->SubtitleDelaySlider(), &panel->AudioDelaySlider()}) {
      EXPECT_EQ(s->Maximum(), c.range);
      EXPECT_EQ(s->Minimum(), -c.range);
    }
    EXPECT_EQ(store_.GetDouble("trkOfsRange", 0), c.range);
  }
  // A narrower range pulls a delay outside it to its edge, and that is reported.
  panel->RangeBox().SetText(L"5");
  panel->SetDelay(45'000'000);
  panel->RangeBox().SetText(L"-3");
  EXPECT_EQ(subtitleDelays.back(), 30'000'000);

  // A new panel reads the stored range.
  auto again = vp::MakeRef<UcTracks>(&page);
  EXPECT_EQ(again->RangeBox().Text(), L"3");
  EXPECT_EQ(again->AudioDelaySlider().Maximum(), 3.0);
}

TEST_F(OverlaysTracks, ButtonsRunTheirCommandsAndTheBackdropIsMadeOnce) {
  panel->LoadSubtitleButton().PerformClick();
  panel->ArtFontButton().PerformClick();
  EXPECT_EQ(page.commands, (std::vector<std::uint32_t>{31, 51}));

  panel->SetMode(1);
  EXPECT_EQ(panel->SubtitleView().GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(panel->AudioView().GetVisibility(), Visibility::Visible);
  panel->SetMode(7);
  EXPECT_EQ(panel->Mode(), 7);
  EXPECT_EQ(panel->SubtitleView().GetVisibility(), Visibility::Visible);

  EXPECT_EQ(panel->Backdrop(), nullptr);
  panel->SetShown(true);
  UcBackDrop* first = panel->Backdrop();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(panel->RootPanel().Children().GetAt(0), first);
  EXPECT_FLOAT_EQ(first->Params().shadowRadius, 16.0f);
  EXPECT_FLOAT_EQ(first->Params().shadowOpacity, 0.6f);
  EXPECT_EQ(panel->ShowStoryboard().GetCurrentState(), ClockState::Active);
  panel->CloseButton().PerformClick();
  EXPECT_EQ(panel->GetVisibility(), Visibility::Collapsed);
  const auto children = panel->RootPanel().Children().Size();
  panel->SetShown(true);
  EXPECT_EQ(panel->Backdrop(), first);
  EXPECT_EQ(panel->RootPanel().Children().Size(), children);

  // Without composition support there is no backdrop.
  SetDeviceFacts({false, false, false, 2});
  auto plain = vp::MakeRef<UcTracks>(&page);
  plain->SetShown(true);
  EXPECT_EQ(plain->Backdrop(), nullptr);
  EXPECT_EQ(plain->GetVisibility(), Visibility::Visible);
}

}  // namespace
