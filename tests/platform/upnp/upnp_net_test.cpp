// The home network inside the test's own network namespace: the control point
// against upnp-fake-device (discovery, Browse paging and sorting, hostile
// answers, a server file read to its end, casts accepted, refused and stopped).
#include <chrono>
#include <thread>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fake_device.h"
#include "media/random_access_stream.h"
#include "platform/core/text.h"
#include "platform/media/transport_controls.h"
#include "platform/storage/remote_storage.h"
#include "platform/storage/storage_file.h"
#include "platform/upnp/media_servers.h"
#include "platform/upnp/upnp.h"

namespace fs = std::filesystem;
using namespace vp::upnp;

namespace {

// Drives the control point, the remote folder queries and the casting classes against a device
// running as a child process. The usual order is to write the files, start the device, await its
// ready line, get the control point and then look the device up by its friendly name, which
// differs between tests so that each finds its own. Browsing goes on from DeviceInfo to a server
// folder, a query and its items; casting goes from a device through a picker to a connection. The
// lines the device prints show which requests really reached it.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/vp-upnp-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Creates missing parent folders, so a path such as Many/clip000.mp4 works at once. The content is
// filler and no playable video, which is enough where only names and sizes count.
void Write(const fs::path& p, std::size_t bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  std::string s(bytes, 'v');
  f << s;
}

// Returns null when there is no control point; the skipping itself is left to START_CONTROL_POINT.
ControlPoint* StartOrSkip() {
  ControlPoint* cp = ControlPoint::Get();
  return cp;
}

// The device of the type with the name, once it has answered.
std::optional<DeviceInfo> Await(ControlPoint* cp, const char* type, const std::string& name) {
  // Polls for up to 20 s and looks at the known devices before waiting, so a device that has
  // already answered is returned without delay.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& d : cp->Devices(type))
      if (d.friendlyName == name) return d;
    cp->WaitForDevice(type, std::chrono::milliseconds(100));
    // WaitForDevice knows only the type and may return at once for a device with another name; the
    // pause keeps the loop from spinning then.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so it must expand in
// the test body itself. It also declares cp there, which allows one use per scope.
#define START_CONTROL_POINT(cp)                                                        \
  ControlPoint* cp = StartOrSkip();                                                    \
  if (!cp) GTEST_SKIP() << "no home network here: " << ControlPoint::StartError();

std::string NameOf(const vp::QueryEntry& e) { return e.Path.filename().string(); }

// The server's root folder as a query folder.
vp::Ref<vp::QueryFolder> ServerFolder(const DeviceInfo& d) {
  vp::RemoteEntry e;
  auto root = MediaServerDevicesFolder();
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = root->CreateItemQueryWithOptions(o);
  std::uint32_t n = q->Count();
  // Items can be null, as the hostile listing below shows, so each is checked before its name is
  // read. The first server with the name wins.
  for (const auto& it : q->GetItems(0, n))
    if (it && NameOf(*it) == d.friendlyName) return vp::QueryFolder::FromRemotePath(it->Path);
  return nullptr;
}

// Looks among the direct children only, and f must not be null. The IsFolder check keeps a file of
// the same name from being taken for the folder.
vp::Ref<vp::QueryFolder> SubFolder(const vp::Ref<vp::QueryFolder>& f, const std::string& name) {
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = f->CreateItemQueryWithOptions(o);
  std::uint32_t n = q->Count();
  for (const auto& it : q->GetItems(0, n))
    if (it && it->IsFolder && NameOf(*it) == name) return vp::QueryFolder::FromRemotePath(it->Path);
  return nullptr;
}

// A folder of the named server once it has answered (null when it did not).
vp::Ref<vp::QueryFolder> ServerSubFolder(ControlPoint* cp, const std::string& server, const std::string& name) {
  auto d = Await(cp, kMediaServerType, server);
  return d ? SubFolder(ServerFolder(*d), name) : nullptr;
}

}  // namespace

// ---------------- discovery ----------------

TEST(Upnp, DiscoveryAndByebye) {
  // Declared before the device so that it is destroyed after it: the process has ended by the time
  // its folder is deleted.
  TempDir t;
  Write(t.path / "a.mp4", 10);
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Disc Server"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  std::mutex m;
  std::condition_variable cv;
  std::set<std::string> removed;
  // The event may arrive on another thread, so the set is changed under the mutex that the wait
  // below holds.
  cp->DeviceRemoved.Add([&](const std::string& udn) {
    std::lock_guard<std::mutex> g(m);
    removed.insert(udn);
    cv.notify_all();
  });
  auto d = Await(cp, kMediaServerType, "Disc Server");
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->Service(kContentDirectoryType));
  // The control address comes from the device's own description, so it must have the same origin
  // as the place that description was read from.
  EXPECT_TRUE(SameOrigin(d->Service(kContentDirectoryType)->controlUrl, d->location));
  dev.Stop();  // byebye
  std::unique_lock<std::mutex> g(m);
  // The predicate looks at the set first, so a removal that came before this wait is not missed.
  // It matches the UDN, since a friendly name need not be unique.
  cv.wait_for(g, std::chrono::seconds(20), [&] { return removed.count(d->udn) > 0; });
  EXPECT_TRUE(removed.count(d->udn));
  // The event alone is not enough: the device must also be gone from the list that later lookups
  // read.
  for (const auto& x : cp->Devices(kMediaServerType)) EXPECT_NE(x.udn, d->udn);
}

