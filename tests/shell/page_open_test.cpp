// The main page on fakes: construction, notices, the open road, the player's
// events and the open commands.
#include "tests/shell/page_test_util.h"

#include <sys/stat.h>

#include <random>

#include "platform/core/text.h"
#include "media/media_settings.h"
#include "platform/media/transport_controls.h"
#include "services/ui_services.h"
#include "appshared/localized.h"
#include "shell/page_decoder.h"
#include "appshared/page_helpers.h"
#include "platform/core/path_text.h"

using namespace Quenda;
using namespace pagetest;
using vp::media::MediaPlaybackState;

namespace Quenda {
// Declared here so that PageEventsMusicTitle can read what the page hands to the desktop's media
// controls.
vp::media::SystemMediaTransportControls* PageTransportControls();
}

namespace {
// Wraps a path as it stands; the tests also pass missing files, folders and pipes through it.
FileRef File(const fs::path& p) { return vp::MakeRef<vp::StorageFile>(p); }
// Positions and durations count 10,000,000 units to the second, so 30 * kSec is half a minute.
constexpr std::int64_t kSec = 10000000;
}  // namespace

// --- construction ------------------------------------------------------------

TEST_F(PageTest, PageConstructionMainAndSecondPage) {
  auto& main = MakePage(true);
  EXPECT_EQ(DirectXPage::MainInstance, &main);
  EXPECT_TRUE(main.OverlayShown());
  // rfind with a start position of 0 can match only at the beginning, so this checks that the text
  // starts with "v". The same idiom tests prefixes further down.
  EXPECT_EQ(main.Elements().tbTime->Text().rfind(L"v", 0), 0u);
  // The second page has a dispatcher of its own but shares the test's clock. Being built with
  // false, it must not take over MainInstance.
  vp::Dispatcher second{&clock};
  DirectXPage other(&second, false, &clock, 2);
  EXPECT_EQ(DirectXPage::MainInstance, &main);
  // Destroying the main page clears MainInstance although the second page is still alive, so the
  // pointer never moves on to another page.
  page.reset();
  EXPECT_EQ(DirectXPage::MainInstance, nullptr);
}

TEST_F(PageTest, PageConstructionStartUpSize) {
  struct Row {
    float w, h;
    // The answers to successive resize requests, in order. The third row refuses 1280x720 and
    // grants 1024x576, so two requests are expected and no full screen; the fourth refuses both
    // and ends in a full-screen request.
    std::vector<bool> grants;
    bool fullScreenGranted;
    bool fileActivated;
    std::vector<RecordingPageView::Size> requests;
    bool fullScreenAsked;
  };
  const std::vector<Row> rows = {
      {1000, 600, {true}, true, false, {{1280, 720}}, false},
      {1000, 600, {false}, true, false, {{1280, 720}}, false},  // refused, not small: unchanged
      {480, 270, {false, true}, true, false, {{1280, 720}, {1024, 576}}, false},
      {480, 270, {false, false}, true, false, {{1280, 720}, {1024, 576}}, true},
      {1000, 600, {true}, true, true, {}, false},  // a start by file activation keeps the size
      {1280, 720, {}, true, false, {}, false},
  };
  for (const auto& r : rows) {
    // Each row needs a fresh view, set up completely before MakePage, because the page sends its
    // resize requests while it is being built.
    view = std::make_shared<RecordingPageView>(r.w, r.h);
    view->root = &root;
    view->resizeGrants = r.grants;
    view->grantResize = false;
    AppEnvironment.FileActivated = r.fileActivated;
    MakePage();
    EXPECT_EQ(view->resizeRequests, r.requests) << r.w << "x" << r.h;
    EXPECT_EQ(view->fullScreenRequests > 0, r.fullScreenAsked) << r.w << "x" << r.h;
    page.reset();
  }
  // AppEnvironment is shared by the whole program, so the flag is put back; otherwise later pages
  // would count as started by file activation and keep their size.
  AppEnvironment.FileActivated = false;
}

TEST_F(PageTest, PageConstructionCrashMarkerShowsTheDialogOnce) {
  // Both values must be stored before MakePage, since the page reads the marker during
  // construction.
  SetLocalSettingInt(L"CloseErrDX", 101);
  GlobalSettings->SetInt("eqvParticle", 1);
  MakePage();
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_NE(DialogText(0).find(L"App was terminated abnormally last time."), std::wstring::npos);
  // The marker is back at 0 once the dialog is up, which keeps the next start from asking again.
  // The particle option, stored as 1, is off in the loaded options after such a start.
  EXPECT_EQ(ReadLocalSettingInt(L"CloseErrDX"), 0);
  EXPECT_EQ(EqvOptions.eqvParticle.load(), 0);
}

// --- notices -------------------------------------------------------------------

TEST_F(PageTest, PageNoticesTicksAndReplacement) {
  auto& p = MakePage();
  struct Row {
    float seconds;
    int ticks;
  };
  // A notice lasts ten ticks per second, cut to a whole number: 5.0 s gives 50, 1.5 s gives 15,
  // and 0.05 s gives half a tick, so 0. Even with 0 ticks left, the notice is on screen after the
  // first pump.
  for (Row r : {Row{5.0f, 50}, Row{1.5f, 15}, Row{0.05f, 0}}) {
    p.ShowMessage(L"hello", r.seconds, 0);
    Pump();
    EXPECT_EQ(p.MessageTicksLeft(), r.ticks) << r.seconds;
    EXPECT_EQ(p.Elements().grMessage->GetVisibility(), vp::ui::Visibility::Visible);
  }
  p.ShowMessage(L"second", 3.0f, 0);
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"second");
  // An empty text with no duration is the way to take a notice down before its time.
  p.ShowMessage(L"", 0.0f, 0);
  Pump();
  EXPECT_EQ(p.Elements().grMessage->GetVisibility(), vp::ui::Visibility::Collapsed);
}

