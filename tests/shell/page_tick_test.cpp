// The page's UI tick, its seek slider and snapshots, on the fake player and a
// virtual clock (the stream and preview sources are real, on the fixtures).
#include <png.h>

#include <cstdlib>
#include <functional>

#include "media/media_settings.h"
#include "platform/core/trace.h"
#include "page_test_util.h"
#include "platform/storage/storage_file.h"
#include "appshared/localized.h"
#include "appshared/page_helpers.h"
#include "appshared/window_data.h"

using namespace pagetest;

namespace Quenda {
namespace {

// Drives a page's periodic work and checks what reaches the fake backend, the page elements, the
// dialog host and the snapshot folder. Most tests call the tick by hand, after setting positions,
// counters and flags directly; one lets the page's own timer run on the virtual clock. Work posted
// to the dispatcher shows its effect only after a pump, and opening, preview and snapshot work is
// awaited with a bounded wait. Positions and durations are in units of 100 ns. Much tick work
// falls on odd ticks, so two calls always include exactly one of them.
FileRef File(const fs::path& p) { return vp::MakeRef<vp::StorageFile>(p); }

class TickTest : public PageTest {
 protected:
  // Calls the tick directly, without moving the clock. The pump comes once, after the last call,
  // so anything the ticks post to the dispatcher runs only then.
  void Tick(int n) {
    for (int i = 0; i < n; ++i) page->OnUiTimerTick();
    Pump();
  }
  // A page playing a fixture through the stream source.
  DirectXPage& Playing(const char* fixture) {
    auto& p = MakePage();
    p.OpenAndPlay(File(Fixture(fixture)), 0, true);
    // Opening ends asynchronously, so the source has to arrive before the backend reports opened
    // and then playing. EXPECT is used because a gtest ASSERT can't return from a function with a
    // non-void result.
    EXPECT_TRUE(OpenedSource());
    backend->RaiseOpened();
    backend->RaiseState(MediaPlaybackState::Playing);
    Pump();
    return p;
  }
};

// Stands in for the preview strip and keeps what it is told. Each entry shares ownership of its
// frame, so a test can look at the picture after the page has dropped it.
struct RecordingPreviews final : IVideoPreviewStrip {
  void ShowPreview(std::shared_ptr<FrameBitmap> frame, float, float, std::int64_t position, int tag) override {
    shown.push_back({frame, position, tag});
  }
  void HidePreviews() override { ++hides; }
  void SetDragMode(bool drag) override { dragMode = drag; }
  struct Shown {
    std::shared_ptr<FrameBitmap> frame;
    std::int64_t position;
    int tag;
  };
  std::vector<Shown> shown;
  int hides = 0;
  // Starts as true so that a later false proves the page really called SetDragMode(false).
  bool dragMode = true;
};

// --- the tick ------------------------------------------------------------------------------

TEST_F(TickTest, PageTickStallWatchdogSwitchesOnceWithinTheFirstTenSeconds) {
  auto& p = Playing("clip.mp4");
  ASSERT_TRUE(p.StreamSource);
  p.OpenMode = 0;  // as for a file the stream source plays
  const auto sourcesBefore = backend->Sources();
  // The source delivers 2 s behind the position: 14 odd ticks make two episodes, then the switch.
  backend->position = 30000000;
  p.StreamSource->timing.lastVideoTime = 10000000;
  const int lagBefore = MediaSettings().DecodeLagScore;
  // Thirty calls hold 15 odd ticks, one more than the 14 needed. The tick is called without a
  // pump, and the loop stops at the switch, so the flags are read before any posted work runs.
  for (int i = 0; i < 15 * 2 && !p.DecoderIsSoftware; ++i) p.OnUiTimerTick();
  EXPECT_TRUE(p.DecoderIsSoftware);
  EXPECT_TRUE(p.RetrySoftwareVideo);
  EXPECT_EQ(p.StallRetried, 1);
  EXPECT_GT(MediaSettings().DecodeLagScore, lagBefore);
  ASSERT_TRUE(OpenedSource(sourcesBefore + 1));

  // A second episode after the reopen does not reopen again.
  backend->RaiseOpened();
  backend->RaiseState(MediaPlaybackState::Playing);
  Pump();
  ASSERT_TRUE(p.StreamSource);
  p.OpenMode = 0;
  // The software flag and the episode count are put back, so StallRetried, still 1, is what must
  // hold back another reopen. The 60 ticks below hold 30 odd ones, over twice what the first
  // switch took.
  p.DecoderIsSoftware = false;
  p.StallEpisodes = 0;
  p.StreamSource->timing.lastVideoTime = 10000000;
  const auto sourcesAfter = backend->Sources();
  Tick(60);
  EXPECT_EQ(backend->Sources(), sourcesAfter);
  EXPECT_EQ(p.StallRetried, 1);
}

TEST_F(TickTest, PageTickStallPastTenSecondsOnlyRaisesTheLagScore) {
  auto& p = Playing("clip.mp4");
  ASSERT_TRUE(p.StreamSource);
  p.OpenMode = 0;
  // Position 11 s against a last frame at 1 s is a far larger lag than the 2 s that caused a
  // switch above, but it lies past the first ten seconds. StallEpisodes rising above 1 shows that
  // the lag was still noticed.
  backend->position = 110000000;
  p.StreamSource->timing.lastVideoTime = 10000000;
  const auto sources = backend->Sources();
  Tick(60);
  EXPECT_FALSE(p.DecoderIsSoftware);
  EXPECT_EQ(backend->Sources(), sources);
  EXPECT_GT(p.StallEpisodes, 1);
}

TEST_F(TickTest, PageTickSleepTimerStopsAndFades) {
  auto& p = Playing("clip.mp4");
  p.Elements().sldVolume->SetValue(80);
  // Converts the clock to the page's 100 ns units, so 50000000 added to it means 5 s from now.
  const auto now = [&] { return std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Now()).count() / 100; };
  // 5 s before the end the volume is half the slider's.
  p.ArmSleepTimer(now() + 50000000);
  Tick(2);
  // The slider's 80 is a volume of 0.8, and half of that is 0.4. The fade goes to the backend's
  // volume.
  EXPECT_NEAR(backend->volume, 0.4, 0.01);
  // 0 minutes: the next odd tick stops with its text.
  p.ArmSleepTimer(now());
  Tick(2);
  EXPECT_FALSE(p.StopTimerArmed);
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"Stopped by Playback Timer.");
  EXPECT_EQ(p.StopTimerText->GetVisibility(), vp::ui::Visibility::Collapsed);
}

