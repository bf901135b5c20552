// Thumbnails through the disk cache, and showing a file in the file manager.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "library/ui/folder_launch.h"
#include "library/ui/thumbnail_cache.h"
#include "platform/dbus/dbus.h"
#include "platform/dbus/test_bus.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

// Gives each test a folder of its own under /tmp, which TearDown removes with the cache and copies
// in it. Fixture() names a shared input that is only read; a test that changes a file works on the
// copy CopyFixture() puts in dir_.
class Thumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vp-thumb-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so tmpl must be a writable array and not a
    // string literal. dir_ keeps its own copy after tmpl is gone.
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static fs::path Fixture(const char* name) { return fs::path(VP_FIXTURE_DIR) / name; }
  fs::path CopyFixture(const char* name) {
    fs::path to = dir_ / name;
    fs::copy_file(Fixture(name), to, fs::copy_options::overwrite_existing);
    return to;
  }
  // The mean colour of a picture (B, G, R).
  static std::array<double, 3> Mean(const vp::StorageItemThumbnail& t) {
    std::array<double, 3> m{0, 0, 0};
    // A pixel takes four bytes and a row takes Stride bytes, so with a Stride of 192 the red byte
    // of the pixel at x 2, y 1 is at 192 + 8 + 2 = 202. The fourth byte of a pixel is left out.
    for (int y = 0; y < t.Height; ++y)
      for (int x = 0; x < t.Width; ++x)
        for (int c = 0; c < 3; ++c) m[c] += t.Pixels[static_cast<std::size_t>(y * t.Stride + x * 4 + c)];
    for (auto& v : m) v /= t.Width * t.Height;
    return m;
  }
  fs::path dir_;
};

TEST_F(Thumbnail, FrameCoverImageAndNoneForText) {
  if (!fs::exists(Fixture("clip.mp4"))) GTEST_SKIP() << "fixtures not generated";
  ThumbnailCache cache(dir_ / "cache");
  std::ofstream(dir_ / "notes.txt") << "just text";
  struct Case {
    fs::path file;
    bool picture;
    int maxSide;
  } cases[] = {{Fixture("clip.mp4"), true, 48}, {Fixture("song_id3.mp3"), true, 48}, {Fixture("image.png"), true, 48},
               {dir_ / "notes.txt", false, 0}};
  for (const auto& c : cases) {
    auto t = cache.Get(c.file, vp::ThumbnailMode::DocumentsView, 48);
    ASSERT_EQ(t != nullptr, c.picture) << c.file;
    if (!t) continue;
    EXPECT_EQ(std::max(t->Width, t->Height), c.maxSide) << c.file;
    EXPECT_EQ(t->Pixels.size(), static_cast<std::size_t>(t->Stride * t->Height));
  }
  // The cover of the song is red.
  auto cover = cache.Get(Fixture("song_id3.mp3"), vp::ThumbnailMode::DocumentsView, 48);
  ASSERT_TRUE(cover);
  const auto m = Mean(*cover);
  // In B, G, R order index 2 is red, so a cover with red and blue swapped would fail here.
  EXPECT_GT(m[2], 200);
  EXPECT_LT(m[1], 60);
}

TEST_F(Thumbnail, HitThenANewKeyWhenTheFileChanges) {
  if (!fs::exists(Fixture("image.png"))) GTEST_SKIP() << "fixtures not generated";
  const fs::path file = CopyFixture("image.png");
  ThumbnailCache cache(dir_ / "cache");
  auto first = cache.Get(file, vp::ThumbnailMode::DocumentsView, 48);
  ASSERT_TRUE(first);
  EXPECT_EQ(cache.Reads(), 1u);
  auto again = cache.Get(file, vp::ThumbnailMode::DocumentsView, 48);
  ASSERT_TRUE(again);
  // Reads() stays at 1 and Hits() goes up: the second Get was answered without reading the picture
  // file again.
  EXPECT_EQ(cache.Reads(), 1u);
  EXPECT_EQ(cache.Hits(), 1u);
  EXPECT_EQ(again->Pixels, first->Pixels);
  EXPECT_EQ(again->OriginalWidth, first->OriginalWidth);
  // Another size or mode is another entry.
  EXPECT_EQ(cache.Find(file, vp::ThumbnailMode::DocumentsView, 100), nullptr);
  EXPECT_EQ(cache.Find(file, vp::ThumbnailMode::PicturesView, 48), nullptr);
  // A cache of a second process (a new object on the folder) finds it too.
  ThumbnailCache other(dir_ / "cache");
  EXPECT_TRUE(other.Find(file, vp::ThumbnailMode::DocumentsView, 48));
  // The file changes: its old picture is not given for it.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  // Only the write time has moved and the bytes are the same, so the time has to be part of what a
  // lookup matches.
  EXPECT_EQ(cache.Find(file, vp::ThumbnailMode::DocumentsView, 48), nullptr);
  ASSERT_TRUE(cache.Get(file, vp::ThumbnailMode::DocumentsView, 48));
  EXPECT_EQ(cache.Reads(), 2u);
  // No temporary files are left behind.
  for (const auto& e : fs::directory_iterator(dir_ / "cache")) EXPECT_EQ(e.path().extension(), ".vpth");
}