TEST_F(PageTest, PageNoticesIsPlayingOverStates) {
  auto& p = MakePage();
  // Buffering counts as playing, because playback goes on by itself once data arrives; Opening
  // does not.
  const std::pair<MediaPlaybackState, bool> rows[] = {
      {MediaPlaybackState::None, false},  {MediaPlaybackState::Opening, false},
      {MediaPlaybackState::Buffering, true}, {MediaPlaybackState::Playing, true},
      {MediaPlaybackState::Paused, false}};
  for (auto [state, playing] : rows) {
    backend->state = state;
    EXPECT_EQ(p.IsPlaying(), playing) << static_cast<int>(state);
  }
  // The player may throw when asked for its state. IsPlaying has to absorb that and answer false,
  // not pass the exception to its caller.
  backend->throwOnState = true;
  EXPECT_FALSE(p.IsPlaying());
  backend->throwOnState = false;
}

// --- the open road ----------------------------------------------------------------

TEST_F(PageTest, PageOpenStartPositionThreshold) {
  auto& p = MakePage();
  const auto clip = Fixture("clip.mp4");
  // The threshold is two seconds and exclusive: 20000000 is exactly 2 s and is dropped to 0, while
  // one unit more is kept as the start position.
  p.OpenAndPlay(File(clip), 20000000, true);
  EXPECT_EQ(p.StartPosition, 0);
  p.OpenAndPlay(File(clip), 20000001, true);
  EXPECT_EQ(p.StartPosition, 20000001);
  EXPECT_EQ(p.ResumePath, vp::PathToWide(clip));
  EXPECT_TRUE(OpenedSource());
}

TEST_F(PageTest, PageOpenReopenAtTheCurrentPosition) {
  auto& p = MakePage();
  p.OpenAndPlay(File(Fixture("clip.mp4")), 0, true);
  ASSERT_TRUE(OpenedSource());
  // A switched effect brings the file back where it was, however early.
  const std::pair<std::int64_t, std::int64_t> rows[] = {
      {50000000, 0},          // 5 s, the current position
      {99000000, 0},          // 9.9 s
      {100000000, 0},         // 10 s
      {30000000, 250000000},  // a given position above 1 s wins
  };
  // With 0 given, the backend's current position is taken, with no lower limit as at a first open.
  // In the last row the given 25 s wins over the current 3 s.
  for (auto [current, given] : rows) {
    backend->position = current;
    p.ReopenCurrentMedia(given, false);
    EXPECT_EQ(p.StartPosition, given ? given : current) << current << " " << given;
    EXPECT_TRUE(p.IsReopen);
  }
}

TEST_F(PageTest, PageOpenResumeQuestion) {
  const auto clip = Fixture("clip.mp4");
  // Has to be set before MakePage: the position store comes into being when the page loads its
  // options, and GetPlaybackPositionStore is asked for it right after.
  GlobalSettings->SetInt("pplOn", 1);
  auto& p = MakePage();
  auto* store = GetPlaybackPositionStore();  // made by the options load
  ASSERT_NE(store, nullptr);
  store->Clear();
  store->Update(vp::PathToWide(clip), 1800 * kSec, 3600 * kSec);
  // The last argument is false here, unlike in most opens in these tests; the stored position is
  // looked up and the question follows. 1800 s of 3600 s gives the 50% in the text and on the
  // first button.
  p.OpenAndPlay(File(clip), 0, false);
  ASSERT_EQ(host->shown.size(), 1u);
  const auto& q = host->shown[0];
  EXPECT_EQ(q.content, GetLocalizedString(L"msgPPLAsk") + L"\r\n\"" + vp::PathToWide(clip) + L"\"\r\n@ 50%\r\n\r\n" +
                           GetLocalizedString(L"msgPPLAsk1"));
  ASSERT_EQ(q.commands.size(), 2u);
  EXPECT_EQ(q.commands[0], GetLocalizedString(L"msgPPLLast") + L" (50%)");
  EXPECT_EQ(q.commands[1], GetLocalizedString(L"msgPPLBegin"));
  // The entry leaves the store as soon as the question is shown, before any answer. That is why
  // the steps below store the position again before each open.
  EXPECT_EQ(store->Count(), 0u);  // taken whatever the answer
  host->Answer(0);
  EXPECT_EQ(p.StartPosition, 1800 * kSec);

  // "pplAsk" 0 resumes silently.
  store->Update(vp::PathToWide(clip), 600 * kSec, 3600 * kSec);
  pplAsk = 0;
  p.OpenAndPlay(File(clip), 0, false);
  // Still the one dialog from before, so the position of 600 s was applied without a second
  // question.
  EXPECT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(p.StartPosition, 600 * kSec);
  // Answering "from the beginning" starts at 0.
  pplAsk = 1;
  store->Update(vp::PathToWide(clip), 600 * kSec, 3600 * kSec);
  p.OpenAndPlay(File(clip), 0, false);
  ASSERT_EQ(host->shown.size(), 2u);
  // Answers are indexes into the dialog's commands: 0 resumes at the stored position, 1 starts
  // from the beginning.
  host->Answer(1);
  EXPECT_EQ(p.StartPosition, 0);
}