// ---------------- browsing ----------------

TEST(DlnaBrowse, PagesOfAHundredAndTwentyItems) {
  TempDir t;
  // 120 files make two full pages of 50 and a last one of 20. The zero-padded numbers make name
  // order the same as number order, which the checks on clip050 and clip119 depend on.
  for (int i = 0; i < 120; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clip%03d.mp4", i);
    Write(t.path / "Many" / name, 16);
  }
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Page Server"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  auto d = Await(cp, kMediaServerType, "Page Server");
  ASSERT_TRUE(d);
  auto many = SubFolder(ServerFolder(*d), "Many");
  ASSERT_TRUE(many);
  // Lines before this index belong to finding the server and the folder; only requests printed
  // after it are counted.
  std::size_t mark = dev.Lines().size();
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = many->CreateItemQueryWithOptions(o);
  EXPECT_EQ(q->Count(), 120u);  // from TotalMatches of the first page
  auto first = q->GetItems(0, 50);  // the first page is the one already read
  auto second = q->GetItems(50, 50);
  auto third = q->GetItems(100, 20);
  ASSERT_EQ(first.size(), 50u);
  ASSERT_EQ(second.size(), 50u);
  ASSERT_EQ(third.size(), 20u);
  EXPECT_EQ(NameOf(*first[0]), "clip000.mp4");
  EXPECT_EQ(NameOf(*second[0]), "clip050.mp4");
  EXPECT_EQ(NameOf(*third[19]), "clip119.mp4");
  EXPECT_EQ(third[19]->Size, 16u);
  // The device prints each request from its own process: its last line may come a moment later.
  std::vector<std::string> browses;
  // Waits at most about 5 s, 250 tries of 20 ms, with no pause before the first. The list is
  // rebuilt in each try, so no line is counted twice.
  for (int tries = 0; tries < 250 && browses.size() < 3; ++tries) {
    if (tries) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    browses.clear();
    auto lines = dev.Lines();
    for (std::size_t i = mark; i < lines.size(); ++i)
      if (lines[i].rfind("server: Browse 0/Many", 0) == 0) browses.push_back(lines[i]);
  }
  // Exactly three requests show that Count and the first GetItems share one answer. A fourth line,
  // or a repeated start at 0, would mean that a page was fetched twice.
  EXPECT_EQ(browses, (std::vector<std::string>{"server: Browse 0/Many 0 50", "server: Browse 0/Many 50 50",
                                                "server: Browse 0/Many 100 20"}));
  // A listed file keeps its type, size and URL for the page and the playlist.
  auto e = vp::RemoteStorage::Find(std::string_view(third[19]->Path.native()));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->mimeType, "video/mp4");
  EXPECT_TRUE(IsHttpOrHttps(e->url));
  // The path alone is enough here: StorageFile is given no URL and must still recognise the file
  // as remote.
  vp::StorageFile f(third[19]->Path);
  EXPECT_TRUE(f.IsRemote());
  EXPECT_EQ(f.Name(), L"clip119.mp4");
}