// Each row runs the same idle stretch under one condition. The cursor hides in all three, while
// the controls go only with auto-hide or full screen; the first row has neither and keeps them.
TEST_F(TickTest, PageTickIdleHidesCursorThenControls) {
  struct Row {
    bool autoHide, fullScreen, controlsHidden;
  };
  for (Row r : {Row{false, false, false}, Row{true, false, true}, Row{false, true, true}}) {
    auto& p = Playing("clip.mp4");
    g_options.PnlAutoHide = r.autoHide ? 1 : 0;
    if (r.fullScreen) view->TryEnterFullScreen();
    p.UpdateOverlayVisibility(true, false, true, false);
    // Idle time restarts from zero here. Each odd tick stands for 200 ms, so 24 calls make 2400
    // ms, 26 make 2600 ms and 32 make 3200 ms; the cursor limit lies between the first two.
    p.IdleMs = 0;
    view->cursorVisible = true;
    // 12 odd ticks: 2.4 s, the cursor still shows.
    Tick(24);
    EXPECT_TRUE(view->cursorVisible);
    Tick(2);  // 2.6 s
    EXPECT_FALSE(view->cursorVisible);
    Tick(6);  // 3.2 s
    EXPECT_EQ(!p.OverlayShown(), r.controlsHidden)
        << r.autoHide << r.fullScreen;
    // Playing() makes a new page for each row, so the old one is torn down first. The view and the
    // global option outlive the page and have to be put back by hand, or the next row would start
    // in full screen or with auto-hide on.
    TearDownPage();
    view->ExitFullScreen();
    g_options.PnlAutoHide = 0;
  }
}