// One unit out of an hour comes out as 0 percent. A duration of zero also gives 0, so a file of
// unknown length cannot cause a division by zero.
TEST(PageOpenRules, ResumePercent) {
  EXPECT_EQ(ResumePercent(1800 * kSec, 3600 * kSec), 50);
  EXPECT_EQ(ResumePercent(1, 3600 * kSec), 0);
  EXPECT_EQ(ResumePercent(5, 0), 0);
}

TEST_F(PageTest, PageOpenFailedRequestsLeaveThePageAsItWas) {
  auto& p = MakePage();
  const auto gone = Copy("clip.mp4", "gone.mp4");
  // The reference is made while the file still exists, so the failure can only come from the open
  // itself.
  auto file = File(gone);
  fs::remove(gone);  // deleted after the page was handed the file, before it opens it
  p.OpenAndPlay(file, 0, true);
  // The open fails in the background, so its dialog turns up only after some pumping. The backend
  // must not have been given a source by then.
  ASSERT_TRUE(PumpUntil([&] { return !host->shown.empty(); }));
  EXPECT_EQ(DialogText(0), L"Cannot open media:gone.mp4");
  EXPECT_EQ(backend->Sources(), 0u);
  // A folder with a video's name passes as far as its extension goes; it has to be refused for
  // what it is on disk.
  fs::create_directories(home / "folder.mp4");
  p.OpenAndPlay(File(home / "folder.mp4"), 0, true);
  ASSERT_TRUE(PumpUntil([&] { return host->shown.size() >= 2; }));
  EXPECT_EQ(DialogText(1), L"Cannot open media:folder.mp4");
}

