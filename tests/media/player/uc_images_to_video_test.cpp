/*
 * Runs the images-to-video panel against a recording page and a dispatcher that the test thread
 * pumps by hand, and checks the files it writes with ffmpeg and ffprobe. The fixture makes two
 * image folders once per suite and gives each test a new page and panel. A test picks a source,
 * clicks transcode, pumps until the panel's state shows the wanted phase, then reads texts,
 * colours and the Videos folder. Work reaches the panel through that dispatcher, so a state is
 * worth checking after a pump and not straight after a click. The first tests need no fixture and
 * check plain text and number rules.
 */
#include "media/player/uc_images_to_video.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "media/player/spawn_tools.h"
#include "platform/core/text.h"
#include "platform/core/path_text.h"

using namespace Quenda;
namespace fs = std::filesystem;
using vp::media::EncoderPropertyKeys::MaxBitRate;
using vp::media::EncoderPropertyKeys::Quality;
using vp::media::EncoderPropertyKeys::QualityVsSpeed;
using vp::media::EncoderPropertyKeys::RateControlMode;
using vp::media::MediaStreamSource;
using vp::media::TranscodeFailureReason;

namespace {

// Keeps what the panel asks of its page. The shared `calls` list holds the order of the two
// playback calls, which separate counters could not show; the other fields hold the last values
// passed.
class FakePage : public IImagesToVideoPage {
 public:
  // Counted because a transcode click stops the player even when it then finds nothing to
  // transcode.
  void StopPlayer() override { ++stops; }
  // Null until a test sets it, which is how a page without a usable stream source looks to the
  // panel.
  vp::Ref<MediaStreamSource> MediaSourceStreamSource() override { return source; }
  int MediaKind() const override { return kind; }
  void SetImageSequenceMedia(int w, int h, double rate) override {
    calls.push_back("media");
    // Changes what MediaKind() answers from here on, so the panel sees its own sequence as the
    // media now playing.
    kind = 1;
    width = w;
    height = h;
    frameRate = rate;
    hasVideo = true;
  }
  void SetPlayerMediaStreamSource(vp::Ref<MediaStreamSource> s) override {
    calls.push_back("play");
    playing = std::move(s);
  }
  void ShowMessageDialog(const std::wstring& text) override { dialogs.push_back(text); }

