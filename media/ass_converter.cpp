/*
 * Turns one subtitle line in ASS form into the runs, drawings, position, motion and fade of a
 * SubtitleCue, plus its plain text. ConvertAssEvent lets libass read the header once and split
 * each line into style and text, then walks the text itself: ParseAssOverrideTags handles the
 * blocks in braces, DecodeAssChar the characters between them. AssConverterState carries the track
 * and the copied styles from one event to the next, so styles can be resolved only after a call
 * that brought the header. Limits on runs, lines, characters and drawing points bound the work for
 * one event.
 */
#include "media/ass_converter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "media/subtitle_sample_provider.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

extern "C" {
#include <ass/ass.h>
#include <libavcodec/avcodec.h>
}

namespace {

constexpr std::size_t kMaxOutText = 1024;
constexpr std::size_t kMaxArgs = 8;
// What one event may hold, so that drawing it fits in a frame's time: its runs
// together carry at most kMaxOutText characters (the plain text's own limit)
// in at most kMaxLines lines, it has at most kMaxRuns runs, and its drawings at
// most kMaxDrawingPoints points. Text beyond is not kept; a drawing beyond is
// dropped whole.
constexpr std::size_t kMaxRuns = 256;
constexpr std::size_t kMaxLines = 16;
constexpr std::size_t kMaxDrawingPoints = 20000;
// A font size is at most the script's height: a larger line never fits on the
// picture, and its glyphs would cost seconds to outline.
constexpr double kMaxFontSizeOfPlayHeight = 1.0;
// Numbers kept as floats stay well inside what a float holds.
constexpr double kMaxFloat = 1.0e30;

void DropLibassMessage(int, const char*, va_list, void*) {}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Locale-independent number: optional blanks, sign, digits, fraction, exponent.
// Text that is no number reads as 0; non-finite results read as 0.
double ParseNumber(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && (IsBlank(s[i]) || s[i] == '\n' || s[i] == '\r')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  double v = 0;
  bool any = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i++] - '0');
    any = true;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    double scale = 0.1;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v += (s[i++] - '0') * scale;
      scale *= 0.1;
      any = true;
    }
  }
  if (!any) return 0;
  // An exponent counts only when a digit follows it, so "3em" reads as 3. "-1.5e2" gives v = 1.5,
  // times 100, and returns -150.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool eneg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) eneg = s[j++] == '-';
    if (j < s.size() && s[j] >= '0' && s[j] <= '9') {
      int e = 0;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
        // e stops growing once it reaches 10000, so a long run of digits cannot overflow the int.
        // A power that large makes v infinite, NaN or 0, and the check below turns the first two
        // into 0.
        if (e < 10000) e = e * 10 + (s[j] - '0');
        ++j;
      }
      v *= std::pow(10.0, eneg ? -e : e);
    }
  }
  if (!std::isfinite(v)) return 0;
  return neg ? -v : v;
}

// Half away from zero, limited to what an int64 holds exactly.
std::int64_t Round(double v) {
  if (!std::isfinite(v)) return 0;
  constexpr double kLimit = 9007199254740992.0;  // 2^53
  v = std::clamp(v, -kLimit, kLimit);
  return static_cast<std::int64_t>(std::llround(v));
}

float ToFloat(double v) { return static_cast<float>(std::clamp(std::isfinite(v) ? v : 0.0, -kMaxFloat, kMaxFloat)); }

// A script height below 10 counts as 360, the value ConvertAssEvent sets for it, so there is a
// usable limit even without a track.
double MaxFontSize(const ass_track* track) {
  const int h = track && track->PlayResY >= 10 ? track->PlayResY : 360;
  return kMaxFontSizeOfPlayHeight * h;
}

// The coordinates of drawing commands, counted up to `limit` (a number is a run
// of digits, points and signs).
std::size_t CountDrawingNumbers(std::string_view s, std::size_t limit) {
  std::size_t n = 0;
  bool inNumber = false;
  for (char c : s) {
    const bool part = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
    // Counting stops at limit + 1, enough to tell that the limit was passed. "m 0 0 l 100 0" holds
    // four numbers.
    if (part && !inNumber && ++n > limit) return n;
    inNumber = part;
  }
  return n;
}

double Seconds(std::int64_t ticks) { return static_cast<double>(ticks) / 1e7; }

