#include "services/json_setting.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <random>
#include <filesystem>
#include <fstream>

#include "platform/core/appfolders.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "test_home.h"
#include "platform/core/path_text.h"

namespace fs = std::filesystem;

namespace {

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void Put(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

class StoreTest : public ::testing::Test {
 protected:
  fs::path File(const char* name) const { return home_.Path() / name; }
  TestHome home_;
};

}  // namespace

TEST(JsonStore, GetterTable) {
  ZeJsonSetting s(L"mutex_test_getters");
  ASSERT_TRUE(s.LoadFromText(R"({"null": null, "f": false, "t": true, "i": -7, "big": 3000000000,
      "r": 2.9, "nr": -2.9, "huge": 1e20, "s": "12", "a": [1], "o": {"x": 1}})"));
  struct Case {
    const char* key;
    int i;
    double d;
  } cases[] = {
      {"null", 0, 0.0},        // null gives 0, not the default
      {"f", 0, 0.0},
      {"t", 1, 1.0},
      {"i", -7, -7.0},
      {"big", 42, 3e9},        // outside the int range: the default
      {"r", 2, 2.9},           // truncated toward zero
      {"nr", -2, -2.9},
      {"huge", 42, 1e20},
      {"s", 42, 42.0},         // text is never converted
      {"a", 42, 42.0},
      {"o", 42, 42.0},
      {"missing", 42, 42.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(s.GetInt(c.key, 42), c.i) << c.key;
    EXPECT_EQ(s.GetDouble(c.key, 42.0), c.d) << c.key;
  }
  EXPECT_FALSE(s.HasKey("missing"));  // the getters did not create it
  EXPECT_TRUE(s.HasKey("null"));
}

TEST(JsonStore, SetterValues) {
  ZeJsonSetting s(L"mutex_test_setters");
  s.SetUInt("u", 3000000000u);
  EXPECT_EQ(s.GetInt("u", -1), -1);  // above 2147483647: the default
  EXPECT_EQ(s.GetDouble("u", -1), 3e9);
  s.SetUInt16("w", 65535);
  EXPECT_TRUE(s.root["w"].isInt());
  s.SetInt("w", 5);  // replaces the earlier value
  EXPECT_EQ(s.GetInt("w", 0), 5);
  s.SetReal("r", 0.1f);
  EXPECT_EQ(s.GetDouble("r", 0), static_cast<double>(0.1f));

  // An array root refuses members; nothing is thrown and it stays unchanged.
  ZeJsonSetting a(L"mutex_test_setters");
  ASSERT_TRUE(a.LoadFromText("[1,2]"));
  a.SetInt("x", 1);
  a.SetReal("y", 1.f);
  EXPECT_EQ(a.root.size(), 2u);
  EXPECT_EQ(a.GetInt("x", 9), 9);
  EXPECT_FALSE(a.HasKey("x"));
  EXPECT_TRUE(a.GetIntArray("x").empty());
}

TEST(JsonStore, ArrayGetters) {
  ZeJsonSetting s(L"mutex_test_arrays");
  ASSERT_TRUE(s.LoadFromText(R"({"mixed": [1, "x", 2.7, null, true], "notArray": 5})"));
  EXPECT_EQ(s.GetIntArray("mixed"), (std::vector<int>{1, 0, 2, 0, 1}));
  EXPECT_EQ(s.GetDoubleArray("mixed"), (std::vector<double>{1.0, 0.0, 2.7, 0.0, 1.0}));
  EXPECT_TRUE(s.GetIntArray("notArray").empty());
  EXPECT_TRUE(s.GetIntArray("missing").empty());
  EXPECT_TRUE(s.HasKey("missing"));  // added as null by the creating access
  EXPECT_TRUE(s.root["missing"].isNull());

  ZeJsonSetting small(L"mutex_test_arrays");
  ASSERT_TRUE(small.LoadFromText(R"({"a": [1, "x", 2.7]})"));
  EXPECT_EQ(small.GetIntArray("a"), (std::vector<int>{1, 0, 2}));
}

TEST_F(StoreTest, SaveOutputMatchesTheGoldenFile) {
  ZeJsonSetting s(L"mutex_test_golden");
  s.Load(File("golden.jss").string());  // missing: binds the path only
  s.SetInt("rc", 3);
  s.SetUInt("flagHinted", 4294967295u);
  s.SetBool("uiPLAutoPlay", true);
  s.SetReal("VeB", 0.1f);
  s.SetDouble("VeC", -2.5);
  s.SetUInt16("port", 8080);
  s.root["name"] = "caf\xC3\xA9 \"q\"\n";
  Json::Value bands(Json::arrayValue);
  bands.append(1.5);
  bands.append(-3);
  bands.append(Json::Value());
  s.root["eqBandsValue"] = bands;
  s.root["nested"]["inner"] = Json::Value(Json::objectValue);
  s.GetIntArray("absent");  // becomes null
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Slurp(File("golden.jss")), Slurp(fs::path(VP_SOURCE_DIR) / "tests/services/golden/store_save.jss"));
}

// Save writes what the library's FastWriter writes, byte for byte, whatever
// the values: numbers at the edges of their types, every double bit pattern
// class, text that needs escapes (control bytes, quotes, UTF-8, a NUL), names
// that need them, holes in arrays.
TEST_F(StoreTest, SaveWritesWhatFastWriterWrites) {
  using namespace std::string_literals;
  Json::Value v(Json::objectValue);
  Json::Value nums(Json::arrayValue);
  for (double d : {0.0, -0.0, 0.1, 1.0 / 3, 2.5, -3.0, 1e20, 1e21, 1e-7, 123456789012345678.0, 5e-324,
                   1.7976931348623157e308, 0.10000000149011612, 100.0, 1e16, 1e17})
    nums.append(d);
  nums.append(std::numeric_limits<double>::infinity());
  nums.append(-std::numeric_limits<double>::infinity());
  nums.append(std::numeric_limits<double>::quiet_NaN());
  nums.append(Json::Int64(std::numeric_limits<std::int64_t>::min()));
  nums.append(Json::Int64(std::numeric_limits<std::int64_t>::max()));
  nums.append(Json::UInt64(std::numeric_limits<std::uint64_t>::max()));
  nums.append(Json::Int(-1));
  nums.append(Json::UInt(0));
  v["nums"] = nums;
  std::mt19937_64 gen(76);
  Json::Value random(Json::arrayValue);
  for (int i = 0; i < 4000; ++i) {
    const std::uint64_t bits = gen();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    random.append(i % 2 ? d : double(std::int64_t(bits) >> (bits % 60)) / double(1 + bits % 1000));
  }
  v["random"] = random;
  v["texts"] = Json::Value(Json::arrayValue);
  for (const std::string& t : {"plain"s, ""s, "tab\there"s, "q\"b\\s/"s, "\x01\x1f\x7f"s, "caf\xC3\xA9"s,
                               "\xF0\x9F\x92\x96"s, "bad \xC3 utf8 \xFF"s, "nul\0inside"s, "\b\f\n\r"s})
    v["texts"].append(Json::Value(t.data(), t.data() + t.size()));
  v["name with \"quote\""] = 1;
  v["\xC3\xA9t\xC3\xA9"] = true;
  v[""] = Json::Value();
  Json::Value holes(Json::arrayValue);
  holes[4] = 9;  // elements 0..3 are holes
  v["holes"] = holes;
  v["nested"]["a"]["b"] = Json::Value(Json::arrayValue);
  v["nested"]["e"] = Json::Value(Json::objectValue);
  struct Row {
    const char* name;
    Json::Value root;
  } rows[] = {{"object", v}, {"array root", nums}, {"text root", Json::Value("x\ny")}, {"null root", Json::Value()},
              {"number root", Json::Value(2.5)}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ZeJsonSetting s;
    s.Load(File("fw.jss").string());
    s.root = r.root;
    ASSERT_TRUE(s.Save());
    std::string expected = Json::FastWriter().write(r.root);
    expected.pop_back();
    EXPECT_EQ(Slurp(File("fw.jss")), expected + "\r\n");
  }
}

// LoadFromText answers and leaves the root as the library's Reader does on
// the same text over the same earlier root: plain documents, numbers at the
// edges of the integer types, escapes, and the texts the Reader alone reads
// or refuses (comments, errors part way, trailing text, deep nesting).
TEST(JsonStore, ReadsWhatTheReaderReads) {
  using namespace std::string_literals;
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  const std::string texts[] = {
      R"({"a": 1, "b": [1, 2.5, -3, true, false, null], "c": {"d": "e"}, "f": {}, "g": []})",
      " \t\r\n{ \"a\" : 1 } \r\n",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807", "9223372036854775808",
      "-9223372036854775808", "-9223372036854775809", "18446744073709551615", "18446744073709551616",
      "184467440737095516150", "-0", "-0.0", "0.1", "1E2", "1e+2", "2.5e-3", "1e400", "-1e400", "1e-400",
      "5e-324", "01", "1.", ".5", "-", "+1", "1e", "0x10",
      R"(["\"\\\/\b\f\n\r\t", "\u0041\u00e9\u20ac", "\u0000x", "\ud83d\ude00", "\ud800", "\udc00x", "\q", "\u12"])",
      R"(["\u00E9\u00c9"])", "\"raw\ttab and \x01 control\"", "\"caf\xC3\xA9 \xFF\"", "\"nul\0in\"x"s,
      R"({"k": 1, "k": 2})", R"({"k": {"x": 1}, "k": [2]})", R"({"\u0000": 1, "a\u0000b": 2})",
      R"({"a": 1} trailing)", R"({"a": 1}})", "// comment\n{\"a\": 1}", "{\"a\": /* c */ 1}",
      R"({"a": 1, "b": tru, "c": 3})", R"({"a": 1,})", R"([1, 2,])", R"({"a" 1})", R"({a: 1})", R"([1 2])",
      "", "   ", "{", "[", "\"open", "{\"a\":[1,{\"b\":", "true", "nul", "truex", deep,
      std::string(260, '[') + "1" + std::string(260, ']'),
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t.substr(0, 80));
    Json::Value prior(Json::objectValue);
    prior["old"] = 1;
    Json::Value expected = prior;
    bool expectedOk = false;
    try {
      expectedOk = Json::Reader().parse(t, expected, true);
    } catch (const std::exception&) {
      expected = prior;  // what the store's catch leaves
    }
    ZeJsonSetting s;
    s.root = prior;
    EXPECT_EQ(s.LoadFromText(t), expectedOk);
    EXPECT_TRUE(s.root == expected) << Json::FastWriter().write(s.root) << " vs " << Json::FastWriter().write(expected);
  }
}