  int stops = 0;
  int kind = 0;
  vp::Ref<MediaStreamSource> source;
  // What the panel set when it played a sequence.
  std::vector<std::string> calls;
  int width = 0, height = 0;
  double frameRate = 0;
  bool hasVideo = false;
  vp::Ref<MediaStreamSource> playing;
  std::vector<std::wstring> dialogs;
};

// A BGRA (or other subtype) stream of w x h frames at 5 per second; `frames`
// frames, or without end when negative.
vp::Ref<MediaStreamSource> MakeSource(const std::string& subtype, std::uint32_t w, std::uint32_t h, int frames) {
  using namespace vp::media;
  auto props = VideoEncodingProperties::CreateUncompressed(subtype, w, h);
  // Five frames per second is 0.2 s a frame, or 2,000,000 units of 100 ns. The duration and the
  // sample times below use the same step and must change together with this rate.
  props.FrameRate = {5, 1};
  auto d = vp::MakeRef<VideoStreamDescriptor>(props);
  auto s = vp::MakeRef<MediaStreamSource>(d);
  // Five frames give 10,000,000 units, one second. An endless source still states a finite length
  // of 1000 frames, 200 s, though its samples go on past that.
  s->Duration = (frames < 0 ? 1000 : frames) * 2'000'000LL;
  // The counter is shared because the handler outlives this function and may be copied with its
  // captures; it is atomic because samples may be requested on a thread other than the test's.
  auto next = std::make_shared<std::atomic<int>>(0);
  s->SampleRequested.Add([next, w, h, frames](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
    const int i = (*next)++;
    // Leaving the request without a sample ends the stream: with 5 frames, requests 0 to 4 are
    // answered and request 5 is not. The counter does not go back, so a source can be read through
    // once and each transcode needs a new one.
    if (frames >= 0 && i >= frames) return;
    // The cast comes first so that the whole product is computed in size_t and not in 32 bits; 64
    // x 48 gives 12288 bytes.
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    // A 0 x 0 stream still gets a buffer with a capacity of 4 bytes, while its length is set to 0.
    // That lets the test of a stream without a frame size get past the allocation.
    auto buffer = vp::MakeRef<MediaBuffer>(std::max<std::size_t>(bytes, 4));
    buffer->SetLength(bytes);
    // Frame 3 starts at 6,000,000 units, 0.6 s. Start times follow the shared counter, so they
    // rise without gaps.
    auto sample = MediaStreamSample::CreateFromBuffer(buffer, i * 2'000'000LL);
    sample->Duration = 2'000'000;
    sample->KeyFrame = true;
    r->Sample = sample;
  });
  return s;
}

// Shares one set of generated images between the tests, as making them starts ffmpeg once per
// image. What a test can change (page, panel, Videos folder) is renewed in SetUp.
class ImagesToVideo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::temp_directory_path() / ("vp-i2v-" + std::to_string(::getpid()));
    // A folder left by an earlier process with the same id must go first: the images are copied
    // without an overwrite option, and copy_file throws when the target exists.
    fs::remove_all(root_);
    // The `bad` folder ends up with the ten good images, two files with image extensions that hold
    // plain text, and a text file. The result is kept in ok_ because each test has to fail by
    // itself when the images are absent.
    ok_ = vptest::MakeImageFolders(root_ / "images", root_ / "bad", 10, 64, 48, "img",
                                   {{"img3b.png", "not an image"},
                                    {"img7b.jpg", "not an image either"},
                                    {"notes.txt", "ignored"}});
    ::setenv("VORELPLAYER_HOME", (root_ / "home").c_str(), 1);
  }
  static void TearDownTestSuite() { fs::remove_all(root_); }

  void SetUp() override {
    ASSERT_TRUE(ok_) << "ffmpeg could not make the test images";
    // Output names get a number when the name is taken, so a file left by the previous test would
    // turn the expected "Transcoded Video.mp4" into "Transcoded Video (2).mp4".
    fs::remove_all(Videos());
    page_ = std::make_shared<FakePage>();
    panel_ = UcImagesToVideo::Create(page_, ui_);
    uiThread_ = std::this_thread::get_id();
    // Hooked after Create, so changes made while the panel is built are not seen here. A change on
    // a wrong thread sets a flag that TearDown checks once.
    panel_->StateChanged.Add([this] {
      if (std::this_thread::get_id() != uiThread_) offUiThread_ = true;
      // rfind with position 0 can match at the very start and nowhere else, which makes it a
      // prefix test. Any state change while a progress text is shown adds an entry, so the same
      // text can be in the list more than once.
      if (panel_->StatusText.rfind(L"Progress:", 0) == 0) progressTexts_.push_back(panel_->StatusText);
    });
  }
  void TearDown() override {
    // Ends a transcode that a failed assertion may have left running. In the other tests it is a
    // cancel with nothing to cancel, which the panel has to accept.
    panel_->OnCancelClick();
    // Nothing may still be on its way to this test's dispatcher.
    Pump([&] { return !panel_->Transcoding() && !panel_->DeletePending(); });
    EXPECT_FALSE(offUiThread_) << "the panel's state changed off the UI thread";
  }

  // Lies below the home folder that SetUpTestSuite puts in the environment, so the transcodes do
  // not write into the user's own library.
  static fs::path Videos() { return root_ / "home" / "Videos"; }
  std::vector<fs::path> VideoFiles() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty range instead of an exception,
    // so "no Videos folder yet" and "no files" both read as an empty list.
    for (auto& e : fs::directory_iterator(Videos(), ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Pumps the UI dispatcher until pred holds (false after a generous limit).
  template <class P>
  bool Pump(P pred, std::chrono::seconds limit = std::chrono::seconds(90)) {
    // The condition is tested before the first wait, so one that already holds returns at once
    // without running queued work. The steady clock keeps the limit independent of changes to the
    // system time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      ui_.WaitForWork(std::chrono::milliseconds(10));
      ui_.ProcessPending();
    }
    return true;
  }
  // Lets queued work (deletions) finish.
  void Settle() {
    // For checks that something did not happen, where there is no condition to wait for. An idle
    // dispatcher makes this about 50 x 5 ms, a quarter of a second.
    for (int i = 0; i < 50; ++i) {
      ui_.WaitForWork(std::chrono::milliseconds(5));
      ui_.ProcessPending();
    }
  }

  // Holds the folder's sequence as the panel does after the folder was picked and plays.
  void PickFolder(const std::string& name) {
    panel_->ImageFolder = vp::MakeRef<vp::StorageFolder>(root_ / name);
    panel_->LoadFolderImages(true);
    // Loading finishes through the dispatcher, so the sequence and its stream source must both be
    // there before a test may click transcode.
    ASSERT_TRUE(Pump([&] { return panel_->ImageSequence && panel_->ImageSequence->StreamSource(); }));
    page_->kind = 1;
    // The same size as the generated images, so the encoded frames can be compared with them pixel
    // by pixel.
    panel_->Boxes.Width = L"64";
    panel_->Boxes.Height = L"48";
    panel_->FrameRate = 5.0;
  }
  bool RunToEnd() {
    panel_->OnTranscodeClick();
    // Waits for the start before the end; waiting just for "not transcoding" could succeed before
    // the work has begun. True means that the run ended, not that it succeeded: refused transcodes
    // return true as well.
    return Pump([&] { return panel_->Transcoding(); }) && Pump([&] { return !panel_->Transcoding(); });
  }

  static inline fs::path root_;
  static inline bool ok_ = false;
  // Declared before panel_, so it is destroyed after the panel that was created with it.
  vp::Dispatcher ui_;
  std::shared_ptr<FakePage> page_;
  vp::Ref<UcImagesToVideo> panel_;
  std::thread::id uiThread_;
  bool offUiThread_ = false;
  std::vector<std::wstring> progressTexts_;
};

}  // namespace

