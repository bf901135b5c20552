/*
 * Checks the image sequence code in two layers. The ImageSequenceRules tests feed plain values to
 * the type filter, the frame arithmetic, the fitting, the EXIF turn and the frame composer. The
 * ImageDir tests run the decoder and whole ImgSeqMSS objects on files the ffmpeg tool makes once
 * for the suite. There, Build creates a sequence and pumps a dispatcher so that the first image
 * sets the frame size, and PullAll then starts the source and draws samples until a null one.
 * Times are in ticks of 100 ns, so one second is 10,000,000.
 */
#include "media/player/image_sequence.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

extern char** environ;

using namespace Quenda;
namespace fs = std::filesystem;
using vp::media::MediaStreamSample;

namespace {

constexpr TimeSpan kSec = 10'000'000;

// Runs the ffmpeg tool with an argument vector (no shell); true on exit code 0.
bool Ffmpeg(std::vector<std::string> args) {
  // With -nostdin the child leaves the terminal of the test run alone, and -y overwrites an
  // existing output instead of asking.
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers lead into the strings of all, so all must not change from here until the spawn.
  // The closing null pointer is how the child finds the end of its arguments.
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp gives back an error number instead of setting errno, so any value other than 0
  // means that no child was started and there is nothing to wait for.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  // The exit code is valid only for a child that ended by itself; one killed by a signal fails the
  // WIFEXITED test and counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The lavfi colour source never ends, so -frames:v 1 is what stops the run. With -update 1 the
// image writer takes a plain file name instead of a numbered pattern.
bool MakeColour(const fs::path& out, const std::string& colour, int w, int h) {
  return Ffmpeg({"-f", "lavfi", "-i", "color=c=" + colour + ":s=" + std::to_string(w) + "x" + std::to_string(h),
                 "-frames:v", "1", "-update", "1", out.string()});
}

// The folder and the success flag are static because the images are made once and shared by the
// tests. A test may read the files but must not change them, or a later one would see the
// difference.
class ImageDir : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs at the same time apart, and remove_all clears what an earlier
    // process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("vp-imgseq-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The sizes are chosen for the tests: each format has its own, so a mixed-up result shows;
    // 1921 x 1081 is odd both ways; 1 x 1 is too small for an even frame. The chain stops at the
    // first failure and leaves ok_ false.
    ok_ = MakeColour(dir_ / "red.png", "red", 64, 48) && MakeColour(dir_ / "wide.png", "green", 128, 48) &&
          MakeColour(dir_ / "big.png", "white", 1921, 1081) && Ffmpeg({"-f", "lavfi", "-i", "color=c=white:s=2x2,scale=1:1", "-frames:v", "1", "-update", "1", (dir_ / "dot.png").string()}) &&
          MakeColour(dir_ / "c.bmp", "red", 20, 10) && MakeColour(dir_ / "c.jpg", "red", 22, 12) &&
          MakeColour(dir_ / "c.tga", "red", 24, 14) && MakeColour(dir_ / "c.tif", "red", 26, 16) &&
          Ffmpeg({"-filter_complex", "color=c=red:s=32x24[a];color=c=blue:s=32x24[b];[a][b]vstack", "-frames:v", "1",
                  "-update", "1", (dir_ / "tall.png").string()});
    // copy_file throws when its source is absent, hence the check of ok_ first.
    if (ok_) fs::copy_file(dir_ / "c.bmp", dir_ / "UPPER.BMP");
    // The name passes the type filter while the content fails in the decoder, which is what the
    // skipping tests need.
    std::ofstream(dir_ / "bad.png") << "this is not an image";
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  // A fatal failure in SetUp keeps the test body from running, so the bodies can rely on the
  // files.
  void SetUp() override { ASSERT_TRUE(ok_) << "ffmpeg could not make the test images"; }

  // Only builds the path. The file need not exist, which lets tests list names such as a.txt that
  // are never created.
  static std::string P(const std::string& name) { return (dir_ / name).string(); }
  static std::vector<std::string> Repeat(const std::string& name, int n) { return std::vector<std::string>(n, P(name)); }

  // Builds the sequence and runs its first-image step on a dispatcher.
  static vp::Ref<ImgSeqMSS> Build(const std::vector<std::string>& files, double fps, int* readyCount) {
    vp::Dispatcher dispatcher;
    auto seq = ImgSeqMSS::Create(files, fps, [readyCount] { ++*readyCount; }, &dispatcher);
    // The counter is added to, never reset, so it must be 0 on entry. Callers may reuse one only
    // while no earlier sequence has reported ready.
    EXPECT_EQ(*readyCount, 0);  // never before Create returns
    dispatcher.ProcessPending();
    return seq;
  }

  // Starts the stream (optionally at a position) and pulls every sample.
  static std::vector<vp::Ref<MediaStreamSample>> PullAll(ImgSeqMSS& seq, std::optional<TimeSpan> start = {},
                                                         TimeSpan* actual = nullptr) {
    auto source = seq.StreamSource();
    // Starts at -1 so that a source which leaves the actual position unwritten does not pass for a
    // start at 0.
    TimeSpan act = -1;
    EXPECT_EQ(source->RequestStart(start, &act), S_OK);
    if (actual) *actual = act;
    std::vector<vp::Ref<MediaStreamSample>> out;
    // The limit of 1000 pulls ends the test even if the source never reports its end.
    for (int guard = 0; guard < 1000; ++guard) {
      vp::Ref<MediaStreamSample> s;
      EXPECT_EQ(source->RequestSample(seq.Descriptor(), &s), S_OK);
      // The end of the stream is S_OK with a null sample, not an error code.
      if (!s) break;
      out.push_back(s);
    }
    return out;
  }

  // Rows are packed without padding, four bytes a pixel in the order B, G, R, A. In a frame 64
  // wide, pixel (10, 10) starts at byte (10 * 64 + 10) * 4 = 2600. The pointer is good only as
  // long as the sample keeps its buffer.
  static const std::uint8_t* Px(const MediaStreamSample& s, int w, int x, int y) {
    return s.Buffer()->Data() + (static_cast<std::size_t>(y) * w + x) * 4;
  }

  static fs::path dir_;
  static bool ok_;
};
fs::path ImageDir::dir_;
bool ImageDir::ok_ = false;

}  // namespace