// A store read and saved again is the same bytes (a store the program saved).
TEST_F(StoreTest, LoadThenSaveGivesTheSameBytes) {
  std::string text = "{";
  for (int i = 0; i < 3000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[1,2.5,-3,40000,0.125,1e+300,-2147483649,4294967295],\"t" +
            std::to_string(i) + "\":\"caf\\u00e9 \\\"q\\\" \\n\",\"z" + std::to_string(i) + "\":{\"x\":null,\"y\":true}";
  text += "}";
  Json::Value sorted;
  ASSERT_TRUE(Json::Reader().parse(text, sorted, false));
  std::string saved = Json::FastWriter().write(sorted);
  saved.pop_back();
  saved += "\r\n";
  Put(File("same.jss"), saved);
  ZeJsonSetting s;
  ASSERT_TRUE(s.Load(File("same.jss").string()));
  EXPECT_TRUE(s.root == sorted);
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Slurp(File("same.jss")), saved);
}

TEST_F(StoreTest, NullRootAndComments) {
  ZeJsonSetting empty(L"mutex_test_null");
  empty.Load(vp::PathToWide(File("null.jss")));
  ASSERT_TRUE(empty.Save());
  EXPECT_EQ(Slurp(File("null.jss")), "null\r\n");
  ZeJsonSetting back(L"mutex_test_null");
  EXPECT_TRUE(back.Load(File("null.jss").string()));
  EXPECT_TRUE(back.root.isNull());

  Put(File("c.jss"), "// options\n{ /* a */ \"a\": 1, // b\n \"b\": 2 }\n");
  ZeJsonSetting c(L"mutex_test_null");
  ASSERT_TRUE(c.Load(File("c.jss").string()));
  ASSERT_TRUE(c.Save());
  EXPECT_EQ(Slurp(File("c.jss")), "{\"a\":1,\"b\":2}\r\n");
}