TEST_F(TickTest, PageTickBatteryGlyphAndFailure) {
  struct Row {
    double remaining;
    std::wstring text;
  };
  const Row rows[] = {{4, std::wstring(1, wchar_t(0xE850)) + L"4%"},
                      {96, std::wstring(1, wchar_t(0xE83F)) + L"96%"},
                      {100, std::wstring(1, wchar_t(0xE83F)) + L"100%"}};
  auto& p = MakePage();
  p.WindowWidth = 1280, p.WindowHeight = 720;
  // This flag is static and shared by all pages. It is cleared before the rows so that reads are
  // tried, and again at the end so that the failure provoked here doesn't reach a later test.
  DirectXPage::BatteryUnavailable = false;
  for (const auto& r : rows) {
    InstalledPageNeighbours().readBattery = [&] {
      vp::sys::BatteryReport b;
      b.present = true;
      b.remaining = r.remaining;
      b.full = 100;
      return b;
    };
    p.BatteryRefreshPending = true;
    // Setting the count back to 0 makes the next call tick 1, on which the once-a-second work is
    // done, so one call per row is enough.
    p.TickCount = 0;
    Tick(1);  // tick 1: once a second
    EXPECT_EQ(p.Elements().runBattery->Text(), r.text) << r.remaining;
  }
  int reads = 0;
  // The return type is spelled out because a body that only throws would be deduced as void, which
  // doesn't fit the reader's signature.
  InstalledPageNeighbours().readBattery = [&]() -> vp::sys::BatteryReport {
    ++reads;
    throw std::runtime_error("no power supply folder");
  };
  for (int i = 0; i < 2; ++i) {
    p.BatteryRefreshPending = true;
    p.TickCount = 0;
    Tick(1);
  }
  // Two refreshes are requested but only one reaches the reader: the first exception sets
  // BatteryUnavailable, and the second request is then dropped without a read.
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(DirectXPage::BatteryUnavailable);
  EXPECT_EQ(p.Elements().runBattery->Text(), L"");
  DirectXPage::BatteryUnavailable = false;
}

TEST_F(TickTest, PageTickLoadProgressAveragesTwoSources) {
  auto& p = MakePage();
  p.PostLoadProgress(1, 0.2f);
  p.PostLoadProgress(2, 0.6f);
  Pump();
  // The mean of 0.2 and 0.6. The tolerance covers the rounding of the float arguments.
  EXPECT_NEAR(p.Elements().pbPrimary->Value(), 0.4, 1e-6);
  EXPECT_EQ(p.Elements().grProgressStrip->GetVisibility(), vp::ui::Visibility::Visible);
  p.PostLoadProgress(2, 2.0f);  // source 2 ends
  Pump();
  // A value above 1 ends its source and takes it out of the mean, leaving source 1 alone at 0.2.
  // Counting the ended source as 0 or as 1 would give 0.1 or 0.6 instead.
  EXPECT_NEAR(p.Elements().pbPrimary->Value(), 0.2, 1e-6);
  p.PostLoadProgress(1, 1.5f);
  Pump();
  EXPECT_FALSE(p.LoadActive1 || p.LoadActive2);
}

TEST_F(TickTest, PageTickTimeTextsAndCallout) {
  auto& p = Playing("clip.mp4");
  p.UpdateOverlayVisibility(true, false, true, false);
  backend->position = 12345678;
  backend->duration = 20000000;
  Tick(2);
  EXPECT_EQ(p.Elements().tbTime->Text(), FormatDurationString(12345678, false) + L"  /  " +
                                              FormatDurationString(20000000, false));
  EXPECT_EQ(p.Elements().tbTimeShadow->Text(), p.Elements().tbTime->Text());
  backend->state = MediaPlaybackState::Paused;
  backend->position = 12000000;
  Tick(2);
  // rfind with start 0 can match only at index 0, so this tests that the paused text begins with
  // the prefix.
  EXPECT_EQ(p.Elements().tbTime->Text().rfind(L"P  ", 0), 0u);
  // The callout counts down on odd ticks and goes.
  p.ShowCallout(1, L"Snapshot.png", 3);
  // Six calls hold three odd ticks, just the count the callout was given.
  Tick(6);
  EXPECT_EQ(p.Elements().btnCallout->GetVisibility(), vp::ui::Visibility::Collapsed);
}

