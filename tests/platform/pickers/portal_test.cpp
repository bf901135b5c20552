// The portal provider against fake-portal on a private bus: the four kinds of
// pick round trip with the options the portal saw; bad answers are dropped.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dbus/test_bus.h"
#include "platform/pickers/pickers.h"

using namespace vp;
using namespace vp::pickers;
namespace fs = std::filesystem;

namespace {

// A fallback that records that it was asked and answers one path.
struct RecordingProvider : PickerProviderBase {
  // The tests compare this count exactly to tell whether the portal or the fallback served a pick.
  int calls = 0;
  fs::path answer;
  Task<PickResult> Pick(const PickRequest&, Dispatcher*, CancellationToken) override {
    ++calls;
    // The task is already finished on return, and the answer is the same whatever was asked.
    return TaskFromResult(PickResult{answer});
  }
};

// Each test gets a private bus, a connection to it and a folder of small files. bus_ is declared
// first, so it is destroyed last, after the portal child and the connection that use it.
class PickerPortal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without a bus.
    ASSERT_TRUE(bus_.Ok()) << "dbus-daemon --session did not start";
    conn_ = dbus::Connection::ConnectAsync(bus_.Address()).Get();
    // The process id keeps test processes running side by side out of each other's folder.
    dir_ = fs::temp_directory_path() / ("vp-portal-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    // The names serve the filter and URI cases: an extension in capitals, a type that .mp4 filters
    // refuse, and a name whose URI needs %20.
    for (auto n : {"a.mp4", "B.MKV", "c.txt", "with space.mp4"}) std::ofstream(dir_ / n) << "x";
    fallback_ = std::make_shared<RecordingProvider>();
    fallback_->answer = dir_ / "sub";
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool StartPortal(std::vector<std::string> args) {
    args.insert(args.begin(), VP_FAKE_PORTAL);
    if (!portal_.Start(args, {"DBUS_SESSION_BUS_ADDRESS=" + bus_.Address()})) return false;
    // Waiting for this line means no pick is sent before the portal is up. It is consumed here, so
    // the next ReadLine() gives the first request.
    return portal_.ReadLine().rfind("ready:", 0) == 0;
  }
  // Makes a new provider for the pick and waits for its end. A pick that times out returns empty,
  // which looks like a cancel, but the EXPECT has failed the test by then.
  PickResult Run(const PickRequest& r) {
    PortalPickerProvider p(conn_, fallback_);
    auto t = p.Pick(r, nullptr, {});
    EXPECT_TRUE(t.WaitFor(std::chrono::seconds(10))) << "the pick never ended";
    return t.IsDone() ? t.Get() : PickResult{};
  }
  std::string Uri(const std::string& name) { return "file://" + (dir_ / name).string(); }

  vptest::PrivateBus bus_;
  std::shared_ptr<dbus::Connection> conn_;
  vptest::Child portal_;
  fs::path dir_;
  std::shared_ptr<RecordingProvider> fallback_;
};

PickRequest Open(std::vector<std::wstring> filter, PickKind k = PickKind::Open) {
  PickRequest r;
  r.kind = k;
  r.filter = std::move(filter);
  return r;
}

}  // namespace