// ---- rules -------------------------------------------------------------------

TEST(ImagesToVideoRules, BoxIntegerReading) {
  // Leading blanks and a sign are accepted and reading stops at the first other character, so
  // "4.9" gives 4. Text without leading digits gives 0, and a number too large for 32 bits gives
  // INT_MAX instead of wrapping.
  const struct {
    const wchar_t* text;
    std::int32_t value;
  } rows[] = {{L"12abc", 12}, {L"abc", 0}, {L"", 0}, {L"  640", 640}, {L"-5", -5}, {L"+7x", 7},
              {L"99999999999", INT_MAX}, {L"4.9", 4}};
  for (const auto& r : rows) EXPECT_EQ(ReadBoxInteger(r.text), r.value) << r.text;
}

TEST(ImagesToVideoRules, StatusTexts) {
  EXPECT_EQ(ProgressText(0), L"Progress:  0%");
  // The percentage is cut, not rounded, so 100% cannot show before the work is done.
  EXPECT_EQ(ProgressText(42.9), L"Progress:  42%");
  EXPECT_EQ(ProgressText(100), L"Progress:  100%");
  EXPECT_EQ(CompletedText(0), L"Completed!");
  EXPECT_EQ(CompletedText(1), L"Completed! (1 image skipped)");
  EXPECT_EQ(CompletedText(2), L"Completed! (2 images skipped)");
  EXPECT_EQ(TranscodeFailureText(TranscodeFailureReason::InvalidProfile), L"Invalid profile.");
  EXPECT_EQ(TranscodeFailureText(TranscodeFailureReason::CodecNotFound), L"Codec not found.");
  EXPECT_EQ(TranscodeFailureText(TranscodeFailureReason::Unknown), L"Unknown failure.");
}

TEST_F(ImagesToVideo, ConstructorFillsTheBoxesFromTheMp4Profile) {
  // The expected texts are taken from the profile itself, so the test follows the library's
  // defaults instead of repeating their numbers.
  const auto p = vp::media::MediaEncodingProfile::CreateMp4(vp::media::VideoEncodingQuality::Wvga);
  EXPECT_EQ(panel_->OutputName, L"Output.mp4");
  EXPECT_TRUE(panel_->IsMp4);
  EXPECT_DOUBLE_EQ(panel_->FrameRate, 10.0);
  EXPECT_EQ(panel_->Boxes.Width, std::to_wstring(p.Video->Width));
  EXPECT_EQ(panel_->Boxes.VideoBitrate, std::to_wstring(p.Video->Bitrate));
  EXPECT_EQ(panel_->Boxes.SampleRate, std::to_wstring(p.Audio->SampleRate));
  EXPECT_EQ(panel_->FrameRateBox, std::to_wstring(p.Video->FrameRate.Numerator));
}