std::uint32_t ClampU32(std::int64_t v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::uint32_t>::max()));
}

// ASS colour text: leading "&" and "H" skipped; hexadecimal for ASS scripts or
// after an "H", decimal otherwise. Gives the value in ASS byte order (AABBGGRR).
std::uint32_t ParseColourValue(std::string_view s, const ass_track* track) {
  std::size_t i = 0;
  // Decimal is read only from SSA scripts without an H. "&H0000FF&" skips "&H", reads 0000FF and
  // stops at the last "&", giving 0xFF, which is red in this byte order.
  bool hex = track == nullptr || track->track_type != ASS_Track::TRACK_TYPE_SSA;
  while (i < s.size() && (s[i] == '&' || s[i] == 'H' || s[i] == 'h')) {
    if (s[i] != '&') hex = true;
    ++i;
  }
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    int d;
    char c = s[i];
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    v = v * (hex ? 16 : 10) + d;
    // Limiting v after each digit keeps the next multiplication well inside 64 bits, however long
    // the text is.
    if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
  }
  return static_cast<std::uint32_t>(v);
}

std::uint32_t& RunColour(ArtTextRun& r, int n) {
  switch (n) {
    case 2: return r.colour2;
    case 3: return r.colour3;
    case 4: return r.colour4;
    default: return r.colour1;
  }
}

std::uint32_t StyleColour(const AssStyleCopy& s, int n) {
  switch (n) {
    case 2: return s.secondaryColour;
    case 3: return s.outlineColour;
    case 4: return s.backColour;
    default: return s.primaryColour;
  }
}

// Copies strings and numbers so that nothing points into the track. Values that are not finite are
// replaced: size and angle by 0, scale by 1, which also stands in for a scale of 0 or less. libass
// already holds style colours as RRGGBBAA, so they need no AssColourToRgba.
AssStyleCopy CopyStyle(const ASS_Style& s) {
  AssStyleCopy c;
  c.name = s.Name ? s.Name : "";
  c.fontName = s.FontName ? s.FontName : "";
  c.fontSize = std::isfinite(s.FontSize) ? std::max(s.FontSize, 0.0) : 0.0;
  c.primaryColour = s.PrimaryColour;
  c.secondaryColour = s.SecondaryColour;
  c.outlineColour = s.OutlineColour;
  c.backColour = s.BackColour;
  c.scaleX = std::isfinite(s.ScaleX) && s.ScaleX > 0 ? s.ScaleX : 1.0;
  c.scaleY = std::isfinite(s.ScaleY) && s.ScaleY > 0 ? s.ScaleY : 1.0;
  c.angle = std::isfinite(s.Angle) ? std::clamp(s.Angle, -kMaxFloat, kMaxFloat) : 0.0;
  c.alignment = s.Alignment;
  c.italic = s.Italic != 0;
  return c;
}

ArtTextRun MakeRun(const AssStyleCopy& s) {
  ArtTextRun r;
  r.colour1 = s.primaryColour;
  r.colour2 = s.secondaryColour;
  r.colour3 = s.outlineColour;
  r.colour4 = s.backColour;
  r.fontSize = ToFloat(s.fontSize);
  r.italic = s.italic ? 1 : 0;
  return r;
}

std::int64_t DurationMs(const SubtitleCue& cue) { return (cue.end - cue.start) / 10000; }

// One pass, so a match that forms only after a removal stays. what must not be empty: an empty
// match would never move i forward.
std::string RemoveAll(std::string_view s, std::string_view what) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, what.size(), what) == 0) {
      i += what.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return out;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

enum class Tag { None, Blur, Pos, Move, Fade, Fn, Fs, Colour, Alpha, An, A, Frz, P, Italic };

// Compares whole names, so \fscx is not taken for \fs. \fn is not listed because its font name
// runs on from the letters; ParseAssOverrideTags tests for it first.
Tag TagByName(std::string_view name) {
  if (name == "blur") return Tag::Blur;
  if (name == "pos") return Tag::Pos;
  if (name == "move") return Tag::Move;
  if (name == "fade" || name == "fad") return Tag::Fade;
  if (name == "fs") return Tag::Fs;
  if (name == "c") return Tag::Colour;
  if (name == "an") return Tag::An;
  if (name == "a") return Tag::A;
  if (name == "frz" || name == "fr") return Tag::Frz;
  if (name == "p") return Tag::P;
  if (name == "i") return Tag::Italic;  // "i" alone: \i1, \i0 (not \iclip)
  return Tag::None;
}

}  // namespace

