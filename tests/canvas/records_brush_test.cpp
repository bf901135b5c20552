// Canvas records (layout, defaults, byte-exact round trips, shared caches) and
// brush files on small XML fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

#include "canvas/brush_library.h"
#include "canvas/common/canvas_records.h"

namespace {

// Nothing touches the const records between construction and the checks, so these values are the
// records' own defaults. hueSpeedMul starts at 6 here, while loading a brush that gives no speeds
// leaves it at 0, as PropertiesWithoutOptionsLeaveSpeedsZero shows.
TEST(CanvasRecords, NewRecordsHaveTheirDefaults) {
  const StrokeFileRecord h;
  EXPECT_EQ(h.hueSpeedMul, 6);
  EXPECT_FLOAT_EQ(h.brushRotMul, 1.0f);
  EXPECT_FLOAT_EQ(h.ringSpin, 1.0f);
  EXPECT_FLOAT_EQ(h.sizeScale, 1.0f);
  EXPECT_EQ(h.color1, 0xFFFFFFFFu);
  EXPECT_EQ(h.color2, 0xFFFF0000u);
  EXPECT_EQ(h.color3, 0xFFFF0000u);
  EXPECT_FALSE(h.SyncSpeed());
  const StrokeRecord s;
  EXPECT_FLOAT_EQ(s.revealFactor, 1.001f);
  EXPECT_EQ(s.passCount, 1);
  EXPECT_EQ(s.longestLength, 0.0f);
  EXPECT_FALSE(s.cache);
  EXPECT_FALSE(s.text);
  const PintleInitRecord r;
  EXPECT_EQ(r.cacheLimit, 100u);
  EXPECT_EQ(r.dabBudget, 10000u);
  EXPECT_EQ(r.name, L"tqlfc");
  EXPECT_EQ(r.userOptions[3], 2u);
  EXPECT_EQ(r.userOptions[5], 0u);
}

TEST(CanvasRecords, BytesRoundTripIncludingReservedOnes) {
  // The fixed seed yields the same 20 random blocks on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::uint8_t in[128];
    for (auto& b : in) b = std::uint8_t(rng());
    // The random bytes also land where the record has no named field. If FromBytes or ToBytes lost
    // or normalised a single byte, memcmp would see it.
    const StrokeFileRecord r = StrokeFileRecord::FromBytes(in);
    std::uint8_t out[128];
    r.ToBytes(out);
    ASSERT_EQ(std::memcmp(in, out, 128), 0);
    // Copying has to carry the unnamed bytes too, so the copy is written over out and compared
    // with the same input.
    StrokeFileRecord copy = r;
    copy.ToBytes(out);
    ASSERT_EQ(std::memcmp(in, out, 128), 0);
  }
}

TEST(CanvasRecords, FieldsLandAtTheirOffsets) {
  StrokeFileRecord r;
  // Wiping the whole record, defaults included, leaves non-zero only the fields set below. The
  // cast to void* quiets the compiler warning about memset on a type that is not trivial.
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.divOvrrX10 = 0x1234;
  r.kldPattern = 2;
  r.strokeFlags = StrokeFileRecord::kFlagPolyline;
  r.textIndex = 9;
  r.hueSpeedMul = 0xFFE2;  // -30 as the player stage stores it
  r.arcSpan = 7;
  std::uint8_t b[128];
  r.ToBytes(b);
  // Wider fields are stored low byte first: 0x1234 in divOvrrX10 puts 0x34 at 22 and 0x12 at 23,
  // and 0xFFE2 in hueSpeedMul puts 0xE2 at 110 and 0xFF at 111.
  EXPECT_EQ(b[22], 0x34);
  EXPECT_EQ(b[23], 0x12);
  EXPECT_EQ(b[78], 2);
  EXPECT_EQ(b[100], 0x10);
  EXPECT_EQ(b[107], 9);
  EXPECT_EQ(b[110], 0xE2);
  EXPECT_EQ(b[111], 0xFF);
  EXPECT_EQ(b[113], 7);
}

TEST(CanvasRecords, PackedWordsAndBrushPart) {
  StrokeFileRecord r;
  // One word packs three values: the low bits hold 3 for RotType, 0x2C from bit 8 up is 44 for
  // RotStart, and bit 31 is RotPath.
  r.rotWord = 0x00002C00u | (1u << 31) | 3u;
  EXPECT_EQ(r.RotType(), 3u);
  EXPECT_EQ(r.RotStart(), 44u);
  EXPECT_TRUE(r.RotPath());
  // SpecConst and SpecExp are filled with ones, seven bits and then five. SpecScale must still
  // read 0, which shows that neither spills into it.
  r.specWord = 0x7Fu | (0x1Fu << 7);
  EXPECT_EQ(r.SpecConst(), 127u);
  EXPECT_EQ(r.SpecExp(), 31u);
  EXPECT_EQ(r.SpecScale(), 0u);
  r.st = 5;
  r.color1 = 0x12345678;
  r.ResetBrushPart();
  // pid goes back to 1 and not to 0, because a pid of 0 ends a set in BrushLibrary::LoadSet.
  EXPECT_EQ(r.pid, 1);
  EXPECT_EQ(r.rotWord, 0u);
  EXPECT_EQ(r.specWord, 0u);
  EXPECT_EQ(r.st, 5u);  // beyond the brush part
  EXPECT_EQ(r.color1, 0x12345678u);
}

