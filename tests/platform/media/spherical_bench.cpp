// Cost of the 360-degree view per frame: one gather of a 1080p BGRA picture
// through a prebuilt sampling map, and (separately) building the map.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/media/spherical.h"

namespace vp::media {
namespace {

constexpr int kW = 1920, kH = 1080;
const Quaternion kYaw30{0, 0.25881905f, 0, 0.96592583f};

void BM_SphericalGather1080p(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<std::size_t>(kW) * kH * 4, 128), dst(src.size());
  SphericalViewMap map;
  map.Build(kW, kH, kW, kH, 60.0, kYaw30);
  for (auto _ : state) {
    map.Apply(src.data(), kW * 4, dst.data(), kW * 4);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_SphericalGather1080p)->Unit(benchmark::kMillisecond);

void BM_SphericalMapBuild1080p(benchmark::State& state) {
  SphericalViewMap map;
  for (auto _ : state) map.Build(kW, kH, kW, kH, 60.0, kYaw30);
}
BENCHMARK(BM_SphericalMapBuild1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vp::media