AssConverterState::AssConverterState() {
  library_ = ass_library_init();
  if (library_) {
    ass_set_message_cb(library_, DropLibassMessage, nullptr);
    track = ass_new_track(library_);
  }
  if (track) {
    track->ScaledBorderAndShadow = 1;
    // With this check on, libass drops a line whose ReadOrder number it has seen before, such as
    // one decoded again after a seek.
    ass_set_check_readorder(track, 0);
  }
}

AssConverterState::~AssConverterState() {
  if (track) ass_free_track(track);
  if (library_) ass_library_done(library_);
}

// Moves alpha from the top byte to the lowest and reverses the colour bytes: 0x800000FF becomes
// 0xFF000080.
std::uint32_t AssColourToRgba(std::uint32_t v) {
  std::uint32_t r = v & 0xFF, g = (v >> 8) & 0xFF, b = (v >> 16) & 0xFF, a = (v >> 24) & 0xFF;
  return (r << 24) | (g << 16) | (b << 8) | a;
}

// Reads one character at p and moves p past it. A result of 0 means the end, or a zero byte in the
// text. Before the end p moves by at least one, so a caller's loop always advances.
char32_t DecodeAssChar(std::string_view text, std::size_t& p) {
  if (p >= text.size()) return 0;
  unsigned char c = static_cast<unsigned char>(text[p]);
  if (c == '\t') {
    ++p;
    return U' ';
  }
  if (c == '\\') {
    char n = p + 1 < text.size() ? text[p + 1] : '\0';
    char32_t out = 0;
    if (n == 'N' || n == 'n') out = U'\n';
    else if (n == 'h') out = 0xA0;
    else if (n == '{' || n == '}') out = static_cast<char32_t>(n);
    if (out) {
      p += 2;
      return out;
    }
    ++p;
    return U'\\';
  }
  if (c < 0x80) {
    ++p;
    return c;
  }
  // The lead byte gives the number of continuation bytes and the top bits of the value. C3 A9
  // starts with 3, then 3 << 6 | 0x29 gives 0xE9.
  int follow = 0;
  char32_t cp = 0;
  if (c >= 0xC0 && c <= 0xDF) {
    follow = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    follow = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF7) {
    follow = 3;
    cp = c & 0x07;
  } else if (c >= 0xF8 && c <= 0xFB) {
    follow = 4;
    cp = c & 0x03;
  }
  auto isCont = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  bool ok = follow > 0;
  for (int k = 1; ok && k <= follow; ++k) {
    if (!isCont(p + k)) ok = false;
    else cp = (cp << 6) | (static_cast<unsigned char>(text[p + k]) & 0x3F);
  }
  if (ok && isCont(p + follow + 1)) ok = false;  // more continuation bytes than announced
  // Values outside Unicode scalar values are not characters: keep the byte.
  if (ok && (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
  // A byte that is not part of a valid sequence is returned as its own value, so a lone E9 gives
  // U+00E9. Only that byte is used up, and decoding picks up again at the next one.
  if (!ok) {
    ++p;
    return c;
  }
  p += follow + 1;
  return cp;
}

// Handles one tag per call: finds the next backslash from p, applies the tag to cue or run and
// returns where the caller goes on. Unknown tags are skipped together with their parentheses.
// Size, colours and italics go to run and hold for the text that follows; position, motion, fade,
// font name, alignment and angle go to cue, where a later tag overrides an earlier one.
std::size_t ParseAssOverrideTags(SubtitleCue& cue, ArtTextRun& run, const ass_track* track,
                                 const AssStyleCopy& style, std::string_view text, std::size_t p,
                                 std::size_t end) {
  cue.plain = 0;
  end = std::min(end, text.size());
  if (p >= end) return end;
  // Searches stay inside the block: a long event with many blocks is read once.
  const std::string_view block = text.substr(0, end);
  std::size_t bs = block.find('\\', p);
  if (bs == std::string_view::npos) return end;
  std::size_t q = bs + 1;
  while (q < end && IsBlank(text[q])) ++q;
  if (q < end && text[q] == '(') return q;
  std::size_t nameEnd = q;  // Q: next "(", backslash or end
  while (nameEnd < end && text[nameEnd] != '(' && text[nameEnd] != '\\') ++nameEnd;
  if (nameEnd == q) return nameEnd;

  std::vector<std::string_view> args;
  std::size_t next = nameEnd;
  if (nameEnd < end && text[nameEnd] == '(') {
    std::size_t close = block.find(')', nameEnd + 1);
    if (close == std::string_view::npos) close = end;
    std::size_t s = nameEnd + 1;
    auto push = [&](std::size_t a, std::size_t b) {
      // Empty arguments are dropped rather than read as 0, so \pos(,5) has one argument and fails
      // the count check below.
      std::string_view arg = TrimBlanks(text.substr(a, b - a));
      if (!arg.empty() && args.size() < kMaxArgs) args.push_back(arg);
    };
    bool splitEnded = false;
    for (std::size_t i = s; i < close; ++i) {
      // A backslash ends the split: in \t(0,500,\fs40) the nested tag becomes one last argument.
      // The name t is not known, so the whole group is skipped and \fs40 is not applied.
      if (text[i] == '\\') {
        push(s, close);
        splitEnded = true;
        break;
      }
      if (text[i] == ',') {
        push(s, i);
        s = i + 1;
      }
    }
    if (!splitEnded) push(s, close);
    next = close < end ? close + 1 : end;
  }

  // The tag's own name: an optional colour number 1 to 4 and a run of letters.
  std::size_t i = q;
  int number = 0;
  if (text[i] >= '1' && text[i] <= '4') number = text[i++] - '0';
  std::size_t letters = i;
  while (letters < nameEnd && IsLetter(text[letters])) ++letters;
  std::string_view name = text.substr(i, letters - i);

  Tag tag = Tag::None;
  std::size_t argStart = letters;
  // The run of letters takes in the start of the font name, as in \fnArial, so the argument begins
  // right after "fn".
  if (number == 0 && name.size() >= 2 && name.substr(0, 2) == "fn") {
    tag = Tag::Fn;
    argStart = i + 2;
  } else if ((name.size() > 1 && (name[0] == 'c' || name[0] == 'a') && (name[1] == 'H' || name[1] == 'h')) &&
             (number != 0 || name[0] == 'c')) {
    // a colour or alpha value written without "&": \c H0000FF, \1aH80
    tag = name[0] == 'c' ? Tag::Colour : Tag::Alpha;
    argStart = i + 1;
  } else if (number != 0) {
    // \1c to \4c and \1a to \4a pick one of the four colours. \c alone means the first, while \a
    // without a number is an alignment tag.
    if (name == "c") tag = Tag::Colour;
    else if (name == "a") tag = Tag::Alpha;
    else if (name == "an" || name == "frz" || name == "fr" || name == "p") tag = TagByName(name);
  } else {
    tag = TagByName(name);
  }
  if (tag == Tag::None) return next;
  if (number == 0) number = 1;

  std::string_view inlineArg = text.substr(argStart, nameEnd - argStart);
  while (!inlineArg.empty() && IsBlank(inlineArg.back())) inlineArg.remove_suffix(1);
  // What follows the name directly is added after any arguments in parentheses. For \fs20 it is
  // the only argument, "20".
  if (!inlineArg.empty() && args.size() < kMaxArgs) args.push_back(inlineArg);

  auto num = [&](std::size_t k) { return k < args.size() ? ParseNumber(args[k]) : 0.0; };
  switch (tag) {
    case Tag::Blur:
      if (!args.empty()) cue.blur = ToFloat(num(0));
      break;
    case Tag::Pos:
      if (args.size() == 2) {
        cue.x1 = ToFloat(num(0));
        cue.y1 = ToFloat(num(1));
        cue.motion = 1;
      }
      break;
    case Tag::Move:
      if (args.size() == 4 || args.size() == 6) {
        cue.x1 = ToFloat(num(0));
        cue.y1 = ToFloat(num(1));
        cue.x2 = ToFloat(num(2));
        cue.y2 = ToFloat(num(3));
        std::int64_t t1 = 0, t2 = 0;
        if (args.size() == 6) {
          t1 = Round(num(4));
          t2 = Round(num(5));
          if (t1 > t2) std::swap(t1, t2);
        }
        // Without usable times the move spans the whole cue: \move(0,0,100,0) on a 4 s cue gives
        // moveT1 = 0 and moveT2 = 4000.
        if (t1 > 0 || t2 > 0) {
          cue.moveT1 = ClampU32(t1);
          cue.moveT2 = ClampU32(t2);
        } else {
          cue.moveT1 = 0;
          cue.moveT2 = ClampU32(DurationMs(cue));
        }
        cue.motion = 4;
      }
      break;
    case Tag::Fade:
      if (args.size() == 2 || args.size() == 7) {
        if (args.size() == 2) {
          cue.fadeA1 = 255;
          cue.fadeA2 = 0;
          cue.fadeA3 = 255;
          cue.fadeT1 = -1;
          cue.fadeT2 = Round(num(0));
          cue.fadeT3 = Round(num(1));
          cue.fadeT4 = -1;
        } else {
          auto alpha = [&](std::size_t k) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(Round(num(k)), 0, 255)); };
          cue.fadeA1 = alpha(0);
          cue.fadeA2 = alpha(1);
          cue.fadeA3 = alpha(2);
          cue.fadeT1 = Round(num(3));
          cue.fadeT2 = Round(num(4));
          cue.fadeT3 = Round(num(5));
          cue.fadeT4 = Round(num(6));
        }
        // \fad(200,300) on a 5 s cue sets fadeT2 = 200 and fadeT3 = 300, the length of the
        // fade-out. Here fadeT3 becomes its start, 5000 - 300 = 4700, with fadeT1 = 0 and fadeT4 =
        // 5000. A \fade with seven arguments and -1 for both outer times takes the same path.
        if (cue.fadeT1 == -1 && cue.fadeT4 == -1) {
          cue.fadeT1 = 0;
          cue.fadeT4 = DurationMs(cue);
          cue.fadeT3 = cue.fadeT4 - cue.fadeT3;
        }
        cue.fadeOn = 1;
      }
      break;
    case Tag::Fn:
      if (!args.empty() && args[0].size() < 128 && args[0] != "0") {
        std::string_view n = args[0];
        while (!n.empty() && IsBlank(n.front())) n.remove_prefix(1);
        cue.fontName = vp::Utf8ToWide(n);
      }
      break;
    case Tag::Fs: {
      double size = style.fontSize;
      if (!args.empty()) {
        double v = num(0);
        // A sign makes the size relative to the style's: with a style size of 20, \fs+5 gives (0.5
        // + 1) * 20 = 30. \fs-10 gives 0, which the next line replaces with the style's size.
        size = (args[0][0] == '+' || args[0][0] == '-') ? (v / 10 + 1) * style.fontSize : v;
        if (!(size > 0) || !std::isfinite(size)) size = style.fontSize;
      }
      const double most = MaxFontSize(track);
      if (size > most) {
        vp::TraceF("subtitle: event at %.3f s: font size %g limited to %g", Seconds(cue.start), size, most);
        size = most;
      }
      run.fontSize = ToFloat(size);
      break;
    }
    case Tag::Colour: {
      std::uint32_t& c = RunColour(run, number);
      std::uint32_t rgb = args.empty() ? StyleColour(style, number) : AssColourToRgba(ParseColourValue(args[0], track));
      // The colour tag changes only the upper three bytes and the alpha tag only the lowest, so
      // the order of the two does not matter.
      c = (rgb & 0xFFFFFF00u) | (c & 0xFFu);
      break;
    }
    case Tag::Alpha: {
      std::uint32_t& c = RunColour(run, number);
      std::uint32_t a = args.empty() ? (StyleColour(style, number) & 0xFFu) : (ParseColourValue(args[0], track) & 0xFFu);
      c = (c & 0xFFFFFF00u) | a;
      break;
    }
    case Tag::An: {
      std::int64_t v = args.empty() ? 0 : Round(num(0));
      // Goes from keypad numbers to the style's scheme, where 1 to 3 are the bottom row, 5 to 7
      // the top and 9 to 11 the middle: \an8 becomes 6 and \an5 becomes 10. Other values bring
      // back the style's alignment.
      if (v >= 1 && v <= 3) cue.alignment = static_cast<std::uint32_t>(v);
      else if (v >= 4 && v <= 6) cue.alignment = static_cast<std::uint32_t>(v + 5);
      else if (v >= 7 && v <= 9) cue.alignment = static_cast<std::uint32_t>(v - 2);
      else cue.alignment = static_cast<std::uint32_t>(style.alignment);
      break;
    }
    case Tag::A: {
      std::int64_t v = args.empty() ? 0 : Round(num(0));
      // \a already uses that scheme. 4 and 8 name no column in it and become 5, top left.
      if (v == 4 || v == 8) cue.alignment = 5;
      else if (v >= 1 && v <= 11) cue.alignment = static_cast<std::uint32_t>(v);
      else cue.alignment = static_cast<std::uint32_t>(style.alignment);
      break;
    }
    case Tag::Frz:
      cue.angle = ToFloat(args.empty() ? style.angle : num(0));
      break;
    case Tag::P:
      // A level above 0 switches the walk in ConvertAssEvent to drawing until \p0; a negative
      // value counts as 0.
      cue.drawingLevel = args.empty() ? 0 : ClampU32(Round(num(0)));
      break;
    case Tag::Italic:
      // \i1 slants the text, \i0 sets it upright; without a value the style's.
      run.italic = args.empty() ? (style.italic ? 1 : 0) : (Round(num(0)) != 0 ? 1 : 0);
      break;
    case Tag::None:
      break;
  }
  return next;
}

