// eqv-analyse: feeds a WAV file through the band analyser in blocks of 480
// sample frames stamped with their sample time and prints every record.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "appshared/page_options.h"
#include "tools/common/cli.h"
#include "tools/common/wav_blocks.h"
#include "visualiser/band_analyser.h"

namespace {

const char* kUsage =
    "usage: eqv-analyse FILE [--bands N]\n"
    "  Feeds the WAV file FILE through the band analyser in blocks of 480 sample frames and prints\n"
    "  \"time <ticks> bands <N> peak <k> levels <l0> <l1> ...\" for every record (k: the band of the\n"
    "  largest level), then \"records <R>\". --bands: the band count, 1 to 32 (16 by default).\n";

}  // namespace

// Parses the arguments first, then checks that the file can be read before decoding it. Failures
// to open or read the file end with code 1.
int main(int argc, char** argv) {
  std::string file;
  int bands = 16;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--bands") {
      if (i + 1 >= argc) return vp::tool::BadUsage("eqv-analyse", "--bands wants a number", kUsage);
      char* end = nullptr;
      // The number must use up the whole text: "12x" leaves end at the x and is refused, and an
      // empty text gives 0, below the range. The ++i steps onto the value, so argv[i] in the
      // message below names it.
      const long n = std::strtol(argv[++i], &end, 10);
      if (!end || *end || n < 1 || n > 32)
        return vp::tool::BadUsage("eqv-analyse", std::string("--bands wants 1 to 32, not '") + argv[i] + "'", kUsage);
      bands = int(n);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("eqv-analyse", a, kUsage);
    } else if (file.empty()) {
      file = a;
    } else {
      return vp::tool::BadUsage("eqv-analyse", "one file only", kUsage);
    }
  }
  if (file.empty()) return vp::tool::BadUsage("eqv-analyse", "no file given", kUsage);
  if (const HRESULT hr = vp::tool::CheckReadable(file); FAILED(hr)) {
    vp::tool::PrintFailure("eqv-analyse", "open", file, hr);
    return 1;
  }
  vp::tool::WavSamples wav;
  if (!vp::tool::ReadWav("eqv-analyse", file, &wav)) return 1;
  Quenda::EqvOptions.EQBandCount = bands;
  BandAnalyser analyser;
  analyser.SetActive(true);
  const std::size_t frames = wav.Frames();
  int records = 0;
  // Every block but the last is full: 1000 sample frames give blocks at 0, 480 and 960, the last
  // of 40.
  for (std::size_t at = 0; at < frames; at += 480) {
    AudioBlockMessage m = wav.Block(at, std::min<std::size_t>(480, frames - at));
    analyser.FeedAudioBlock(m);
    // A block of 480 sample frames completes at most one frame.
    std::shared_ptr<BandVInfo> rec;
    // The largest time makes any completed frame due at once, so the records do not wait for a
    // playback clock. A block that completes no frame prints nothing.
    if (!analyser.TakeDueFrame(INT64_MAX, &rec)) continue;
    ++records;
    // The strict comparison keeps the lowest band on a tie: levels 3, 7, 7 give peak 1, and
    // all-equal levels give 0.
    int peak = 0;
    for (int k = 1; k < rec->bandCount; ++k) {
      if (rec->levels[k] > rec->levels[peak]) peak = k;
    }
    std::printf("time %lld bands %lld peak %d levels", static_cast<long long>(rec->time),
                static_cast<long long>(rec->bandCount), peak);
    for (int k = 0; k < rec->bandCount; ++k) std::printf(" %.1f", rec->levels[k]);
    std::printf("\n");
  }
  std::printf("records %d\n", records);
  return 0;
}