TEST_F(ImagesToVideo, FormatTable) {
  // Format 1 selects WMV; 0 and 2 both give MP4. The encoder properties need MP4 and an image
  // sequence (kind 1) together. Row three follows a row that sets them, so it also shows that
  // rebuilding the profile drops them.
  const struct {
    int format;
    int kind;
    const wchar_t* name;
    const char* container;
    std::int32_t profileId;
    bool encoderProperties;
  } rows[] = {
      {1, 1, L"Transcoded Video.wmv", "ASF", -1, false},
      {0, 1, L"Transcoded Video.mp4", "MPEG4", vp::media::H264ProfileIds::High, true},
      {0, 0, L"Transcoded Video.mp4", "MPEG4", vp::media::H264ProfileIds::High, false},
      {2, 1, L"Transcoded Video.mp4", "MPEG4", vp::media::H264ProfileIds::High, true},
  };
  // In order: bits per sample, audio sample rate, audio bitrate, channels, width, height, video
  // bitrate. The last two go through the lenient number reading: "12abc" becomes a height of 12
  // and "abc" a bitrate of 0.
  panel_->Boxes = {L"16", L"44100", L"128000", L"2", L"320", L"12abc", L"abc"};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.format * 10 + r.kind);
    page_->kind = r.kind;
    panel_->FormatIndex = r.format;
    panel_->BuildEncodingProfile();
    const auto& p = panel_->EncodingProfile;
    EXPECT_EQ(panel_->OutputName, r.name);
    EXPECT_EQ(panel_->IsMp4, r.format != 1);
    EXPECT_EQ(p.Container.Subtype, r.container);
    EXPECT_EQ(p.Video->ProfileId, r.profileId);
    EXPECT_EQ(p.Video->Width, 320u);
    EXPECT_EQ(p.Video->Height, 12u);
    EXPECT_EQ(p.Video->Bitrate, 0u);
    EXPECT_EQ(p.Audio->BitsPerSample, 16u);
    EXPECT_EQ(p.Audio->SampleRate, 44100u);
    EXPECT_EQ(p.Audio->Bitrate, 128000u);
    EXPECT_EQ(p.Audio->ChannelCount, 2u);
    if (r.encoderProperties) {
      const std::map<std::string, std::int32_t> want = {
          {RateControlMode, 3}, {Quality, 100}, {QualityVsSpeed, 100}, {MaxBitRate, 1'000'000'000}};
      // Comparing whole maps also fails on an additional property, not just on a wrong or absent
      // one.
      EXPECT_EQ(p.VideoEncoderProperties, want);
    } else {
      EXPECT_TRUE(p.VideoEncoderProperties.empty());
    }
  }
}

TEST_F(ImagesToVideo, FrameRateIsClampedAndStoredBack) {
  // The limits are 0.1 and 60. The kept rate becomes a fraction over 1000, so 29.97 is 29970/1000
  // and 0 is raised to 0.1, which is 100/1000.
  const struct {
    double in, stored;
    std::uint32_t numerator;
  } rows[] = {{0, 0.1, 100}, {120, 60, 60000}, {5, 5, 5000}, {29.97, 29.97, 29970}, {-3, 0.1, 100}};
  for (const auto& r : rows) {
    panel_->FrameRate = r.in;
    panel_->BuildEncodingProfile();
    EXPECT_DOUBLE_EQ(panel_->FrameRate, r.stored) << r.in;
    EXPECT_EQ(panel_->EncodingProfile.Video->FrameRate.Numerator, r.numerator) << r.in;
    EXPECT_EQ(panel_->EncodingProfile.Video->FrameRate.Denominator, 1000u) << r.in;
  }
}

// ---- source choice -------------------------------------------------------------

TEST_F(ImagesToVideo, NoUsableSourceAndNoSequence) {
  // A URI source: the page holds no FFmpeg stream source. An image sequence
  // that plays (kind 1) is not read from the page either.
  for (int kind : {0, 1}) {
    page_->kind = kind;
    // With kind 1 the page does hold a readable source, so the refusal shows that the panel looks
    // for its own sequence instead of falling back to the page.
    page_->source = kind == 1 ? MakeSource("BGRA8", 64, 48, 3) : nullptr;
    panel_->StatusText.clear();
    panel_->OnTranscodeClick();
    EXPECT_EQ(panel_->StatusText, L"No source or current source not supported. ");
    EXPECT_EQ(panel_->StatusColor, TextColor::Red);
    EXPECT_FALSE(panel_->Transcoding());
  }
  EXPECT_EQ(page_->stops, 2);
}