// Replaces outText but appends to cue.runs without clearing it. cue.start and cue.end must be set
// before the call, since move and fade times are computed from them.
void ConvertAssEvent(AssConverterState& state, std::string_view line, SubtitleCue& cue,
                     const AVCodecContext* decoder, std::wstring& outText,
                     SubtitleRenderState* renderState) {
  ASS_Track* track = state.track;
  outText.clear();
  if (!track) return;

  // 1. The script header, once.
  if (!state.headerParsed && decoder && decoder->subtitle_header && decoder->subtitle_header_size > 0) {
    std::string header(reinterpret_cast<const char*>(decoder->subtitle_header),
                       static_cast<std::size_t>(decoder->subtitle_header_size));
    ass_process_codec_private(track, header.data(), static_cast<int>(header.size()));
    state.headerParsed = true;
    if (renderState) renderState->changed = 1;
    if (track->PlayResX < 10 || track->PlayResY < 10) {
      track->PlayResX = 640;
      track->PlayResY = 360;
    }
    // The limit is applied before CopyStyle, because events without an \fs tag take their size
    // straight from the copy.
    const double most = MaxFontSize(track);
    for (int i = 0; i < track->n_styles; ++i) {
      ASS_Style& style = track->styles[i];
      if (style.FontSize > most || !std::isfinite(style.FontSize)) {
        vp::TraceF("subtitle: style %s: font size %g limited to %g", style.Name ? style.Name : "", style.FontSize, most);
        style.FontSize = std::isfinite(style.FontSize) ? most : 0.0;
      }
      state.styles.push_back(CopyStyle(style));
    }
    if (track->default_style >= 0 && track->default_style < static_cast<int>(state.styles.size()))
      state.workingStyle = state.styles[static_cast<std::size_t>(track->default_style)];
  }

  // 2. The line as one event.
  if (line.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return;
  // Leaves the track holding only this line, so the last event below is the one just parsed.
  if (track->n_events > 0) ass_flush_events(track);
  std::string chunk(line);
  ass_process_chunk(track, chunk.data(), static_cast<int>(chunk.size()), cue.start / 10000,
                    std::max<std::int64_t>(0, DurationMs(cue)));
  if (track->n_events <= 0) return;
  // ev refers to memory of the track that ass_flush_events frees. Style and text are copied out
  // first, and ev must not be used after the flush.
  const ASS_Event& ev = track->events[track->n_events - 1];
  int styleIndex = ev.Style;
  std::string text = ev.Text ? ev.Text : "";
  ass_flush_events(track);

  // 3.
  cue.styleIndex = styleIndex;
  cue.usesDefaultStyle = (styleIndex == track->default_style || styleIndex == 0) ? 1 : 0;

  // 4. One trailing line feed (and a carriage return before it).
  if (text.size() >= 2 && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
  }
  // 5. SAMI closing tags.
  if (decoder && decoder->codec_id == AV_CODEC_ID_SAMI) text = RemoveAll(RemoveAll(text, "</P>"), "</SYNC>");

  // 6., 7.
  if (styleIndex >= 0 && static_cast<std::size_t>(styleIndex) < state.styles.size())
    state.workingStyle = state.styles[static_cast<std::size_t>(styleIndex)];
  // A style index out of range keeps the working style left by the previous event, or the default
  // one.
  const AssStyleCopy& style = state.workingStyle;
  ArtTextRun run = MakeRun(style);
  cue.alignment = static_cast<std::uint32_t>(style.alignment);

  // 8. The walk, within the event's bounds.
  std::string_view t(text);
  // Found once for the whole text: a "{" after the last "}" has no partner and is read as text,
  // while the search for a partner of an earlier one always succeeds.
  std::size_t lastClose = t.rfind('}');
  std::size_t p = 0;
  std::size_t drawingPoints = 0, lines = 1;
  bool textCut = false, drawingDropped = false;
  const auto full = [&](std::size_t more) {
    return textCut || cue.runs.size() >= kMaxRuns || outText.size() + run.text.size() + more > kMaxOutText;
  };
  while (p < t.size()) {
    if (t[p] == '{' && lastClose != std::string_view::npos && lastClose > p) {
      std::size_t close = t.find('}', p + 1);
      // The text so far is stored before the tags change run, so they affect only what follows.
      // run keeps its formatting and loses just its text.
      if (!run.text.empty()) {
        outText += run.text;
        cue.runs.push_back(run);
        run.text.clear();
      }
      std::size_t q = p;
      while (q < close) {
        std::size_t n = ParseAssOverrideTags(cue, run, track, style, t, q, close);
        q = n > q ? n : close;
      }
      cue.plain = 0;
      p = close + 1;
      continue;
    }
    if (cue.drawingLevel == 0) {
      char32_t ch = DecodeAssChar(t, p);
      if (ch == 0) break;
      if (ch == U'\n' && ++lines > kMaxLines) textCut = true;
      if (full(1)) {
        // Stays set, so shorter text after the cut is not added either. The walk goes on because
        // later tags can still change the cue, but drawings are dropped from here on.
        textCut = true;
      } else {
        run.text.push_back(static_cast<wchar_t>(ch));
      }
      continue;
    }
    // Drawing mode: the commands up to the next block become one drawing run.
    if (t[p] == '{') ++p;
    // An unclosed "{" at p has just been stepped over; otherwise this search would find it again
    // at once and the loop would never advance.
    std::size_t stop = t.find('{', p);
    if (stop == std::string_view::npos) stop = t.size();
    // Two numbers make a point, rounded up, so "m 0 0 l 100 0" has 2. Counting a little past twice
    // the limit is enough to see an excess. drawingPoints never passes kMaxDrawingPoints, so the
    // subtraction below cannot wrap.
    const std::size_t points = (CountDrawingNumbers(t.substr(p, stop - p), 2 * kMaxDrawingPoints + 2) + 1) / 2;
    if (points > kMaxDrawingPoints - drawingPoints || full(1)) {
      drawingDropped = true;
      p = stop;
      continue;
    }
    drawingPoints += points;
    // The drawing copies the run's formatting but stands as one space in the text. outText gets
    // the same space, so positions in outText and in the runs stay aligned.
    ArtTextRun d = run;
    d.kind = 1;
    d.text = L" ";
    d.colour1 = 0x80808080u;
    d.path = std::make_shared<ArtCanvas::AcPathData>();
    d.path->commandText.assign(t.substr(p, stop - p));
    d.path->level = std::max<std::uint32_t>(cue.drawingLevel, 1);
    d.path->baseScaleX = style.scaleX;
    d.path->baseScaleY = style.scaleY;
    cue.runs.push_back(std::move(d));
    outText += L' ';
    cue.hasDrawing = 1;
    run.text.clear();
    p = stop;
  }
  // 9., 10.
  if (!run.text.empty()) cue.runs.push_back(run);
  // The cue's own size is the one in force at the end of the text, after the last \fs.
  cue.fontSize = run.fontSize;
  outText += run.text;
  if (outText.size() > kMaxOutText) outText.resize(kMaxOutText);
  if (textCut)
    vp::TraceF("subtitle: event at %.3f s: text cut to %zu characters in %zu runs of at most %zu lines",
               Seconds(cue.start), outText.size(), cue.runs.size(), kMaxLines);
  if (drawingDropped)
    vp::TraceF("subtitle: event at %.3f s: a drawing beyond %zu points or %zu runs dropped", Seconds(cue.start),
               kMaxDrawingPoints, kMaxRuns);
}
