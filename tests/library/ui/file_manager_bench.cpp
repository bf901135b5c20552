// The browser's listings against the disk: a folder of 10,000 files opening
// (count and first page), a deep scan of 10,000 files by date paged to the
// end, the same listing made by find and sort, and clip thumbnails read cold
// and from the cache.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/ui/folder_scan.h"
#include "library/ui/thumbnail_cache.h"
#include "platform/storage/media_info.h"

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

constexpr int kFiles = 10000;

vp::Dispatcher& Ui() {
  static auto* d = [] {
    auto* x = new vp::Dispatcher;
    x->BindToCurrentThread();
    return x;
  }();
  return *d;
}

fs::path g_made;

// 100 folders of 100 clips (deep) and one folder of 10,000 (flat), made once.
const fs::path& Tree() {
  static fs::path root = [] {
    char tmpl[] = "/tmp/vp-fm-bench-XXXXXX";
    fs::path r = mkdtemp(tmpl);
    for (int d = 0; d < 100; ++d) {
      fs::path dir = r / "deep" / ("d" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < 100; ++f) std::ofstream(dir / ("clip" + std::to_string(f) + ".mkv")) << d << f;
    }
    fs::create_directories(r / "flat");
    for (int f = 0; f < kFiles; ++f) std::ofstream(r / "flat" / ("clip" + std::to_string(f) + ".mp4")) << f;
    g_made = r;
    return r;
  }();
  return root;
}

struct Cleanup {
  ~Cleanup() {
    std::error_code ec;
    if (!g_made.empty()) fs::remove_all(g_made, ec);
  }
} g_cleanup;

template <class F>
void PumpUntil(F done) {
  while (!done()) {
    Ui().ProcessPending();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Count and first page of a folder of 10,000 files: what the user waits for.
void BM_OpenLargeFolder(benchmark::State& state) {
  Ui();
  Tree();  // made before timing
  for (auto _ : state) {
    FolderQueryParams p;
    p.kindMask = kKindVideo;
    LVData::FolderData data(vp::QueryFolder::FromPath(Tree() / "flat"), p);
    auto s = data.FileSource();
    PumpUntil([&] { return s->Counted() && s->ItemAt(0); });
    benchmark::DoNotOptimize(s->count());
  }
}
BENCHMARK(BM_OpenLargeFolder)->Unit(benchmark::kMillisecond);

// A deep scan of 10,000 files by date, every page fetched.
void BM_DeepScanByDatePagedToTheEnd(benchmark::State& state) {
  Ui();
  Tree();  // made before timing
  for (auto _ : state) {
    FolderQueryParams p;
    p.kindMask = kKindVideo;
    p.depth = 1;
    p.sortOrder = 3;
    LVData::FolderData data(vp::QueryFolder::FromPath(Tree() / "deep"), p);
    auto s = data.FileSource();
    PumpUntil([&] { return s->Counted(); });
    s->LoadRemaining();
    PumpUntil([&] { return s->lastLoaded() == s->count() - 1; });
    if (s->count() != kFiles) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_DeepScanByDatePagedToTheEnd)->Unit(benchmark::kMillisecond);

// The same listing from find and sort.
void BM_FindAndSort(benchmark::State& state) {
  std::string cmd = "find " + (Tree() / "deep").string() + " -type f -printf '%T@ %p\\n' | sort -n";
  for (auto _ : state) {
    std::FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) {
      state.SkipWithError("no find");
      return;
    }
    char buf[4096];
    std::size_t lines = 0;
    while (std::fgets(buf, sizeof buf, f)) ++lines;
    ::pclose(f);
    if (lines != kFiles) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_FindAndSort)->Unit(benchmark::kMillisecond);

// 50 clip thumbnails at 128 pixels, read from the clips.
void BM_ClipThumbnails(benchmark::State& state) {
  const char* dir = std::getenv("VP_FIXTURE_DIR");  // another build's fixtures
  fs::path clip = fs::path(dir ? dir : VP_FIXTURE_DIR) / "clip.mp4";
  if (!fs::exists(clip)) {
    state.SkipWithError("no fixture clip.mp4 (scripts/make-fixtures)");
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(vp::ReadThumbnail(clip, vp::ThumbnailMode::VideosView, 128));
}
BENCHMARK(BM_ClipThumbnails)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same 50 through the thumbnail cache the item controls use, once filled.
void BM_ClipThumbnailsCached(benchmark::State& state) {
  const char* dir = std::getenv("VP_FIXTURE_DIR");
  fs::path clip = fs::path(dir ? dir : VP_FIXTURE_DIR) / "clip.mp4";
  if (!fs::exists(clip)) {
    state.SkipWithError("no fixture clip.mp4 (scripts/make-fixtures)");
    return;
  }
  fs::path folder = Tree() / "thumbs";
  ThumbnailCache cache(folder);
  // 50 copies: 50 entries, each filled once before timing.
  std::vector<fs::path> clips;
  for (int i = 0; i < 50; ++i) {
    fs::path c = Tree() / "clips" / ("c" + std::to_string(i) + ".mp4");
    fs::create_directories(c.parent_path());
    if (!fs::exists(c)) fs::copy_file(clip, c);
    clips.push_back(c);
    cache.Get(c, vp::ThumbnailMode::VideosView, 128);
  }
  for (auto _ : state)
    for (const auto& c : clips) benchmark::DoNotOptimize(cache.Get(c, vp::ThumbnailMode::VideosView, 128));
  state.counters["hits"] = double(cache.Hits());
}
BENCHMARK(BM_ClipThumbnailsCached)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
