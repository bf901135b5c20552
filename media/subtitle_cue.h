// Subtitle cues and their styled runs: what the subtitle converter makes of one
// subtitle event and what the engine's subtitle drawing and the art canvas read.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The geometry sink of the 2D drawing layer (declared there); a drawing record
// only holds it while a parser writes figures into it.
struct ID2D1GeometrySink;

namespace ArtCanvas {

// One vector drawing of subtitle text ("m 0 0 l 100 0 100 100"), shared between
// the run that carries it and the canvas copies of that run. The converter fills
// the command text, the level and the base scales; the drawing parser of the art
// canvas writes the effective scales, the bounds and the advance width.
struct AcPathData {
  std::string commandText;  // the drawing commands, ASCII
  std::uint32_t level = 1;  // drawing level (1 or more)
  double baseScaleX = 1.0;
  double baseScaleY = 1.0;
  float advanceWidth = 0.0f;
  double effectiveScaleX = 1.0;
  double effectiveScaleY = 1.0;
  // smallest x, largest x, smallest y, largest y; starts as an empty box
  float bounds[4] = {9999999.0f, -9999999.0f, 9999999.0f, -9999999.0f};
  ID2D1GeometrySink* geometrySink = nullptr;
};

}  // namespace ArtCanvas

// One styled run of subtitle or art-font text.
struct ArtTextRun {
  std::uint32_t kind = 0;  // 0 text run, 1 drawing run
  std::wstring text;       // the run's characters; one space for a drawing run
  // RGBA: red in the high byte, then green, blue, alpha in the low byte
  // (alpha 0 opaque, 255 transparent).
  std::uint32_t colour1 = 0;  // primary
  std::uint32_t colour2 = 0;  // secondary
  std::uint32_t colour3 = 0;  // outline
  std::uint32_t colour4 = 0;  // back
  float fontSize = 0.0f;      // in script units
  std::uint8_t italic = 0;    // the style's Italic, changed by \\i
  std::shared_ptr<ArtCanvas::AcPathData> path;  // drawing runs only
  float effectValue1 = 160.0f;
  float effectValue2 = 90.0f;
};

// One timed subtitle event. Times are 100-ns units; fade and move times are
// milliseconds from the cue's start.
struct SubtitleCue {
  std::int32_t styleIndex = 0;
  std::uint32_t ordinal = 0;  // cues stored before this one
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint8_t usesDefaultStyle = 0;
  std::uint8_t plain = 1;      // 1 until an override block was met
  std::uint32_t motion = 0;    // 0 none, 1 \pos, 4 \move
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // script coordinates
  double fontSize = 0;
  float blur = 0;
  float angle = 0;              // degrees
  std::uint32_t alignment = 0;  // legacy SSA numbering: 1-3 bottom, 5-7 top, 9-11 middle
  std::uint32_t fadeOn = 0;
  std::uint32_t drawingLevel = 0;
  std::int64_t fadeT1 = 0, fadeT2 = 0, fadeT3 = 0, fadeT4 = 0;
  std::uint32_t fadeA1 = 0, fadeA2 = 0, fadeA3 = 0;  // 0 opaque .. 255 transparent
  std::uint32_t moveT1 = 0, moveT2 = 0;
  std::uint8_t hasDrawing = 0;
  std::uint8_t scriptColours = 0;  // the colours are a script's own (an ASS/SSA stream, not SubRip text)
  std::wstring text;      // plain text: the runs joined, one space per drawing
  std::wstring fontName;  // from \fn
  std::vector<ArtTextRun> runs;
};