TEST(DlnaBrowse, SortingWithAndWithoutTheCapability) {
  TempDir t;
  // Written out of order, so the order of creation cannot pass for a sorted result.
  for (const char* n : {"b.mp4", "a.mp4", "c.mp4"}) Write(t.path / n, 4);
  // The device lives for one pass only, and the two passes use different server names, so the
  // second cannot pick up the first one's device.
  for (bool caps : {true, false}) {
    std::vector<std::string> args = {"--server", t.path.string(), "--server-name", caps ? "Sorting" : "Plain"};
    if (!caps) args.push_back("--no-sort");
    FakeDevice dev(args);
    ASSERT_FALSE(dev.WaitFor("ready: server").empty());
    START_CONTROL_POINT(cp);
    auto d = Await(cp, kMediaServerType, caps ? "Sorting" : "Plain");
    ASSERT_TRUE(d);
    auto root = ServerFolder(*d);
    ASSERT_TRUE(root);
    vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
    // False means descending, hence c, b, a below. Only the name key appears in the request, as
    // -dc:title; the folder key is not sent.
    o.SortOrder = {{vp::kPropIsFolder, false}, {vp::kPropItemNameDisplay, false}};
    auto q = root->CreateItemQueryWithOptions(o);
    ASSERT_EQ(q->Count(), 3u);
    std::vector<std::string> names;
    for (const auto& e : q->GetItems(0, 3)) names.push_back(NameOf(*e));
    if (caps) {
      EXPECT_EQ(names, (std::vector<std::string>{"c.mp4", "b.mp4", "a.mp4"}));
      EXPECT_FALSE(dev.WaitFor("server: Browse 0 0 50 -dc:title").empty());
    } else {
      EXPECT_EQ(names, (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));  // the server's order
      // The whole line is compared, so a sort criterion sent to a server that does not offer
      // sorting would show up as extra text at its end.
      for (const auto& l : dev.LinesStartingWith("server: Browse")) EXPECT_EQ(l, "server: Browse 0 0 50");
    }
  }
}

// The filter is in capitals while the names mix cases, so both holiday files match only if case is
// ignored. Count must already be the filtered number, 2 of 3.
TEST(DlnaBrowse, SearchTextFiltersNames) {
  TempDir t;
  for (const char* n : {"Holiday One.mp4", "holiday two.mp4", "Work.mp4"}) Write(t.path / n, 4);
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Search Server"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  auto d = Await(cp, kMediaServerType, "Search Server");
  ASSERT_TRUE(d);
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  o.UserSearchFilter = L"HOLIDAY";
  auto q = ServerFolder(*d)->CreateItemQueryWithOptions(o);
  ASSERT_EQ(q->Count(), 2u);
  // The search leaves out the first letter because the two names differ in its case.
  for (const auto& e : q->GetItems(0, 2)) EXPECT_NE(NameOf(*e).find("oliday"), std::string::npos);
}