TEST(CanvasRecords, CopiesShareCacheAndTextAndFreeThemOnce) {
  auto entry = std::make_shared<TextBrushEntry>();
  // A weak pointer watches the entry without keeping it alive, so it can tell when the last record
  // lets go.
  std::weak_ptr<TextBrushEntry> watch = entry;
  {
    StrokeRecord a;
    a.text = entry;
    a.points = {{1, 2}, {3, 4}};
    // From here the records alone own the entry, so its life depends on how they copy the pointer.
    entry.reset();
    StrokeRecord b = a;
    StrokeRecord c;
    c = b;
    b.points[0].x = 99;  // points are deep
    EXPECT_EQ(a.points[0].x, 1.0f);
    EXPECT_EQ(a.text.get(), c.text.get());
    EXPECT_FALSE(watch.expired());
  }
  // All three records ended with the block. If one copy had leaked its reference, the entry would
  // still be alive here.
  EXPECT_TRUE(watch.expired());
}

// --- brush files -------------------------------------------------------------------
std::string Brush(const std::string& resources, const std::string& rootAttrs = R"( type="b" version="1.0.0")") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PintleBrush" + rootAttrs + ">" + resources + "</PintleBrush>";
}
std::string Res(const std::string& type, const std::string& props) {
  return "<Resource type=\"" + type + "\" name=\"x\">" + props + "</Resource>";
}
// Key and value are pasted in without XML escaping, so callers must pass text free of quotes,
// ampersands and angle brackets.
std::string Prop(const std::string& k, const std::string& v) {
  return "<Property key=\"" + k + "\" value=\"" + v + "\"/>";
}

TEST(BrushLibrary, SubFieldsAreMaskedToTheirWidths) {
  struct Case {
    const char* key;
    const char* value;
    // A pointer to member picks the packed word a case looks at, so one loop can serve different
    // words.
    std::uint32_t StrokeFileRecord::*word;
    std::uint32_t expect;
  } cases[] = {
      {"PpbtSize", "20", &StrokeFileRecord::ppbtWord, 4u},
      {"RotStart", "300", &StrokeFileRecord::rotWord, 44u << 8},
      {"SpecConst", "200", &StrokeFileRecord::specWord, 200u & 0x7F},
      {"SpecBlur", "9", &StrokeFileRecord::specWord, (9u & 7) << 17},
      {"RotPath", "5", &StrokeFileRecord::rotWord, 1u << 31},
      {"HueVtxColPure", "1", &StrokeFileRecord::hueWord, 1u << 28},
      {"MorphPadEnd", "3", &StrokeFileRecord::morphWord, 3u << 20},
      {"PpbtYType", "abc", &StrokeFileRecord::ppbtWord, 0u},
      {"PpbtYType", "7 x", &StrokeFileRecord::ppbtWord, 0u},
      {"PpbtYType", "7  ", &StrokeFileRecord::ppbtWord, 7u << 24},
  };
  // Every case loads a single property, so bits spilled into a neighbouring field would show in
  // the word. RotStart 300 keeps its low eight bits, 300 - 256 = 44; SpecBlur 9 keeps three, which
  // gives 1. Text that is not a number gives 0, as does "7 x", while blanks after the 7 are
  // accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    BrushLoader loader;
    StrokeRecord s;
    ASSERT_TRUE(LoadBrushText(loader, s, Brush(Res("SS", Prop(c.key, c.value)))));
    EXPECT_EQ(s.head.*c.word, c.expect);
  }
}

