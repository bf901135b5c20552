// Firework definitions from small "pts.txt" texts: the record rules, the
// visiting order, the errors and the record layout.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "engine/particles/firework_library.h"

namespace {

// A text that does not parse is recorded as a failure without stopping the test, and the value is
// returned all the same. The final false tells the reader not to collect comments.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader r;
  EXPECT_TRUE(r.parse(text, v, false)) << text;
  return v;
}

// Fireworks() hands every test the same library, and the Load functions fill that one too, so
// SetUp has to empty it before indices and counts can be compared with fixed numbers.
class FireworkLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fireworks().Clear();
    // The count is a separate global, so it is reset by hand next to the library's own Clear.
    loadedDefinitionCount = 0;
  }
  FireworkLibrary& lib = Fireworks();
  // Returns the last record of the whole list, so the JSON must hold at least one record;
  // otherwise back() would give an earlier definition's record or read an empty list. Read the
  // result before the next Add, which may grow the list and move its records.
  const EmitterRecord& Add(const std::string& records, const std::wstring& name = L"d") {
    lib.AddDefinition(Parse(records), name);
    return lib.records.back();
  }
};

// A life0 that is not above life1 is raised to life1 + 0.01: 0.5 against 0.6 gives 0.61, and -1
// against 0 gives 0.01. A larger life0, such as 1.0 against 0.2, stays as written.
TEST_F(FireworkLibraryTest, LifeRule) {
  struct Case {
    const char* json;
    float life0;
  } cases[] = {
      {R"([{"life0":0.5,"life1":0.6}])", 0.61f},
      {R"([{"life0":1.0,"life1":0.2}])", 1.0f},
      {R"([{"life0":-1,"life1":0}])", 0.01f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(Add(c.json).life0, c.life0) << c.json;
}

// The conv values count from the record's own place. In a definition of four, record 0 with -1
// points to -1 and record 3 with 1 points to 4, both outside, so they become 0; record 2 with -2
// reaches record 0 and is kept. With _EXPEND in the name the same values stay, even where they
// lead into another definition.
TEST_F(FireworkLibraryTest, ConversionIndicesCheckedUnlessExpend) {
  const std::string four = R"([{"conv1":-1},{},{"conv1":-2,"conv2":9},{"conv0":1}])";
  lib.AddDefinition(Parse(four), L"F10_plain");
  ASSERT_EQ(lib.recordCount, 4);
  EXPECT_EQ(lib.records[0].conv1, 0);
  EXPECT_EQ(lib.records[2].conv1, -2);
  EXPECT_EQ(lib.records[2].conv2, 9);  // never checked
  EXPECT_EQ(lib.records[3].conv0, 0);
  lib.AddDefinition(Parse(four), L"F11_x_EXPEND");
  EXPECT_EQ(lib.records[4].conv1, -1);
  EXPECT_EQ(lib.records[7].conv0, 1);
}

// Only the first record of each definition is capped, and only downwards: 40 becomes 1 there but
// stays 40 in the second record, and 0 is not raised to 1.
TEST_F(FireworkLibraryTest, FirstEmitCountCappedToOne) {
  lib.AddDefinition(Parse(R"([{"emcnt":40},{"emcnt":40}])"), L"a");
  lib.AddDefinition(Parse(R"([{"emcnt":0}])"), L"b");
  EXPECT_EQ(lib.records[0].emcnt, 1);
  EXPECT_EQ(lib.records[1].emcnt, 40);
  EXPECT_EQ(lib.records[2].emcnt, 0);
}

TEST_F(FireworkLibraryTest, SecondColourRules) {
  // A single col2p number lands in the last component, and the components without a number become
  // 0.
  const EmitterRecord& a = Add(R"([{"col2p":[0.5],"tflag":"5"}])");
  EXPECT_EQ(a.col2[0], 0.0f);
  EXPECT_EQ(a.col2[1], 0.0f);
  EXPECT_EQ(a.col2[2], 0.0f);
  EXPECT_EQ(a.col2[3], 0.5f);
  // With tflag 0 the second colour is a byte-for-byte copy of the first, and the col2p value given
  // is ignored.
  const EmitterRecord& b = Add(R"([{"col2p":[0.5],"tflag":"0","color":"FF102030"}])");
  EXPECT_EQ(0, std::memcmp(b.col2, b.color, sizeof b.color));
  // The flag text may carry a 0x prefix. No colour is given, so the first colour is the default
  // magenta with green 0; a green of 1 in col2 shows that it was not copied from there.
  const EmitterRecord& c = Add(R"([{"tflag":"0x1"}])");
  EXPECT_EQ(c.col2[1], 1.0f);
  EXPECT_EQ(c.col2[2], 1.0f);
  // The first number goes to w and the second to x: 0.9 + 0.8 is 1.7, above 1, so w becomes 1 -
  // 0.8 = 0.2.
  const EmitterRecord& d = Add(R"([{"tflag":"6","col2p":[0.9,0.8,0.5]}])");
  EXPECT_FLOAT_EQ(d.col2[3], 0.2f);  // w + x above 1: w = 1 - x
}

// The error comes at the second record, after a valid first one. The count must still be 2
// afterwards, so nothing of the failed definition may remain, not even its valid record.
TEST_F(FireworkLibraryTest, BothSecondColourKeysRaiseAndEarlierDefinitionsStay) {
  lib.AddDefinition(Parse(R"([{},{}])"), L"a");
  try {
    lib.AddDefinition(Parse(R"([{},{"col2_":"FF000000","col2p":[1]}])"), L"b");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "[EQV Error] Only allow one value: 'col2_' & 'col2p'.");
  }
  EXPECT_EQ(lib.definitions.size(), 1u);
  EXPECT_EQ(lib.recordCount, 2);
}

// The text is alpha, red, green, blue in hex pairs, while the record stores red first and alpha
// last. Alpha 80 is 128 / 255 = 0.50196. The second record has no colour and gets opaque magenta.
TEST_F(FireworkLibraryTest, ColourText) {
  const EmitterRecord& r = Add(R"([{"color":"80FF0000"},{}])");
  // Add returned the last record, the one without a colour, so the coloured one is the second from
  // the end.
  const EmitterRecord& first = lib.records[lib.records.size() - 2];
  EXPECT_FLOAT_EQ(first.color[0], 1.0f);
  EXPECT_FLOAT_EQ(first.color[1], 0.0f);
  EXPECT_FLOAT_EQ(first.color[2], 0.0f);
  EXPECT_NEAR(first.color[3], 0.50196f, 1e-5);
  const float magenta[4] = {1, 0, 1, 1};
  EXPECT_EQ(0, std::memcmp(r.color, magenta, sizeof magenta));
}

// A text in place of a number and an object in place of the record array both surface as the JSON
// library's own exception, not as the "[EQV Error]" kind.
TEST_F(FireworkLibraryTest, WrongTypesRaiseTheJsonError) {
  EXPECT_THROW(lib.AddDefinition(Parse(R"([{"emcnt":"x"}])"), L"a"), Json::Exception);
  EXPECT_THROW(lib.AddDefinition(Parse(R"({"k":1})"), L"a"), Json::Exception);
}

TEST_F(FireworkLibraryTest, LoadVisitsNamesInByteOrderAndSetsTextIndices) {
  ASSERT_TRUE(LoadFireworkLibraryText(R"({"other":1,"arrFw":{
      "b":[{}], "a":[{},{}], "ab":5,
      "F35_TxtMoveTo_EXPEND":[{}], "F37_PtMoveTo":[{},{}], "F38_TxtCvtTo":[{}]}})"));
  ASSERT_EQ(lib.definitions.size(), 6u);
  // Upper-case names sort before lower-case ones.
  EXPECT_EQ(lib.definitions[0].name, L"F35_TxtMoveTo_EXPEND");
  EXPECT_EQ(lib.definitions[3].name, L"a");
  EXPECT_EQ(lib.definitions[4].name, L"ab");
  EXPECT_EQ(lib.definitions[5].name, L"b");
  // The records lie at 0 for F35, 1-2 for F37, 3 for F38, 4-5 for "a" and 6 for "b". "ab" adds
  // none, so it shares index 6 with "b", yet it still counts as one of the six definitions.
  EXPECT_EQ(lib.definitions[4].firstIndex, lib.definitions[5].firstIndex);  // 5: no records, an index
  EXPECT_EQ(lib.textMoveStart, 0);
  // 3 is one past F37's last record and also the place of F38's only one, so the move range is
  // half-open and the convert range starts where it ends.
  EXPECT_EQ(lib.textMoveEnd, 3);
  EXPECT_EQ(lib.textConvertStart, 3);
  EXPECT_EQ(loadedDefinitionCount, 6);
  EXPECT_EQ(lib.recordCount, 7);
}