// Lists a server whose answers break the rules and checks what is left of them: usable entries
// with plain names, one hole for the entry that cannot be offered, and an error for the oversized
// folder. The server must stay usable after that error.
TEST(DlnaBrowse, HostileAnswers) {
  TempDir t;
  Write(t.path / "real.mp4", 8);
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Hostile", "--hostile"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  auto d = Await(cp, kMediaServerType, "Hostile");
  ASSERT_TRUE(d);
  auto root = ServerFolder(*d);
  ASSERT_TRUE(root);
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = root->CreateItemQueryWithOptions(o);
  std::uint32_t n = q->Count();
  EXPECT_EQ(n, 6u);  // TotalMatches; NumberReturned says 5 more than it holds
  auto items = q->GetItems(0, n);
  // The inflated NumberReturned must not lengthen the list beyond the range that was asked for.
  ASSERT_LE(items.size(), 6u);
  std::vector<std::string> names;
  int holes = 0;
  vp::Ref<vp::QueryFolder> longFolder;
  for (const auto& e : items) {
    if (!e) {
      ++holes;  // the item whose only resource is file:///etc/passwd
      continue;
    }
    std::string name = NameOf(*e);
    names.push_back(name);
    // Names become parts of a path, so a slash would add a level, and a leading dot would allow
    // "..".
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_NE(name[0], '.');
    // The title is cut to kMaxNameChars before the extension is added, and the 4 leaves room for
    // ".mp4". The length is taken after conversion to wide characters, because UTF-8 bytes would
    // overcount.
    EXPECT_LE(vp::Utf8ToWide(name).size(), kMaxNameChars + 4);
    auto r = vp::RemoteStorage::Find(std::string_view(e->Path.native()));
    ASSERT_TRUE(r);
    // The folder is kept for the oversized listing below; only files are checked for a web
    // address.
    if (e->IsFolder)
      longFolder = vp::QueryFolder::FromRemotePath(e->Path);
    else
      EXPECT_TRUE(IsHttpOrHttps(r->url));
  }
  EXPECT_EQ(holes, 1);
  EXPECT_NE(std::find(names.begin(), names.end(), "up.mp4"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "ab.mp4"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), std::string(kMaxNameChars, 'y') + ".mp4"), names.end());
  // An answer over 1 MiB (a title of 1 MiB) is refused: that listing fails in words.
  ASSERT_TRUE(longFolder);
  // The listing has to fail by exception from Count, since an empty result would look like an
  // empty folder. The message must name the server, so a user can tell which one failed.
  try {
    longFolder->CreateItemQueryWithOptions(o)->Count();
    ADD_FAILURE() << "an answer over 1 MiB was taken";
  } catch (const vp::PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("Hostile"), std::string::npos) << e.what();
  }
  // The server still answers afterwards.
  EXPECT_EQ(root->CreateItemQueryWithOptions(o)->Count(), 6u);
}

// ---------------- a server's file read to its end ----------------

namespace {
// Translates the stream's results for libavformat: a positive count passes through, 0 becomes
// AVERROR_EOF because a read callback must not report the end as 0, and a negative result becomes
// an I/O error.
int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
  auto n = static_cast<IRandomAccessStream*>(opaque)->Read(buf, size);
  return n > 0 ? int(n) : n == 0 ? AVERROR_EOF : AVERROR(EIO);
}
// AVSEEK_SIZE asks for the length and must not move the position. AVSEEK_FORCE is a flag added to
// whence, so it is masked off to leave plain SEEK_SET, SEEK_CUR or SEEK_END for the stream.
std::int64_t SeekPacket(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<IRandomAccessStream*>(opaque);
  if (whence == AVSEEK_SIZE) return s->Size();
  return s->Seek(offset, whence & ~AVSEEK_FORCE);
}
}  // namespace