TEST_F(Thumbnail, TheCapDropsTheLeastRecentlyUsed) {
  vp::StorageItemThumbnail pic;
  pic.Width = pic.Height = 32;
  pic.Stride = 128;
  // 32 rows of 128 bytes, each row being 32 pixels of four bytes. Store takes this finished
  // picture, so the files it is stored for can hold plain digits.
  pic.Pixels.assign(128 * 32, 0x7F);
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(dir_ / ("f" + std::to_string(i)));
    std::ofstream(files.back()) << i;
  }
  ThumbnailCache probe(dir_ / "probe");
  ASSERT_TRUE(probe.Store(files[0], vp::ThumbnailMode::DocumentsView, 32, pic));
  // The size of one entry is measured in a separate folder, because it need not equal the 4096
  // pixel bytes. The names are equally long and the picture is the same, so one entry speaks for
  // all four.
  const std::uint64_t entry = probe.BytesOnDisk();
  ThumbnailCache cache(dir_ / "cache", entry * 3 + entry / 2);  // room for three
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(cache.Store(files[static_cast<std::size_t>(i)], vp::ThumbnailMode::DocumentsView, 32, pic));
  ASSERT_TRUE(cache.Find(files[0], vp::ThumbnailMode::DocumentsView, 32));  // 0 used again: 1 is now the oldest
  // Four entries are over the cap of three and a half. From the oldest use to the newest the order
  // is now 1, 2, 0, so dropping file 1 makes enough room and 2 stays.
  ASSERT_TRUE(cache.Store(files[3], vp::ThumbnailMode::DocumentsView, 32, pic));
  EXPECT_LE(cache.BytesOnDisk(), cache.Cap());
  EXPECT_TRUE(cache.Find(files[0], vp::ThumbnailMode::DocumentsView, 32));
  EXPECT_FALSE(cache.Find(files[1], vp::ThumbnailMode::DocumentsView, 32));
  EXPECT_TRUE(cache.Find(files[2], vp::ThumbnailMode::DocumentsView, 32));
  EXPECT_TRUE(cache.Find(files[3], vp::ThumbnailMode::DocumentsView, 32));
}

