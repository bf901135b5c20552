// fm-browse: the media-library browser in a real window on a recording page. DIR
// is entered as a folder of the panel (or a source is loaded with --source);
// --enter walks into listed folders by name, --scroll brings an item into
// view. It prints the query, the count, every page request and the title,
// then the items once the listing settles, and can write a snapshot.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/ui/file_manager.h"
#include "platform/core/text.h"
#include "platform/storage/pickers.h"
#include "platform/ui/dialog_host.h"
#include "platform/window/window.h"
#include "services/json_setting.h"
#include "tools/common/cli.h"
#include "tools/common/window_snapshot.h"
#include "tools/common/printing_dialogs.h"

using namespace Quenda;
namespace fs = std::filesystem;

namespace {

const char* kTool = "fm-browse";
const char* kUsage =
    "usage: fm-browse [DIR] [--source ID] [--deep] [--kind MASK] [--sort N] [--search TEXT] [--size ID]\n"
    "              [--scroll I] [--enter NAME]... [--snapshot out.png] [--window WxH]\n"
    "  (the settings stores are read from VORELPLAYER_HOME when it is set)\n"
    "  DIR          a folder entered as a folder of the panel (kind mask 7 unless --kind)\n"
    "  --source ID  load source ID (1 videos .. 10 home group) instead of DIR\n"
    "  --deep       scan DIR and all its subfolders (files only)\n"
    "  --kind MASK  kind mask: 1 video, 2 audio, 4 image, 0x10000000 every file\n"
    "  --sort N     0 default, 1/2 name, 3/4 date, 5/6 size\n"
    "  --search T   search words\n"
    "  --size ID    item size 0..4 (3 and 4: lines)\n"
    "  --scroll I   bring item I into view\n"
    "  --enter NAME walk into the listed folder NAME (repeatable)\n"
    "  --snapshot F write the window to the PNG file F\n";

// The result is a temporary that lives to the end of the full expression, so N(x).c_str() may go
// straight into printf but must not be kept.
std::string N(const std::wstring& w) { return vp::WideToUtf8(w); }

// Stands in for the page the panel sits on: each notice or request is printed and nothing else
// happens. The panel gets a plain pointer to it, so the page has to outlive the panel.
class RecordingPage final : public IFileManagerPage {
 public:
  void ShowMessage(const std::wstring& t, double s, int f) override {
    std::printf("page: message \"%s\" %.1f s flag %d\n", N(t).c_str(), s, f);
  }
  void StartDXScene() override { std::printf("page: start scene\n"); }
  std::uint32_t FeatureLevel() const override { return 0xB000; }
  void ShowNotSupportedNotice() override { std::printf("page: not supported\n"); }
};

std::string Join(const std::vector<std::wstring>& v, const char* sep) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? sep : "") + N(v[i]);
  return s;
}

// Base 0 lets strtol read hexadecimal, so "0x10000000" works as a kind mask, and "010" reads as 8.
// The whole text must be used up: "12x" fails. An empty text would pass the end test, hence the
// separate check.
bool ParseInt(const std::string& s, long& out) {
  char* end = nullptr;
  out = std::strtol(s.c_str(), &end, 0);
  return !s.empty() && end && *end == 0;
}

}  // namespace