TEST_F(StoreTest, BadMemberKeepsWhatParsedAndTheWholeFile) {
  const std::string broken = "{\"a\": 1, \"b\": tru, \"c\": 3}";
  Put(File("bad.jss"), broken);
  ZeJsonSetting s(L"mutex_test_bad");
  EXPECT_FALSE(s.Load(File("bad.jss").string()));
  EXPECT_EQ(s.GetInt("a", 0), 1);
  EXPECT_FALSE(s.HasKey("c"));
  EXPECT_EQ(s.BadCopyPath(), File("bad.jss").string() + ".bad");
  EXPECT_EQ(Slurp(File("bad.jss.bad")), broken);  // "c" is not lost
  ASSERT_TRUE(s.Save());
  EXPECT_EQ(Slurp(File("bad.jss.bad")), broken);
  // The reader had added "b" before it met the error.
  EXPECT_EQ(Slurp(File("bad.jss")), "{\"a\":1,\"b\":null}\r\n");
}

TEST_F(StoreTest, FailuresAreReportedAndNeverEmptyAGoodFile) {
  ZeJsonSetting unbound(L"mutex_test_fail");
  EXPECT_FALSE(unbound.Save());  // no path yet

  ZeJsonSetting noFolder(L"mutex_test_fail");
  EXPECT_FALSE(noFolder.Load(File("nofolder/x.jss").string()));
  noFolder.SetInt("a", 1);
  EXPECT_FALSE(noFolder.Save());  // no folder is created
  EXPECT_FALSE(fs::exists(File("nofolder")));

  // A second Load of a missing file keeps the values in memory.
  ZeJsonSetting keep(L"mutex_test_fail");
  keep.SetInt("x", 5);
  EXPECT_FALSE(keep.Load(File("missing.jss").string()));
  EXPECT_EQ(keep.GetInt("x", 0), 5);

  if (::geteuid() != 0) {
    // A file that exists but cannot be read is not replaced by an empty store.
    Put(File("locked.jss"), "{\"precious\":1}");
    fs::permissions(File("locked.jss"), fs::perms::none);
    ZeJsonSetting s(L"mutex_test_fail");
    EXPECT_FALSE(s.Load(File("locked.jss").string()));
    s.SetInt("other", 2);
    EXPECT_FALSE(s.Save());
    fs::permissions(File("locked.jss"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(Slurp(File("locked.jss")), "{\"precious\":1}");
  }
}

// Hostile store files: what Load answers, what the store then holds, what is
// kept aside and what the file holds after the next Save.
TEST_F(StoreTest, HostileFileTable) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string bytes;
    bool loads;
    int a;                 // GetInt("a", -1) after Load
    bool keptAsBad;        // "<name>.bad" holds the original bytes
    std::string afterLoad;  // the file after Load ("" = unchanged)
    std::string afterSave;  // the file after SetInt("z", 1) and Save
  } rows[] = {
      {"object", "{\"a\":1}", true, 1, false, "", "{\"a\":1,\"z\":1}\r\n"},
      {"array root", "[1,2,3]", false, -1, true, "{}\r\n", "{\"z\":1}\r\n"},
      {"scalar root", "42", false, -1, true, "{}\r\n", "{\"z\":1}\r\n"},
      {"text root", "\"x\"", false, -1, true, "{}\r\n", "{\"z\":1}\r\n"},
      {"BOM", "\xEF\xBB\xBF{\"a\":2}", true, 2, false, "", "{\"a\":2,\"z\":1}\r\n"},
      {"BOM only", "\xEF\xBB\xBF", false, -1, true, "", "{\"z\":1}\r\n"},
      {"NUL after the object", "{\"a\":3}\0{\"a\":4,\"b\":5}"s, false, -1, true, "", "{\"z\":1}\r\n"},
      {"NUL inside", "{\"a\":3,\0\"b\":5}"s, false, -1, true, "", "{\"z\":1}\r\n"},
  };
  int i = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path f = File(("row" + std::to_string(i++) + ".jss").c_str());
    Put(f, r.bytes);
    ZeJsonSetting s(L"mutex_test_hostile");
    EXPECT_EQ(s.Load(f.string()), r.loads);
    EXPECT_EQ(s.GetInt("a", -1), r.a);
    EXPECT_EQ(fs::exists(f.string() + ".bad"), r.keptAsBad);
    if (r.keptAsBad) {
      EXPECT_EQ(Slurp(f.string() + ".bad"), r.bytes);
    }
    EXPECT_EQ(Slurp(f), r.afterLoad.empty() ? r.bytes : r.afterLoad);
    s.SetInt("z", 1);
    ASSERT_TRUE(s.Save());
    EXPECT_EQ(Slurp(f), r.afterSave);
    if (r.keptAsBad) {
      EXPECT_EQ(Slurp(f.string() + ".bad"), r.bytes);  // not overwritten by the save
    }
  }
}

