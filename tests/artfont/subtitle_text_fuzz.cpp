// Subtitle text drawing as the player stage does it: an event line (cue text
// with override tags) through the cue converter, then the cue drawn by the
// art-text entry points, measured in a box and drawn into a texture, both as
// styled runs and as plain text. The first byte picks the style: outline,
// soft shadow, glass (the lighting road), vertical text and a scale of the
// run sizes. Aborts when a cue leaves the bounds the converter keeps.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "artfont/art_text.h"
#include "media/ass_converter.h"
#include "tests/artfont/art_canvas_host.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

const char kHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
    "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
    "Default,DejaVu Sans,24,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

constexpr irr::u32 kWidth = 320, kHeight = 96;

vp::artfont_test::ArtCanvasHost* Host() {
  static vp::artfont_test::ArtCanvasHost* host = [] {
    auto* h = new vp::artfont_test::ArtCanvasHost;
    if (!h->MakeArtCanvas(kWidth, kHeight)) {
      std::fprintf(stderr, "subtitle text fuzz: no graphics device or driver\n");
      std::abort();
    }
    return h;
  }();
  return host;
}

// The bounds one converted event keeps.
void CheckBounds(const SubtitleCue& cue, const std::wstring& text) {
  std::size_t characters = 0;
  for (const ArtTextRun& r : cue.runs) {
    characters += r.text.size();
    if (!std::isfinite(r.fontSize) || r.fontSize < 0 || r.fontSize > 360.0f) std::abort();
  }
  if (text.size() > 1024 || characters > 1024 || cue.runs.size() > 256) std::abort();
  if (!std::isfinite(cue.fontSize) || !std::isfinite(cue.blur) || !std::isfinite(cue.angle) ||
      !std::isfinite(cue.x1) || !std::isfinite(cue.y1) || !std::isfinite(cue.x2) || !std::isfinite(cue.y2))
    std::abort();
}

FontStyle StyleFor(std::uint8_t pick) {
  FontStyle s;
  std::wcscpy(s.FontFace, L"DejaVu Sans");
  s.fFontSize = 24;
  s.iTextAlignment = 2;
  s.iParagraphAlignment = 2;
  s.iWordWrapping = 0;
  if (pick & 1) {
    s.iOutlineCount = 1;
    s.Outlines[0].fOlWidth = 3.0f;
    s.Outlines[0].xOlColor0 = s.Outlines[0].xOlColor1 = 0xFF000000u;
  }
  if (pick & 2) s.bShadow = 1, s.fShadowDis = 3, s.fShadowDev = 2;
  if (pick & 4) s.bGlass = 1, s.fGlassConst = 1.27f, s.fGlassExp = 30, s.fElevation = 50, s.fGlassScale = 0.5f;
  if (pick & 8) s.bVertical = 1;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  av_log_set_level(AV_LOG_QUIET);
  if (size < 1) return 0;
  vp::artfont_test::ArtCanvasHost* host = Host();
  const std::uint8_t pick = data[0];
  const std::string line = "0,0,Default,,0,0,0,," + std::string(reinterpret_cast<const char*>(data) + 1, size - 1);

  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(sizeof kHeader));
  std::memcpy(ctx->subtitle_header, kHeader, sizeof kHeader - 1);
  ctx->subtitle_header_size = static_cast<int>(sizeof kHeader - 1);
  ctx->codec_id = AV_CODEC_ID_ASS;
  AssConverterState state;
  SubtitleCue cue;
  cue.end = 20000000;
  std::wstring text;
  ConvertAssEvent(state, line, cue, ctx, text, nullptr);
  avcodec_free_context(&ctx);
  CheckBounds(cue, text);
  cue.text = text;

  // The stage's scale of script units to pixels.
  const float k = 0.5f + float(pick >> 4) * 0.25f;
  for (ArtTextRun& r : cue.runs) r.fontSize *= k;
  ID3D11Texture2D* target = host->gpu.back.Get();
  for (int pass = 0; pass < 2; ++pass) {
    ArtTextMetrics metrics;
    metrics.measureOnly = pass == 0;
    metrics.wantMetrics = 1;
    metrics.boxWidth = int(kWidth) - 32;
    metrics.boxHeight = int(kHeight) - 32;
    FontStyle s = StyleFor(pick);
    if (!cue.runs.empty()) DrawRunsToTexWithFontDW(cue.runs, target, s, &metrics);
    FontStyle plain = StyleFor(pick);
    DrawToTexWithFontDW(cue.text.c_str(), target, plain, &metrics);
  }
  return 0;
}
