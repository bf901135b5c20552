// img2video: the images of a folder as one video file, encoded as the
// images-to-video panel encodes them.
//
//   img2video DIR OUT [--fps F] [--wmv] [--cancel-after PERCENT]
//
// The video takes the size of the first image that decodes to at least 2 x 2
// pixels; the files before it are skipped. FFmpeg's own log is shown only with
// VORELPLAYER_TRACE set.
//
// Exit codes: 0 written; 2 usage, a DIR that cannot be read or no usable image in DIR; 3 the transcode
// was refused or failed; 4 cancelled (Ctrl-C or --cancel-after).
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/player/image_sequence.h"
#include "media/player/uc_images_to_video.h"
#include "platform/core/dispatcher.h"
#include "platform/core/hresult.h"
#include "platform/core/task.h"
#include "platform/core/text.h"
#include "tools/common/cli.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace Quenda;

namespace {

volatile sig_atomic_t g_interrupted = 0;
void OnSigInt(int) { g_interrupted = 1; }

constexpr const char* kUsage = "usage: img2video DIR OUT [--fps F] [--wmv] [--cancel-after PERCENT]\n";

int Usage() { return vp::tool::BadUsage("img2video", "", kUsage); }

bool ParseNumber(const char* s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s, &end);
  return end != s && *end == '\0';
}

void Print(const std::wstring& text) { std::printf("%s\n", vp::WideToUtf8(text).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  double fps = 10.0, cancelAfter = -1;
  bool wmv = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--wmv") {
      wmv = true;
    } else if (a == "--fps" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], &fps)) return Usage();
    } else if (a == "--cancel-after" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], &cancelAfter)) return Usage();
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("img2video", a, kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage();
  const fs::path dir = positional[0], out = positional[1];
  fps = ClampFrameRate(fps);

  // The folder's files in name order, as the panel lists them.
  std::vector<std::string> files;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path().string());
  if (ec) {
    vp::tool::PrintFailure("img2video", "read the folder", dir.string(), vp::HrFromErrno(ec.value()));
    return 2;
  }
  std::sort(files.begin(), files.end());
  if (!std::getenv("VORELPLAYER_TRACE")) av_log_set_level(AV_LOG_QUIET);

  // The size comes from the first image that decodes to at least 2 x 2.
  std::size_t first = 0;
  for (; first < files.size(); ++first) {
    BgraImage image;
    std::string why;
    if (DecodeImageFile(files[first], &image, &why) && image.Width >= 2 && image.Height >= 2) break;
    std::printf("Skipped %s: %s\n", files[first].c_str(),
                why.empty() ? "smaller than 2 x 2 pixels" : "the image does not decode");
  }
  if (first == files.size()) {
    std::fprintf(stderr, "img2video: no image in '%s' decodes to at least 2 x 2 pixels\n", dir.c_str());
    return 2;
  }
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(first));

  vp::Dispatcher dispatcher;
  bool ready = false;
  auto sequence = ImgSeqMSS::Create(files, fps, [&ready] { ready = true; }, &dispatcher);
  if (!sequence) {
    std::fprintf(stderr, "img2video: no image in %s\n", dir.c_str());
    return 2;
  }
  sequence->ImageSkipped = [](const std::string& path) {
    std::printf("Skipped %s: the image does not decode\n", path.c_str());
    std::fflush(stdout);
  };
  dispatcher.ProcessPending();  // reads the first image
  if (!ready || !sequence->StreamSource()) {
    std::fprintf(stderr, "img2video: no image in %s decodes to at least 2 x 2 pixels\n", dir.c_str());
    return 2;
  }
  sequence->FlipVertically = false;  // the transcoder reads the rows top first

  // The boxes as the panel shows them for a playing image sequence.
  EncodingBoxes boxes = DefaultEncodingBoxes();
  boxes.Width = std::to_wstring(sequence->Width);
  boxes.Height = std::to_wstring(sequence->Height);
  boxes.VideoBitrate = L"100000000";
  vp::media::MediaEncodingProfile profile;
  std::wstring name;
  bool mp4 = true;
  BuildImagesToVideoProfile(wmv ? 1 : 0, boxes, true, fps, profile, name, mp4);

  vp::media::MediaTranscoder transcoder;
  auto prepared = transcoder.PrepareMediaStreamSourceTranscode(sequence->StreamSource(), out.string(), profile);
  if (!prepared->CanTranscode()) {
    Print(TranscodeFailureText(prepared->FailureReason()));
    std::fprintf(stderr, "img2video: %s\n", prepared->FailureMessage().c_str());
    return 3;
  }

  vp::CancellationTokenSource cancel;
  struct sigaction sa {};
  sa.sa_handler = OnSigInt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (g_interrupted) {
        cancel.Cancel();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  int code = 0;
  try {
    prepared->Transcode(
        [&](double percent) {
          Print(ProgressText(percent));
          std::fflush(stdout);
          if (cancelAfter >= 0 && percent >= cancelAfter && percent < 100) cancel.Cancel();
        },
        cancel.Token());
    // A cancel that came as the last frame was written still removes the file
    // (a failed or cancelled run never reaches OUT: the transcoder writes a
    // temporary file and removes it itself).
    if (cancel.IsCanceled()) {
      fs::remove(out, ec);
      throw vp::TaskCanceledError();
    }
    Print(CompletedText(sequence->SkippedCount()));
    std::printf("%s\n", out.c_str());
  } catch (const vp::TaskCanceledError&) {
    Print(L"Cancelled!");
    code = 4;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "img2video: %s\n", e.what());
    code = 3;
  }
  done = true;
  watcher.join();
  return code;
}