TEST_F(ImagesToVideo, SingleImageWithoutFolderStartsNothing) {
  // Opened from a file list, so there is a sequence ready to play but no ImageFolder. The click
  // then stops the player and ends without an error text.
  panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "images" / "img0.png")}, true);
  ASSERT_TRUE(Pump([&] { return panel_->ImageSequence && panel_->ImageSequence->StreamSource(); }));
  page_->kind = 1;
  panel_->OnTranscodeClick();
  Settle();
  EXPECT_EQ(page_->stops, 1);
  EXPECT_FALSE(panel_->Transcoding());
  EXPECT_TRUE(panel_->StatusText.empty());
  EXPECT_TRUE(panel_->InputsEnabled);
  EXPECT_TRUE(VideoFiles().empty());
}

// ---- real transcodes -------------------------------------------------------------

TEST_F(ImagesToVideo, TranscodesTheFolderIntoTheVideosLibrary) {
  PickFolder("images");
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(panel_->StatusText, L"Completed!") << vp::WideToUtf8(panel_->ErrorText);
  EXPECT_EQ(panel_->StatusColor, TextColor::Lime);
  EXPECT_EQ(panel_->OutputPathText, vp::PathToWide(Videos() / "Transcoded Video.mp4"));
  EXPECT_TRUE(panel_->OutputButtonVisible);
  EXPECT_TRUE(panel_->InputsEnabled);
  EXPECT_FALSE(panel_->CancelEnabled);
  ASSERT_FALSE(progressTexts_.empty());
  EXPECT_EQ(progressTexts_.front(), L"Progress:  0%");

  const fs::path out = Videos() / "Transcoded Video.mp4";
  const auto probe = vptest::Probe(out);
  EXPECT_EQ(probe.frames, 10);
  EXPECT_EQ(probe.rate, "5/1");
  EXPECT_EQ(probe.width, 64);
  EXPECT_EQ(probe.height, 48);
  // Upright: red at the top, blue at the bottom.
  const auto rgb = vptest::FirstFrameRgb(out);
  // 64 x 48 pixels of three bytes are 9216 bytes. The size must hold before the indexing below.
  ASSERT_EQ(rgb.size(), 64u * 48 * 3);
  // Row 2, column 32 is pixel 160, so its red byte is at 480 and its blue byte at 482. Row 45
  // gives pixel 2912 and blue at 8738. The wide thresholds leave room for the colour shifts of
  // lossy encoding.
  EXPECT_GT(rgb[(2 * 64 + 32) * 3 + 0], 180);
  EXPECT_LT(rgb[(2 * 64 + 32) * 3 + 2], 80);
  EXPECT_GT(rgb[(45 * 64 + 32) * 3 + 2], 180);
  EXPECT_LT(rgb[(45 * 64 + 32) * 3 + 0], 80);

  // A second transcode gets a numbered name; the first file stays.
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(panel_->StatusText, L"Completed!");
  EXPECT_EQ(panel_->OutputPathText, vp::PathToWide((Videos() / "Transcoded Video (2).mp4")));
  // The numbered name sorts first because a blank comes before a full stop.
  EXPECT_EQ(VideoFiles(), (std::vector<fs::path>{"Transcoded Video (2).mp4", "Transcoded Video.mp4"}));
}

// A rate above the encoder's limit: the images are stamped at the clamped rate,
// so every image is in the video once.
TEST_F(ImagesToVideo, RateAboveTheLimitKeepsEveryImage) {
  PickFolder("images");
  // Stamped at 120 the ten images would lie 1/120 s apart and fill just five frames of a 60 per
  // second video.
  panel_->FrameRate = 120.0;
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(panel_->StatusText, L"Completed!") << vp::WideToUtf8(panel_->ErrorText);
  const auto probe = vptest::Probe(Videos() / "Transcoded Video.mp4");
  EXPECT_EQ(probe.frames, 10);
  EXPECT_EQ(probe.rate, "60/1");
}