TEST(BrushLibrary, SyncSpeedTakesOnlyItsTrueWords) {
  const struct {
    const char* value;
    bool set;
  } cases[] = {{"TRUE", false}, {"1", true}, {"true", true}, {"True", true}, {"yes", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    BrushLoader loader;
    StrokeRecord s;
    // The flag starts opposite to what is expected, so the load has to change it. A property that
    // was ignored would fail the case.
    s.head.strokeFlags = c.set ? 0 : StrokeFileRecord::kFlagSyncSpeed;
    ASSERT_TRUE(LoadBrushText(loader, s, Brush(Res("ST", Prop("bSyncSpeed", c.value)))));
    EXPECT_EQ(s.head.SyncSpeed(), c.set);
    // The ST resource names no ringSpin, so the load leaves 0 and not the default 1 of a new
    // record.
    EXPECT_EQ(s.head.ringSpin, 0.0f);
  }
}

TEST(BrushLibrary, RefusedFilesChangeNothing) {
  const std::string ss = Res("SS", Prop("pid", "7"));
  const std::string bad[] = {
      Brush(ss, ""),                                                 // no "type"
      "<?xml version=\"1.0\"?><Brush type=\"b\">" + ss + "</Brush>",  // another root
      "<PintleBrush type=\"b\"><Resource type=\"SS\">",              // cut short
      "",
  };
  for (const std::string& text : bad) {
    BrushLoader loader;
    StrokeRecord s;
    // 3 and 9 match neither the defaults (1 and 6) nor the pid 7 in the files, so both a reset and
    // a half-finished load would be noticed.
    s.head.pid = 3;
    s.head.hueSpeedMul = 9;
    EXPECT_FALSE(LoadBrushText(loader, s, text));
    EXPECT_EQ(s.head.pid, 3);
    EXPECT_EQ(s.head.hueSpeedMul, 9);
  }
}

TEST(BrushLibrary, LaterResourcesOverrideEarlierOnes) {
  BrushLoader loader;
  StrokeRecord s;
  const std::string text =
      Brush(Res("SS", Prop("pid", "5") + Prop("HueType", "2") + Prop("MorphType", "3")) +
            Res("Other", Prop("pid", "9")) + Res("SS", Prop("MorphT", "4") + Prop("unknown", "1")));
  ASSERT_TRUE(LoadBrushText(loader, s, text));
  EXPECT_EQ(s.head.pid, 5);             // survives: the second has no pid
  EXPECT_EQ(s.head.hueWord, 0u);        // rebuilt from the second resource alone
  // MorphT 4 sits from bit 4 up, and the MorphType 3 of the first resource is gone. The unknown
  // key neither fails the load nor leaves a mark.
  EXPECT_EQ(s.head.morphWord, 4u << 4);
}

TEST(BrushLibrary, PropertiesWithoutOptionsLeaveSpeedsZero) {
  BrushLoader loader;
  StrokeRecord s;
  ASSERT_TRUE(LoadBrushText(loader, s, Brush(Res("SS", Prop("pid", "2")))));
  EXPECT_EQ(s.head.brushRotMul, 0.0f);
  EXPECT_EQ(s.head.hueSpeedMul, 0);
  EXPECT_EQ(s.head.morphSpeedMul, 0);
  // The same record is loaded again, now with an ST resource that supplies the speeds which stayed
  // 0 after the first load.
  ASSERT_TRUE(LoadBrushText(loader, s,
                            Brush(Res("SS", Prop("pid", "2")) +
                                  Res("ST", Prop("st", "3") + Prop("hueSpeedMul", "12") + Prop("brushRotMul", "2.5")))));
  EXPECT_EQ(s.head.st, 3u);
  EXPECT_EQ(s.head.hueSpeedMul, 12);
  EXPECT_FLOAT_EQ(s.head.brushRotMul, 2.5f);
}

TEST(BrushLibrary, SetEndsAtAZeroPenAndRefusesEntriesPast127) {
  BrushLibrary lib;
  BrushLoader loader;
  std::map<std::string, std::string> files = {
      {"res/ss/a.xml", Brush(Res("SS", Prop("pid", "3")))},
      {"res/ss/b.xml", Brush(Res("SS", Prop("pid", "0")))},
      {"res/ss/c.xml", Brush(Res("SS", Prop("pid", "4")))},
  };
  // Replacing the loader's read function serves the files from the map, so the set needs no files
  // on disk.
  loader.read = [&](const std::string& p, std::string& out) {
    auto it = files.find(p);
    if (it == files.end()) return false;
    out = it->second;
    return true;
  };
  // The result and the count differ: three files give 3, yet counts[0] is 1, because b.xml has pid
  // 0 and ends the set before c.xml.
  EXPECT_EQ(lib.LoadSet(loader, {"res/ss/a.xml", "res/ss/b.xml", "res/ss/c.xml"}), 3);
  EXPECT_EQ(lib.counts[0], 1);
  EXPECT_EQ(lib.counts[1], 0);
  // The name is the file name without folder and extension, so "res/ss/a.xml" becomes "a".
  EXPECT_EQ(lib.names[0], L"a");

  // Of 140 files 127 are taken. The entry at index 127 keeps pid 0, so even a full set still ends
  // at a zero pen.
  std::vector<std::string> many(140, "res/ss/a.xml");
  EXPECT_EQ(lib.LoadSet(loader, many), 127);
  EXPECT_EQ(lib.counts[0], 127);
  EXPECT_EQ(lib.entries[0][127].pid, 0);
}

TEST(BrushLibrary, PackageBrushFilesRead) {
  BrushLoader loader;
  StrokeRecord s;
  // This reads the real default brush from the source tree, so changing its pid or HueType there
  // breaks the test. The loader has no read function set here.
  ASSERT_TRUE(LoadBrushFile(loader, s, std::string(VP_SOURCE_DIR) + "/assets/res/tql/default.xml"));
  EXPECT_EQ(s.head.pid, 1);
  EXPECT_EQ(s.head.HueType(), 3u);
}

}  // namespace