// A store that is a symbolic link (a dotfiles folder, say) stays a link; its
// target receives the save, and the temporary file went beside the target.
TEST_F(StoreTest, SymbolicLinkIsSavedThroughTheLink) {
  fs::create_directories(File("real"));
  fs::create_directories(File("links"));
  Put(File("real/opts.jss"), "{\"a\":1}");
  fs::create_symlink("../real/opts.jss", File("links/opts.jss"));
  fs::create_symlink("opts.jss", File("links/second.jss"));  // a chain of two
  ZeJsonSetting s(L"mutex_test_link");
  ASSERT_TRUE(s.Load(File("links/second.jss").string()));
  s.SetInt("b", 2);
  ASSERT_TRUE(s.Save());
  EXPECT_TRUE(fs::is_symlink(File("links/second.jss")));
  EXPECT_TRUE(fs::is_symlink(File("links/opts.jss")));
  EXPECT_EQ(Slurp(File("real/opts.jss")), "{\"a\":1,\"b\":2}\r\n");
  int inLinks = 0;
  for (const auto& e : fs::directory_iterator(File("links"))) inLinks += e.is_symlink() ? 0 : 1;
  EXPECT_EQ(inLinks, 0);

  // A link to a file not yet there: the first save creates the target.
  fs::create_symlink("../real/new.jss", File("links/new.jss"));
  ZeJsonSetting n(L"mutex_test_link");
  EXPECT_FALSE(n.Load(File("links/new.jss").string()));
  n.SetInt("c", 3);
  ASSERT_TRUE(n.Save());
  EXPECT_TRUE(fs::is_symlink(File("links/new.jss")));
  EXPECT_EQ(Slurp(File("real/new.jss")), "{\"c\":3}\r\n");
}