// Case does not matter, but the extension must match in full: jpg and tif pass while jpeg and tiff
// do not. A bare "png" has no dot, and a dot in a folder name does not count.
TEST(ImageSequenceRules, AcceptedTypes) {
  struct Row {
    const char* name;
    bool accepted;
  } rows[] = {{"a.png", true},  {"a.PNG", true},   {"a.Jpg", true},     {"a.JPG", true},  {"a.bmp", true},
              {"a.tga", true},  {"a.TIF", true},   {"a.jpeg", false},   {"a.tiff", false}, {"a.txt", false},
              {"a.gif", false}, {"png", false},    {"/x.png/a", false}, {"a.pn", false},   {"dir/b.c.bmp", true}};
  for (const auto& r : rows) EXPECT_EQ(IsAcceptedImageType(r.name), r.accepted) << r.name;
}

TEST(ImageSequenceRules, TimingTable) {
  struct Row {
    std::uint32_t index;
    double fps;
    TimeSpan time, duration;
  } rows[] = {{0, 5, 0, 2'000'000},          {3, 5, 6'000'000, 2'000'000},   {21, 10, 21'000'000, 1'000'000},
              {1, 30, 333'333, 333'333},     {2, 29.97, 667'334, 333'667},   {10, 0.5, 200'000'000, 20'000'000}};
  for (const auto& r : rows) {
    EXPECT_EQ(FrameTime(r.index, r.fps), r.time) << r.index << " @ " << r.fps;
    EXPECT_EQ(FrameDuration(r.fps), r.duration) << r.fps;
  }
  EXPECT_EQ(SequenceDuration(10, 5), 20'000'000);
  // The length comes from the whole count, not from adding up frame durations: three frames of
  // 333,333 ticks would give 999,999.
  EXPECT_EQ(SequenceDuration(3, 30), 1'000'000);
  EXPECT_EQ(FrameIndexAt(21'000'000, 10), 21u);
  // One tick before 2.1 s still belongs to frame 20, so the index is cut down, not rounded. A
  // negative time gives frame 0, which matters because the index is unsigned.
  EXPECT_EQ(FrameIndexAt(20'999'999, 10), 20u);
  EXPECT_EQ(FrameIndexAt(-5, 10), 0u);
}

// The smaller of the two ratios scales the image, up as well as down. 128 x 48 is halved to 64 x
// 24, and 16 x 12 grows to 64 x 48. 1080 x 1920 gives a width of 607.5, cut to 607, and 6400 x 1
// keeps a height of 1 where the ratio alone would give 0.
TEST(ImageSequenceRules, FitTable) {
  struct Row {
    ImageSize frame, image, fitted;
  } rows[] = {{{64, 48}, {64, 48}, {64, 48}},   {{64, 48}, {32, 48}, {32, 48}},  {{64, 48}, {128, 48}, {64, 24}},
              {{64, 48}, {16, 12}, {64, 48}},   {{1920, 1080}, {1080, 1920}, {607, 1080}},
              {{64, 48}, {6400, 1}, {64, 1}}};
  for (const auto& r : rows) {
    EXPECT_EQ(FitInto(r.frame, r.image), r.fitted) << r.image.Width << "x" << r.image.Height;
  }
}

