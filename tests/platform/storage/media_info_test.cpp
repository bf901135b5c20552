#include "platform/storage/media_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>

#include "platform/core/text.h"
#include "platform/storage/storage_file.h"
#include "platform/ui/controls.h"

namespace fs = std::filesystem;
using namespace vp;
using namespace std::chrono_literals;

namespace {

fs::path Fixture(const char* name) { return fs::path(VP_FIXTURE_DIR) / name; }

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Bgra {
  int b, g, r, a;
};
Bgra PixelAt(const StorageItemThumbnail& t, int x, int y) {
  const std::uint8_t* p = &t.Pixels[static_cast<std::size_t>(y) * t.Stride + x * 4];
  return {p[0], p[1], p[2], p[3]};
}

enum class Colour { Red, Green, Blue, White, Any };
bool Is(Bgra p, Colour c) {
  auto hi = [](int v) { return v > 190; };
  auto lo = [](int v) { return v < 70; };
  switch (c) {
    case Colour::Red: return hi(p.r) && lo(p.g) && lo(p.b);
    case Colour::Green: return lo(p.r) && hi(p.g) && lo(p.b);
    case Colour::Blue: return lo(p.r) && lo(p.g) && hi(p.b);
    case Colour::White: return hi(p.r) && hi(p.g) && hi(p.b);
    case Colour::Any: return true;
  }
  return false;
}

double MeanLevel(const StorageItemThumbnail& t) {
  double sum = 0;
  for (int y = 0; y < t.Height; ++y)
    for (int x = 0; x < t.Width; ++x) {
      const Bgra p = PixelAt(t, x, y);
      sum += (p.r + p.g + p.b) / 3.0;
    }
  return sum / (static_cast<double>(t.Width) * t.Height);
}

Ref<StorageItemThumbnail> Thumb(const fs::path& p, ThumbnailMode mode, std::uint32_t size, MediaReadLimits limits = {}) {
  return MakeRef<StorageFile>(p)->GetThumbnailAsync(mode, size, ThumbnailOptions::ResizeThumbnail, limits).Get();
}

class MediaInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-mediainfo-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path Put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  static std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen() & 0xff);
    return s;
  }
  fs::path dir_;
};

}  // namespace

// ---- music properties -------------------------------------------------------

TEST_F(MediaInfo, MusicTagsOfEachTagFormat) {
  const struct {
    const char* file;
    const wchar_t *title, *artist, *album;
  } rows[] = {
      {"song_id3.mp3", L"Id3 Title", L"Id3 Artist", L"Id3 Album"},                 // ID3v2.3
      {"song_vorbis.flac", L"Vörbis Tïtle ✓", L"Vorbis Artist", L"Vorbis Album"},  // keys TITLE, Artist, album
      {"song_mp4.m4a", L"Mp4 Title", L"Mp4 Artist", L"Mp4 Album"},                 // MP4 atoms
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    ASSERT_TRUE(fs::exists(Fixture(r.file)));
    const MusicProperties p = MakeRef<StorageFile>(Fixture(r.file))->Properties().GetMusicPropertiesAsync().Get();
    EXPECT_EQ(p.Title, r.title);
    EXPECT_EQ(p.Artist, r.artist);
    EXPECT_EQ(p.Album, r.album);
    // One second of sound (encoder delay and padding aside).
    EXPECT_GT(p.Duration, 9'000'000);
    EXPECT_LT(p.Duration, 12'000'000);
  }
}