// Files given together: every one that can be opened goes to the playlist,
// the others are named in one notice, and nothing that is not a regular file
// is opened (a pipe would block the opening thread and the exit with it).
TEST_F(PageTest, PageOpenFileListOpensTheFilesAndNamesTheRest) {
  const auto clip = Copy("clip.mp4", "clip.mp4");
  const auto pipe = home / "pipe.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::vector<fs::path> files;
    // The playlist count expected after the open. The pipes and missing files stand first in their
    // rows, so a refusal at the head of the list must not stop the good clip after it.
    std::size_t listed;
    std::vector<std::wstring> named;  // in the notice
  };
  const Case cases[] = {
      {"a pipe first", {pipe, clip}, 1, {L"\"pipe.mp4\": it is a pipe (FIFO), not a file"}},
      {"a missing file first", {home / "missing.mp4", clip}, 1, {L"\"missing.mp4\": it does not exist"}},
      {"devices and /proc", {"/dev/zero", "/proc/self/mem", clip}, 1,
       {L"\"zero\": it is a device, not a file", L"\"mem\": it is a special file of the system"}},
      {"only a pipe", {pipe}, 0, {L"\"pipe.mp4\": it is a pipe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& p = MakePage();
    std::vector<FileRef> items;
    for (const auto& f : c.files) items.push_back(File(f));
    p.OpenFileList(items, true);
    Pump();
    EXPECT_EQ(p.Playlist()->Count(), c.listed);
    const std::wstring notice = p.Elements().tbMessage->Text();
    EXPECT_EQ(notice.rfind(L"Cannot open:\n", 0), 0u) << vp::WideToUtf8(notice);
    for (const auto& n : c.named) EXPECT_NE(notice.find(n), std::wstring::npos) << vp::WideToUtf8(notice);
    // With only a pipe in the list nothing is left to play, so there is no source to wait for in
    // that row.
    if (c.listed) {
      ASSERT_TRUE(OpenedSource());
      EXPECT_EQ(p.CurrentFile->Path(), clip);
    }
  }
}

// The open request itself refuses what is not a regular file (a playlist entry
// that became a pipe): the page says it cannot open the media.
TEST_F(PageTest, PageOpenOfAPipeIsRefusedWithoutOpeningIt) {
  auto& p = MakePage();
  const auto pipe = home / "later.mp4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // This goes straight to OpenAndPlay, past the check that OpenFileList makes on its items, so the
  // refusal has to be repeated on this road. Opening a FIFO for reading would wait until some
  // process opens it for writing.
  p.OpenAndPlay(File(pipe), 0, true);
  ASSERT_TRUE(PumpUntil([&] { return !host->shown.empty(); }));
  EXPECT_EQ(DialogText(0), L"Cannot open media:later.mp4");
  EXPECT_EQ(backend->Sources(), 0u);
}

TEST_F(PageTest, PageOpenDamagedPictureGetsTheErrorNotice) {
  auto& p = MakePage();
  const auto cut = home / "cut.png";
  {
    std::ifstream in(Fixture("image.png"), std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    // The first 300 bytes keep the PNG signature and header chunk, which take 33 bytes, but the
    // picture breaks off after that. The temporary stream closes at the end of this statement, so
    // the file is complete on disk before it is opened below.
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, 300);
  }
  p.OpenFileList({File(cut)}, true);
  ASSERT_TRUE(PumpUntil([&] { return !host->shown.empty(); }));
  EXPECT_EQ(DialogText(0).rfind(L"ERROR\nThe picture \"cut.png\" cannot be shown: ", 0), 0u)
      << vp::WideToUtf8(DialogText(0));
  EXPECT_EQ(backend->Sources(), 0u);
}

TEST_F(PageTest, PageOpenFirstOpenEverShowsTheGestureHint) {
  // Stored before MakePage so that the page meets the state of a very first start.
  GlobalSettings->SetInt("gestureHintShowed", 0);
  auto& p = MakePage();
  p.OpenFiles({Fixture("clip.mp4").string()});
  Pump();
  // The open is held back, not dropped: no source is set while the hint is up. The tap below hides
  // the hint, stores the setting as 1 and then lets the waiting file open.
  EXPECT_EQ(backend->Sources(), 0u);
  auto* hint = p.Elements().grRoot->FindName(L"grHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->GetVisibility(), vp::ui::Visibility::Visible);
  p.OnGestureHintTapped();
  EXPECT_TRUE(OpenedSource());
  EXPECT_EQ(GlobalSettings->GetInt("gestureHintShowed", 0), 1);
  EXPECT_EQ(hint->GetVisibility(), vp::ui::Visibility::Collapsed);
}

// --- the player's events ---------------------------------------------------------

TEST_F(PageTest, PageEventsDecoderLabel) {
  auto& p = MakePage();
  p.OpenAndPlay(File(Fixture("clip.mp4")), 0, true);
  // A real open comes first because the rows need an existing StreamSource. After that each row
  // overwrites the mode and decoder flags by hand and calls OnMediaOpened directly, which rebuilds
  // the label from them.
  ASSERT_TRUE(OpenedSource());
  ASSERT_TRUE(p.StreamSource);
  const std::wstring sw = GetLocalizedString(L"pnlVDSWTop");
  struct Row {
    int mode;
    bool hasVideo, videoFF, audioFF;
    std::wstring text;
  };
  // In mode 0 the software label appears when FFmpeg decodes the video, with "/H" added if the
  // audio is not decoded by FFmpeg. Without video the audio flag decides alone. Modes 1 and 2
  // ignore both flags.
  const Row rows[] = {
      {0, true, true, false, sw + L"/H "},
      {0, true, true, true, sw + L"  "},
      {0, false, false, true, sw + L"  "},
      {0, true, false, true, GetLocalizedString(L"pnlVDHDTop") + L" "},
      {2, true, false, false, GetLocalizedString(L"pnlVDSYSTop") + L" "},
      {1, true, false, false, L" "},
  };
  for (const auto& r : rows) {
    p.OpenMode = r.mode;
    p.HasVideo = r.hasVideo;
    p.StreamSource->videoDecodedByFFmpeg = r.videoFF;
    p.StreamSource->audioDecodedByFFmpeg = r.audioFF;
    p.OnMediaOpened();
    EXPECT_EQ(p.DecoderText, r.text) << r.mode << r.hasVideo << r.videoFF << r.audioFF;
  }
}

TEST_F(PageTest, PageEventsDisplayRequestFollowsPlayback) {
  auto& p = MakePage();
  // Set by hand since no file is opened here; the display is to be kept on for video.
  p.HasVideo = true;
  backend->RaiseState(MediaPlaybackState::Playing);
  backend->RaiseState(MediaPlaybackState::Buffering);
  backend->RaiseState(MediaPlaybackState::Paused);
  backend->RaiseState(MediaPlaybackState::Playing);
  Pump();
  // Four state changes give three calls: going from Playing to Buffering must not ask again,
  // Paused releases the display, and the last Playing asks anew. The count therefore ends at 1,
  // not 2.
  EXPECT_EQ(view->inhibitChanges, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(p.DisplayRequestCount, 1);
}

TEST_F(PageTest, PageEventsSeekAfterOpen) {
  auto& p = MakePage();
  // The limit is five seconds, exclusive. At exactly 5 s no seek is made and StartPosition stays
  // as it was; at 5.1 s there is one seek, and StartPosition goes back to 0 so that it is not used
  // twice.
  for (auto [start, seeks] : {std::pair<std::int64_t, std::size_t>{50000000, 0}, {51000000, 1}}) {
    backend->seeks.clear();
    p.StartPosition = start;
    p.OnMediaOpened();
    EXPECT_EQ(backend->seeks.size(), seeks) << start;
    EXPECT_EQ(p.StartPosition, seeks ? 0 : start);
  }
}

TEST_F(PageTest, PageEventsPlatformFailureRetriesOnceThroughTheStreamSource) {
  auto& p = MakePage();
  // The contents are those of the MP4 clip; the .wmv name alone sends the file to the platform's
  // player first, seen as a "file:" source and mode 2.
  const auto wmv = Copy("clip.mp4", "clip.wmv");
  p.OpenFiles({wmv.string()});
  ASSERT_TRUE(OpenedSource());
  EXPECT_EQ(backend->LastSource(), "file:" + wmv.string());
  EXPECT_EQ(p.OpenMode, 2);
  backend->RaiseFailed(L"bad codec");
  // The first failure reopens the same file as a stream source in mode 0 without telling the user.
  // Only when that fails as well does a dialog appear, so the retry cannot go round in circles.
  ASSERT_TRUE(OpenedSource(2));
  EXPECT_EQ(backend->LastSource(), "mss");
  EXPECT_EQ(p.OpenMode, 0);
  EXPECT_EQ(p.CurrentFile->Path(), wmv);
  EXPECT_TRUE(host->shown.empty());
  // The failure carries no message of its own, yet the dialog still has its general text and the
  // hint.
  backend->RaiseFailed(L"");
  Pump();
  ASSERT_EQ(host->shown.size(), 1u);
  EXPECT_EQ(DialogText(0), L"ERROR\nMEDIA CONTROL ERROR! Maybe no codec.\n\nHINT\nYou can try the codec options in "
                           L"settings (like PSMC ... ON/OFF). But may not be supported.");
}

TEST_F(PageTest, PageEventsRatingPromptAtTheEndOfTheList) {
  int prompts = 0;
  InstalledPageNeighbours().openRatingPrompt = [&] { ++prompts; };
  // The run count belongs to the whole program; it is saved here and put back at the end so that
  // later tests see the old value.
  const int runs = g_AppRuntimeInfo.RoamingRunCount;
  g_AppRuntimeInfo.RoamingRunCount = 3;
  auto& p = MakePage();
  root.SetSize({500, 350});
  root.UpdateLayout();
  p.HasVideo = true;
  // The list ends twice in the same page, and the second end must not bring up the prompt again.
  p.OnMediaEnded();
  p.OnMediaEnded();
  EXPECT_EQ(prompts, 1);
  g_AppRuntimeInfo.RoamingRunCount = runs;
}

// --- open commands --------------------------------------------------------------

TEST_F(PageTest, PageOpenCommandsOrderAndDuplicates) {
  auto& p = MakePage();
  const auto b = Copy("clip.mp4", "b.mp4"), a = Copy("clip.mp4", "A.mp4");
  // Given as b, A, but the list is sorted by name, so A.mp4 comes first and is the one played.
  p.OpenFileList({File(b), File(a)}, true);
  ASSERT_EQ(p.Playlist()->Count(), 2u);
  EXPECT_EQ(p.Playlist()->GetCurrentFile()->Name(), L"A.mp4");
  // The lookup uses a newly made reference, so files are matched by what they refer to and not by
  // object identity.
  EXPECT_EQ(p.Playlist()->IndexOfFile(File(b)), 1);

  // Two files in different folders with the same name count as duplicates: only the first one
  // given stays. The count of 1 also shows that a new list replaces the two entries from before.
  const auto x1 = Copy("clip.mp4", "one/x.mkv"), x2 = Copy("subs.mkv", "two/x.mkv");
  p.OpenFileList({File(x1), File(x2)}, true);
  ASSERT_EQ(p.Playlist()->Count(), 1u);
  EXPECT_EQ(p.Playlist()->GetCurrentFile()->Path(), x1);
}

TEST_F(PageTest, PageOpenCommandsFolderAndPainting) {
  auto& p = MakePage();
  fs::create_directories(home / "dir");
  // A folder in the list adds no entry, and nothing starts playing.
  p.OpenFileList({File(home / "dir")}, true);
  EXPECT_EQ(p.Playlist()->Count(), 0u);
  Pump();
  EXPECT_EQ(backend->Sources(), 0u);
  // The upper-case extension is not taken for a painting, so this file goes into the playlist like
  // any other; the lower-case one brings up the dialog.
  const auto paint = Copy("clip.mp4", "art.SDSAVE");
  p.OpenFileList({File(paint)}, true);
  EXPECT_EQ(p.Playlist()->Count(), 1u);  // the painting test is case-sensitive
  const auto lower = Copy("clip.mp4", "art.sdsave");
  p.OpenFileList({File(lower)}, true);
  ASSERT_FALSE(host->shown.empty());
  EXPECT_EQ(DialogText(host->shown.size() - 1).rfind(L"Experimental Function\n", 0), 0u);
}

TEST_F(PageTest, PageOpenCommandsSubtitleWhilePaused) {
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("clip.mp4"))}, true);
  ASSERT_TRUE(OpenedSource());
  // State and position are set on the fake directly, so the page finds a clip paused at 30 s when
  // the subtitle arrives.
  backend->state = MediaPlaybackState::Paused;
  backend->position = 30 * kSec;
  p.OpenFileList({File(Fixture("subs.srt"))}, true);
  // The current position is kept as the start position, so adding the subtitle does not send the
  // clip back to its beginning.
  EXPECT_EQ(p.StartPosition, 30 * kSec);
  ASSERT_TRUE(p.ExtraSubtitleFile);
  EXPECT_EQ(p.ExtraSubtitleFile->Name(), L"subs.srt");
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"Additional subtitle loaded!");

  // Nothing loaded: the subtitle alone is refused.
  backend->state = MediaPlaybackState::None;
  p.OpenFileList({File(Fixture("subs.srt"))}, true);
  ASSERT_FALSE(host->shown.empty());
  EXPECT_EQ(DialogText(host->shown.size() - 1).rfind(L"It seems that you are opening a subtitle file", 0), 0u);
}

