// The main of a benchmark that measures under the program's heap settings.
#pragma once
#include <benchmark/benchmark.h>

#include "platform/core/heap_settings.h"

namespace vp {

inline int RunBenchmarksWithProgramHeap(int argc, char** argv) {
  ApplyProgramHeapSettings();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace vp

#define VP_BENCHMARK_MAIN_WITH_PROGRAM_HEAP() \
  int main(int argc, char** argv) { return vp::RunBenchmarksWithProgramHeap(argc, argv); }
