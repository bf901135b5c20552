// libFuzzer target over the cue converter and the SRT / ASS readers. The first
// byte picks the target; the rest is an event line or a whole subtitle file.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "media/ass_converter.h"
#include "media/subtitle_input.h"
#include "media/subtitle_sample_provider.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

// Feeds mutated bytes to the subtitle code by two routes: straight into ConvertAssEvent, or
// through a temporary file that SubtitleInput opens, decodes and queries. Fixed valid text goes in
// front of the bytes, so mutations reach the event text instead of failing at the header. No
// result is compared, so a run reveals only crashes, hangs and sanitizer reports.
const char* kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
    "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
    "Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// The header buffer comes from av_mallocz because avcodec_free_context frees it together with the
// context. The extra byte keeps it NUL-terminated, while the size given leaves that byte out.
void FuzzConverter(const std::string& line) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  std::string h = kHeader;
  ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(h.size() + 1));
  memcpy(ctx->subtitle_header, h.data(), h.size());
  ctx->subtitle_header_size = static_cast<int>(h.size());
  ctx->codec_id = AV_CODEC_ID_ASS;
  AssConverterState state;
  SubtitleCue cue;
  cue.end = 20000000;
  std::wstring text;
  ConvertAssEvent(state, "0,0,Default,,0,0,0,," + line, cue, ctx, text, nullptr);
  avcodec_free_context(&ctx);
}

void FuzzFile(const std::string& bytes, const char* ext) {
  char path[] = "/tmp/vp-subfuzz-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return;
  close(fd);
  // mkstemp only reserves a unique name; the data goes to a second file with the extension added,
  // so both paths are removed at the end.
  std::string named = std::string(path) + ext;
  if (FILE* f = std::fopen(named.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    SubtitleInput input;
    if (SUCCEEDED(input.Open(named, true, 7))) {
      input.DecodeAll();
      for (auto& [i, p] : input.Providers()) {
        // 1.5 s in 100 ns ticks, inside the 1 s to 2 s cue that the fixed prefix starts.
        p->GetCueText(15000000);
        p->FlushCues(15000000);
      }
    }
  }
  std::remove(named.c_str());
  std::remove(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  // The selector byte must exist; a one-byte input is valid and gives an empty rest.
  if (size < 1) return 0;
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: FuzzConverter(rest); break;
    case 1: FuzzFile("1\n00:00:01,000 --> 00:00:02,000\n" + rest, ".srt"); break;
    default: FuzzFile(std::string(kHeader) + "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,," + rest, ".ass"); break;
  }
  return 0;
}
