// The largest subtitle events the cue converter keeps, drawn as the player
// stage draws a styled line: converted from hostile lines (160,000 characters,
// 100,000 runs, a huge font size, a drawing at the points bound) and drawn with
// an outline and a soft shadow into a 1280 x 720 texture. Goal: each one under
// 100 ms (the unbounded lines took seconds to minutes). The drawing runs on the
// render thread; what the page's thread does for such an event (posting its
// frame record to the stage, BM_*HandOver) must stay far under a frame (1 ms).
#include <benchmark/benchmark.h>

#include "tests/bench_main.h"

#include <cstring>
#include <cwchar>
#include <string>

#include <ass/ass_types.h>

#include "artfont/art_text.h"
#include "engine/stage/ass_rects.h"
#include "media/ass_converter.h"
#include "media/subtitle_sample_provider.h"
#include "tests/artfont/art_canvas_host.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace {

const char kHeader[] =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n[V4+ Styles]\nFormat: Name, Fontname, "
    "Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, "
    "ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\nStyle: "
    "Default,DejaVu Sans,28,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

SubtitleCue Convert(const std::string& text) {
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ctx->subtitle_header = static_cast<std::uint8_t*>(av_mallocz(sizeof kHeader));
  std::memcpy(ctx->subtitle_header, kHeader, sizeof kHeader - 1);
  ctx->subtitle_header_size = static_cast<int>(sizeof kHeader - 1);
  ctx->codec_id = AV_CODEC_ID_ASS;
  AssConverterState state;
  SubtitleCue cue;
  cue.end = 20000000;
  std::wstring plain;
  ConvertAssEvent(state, "0,0,Default,,0,0,0,," + text, cue, ctx, plain, nullptr);
  avcodec_free_context(&ctx);
  cue.text = plain;
  for (ArtTextRun& r : cue.runs) r.fontSize *= 1.8f;  // the stage's scale at 720 rows
  return cue;
}

void DrawCue(benchmark::State& state, const std::string& text) {
  vp::artfont_test::ArtCanvasHost host;
  if (!host.MakeArtCanvas(1280, 720)) {
    state.SkipWithError("no graphics device or driver");
    return;
  }
  const SubtitleCue cue = Convert(text);
  FontStyle style;
  std::wcscpy(style.FontFace, L"DejaVu Sans");
  style.fFontSize = 50;
  style.iTextAlignment = 2, style.iParagraphAlignment = 2;
  style.iOutlineCount = 1;
  style.Outlines[0] = {3.0f, 0xFF000000u, 0xFF000000u, 0, 0, 0, 0, nullptr, 0};
  style.bShadow = 1, style.fShadowDev = 3, style.fShadowDis = 4;
  ID3D11Texture2D* target = host.gpu.back.Get();
  for (auto _ : state) {
    FontStyle s = style;
    if (cue.runs.empty()) benchmark::DoNotOptimize(DrawToTexWithFontDW(cue.text.c_str(), target, s));
    else benchmark::DoNotOptimize(DrawRunsToTexWithFontDW(cue.runs, target, s));
  }
}

// What the page's thread does with the event each time it hands the stage its
// frame record (every third tick): the record's values, styles and due cues
// copied into the stage's mail.
void HandOver(benchmark::State& state, const std::string& text) {
  ASS_Style style{};
  style.FontName = const_cast<char*>("DejaVu Sans");
  style.FontSize = 28;
  style.Outline = 2;
  ASS_Track track{};
  track.n_styles = 1;
  track.styles = &style;
  track.PlayResX = 640, track.PlayResY = 360;
  SubtitleRenderState record;
  record.track = &track;
  record.time = 1000000;
  SubtitleCue cue = Convert(text);
  cue.start = 0;
  record.flushedCues[0] = cue;
  for (auto _ : state) {
    record.changed = 1;  // the styles go too: the dearest hand-over
    benchmark::DoNotOptimize(ZuEngine::PostAssFrame(record));
  }
  ZuEngine::DropPostedAssFrame();
}

void BM_LongText(benchmark::State& s) { DrawCue(s, Repeat("ab ", 53334)); }
void BM_LongTextHandOver(benchmark::State& s) { HandOver(s, Repeat("ab ", 53334)); }
void BM_ManyRunsHandOver(benchmark::State& s) { HandOver(s, Repeat("{\\b1}x", 100000)); }
void BM_ManyRuns(benchmark::State& s) { DrawCue(s, Repeat("{\\b1}x", 100000)); }
void BM_HugeFontSize(benchmark::State& s) { DrawCue(s, "{\\fs999999999}Huge"); }
void BM_DrawingAtTheBound(benchmark::State& s) { DrawCue(s, "{\\p1}m 0 0 l " + Repeat("100 1 1 100 ", 9999) + "{\\p0}"); }
BENCHMARK(BM_LongText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongTextHandOver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyRunsHandOver)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ManyRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeFontSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawingAtTheBound)->Unit(benchmark::kMillisecond);

}  // namespace

VP_BENCHMARK_MAIN_WITH_PROGRAM_HEAP()