TEST_F(FireworkLibraryTest, UnparsableFileLeavesTheLibrary) {
  lib.AddDefinition(Parse(R"([{}])"), L"kept");
  // Only the outermost brace is missing, so the definition itself is complete; it must still not
  // be added.
  EXPECT_FALSE(LoadFireworkLibraryText(R"({"arrFw":{"a":[{}]})"));
  EXPECT_FALSE(LoadFireworkLibrary(nullptr));
  ASSERT_EQ(lib.definitions.size(), 1u);
  EXPECT_EQ(lib.definitions[0].name, L"kept");
}

TEST_F(FireworkLibraryTest, DeeplyNestedTextIsRefused) {
  lib.AddDefinition(Parse(R"([{}])"), L"kept");
  // Nested far past any real file: refused, not a stack overflow.
  const std::string deep = R"({"arrFw":)" + std::string(200000, '[') + std::string(200000, ']') + "}";
  // The loader has to answer false here; an exception from the JSON reader escaping it would fail
  // the test.
  EXPECT_FALSE(LoadFireworkLibraryText(deep));
  ASSERT_EQ(lib.definitions.size(), 1u);
}

TEST_F(FireworkLibraryTest, TextEndsAtFirstZeroByte) {
  std::string text = R"({"arrFw":{"a":[{}]}})";
  // The zero is pushed on its own because appending a literal stops at its first zero byte.
  text.push_back('\0');
  text += "garbage";
  EXPECT_TRUE(LoadFireworkLibraryText(text));
  EXPECT_EQ(lib.recordCount, 1);
}