TEST_F(PageTest, PageOpenCommandsNextWithOneItemAndMirror) {
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("clip.mp4"))}, true);
  ASSERT_TRUE(OpenedSource());
  // Counted before the command, since restarting the only item would show up as one more source.
  const auto before = backend->Sources();
  p.PlayNextCommand();
  Pump();
  EXPECT_EQ(p.Elements().tbMessage->Text(), GetLocalizedString(L"msgOnly1inPL"));
  EXPECT_EQ(backend->Sources(), before);  // not restarted

  p.SetMirror(true, true);
  auto t = std::dynamic_pointer_cast<vp::ui::ScaleTransform>(p.Elements().player->RenderTransform());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ScaleX, -1);
  EXPECT_EQ(t->ScaleY, -1);
  // Mirroring has to reach two places: the transform of the player element and the placement
  // passed to the view.
  EXPECT_TRUE(view->placement.mirrorX && view->placement.mirrorY);
  p.SetMirror(false, false);
  // Turning both directions off removes the transform altogether and does not leave one with a
  // scale of 1 behind.
  EXPECT_FALSE(p.Elements().player->RenderTransform());
}

TEST_F(PageTest, PageOpenCommandsUrlSchemes) {
  auto& p = MakePage();
  for (const wchar_t* bad : {L"file:///etc/passwd", L"concat:a|b", L"javascript:alert(1)", L"http://",
                             L"ftp://host/x.mp4"}) {
    p.OpenUrl(bad);
    EXPECT_NE(p.OpenMode, 3) << vp::WideToUtf8(bad);
  }
  EXPECT_EQ(backend->Sources(), 0u);
  // 24 characters of address and 10000 more; the whole text must reach the backend uncut. OpenUrl
  // sets the source at once, so no pumping is needed before the checks.
  std::wstring longUrl = L"https://example.invalid/" + std::wstring(10000, L'a');
  p.OpenUrl(longUrl);
  EXPECT_EQ(p.OpenMode, 3);
  EXPECT_EQ(backend->LastSource(), "uri:" + vp::WideToUtf8(longUrl));
}

