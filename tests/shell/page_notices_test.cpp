// The notice panel of the main page on fakes, against a small HTTP server on
// 127.0.0.1 inside the test: the fetch and its address, what the title of the
// notice page shows, answers that fail (404, a stall, 100 MiB), the panel's
// show and hide, and the start-up tick.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <mutex>

#include "tests/shell/page_test_util.h"

using namespace Quenda;
using namespace pagetest;
using vp::ui::Visibility;

namespace {

// One connection at a time: reads the request and gives the answer the test set.
class NoticeServer {
 public:
  // Plain sends the answer's own body. Stall reads the request and sends nothing back. The two
  // huge kinds ignore the body and stream 100 MiB, and they differ only in whether Content-Length
  // announces that size first.
  enum class Kind { Plain, Stall, Huge, HugeWithoutLength };
  // The tables fill this by position as {status, body, kind}, so the order of the members matters.
  struct Answer {
    int status = 200;
    std::string body;
    Kind kind = Kind::Plain;
  };

  // Binding to port 0 lets the system choose a free port, which getsockname then reads back for
  // Url(). Any failure on the way returns early with port_ still 0 and no thread started, and
  // Running() reports exactly that.
  NoticeServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0) return;
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // The loops notice stop_ after at most one 20 ms poll while they wait. The join comes before the
  // close, so the thread cannot poll or accept on a descriptor that is already closed.
  ~NoticeServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool Running() const { return port_ != 0; }
  std::string Url(const std::string& path = "/notice") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Serve() copies the answer once a request's header is complete, so a change made here applies
  // to the next such request and not to one already being answered.
  void Set(Answer a) {
    std::lock_guard<std::mutex> l(m_);
    answer_ = std::move(a);
  }
  int Hits() const { return hits_; }
  std::string LastTarget() {
    std::lock_guard<std::mutex> l(m_);
    return target_;
  }