// Goes through options, window, panel, first listing, the --enter walk, --scroll, the printed
// items, the snapshot and the release. Each step that can start a load is followed by settle, so
// the next one works on a listing at rest.
int main(int argc, char** argv) {
  std::string dir, search, snapshot;
  // -1 marks an option that was not given, since 0 is a valid kind, sort, size and scroll index.
  // Source ids start at 1, so 0 can mean none there.
  long source = 0, kind = -1, sort = -1, size = -1, scroll = -1;
  bool deep = false;
  std::vector<std::string> enter;
  int w = 1000, h = 700;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    auto nextInt = [&](long& out) {
      std::string v;
      return next(v) && ParseInt(v, out);
    };
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--source") {
      if (!nextInt(source) || source < 1 || source > 10) return vp::tool::BadUsage(kTool, "--source takes 1..10", kUsage);
    } else if (a == "--deep") {
      deep = true;
    } else if (a == "--kind") {
      if (!nextInt(kind) || kind < 0) return vp::tool::BadUsage(kTool, "--kind takes a mask", kUsage);
    } else if (a == "--sort") {
      if (!nextInt(sort) || sort < 0 || sort > 6) return vp::tool::BadUsage(kTool, "--sort takes 0..6", kUsage);
    } else if (a == "--search") {
      if (!next(search)) return vp::tool::BadUsage(kTool, "--search takes a text", kUsage);
    } else if (a == "--size") {
      if (!nextInt(size) || size < 0 || size > 4) return vp::tool::BadUsage(kTool, "--size takes 0..4", kUsage);
    } else if (a == "--scroll") {
      if (!nextInt(scroll) || scroll < 0) return vp::tool::BadUsage(kTool, "--scroll takes an index", kUsage);
    } else if (a == "--enter") {
      std::string n;
      if (!next(n)) return vp::tool::BadUsage(kTool, "--enter takes a name", kUsage);
      enter.push_back(n);
    } else if (a == "--snapshot") {
      if (!next(snapshot)) return vp::tool::BadUsage(kTool, "--snapshot takes a file", kUsage);
    } else if (a == "--window") {
      std::string s;
      // sscanf writes into w and h directly; a rejected text ends the program, so half-read values
      // are not used. "1280x720" gives w 1280 and h 720.
      if (!next(s) || std::sscanf(s.c_str(), "%dx%d", &w, &h) != 2 || w < 200 || h < 200)
        return vp::tool::BadUsage(kTool, "--window takes WxH", kUsage);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption(kTool, a, kUsage);
    } else if (dir.empty()) {
      dir = a;
    } else {
      return vp::tool::BadUsage(kTool, "one folder only", kUsage);
    }
  }
  if (dir.empty() && !source) return vp::tool::BadUsage(kTool, "give a folder or --source", kUsage);
  if (!dir.empty()) {
    std::error_code ec;
    // The error_code overloads report instead of throwing. is_directory is false for a file as
    // well as for a missing path, so exists picks the code: E_INVALIDARG for a file,
    // HR_PATH_NOT_FOUND for nothing there.
    if (!fs::is_directory(dir, ec)) {
      HRESULT hr = fs::exists(dir, ec) ? HRESULT(E_INVALIDARG) : HR_PATH_NOT_FOUND;
      vp::tool::PrintFailure(kTool, "open the folder", dir, hr);
      return 1;
    }
  }

  vp::window::WindowOptions opts;
  opts.OpenGL = false;
  vp::window::AppWindow win("VorelPlayer media library", w, h, opts);
  if (!win.Ok()) {
    std::fprintf(stderr, "fm-browse: no window: %s\n", win.Error().c_str());
    return 1;
  }
  vp::Dispatcher& ui = win.GetDispatcher();
  vp::tool::StartPrintingWindow(win, std::make_shared<vp::ScriptedPickerProvider>());

  // The settings stores of VORELPLAYER_HOME (never the user's own).
  if (std::getenv("VORELPLAYER_HOME")) OpenGlobalSettingsStores();
  RecordingPage page;
  auto fm = vp::MakeRef<UcFileManager>(&page);
  std::printf("settings: source %d, item size %d\n", fm->mediaLibId, fm->itemSizeId);
  fm->FileChosen = [](const StorageItemRef& f) {
    std::printf("page: play %s\n", N(f->Name()).c_str());
    return 1;
  };
  fm->FilesChosen = [](bool replace, const std::vector<StorageItemRef>& files, const StorageItemRef&) {
    std::printf("page: %zu files to the playlist%s\n", files.size(), replace ? " (replace)" : "");
    return 0;
  };
  fm->LayoutChanged = [](int mode) { return mode; };
  if (sort >= 0) fm->sortOrder = int(sort);
  if (size >= 0 && size != fm->itemSizeId) {
    int old = fm->itemSizeId;
    fm->itemSizeId = int(size);
    // The template is applied again just when the change crosses 3, where the items turn into
    // lines: from 1 to 4 it is, from 1 to 2 ApplyItemSize is enough.
    if ((old < 3) != (size < 3)) fm->ApplyItemTemplate();
    fm->ApplyItemSize();
  }
  fm->effectiveLayout = 0;
  win.Root().SetContent(fm);
  fm->Show(true);

  // Keeps the window's events running for ms milliseconds. The test comes last, so even pump(0)
  // makes one round; the 5 ms sleep keeps the loop from spinning.
  auto pump = [&](int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      vp::window::AppWindow::PumpAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < end);
  };

  // Each new listing: its query line and its page requests.
  LVData::FolderData* seen = nullptr;
  // Holding a reference keeps the old source alive, so a new source cannot get the same address
  // and be taken for the one already seen.
  vp::Ref<LVData::FileDataVrSource> seenSource;
  bool counted = false;
  // Compares the panel's folder data and source with the last pair seen and returns while both are
  // the same. A change with no source yet is noted without printing; when the source arrives the
  // pair differs again. Clearing counted lets settle print the count and title once for each
  // listing.
  auto watch = [&] {
    auto* data = fm->folderData.get();
    auto s = data ? data->FileSource() : nullptr;
    if (data == seen && s == seenSource) return;
    seen = data;
    seenSource = s;
    counted = false;
    if (!s) return;
    const auto& o = *s->params().queryOptions;
    std::vector<std::wstring> sorts;
    for (const auto& e : o.SortOrder) sorts.push_back(e.PropertyName + (e.AscendingOrder ? L"+" : L"-"));
    std::printf("query: filter=%s depth=%s sort=%s\n", o.FileTypeFilter.empty() ? "*" : Join(o.FileTypeFilter, ",").c_str(),
                o.FolderDepth == vp::FolderDepth::Deep ? "deep" : "shallow", Join(sorts, ",").c_str());
    // k is a length and the printed range is inclusive: a 50 and k 20 print "load 50..69".
    // Requests raised before this handler is added are not printed, which is why settle calls
    // watch ahead of pump as well as after it.
    s->LoadRequested.Add([](int a, int k, bool) { std::printf("load %d..%d\n", a, a + k - 1); });
  };
  // Until the count is known and the requested pages stopped arriving.
  auto settle = [&] {
    auto last = std::chrono::steady_clock::now();
    std::size_t loaded = std::size_t(-1);
    auto deadline = last + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      watch();
      pump(20);
      watch();
      auto s = fm->folderData ? fm->folderData->FileSource() : nullptr;
      if (s && s->Counted() && !counted) {
        counted = true;
        std::printf("count: %d\n", s->count());
        std::printf("title: %s\n", N(fm->TitleText()->Text()).c_str());
      }
      std::size_t n = 0;
      // A null entry is listed but its page has not arrived. Once n stops changing, settle waits
      // 250 ms more if nothing is missing, or 3000 ms if entries are: with 200 listed and 50
      // loaded it ends after 3 s of quiet. The 30 s deadline ends it in any case.
      for (std::size_t i = 0; i < fm->ListedCount(); ++i) n += fm->ItemAt(i) != nullptr;
      if (n != loaded) {
        loaded = n;
        last = std::chrono::steady_clock::now();
      } else if ((!s || s->Counted()) &&
                 std::chrono::steady_clock::now() - last >
                     std::chrono::milliseconds(n < fm->ListedCount() ? 3000 : 250)) {
        // (Entries still missing may be pages not asked for, or pages late on a busy machine.)
        break;
      }
    }
    std::fflush(stdout);
  };

  if (source) {
    fm->mediaLibId = int(source);
    fm->ReloadSource();
  } else {
    FolderQueryParams p;
    fm->FillQueryParams(p);
    p.kindMask = kind >= 0 ? std::uint32_t(kind) : kKindAllMedia;
    p.depth = deep ? 1 : 0;
    if (!search.empty()) p.searchFilter = vp::Utf8ToWide(search);
    fs::path abs = fs::absolute(dir).lexically_normal();
    fm->ListFolder(vp::QueryFolder::FromPath(abs), p, vp::Utf8ToWide(abs.filename().string()));
  }
  settle();
  for (const auto& name : enter) {
    std::wstring want = vp::Utf8ToWide(name);
    // ListedCount doubles as the not-found value, as valid indices are below it. The loop has no
    // break, so of equal names the last one wins.
    std::size_t index = fm->ListedCount();
    for (std::size_t i = 0; i < fm->ListedCount(); ++i)
      if (auto it = fm->ItemAt(i); IsFolderItem(it) && it->Name() == want) index = i;
    if (index == fm->ListedCount()) {
      std::fprintf(stderr, "fm-browse: no folder '%s' in the listing\n", name.c_str());
      return 1;
    }
    std::printf("> enter %s\n", name.c_str());
    fm->OnItemClick(index);  // the name came from the listing: the path stays inside it
    settle();
  }
  if (scroll >= 0) {
    std::printf("> scroll %ld\n", scroll);
    fm->ItemGrid()->ScrollIntoView(std::size_t(scroll));
    settle();
  }

  bool lines = fm->itemSizeId >= 3;
  for (std::size_t i = 0; i < fm->ListedCount(); ++i) {
    auto it = fm->ItemAt(i);
    // An entry whose page was not loaded keeps its line and index, so the numbers still match
    // --scroll.
    if (!it) {
      std::printf("item %zu: -\n", i);
      continue;
    }
    std::string line = "item " + std::to_string(i) + ": " + (IsFolderItem(it) ? "folder " : "file ") + N(it->Name());
    if (lines) {
      struct stat st {};
      if (::stat(ToFsPath(it->Path()).c_str(), &st) == 0) {
        if (!IsFolderItem(it)) line += "  " + N(FileSizeText(std::uint64_t(st.st_size)));
        // Ten million ticks to the second, added to a fixed offset: a file time of 2 s gives
        // 116444736020000000. The nanoseconds part is left out.
        std::int64_t ticks = 116444736000000000LL + std::int64_t(st.st_mtim.tv_sec) * 10'000'000;
        line += "  " + N(FileDateText(ticks));
      }
    }
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);

  int rc = 0;
  if (!snapshot.empty()) {
    pump(600);  // thumbnails and the show animation settle
    if (!vp::tool::WriteWindowSnapshot(kTool, win, snapshot)) rc = 1;
  }
  // The window outlives page, and its reference would keep the panel alive after page is gone.
  // Taking the panel out of the window and releasing it here ends the panel first.
  win.Root().SetContent(nullptr);
  fm.reset();
  vp::ui::RegisterDialogHost(&ui, nullptr);
  vp::SetPickerProvider(nullptr);
  return rc;
}