TEST_F(MediaInfo, FilesWithoutTagsOrUnreadableGiveEmptyProperties) {
  const fs::path random = Put("noise.mp3", RandomBytes(64 * 1024, 7));
  const fs::path empty = Put("empty.flac", "");
  const struct {
    fs::path path;
    std::int64_t minDuration;
  } rows[] = {
      {Fixture("tone.wav"), 19'000'000},  // no tags, a 2 s header
      {Fixture("clip.mp4"), 0},           // a video: its track names are no song title
      {random, 0},
      {empty, 0},
      {dir_ / "missing.mp3", 0},
      {dir_, 0},  // a folder
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path.string());
    const MusicProperties p = ReadMusicProperties(r.path);
    EXPECT_TRUE(p.Title.empty()) << WideToUtf8(p.Title);
    EXPECT_TRUE(p.Artist.empty());
    EXPECT_TRUE(p.Album.empty());
    if (r.minDuration) {
      EXPECT_GE(p.Duration, r.minDuration);
    }
  }
}

// ---- thumbnails ---------------------------------------------------------------

TEST_F(MediaInfo, ThumbnailsAreFittedWithTheirAspectKept) {
  const struct {
    const char* file;
    ThumbnailMode mode;
    std::uint32_t size;
    int w, h, originalW, originalH;
    Colour centre;
  } rows[] = {
      // Attached covers.
      {"song_id3.mp3", ThumbnailMode::MusicView, 64, 64, 32, 300, 150, Colour::Red},
      {"song_id3.mp3", ThumbnailMode::VideosView, 64, 64, 32, 300, 150, Colour::Red},  // no video: the cover
      {"song_id3.mp3", ThumbnailMode::MusicView, 1000, 300, 150, 300, 150, Colour::Red},  // never enlarged
      {"song_id3.mp3", ThumbnailMode::MusicView, 500, 300, 150, 300, 150, Colour::Red},
      {"song_vorbis.flac", ThumbnailMode::MusicView, 800, 120, 200, 120, 200, Colour::Green},
      {"song_id3.mp3", ThumbnailMode::MusicView, 80, 80, 40, 300, 150, Colour::Red},
      {"song_vorbis.flac", ThumbnailMode::MusicView, 100, 60, 100, 120, 200, Colour::Green},
      {"song_vorbis.flac", ThumbnailMode::DocumentsView, 48, 29, 48, 120, 200, Colour::Green},
      // Video frames.
      {"quad10.mp4", ThumbnailMode::VideosView, 64, 64, 36, 640, 360, Colour::Any},
      {"clip.mp4", ThumbnailMode::MusicView, 1000, 320, 180, 320, 180, Colour::Any},  // no cover: a frame
      // Pictures.
      {"image.png", ThumbnailMode::PicturesView, 100, 100, 75, 320, 240, Colour::Any},
      {"image.jpg", ThumbnailMode::SingleItem, 100, 100, 75, 320, 240, Colour::Any},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.file) + " at " + std::to_string(r.size));
    auto t = Thumb(Fixture(r.file), r.mode, r.size);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Width, r.w);
    EXPECT_EQ(t->Height, r.h);
    EXPECT_EQ(t->Stride, t->Width * 4);
    ASSERT_EQ(t->Pixels.size(), static_cast<std::size_t>(t->Stride) * t->Height);
    EXPECT_EQ(t->OriginalWidth, r.originalW);
    EXPECT_EQ(t->OriginalHeight, r.originalH);
    const Bgra c = PixelAt(*t, t->Width / 2, t->Height / 2);
    EXPECT_TRUE(Is(c, r.centre)) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(c.a, 255);
    EXPECT_GT(MeanLevel(*t), 40.0) << "a black picture";
  }
}

// The clip is black for its first 0.3 s: the thumbnail is a frame from further in.
TEST_F(MediaInfo, VideoThumbnailIsAFrameFromInsideTheVideo) {
  auto first = Thumb(Fixture("thumb_fadein.mp4"), ThumbnailMode::VideosView, 96);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Width, 96);
  EXPECT_EQ(first->Height, 54);
  EXPECT_GT(MeanLevel(*first), 40.0);
}