// Temporary files of a save killed in an earlier run are removed by the next
// successful save; a fresh one (a running save's) and other files stay.
TEST_F(StoreTest, StaleTemporariesOfAKilledSaveAreRemoved) {
  const fs::path f = File("opts.jss");
  Put(f, "{\"a\":1}");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {".opts.jss.tmp.AAAAAA", ".opts.jss.tmp.BBBBBB", ".other.jss.tmp.CCCCCC", "opts.jss.tmp.D"}) {
    Put(File(name), "{\"half");
    fs::last_write_time(File(name), old);
  }
  Put(File(".opts.jss.tmp.NEWNEW"), "{");  // written after this process started
  ZeJsonSetting s(L"mutex_test_stale");
  ASSERT_TRUE(s.Load(f.string()));
  ASSERT_TRUE(s.Save());
  EXPECT_FALSE(fs::exists(File(".opts.jss.tmp.AAAAAA")));
  EXPECT_FALSE(fs::exists(File(".opts.jss.tmp.BBBBBB")));
  EXPECT_TRUE(fs::exists(File(".other.jss.tmp.CCCCCC")));  // another store's
  EXPECT_TRUE(fs::exists(File("opts.jss.tmp.D")));
  EXPECT_TRUE(fs::exists(File(".opts.jss.tmp.NEWNEW")));
  EXPECT_EQ(Slurp(f), "{\"a\":1}\r\n");

  // A failed save removes nothing.
  ZeJsonSetting gone(L"mutex_test_stale");
  gone.Load(File("nofolder/opts.jss").string());
  Put(File(".opts.jss.tmp.EEEEEE"), "x");
  fs::last_write_time(File(".opts.jss.tmp.EEEEEE"), old);
  EXPECT_FALSE(gone.Save());
  EXPECT_TRUE(fs::exists(File(".opts.jss.tmp.EEEEEE")));
}

