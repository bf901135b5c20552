// The engine runtime's parts that need no graphics device: pacing, "gsets.dat",
// the utilities, the device without a driver, the stage's message box and the
// tables of the library's set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/runtime/engine_file_system.h"
#include "engine/runtime/irr_factories.h"
#include "runtime_fakes.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;
using namespace ZuEngine;

namespace {

// The lambda runs on the first call and its result is kept, so later calls return the same folder.
// The tests share it within one run, which is why they use file names of their own or clear a name
// before using it.
fs::path Scratch() {
  static fs::path dir = [] {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, not
    // a pointer to a literal.
    char tmpl[] = "/tmp/vp-rt-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  return dir;
}

// ---- pacing ----

struct PaceCase {
  // The mode goes in and comes out through one pointer, so a case names it before and after the
  // call; the table uses 60, 30 and 10.
  std::uint32_t modeBefore;
  float step, frameTime;
  std::uint32_t modeAfter;
};

TEST(EnginePacing, StepsToFrameTimes) {
  // A tiny step is raised to 0.001. Dropping out of 60 counts a shorter time than was measured:
  // 0.03 gives 0.016666668 with mode 30, and 0.5 gives 0.033333335 with mode 10. From 30 or 10 a
  // slow step counts as it is, up to 0.1. A very fast step leaves the mode alone: 0.00833 at 10
  // stays at 10, while 0.016 at 10 goes up to 60.
  const PaceCase cases[] = {
      {60, 0.0005f, 0.001f, 60},        {30, 0.0005f, 0.001f, 30},
      {30, 0.016f, 0.016666668f, 60},   {10, 0.016f, 0.016666668f, 60},
      {60, 0.008f, 0.008f, 60},         {10, 0.00833f, 0.00833f, 10},
      {60, 0.0125f, 0.0125f, 60},       {60, 0.03f, 0.016666668f, 30},
      {30, 0.03f, 0.03f, 30},           {60, 0.02f, 0.016666668f, 30},
      {10, 0.05f, 0.05f, 30},           {60, 0.5f, 0.033333335f, 10},
      {10, 0.5f, 0.1f, 10},             {30, 0.07f, 0.07f, 10},
  };
  for (const auto& c : cases) {
    std::uint32_t mode = c.modeBefore;
    // The call overwrites mode, so the messages print c.modeBefore to identify the case.
    EXPECT_FLOAT_EQ(PaceFrameTime(c.step, &mode), c.frameTime) << c.step << " at " << c.modeBefore;
    EXPECT_EQ(mode, c.modeAfter) << c.step << " at " << c.modeBefore;
  }
}

// The first call has already moved the mode off 60, so the second call with the same step takes
// the other branch: 0.03 then counts in full, and 0.5 is held at 0.1.
TEST(EnginePacing, SlowRunAfterSixtyCountsOneSixtiethThenItsOwnStep) {
  std::uint32_t mode = 60;
  EXPECT_FLOAT_EQ(PaceFrameTime(0.03f, &mode), 0.016666668f);
  EXPECT_FLOAT_EQ(PaceFrameTime(0.03f, &mode), 0.03f);
  mode = 60;
  EXPECT_FLOAT_EQ(PaceFrameTime(0.5f, &mode), 0.033333335f);
  EXPECT_FLOAT_EQ(PaceFrameTime(0.5f, &mode), 0.1f);
}

// ---- "gsets.dat" ----

std::string Word(std::uint32_t v) {
  std::string s(4, '\0');
  // Low byte first, whatever the host's order: 0x10003 becomes the bytes 03 00 01 00.
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}
// Overwrites four bytes in place. The length stays the same as long as off + 4 lies within the
// string; nearer the end, replace would make the string longer and spoil a test that depends on
// its size.
void Put(std::string& b, size_t off, std::uint32_t v) { b.replace(off, 4, Word(v)); }
// Copies in the host's byte order, so it undoes Word on a little-endian machine. memcpy avoids an
// unaligned read.
std::uint32_t Get(const std::string& b, size_t off) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
// A file that passes both checks.
std::string Accepted() {
  // The tests start from this image and alter single words, so a refusal or repair can be traced
  // to the word they changed.
  std::string b(460, '\0');
  Put(b, 0, 0x10003);
  Put(b, 12, 460);
  Put(b, 16, 1);
  Put(b, 28, 100);
  Put(b, 32, 100);
  // Four consecutive words, read back as sizeTable: entry 0 comes from 316, entry 2 from 324 and
  // entry 3 from 328.
  Put(b, 316, 512), Put(b, 320, 512), Put(b, 324, 256), Put(b, 328, 256);
  return b;
}

class GraphicsSettingsTest : public ::testing::Test {
 protected:
  std::string Path() { return (Scratch() / "gsets.dat").string(); }
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before a
  // load reads them.
  void Write(const std::string& bytes) { std::ofstream(Path(), std::ios::binary) << bytes; }
  std::string Read() {
    std::ifstream f(Path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The tests of this fixture use one path, so a file left by the previous test would otherwise be
  // loaded here. Removing a missing file is no error.
  void SetUp() override { fs::remove(Path()); }
  GraphicsSettings r{};
};

// Loading itself counts the start: the counter reads 1 after the load although there was no file
// to count from.
TEST_F(GraphicsSettingsTest, MissingFileGivesDefaultsCountedOnce) {
  LoadGraphicsSettings(r, Path());
  EXPECT_EQ(r.startCounter, 1u);
  EXPECT_EQ(r.fireworksOn, 1u);
  EXPECT_EQ(r.buildValue, 0x10003u);
  EXPECT_EQ(r.colourG, 0xFF000000u);
}

// The file's counter of 41 and its zero at 16 must not get through: the counter starts again at 1
// and fireworksOn keeps its default of 1. Both values differ from the defaults, so a leak would
// show.
TEST_F(GraphicsSettingsTest, ForeignBuildGivesOnlyTheWordAtEight) {
  std::string b = Accepted();
  Put(b, 0, 0x10002);
  Put(b, 4, 41);
  Put(b, 8, 0xABCD);
  Put(b, 16, 0);
  Write(b);
  LoadGraphicsSettings(r, Path());
  EXPECT_EQ(r.carriedValue, 0xABCDu);
  EXPECT_EQ(r.startCounter, 1u);
  EXPECT_EQ(r.fireworksOn, 1u);
}

TEST_F(GraphicsSettingsTest, AcceptedCounterCountsOnAndIsSaved) {
  std::string b = Accepted();
  Put(b, 4, 41);
  Put(b, 16, 0);
  Put(b, 200, 0x5A5A5A5A);  // carried through
  Write(b);
  LoadGraphicsSettings(r, Path());
  // 41 from the file plus this start.
  EXPECT_EQ(r.startCounter, 42u);
  EXPECT_EQ(r.fireworksOn, 0u);
  ASSERT_TRUE(SaveGraphicsSettings(r, Path()));
  const std::string saved = Read();
  ASSERT_EQ(saved.size(), 460u);
  EXPECT_EQ(Get(saved, 4), 42u);
  // No named field is checked at 200; the test makes sure that a load followed by a save does not
  // lose such bytes.
  EXPECT_EQ(Get(saved, 200), 0x5A5A5A5Au);
}

TEST_F(GraphicsSettingsTest, RepairsOfAnAcceptedFile) {
  struct Case {
    size_t offset;
    std::uint32_t value;
  };
  // One bad entry resets its whole group and leaves the other group alone. 4096 or 2049 in the
  // size table brings back 512 and 256 there, while valueA stays 7. A 0 or 0xFFFFFFFF at 32 sets
  // both valueA and valueB to 100, while the table keeps its 1024.
  const Case cases[] = {{324, 4096}, {328, 2049}, {32, 0}, {32, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    std::string b = Accepted();
    Put(b, 28, 7);
    Put(b, 32, 9);
    Put(b, 316, 1024);
    // Must come after the three words above, because two of the cases overwrite the 9 just put at
    // 32. Those words differ from the defaults so that a reset can be told from a value that was
    // kept.
    Put(b, c.offset, c.value);
    Write(b);
    GraphicsSettings rec{};
    LoadGraphicsSettings(rec, Path());
    if (c.offset >= 316) {
      EXPECT_EQ(rec.sizeTable[0], 512u) << c.offset;
      EXPECT_EQ(rec.sizeTable[2], 256u) << c.offset;
      EXPECT_EQ(rec.sizeTable[3], 256u) << c.offset;
      EXPECT_EQ(rec.valueA, 7);
    } else {
      EXPECT_EQ(rec.valueA, 100) << c.value;
      EXPECT_EQ(rec.valueB, 100) << c.value;
      EXPECT_EQ(rec.sizeTable[0], 1024u);
    }
  }
}

TEST_F(GraphicsSettingsTest, ShortFileIsRefusedAndLeavesNoScratch) {
  std::string b = Accepted().substr(0, 100);
  Put(b, 8, 5);
  Put(b, 16, 0);
  Write(b);
  // The fill makes untouched fields recognisable: one that the load does not set still reads 0x77
  // afterwards. The cast to void* states that overwriting the raw bytes is intended.
  std::memset(static_cast<void*>(&r), 0x77, sizeof r);  // what an earlier record held
  LoadGraphicsSettings(r, Path());
  // Even a refused file hands over its word at 8, provided the file reaches that far; the zero at
  // 16 is ignored.
  EXPECT_EQ(r.carriedValue, 5u);
  EXPECT_EQ(r.fireworksOn, 1u);
  EXPECT_EQ(r.startCounter, 1u);
  // A field without a default keeps the record's own bytes, none of the file's.
  EXPECT_EQ(r.reserved36[0], 0x77);
  // Too short for the word at 8: it stays the default.
  Write(Accepted().substr(0, 10));
  LoadGraphicsSettings(r, Path());
  // The word at 8 needs bytes 8 to 11, and a file of 10 bytes ends after byte 9. The 5 from the
  // load before must not remain either.
  EXPECT_EQ(r.carriedValue, 0u);
}

TEST_F(GraphicsSettingsTest, GoldenBytesOfASavedDefaultRecord) {
  LoadGraphicsSettings(r, Path());
  ASSERT_TRUE(SaveGraphicsSettings(r, Path()));
  // Built by hand rather than from Accepted, so the defaults and their offsets are pinned here.
  // The comparison covers the full 460 bytes, so a moved field or a stray non-zero byte fails too.
  std::string want(460, '\0');
  Put(want, 0, 0x10003), Put(want, 4, 1), Put(want, 12, 460), Put(want, 16, 1);
  Put(want, 28, 100), Put(want, 32, 100), Put(want, 156, 1), Put(want, 164, 1), Put(want, 168, 1);
  Put(want, 180, 0xFF000000u), Put(want, 312, 1);
  Put(want, 316, 512), Put(want, 320, 512), Put(want, 324, 256), Put(want, 328, 256);
  EXPECT_EQ(Read(), want);
}

TEST_F(GraphicsSettingsTest, FailedSaveKeepsTheOldFile) {
  Write("old");
  // The target's folder does not exist, so the save has to report failure through its result, and
  // the file at Path() must be untouched.
  EXPECT_FALSE(SaveGraphicsSettings(r, (Scratch() / "missing-folder" / "gsets.dat").string()));
  EXPECT_EQ(Read(), "old");
}

// ---- utilities ----

TEST(EngineUtil, JoinPathSegmentTable) {
  struct Case {
    const wchar_t *path, *segment, *joined;
  };
  // The join leaves one separator. The path's own trailing one wins, otherwise the segment's
  // leading one is kept, and a slash is added when neither has one. So "a" with "\b" keeps the
  // backslash, an empty path still gets a slash, and an empty segment adds nothing.
  const Case cases[] = {{L"a/", L"/b", L"a/b"}, {L"a", L"\\b", L"a\\b"}, {L"a", L"", L"a"},
                        {L"", L"b", L"/b"},     {L"a", L"b", L"a/b"},    {L"a\\", L"b", L"a\\b"},
                        {L"a\\", L"\\b", L"a\\b"}};
  for (const auto& c : cases) {
    std::wstring p = c.path;
    JoinPathSegment(p, c.segment);
    EXPECT_EQ(p, c.joined) << c.path << " + " << c.segment;
    // The same table runs through the overload for the engine's path type. Narrowing goes
    // character by character, which is enough for the ASCII used here.
    irr::io::path ip = irr::core::stringc(irr::core::stringw(c.path)).c_str();
    JoinPathSegment(ip, irr::core::stringc(irr::core::stringw(c.segment)).c_str());
    EXPECT_EQ(std::string(ip.c_str()), irr::core::stringc(irr::core::stringw(c.joined)).c_str());
  }
}

TEST(EngineUtil, ApproachValueTable) {
  float v = 0.0f;
  // A tenth of the distance 1 is 0.1, less than the minimum step, so the value moves by 0.5. The
  // second call reaches the target and still returns 1; 0 comes once there was nothing left to
  // move.
  EXPECT_EQ(ApproachValue(&v, 1.0f, 0.1f, 0.0f, 0.5f), 1);
  EXPECT_FLOAT_EQ(v, 0.5f);
  EXPECT_EQ(ApproachValue(&v, 1.0f, 0.1f, 0.0f, 0.5f), 1);
  EXPECT_FLOAT_EQ(v, 1.0f);
  EXPECT_EQ(ApproachValue(&v, 1.0f, 0.1f, 0.0f, 0.5f), 0);
  // Down, the larger rate, never past the target, a near value snaps.
  struct Case {
    float from, target, rate, rate2, minStep, to;
  };
  // In order: the larger rate 0.25 takes 1 down to 0.75; a minimum step of 2 stops at the target
  // instead of overshooting; half of 10 gives 5; and 0.9995 snaps to 1 although both rates and the
  // minimum step are zero.
  const Case cases[] = {{1.0f, 0.0f, 0.1f, 0.25f, 0.01f, 0.75f},
                        {1.0f, 0.0f, 0.1f, 0.0f, 2.0f, 0.0f},
                        {0.0f, 10.0f, 0.5f, 0.0f, 0.0f, 5.0f},
                        {0.9995f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}};
  for (const auto& c : cases) {
    float x = c.from;
    EXPECT_EQ(ApproachValue(&x, c.target, c.rate, c.rate2, c.minStep), 1);
    EXPECT_FLOAT_EQ(x, c.to) << c.from << " -> " << c.target;
  }
}

TEST(EngineUtil, FieldOfViewKeepsSixtyDegreesAcrossFromSixteenNine) {
  // 0.5235988 is 30 degrees, half of the 60 across. Its tangent times 1080/1920 is about 0.325,
  // which gives a full vertical angle of about 35.98 degrees.
  EXPECT_NEAR(FieldOfView2D(1920, 1080), 2 * std::atan(std::tan(0.5235988) * 1080.0 / 1920.0), 1e-6);
  EXPECT_NEAR(FieldOfView2D(1920, 1080) * 180 / M_PI, 36.0, 0.1);
  // Narrower than 16:9 the vertical angle is fixed at 36 degrees, 0.62831855 in radians.
  EXPECT_FLOAT_EQ(FieldOfView2D(1024, 768), 0.62831855f);
  // Wider than 16:9 narrows the vertical angle.
  EXPECT_LT(FieldOfView2D(2560, 1080), FieldOfView2D(1920, 1080));
}

TEST(EngineUtil, DirectoryOperations) {
  const fs::path d = Scratch() / "made";
  // The scratch folder lasts as long as the process, so a repeated run of this test would find the
  // folder already made.
  fs::remove_all(d);
  EXPECT_TRUE(MakeDirectory(vp::PathToWide(d)));
  EXPECT_FALSE(MakeDirectory(vp::PathToWide(d)));
  EXPECT_THROW(MakeDirectory(vp::PathToWide(Scratch() / "no" / "parents")), fs::filesystem_error);
  std::ofstream(d / "f") << "x";
  // Caught by hand because the message is checked as well: it has to name the failed operation.
  try {
    RemovePath(vp::PathToWide(d));
    ADD_FAILURE() << "a folder with a file was removed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_NE(std::string(e.what()).find("remove"), std::string::npos);
  }
  // The file has to go first, since a folder with content is refused. Removing a missing path
  // returns false rather than throwing.
  EXPECT_TRUE(RemovePath(vp::PathToWide(d / "f")));
  EXPECT_FALSE(RemovePath(vp::PathToWide(d / "f")));
  EXPECT_TRUE(RemovePath(vp::PathToWide(d)));
}

TEST(EngineUtil, CopyEngineFileAndSaveWithoutTexture) {
  irr::io::IFileSystem* fsys = irr::io::createFileSystem();
  const fs::path src = Scratch() / "copy-src.bin", dst = Scratch() / "copy-dst.bin";
  // 70000 bytes is more than 64 KiB, so a copy that stopped after one block of that size would be
  // noticed.
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  std::ofstream(src, std::ios::binary) << bytes;
  std::ofstream(dst) << "longer old content that must go";
  EXPECT_TRUE(CopyEngineFile(fsys, src.c_str(), dst.c_str()));
  std::ifstream in(dst, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  EXPECT_FALSE(CopyEngineFile(fsys, (Scratch() / "none").c_str(), dst.c_str()));
  fsys->drop();
  // Without a texture the call fails before it creates a file.
  EXPECT_EQ(SaveTextureImage(nullptr, vp::PathToWide(Scratch() / "t.png"), false), E_FAIL);
  EXPECT_FALSE(fs::exists(Scratch() / "t.png"));
}

TEST(EngineUtil, AttachToAniOvlpLayer) {
  fakes::Widget w("WhiteSkin", 10, 10);
  AttachToAniOvlpLayer(&w);
  EXPECT_EQ(w.layer, "AniOvlp");
  EXPECT_TRUE(w.visible);
  // Being visible at the end is not enough: the count also requires that visibility was set twice
  // on the way.
  EXPECT_EQ(w.visibilityChanges, 2);
  EXPECT_EQ(w.appear, 1);
}

// ---- device without a driver ----

irr::SIrrlichtCreationParameters NullDriverParams(irr::E_DEVICE_TYPE type = irr::EIDT_BEST) {
  irr::SIrrlichtCreationParameters p;
  p.DeviceType = type;
  p.DriverType = irr::video::EDT_NULL;
  p.WindowSize = irr::core::dimension2d<irr::u32>(100, 100);
  return p;
}

TEST(EngineDevice, OnlyTheWindowsAndBestTypesMakeADevice) {
  EXPECT_EQ(ZuEngine::createDeviceEx(NullDriverParams(irr::EIDT_WINCE)), nullptr);
  EXPECT_EQ(ZuEngine::createDeviceEx(NullDriverParams(irr::EIDT_X11)), nullptr);
  // Both accepted types end up as the same device, so asking for the best type also reports
  // EIDT_WIN32.
  for (auto type : {irr::EIDT_WIN32, irr::EIDT_BEST}) {
    irr::IrrlichtDevice* d = ZuEngine::createDeviceEx(NullDriverParams(type));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getType(), irr::EIDT_WIN32);
    d->drop();
  }
  // A Direct3D 11 device without a display block has no driver: none.
  irr::video::CD3D11Driver::ClearDisplayParams();
  auto p = NullDriverParams();
  p.DriverType = irr::video::EDT_DIRECT3D11;
  EXPECT_EQ(ZuEngine::createDeviceEx(p), nullptr);
}

TEST(EngineDevice, RunIsFalseAfterCloseAndStaysFalse) {
  irr::IrrlichtDevice* d = ZuEngine::createDeviceEx(NullDriverParams());
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->run());
  d->closeDevice();
  EXPECT_FALSE(d->run());
  EXPECT_FALSE(d->run());
  d->drop();
}

TEST(EngineDevice, TimerRunsOnTheClockAndSleepPausesIt) {
  // The device works from this clock by pointer, so the clock is declared first and the device is
  // dropped before it goes out of scope.
  vp::VirtualClock clock;
  clock.Set(std::chrono::seconds(5));
  auto* d = new irr::CIrrDeviceWinRT(NullDriverParams(), &clock);
  auto* timer = static_cast<irr::ITimerExt*>(d->getTimer());
  timer->setTime(0);
  clock.Advance(std::chrono::milliseconds(1500));
  // Real time follows the clock, 5 s plus 1.5 s, and ignores setTime(0). The timer's own time
  // counts from that zero and reads 1500 after run().
  EXPECT_DOUBLE_EQ(timer->getRealTimeSeconds(), 6.5);
  d->run();
  EXPECT_EQ(timer->getTime(), 1500u);
  // Sleeping blocks until the virtual clock moves, so it needs a thread of its own. The clock may
  // be advanced only once the sleeper is registered; advanced earlier, the sleeper would wait for
  // 100 ms that never come and the join would hang.
  std::thread sleeper([&] { d->sleep(100, true); });
  while (clock.Sleepers() == 0) std::this_thread::yield();
  EXPECT_TRUE(timer->isStopped());
  clock.Advance(std::chrono::milliseconds(100));
  sleeper.join();
  EXPECT_FALSE(timer->isStopped());
  d->run();
  EXPECT_EQ(timer->getTime(), 1500u);  // the sleep did not count
  d->drop();
}

TEST(EngineDevice, WorkingDirectoryTable) {
  using irr::io::CEngineFileSystem;
  struct Case {
    const char *requested, *result;
  };
  // A relative request goes below the package folder, while a leading slash or a drive letter is
  // taken as it stands. Backslashes become slashes in both kinds.
  const Case cases[] = {{"", "/pkg/assets"},         {"C:/data", "C:/data"},   {"media", "/pkg/assets/media"},
                        {"a\\b", "/pkg/assets/a/b"}, {"/srv/x", "/srv/x"},      {"C:\\d\\e", "C:/d/e"}};
  for (const auto& c : cases)
    EXPECT_STREQ(CEngineFileSystem::WorkingDirectoryFor("/pkg/assets", c.requested).c_str(), c.result)
        << c.requested;
  irr::IrrlichtDevice* d = ZuEngine::createDeviceEx(NullDriverParams());
  irr::io::IFileSystem* f = d->getFileSystem();
  // The result is false although the change is taken, as the next check shows, so callers can't
  // read it as "nothing changed".
  EXPECT_FALSE(f->changeWorkingDirectoryTo("media"));
  EXPECT_EQ(std::string(f->getWorkingDirectory().c_str()), Quenda::PackageFolder() + "/media");
  f->changeWorkingDirectoryTo("C:/data");
  EXPECT_STREQ(f->getWorkingDirectory().c_str(), "C:/data");
  d->drop();
}

TEST(EngineDevice, CursorReportsTheLastPointerAndItsReferenceRect) {
  auto* d = new irr::CIrrDeviceWinRT(NullDriverParams());
  auto* cursor = new irr::CIrrDeviceWinRT::CCursorControl(d, irr::core::dimension2d<irr::u32>(200, 100), nullptr);
  irr::EngineInputEvent e;
  e.mouse.kind = 6;
  e.mouse.x = 50.7f;
  e.mouse.y = 25.2f;
  d->PostEngineEvent(e, 1.0f);
  // Fractions are cut off, not rounded: 50.7 becomes 50. The relative position is 50/200 and
  // 25/100.
  EXPECT_EQ(cursor->getPosition(), irr::core::position2d<irr::s32>(50, 25));
  EXPECT_FLOAT_EQ(cursor->getRelativePosition().X, 0.25f);
  EXPECT_FLOAT_EQ(cursor->getRelativePosition().Y, 0.25f);
  irr::core::rect<irr::s32> r(10, 10, 20, 15);  // height 5
  cursor->setReferenceRect(&r);
  // A height of 5 is raised to 6, while the even width stays 10. Positions now count from the
  // rectangle's corner, 50 - 10 and 25 - 10, and the relative Y divides by the raised height.
  EXPECT_EQ(cursor->referenceRect().getHeight(), 6);
  EXPECT_EQ(cursor->referenceRect().getWidth(), 10);
  EXPECT_EQ(cursor->getPosition(), irr::core::position2d<irr::s32>(40, 15));
  EXPECT_FLOAT_EQ(cursor->getRelativePosition().Y, 15.0f / 6.0f);
  irr::core::rect<irr::s32> zero(0, 0, 0, 0);
  cursor->setReferenceRect(&zero);
  // An empty rectangle gets a height of 1, which keeps the relative Y from dividing by zero.
  EXPECT_EQ(cursor->referenceRect().getHeight(), 1);
  cursor->setPosition(1, 1);  // cannot move the pointer
  cursor->setReferenceRect(nullptr);
  EXPECT_EQ(cursor->getPosition(), irr::core::position2d<irr::s32>(50, 25));
  cursor->drop();
  d->drop();
}

TEST(EngineDevice, PackageFilesComeBeforeLaterArchives) {
  const fs::path pkg = Scratch() / "pkg";
  fs::create_directories(pkg);
  std::ofstream(pkg / "a.txt") << "disk a";
  std::ofstream(pkg / "b.txt") << "disk b";
  fakes::WriteZip((pkg / "own.zip").string(), {{"b.txt", "own b"}});
  fakes::WriteZip((Scratch() / "later.zip").string(), {{"a.txt", "later a"}, {"c.txt", "later c"}});
  irr::io::IFileSystem* inner = irr::io::createFileSystem();
  auto* f = new irr::io::CEngineFileSystem(inner, pkg.c_str());
  // The wrapper holds its own reference, so the one from createFileSystem can be given up here.
  inner->drop();
  ASSERT_TRUE(f->addFileArchive("own.zip", true, true));
  // Draws the line between the two kinds of archive: those added before it are searched ahead of
  // the disk, those added after it behind the disk.
  f->SealPackageArchives();
  ASSERT_TRUE(f->addFileArchive((Scratch() / "later.zip").c_str(), true, true));
  auto read = [&](const char* name) {
    irr::io::IReadFile* r = f->createAndOpenFile(name);
    if (!r) return std::string("(none)");
    std::string s(size_t(r->getSize()), '\0');
    r->read(s.data(), irr::u32(s.size()));
    r->drop();
    return s;
  };
  EXPECT_EQ(read("b.txt"), "own b");
  EXPECT_EQ(read("a.txt"), "disk a");
  EXPECT_EQ(read("c.txt"), "later c");
  EXPECT_EQ(read("d.txt"), "(none)");
  EXPECT_TRUE(f->existFile("c.txt"));
  EXPECT_FALSE(f->existFile("d.txt"));
  // Removing the package's archive keeps the later one after the disk.
  EXPECT_TRUE(f->removeFileArchive(0u));
  EXPECT_EQ(read("b.txt"), "disk b");
  // If the number of sealed archives did not shrink with the removal, later.zip would move into
  // the place ahead of the disk and this would read "later a".
  EXPECT_EQ(read("a.txt"), "disk a");
  f->drop();
}

// ---- tables of the library's set-up ----

TEST(EngineLibTables, GuiResourceRoots) {
  struct Case {
    const char* xml;
    bool ok;
    size_t folders;
    const char* root;
  };
  // The root mark accepts "True", "true" and "1" but not "TRUE". Of several marked folders the
  // last one wins. Unmarked folders are still listed, and a wrong outer element or an unclosed
  // document yields false with nothing filled in.
  const Case cases[] = {
      {"<Paths><Path root=\"True\">A</Path><Path>B</Path></Paths>", true, 2, "A"},
      {"<Paths><Path root=\"true\">A</Path></Paths>", true, 1, "A"},
      {"<Paths><Path root=\"1\">A</Path><Path root=\"1\">C</Path></Paths>", true, 2, "C"},
      {"<Paths><Path root=\"TRUE\">A</Path></Paths>", true, 1, ""},
      {"<Other><Path root=\"true\">A</Path></Other>", false, 0, ""},
      {"<Paths><Path root=\"true\">A</Path>", false, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> folders;
    std::string root;
    EXPECT_EQ(ParseGuiResourcePaths(c.xml, &folders, &root), c.ok) << c.xml;
    EXPECT_EQ(folders.size(), c.folders) << c.xml;
    EXPECT_EQ(root, c.root) << c.xml;
  }
}

TEST(EngineLibTables, GuiLanguages) {
  struct Case {
    const wchar_t* tag;
    const char* language;
    bool chinese;
  };
  // Matching goes by particular tags, not by language alone: "ja" is known but "ja-JP" is not, and
  // "zh-Han" does not pass as a shortened "zh-Hans".
  const Case cases[] = {{L"zh-Hans-CN", "CHS", true}, {L"zh-CN", "CHS", true}, {L"zh-Hans", "CHS", true},
                        {L"zh-TW", "", false},        {L"ja-JP", "", false},   {L"ja", "JPN", false},
                        {L"en-US", "", false},        {L"zh-Han", "", false}};
  for (const auto& c : cases) {
    bool chinese = false;
    EXPECT_EQ(GuiLanguageFor(c.tag, &chinese), c.language) << c.tag;
    EXPECT_EQ(chinese, c.chinese) << c.tag;
  }
}

TEST(EngineLibTables, FolderPathsAreCutToFit) {
  Globals().Reset();
  // Both texts are longer than what is kept: 300 is cut to 255 and 2000 to 1023.
  const std::wstring host(300, L'h'), path(2000, L'p');
  SetEngineFolderPaths(host.c_str(), path.c_str(), L"vorelafp");
  ActivationTexts t = PeekActivation();
  EXPECT_EQ(t.host, std::wstring(255, L'h'));
  EXPECT_EQ(t.path.size(), 1023u);
  EXPECT_EQ(t.scheme, L"vorelafp");
  // A null path makes the call change nothing here: the scheme given with it is not taken over.
  SetEngineFolderPaths(L"other", nullptr, L"eqvsp");
  EXPECT_EQ(PeekActivation().scheme, L"vorelafp");
  // Taking hands out the path and empties it, so it is delivered once; the scheme stays readable
  // afterwards.
  EXPECT_EQ(TakeActivationPath().path.size(), 1023u);
  EXPECT_TRUE(PeekActivation().path.empty());
  EXPECT_EQ(PeekActivation().scheme, L"vorelafp");
}

TEST(EngineLibTables, ActivationAgainstItsConsumerSeesWholeNames) {
  Globals().Reset();
  // The names differ in both letter and length, so a mixture of two writes equals neither.
  const std::wstring names[] = {std::wstring(1000, L'a'), std::wstring(10, L'b')};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) SetEngineFolderPaths(L"host", names[i % 2].c_str(), L"eqvsp");
    done = true;
  });
  int taken = 0;
  // done is set after the last write and is read before the path, so the loop can't end while a
  // name is still waiting. That also guarantees at least one take, however the threads are
  // scheduled; names replaced before a take are simply lost.
  while (!done || !PeekActivation().path.empty()) {
    ActivationTexts t = TakeActivationPath();
    if (t.path.empty()) continue;
    ++taken;
    ASSERT_TRUE(t.path == names[0] || t.path == names[1]) << "a torn name of " << t.path.size();
  }
  writer.join();
  EXPECT_GT(taken, 0);
}

// ---- stage message box ----

class LibStageTest : public ::testing::Test {
 protected:
  // The globals have to be filled before Start, which builds its widgets from them: without a gui
  // it creates none, and the panel takes its width from the screen.
  void SetUp() override {
    Globals().Reset();
    Globals().screenWidth = 1280;
    Globals().screenHeight = 720;
    Globals().gui = &root;
    Globals().guiActive = 1;
    stage.Start();
    ASSERT_EQ(root.widgets.size(), 2u);
    panel = root.widgets[1].get();
  }
  // The globals point at root, which dies with the fixture, so the pointer is cleared first.
  void TearDown() override { Globals().Reset(); }
  fakes::Root root;
  LibStage stage{nullptr};
  // Borrowed from root, which owns the widget.
  fakes::Widget* panel = nullptr;
};

TEST_F(LibStageTest, WidgetsOnTheStatisticLayer) {
  EXPECT_EQ(root.widgets[0]->skin, "TextBox");
  EXPECT_FALSE(root.widgets[0]->visible);
  EXPECT_EQ(root.widgets[0]->font, "ItemText");
  EXPECT_EQ(panel->skin, "PanelEmpty");
  EXPECT_EQ(panel->layer, "Statistic");
  EXPECT_EQ(panel->w, 1280);
  EXPECT_FALSE(panel->visible);
  ASSERT_EQ(panel->children.size(), 2u);
  EXPECT_EQ(panel->children[0]->skin, "WhiteSkin");
  EXPECT_FLOAT_EQ(panel->children[0]->alpha, 0.7f);
  EXPECT_EQ(panel->children[0]->colour, (std::vector<float>{0, 0, 0, 1}));
  EXPECT_EQ(stage.messageTime, -1.0f);
  EXPECT_EQ(stage.widgetsCreated, 1);
}

TEST_F(LibStageTest, BandWidthByTextAndDevice) {
  struct Case {
    int chars;
    bool phone;
    int width;
  };
  // The expected widths follow 10 per character plus 2, but at least 400: 40 characters give 402,
  // while 39 would give 392 and are raised to 400. On a phone the band takes the full screen width
  // whatever the text.
  const Case cases[] = {{12, false, 400}, {70, false, 702}, {39, false, 400}, {40, false, 402}, {12, true, 1280},
                        {70, true, 1280}};
  for (const auto& c : cases) {
    Globals().isMobile = c.phone;
    stage.ShowMessage(std::wstring(size_t(c.chars), L'x'), 3.0f);
    EXPECT_TRUE(panel->visible);
    EXPECT_EQ(panel->w, c.width) << c.chars << (c.phone ? " phone" : "");
    EXPECT_EQ(panel->h, 26);
  }
  stage.ShowMessage(L"", 3.0f);
  EXPECT_FALSE(panel->visible);
}

// The 30 s asked for are cut to 10: nine updates of one second leave the message up and the tenth
// hides it.
TEST_F(LibStageTest, MessageHidesAfterAtMostTenSeconds) {
  stage.ShowMessage(L"hello", 30.0f);
  for (int i = 0; i < 9; ++i) stage.Update(1.0f);
  EXPECT_TRUE(panel->visible);
  stage.Update(1.0f);
  EXPECT_FALSE(panel->visible);
}

// A negative time is never counted down, yet it does not block later messages: the next one
// replaces it and runs for its own half second.
TEST_F(LibStageTest, NegativeTimeKeepsTheMessage) {
  stage.ShowMessage(L"kept", -1.0f);
  for (int i = 0; i < 100; ++i) stage.Update(1.0f);
  EXPECT_TRUE(panel->visible);
  stage.ShowMessage(L"next", 0.5f);
  stage.Update(1.0f);
  EXPECT_FALSE(panel->visible);
}

TEST(LibStageNoGui, NoMessageBeforeTheGuiIsUp) {
  Globals().Reset();
  LibStage stage(nullptr);
  stage.Start();
  EXPECT_EQ(stage.widgetsCreated, 0);
  stage.ShowMessage(L"nothing", 3.0f);  // no widgets: nothing happens
  stage.Update(1.0f);
  EXPECT_EQ(stage.messagePanel, nullptr);
}

TEST(LibStageDownload, MakesTheEngineWebAgent) {
  StylePackDownload first;
  auto agent = StylePackWebAgent();
  ASSERT_TRUE(agent);
  StylePackDownload second;
  // Constructing the second download puts a new agent in place of the first one's, even though the
  // first download is still alive.
  EXPECT_NE(StylePackWebAgent(), agent);
  EXPECT_EQ(second.word, 0u);
}

}  // namespace