TEST_F(ImagesToVideo, SkippedImagesAreReported) {
  PickFolder("bad");
  panel_->FormatIndex = 1;  // WMV
  ASSERT_TRUE(RunToEnd());
  // The two files with broken image data count as skipped; notes.txt is not taken as an image and
  // is not counted.
  EXPECT_EQ(panel_->StatusText, L"Completed! (2 images skipped)") << vp::WideToUtf8(panel_->ErrorText);
  EXPECT_EQ(panel_->OutputPathText, vp::PathToWide(Videos() / "Transcoded Video.wmv"));
  EXPECT_EQ(vptest::Probe(Videos() / "Transcoded Video.wmv").width, 64);
}

TEST_F(ImagesToVideo, RefusedTranscodesDeleteTheFile) {
  // Each row breaks one thing and leaves the rest valid, so the error text can be tied to it. The
  // last row has a good width box, which places the failure in the stream.
  const struct {
    const char* subtype;
    std::uint32_t w, h;
    const wchar_t* widthBox;
    const wchar_t* error;
  } rows[] = {
      {"BGRA8", 64, 48, L"33", L"Invalid profile."},  // odd width
      {"ZZZZ", 64, 48, L"64", L"Codec not found."},   // a subtype no decoder knows
      {"BGRA8", 0, 0, L"64", L"Unknown failure."},    // a stream without a frame size
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(vp::WideToUtf8(r.error));
    page_->kind = 0;
    page_->source = MakeSource(r.subtype, r.w, r.h, 5);
    panel_->Boxes.Width = r.widthBox;
    panel_->Boxes.Height = L"48";
    panel_->ErrorText.clear();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(panel_->ErrorText, r.error);
    EXPECT_EQ(panel_->ErrorColor, TextColor::Red);
    // A refusal ends with the same status as a cancel; ErrorText is what tells them apart.
    EXPECT_EQ(panel_->StatusText, L"Cancelled!");
    EXPECT_EQ(panel_->StatusColor, TextColor::Red);
    EXPECT_TRUE(panel_->InputsEnabled);
    EXPECT_FALSE(panel_->CancelEnabled);
    // The file is deleted after Transcoding() has turned false, so its absence has to be waited
    // for.
    EXPECT_TRUE(Pump([&] { return VideoFiles().empty(); }, std::chrono::seconds(10)));
  }
}

TEST_F(ImagesToVideo, CancelMidTranscodeLeavesNoFile) {
  page_->kind = 0;
  page_->source = MakeSource("BGRA8", 64, 48, -1);  // never ends by itself
  panel_->Boxes.Width = L"64";
  panel_->Boxes.Height = L"48";
  panel_->OnTranscodeClick();
  // Two progress entries show that the encoder is under way, so the cancel below hits a running
  // transcode and not one still being prepared.
  ASSERT_TRUE(Pump([&] { return panel_->CancelEnabled && progressTexts_.size() >= 2; }));
  EXPECT_FALSE(panel_->InputsEnabled);
  EXPECT_EQ(panel_->StatusColor, TextColor::Lime);
  panel_->OnCancelClick();
  ASSERT_TRUE(Pump([&] { return !panel_->Transcoding(); }));
  Settle();
  EXPECT_EQ(panel_->StatusText, L"Cancelled!");
  EXPECT_EQ(panel_->StatusColor, TextColor::Red);
  // A cancel by the user reports no error, unlike a refused transcode.
  EXPECT_TRUE(panel_->ErrorText.empty()) << vp::WideToUtf8(panel_->ErrorText);
  EXPECT_TRUE(panel_->InputsEnabled);
  EXPECT_FALSE(panel_->CancelEnabled);
  EXPECT_TRUE(VideoFiles().empty());
  EXPECT_FALSE(panel_->CancelSource.IsCanceled());  // the next transcode gets a fresh token

  // ... and it runs to the end.
  page_->source = MakeSource("BGRA8", 64, 48, 5);
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(panel_->StatusText, L"Completed!");
}

// ---- playing through the page ---------------------------------------------------

