// The heap settings the program runs with (and its benchmarks measure under).
// Software GL retires a scene's memory on every frame: with glibc's default
// trimming (128 KiB) that memory goes back to the kernel and is faulted in
// again each frame, so up to 4 MiB of freed memory at the heap's top stays
// (a higher bound kept about 8 MiB more of a playing window resident for no
// measurable saving of time). Setting the trim threshold stops glibc from
// raising its mmap threshold, so large temporary blocks (render targets,
// decoded pictures) would each be mapped anew: blocks up to 32 MiB come from
// the heap.
#pragma once
#include <malloc.h>

namespace vp {

inline void ApplyProgramHeapSettings() {
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

}  // namespace vp