TEST(DlnaBrowse, ServerFilePlaysToItsEndThroughHttp) {
  fs::path clip = fs::path(VP_FIXTURE_DIR) / "clip.mp4";
  if (!fs::exists(clip)) GTEST_SKIP() << "no fixture " << clip;
  TempDir t;
  fs::create_directories(t.path / "Videos");
  fs::copy_file(clip, t.path / "Videos" / "clip.mp4");
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Play Server"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  auto videos = ServerSubFolder(cp, "Play Server", "Videos");
  ASSERT_TRUE(videos);
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto items = videos->CreateItemQueryWithOptions(o)->GetItems(0, 1);
  ASSERT_EQ(items.size(), 1u);
  vp::StorageFile f(items[0]->Path);
  ASSERT_TRUE(f.IsRemote());
  std::string error;
  auto s = HttpRandomAccessStream::Open(f.RemoteUri(), &error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->Size(), std::int64_t(fs::file_size(clip)));
  // Demuxed to its end through the stream, as the media source reads it.
  AVFormatContext* fmt = avformat_alloc_context();
  // The buffer comes from av_malloc because libavformat may free or replace it. The 0 makes the
  // context read-only, so there is no write callback. The context only borrows s, which must
  // therefore outlive it.
  auto* io = avio_alloc_context(static_cast<unsigned char*>(av_malloc(32768)), 32768, 0, s.get(), ReadPacket, nullptr,
                                SeekPacket);
  // Setting pb before the open makes libavformat read through these callbacks, so no address is
  // passed. It also leaves the I/O context for the caller to free.
  fmt->pb = io;
  ASSERT_EQ(avformat_open_input(&fmt, nullptr, nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(fmt, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  int packets = 0, rc = 0;
  while ((rc = av_read_frame(fmt, pkt)) >= 0) {
    ++packets;
    av_packet_unref(pkt);
  }
  // The loop stops at any negative result; this tells the real end of the file from a failed read.
  EXPECT_EQ(rc, AVERROR_EOF);
  EXPECT_GT(packets, 10);
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  // Freed after the input is closed, and through io->buffer, since that may no longer be the block
  // allocated above. The buffer goes before the context that points to it.
  av_freep(&io->buffer);
  avio_context_free(&io);
  // Every byte as on disk, across a seek back.
  std::ifstream in(clip, std::ios::binary);
  std::string want((std::istreambuf_iterator<char>(in)), {});
  std::string got(want.size(), '\0');
  // Demuxing left the position elsewhere, so the comparison has to start with a seek back to byte
  // 0.
  ASSERT_EQ(s->Seek(0, SEEK_SET), 0);
  // One call has to fill the whole buffer; a short read fails here.
  ASSERT_EQ(s->Read(reinterpret_cast<std::uint8_t*>(got.data()), std::int64_t(got.size())), std::int64_t(got.size()));
  EXPECT_EQ(got, want);
  std::uint8_t extra;
  // Reading at the end gives 0 and no error, which is the value ReadPacket turns into end of file.
  EXPECT_EQ(s->Read(&extra, 1), 0);
}

TEST(DlnaBrowse, AlbumArtBecomesTheThumbnail) {
  fs::path clip = fs::path(VP_FIXTURE_DIR) / "clip.mp4", picture = fs::path(VP_FIXTURE_DIR) / "image.png";
  if (!fs::exists(clip) || !fs::exists(picture)) GTEST_SKIP() << "no fixtures in " << VP_FIXTURE_DIR;
  TempDir t;
  fs::create_directories(t.path / "Videos");
  fs::copy_file(clip, t.path / "Videos" / "clip.mp4");
  fs::copy_file(picture, t.path / "Videos" / "clip.png");  // the clip's picture (320 x 240)
  fs::copy_file(clip, t.path / "Videos" / "other.mp4");    // no picture
  FakeDevice dev({"--server", t.path.string(), "--server-name", "Art Server"});
  ASSERT_FALSE(dev.WaitFor("ready: server").empty());
  START_CONTROL_POINT(cp);
  auto videos = ServerSubFolder(cp, "Art Server", "Videos");
  ASSERT_TRUE(videos);
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  auto q = videos->CreateItemQueryWithOptions(o);
  std::map<std::string, std::string> art;
  // The art is collected by name, so the checks below do not depend on the order in which the
  // server lists the files.
  for (const auto& it : q->GetItems(0, q->Count())) {
    ASSERT_TRUE(it);
    auto entry = vp::RemoteStorage::Find(it->Path.string());
    ASSERT_TRUE(entry) << it->Path;
    art[NameOf(*it)] = entry->thumbnailUrl;
  }
  // The picture is listed as an item of its own beside the two videos, and has no thumbnail
  // address itself.
  ASSERT_EQ(art.size(), 3u);
  EXPECT_TRUE(art["clip.png"].empty());
  EXPECT_TRUE(art["other.mp4"].empty());
  ASSERT_FALSE(art["clip.mp4"].empty());

  auto thumbnail = ReadRemoteThumbnail(art["clip.mp4"], 64);
  ASSERT_TRUE(thumbnail);
  EXPECT_EQ(thumbnail->Width, 64);
  // The 320 x 240 picture is scaled to fit 64 with its shape kept: 240 * 64 / 320 = 48. At 4 bytes
  // a pixel that makes 12288 bytes.
  EXPECT_EQ(thumbnail->Height, 48);
  EXPECT_EQ(thumbnail->Pixels.size(), std::size_t(64 * 48 * 4));
  // No picture where the server has none or the address is not the web's.
  EXPECT_FALSE(ReadRemoteThumbnail(art["clip.mp4"] + ".missing", 64));
  EXPECT_FALSE(ReadRemoteThumbnail("file://" + picture.string(), 64));
  // A requested size of 0 gives no picture, even though the address is good.
  EXPECT_FALSE(ReadRemoteThumbnail(art["clip.mp4"], 0));
}

// ---------------- casting ----------------

namespace {

struct CastRig {
  std::shared_ptr<vp::media::ICastingBackend> backend = vp::media::CreateLinuxCastingBackend();
  // Polls like Await, but through the casting back end, whose friendly names are wide strings and
  // are converted before the comparison.
  std::optional<vp::media::CastingDevice> Find(const std::string& name) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& d : backend->FindDevices())
        if (vp::WideToUtf8(d.FriendlyName) == name) return d;
      backend->WaitForDevices(std::chrono::milliseconds(100));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
};

// Also hands the path back through clip, and does not look whether the file exists; the caller
// must check that before casting.
vp::media::CastingSource ClipSource(fs::path& clip) {
  clip = fs::path(VP_FIXTURE_DIR) / "clip.mp4";
  return {clip.string(), "video/mp4", L"clip"};
}

}  // namespace

TEST(DlnaCast, AcceptedTheRendererFetchesTheWholeFileThenDisconnectStopsTheServing) {
  fs::path clip;
  auto source = ClipSource(clip);
  if (!fs::exists(clip)) GTEST_SKIP() << "no fixture " << clip;
  FakeDevice dev({"--renderer", "--renderer-name", "Cast Renderer"});
  ASSERT_FALSE(dev.WaitFor("ready: renderer").empty());
  START_CONTROL_POINT(cp);
  CastRig rig;
  auto d = rig.Find("Cast Renderer");
  ASSERT_TRUE(d);
  // SupportedTypes is a set of bits, so the video bit is tested alone and other types may be set
  // as well.
  EXPECT_NE(d->SupportedTypes & unsigned(vp::media::CastingPlaybackTypes::Video), 0u);
  vp::media::CastingDevicePicker picker(rig.backend);
  auto conn = picker.CreateCastingConnection(*d);
  ASSERT_TRUE(conn);
  std::vector<vp::media::CastingConnectionState> states;
  std::mutex m;
  conn->StateChanged.Add([&](vp::media::CastingConnection* c) {
    // The handler may run on another thread, so the list is guarded here and again where it is
    // compared.
    std::lock_guard<std::mutex> g(m);
    states.push_back(c->State());
  });
  EXPECT_EQ(conn->RequestStartCastingAsync(source).Get(), vp::media::CastingConnectionErrorStatus::Succeeded);
  EXPECT_EQ(conn->State(), vp::media::CastingConnectionState::Rendering);
  std::string set = dev.WaitFor("renderer: SetAVTransportURI ");
  ASSERT_FALSE(set.empty());
  // What follows the prefix is the address the renderer was really given, and the requests below
  // use exactly that.
  std::string url = set.substr(std::string("renderer: SetAVTransportURI ").size());
  // The byte count in the line must equal the size on disk, so a fetch that broke off early fails.
  EXPECT_EQ(dev.WaitFor("renderer: fetched "), "renderer: fetched " + std::to_string(fs::file_size(clip)) + " bytes");
  EXPECT_FALSE(dev.WaitFor("renderer: Play").empty());
  // The file is served under a random path of its own, read-only.
  auto p = SplitUrl(url);
  ASSERT_TRUE(p);
  // For this clip the length is 6 + 32 + 9 = 47 characters.
  EXPECT_EQ(p->path.size(), std::string("/cast/").size() + 32 + std::string("/clip.mp4").size());
  EXPECT_EQ(HttpRequest("HEAD", url, {}, {}).status, 200);
  // 405 and not 404: the path is known but the method is not allowed. The two requests after it
  // name paths that were not published and get 404.
  EXPECT_EQ(HttpRequest("POST", url, {}, "x").status, 405);
  EXPECT_EQ(HttpRequest("GET", p->scheme + "://" + p->host + ":" + p->port + "/", {}, {}).status, 404);
  EXPECT_EQ(HttpRequest("GET", p->scheme + "://" + p->host + ":" + p->port + "/etc/passwd", {}, {}).status, 404);
  EXPECT_EQ(conn->DisconnectAsync().Get(), vp::media::CastingConnectionErrorStatus::Succeeded);
  EXPECT_FALSE(dev.WaitFor("renderer: Stop").empty());
  // The same address answered 200 above, so this 404 comes from the disconnect and not from a
  // wrong path.
  EXPECT_EQ(HttpRequest("GET", url, {}, {}).status, 404);
  std::lock_guard<std::mutex> g(m);
  // The full sequence is compared, so a skipped, repeated or reordered state fails even when the
  // final state is right.
  EXPECT_EQ(states, (std::vector<vp::media::CastingConnectionState>{
                        vp::media::CastingConnectionState::Connecting, vp::media::CastingConnectionState::Rendering,
                        vp::media::CastingConnectionState::Disconnecting,
                        vp::media::CastingConnectionState::Disconnected}));
}

// The renderer turns down the address it is sent. The refusal must come back both as the result of
// the request and as an event carrying the device's own words, and the file must be withdrawn.
TEST(DlnaCast, RefusedTheDevicesTextReachesTheErrorEvent) {
  fs::path clip;
  auto source = ClipSource(clip);
  if (!fs::exists(clip)) GTEST_SKIP() << "no fixture " << clip;
  FakeDevice dev({"--renderer", "--renderer-name", "Picky", "--refuse"});
  ASSERT_FALSE(dev.WaitFor("ready: renderer").empty());
  START_CONTROL_POINT(cp);
  CastRig rig;
  auto d = rig.Find("Picky");
  ASSERT_TRUE(d);
  vp::media::CastingDevicePicker picker(rig.backend);
  auto conn = picker.CreateCastingConnection(*d);
  ASSERT_TRUE(conn);
  std::wstring message;
  vp::media::CastingConnectionErrorStatus status{};
  conn->ErrorOccurred.Add(
      [&](vp::media::CastingConnection*, const vp::media::CastingConnectionErrorOccurredEventArgs& a) {
        message = a.Message;
        status = a.ErrorStatus;
      });
  EXPECT_EQ(conn->RequestStartCastingAsync(source).Get(), vp::media::CastingConnectionErrorStatus::DeviceError);
  EXPECT_EQ(message, L"Illegal MIME-type");
  EXPECT_EQ(status, vp::media::CastingConnectionErrorStatus::DeviceError);
  // Only Rendering is ruled out; the test does not fix which state a refused connection ends in.
  EXPECT_NE(conn->State(), vp::media::CastingConnectionState::Rendering);
  // The address is sent before the refusal, so the file had been published by then; its address is
  // needed for the last check.
  std::string set = dev.WaitFor("renderer: SetAVTransportURI ");
  ASSERT_FALSE(set.empty());
  // No Play was sent and nothing is served any more.
  EXPECT_TRUE(dev.LinesStartingWith("renderer: Play").empty());
  EXPECT_EQ(HttpRequest("GET", set.substr(std::string("renderer: SetAVTransportURI ").size()), {}, {}).status, 404);
}

TEST(DlnaCast, PickerListsRenderersThatAnswerLater) {
  FakeDevice dev({"--renderer", "--renderer-name", "Late"});
  ASSERT_FALSE(dev.WaitFor("ready: renderer").empty());
  START_CONTROL_POINT(cp);
  vp::media::CastingDevicePicker picker;  // the Linux back end
  std::mutex m;
  std::condition_variable cv;
  bool changed = false, dismissed = false;
  picker.DevicesChanged.Add([&](vp::media::CastingDevicePicker*) {
    std::lock_guard<std::mutex> g(m);
    changed = true;
    cv.notify_all();
  });
  picker.CastingDevicePickerDismissed.Add([&](vp::media::CastingDevicePicker*) {
    std::lock_guard<std::mutex> g(m);
    dismissed = true;
    cv.notify_all();
  });
  picker.Show();
  // When the renderer is known already, Show may have no change to report, so the wait is entered
  // only while the list is empty.
  if (picker.Devices().empty()) {
    std::unique_lock<std::mutex> g(m);
    // A dismissal ends the wait too, so a picker that gives up fails at the check below without
    // using the full 20 s.
    cv.wait_for(g, std::chrono::seconds(20), [&] { return changed || dismissed; });
  }
  auto devices = picker.Devices();
  ASSERT_FALSE(devices.empty());
  // Index 0 is right only if no renderer from an earlier test is still listed; a FakeDevice ends
  // its process when it is destroyed.
  EXPECT_EQ(devices[0].FriendlyName, L"Late");
  EXPECT_FALSE(picker.NoDeviceFound());
  // Finding a device must not close the picker, which stays shown.
  EXPECT_TRUE(picker.IsShown());
}