TEST(JsonStore, ForEachJsonMemberOrder) {
  ZeJsonSetting s;
  ASSERT_TRUE(s.LoadFromText(R"({"b": 2, "B": 3, "a": [7, 8]})"));
  std::vector<std::string> names;
  ForEachJsonMember(s.root, [&](std::string name, Json::Value&) { names.push_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));  // byte order
  int sum = 0;
  ForEachJsonMember(s.root["a"], [&](std::string name, Json::Value& v) {
    EXPECT_TRUE(name.empty());
    sum += v.asInt();
  });
  EXPECT_EQ(sum, 15);
  int calls = 0;
  ForEachJsonMember(s.root["b"], [&](std::string, Json::Value&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

// A child saves in a loop and is killed at some point of it; whatever moment
// the kill hits, the store on disk always loads whole.
TEST_F(StoreTest, KilledWriterNeverLeavesAnUnreadableStore) {
  const fs::path path = File("killed.jss");
  for (int round = 0; round < 20; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      ZeJsonSetting s(L"mutex_test_killed");
      s.Load(path.string());
      Json::Value big(Json::arrayValue);
      for (int i = 0; i < 20000; ++i) big.append(i);
      s.root["payload"] = big;
      for (int i = 0;; ++i) {
        s.SetInt("n", i);
        s.Save();
        char c = 1;
        if (write(ready[1], &c, 1) != 1) _exit(0);
      }
    }
    close(ready[1]);
    // Wait for round + 1 completed saves, then kill while the next one runs.
    char c;
    for (int k = 0; k <= round; ++k) ASSERT_EQ(read(ready[0], &c, 1), 1);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready[0]);
    ZeJsonSetting check(L"mutex_test_killed");  // the dead child's lock is free
    ASSERT_TRUE(check.Load(path.string())) << "round " << round;
    EXPECT_GE(check.GetInt("n", -1), round);
    EXPECT_EQ(check.root["payload"].size(), 20000u);
  }
}

// Two processes add one to the same key, each under the store's mutex held
// across its load and save: no increment is lost.
TEST_F(StoreTest, TwoProcessesIncrementingLoseNothing) {
  const fs::path path = File("count.jss");
  constexpr int kEach = 150;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t kids[2];
  for (auto& pid : kids) {
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);  // starts when the parent closes the pipe
      ZeJsonSetting s(L"mutex_test_count");
      for (int i = 0; i < kEach; ++i) {
        s.LockFile();
        s.Load(path.string());
        s.SetInt("n", s.GetInt("n", 0) + 1);
        bool ok = s.Save();
        s.UnlockFile();
        if (!ok) _exit(2);
      }
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);  // both children start together
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ZeJsonSetting s(L"mutex_test_count");
  ASSERT_TRUE(s.Load(path.string()));
  EXPECT_EQ(s.GetInt("n", 0), 2 * kEach);
}

TEST_F(StoreTest, GlobalStoresCountEveryStart) {
  // The agent keeps the folders of its first use in this process.
  const fs::path roaming = fs::path(GetFileAgent()->RoamingPathUtf8(L"rmglobal.jss"));
  fs::create_directories(roaming.parent_path());
  fs::remove(roaming);
  // First start: no roaming file.
  OpenGlobalSettingsStores();
  ASSERT_NE(GlobalSettings, nullptr);
  ASSERT_NE(RoamingGlobalSettings, nullptr);
  EXPECT_EQ(g_AppRuntimeInfo.RoamingRunCount, 1);
  EXPECT_EQ(RoamingGlobalSettings->Path(), GetFileAgent()->RoamingPath(L"rmglobal.jss"));
  EXPECT_EQ(GlobalSettings->Path(), GetFileAgent()->LocalPath(L"lcglobal.jss"));
  // The count was saved at once: the next start sees it even without another save.
  delete GlobalSettings;  // what the end of the first process would free
  delete RoamingGlobalSettings;
  OpenGlobalSettingsStores();
  EXPECT_EQ(g_AppRuntimeInfo.RoamingRunCount, 2);
  EXPECT_EQ(Slurp(roaming), "{\"rc\":2}\r\n");
  delete GlobalSettings;
  delete RoamingGlobalSettings;
  GlobalSettings = RoamingGlobalSettings = nullptr;
}
