// What a settings store costs the thread that loads and saves it (the UI
// thread, at start and at every save), at the largest size a store is read
// (1 MB; a larger one is put aside unread) and at a size real stores have
// (a few KB). The goal: a store at the bound loads and saves in well under
// 100 ms of the thread's time (the 44 MB store it replaces froze the start
// 20 s).
#include <benchmark/benchmark.h>

#include "tests/bench_main.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/path_text.h"
#include "services/json_setting.h"

namespace {

namespace fs = std::filesystem;

// A store of keys with number arrays and text, close to `bytes` long.
fs::path MakeStore(std::size_t bytes) {
  const fs::path dir = fs::temp_directory_path() / ("json_setting_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / ("lcglobal" + std::to_string(bytes) + ".jss");
  std::string text = "{";
  for (int i = 0; text.size() + 200 < bytes; ++i) {
    text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":[1,2.5,-3,40000,0.125],\"name" + std::to_string(i) +
            "\":\"a value of some forty characters, about\"";
  }
  text += "}\r\n";
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

void BM_Load(benchmark::State& state) {
  const fs::path file = MakeStore(std::size_t(state.range(0)));
  for (auto _ : state) {
    ZeJsonSetting store;
    benchmark::DoNotOptimize(store.Load(vp::PathToWide(file)));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(file)));
  fs::remove_all(file.parent_path());
}

void BM_Save(benchmark::State& state) {
  const fs::path file = MakeStore(std::size_t(state.range(0)));
  ZeJsonSetting store;
  store.Load(vp::PathToWide(file));
  for (auto _ : state) benchmark::DoNotOptimize(store.Save());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(file)));
  fs::remove_all(file.parent_path());
}

BENCHMARK(BM_Load)->Arg(4 << 10)->Arg((1 << 20) - 4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save)->Arg(4 << 10)->Arg((1 << 20) - 4096)->Unit(benchmark::kMillisecond);

}  // namespace

VP_BENCHMARK_MAIN_WITH_PROGRAM_HEAP()