 private:
  // poll also returns a positive value for a hang-up or an error, so callers must still check what
  // recv or accept gives them. A time-out and a failed poll both count as not readable.
  bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
  }
  // The 20 ms wait bounds how long a stop goes unnoticed between connections. A connection is
  // served to its end before the next accept, and later clients wait in the listen backlog.
  void Run() {
    while (!stop_) {
      if (!Readable(fd_, 20)) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      Serve(c);
      ::close(c);
    }
  }
  void Serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && !stop_) {
      if (!Readable(c, 20)) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      // A client that leaves before the blank line ending its header is not counted as a hit and
      // leaves the last target unchanged.
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    Answer a;
    {
      std::lock_guard<std::mutex> l(m_);
      // The target lies between the first two blanks of the request line. For "GET /notice
      // HTTP/1.1" they are at 3 and 11, so substr(4, 7) gives "/notice".
      const std::size_t sp = request.find(' '), sp2 = request.find(' ', sp + 1);
      target_ = sp == std::string::npos ? "" : request.substr(sp + 1, sp2 - sp - 1);
      a = answer_;
    }
    // Counted after the target is stored and before anything is sent. A test that sees the count
    // rise can therefore read the matching target, and a stalled request counts too.
    ++hits_;
    if (a.kind == Kind::Stall) {  // holds the connection until the client gives up
      while (!stop_) {
        // Bytes that still arrive are thrown away. A result of 0 means the client closed the
        // connection, which ends the stall, and polling first keeps the loop responsive to stop_.
        if (Readable(c, 20) && ::recv(c, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    const std::uint64_t size = a.kind == Kind::Plain ? a.body.size() : 100ull << 20;
    std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nContent-Type: text/html; charset=utf-8\r\n";
    if (a.kind != Kind::HugeWithoutLength) head += "Content-Length: " + std::to_string(size) + "\r\n";
    // Without a Content-Length the client can tell the end of the body only by the connection
    // closing, which Run() does once Serve() returns.
    head += "Connection: close\r\n\r\n";
    if (!SendAll(c, head)) return;
    if (a.kind == Kind::Plain) {
      SendAll(c, a.body);
      return;
    }
    // The body goes out as 64 KiB chunks, 1600 of them for the full 100 MiB. A client with the 1
    // MiB cap of NoticePage() has reached its limit after 16.
    const std::string chunk(64 << 10, 'a');
    for (std::uint64_t sent = 0; sent < size && !stop_; sent += chunk.size())
      if (!SendAll(c, chunk)) return;  // the client stopped reading
  }
  // send may accept only part of the data, so the loop goes on from the offset reached.
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // could end the whole test process.
  bool SendAll(int c, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> hits_{0};
  // Guards answer_ and target_, which the test and the server thread share. The flag and the
  // counter are atomic instead, and port_ is written before the thread starts.
  std::mutex m_;
  Answer answer_;
  std::string target_;
  std::thread thread_;
};

std::string Html(const std::string& title, const std::string& body = "<p>Hello</p>") {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

}  // namespace

// Each test gets a new fixture and so its own server, with a new port and a hit count starting at
// 0.
class PageNotices : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(server.Running());
    savedBuild = g_AppRuntimeInfo.VersionBuild;
    savedRuns = g_AppRuntimeInfo.RoamingRunCount;
    savedContract = AppEnvironment.HighestApiContract;
    // The tests rely on these numbers: titles are compared with build 100, and the query is
    // expected to carry v100, api7 and r=7.
    g_AppRuntimeInfo.VersionBuild = 100;
    g_AppRuntimeInfo.RoamingRunCount = 7;
    AppEnvironment.HighestApiContract = 7;
    // The flag is static and outlives a page, so a start-up notice in an earlier test would
    // otherwise suppress the one expected here.
    DirectXPage::StartupNoticeShown = false;
    SetNoticeUrl(server.Url());
  }
  void TearDown() override {
    PageTest::TearDown();
    g_AppRuntimeInfo.VersionBuild = savedBuild;
    g_AppRuntimeInfo.RoamingRunCount = savedRuns;
    AppEnvironment.HighestApiContract = savedContract;
    DirectXPage::StartupNoticeShown = false;
  }
  void SetNoticeUrl(const std::string& url) { (*GlobalSettings)["miscNoticeUrl"] = url; }
  // A main page that fetches with a short time-out and a 1 MiB cap.
  DirectXPage& NoticePage() {
    // The history area belongs to the notice here, not to the start's history.
    GlobalSettings->SetInt("autoShowHistory", 0);
    auto& p = MakePage();
    p.SetNoticeFetchLimits(400, 1u << 20);
    return p;
  }
  // Shows the panel and waits for the load to be handled.
  bool ShowAndLoad(DirectXPage& p) {
    p.ShowNoticePanel(true);
    // Works for a page's first load only, since it waits for the count to be exactly 1. Failed
    // answers raise the count as well. The extra Pump() runs whatever handling the load has
    // queued, and the comma expression then yields true.
    return PumpUntil([&] { return p.NoticeLoads() == 1; }, 10000) && (Pump(), true);
  }
  // Text left in a hidden message panel counts as no message.
  std::wstring Message(DirectXPage& p) {
    return p.Elements().grMessage->GetVisibility() == Visibility::Visible ? p.Elements().tbMessage->Text() : L"";
  }
  // The close button and the link take turns: the link is visible exactly while the panel is
  // hidden, which leaves a way to open it again. The host's border exists only with the panel.
  void ExpectPanelShown(DirectXPage& p, bool shown) {
    const auto& e = p.Elements();
    EXPECT_EQ(e.btnNoticeClose->GetVisibility(), shown ? Visibility::Visible : Visibility::Collapsed);
    EXPECT_EQ(e.hlMoreLink->GetVisibility(), shown ? Visibility::Collapsed : Visibility::Visible);
    EXPECT_EQ(e.tbNotice->GetVisibility(), shown ? Visibility::Visible : Visibility::Collapsed);
    EXPECT_EQ(e.bdListHost->BorderThickness.Left, shown ? 1.0 : 0.0);
    EXPECT_EQ(e.bdListHost->BorderBrush.has_value(), shown);
  }

  NoticeServer server;
  int savedBuild = 0, savedRuns = 0, savedContract = 1;
};

// --- the title of the notice page -------------------------------------------------

TEST_F(PageNotices, TitleTable) {
  using K = NoticeServer::Kind;
  struct Row {
    const char* what;
    NoticeServer::Answer answer;
    std::wstring message;  // the timed message after the load ("" none)
    bool historyShown;
  };
  // The title is trimmed, then must be exactly NOTICE or a whole number above build 100. "404 Not
  // Found" fails because text follows the number, and 99999999999 because it exceeds 32 bits. The
  // 404 and 500 rows carry titles that would give a message with status 200, which shows that the
  // status is decisive.
  const std::vector<Row> rows = {
      {"notice", {200, Html("NOTICE")}, L"New Notification", true},
      {"notice with blanks", {200, Html("\n  NOTICE ")}, L"New Notification", true},
      {"other case", {200, Html("Notice")}, L"", false},
      {"build above", {200, Html("101")}, L"New BUILD(101) available!", false},
      {"far above", {200, Html("2147483647")}, L"New BUILD(2147483647) available!", false},
      {"at the build", {200, Html("100")}, L"", false},
      {"below", {200, Html("99")}, L"", false},
      {"no digits", {200, Html("abc")}, L"", false},
      {"negative", {200, Html("-5")}, L"", false},
      {"number then text", {200, Html("404 Not Found")}, L"", false},
      {"plus sign", {200, Html("+102")}, L"New BUILD(102) available!", false},
      {"zero", {200, Html("0")}, L"", false},
      {"too large", {200, Html("99999999999")}, L"", false},
      {"empty title", {200, Html("")}, L"", false},
      {"no title", {200, "<p>just text</p>"}, L"", false},
      {"404 answer", {404, Html("9999")}, L"", false},
      {"500 answer", {500, Html("NOTICE")}, L"", false},
      {"100 MiB", {200, "", K::Huge}, L"", false},
      {"100 MiB, no length", {200, "", K::HugeWithoutLength}, L"", false},
      {"stalled", {200, "", K::Stall}, L"", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    server.Set(r.answer);
    auto& p = NoticePage();
    ASSERT_TRUE(ShowAndLoad(p));
    EXPECT_EQ(Message(p), r.message);
    EXPECT_EQ(p.Elements().grHistoryArea->GetVisibility(), r.historyShown ? Visibility::Visible : Visibility::Collapsed);
    // Every completed load sets the link's text.
    EXPECT_EQ(p.Elements().hlMoreLink->ContentText(), L"What's new");
    // The huge and stalled rows keep status 200, so the kind has to be checked as well.
    const bool failed = r.answer.status != 200 || r.answer.kind != NoticeServer::Kind::Plain;
    if (failed) {
      EXPECT_EQ(p.Elements().tbNotice->Text(), L"");  // nothing of an error page shows
    }
    page.reset();
  }
}

TEST_F(PageNotices, AddressWithTheQueryAndOnlyAllowedSchemes) {
  ::setenv("LC_ALL", "en_GB.UTF-8", 1);
  server.Set({200, Html("1")});
  // The page is made while LC_ALL is set, and RegionCode() still gives GB after the variable is
  // gone, so the region is not read from the environment at each call.
  auto& p = NoticePage();
  ::unsetenv("LC_ALL");
  EXPECT_EQ(p.RegionCode(), L"GB");
  ASSERT_TRUE(ShowAndLoad(p));
  EXPECT_EQ(server.LastTarget(), "/notice?b=v100.GB.api7&r=7");
  page.reset();

  struct Row {
    std::string url;
    // Whether the page accepts the address at all; the loop only looks at NoticeAddress() and
    // shows no panel.
    bool fetched;
  };
  // https is accepted for any host and in any letter case, plain http only for the loopback
  // address. The row with a longer name that begins like that address shows that the whole host is
  // compared, not a prefix. A blank inside the address refuses it.
  const std::vector<Row> rows = {
      {"https://notices.example.org/n", true},
      {"HTTPS://notices.example.org/n", true},
      {"http://notices.example.org/n", false},
      {"http://127.0.0.1.example.org/n", false},
      {"http://127.0.0.1:8080/n", true},
      {"ftp://notices.example.org/n", false},
      {"file:///etc/passwd", false},
      {"https://notices.example.org/a b", false},
      {"", false},
  };
  for (const auto& r : rows) {
    SetNoticeUrl(r.url);
    auto& q = MakePage();
    EXPECT_EQ(q.NoticeAddress().empty(), !r.fetched) << r.url;
    page.reset();
  }
  (*GlobalSettings)["miscNoticeUrl"] = 5;  // not a text
  EXPECT_EQ(MakePage().NoticeAddress(), L"");
}

TEST_F(PageNotices, NoAddressMakesNoRequest) {
  // One round has no key at all, the other a key with an empty text. Neither gives an address to
  // fetch.
  for (bool present : {false, true}) {
    GlobalSettings->root.removeMember("miscNoticeUrl");
    if (present) SetNoticeUrl("");
    auto& p = NoticePage();
    p.ShowNoticePanel(true);
    Pump();
    EXPECT_EQ(p.NoticeFetches(), 0);
    ExpectPanelShown(p, true);  // the panel shows, empty
    // Reading the address adds no key to the store.
    EXPECT_EQ(GlobalSettings->HasKey("miscNoticeUrl"), present);
    page.reset();
  }
  EXPECT_EQ(server.Hits(), 0);
}

TEST_F(PageNotices, TitleAndVisibleTextShowInThePanel) {
  // The title becomes the first line and each block starts a new one. Runs of white space shrink
  // to one blank, while style, script and comments vanish. Known entities are decoded, but &bogus;
  // and the bare & stay as written.
  server.Set({200,
              "<!DOCTYPE html><html><head><title> Notes &amp; news </title><style>p{color:red}</style>"
              "<script>var x = '<p>no</p>';</script></head><body><h1>Build&#32;12</h1>"
              "<p>Fish &lt;&amp;&gt; chips,\n   &quot;fresh&quot;</p><!-- not <b>shown</b> -->"
              "<p>caf\xC3\xA9 &#233;&#x263A; &bogus; a&b</p></body></html>"});
  auto& p = NoticePage();
  ASSERT_TRUE(ShowAndLoad(p));
  EXPECT_EQ(p.Elements().tbNotice->Text(),
            L"Notes & news\nBuild 12\nFish <&> chips, \"fresh\"\ncaf\u00E9 \u00E9\u263A &bogus; a&b");
  EXPECT_EQ(Message(p), L"");
}

TEST_F(PageNotices, ParsedTextIsCappedAndClean) {
  const std::string many(100000, 'x');
  struct Row {
    std::string html;
    std::wstring title, text;
  };
  // Titles stop at 200 characters and text at 4000. Control character 1 is dropped, while code 0
  // and 1114112, one past the last Unicode code point, become U+FFFD. The literal is split after
  // \x01 because the following b would be read as another hex digit. A "<" followed by a blank or
  // the end is plain text.
  const std::vector<Row> rows = {
      {"<title>" + many + "</title>", std::wstring(200, L'x'), L""},
      {"<body>" + many + "</body>", L"", std::wstring(4000, L'x')},
      {"<title>a\x01" "b&#0;c&#1114112;d</title>", L"ab\uFFFDc\uFFFDd", L""},
      {"<title>unterminated", L"unterminated", L""},
      {"a <b>bold</b>word < 3 <", L"", L"a boldword < 3 <"},
      {"<TITLE>Upper</TITLE><P>one<BR>two", L"Upper", L"one\ntwo"},
  };
  for (const auto& r : rows) {
    // This local hides the fixture's page; the parser is static and needs no page object.
    const auto page = DirectXPage::ParseNoticePage(r.html);
    EXPECT_EQ(page.title, r.title) << r.html.substr(0, 60);
    EXPECT_EQ(page.text, r.text) << r.html.substr(0, 60);
  }
}

// --- the panel --------------------------------------------------------------------

TEST_F(PageNotices, ShowTwiceFetchesOnceAndHideBeforeAnyShow) {
  server.Set({200, Html("x")});
  auto& p = NoticePage();
  p.ShowNoticePanel(false);  // before any show
  ExpectPanelShown(p, false);
  EXPECT_EQ(p.NoticeFetches(), 0);
  ASSERT_TRUE(ShowAndLoad(p));
  p.ShowNoticePanel(true);
  ExpectPanelShown(p, true);
  EXPECT_EQ(p.Elements().grListHost->GetVerticalAlignment(), vp::ui::VerticalAlignment::Stretch);
  EXPECT_EQ(p.Elements().tbNotice->Margin().Left, 2.0);
  p.ShowNoticePanel(false);
  ExpectPanelShown(p, false);
  p.Elements().hlMoreLink->PerformClick();  // the link shows the panel again, without a new fetch
  ExpectPanelShown(p, true);
  Pump();
  // The three counts cover the page's requests, what reached the server and the results handled,
  // so a repeated fetch would show in at least one of them.
  EXPECT_EQ(p.NoticeFetches(), 1);
  EXPECT_EQ(server.Hits(), 1);
  EXPECT_EQ(p.NoticeLoads(), 1);
  p.OnNoticeElementTapped(p.Elements().tbTitle.get());  // any other element: nothing
  ExpectPanelShown(p, true);
}

TEST_F(PageNotices, AnswerAfterThePageWentTouchesNothing) {
  // The answer is back and its result waits on the dispatcher when the page goes.
  server.Set({200, Html("NOTICE")});
  auto& p = NoticePage();
  // These copies keep the elements alive after page.reset(), so they can still be examined. The
  // title NOTICE is used because handling it would make both of them visible.
  const auto message = p.Elements().grMessage;
  const auto history = p.Elements().grHistoryArea;
  p.ShowNoticePanel(true);
  // Waits until the result is queued but does not run it. The page is destroyed next, and only
  // then does Pump() run the queued work.
  ASSERT_TRUE(dispatcher.WaitForWork(std::chrono::seconds(10)));
  page.reset();
  Pump();
  EXPECT_EQ(message->GetVisibility(), Visibility::Collapsed);
  EXPECT_EQ(history->GetVisibility(), Visibility::Collapsed);

  // A page that goes during a stalled fetch gives the transfer up.
  server.Set({200, "", NoticeServer::Kind::Stall});
  auto& q = MakePage();
  const auto link = q.Elements().hlMoreLink;
  // The long time-out keeps the fetch from ending by itself during the test, so it is still in
  // progress when the page goes.
  q.SetNoticeFetchLimits(60000, 1u << 20);
  q.ShowNoticePanel(true);
  // The first fetch was hit 1, so a count of 2 means the stalled request has arrived and is being
  // held.
  ASSERT_TRUE(PumpUntil([&] { return server.Hits() == 2; }));
  page.reset();
  Pump();
  EXPECT_EQ(link->ContentText(), L"Notices");  // no completion came
}

TEST_F(PageNotices, RegionCodeFromTheLocale) {
  struct Row {
    // Null leaves the variable unset, which differs from an empty text.
    const char *all, *lang;
    const wchar_t* code;
  };
  const Row rows[] = {
      {"en_GB.UTF-8", "de_DE.UTF-8", L"GB"}, {nullptr, "de_AT@euro", L"AT"}, {"", "pt_br", L"BR"},
      {"C", "en_US.UTF-8", L"??"},           {nullptr, nullptr, L"??"},      {nullptr, "es_419.UTF-8", L"??"},
      {nullptr, "en_G1", L"??"},             {nullptr, "POSIX", L"??"},
  };
  const char* savedLang = std::getenv("LANG");
  // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
  const std::string lang = savedLang ? savedLang : "";
  for (const auto& r : rows) {
    if (r.all) ::setenv("LC_ALL", r.all, 1); else ::unsetenv("LC_ALL");
    if (r.lang) ::setenv("LANG", r.lang, 1); else ::unsetenv("LANG");
    EXPECT_EQ(DirectXPage::LocaleRegionCode(), r.code) << (r.all ? r.all : "-") << " " << (r.lang ? r.lang : "-");
  }
  ::unsetenv("LC_ALL");
  if (savedLang) ::setenv("LANG", lang.c_str(), 1); else ::unsetenv("LANG");
}

// --- the start-up tick and the notice area ------------------------------------------

TEST_F(PageNotices, StartUpTickShowsThePanelOncePerProcess) {
  server.Set({200, Html("x")});
  struct Row {
    bool main;
    int hideInst;
    int dayCount;
    bool shown;   // the panel shows after the start-up tick
    bool loads;   // the notice page is fetched
  };
  const Row rows[] = {
      {true, 0, 0, true, true},
      {true, 1, 0, false, true},  // hidden again at once; the page still loads
      {false, 0, 0, false, false},
      {true, 0, 1, false, false},  // not the first start of the day
  };
  // The server's count runs on across the rows, so the expected total grows only for rows that
  // load.
  int hits = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.main << r.hideInst << r.dayCount);
    DirectXPage::StartupNoticeShown = false;
    GlobalSettings->SetInt("HideInst", r.hideInst);
    GlobalSettings->SetInt("rtDayCount", r.dayCount);
    auto& p = MakePage(r.main);
    p.SetNoticeFetchLimits(2000, 1u << 20);
    while (p.UiTicks() < DirectXPage::kStartupNoticeTick - 1) p.OnUiTimerTick();
    // One tick before the limit nothing has been fetched yet; the next call is the tick that
    // decides.
    EXPECT_EQ(p.NoticeFetches(), 0);
    p.OnUiTimerTick();
    ExpectPanelShown(p, r.shown);
    EXPECT_EQ(p.NoticeFetches(), r.loads ? 1 : 0);
    if (r.hideInst) {
      EXPECT_EQ(p.Elements().grListHost->GetVerticalAlignment(), vp::ui::VerticalAlignment::Top);
    }
    if (r.loads) {
      ASSERT_TRUE(PumpUntil([&] { return p.NoticeLoads() == 1; }));
      EXPECT_EQ(server.Hits(), ++hits);
    }
    page.reset();
  }
  // A second main page in the same process does not show it again.
  DirectXPage::StartupNoticeShown = false;
  GlobalSettings->SetInt("HideInst", 0);
  GlobalSettings->SetInt("rtDayCount", 0);
  auto& first = MakePage();
  for (std::uint64_t i = 0; i < DirectXPage::kStartupNoticeTick; ++i) first.OnUiTimerTick();
  ExpectPanelShown(first, true);
  page.reset();
  auto& second = MakePage();
  // The new page counts its ticks from the start, and the extra five go past the limit, so it is
  // the static flag that keeps the panel hidden.
  for (std::uint64_t i = 0; i < DirectXPage::kStartupNoticeTick + 5; ++i) second.OnUiTimerTick();
  ExpectPanelShown(second, false);
  EXPECT_EQ(second.NoticeFetches(), 0);
}

TEST_F(PageNotices, UpdateNoticeAreaSetsTheMinimumSize) {
  auto& p = MakePage();
  struct Row {
    bool first, hasVideo;
    int width, height;  // 0: unchanged
  };
  // The first flag gives 500 x 281 with or without video. Otherwise a page without video gets 500
  // x 100, and one with video leaves the minimum as it was.
  const Row rows[] = {{true, false, 500, 281}, {true, true, 500, 281}, {false, false, 500, 100}, {false, true, 0, 0}};
  for (const auto& r : rows) {
    // Cleared for each row, so that a 0 afterwards proves the call set nothing.
    view->minWidth = view->minHeight = 0;
    p.HasVideo = r.hasVideo;
    p.UpdateNoticeArea(r.first, false);
    EXPECT_EQ(view->minWidth, r.width) << r.first << r.hasVideo;
    EXPECT_EQ(view->minHeight, r.height) << r.first << r.hasVideo;
  }
}