TEST_F(PickerPortal, TheFourKindsRoundTripWithTheOptionsThePortalSaw) {
  PickRequest save;
  save.kind = PickKind::Save;
  save.choices = {{L"Play List File", {L".vmppl"}}};
  save.suggestedName = L"MediaPlayList";
  // answers holds the URI tails the portal sends and picked the file names expected back; they
  // differ only in the percent-decoded row. In request_line each extension gives a lower-case and
  // an upper-case glob, so .MKV becomes *.mkv,*.MKV, while "*" gives no filters at all. The save
  // row takes its globs from choices, not from filter.
  struct Case {
    const char* what;
    PickRequest request;
    std::vector<std::string> answers;
    std::vector<std::string> picked;
    std::string request_line;
  } cases[] = {
      {"open", Open({L".mp4", L".mkv"}), {"a.mp4"}, {"a.mp4"},
       "request: OpenFile multiple=0 directory=0 filters=*.mp4,*.MP4,*.mkv,*.MKV"},
      {"open many", Open({L".mp4", L".MKV"}, PickKind::OpenMany), {"a.mp4", "B.MKV"}, {"a.mp4", "B.MKV"},
       "request: OpenFile multiple=1 directory=0 filters=*.mp4,*.MP4,*.mkv,*.MKV"},
      {"any type", Open({L"*"}), {"c.txt"}, {"c.txt"}, "request: OpenFile multiple=0 directory=0 filters="},
      {"folder", Open({}, PickKind::Folder), {"sub"}, {"sub"}, "request: OpenFile multiple=0 directory=1 filters="},
      {"save", save, {"new.vmppl"}, {"new.vmppl"}, "request: SaveFile current_name=MediaPlayList filters=*.vmppl,*.VMPPL"},
      {"percent-decoded", Open({L".mp4"}), {"with%20space.mp4"}, {"with space.mp4"},
       "request: OpenFile multiple=0 directory=0 filters=*.mp4,*.MP4"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (auto& a : c.answers) args.insert(args.end(), {"--answer", "file://" + dir_.string() + "/" + a});
    ASSERT_TRUE(StartPortal(args));
    PickResult got = Run(c.request);
    EXPECT_EQ(portal_.ReadLine(), c.request_line);
    std::vector<fs::path> want;
    for (auto& p : c.picked) want.push_back(dir_ / p);
    EXPECT_EQ(got, want);
    // The next row needs a portal started with its own answers.
    portal_.Stop();
  }
  // The folder row counts too: this portal takes folder picks itself, unlike the version 2 one
  // below.
  EXPECT_EQ(fallback_->calls, 0);
}

TEST_F(PickerPortal, ResponsesOtherThanZeroCancel) {
  for (const char* code : {"1", "2"}) {
    SCOPED_TRACE(code);
    // A good file is sent along with the code, so an empty pick can only come from the code.
    ASSERT_TRUE(StartPortal({"--response", code, "--answer", Uri("a.mp4")}));
    EXPECT_TRUE(Run(Open({L".mp4"})).empty());
    portal_.Stop();
  }
}

TEST_F(PickerPortal, AnswersThatAreNotWhatWasAskedAreDropped) {
  // Each bad answer alone leaves the pick empty (a cancel); beside a good one only the good one stays.
  fs::path missing = dir_ / "gone.mp4";
  // Some rows point at a.mp4, which exists, and must still be refused: the dot-dot path resolves
  // to it, and a path cut at the decoded NUL would end there.
  struct Case {
    const char* what;
    std::string uri;
  } bad[] = {
      {"https", "https://example.com/a.mp4"},
      {"relative", "file:a.mp4"},
      {"other host", "file://server/" + (dir_ / "a.mp4").string()},
      {"missing", "file://" + missing.string()},
      {"folder for an open", Uri("sub")},
      {"other type", Uri("c.txt")},
      {"NUL", "file://" + dir_.string() + "/a.mp4%00.mp4"},
      {"dot-dot", "file://" + dir_.string() + "/sub/../a.mp4"},
  };
  for (auto& c : bad) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StartPortal({"--answer", c.uri}));
    EXPECT_TRUE(Run(Open({L".mp4"})).empty());
    portal_.Stop();
    // The bad answer comes first, so this also shows that it does not end the handling of those
    // after it.
    ASSERT_TRUE(StartPortal({"--answer", c.uri, "--answer", Uri("a.mp4")}));
    EXPECT_EQ(Run(Open({L".mp4"}, PickKind::OpenMany)), PickResult{dir_ / "a.mp4"});
    portal_.Stop();
  }
  // A save needs an existing folder to write in.
  ASSERT_TRUE(StartPortal({"--answer", "file://" + (dir_ / "nofolder" / "x.vmppl").string()}));
  // "nofolder" is never created. The save row of the first test also names a file that does not
  // exist yet, but its folder does, and that pick succeeds.
  PickRequest save;
  save.kind = PickKind::Save;
  save.choices = {{L"Play List File", {L".vmppl"}}};
  EXPECT_TRUE(Run(save).empty());
}