TEST(ImageSequenceRules, ExifOrientationTable) {
  // 3 x 2 image; pixel value = 10 * row + column in the first byte.
  BgraImage in{3, 2, std::vector<std::uint8_t>(3 * 2 * 4, 0)};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) in.Pixels[(y * 3 + x) * 4] = static_cast<std::uint8_t>(10 * y + x);
  // Orientations 5 to 8 swap width and height. For 6, a quarter turn clockwise, the left column
  // read upwards becomes the first output row, so it starts 10, 0. The values 0 and 9 lie outside
  // the range and leave the image as it is.
  struct Row {
    int orientation, w, h;
    std::vector<int> rows;  // output pixels, row by row
  } rows[] = {
      {1, 3, 2, {0, 1, 2, 10, 11, 12}}, {2, 3, 2, {2, 1, 0, 12, 11, 10}}, {3, 3, 2, {12, 11, 10, 2, 1, 0}},
      {4, 3, 2, {10, 11, 12, 0, 1, 2}}, {5, 2, 3, {0, 10, 1, 11, 2, 12}}, {6, 2, 3, {10, 0, 11, 1, 12, 2}},
      {7, 2, 3, {12, 2, 11, 1, 10, 0}}, {8, 2, 3, {2, 12, 1, 11, 0, 10}}, {0, 3, 2, {0, 1, 2, 10, 11, 12}},
      {9, 3, 2, {0, 1, 2, 10, 11, 12}},
  };
  for (const auto& r : rows) {
    const BgraImage out = ApplyExifOrientation(in, r.orientation);
    ASSERT_EQ(out.Width, r.w) << r.orientation;
    ASSERT_EQ(out.Height, r.h) << r.orientation;
    std::vector<int> got;
    for (int i = 0; i < out.Width * out.Height; ++i) got.push_back(out.Pixels[i * 4]);
    EXPECT_EQ(got, r.rows) << "orientation " << r.orientation;
  }
}

TEST(ImageSequenceRules, ComposeZeroesOutsideAndFlips) {
  BgraImage img{2, 2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}};
  for (bool flip : {false, true}) {
    // The filler 0xEE occurs nowhere in the expected result, so any byte that still holds it at
    // the end was not written by ComposeFrame.
    std::vector<std::uint8_t> frame(4 * 3 * 4, 0xEE);
    ComposeFrame(img, 4, 3, flip, frame.data());
    auto at = [&](int x, int y) { return frame[(y * 4 + x) * 4]; };
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(x, 0), 0);  // row above the image
    EXPECT_EQ(at(2, 1), 0);
    EXPECT_EQ(at(3, 2), 0);
    // The 2 x 2 image sits at column 0 in rows 1 and 2. Flipping swaps its rows within that area
    // and does not move it to the top of the frame.
    EXPECT_EQ(at(0, 1), flip ? 3 : 1);
    EXPECT_EQ(at(1, 1), flip ? 4 : 2);
    EXPECT_EQ(at(0, 2), flip ? 1 : 3);
    for (std::size_t i = 0; i < frame.size(); ++i) EXPECT_NE(frame[i], 0xEE);
  }
}