// The heartbeat comes once a second while nothing it drives is due, and input,
// player events and messages bring it back to ten a second at once.
TEST_F(TickTest, PageTickRestsWhileNothingIsDueAndWakesWhenSomethingIs) {
  auto& p = MakePage();
  // The page's own timer on the virtual clock: its ticks over a span.
  auto ticksOver = [&](int ms) {
    const auto before = p.UiTicks();
    // Time moves in 50 ms steps with the dispatcher run after each, so a timer due every 100 ms
    // gets its turn on time. One large jump could fold several due ticks into one.
    for (int t = 0; t < ms; t += 50) {
      clock.Advance(std::chrono::milliseconds(50));
      dispatcher.ProcessPending();
    }
    return static_cast<int>(p.UiTicks() - before);
  };
  EXPECT_EQ(ticksOver(1000), 10);  // the start-up steps run at the rate
  ticksOver(3000);                 // the scene falls quiet, the hints are gone
  ASSERT_TRUE(p.UiTickResting());
  EXPECT_EQ(ticksOver(3000), 3);

  vp::ui::PointerPoint pt;
  pt.Position = {640, 300};
  pt.PointerDeviceType = vp::ui::PointerDeviceType::Mouse;
  struct Case {
    const char* what;
    std::function<void()> wake;
    int ticksInASecond;  // right after the wake
  };
  // Playing has to stay last: it holds the page at the full rate, which the checks after the loop
  // rely on, and a case placed after it would wait in vain for the page to rest.
  const Case cases[] = {
      {"a pointer move (it shows the controls)", [&] { root.PointerMove(pt); }, 10},
      {"a message of 3 s", [&] { p.ShowMessage(L"hello", 3.0f, 0); }, 10},
      {"playing", [&] { backend->RaiseState(MediaPlaybackState::Playing); }, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Gives the effects of the previous case up to 20 s of virtual time to end, since a wake can
    // be tested only from rest.
    for (int i = 0; i < 20 && !p.UiTickResting(); ++i) ticksOver(1000);
    ASSERT_TRUE(p.UiTickResting());
    c.wake();
    Pump();
    EXPECT_FALSE(p.UiTickResting());
    EXPECT_EQ(ticksOver(100), 1);  // the next tick comes at the rate
    // One tick was already counted in the first 100 ms, so the other 900 ms hold nine.
    EXPECT_EQ(ticksOver(900), c.ticksInASecond - 1);
  }
  // Playing keeps it at the rate; paused again, it rests.
  EXPECT_EQ(ticksOver(3000), 30);
  backend->RaiseState(MediaPlaybackState::Paused);
  ticksOver(2000);
  EXPECT_TRUE(p.UiTickResting());
  // A message keeps it awake until it is hidden.
  p.ShowMessage(L"again", 3.0f, 0);
  ticksOver(1500);
  EXPECT_FALSE(p.UiTickResting());
  EXPECT_EQ(p.Elements().grMessage->GetVisibility(), vp::ui::Visibility::Visible);
  // In all 3.5 s have passed since the message was shown, beyond its 3 s, so it is hidden and the
  // page may rest again.
  ticksOver(2000);
  EXPECT_EQ(p.Elements().grMessage->GetVisibility(), vp::ui::Visibility::Collapsed);
  EXPECT_TRUE(p.UiTickResting());
}

TEST(PageTickStatistics, TextForFixedFigures) {
  StatisticsFigures f;
  f.workingSetMiB = 123, f.pageFileMiB = 4567, f.userMs = 890, f.kernelMs = 12;
  f.samplesPerSecond = 29.97, f.passCount = 5, f.frameCounter = 600, f.engineFps = 59.5;
  f.renderWorkerRunning = true, f.pendingFrames = 360, f.volume = 0.75, f.inputKiB = 64, f.outputKiB = 1024;
  f.dxMajor = 11, f.dxMinor = 0, f.playerKind = 1;
  // Pins the rounding and padding: 29.97 samples print as 30, engineFps keeps six decimals, the
  // volume keeps two, and the buffer sizes are right-aligned to five characters, so 64 gets three
  // spaces and 1024 one.
  EXPECT_EQ(FormatStatisticsText(f),
            L"M=123,4567 C=890,12\nfps=30 , 5, 600, e 59.500000, RT=1,360 vol=0.75,IB=   64k,OB= 1024k\nDX=11.0 MC=1");
}

// --- the seek slider --------------------------------------------------------------------------

TEST_F(TickTest, PageSeekSliderThresholds) {
  auto& p = Playing("clip.mp4");
  backend->duration = 6000000000LL;  // 600 s
  auto& s = *p.Elements().sldSeek;
  // With a maximum of 600 over 600 s one slider unit is one second, so the row values are
  // distances in seconds from 100.
  s.SetMaximum(600);
  p.SeekEnabled = true;
  struct Row {
    double seconds;
    bool playing, guard, seeks;
  };
  // Without the guard a move of 0.5 s is ignored and 1.2 s seeks. With the guard 1.2 s is ignored,
  // playing or paused, and 2.0 s seeks while paused.
  const Row rows[] = {
      {0.5, true, false, false}, {0.5, false, false, false}, {1.2, true, false, true},
      {1.2, true, true, false},  {1.2, false, true, false},  {2.0, false, true, true},
  };
  for (const auto& r : rows) {
    backend->state = r.playing ? MediaPlaybackState::Playing : MediaPlaybackState::Paused;
    backend->position = 1000000000;
    // Moving the slider back to 100 is a value change too. Seeking is off during it so that only
    // the move under test can reach the backend.
    p.SeekEnabled = false;
    s.SetValue(100);
    p.SeekEnabled = true;
    backend->seeks.clear();
    p.SeekGuard = r.guard;
    s.SetValue(100 + r.seconds);
    p.SeekGuard = false;
    EXPECT_EQ(!backend->seeks.empty(), r.seeks) << r.seconds << r.playing << r.guard;
  }
}

TEST_F(TickTest, PageSeekSliderTimeTipEdgesAndRequests) {
  auto& p = Playing("clip.mp4");
  auto previews = std::make_shared<RecordingPreviews>();
  // Hands the page the recorder that the test also holds, so its calls can be read here.
  InstalledPageNeighbours().makeVideoPreviews = [previews] { return previews; };
  p.UpdateOverlayVisibility(true, false, true, true);
  // ActualWidth has its value only after a layout pass, so the overlay is shown and laid out
  // before the width is read.
  root.UpdateLayout();
  const float w = static_cast<float>(p.Elements().sldSeek->ActualWidth());
  ASSERT_GT(w, 100);
  // Both points lie within the 24 units at either end of the slider that don't count as track, so
  // no box opens and no preview countdown starts.
  for (float x : {10.0f, w - 10.0f}) {
    p.PreviewTicks = 0;
    p.OnSeekPointerMoved(x, {x, 600});
    EXPECT_EQ(p.Elements().grPreviewBox->GetVisibility(), vp::ui::Visibility::Collapsed) << x;
    EXPECT_EQ(p.PreviewTicks, 0) << x;
  }
  backend->duration = 600000000;
  // The track runs from 24 to w - 24, and this x is its middle, so a 60 s duration gives 30 s, or
  // 300000000.
  p.OnSeekPointerMoved(24 + (w - 48) / 2, {w / 2, 600});
  EXPECT_EQ(p.Elements().grPreviewBox->GetVisibility(), vp::ui::Visibility::Visible);
  EXPECT_EQ(p.Elements().tbPreviewTime->Text(), FormatDurationString(300000000, false));
  EXPECT_EQ(p.PreviewTicks, 2);
  EXPECT_EQ(p.PreviewRequestPointerId, -1);
  EXPECT_FALSE(previews->dragMode);
  const double right = p.Elements().grPreviewBox->Margin().Right;
  p.Elements().btnPanelToggle->SetVisibility(vp::ui::Visibility::Visible);
  // The pointer is at the same place as before, so the extra 30 in the right margin comes from the
  // toggle button alone.
  p.OnSeekPointerMoved(24 + (w - 48) / 2, {w / 2, 600});
  EXPECT_DOUBLE_EQ(p.Elements().grPreviewBox->Margin().Right, right + 30);
  // Without a duration the time is 0.
  backend->duration = 0;
  p.OnSeekPointerMoved(w / 2, {w / 2, 600});
  EXPECT_EQ(p.Elements().tbPreviewTime->Text(), FormatDurationString(0, false));
  p.OnSeekPointerExited();
  EXPECT_EQ(p.Elements().grPreviewBox->GetVisibility(), vp::ui::Visibility::Collapsed);
  Tick(1);
  EXPECT_GE(previews->hides, 1);

  // The touch-preview slider previews in drag mode and never seeks.
  backend->duration = 600000000;
  p.SeekEnabled = true;
  backend->seeks.clear();
  // A quarter of the slider's range is a quarter of 600000000, so the request is for 150000000, or
  // 15 s. Seeking is enabled and the list was cleared, so an empty list shows that this slider
  // doesn't seek.
  p.Elements().sldTouchPreview->SetValue(p.Elements().sldTouchPreview->Maximum() / 4);
  EXPECT_TRUE(previews->dragMode);
  EXPECT_EQ(p.PreviewTicks, 1);
  EXPECT_EQ(p.PreviewRequestPosition, 150000000);
  EXPECT_EQ(p.Elements().tbPreviewTime->Text(), FormatDurationString(150000000, false));
  EXPECT_TRUE(backend->seeks.empty());
}

TEST_F(TickTest, PageSeekSliderPreviewShowsTheFrameOfItsPointerOnly) {
  auto& p = Playing("quad10.mp4");
  auto previews = std::make_shared<RecordingPreviews>();
  InstalledPageNeighbours().makeVideoPreviews = [previews] { return previews; };
  ASSERT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
  p.UpdateOverlayVisibility(true, false, true, true);
  root.UpdateLayout();
  const float w = static_cast<float>(p.Elements().sldSeek->ActualWidth());
  backend->duration = 100000000;
  p.OnSeekPointerMoved(24 + (w - 48) / 2, {w / 2, 600});
  Tick(2);
  // The frame comes from a worker and is delivered through the dispatcher, so ticks alone aren't
  // enough to see it.
  ASSERT_TRUE(PumpUntil([&] { return !previews->shown.empty(); }));
  EXPECT_EQ(previews->shown[0].position, 50000000);
  ASSERT_TRUE(previews->shown[0].frame);
  EXPECT_GT(previews->shown[0].frame->width, 0u);

  // A request of pointer 7 while pointer 3 is pressed shows nothing.
  previews->shown.clear();
  p.OnSeekPointerMoved(24 + (w - 48) / 4, {w / 4, 600});
  // The two ids are set after the move, because the move files its own request and would overwrite
  // the pointer id.
  p.PreviewRequestPointerId = 7;
  p.ActivePointerId = 3;
  Tick(4);
  // Waits for the worker and then delivers its result. Without both steps an empty list could just
  // mean that the frame hadn't arrived yet.
  p.WaitForPreviewWork();
  Pump();
  EXPECT_TRUE(previews->shown.empty());
}

TEST_F(TickTest, PageCommandsDecoderSwitchAsksOnceAndLockHidesEverything) {
  auto& p = Playing("clip.mp4");
  p.DecoderIsSoftware = false;
  const auto sources = backend->Sources();
  // Command 22 switches the decoder. Answer 0 accepts the question and 1 cancels it; accepting
  // also reopens the file, which is why the number of sources is noted first.
  p.ExecuteCommand(22);
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), GetLocalizedString(L"pnlVDHDHint"));
  host->Answer(1);  // Cancel: nothing changes, and the next press asks again
  Pump();
  EXPECT_FALSE(p.DecoderIsSoftware);
  p.ExecuteCommand(22);
  ASSERT_EQ(host->shown.size(), 2u);
  host->Answer(0);
  EXPECT_TRUE(p.DecoderIsSoftware);
  EXPECT_TRUE(p.RetrySoftwareVideo);
  EXPECT_TRUE(OpenedSource(sources + 1));
  p.ExecuteCommand(22);  // asked once a run: switches back at once
  EXPECT_EQ(host->shown.size(), 2u);
  EXPECT_FALSE(p.DecoderIsSoftware);
  EXPECT_TRUE(p.HardwareFirst);

  p.UpdateOverlayVisibility(true, false, true, false);
  p.ExecuteCommand(23);
  Pump();
  EXPECT_TRUE(ControlsLocked);
  EXPECT_FALSE(p.OverlayShown());
  EXPECT_EQ(p.Elements().tbMessage->Text(), GetLocalizedString(L"msgUnlock"));
  // The lock is kept outside the page object, so it is taken off here and not left to go with the
  // page.
  p.UnlockControls();
}