// The directory option of OpenFile came with version 3 of the file chooser portal, so an older
// portal cannot be asked for a folder.
TEST_F(PickerPortal, VersionTwoSendsAFolderPickInApp) {
  ASSERT_TRUE(StartPortal({"--version", "2", "--answer", Uri("sub")}));
  EXPECT_EQ(Run(Open({}, PickKind::Folder)), PickResult{dir_ / "sub"});
  // Portal and fallback would both answer "sub", so only the count shows who did.
  EXPECT_EQ(fallback_->calls, 1);
  // The portal never saw a request; an open still goes to it.
  EXPECT_EQ(Run(Open({L".mp4"})), PickResult{});
  // The open came back empty because the portal's answer is a folder. This is the first line read
  // since "ready:", so a folder request sent earlier would have turned up here instead.
  EXPECT_EQ(portal_.ReadLine(), "request: OpenFile multiple=0 directory=0 filters=*.mp4,*.MP4");
}

TEST_F(PickerPortal, ThePortalLeavingOrTheCallerCancellingEndsThePick) {
  ASSERT_TRUE(StartPortal({"--leave"}));
  EXPECT_TRUE(Run(Open({L".mp4"})).empty());

  ASSERT_TRUE(StartPortal({"--silent"}));
  // Run() waits for the end of the pick, so the provider is used directly here to keep the task in
  // flight and pass a token.
  PortalPickerProvider p(conn_, fallback_);
  CancellationTokenSource cts;
  auto t = p.Pick(Open({L".mp4"}), nullptr, cts.Token());
  // Reading the request first makes sure the pick is waiting on the portal when it is cancelled,
  // not still on its way there.
  EXPECT_EQ(portal_.ReadLine(), "request: OpenFile multiple=0 directory=0 filters=*.mp4,*.MP4");
  EXPECT_FALSE(t.IsDone());
  cts.Cancel();
  ASSERT_TRUE(t.WaitFor(std::chrono::seconds(10)));
  EXPECT_TRUE(t.Get().empty());
}

TEST(PickerFilters, GlobsNamesAndUris) {
  // The dot is optional in a filter: "MKV" gives the same globs as ".mkv" would.
  EXPECT_EQ(FilterGlobs({L".mp4", L"MKV"}), (std::vector<std::string>{"*.mp4", "*.MP4", "*.mkv", "*.MKV"}));
  EXPECT_TRUE(FilterGlobs({L".mp4", L"*"}).empty());
  EXPECT_TRUE(PassesFilter("x/B.MKV", {L".mkv"}));
  // A name without a dot has no extension, even when the whole name spells one.
  EXPECT_FALSE(PassesFilter("x/mkv", {L".mkv"}));
  // Runs of digits compare as numbers, 2 before 10, and letters without regard to case: plain byte
  // order would put "B" before "a".
  EXPECT_TRUE(NaturalLess("f2.mp4", "f10.mp4"));
  EXPECT_TRUE(NaturalLess("a.mp4", "B.MKV"));
  EXPECT_FALSE(NaturalLess("f10.mp4", "f9.mp4"));
  EXPECT_EQ(WithSaveExtension(L"list", {L".vmppl"}), L"list.vmppl");
  EXPECT_EQ(WithSaveExtension(L"list.VMPPL", {L".vmppl"}), L"list.VMPPL");
  // A foreign extension is kept and the right one added after it; one that matches in another
  // case, as above, is left alone.
  EXPECT_EQ(WithSaveExtension(L"list.txt", {L".vmppl"}), L"list.txt.vmppl");
  fs::path p;
  // %2F turns into a real separator and %C3%A9 into the two UTF-8 bytes of one letter.
  EXPECT_TRUE(LocalPathFromUri("file:///a%2Fb/%C3%A9", p));
  EXPECT_EQ(p, fs::path("/a/b/\xC3\xA9"));
  EXPECT_TRUE(LocalPathFromUri("file://localhost/x", p));
  // An escape cut short fails the whole URI.
  EXPECT_FALSE(LocalPathFromUri("file:///x%2", p));
}