// Fixes byte offsets and little-endian order, so moving a field of the record breaks this test.
// Copying 128 bytes also needs a record of at least that size.
TEST(FireworkLibraryLayout, GoldenBytes) {
  EmitterRecord r;
  r.emcnt = 0x01020304;
  r.conv2 = -1;
  r.gmode = 0xAABBCCDD;
  r.color[3] = 0.5f;
  unsigned char b[128];
  std::memcpy(b, &r, sizeof b);
  const unsigned char emcnt[4] = {0x04, 0x03, 0x02, 0x01};
  EXPECT_EQ(0, std::memcmp(b, emcnt, 4));
  // The test never sets this field, so the bytes check its default of 1.0 as well as its offset.
  const unsigned char decml[4] = {0x00, 0x00, 0x80, 0x3F};  // 1.0
  EXPECT_EQ(0, std::memcmp(b + 40, decml, 4));
  const unsigned char gmode[4] = {0xDD, 0xCC, 0xBB, 0xAA};
  EXPECT_EQ(0, std::memcmp(b + 68, gmode, 4));
  const unsigned char conv2[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0, std::memcmp(b + 72, conv2, 4));
  const unsigned char alpha[4] = {0x00, 0x00, 0x00, 0x3F};  // 0.5
  EXPECT_EQ(0, std::memcmp(b + 92, alpha, 4));
  for (int i = 112; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;
}

// Reading skips a leading space and stops at the first non-hex character. Width is judged by
// value, not length: sixteen digits with leading zeros fit, while 123456789 does not and gives
// FFFFFFFF. As FFFFFFFF is also a valid value, only the flag tells the two apart.
TEST(FireworkLibraryHex, ParseHexUInt) {
  struct Case {
    const char* text;
    std::uint32_t value;
    bool tooWide;
  } cases[] = {{"0x1F", 0x1F, false},         {"ff", 0xFF, false},          {"", 0, false},
               {"zz", 0, false},              {"0X10000", 0x10000, false},  {" 2000100", 0x2000100, false},
               {"1fzz", 0x1F, false},         {"0000000012345678", 0x12345678, false},
               {"FFFFFFFF", 0xFFFFFFFF, false}, {"123456789", 0xFFFFFFFF, true}, {"2000000100", 0xFFFFFFFF, true}};
  for (const auto& c : cases) {
    // Starts as the opposite of the expected answer, so a call that leaves the flag unwritten
    // fails.
    bool wide = !c.tooWide;
    EXPECT_EQ(ParseHexUInt(c.text, &wide), c.value) << c.text;
    EXPECT_EQ(wide, c.tooWide) << c.text;
  }
}

// Every record of the package's "pts.txt": its fields in their ranges and its
// flag words as the file writes them.
TEST(FireworkLibraryPackage, EveryShippedRecordReadsAsWritten) {
  std::ifstream in(VP_PARTICLE_PACKAGE "/pts.txt", std::ios::binary);
  ASSERT_TRUE(in) << VP_PARTICLE_PACKAGE "/pts.txt";
  // The extra parentheses keep this from being read as a function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Fireworks().Clear();
  ASSERT_TRUE(LoadFireworkLibraryText(text));
  const FireworkLibrary& lib = Fireworks();
  // The same text is parsed a second time, apart from the library, to have the written values to
  // compare with.
  const Json::Value root = Parse(text);
  const Json::Value& arr = root["arrFw"];
  // The names come in the order in which the library visits them, so one index serves for both the
  // name and its definition.
  const std::vector<std::string> names = arr.getMemberNames();
  ASSERT_EQ(lib.definitions.size(), names.size());
  // The stage's kinds name definitions up to 37; the node's table holds 256 records.
  ASSERT_GE(lib.definitions.size(), 38u);
  ASSERT_LE(lib.recordCount, 256);
  const struct {
    const char* key;
    std::uint32_t EmitterRecord::*word;
  } words[] = {{"mprad", &EmitterRecord::mprad}, {"mpcol", &EmitterRecord::mpcol}, {"tflag", &EmitterRecord::tflag},
               {"cflag", &EmitterRecord::cflag}, {"gmode", &EmitterRecord::gmode}, {"mflag", &EmitterRecord::mflag}};
  for (std::size_t d = 0; d < names.size(); ++d) {
    const Json::Value& list = arr[names[d]];
    const int first = lib.definitions[d].firstIndex;
    const bool expend = names[d].find("_EXPEND") != std::string::npos;
    ASSERT_TRUE(list.isArray()) << names[d];
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
      const Json::Value& e = list[i];
      const EmitterRecord& r = lib.records[std::size_t(first) + i];
      const std::string where = names[d] + " #" + std::to_string(i);
      EXPECT_GE(r.emcnt, 0) << where;
      EXPECT_LE(r.emcnt, i == 0 ? 1 : 42) << where;
      EXPECT_GE(r.rebth, 0) << where;
      if (!expend) {
        // An index that led outside its definition would have been replaced by 0 and would differ
        // from the written one here.
        EXPECT_EQ(r.conv0, e.get("conv0", 0).asInt()) << where << ": a burst outside its definition";
        EXPECT_EQ(r.conv1, e.get("conv1", 0).asInt()) << where << ": a trail outside its definition";
      }
      EXPECT_LE(r.texId, 7u) << where;
      EXPECT_GT(r.life0, 0.0f) << where;
      EXPECT_GE(r.rad, 0.0f) << where;
      for (float c : r.color) EXPECT_TRUE(c >= 0.0f && c <= 1.0f) << where;
      for (const auto& w : words) {
        if (!e.isMember(w.key)) {
          EXPECT_EQ(r.*w.word, 0u) << where << " " << w.key;
          continue;
        }
        const std::string written = e[w.key].asString();
        // Eight hex digits fill 32 bits. The cast below would silently cut a longer number, so the
        // length is checked first.
        EXPECT_LE(written.size(), 8u) << where << " " << w.key << " \"" << written << "\" is wider than its word";
        EXPECT_EQ(r.*w.word, std::uint32_t(std::stoul(written, nullptr, 16))) << where << " " << w.key;
      }
    }
  }
  // The picture and text fireworks seek their targets.
  for (const char* name : {"F35_TxtMoveTo_EXPEND", "F36_TxtMovTo1", "F37_PtMoveTo"}) {
    const auto it = std::find(names.begin(), names.end(), name);
    ASSERT_NE(it, names.end()) << name;
    // The name's position in the list is also the definition's index. Only the first record is
    // looked at, and either of the two bits is enough.
    const EmitterRecord& r = lib.records[std::size_t(lib.definitions[std::size_t(it - names.begin())].firstIndex)];
    EXPECT_NE(r.cflag & (0x02000000u | 0x10000000u), 0u) << name;
  }
}

}  // namespace