// --- snapshots -------------------------------------------------------------------------------

// Reads a PNG file's size and its BGRA pixels.
bool ReadPng(const fs::path& path, std::uint32_t* w, std::uint32_t* h, std::vector<std::uint8_t>* bgra) {
  // libpng wants the structure zeroed and its version set before the first call. The format is set
  // before PNG_IMAGE_SIZE, which depends on it: four bytes a pixel here. A row stride of 0 in the
  // final call means rows without padding.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  bgra->resize(PNG_IMAGE_SIZE(image));
  *w = image.width, *h = image.height;
  return png_image_finish_read(&image, nullptr, bgra->data(), 0, nullptr) != 0;
}

TEST_F(TickTest, PageSnapshotTwoFilesAskOnceAndMatchTheFrame) {
  auto& p = Playing("quad10.mp4");
  ASSERT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
  backend->position = 30000000;
  const fs::path folder = home / "Pictures" / "Snapshots of Videos";

  // A cancelled confirmation writes nothing and asks again.
  p.TakeSnapshot();
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), GetLocalizedString(L"msgSnapConfirm"));
  host->Answer(1);
  Pump();
  EXPECT_FALSE(fs::exists(folder / "Snapshot.png"));
  p.TakeSnapshot();
  ASSERT_EQ(host->shown.size(), 2u);
  host->Answer(0);
  ASSERT_TRUE(PumpUntil([&] { return p.LastSnapshotFile && p.CalloutTicks == 35; }));
  // Cleared so that the next wait can be met only by the second snapshot's callout and not by the
  // first one's leftover 35.
  p.CalloutTicks = 0;
  p.TakeSnapshot();  // no question now
  EXPECT_EQ(host->shown.size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return p.CalloutTicks == 35; }));
  ASSERT_TRUE(fs::exists(folder / "Snapshot.png"));
  ASSERT_TRUE(fs::exists(folder / "Snapshot (2).png"));

  // The picture is the preview source's frame 15 ms before the position.
  ASSERT_TRUE(p.PreviewSource->Seek(30000000 - 150000, 2));
  auto frame = p.PreviewSource->GetCurrentFrameBitmap();
  ASSERT_TRUE(frame);
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> pixels;
  ASSERT_TRUE(ReadPng(folder / "Snapshot (2).png", &w, &h, &pixels));
  EXPECT_EQ(w, frame->width);
  EXPECT_EQ(h, frame->height);
  ASSERT_EQ(pixels.size(), frame->pixels.size());
  int worst = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference is kept and abs
  // works. Sizes were asserted equal above, which keeps the index in range for both.
  for (std::size_t i = 0; i < pixels.size(); ++i) worst = std::max(worst, std::abs(pixels[i] - frame->pixels[i]));
  EXPECT_LE(worst, 2);
  // The four quadrants upright: red top left, blue bottom left.
  auto at = [&](std::uint32_t x, std::uint32_t y) { return &pixels[(y * w + x) * 4]; };
  // Pixels are BGRA, so index 2 is red and index 0 is blue. The quarter points are the centres of
  // the quadrants, away from their borders.
  EXPECT_GT(at(w / 4, h / 4)[2], 200);
  EXPECT_GT(at(w / 4, 3 * h / 4)[0], 200);
}