// thumb_ramp's frames are greys that lighten by 3 luma steps a frame: the
// thumbnail is frame 5, at a tenth of the clip (a B-frame no other refers to,
// after the P-frame it is decoded behind), not a picture before or after it.
TEST_F(MediaInfo, VideoThumbnailIsThePictureAtATenthOfTheVideo) {
  auto t = Thumb(Fixture("thumb_ramp.mp4"), ThumbnailMode::VideosView, 96);
  ASSERT_TRUE(t);
  // ffmpeg turns frames 4, 5 and 6 into RGB greys of 27, 31 and 33.
  EXPECT_NEAR(MeanLevel(*t), 31.0, 0.9);
}

// quad10's quadrants (red, green / blue, white) tagged with a 90-degree display
// rotation: the thumbnail is turned upright as the player shows it.
TEST_F(MediaInfo, RotatedVideoThumbnailIsUpright) {
  const struct {
    const char* file;
    int w, h;
    Colour tl, tr, bl, br;
  } rows[] = {
      {"rot0.mp4", 320, 240, Colour::Red, Colour::Green, Colour::Blue, Colour::White},
      {"rot90.mp4", 240, 320, Colour::Green, Colour::White, Colour::Red, Colour::Blue},
      {"rot180.mp4", 320, 240, Colour::White, Colour::Blue, Colour::Green, Colour::Red},
      {"rot270.mp4", 240, 320, Colour::Blue, Colour::Red, Colour::White, Colour::Green},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    auto t = Thumb(Fixture(r.file), ThumbnailMode::VideosView, 400);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->Width, r.w);
    ASSERT_EQ(t->Height, r.h);
    const int x0 = t->Width / 4, x1 = t->Width * 3 / 4, y0 = t->Height / 4, y1 = t->Height * 3 / 4;
    EXPECT_TRUE(Is(PixelAt(*t, x0, y0), r.tl));
    EXPECT_TRUE(Is(PixelAt(*t, x1, y0), r.tr));
    EXPECT_TRUE(Is(PixelAt(*t, x0, y1), r.bl));
    EXPECT_TRUE(Is(PixelAt(*t, x1, y1), r.br));
  }
}

TEST_F(MediaInfo, ThumbnailIsAnImageSourceAsItIs) {
  auto t = ReadThumbnail(Fixture("image.png"), ThumbnailMode::PicturesView, 64);
  ASSERT_TRUE(t);
  auto img = ui::ImageSource::FromBgra(t->Pixels.data(), t->Width, t->Height, t->Stride);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width, t->Width);
  EXPECT_EQ(img->Height, t->Height);
  EXPECT_EQ(img->Pixels, t->Pixels);  // opaque: premultiplying changes nothing
}

TEST_F(MediaInfo, BadFilesGiveNoThumbnail) {
  const std::string clip = Slurp(Fixture("clip.mp4"));
  const std::string jpg = Slurp(Fixture("image.jpg"));
  ASSERT_GT(clip.size(), 8000u);
  const std::vector<fs::path> files = {
      Put("noise.mp4", RandomBytes(64 * 1024, 1)),
      Put("noise.mkv", RandomBytes(64 * 1024, 2)),
      Put("noise.mp3", "ID3\x03\x00\x00\x00\x00\x0f\x76" + RandomBytes(32 * 1024, 3)),
      Put("noise.png", "\x89PNG\r\n\x1a\n" + RandomBytes(16 * 1024, 4)),
      Put("noise.jpg", "\xff\xd8\xff\xe0" + RandomBytes(16 * 1024, 5)),
      Put("head.mp4", clip.substr(0, 4000)),
      Put("head.jpg", jpg.substr(0, jpg.size() / 3)),
      Put("empty.mp4", ""),
      dir_ / "missing.mp4",
      dir_,
  };
  for (const auto& f : files) {
    for (auto mode : {ThumbnailMode::MusicView, ThumbnailMode::VideosView, ThumbnailMode::PicturesView}) {
      SCOPED_TRACE(f.filename().string() + " mode " + std::to_string(static_cast<int>(mode)));
      auto t = Thumb(f, mode, 96);
      // A truncated JPEG may still decode in part; it must then be whole.
      if (t) {
        EXPECT_EQ(f.filename(), "head.jpg");
        EXPECT_EQ(t->Pixels.size(), static_cast<std::size_t>(t->Stride) * t->Height);
      }
    }
  }
  EXPECT_FALSE(Thumb(Fixture("image.png"), ThumbnailMode::PicturesView, 0));
}