TEST_F(ImageDir, EachTypeDecodesWithItsSize) {
  struct Row {
    const char* name;
    int w, h;
  } rows[] = {{"red.png", 64, 48}, {"c.bmp", 20, 10}, {"c.jpg", 22, 12}, {"c.tga", 24, 14},
              {"c.tif", 26, 16},   {"UPPER.BMP", 20, 10}};
  for (const auto& r : rows) {
    BgraImage img;
    std::string err;
    ASSERT_TRUE(DecodeImageFile(P(r.name), &img, &err)) << r.name << ": " << err;
    EXPECT_EQ(img.Width, r.w) << r.name;
    EXPECT_EQ(img.Height, r.h) << r.name;
    // Looks at the centre pixel with loose colour limits, since JPEG does not keep the exact red.
    const std::uint8_t* c = &img.Pixels[((r.h / 2) * r.w + r.w / 2) * 4];
    EXPECT_LT(c[0], 40) << r.name;  // B
    EXPECT_GT(c[2], 200) << r.name;  // R
    EXPECT_EQ(c[3], 255) << r.name;
  }
  BgraImage img;
  std::string err;
  EXPECT_FALSE(DecodeImageFile(P("bad.png"), &img, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(DecodeImageFile(P("missing.png"), &img, &err));
}

TEST_F(ImageDir, TenImagesAndThreeTextFilesAtFiveFps) {
  // The text names go in at the front, middle and end to show that frames are numbered after
  // filtering: ten images remain, and 10 / 5 fps gives 2 s.
  auto files = Repeat("red.png", 10);
  files.insert(files.begin() + 3, P("a.txt"));
  files.insert(files.begin() + 7, P("b.txt"));
  files.push_back(P("c.txt"));
  int ready = 0;
  auto seq = Build(files, 5.0, &ready);
  ASSERT_TRUE(seq);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(seq->ImageCount(), 10u);
  EXPECT_EQ(seq->Duration(), 20'000'000);
  EXPECT_EQ(seq->StreamSource()->Duration, 20'000'000);
  EXPECT_TRUE(seq->StreamSource()->CanSeek);
  const auto& props = seq->Descriptor()->EncodingProperties();
  EXPECT_EQ(props.Subtype, vp::media::Subtypes::Bgra8);
  EXPECT_EQ(props.Width, 64u);
  EXPECT_EQ(props.Height, 48u);
  EXPECT_EQ(props.FrameRate.Numerator, 5000u);  // the rate the frames are stamped with
  EXPECT_EQ(props.FrameRate.Denominator, 1000u);
  EXPECT_EQ(props.Bitrate, 64u * 48 * 4 * 5);

  const auto samples = PullAll(*seq);
  ASSERT_EQ(samples.size(), 10u);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i]->Timestamp, static_cast<TimeSpan>(i) * 2'000'000);
    EXPECT_EQ(samples[i]->Duration, 2'000'000);
    EXPECT_EQ(samples[i]->Buffer()->Length(), 64u * 48 * 4);
  }
  EXPECT_EQ(samples[3]->Timestamp, 6'000'000);
  const std::uint8_t* c = Px(*samples[0], 64, 10, 10);
  EXPECT_LT(c[0], 15);
  EXPECT_GT(c[2], 240);
  EXPECT_EQ(c[3], 255);
  EXPECT_EQ(seq->SkippedCount(), 0u);
}

TEST_F(ImageDir, FrameSizeIsMadeEvenAndTinyImagesGiveNoStream) {
  int ready = 0;
  auto big = Build({P("big.png")}, 5.0, &ready);
  ASSERT_TRUE(big);
  EXPECT_EQ(ready, 1);
  EXPECT_EQ(big->Width, 1920);
  EXPECT_EQ(big->Height, 1080);
  EXPECT_EQ(big->Descriptor()->EncodingProperties().Width, 1920u);
  int tinyReady = 0;
  // Cutting 1 x 1 down to even sides leaves nothing, so the sequence object exists but has no
  // source and the ready callback stays silent.
  auto tiny = Build({P("dot.png")}, 5.0, &tinyReady);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tinyReady, 0);
  EXPECT_EQ(tiny->StreamSource(), nullptr);
}

// An empty list, a list without an accepted type and a rate of zero or less all give null. A
// single accepted name among others is enough for a sequence.
TEST_F(ImageDir, NothingAcceptedGivesNull) {
  int ready = 0;
  EXPECT_EQ(Build({}, 5.0, &ready), nullptr);
  EXPECT_EQ(Build({P("a.txt"), P("b.jpeg")}, 5.0, &ready), nullptr);
  EXPECT_EQ(Build({P("red.png")}, 0.0, &ready), nullptr);
  EXPECT_EQ(Build({P("red.png")}, -1.0, &ready), nullptr);
  EXPECT_EQ(ready, 0);
  auto one = Build({P("a.txt"), P("UPPER.BMP")}, 5.0, &ready);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->ImageCount(), 1u);
  EXPECT_EQ(PullAll(*one).size(), 1u);
}

TEST_F(ImageDir, SeekTwoPointOneSecondsAtTenFps) {
  int ready = 0;
  auto seq = Build(Repeat("red.png", 30), 10.0, &ready);
  ASSERT_TRUE(seq);
  TimeSpan actual = 0;
  // At 10 fps a frame lasts 1,000,000 ticks, so 21,000,000 is exactly the start of frame 21 and
  // comes back unchanged as the actual position.
  const auto samples = PullAll(*seq, 21'000'000, &actual);
  EXPECT_EQ(actual, 21'000'000);
  ASSERT_EQ(samples.size(), 9u);  // frames 21..29
  EXPECT_EQ(samples[0]->Timestamp, 21'000'000);
  // Starting again from the beginning.
  EXPECT_EQ(PullAll(*seq).size(), 30u);
}