// Previews seek the preview source on a worker while snapshots seek it on the
// UI thread: one at a time, every snapshot written whole.
TEST_F(TickTest, PageSnapshotWhilePreviewsRun) {
  auto& p = Playing("quad10.mp4");
  auto previews = std::make_shared<RecordingPreviews>();
  InstalledPageNeighbours().makeVideoPreviews = [previews] { return previews; };
  ASSERT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
  p.UpdateOverlayVisibility(true, false, true, true);
  root.UpdateLayout();
  const float w = static_cast<float>(p.Elements().sldSeek->ActualWidth());
  backend->duration = 100000000;
  backend->position = 20000000;
  // The first snapshot is taken alone to get the question answered, so those in the loop are
  // written without waiting for a dialog.
  p.TakeSnapshot();
  host->Answer(0);
  ASSERT_TRUE(PumpUntil([&] { return p.LastSnapshotFile != nullptr; }));
  const int rounds = 12;
  for (int i = 0; i < rounds; ++i) {
    p.OnSeekPointerMoved(24 + (w - 48) * static_cast<float>(i % 5) / 5.0f, {w / 2, 600});
    Tick(2);  // the preview work starts
    // Positions run from 1 s to 5.5 s, inside the 10 s duration, so the snapshots seek to other
    // places than the previews do.
    backend->position = 10000000 + 5000000 * (i % 10);
    p.TakeSnapshot();
    Pump();
  }
  const fs::path folder = home / "Pictures" / "Snapshots of Videos";
  // Finished files only: a write in progress is a hidden temporary file.
  auto finished = [&] {
    std::vector<fs::path> files;
    bool writing = false;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".png") files.push_back(e.path());
      // A hidden temporary file, or a picture made but not filled yet.
      writing = writing || e.path().filename().string().front() == '.' || fs::file_size(e.path()) == 0;
    }
    // One unfinished file makes the whole result empty, so a caller neither counts nor opens
    // pictures while another is being written.
    return writing ? std::vector<fs::path>{} : files;
  };
  // Twelve rounds and the snapshot that answered the question make 13 files.
  ASSERT_TRUE(PumpUntil([&] { return finished().size() >= static_cast<std::size_t>(rounds + 1); }));
  p.WaitForPreviewWork();
  for (const auto& e : finished()) {
    std::uint32_t fw = 0, fh = 0;
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(ReadPng(e, &fw, &fh, &pixels)) << e;
    EXPECT_EQ(fw, 640u);
  }
  EXPECT_FALSE(previews->shown.empty());
}