// ---- time limit and cancellation ----------------------------------------------

namespace {

// A FIFO that holds the first bytes of a file and then stalls: its writing
// end stays open (without a reader of its own) until the test ends.
class StalledPipe {
 public:
  StalledPipe(const fs::path& path, const std::string& head) {
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    // Read-write, so the open does not wait for a reader; the pipe buffer takes the head.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ok_ = fd_ >= 0 && ::write(fd_, head.data(), head.size()) == static_cast<ssize_t>(head.size());
  }
  ~StalledPipe() {
    if (fd_ >= 0) ::close(fd_);
  }
  StalledPipe(const StalledPipe&) = delete;
  StalledPipe& operator=(const StalledPipe&) = delete;
  bool Ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// Runs f; false when it has not returned within a minute (the read hangs).
template <class F>
bool ReturnsAtAll(F f) {
  auto done = std::async(std::launch::async, std::move(f));
  return done.wait_for(60s) == std::future_status::ready;
}

}  // namespace

TEST_F(MediaInfo, StalledPipeEndsAtTheTimeLimit) {
  const struct {
    const char* source;
    std::size_t head;
  } rows[] = {{"clip.mp4", 3000}, {"song_id3.mp3", 2000}, {"song_vorbis.flac", 0}, {"image.png", 200}};
  MediaReadLimits limits;
  limits.TimeLimit = 300ms;
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source);
    const std::string head = Slurp(Fixture(r.source)).substr(0, r.head);
    const fs::path a = dir_ / ("thumb" + std::to_string(++n)), b = dir_ / ("props" + std::to_string(n));
    StalledPipe thumbPipe(a, head), propsPipe(b, head);
    ASSERT_TRUE(thumbPipe.Ok() && propsPipe.Ok());
    Ref<StorageItemThumbnail> t = MakeRef<StorageItemThumbnail>();
    MusicProperties p;
    p.Title = L"unset";
    // The pipe really stalls: no read can end before its limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReturnsAtAll([&] { t = ReadThumbnail(a, ThumbnailMode::MusicView, 64, limits); }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, limits.TimeLimit);
    EXPECT_FALSE(t);
    EXPECT_TRUE(ReturnsAtAll([&] { p = ReadMusicProperties(b, limits); }));
    EXPECT_TRUE(p.Title.empty());
  }
}

// A FIFO nobody writes to reads as an empty file.
TEST_F(MediaInfo, PipeWithoutWriterIsEmpty) {
  ASSERT_EQ(::mkfifo((dir_ / "lonely").c_str(), 0600), 0);
  Ref<StorageItemThumbnail> t;
  EXPECT_TRUE(ReturnsAtAll([&] { t = ReadThumbnail(dir_ / "lonely", ThumbnailMode::VideosView, 64); }));
  EXPECT_FALSE(t);
}

TEST_F(MediaInfo, CancelEndsAStalledRead) {
  StalledPipe pipe(dir_ / "stall", Slurp(Fixture("clip.mp4")).substr(0, 3000));
  ASSERT_TRUE(pipe.Ok());
  CancellationTokenSource cts;
  MediaReadLimits limits;
  limits.TimeLimit = std::chrono::hours(1);
  limits.Cancel = cts.Token();
  auto task = MakeRef<StorageFile>(dir_ / "stall")->GetThumbnailAsync(ThumbnailMode::VideosView, 64,
                                                                      ThumbnailOptions::None, limits);
  // Cancelled while it waits for the bytes that never come (or before it starts).
  cts.Cancel();
  ASSERT_TRUE(task.WaitFor(60s)) << "the read goes on after its cancellation";
  EXPECT_FALSE(task.Get());
}