TEST_F(Thumbnail, BrokenFilesAndDamagedEntriesGiveNone) {
  if (!fs::exists(Fixture("clip.mp4"))) GTEST_SKIP() << "fixtures not generated";
  // A truncated clip and random bytes named as a clip.
  const fs::path cut = dir_ / "cut.mp4";
  {
    std::ifstream in(Fixture("clip.mp4"), std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::ofstream(cut, std::ios::binary) << all.substr(0, all.size() / 20);
  }
  const fs::path noise = dir_ / "noise.mkv";
  {
    std::mt19937 rng(5);
    std::string bytes(200000, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::ofstream(noise, std::ios::binary) << bytes;
  }
  ThumbnailCache cache(dir_ / "cache");
  vp::MediaReadLimits limits;
  limits.TimeLimit = std::chrono::milliseconds(1500);
  EXPECT_EQ(cache.Get(noise, vp::ThumbnailMode::DocumentsView, 48, limits), nullptr);
  cache.Get(cut, vp::ThumbnailMode::DocumentsView, 48, limits);  // a picture or none, and no crash
  // A damaged entry (cut short on disk) is no hit.
  const fs::path image = CopyFixture("image.png");
  ASSERT_TRUE(cache.Get(image, vp::ThumbnailMode::DocumentsView, 48));
  // The image and its write time stay as they were, so a lookup still leads to this entry and has
  // to refuse it for its content.
  for (const auto& e : fs::directory_iterator(dir_ / "cache")) fs::resize_file(e.path(), 40);
  EXPECT_EQ(cache.Find(image, vp::ThumbnailMode::DocumentsView, 48), nullptr);
}

// ---------------------------------------------------------------- folder launch

// A file manager on a private bus that records what it was asked to show.
class FakeFileManager {
 public:
  // The name is claimed last, so the object is already exported when a caller can find it by that
  // name. A failure to connect or claim the name ends as Ok() being false, which the test checks
  // before it goes on.
  explicit FakeFileManager(const std::string& address) {
    try {
      conn_ = vp::dbus::Connection::ConnectAsync(address).Get();
      vp::dbus::ObjectHandlers h;
      h.methodCall = [this](std::shared_ptr<vp::dbus::Invocation> call) {
        {
          // method_ and shown_ are shared between this handler and the test, so they are touched
          // only under m_; Shown() and Method() return copies that stay valid after the lock is
          // released.
          std::lock_guard<std::mutex> g(m_);
          method_ = call->Method();
          GVariant* uris = nullptr;
          const gchar* startup = nullptr;
          // In this format @as hands over a new reference to the array, which is released below,
          // while &s points into the message and must not be freed.
          g_variant_get(call->Parameters().Get(), "(@as&s)", &uris, &startup);
          gsize n = 0;
          const gchar** v = g_variant_get_strv(uris, &n);
          for (gsize i = 0; i < n; ++i) shown_.push_back(v[i]);
          // Only the array of pointers is freed here, since the strings belong to uris. They were
          // copied into shown_ before uris is released.
          g_free(v);
          g_variant_unref(uris);
        }
        // The reply goes out after the call is recorded, so a caller that has its reply will find
        // the call in Shown().
        call->Return({});
      };
      reg_ = conn_->ExportObject("/org/freedesktop/FileManager1", R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface></node>)", h);
      ok_ = conn_->OwnName("org.freedesktop.FileManager1", name_).Get() == vp::dbus::NameResult::Acquired;
    } catch (const std::exception&) {
      ok_ = false;
    }
  }
  bool Ok() const { return ok_; }
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> g(m_);
    return shown_;
  }
  std::string Method() {
    std::lock_guard<std::mutex> g(m_);
    return method_;
  }

 private:
  std::shared_ptr<vp::dbus::Connection> conn_;
  vp::dbus::Registration reg_, name_;
  bool ok_ = false;
  std::mutex m_;
  std::vector<std::string> shown_;
  std::string method_;
};

TEST(FolderLaunch, ShowItemsOnTheBusWhenAFileManagerIsThere) {
  vptest::PrivateBus bus;
  if (!bus.Ok()) GTEST_SKIP() << "no dbus-daemon";
  int spawned = 0;
  SetFolderLaunchSpawner([&](const std::vector<std::string>&) {
    ++spawned;
    return S_OK;
  });
  SetFolderLaunchBusAddress(bus.Address());
  {
    // Nobody owns the name yet: xdg-open.
    EXPECT_EQ(LaunchFolder("/tmp", {"/tmp/x.mp4"}), S_OK);
    EXPECT_EQ(spawned, 1);
    FakeFileManager fm(bus.Address());
    ASSERT_TRUE(fm.Ok());
    EXPECT_EQ(LaunchFolder("/tmp/a b", {"/tmp/a b/c#1.mp4", "/tmp/a b/ü.mkv"}), S_OK);
    // No second spawn: once the name has an owner, the bus call replaces xdg-open and does not
    // come on top of it.
    EXPECT_EQ(spawned, 1);
    EXPECT_EQ(fm.Method(), "ShowItems");
    // The space, the # and the two UTF-8 bytes of ü are escaped and the slashes are kept. A bare #
    // would start a fragment and cut the file name short.
    EXPECT_EQ(fm.Shown(), (std::vector<std::string>{"file:///tmp/a%20b/c%231.mp4", "file:///tmp/a%20b/%C3%BC.mkv"}));
  }
  SetFolderLaunchSpawner(nullptr);
  SetFolderLaunchBusAddress("");
}

}  // namespace