TEST_F(PageTest, PageOpenImagePlaysAsASequence) {
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("image.png"))}, true);
  ASSERT_TRUE(OpenedSource());
  // A still picture takes the stream source road, as a video does, and is told apart by mode 1.
  EXPECT_EQ(backend->LastSource(), "mss");
  EXPECT_EQ(p.OpenMode, 1);
  EXPECT_TRUE(p.HasVideo);
  EXPECT_GT(p.VideoWidth, 0);
}

TEST_F(PageTest, PageEventsMusicTitle) {
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("song_vorbis.flac"))}, true);
  ASSERT_TRUE(OpenedSource());
  // With HasVideo off, OnMediaOpened treats the file as music and looks up its tags. They arrive
  // later, hence the wait for the title.
  p.HasVideo = false;
  p.OnMediaOpened();
  ASSERT_TRUE(PumpUntil([&] { return !p.Elements().tbTitle->Text().empty(); }));
  const std::wstring t = p.Elements().tbTitle->Text();
  EXPECT_EQ(t.rfind(L"song_vorbis.flac\n", 0), 0u) << vp::WideToUtf8(t);
  // The desktop's media controls show the song too.
  auto* smtc = PageTransportControls();
  ASSERT_NE(smtc, nullptr);
  // The media controls are filled separately from the title on the page, so they need a wait of
  // their own.
  ASSERT_TRUE(PumpUntil([&] { return !smtc->DisplayUpdater().MusicProperties.Title.empty(); }));
  EXPECT_EQ(smtc->DisplayUpdater().Type, vp::media::MediaPlaybackType::Music);
  EXPECT_EQ(smtc->DisplayUpdater().MusicProperties.Artist, L"Vorbis Artist");
}

// The start tile's picture and 360-degree playback follow each opened media.
TEST_F(PageTest, PageEventsTilePictureAnd360ViewOnOpen) {
  ::GlobalSettings->SetInt("uiThnTile", 1);
  // Both globals are changed only while the page is built and are restored straight afterwards,
  // because the page settles on its kind of player during construction.
  const bool contract4 = AppEnvironment.HasApiContract4;
  const int kind = mpVer;
  AppEnvironment.HasApiContract4 = true;  // the media-player path offers the 360-degree view
  mpVer = 1;
  auto& p = MakePage();
  AppEnvironment.HasApiContract4 = contract4;
  mpVer = kind;
  p.Is360Mode = true;
  p.OpenFileList({File(Fixture("quad10.mp4"))}, true);
  ASSERT_TRUE(OpenedSource());
  p.HasVideo = true;
  p.OnMediaOpened();
  ASSERT_TRUE(PumpUntil([&] { return p.TileThumbnail != nullptr; }));
  // The longer side is 310, whichever of the two it is for this clip.
  EXPECT_EQ(std::max(p.TileThumbnail->Width, p.TileThumbnail->Height), 310);
  EXPECT_NE(std::find(backend->calls.begin(), backend->calls.end(), "360:on"), backend->calls.end());
  EXPECT_TRUE(p.Is360Mode);
  EXPECT_TRUE(backend->projection.IsEnabled);

  // Without the option there is no tile request; without the mode the view stays as it is.
  auto& q = *page;
  // Cleared first, so that a picture found after the pump could only come from a new request.
  q.TileThumbnail = nullptr;
  // The page has already loaded its options, so the switch is changed in the loaded copy; a change
  // in the settings store would come too late.
  g_options.uiThnTile = 0;
  q.Is360Mode = false;
  backend->calls.clear();
  q.OnMediaOpened();
  Pump();
  EXPECT_EQ(q.TileThumbnail, nullptr);
  EXPECT_EQ(std::find(backend->calls.begin(), backend->calls.end(), "360:on"), backend->calls.end());
}

// The video-adjustment panel's effect and the frame-sequence capture around an open.
namespace {
// Counts how often the page applies the adjustments. The pointer from EffectParams leads into this
// object, so it is valid only as long as the object lives.
struct FakeVideoAdjust : IVideoAdjust {
  bool on = true;
  int params = 0;
  int applied = 0;
  bool EffectOn() const override { return on; }
  const void* EffectParams() const override { return &params; }
  void ApplyToEffect() override { ++applied; }
};
// Writes down the calls in order. Clearing also ends the running state, whereas StopCapture leaves
// the flag alone, so a test that needs a running capture sets it again itself.
struct FakeFrameCapture : IFrameCapture {
  bool running = false;
  std::vector<std::string> calls;
  bool SequenceCaptureRunning() const override { return running; }
  void ClearSequenceCapture() override { running = false, calls.push_back("clear"); }
  void StopCapture() override { calls.push_back("stop"); }
  void OpenSnapshotFolder() override { calls.push_back("folder"); }
  void SetShown(bool shown) override { calls.push_back(shown ? "shown" : "hidden"); }
};
}  // namespace

