// A generated 10 s 1080p H.264 clip decoded to NV12 two ways, in one run: through
// the FFmpeg media stream source (every video sample pulled to the end, the work
// of mss-dump --decode-video without printing) and by the ffmpeg tool
// (`ffmpeg -i clip -pix_fmt nv12 -f null -`). Both are wall-clock times; the
// ratio source / tool is printed after the runs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "media/ffmpeg_media_source.h"

extern char** environ;

using namespace vp::media;

namespace {

double gSourceBest = std::numeric_limits<double>::infinity();
double gToolBest = std::numeric_limits<double>::infinity();

// Runs a program found on PATH with the given arguments (no shell); true when it exits with 0.
bool Spawn(const std::vector<std::string>& args) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TempClip {
  std::filesystem::path dir;
  std::string path;
  TempClip() {
    char tmpl[] = "/tmp/vp-mss-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    std::string out = (dir / "clip1080p.mp4").string();
    if (Spawn({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
               "testsrc2=size=1920x1080:rate=30:duration=10", "-c:v", "libx264", "-preset", "veryfast",
               "-pix_fmt", "yuv420p", "-an", out}) &&
        std::filesystem::exists(out))
      path = out;
  }
  ~TempClip() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// The clip, made once per run ("" when the ffmpeg tool could not make it).
const std::string& Clip() {
  static TempClip clip;
  return clip.path;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void BM_MediaSourceNv12(benchmark::State& state) {
  const std::string& clip = Clip();
  if (clip.empty()) {
    state.SkipWithError("could not make the clip with the ffmpeg tool");
    return;
  }
  long samples = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto stream = FileRandomAccessStream::Open(clip);
    HRESULT hr = S_OK;
    auto src = stream ? FFmpegMediaSource::CreateFromStream({stream}, 1, {L"clip1080p.mp4"}, false, true,
                                                            FFmpegOpenOptions{}, &hr)
                      : nullptr;
    if (!src || !src->mediaStreamSource || !src->VideoDescriptor()) {
      state.SkipWithError("could not open the clip");
      return;
    }
    auto mss = src->mediaStreamSource;
    auto video = src->VideoDescriptor();
    TimeSpan actual = 0;
    mss->RequestStart(TimeSpan{0}, &actual);
    samples = 0;
    bytes = 0;
    for (;;) {
      Ref<MediaStreamSample> sample;
      if (FAILED(mss->RequestSample(video, &sample)) || !sample) break;
      auto buf = sample->Buffer();
      if (buf) {
        bytes += buf->Length();
        benchmark::DoNotOptimize(buf->Data());
      }
      sample->MarkProcessed();
      ++samples;
    }
    src.reset();
    gSourceBest = std::min(gSourceBest, Seconds(t0, std::chrono::steady_clock::now()));
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  if (samples < 290) state.SkipWithError("fewer video samples than the clip holds");
}

void BM_FfmpegToolNv12(benchmark::State& state) {
  const std::string& clip = Clip();
  if (clip.empty()) {
    state.SkipWithError("could not make the clip with the ffmpeg tool");
    return;
  }
  const std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-i",
                                         clip,     "-pix_fmt",     "nv12",      "-f",    "null",     "-"};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (!Spawn(args)) {
      state.SkipWithError("the ffmpeg tool failed");
      return;
    }
    gToolBest = std::min(gToolBest, Seconds(t0, std::chrono::steady_clock::now()));
  }
}

}  // namespace

BENCHMARK(BM_MediaSourceNv12)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegToolNv12)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Clip();  // made before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gSourceBest < std::numeric_limits<double>::infinity() && gToolBest < std::numeric_limits<double>::infinity())
    std::printf("best of each: source %.1f ms, ffmpeg tool %.1f ms, ratio %.3fx (goal <= 1.1x)\n",
                gSourceBest * 1e3, gToolBest * 1e3, gSourceBest / gToolBest);
  return 0;
}
