// The heap settings the program runs with (and its benchmarks measure under).
// Software GL retires a scene's memory on every frame: with glibc's default
// trimming that memory goes back to the kernel and is faulted in again each
// frame, so freed memory stays in the heap up to 64 MiB. Setting the trim
// threshold stops glibc from raising its mmap threshold, so large temporary
// blocks (render targets, decoded pictures) would each be mapped anew: blocks
// up to 32 MiB come from the heap.
#pragma once
#include <malloc.h>

namespace vp {

inline void ApplyProgramHeapSettings() {
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace vp