TEST_F(PageTest, PageEventsVideoEffectAndFrameCapture) {
  auto va = std::make_shared<FakeVideoAdjust>();
  auto fc = std::make_shared<FakeFrameCapture>();
  // Both panels have to be installed before MakePage, and the test keeps its own references to
  // look at them afterwards.
  InstalledPageNeighbours().videoAdjust = va;
  InstalledPageNeighbours().frameCapture = fc;
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("clip.mp4"))}, true);
  ASSERT_TRUE(OpenedSource());
  EXPECT_NE(std::find(backend->calls.begin(), backend->calls.end(), "video effect:QuendaVE.VGEffect"),
            backend->calls.end());
  fc->running = true;
  // Opening a medium drops a capture still running from the one before and applies the adjustments
  // once.
  p.OnMediaOpened();
  EXPECT_EQ(va->applied, 1);
  EXPECT_EQ(fc->calls, std::vector<std::string>{"clear"});

  // Buffering while a capture runs stops it instead of counting a lag.
  fc->running = true;
  fc->calls.clear();
  const int lag = MediaSettings().DecodeLagScore;
  backend->RaiseState(MediaPlaybackState::Buffering);
  Pump();
  // The order matters here: the capture is stopped first, then the folder with the pictures taken
  // so far is opened, then the panel is hidden.
  EXPECT_EQ(fc->calls, (std::vector<std::string>{"stop", "folder", "hidden"}));
  EXPECT_EQ(MediaSettings().DecodeLagScore, lag);
  EXPECT_EQ(p.Elements().tbMessage->Text(), L"Disk not fast enough. Snapshot stopped! Try lower FPS.");

  // With the switch off no effect is attached and nothing is applied.
  va->on = false;
  backend->calls.clear();
  p.OpenFileList({File(Fixture("clip.mp4"))}, true);
  ASSERT_TRUE(OpenedSource(1));
  p.OnMediaOpened();
  EXPECT_EQ(std::find(backend->calls.begin(), backend->calls.end(), "video effect:QuendaVE.VGEffect"),
            backend->calls.end());
  EXPECT_EQ(va->applied, 1);
}

// Damaged input gives a notice, a dialog or playback, never a crash.
TEST_F(PageTest, PageOpenRobustness) {
  auto& p = MakePage();
  // A fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  auto write = [&](const std::string& name, std::string bytes) {
    std::ofstream(home / name, std::ios::binary) << bytes;
    return home / name;
  };
  std::string noise(64 * 1024, '\0');
  for (auto& c : noise) c = static_cast<char>(rng());
  std::ifstream clip(Fixture("clip.mp4"), std::ios::binary);
  std::string whole((std::istreambuf_iterator<char>(clip)), std::istreambuf_iterator<char>());
  const std::vector<fs::path> files = {write("noise.mp4", noise), write("noise.mkv", noise),
                                       write("truncated.mp4", whole.substr(0, whole.size() / 3)),
                                       write("empty.mp4", "")};
  for (const auto& f : files) {
    // Both counts are taken before the open. Either one more dialog or one more source is
    // accepted, since it depends on the file whether anything can still be played; what must not
    // happen is no reaction at all.
    const auto dialogs = host->shown.size();
    const auto sources = backend->Sources();
    p.OpenFileList({File(f)}, true);
    EXPECT_TRUE(PumpUntil([&] { return host->shown.size() > dialogs || backend->Sources() > sources; }))
        << f.filename();
    host->Answer(0);
  }
  // 2,000 files in one drop, all missing but one: that one plays, the notice
  // names the first missing ones and counts the rest.
  std::vector<fs::path> many;
  for (int i = 0; i < 2000; ++i) many.push_back(home / ("missing" + std::to_string(i) + ".mp4"));
  many.push_back(Fixture("clip.mp4"));
  const auto sources = backend->Sources();
  // This goes through the window's drop handling and not through OpenFileList directly. The good
  // clip is the last item, so it is reached only after 2000 refusals.
  EXPECT_TRUE(root.DropFiles({10, 10}, many));
  EXPECT_EQ(p.Playlist()->Count(), 1u);
  EXPECT_EQ(p.Playlist()->GetCurrentFile()->Name(), L"clip.mp4");
  Pump();
  const std::wstring notice = p.Elements().tbMessage->Text();
  EXPECT_EQ(notice.rfind(L"Cannot open:\n\"missing0.mp4\": it does not exist\n", 0), 0u) << vp::WideToUtf8(notice);
  // 2000 files are missing and 1992 are only counted, so the notice names the first eight.
  EXPECT_NE(notice.find(L"\n... and 1992 more"), std::wstring::npos) << vp::WideToUtf8(notice);
  EXPECT_TRUE(PumpUntil([&] { return backend->Sources() > sources; }));
}

namespace {
// Keeps the last values the page sent to the tracks panel. The callback for a changed audio delay
// is inherited, and the test calls it as the panel would.
class RecordingTracks final : public ITracksPanel {
 public:
  void SetSubtitleTracks(const std::vector<std::wstring>& n, int s) override { subtitles = n, selectedSub = s; }
  void SetAudioTracks(const std::vector<std::wstring>& n, int s) override { audio = n, selectedAudio = s; }
  void SetDelayEnabled(bool e) override { delayEnabled = e; }
  void SetSubtitleDelay(std::int64_t d) override { delay = d; }
  void ResetSubtitleDelay() override { delay = 0; }
  std::vector<std::wstring> subtitles, audio;
  // The selections begin at a number that is no track index, so one the page never set cannot be
  // mistaken for a real choice.
  int selectedSub = -2, selectedAudio = -2;
  bool delayEnabled = true;
  std::int64_t delay = 0;
};
}  // namespace

