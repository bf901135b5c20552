// The cue converter: turns one ASS event line, as FFmpeg's subtitle decoders
// give it, into a SubtitleCue with styled runs and the override values the
// subtitle drawing reads. The script header and the event line are parsed by
// libass; the override tags inside the text are read here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "media/subtitle_cue.h"

struct ass_library;
struct ass_track;
struct AVCodecContext;
struct SubtitleRenderState;

// The values of one libass style the converter works with (a copy, so that a
// later header never changes a cue being converted).
struct AssStyleCopy {
  std::string name;
  std::string fontName;
  double fontSize = 18.0;
  std::uint32_t primaryColour = 0xFFFFFF00u;  // RGBA, opaque white
  std::uint32_t secondaryColour = 0x00FFFF00u;
  std::uint32_t outlineColour = 0x00000000u;
  std::uint32_t backColour = 0x00000080u;
  double scaleX = 1.0;  // 1.0 is 100 %
  double scaleY = 1.0;
  double angle = 0.0;
  int alignment = 2;  // legacy SSA numbering
  bool italic = false;
};

// The converter state of one subtitle provider.
class AssConverterState {
 public:
  AssConverterState();
  ~AssConverterState();
  AssConverterState(const AssConverterState&) = delete;
  AssConverterState& operator=(const AssConverterState&) = delete;

  ass_track* track = nullptr;  // the parsed script header with its styles
  bool headerParsed = false;
  AssStyleCopy workingStyle;         // style of the current event
  std::vector<AssStyleCopy> styles;  // copies of the track's styles

 private:
  ass_library* library_ = nullptr;  // only receives (and drops) libass messages
};

// Converts one event line (FFmpeg's "ReadOrder,Layer,Style,Name,...,Text"
// form) into cue. Fills the cue's style index, default-style flag, alignment,
// font size, runs and override fields and writes the plain text to outText.
// decoder gives the script header (parsed once) and the codec id; it may be
// null. renderState, when given, gets its changed flag set at header parsing.
void ConvertAssEvent(AssConverterState& state, std::string_view line, SubtitleCue& cue,
                     const AVCodecContext* decoder, std::wstring& outText,
                     SubtitleRenderState* renderState);

// Parses one tag of an override block [p, end) into the cue and the current
// run; returns the position after the tag (never before p + 1 unless p == end).
std::size_t ParseAssOverrideTags(SubtitleCue& cue, ArtTextRun& run, const ass_track* track,
                                 const AssStyleCopy& style, std::string_view text, std::size_t p,
                                 std::size_t end);

// Decodes one character of event text at p and advances p.
char32_t DecodeAssChar(std::string_view text, std::size_t& p);

// ASS colour value &HAABBGGRR to the RGBA layout of ArtTextRun.
std::uint32_t AssColourToRgba(std::uint32_t assValue);