// Previews (from both sliders) and snapshots together for a stretch of real
// time while the page ticks: every snapshot is written whole and nothing hangs.
// VP_CONCURRENCY_SECONDS sets the stretch (2 s unless set; the ThreadSanitizer
// run uses 30).
TEST_F(TickTest, PageConcurrencyPreviewsAndSnapshotsTogether) {
  const char* env = std::getenv("VP_CONCURRENCY_SECONDS");
  // A value that is zero, negative or not a number falls back to 2 s, since atoi gives 0 for text
  // without digits.
  const int seconds = env && std::atoi(env) > 0 ? std::atoi(env) : 2;
  auto& p = Playing("quad10.mp4");
  auto previews = std::make_shared<RecordingPreviews>();
  InstalledPageNeighbours().makeVideoPreviews = [previews] { return previews; };
  ASSERT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
  p.UpdateOverlayVisibility(true, false, true, true);
  root.UpdateLayout();
  const float w = static_cast<float>(p.Elements().sldSeek->ActualWidth());
  auto& touch = *p.Elements().sldTouchPreview;
  backend->duration = 100000000;
  backend->position = 20000000;
  p.SeekEnabled = true;
  p.TakeSnapshot();
  host->Answer(0);
  ASSERT_TRUE(PumpUntil([&] { return p.LastSnapshotFile != nullptr; }));

  // Starts at 1 for the snapshot already taken to answer the question, so the total can be
  // compared with the files in the folder.
  int snapshots = 1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Even rounds hover over the seek slider and odd ones move the touch slider, while each third
  // round also takes a snapshot. The differing moduli keep changing which positions meet.
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    if (i % 2 == 0)
      p.OnSeekPointerMoved(24 + (w - 48) * static_cast<float>(i % 9) / 9.0f, {w / 2, 600});
    else
      touch.SetValue(touch.Maximum() * static_cast<double>(i % 7) / 7.0);
    Tick(2);
    if (i % 3 == 0) {
      backend->position = 10000000 + 10000000 * (i % 8);
      p.TakeSnapshot();
      ++snapshots;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  const fs::path folder = home / "Pictures" / "Snapshots of Videos";
  auto finished = [&] {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().filename().string().front() == '.' || fs::file_size(e.path()) == 0) return std::vector<fs::path>{};
      if (e.path().extension() == ".png") files.push_back(e.path());
    }
    return files;
  };
  ASSERT_TRUE(PumpUntil([&] { return finished().size() >= static_cast<std::size_t>(snapshots); }, 60000))
      << finished().size() << " of " << snapshots;
  p.WaitForPreviewWork();
  // A write still under way shows as its temporary file: wait for it to land.
  ASSERT_TRUE(PumpUntil([&] { return !finished().empty(); }, 60000));
  const auto files = finished();
  // The count must match exactly: a lost snapshot or two written to one name would leave fewer
  // files.
  EXPECT_EQ(files.size(), static_cast<std::size_t>(snapshots));
  for (const auto& f : files) {
    std::uint32_t fw = 0, fh = 0;
    std::vector<std::uint8_t> pixels;
    EXPECT_TRUE(ReadPng(f, &fw, &fh, &pixels)) << f;
    EXPECT_EQ(fw, 640u) << f;
  }
  EXPECT_FALSE(previews->shown.empty());
}

TEST_F(TickTest, PageSnapshotNothingWithoutAPlayingVideo) {
  struct Row {
    MediaPlaybackState state;
    bool hasVideo;
    int openMode;
  };
  auto& p = Playing("quad10.mp4");
  ASSERT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
  // Each row spoils one thing in a page that could otherwise take a snapshot: the state, the video
  // flag or the open mode. The first permitted snapshot asks a question, so an empty dialog list
  // shows that the request was dropped before that.
  for (Row r : {Row{MediaPlaybackState::None, true, 0}, Row{MediaPlaybackState::Playing, false, 0},
                Row{MediaPlaybackState::Playing, true, 1}, Row{MediaPlaybackState::Playing, true, 3}}) {
    backend->state = r.state;
    p.HasVideo = r.hasVideo;
    p.OpenMode = r.openMode;
    p.TakeSnapshot();
    EXPECT_TRUE(host->shown.empty()) << static_cast<int>(r.state) << r.hasVideo << r.openMode;
  }
}

}  // namespace
}  // namespace Quenda