TEST_F(PageTest, PageEventsTracksAndTheAudioDelay) {
  auto tracks = std::make_shared<RecordingTracks>();
  // The factory gives out the object the test already holds; a new panel made here would leave the
  // test without access to it.
  InstalledPageNeighbours().makeTracksPanel = [&] { return tracks; };
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("subs.mkv"))}, true);
  ASSERT_TRUE(OpenedSource());
  ASSERT_TRUE(p.StreamSource);
  p.OnMediaOpened();
  EXPECT_GE(tracks->subtitles.size(), 1u);
  EXPECT_EQ(p.SubtitleStreamCount, static_cast<int>(tracks->subtitles.size()));
  EXPECT_FALSE(tracks->audio.empty());
  // "sbtNoSub": the selection is the count (no subtitle).
  g_options.sbtNoSub = 1;
  p.OnMediaOpened();
  EXPECT_EQ(tracks->selectedSub, p.SubtitleStreamCount);
  g_options.sbtNoSub = 0;
  ASSERT_TRUE(tracks->AudioDelayChanged);
  // The half second reaches the timing of the stream source in mode 0. In mode 2 the platform's
  // player has the file, so the same change leaves the offset at 0.
  for (auto [mode, expected] : {std::pair<int, std::int64_t>{0, 5000000}, {2, 0}}) {
    // Put back before each round, or the value from mode 0 would still be there when mode 2 is
    // checked.
    p.StreamSource->timing.audioTimeOffset = 0;
    p.OpenMode = mode;
    tracks->AudioDelayChanged(5000000);
    EXPECT_EQ(p.StreamSource->timing.audioTimeOffset.load(), expected) << mode;
  }
  // The seek previews get a second source on the same file.
  EXPECT_TRUE(PumpUntil([&] { return p.PreviewSource != nullptr; }));
}

TEST_F(PageTest, PageEventsBufferingWatchdog) {
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("subs.mkv"))}, true);
  ASSERT_TRUE(OpenedSource());
  ASSERT_TRUE(p.StreamSource && p.SourceStream);
  p.OpenMode = 0;
  p.StreamSource->videoDecodedByFFmpeg = 1;
  // The score is shared beyond this page, so it is set to a known 0 before the counting starts.
  MediaSettings().DecodeLagScore = 0;
  backend->position = 2 * kSec;
  backend->RaiseState(MediaPlaybackState::Buffering);
  // The change to Buffering itself adds 1 at once, before the clock has moved.
  EXPECT_EQ(MediaSettings().DecodeLagScore.load(), 1);
  backend->calls.clear();
  // Every 200 ms still spent buffering adds 5: after three steps the score is 1 + 3 * 5 = 16. The
  // clock moves one step at a time with a pump after each, so that each tick is handled
  // separately.
  for (int i = 0; i < 3; ++i) {
    clock.Advance(std::chrono::milliseconds(200));
    Pump();
  }
  EXPECT_EQ(MediaSettings().DecodeLagScore.load(), 16);
  EXPECT_EQ(p.StreamSource->adaptiveBufferingOff.load(), 0);
  // The fourth step, 800 ms in all, is where the watchdog acts: it switches adaptive buffering
  // off, sets the buffer time to 0 and restarts playback with a pause and a play. The score is
  // then 21.
  clock.Advance(std::chrono::milliseconds(200));
  Pump();
  EXPECT_EQ(p.StreamSource->adaptiveBufferingOff.load(), 1);
  EXPECT_EQ(p.SourceStream->BufferTime(), 0);
  EXPECT_EQ(backend->calls, (std::vector<std::string>{"pause", "play"}));
  // Playing again: the watchdog has stopped.
  backend->state = MediaPlaybackState::Playing;
  clock.Advance(std::chrono::milliseconds(400));
  Pump();
  EXPECT_EQ(MediaSettings().DecodeLagScore.load(), 21);
}

namespace {
// Counts the resets and keeps the last mode, enough to show that the page has connected the
// analyser.
class CountingAnalyser final : public IBandAnalyser {
 public:
  void Reset() override { ++resets; }
  void SetAudioMode(bool on) override { audioMode = on; }
  int resets = 0;
  bool audioMode = false;
};
}  // namespace

TEST_F(PageTest, PageOpenAudioFileAttachesTheAudioEffectForTheAnalyser) {
  auto analyser = std::make_shared<CountingAnalyser>();
  InstalledPageNeighbours().makeBandAnalyser = [&] { return analyser; };
  auto& p = MakePage();
  p.OpenFileList({File(Fixture("tone.flac"))}, true);
  ASSERT_TRUE(OpenedSource());
  EXPECT_TRUE(p.IsAudioFile);
  EXPECT_TRUE(p.AudioEffectAttached);
  EXPECT_NE(std::find(backend->calls.begin(), backend->calls.end(), "audio effect:QuendaVEAEQ.AeqEffect"),
            backend->calls.end());
  // More than one reset during an open is allowed; what counts is that the analyser does not start
  // with data left from earlier.
  EXPECT_GE(analyser->resets, 1);
  EXPECT_TRUE(analyser->audioMode);
}