TEST_F(ImagesToVideo, PlaysASingleImageAndAFolderThroughThePage) {
  const struct {
    bool folder;
    double rate;
  } rows[] = {{false, 10.0}, {true, 2.5}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.folder ? "folder" : "single image");
    // A new page and panel for each row, so that `calls` starts empty and nothing is left of the
    // sequence before.
    page_ = std::make_shared<FakePage>();
    panel_ = UcImagesToVideo::Create(page_, ui_);
    panel_->FrameRate = r.rate;
    if (r.folder) {
      panel_->ImageFolder = vp::MakeRef<vp::StorageFolder>(root_ / "images");
      panel_->LoadFolderImages(true);
    } else {
      panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "images" / "img0.png")}, true);
    }
    ASSERT_TRUE(Pump([&] { return page_->playing != nullptr; }));
    // Runs on after the first play so that a second, unwanted one would still show in `calls`.
    Settle();
    // The page must know size and rate before it is given the stream.
    EXPECT_EQ(page_->calls, (std::vector<std::string>{"media", "play"}));
    EXPECT_EQ(page_->kind, 1);
    EXPECT_EQ(page_->width, 64);
    EXPECT_EQ(page_->height, 48);
    EXPECT_DOUBLE_EQ(page_->frameRate, r.rate);
    EXPECT_TRUE(page_->hasVideo);
    ASSERT_TRUE(panel_->ImageSequence);
    EXPECT_EQ(page_->playing, panel_->ImageSequence->StreamSource());
    EXPECT_FALSE(panel_->ImageSequence->FlipVertically);
    EXPECT_EQ(panel_->ImageSequence->ImageCount(), r.folder ? 10u : 1u);
    EXPECT_TRUE(page_->dialogs.empty());
    // Nothing of a transcode.
    EXPECT_FALSE(panel_->Transcoding());
    EXPECT_FALSE(panel_->TranscodeSource);
    EXPECT_TRUE(VideoFiles().empty());
  }
}

// A second open before the first sequence is ready: only the second plays.
TEST_F(ImagesToVideo, ReplacedSequenceIsNotPlayed) {
  panel_->ImageFolder = vp::MakeRef<vp::StorageFolder>(root_ / "images");
  // Two images here and one in the second call, so the image count below tells which sequence was
  // kept.
  panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "images" / "img0.png"),
                             vp::MakeRef<vp::StorageFile>(root_ / "images" / "img1.png")},
                            true);
  panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "images" / "img2.png")}, true);
  ASSERT_TRUE(Pump([&] { return page_->playing != nullptr; }));
  Settle();
  EXPECT_EQ(page_->calls, (std::vector<std::string>{"media", "play"}));
  // The message after << is evaluated on failure alone, so front() is not called on the empty
  // list.
  EXPECT_TRUE(page_->dialogs.empty()) << vp::WideToUtf8(page_->dialogs.front());
  ASSERT_TRUE(panel_->ImageSequence);
  EXPECT_EQ(panel_->ImageSequence->ImageCount(), 1u);
  EXPECT_EQ(page_->playing, panel_->ImageSequence->StreamSource());
}

// No accepted image: no sequence, and the page is left as it was.
TEST_F(ImagesToVideo, NoAcceptedImagePlaysNothing) {
  std::ofstream(root_ / "notes.txt") << "not an image";
  // Covers a file of a type that is not accepted and a null entry in one list; the empty list
  // follows.
  panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "notes.txt"), nullptr}, true);
  panel_->OpenImageSequence({}, true);
  Settle();
  EXPECT_FALSE(panel_->ImageSequence);
  EXPECT_TRUE(page_->calls.empty());
  EXPECT_TRUE(page_->dialogs.empty());
  EXPECT_EQ(page_->kind, 0);
}

// The page went before the sequence was ready.
TEST_F(ImagesToVideo, PageGoneBeforeTheSequenceIsReady) {
  std::weak_ptr<FakePage> weak = page_;
  panel_->OpenImageSequence({vp::MakeRef<vp::StorageFile>(root_ / "images" / "img0.png")}, true);
  // Drops the test's reference before anything is pumped, so the sequence becomes ready with no
  // page to play it. The weak pointer would stay alive if the panel or its pending work owned the
  // page.
  page_.reset();
  Settle();
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(panel_->ImageSequence);
  EXPECT_TRUE(panel_->ImageSequence->StreamSource());
  page_ = std::make_shared<FakePage>();  // for TearDown
}