TEST_F(ImageDir, OtherAspectFitsAtColumnZeroInTheLastRows) {
  int ready = 0;
  // red.png must come first, because the first decoded image fixes the frame at 64 x 48 for the
  // others.
  auto seq = Build({P("red.png"), P("tall.png"), P("wide.png")}, 5.0, &ready);
  ASSERT_TRUE(seq);
  auto samples = PullAll(*seq);
  ASSERT_EQ(samples.size(), 3u);
  // tall (32 x 48, red above blue) fills the left half.
  const auto& tall = *samples[1];
  EXPECT_GT(Px(tall, 64, 5, 2)[2], 200);   // red at the top
  EXPECT_GT(Px(tall, 64, 5, 45)[0], 200);  // blue at the bottom
  for (int y : {0, 20, 47})
    for (int x : {32, 40, 63})
      for (int b = 0; b < 4; ++b) EXPECT_EQ(Px(tall, 64, x, y)[b], 0) << x << "," << y;
  // wide (128 x 48) becomes 64 x 24 in rows 24..47.
  const auto& wide = *samples[2];
  for (int b = 0; b < 4; ++b) EXPECT_EQ(Px(wide, 64, 10, 10)[b], 0);
  // The tool's "green" is only half bright (0, 128, 0), hence a limit of 100 and not 200.
  EXPECT_GT(Px(wide, 64, 10, 36)[1], 100);
  EXPECT_EQ(Px(wide, 64, 10, 36)[3], 255);
  // Flipped: the tall image lands upside down.
  seq->FlipVertically = true;
  // The flag takes effect on the next run of the same sequence, without building it again.
  samples = PullAll(*seq);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_GT(Px(*samples[1], 64, 5, 2)[0], 200);   // blue at the top
  EXPECT_GT(Px(*samples[1], 64, 5, 45)[2], 200);  // red at the bottom
}

TEST_F(ImageDir, ImageThatFailsIsSkippedWithNoticeAndCounted) {
  int ready = 0;
  auto seq = Build({P("red.png"), P("bad.png"), P("red.png"), P("bad.png")}, 5.0, &ready);
  ASSERT_TRUE(seq);
  std::vector<std::string> notices;
  seq->ImageSkipped = [&](const std::string& p) { notices.push_back(p); };
  auto samples = PullAll(*seq);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_EQ(samples[0]->Timestamp, 0);
  // Image 2 stays at 2 * 2,000,000 ticks. The failed image leaves a gap, and later frames do not
  // move up.
  EXPECT_EQ(samples[1]->Timestamp, 4'000'000);  // keeps its own frame time
  EXPECT_EQ(seq->SkippedCount(), 2u);
  EXPECT_EQ(notices.size(), 2u);
  EXPECT_EQ(PullAll(*seq).size(), 2u);  // a second run counts nobody twice
  EXPECT_EQ(seq->SkippedCount(), 2u);
  // A first image that fails: the next one sets the size.
  int lateReady = 0;
  // The first-image step goes on past the bad file to wide.png, so the skip is already counted
  // before any sample is pulled.
  auto late = Build({P("bad.png"), P("wide.png")}, 5.0, &lateReady);
  EXPECT_EQ(lateReady, 1);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Width, 128);
  EXPECT_EQ(late->SkippedCount(), 1u);
}

TEST_F(ImageDir, DisposeDropsTheSourceOnce) {
  int ready = 0;
  auto seq = Build(Repeat("red.png", 2), 5.0, &ready);
  ASSERT_TRUE(seq);
  // Both are taken before Dispose, after which the sequence no longer hands out its source.
  auto source = seq->StreamSource();
  auto descriptor = seq->Descriptor();
  seq->Dispose();
  seq->Dispose();
  EXPECT_EQ(seq->StreamSource(), nullptr);
  EXPECT_TRUE(seq->Images().empty());
  vp::Ref<MediaStreamSample> s;
  // A source still held after Dispose answers like one at its end, so its holder sees a normal
  // finish and not an error.
  EXPECT_EQ(source->RequestSample(descriptor, &s), S_OK);
  EXPECT_EQ(s, nullptr);
  // The source held by a player outlives the sequence without keeping it.
  std::weak_ptr<ImgSeqMSS> weak = seq;
  // source is still in scope here, so the expired weak pointer proves that it holds no owning
  // reference back to the sequence.
  seq.reset();
  EXPECT_TRUE(weak.expired());
}
