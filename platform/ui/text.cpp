/*
 * Converts wide text and styled runs into Pango layouts and derives element sizes from them.
 * BuildTextLayout joins the runs into one UTF-8 string with byte-ranged attributes, and
 * MeasureText reads the pixel size of such a layout on a scratch cairo context. TextBlock goes
 * through a small memo keyed by width and style before it measures. The text and the runs are not
 * part of that key, so a change to either has to clear the memo.
 */
#include "platform/ui/text.h"

#include <cmath>

#include "platform/ui/text_layout.h"

namespace vp::ui {

// Takes each wchar_t as one whole code point and does not join surrogate pairs. For example 0x20AC
// lands in the three-byte branch and gives E2 82 AC.
std::string ToUtf8(const std::wstring& s) {
  std::string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    auto c = static_cast<std::uint32_t>(wc);
    // Surrogates and values past 0x10FFFF have no valid UTF-8 form, and Pango expects valid UTF-8,
    // so they become the replacement character.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

PangoLayout* BuildTextLayout(cairo_t* cr, const std::vector<Run>& runs, const TextStyle& style, double maxWidth,
                             double maxHeight) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, style.FontFamily.c_str());
  // An absolute size is in device units, so FontSize means pixels and is not scaled by a font
  // resolution as points would be.
  pango_font_description_set_absolute_size(fd, style.FontSize * PANGO_SCALE);
  pango_font_description_set_weight(fd, static_cast<PangoWeight>(style.FontWeight));
  pango_font_description_set_style(fd, style.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);

  std::string text;
  PangoAttrList* attrs = pango_attr_list_new();
  for (const Run& r : runs) {
    // Pango attribute ranges count bytes of the UTF-8 text, not characters, so both ends are read
    // from the growing string. Runs "é" and "ab" cover bytes 0 to 2 and 2 to 4.
    guint start = static_cast<guint>(text.size());
    text += r.LineBreak ? std::string("\n") : ToUtf8(r.Text);
    guint end = static_cast<guint>(text.size());
    if (start == end) continue;
    auto add = [&](PangoAttribute* a) {
      a->start_index = start;
      a->end_index = end;
      // The list takes ownership of the attribute, so it is not freed here.
      pango_attr_list_insert(attrs, a);
    };
    if (r.FontWeight) add(pango_attr_weight_new(static_cast<PangoWeight>(*r.FontWeight)));
    if (r.Italic) add(pango_attr_style_new(*r.Italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL));
    if (r.FontSize) add(pango_attr_size_new_absolute(static_cast<int>(*r.FontSize * PANGO_SCALE)));
    if (r.Foreground) {
      const Color& c = *r.Foreground;
      // Pango colour channels are 16-bit; multiplying by 257 maps 255 to exactly 65535 and 0 to 0.
      add(pango_attr_foreground_new(c.R * 257, c.G * 257, c.B * 257));
    }
  }
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  pango_layout_set_attributes(layout, attrs);
  pango_attr_list_unref(attrs);

  bool bounded = maxWidth > 0 && std::isfinite(maxWidth);
  if (bounded && (style.Wrapping != TextWrapping::NoWrap || style.Trimming != TextTrimming::None))
    pango_layout_set_width(layout, static_cast<int>(maxWidth * PANGO_SCALE));
  if (style.Wrapping == TextWrapping::NoWrap) {
    // One paragraph line each; trimming ellipsizes at the width.
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    // Without an ellipsis an unwrapped line keeps its natural width, so this undoes the width set
    // above for Clip. MeasureText still caps the width it reports.
    if (style.Trimming == TextTrimming::None || style.Trimming == TextTrimming::Clip)
      pango_layout_set_width(layout, -1);
  } else {
    pango_layout_set_wrap(layout, style.Wrapping == TextWrapping::WrapWholeWords ? PANGO_WRAP_WORD
                                                                                  : PANGO_WRAP_WORD_CHAR);
  }
  if (style.Trimming == TextTrimming::CharacterEllipsis || style.Trimming == TextTrimming::WordEllipsis) {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    if (style.Wrapping == TextWrapping::NoWrap) {
      pango_layout_set_height(layout, -1);  // one line per paragraph
    } else if (style.MaxLines > 0) {
      // Pango reads a negative height as a number of lines per paragraph, so MaxLines 3 becomes
      // -3; a positive height, as below, is a size in Pango units.
      pango_layout_set_height(layout, -style.MaxLines);
    } else if (std::isfinite(maxHeight) && maxHeight > 0) {
      pango_layout_set_height(layout, static_cast<int>(maxHeight * PANGO_SCALE));
    }
  } else if (style.MaxLines > 0) {
    // Pango honours the height only while ellipsizing is on, so a line limit turns it on even when
    // Trimming asks for no ellipsis.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout, -style.MaxLines);
  }
  switch (style.Alignment) {
    case TextAlignment::Center:
      pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
      break;
    case TextAlignment::Right:
      pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
      break;
    case TextAlignment::Justify:
      pango_layout_set_justify(layout, TRUE);
      break;
    default:
      break;
  }
  return layout;
}

namespace {
// Gives each thread its own context, made on first use and destroyed when the thread ends. One
// pixel is enough because measuring paints nothing.
cairo_t* MeasureContext() {
  thread_local struct Ctx {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    ~Ctx() {
      cairo_destroy(cr);
      cairo_surface_destroy(s);
    }
  } ctx;
  return ctx.cr;
}
}  // namespace

Size MeasureText(const std::vector<Run>& runs, const TextStyle& style, double maxWidth) {
  PangoLayout* layout = BuildTextLayout(MeasureContext(), runs, style, maxWidth);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  double width = w;
  // A line that is not wrapped or cannot be broken may come out wider than the limit. A natural
  // width of 180 with maxWidth 100 is reported as 100.
  if (maxWidth > 0 && std::isfinite(maxWidth)) width = std::min(width, maxWidth);
  return {std::ceil(width), std::ceil(double(h))};
}

Size MeasureText(const std::wstring& text, const TextStyle& style, double maxWidth) {
  return MeasureText(std::vector<Run>{Run{.Text = text}}, style, maxWidth);
}

std::wstring TextBlock::Text() const {
  if (runs_.empty()) return text_;
  std::wstring s;
  for (auto& r : runs_) s += r.LineBreak ? std::wstring(L"\n") : r.Text;
  return s;
}
void TextBlock::SetText(std::wstring t) {
  // With runs present text_ is not what is shown, so an equal string must still go on to drop the
  // runs.
  if (t == text_ && runs_.empty()) return;
  runs_.clear();
  memo_.clear();
  text_ = std::move(t);
  InvalidateMeasure();
  InvalidateVisual();
}
std::vector<Run> TextBlock::EffectiveRuns() const {
  if (!runs_.empty()) return runs_;
  return {Run{.Text = text_}};
}

// On a memo miss the text is laid out twice, once in full and once with the real style, and the
// two sizes tell whether anything was cut.
Size TextBlock::MeasureOverride(Size available) {
  double w = available.Width - Padding.H();
  for (auto& m : memo_)
    if ((m.width == w || (std::isinf(m.width) && std::isinf(w))) && m.style == Style) {
      // A hit must restore the flag too, because IsTextTrimmed reports on the latest measurement.
      trimmed_ = m.trimmed;
      return {m.size.Width + Padding.H(), m.size.Height + Padding.V()};
    }
  // The reference layout has no trimming and no line limit, and for unwrapped text no width limit
  // either.
  Size full = MeasureText(EffectiveRuns(), TextStyle{Style.FontFamily, Style.FontSize, Style.FontWeight,
                                                     Style.Italic, Style.Wrapping, TextTrimming::None,
                                                     Style.Alignment, 0},
                          Style.Wrapping == TextWrapping::NoWrap ? kInf : w);
  Size s = MeasureText(EffectiveRuns(), Style, w);
  // An unwrapped text 180 wide offered 100 measures 100, and 100.5 < 180 marks it as trimmed.
  trimmed_ = s.Width + 0.5 < full.Width || s.Height + 0.5 < full.Height;
  // Keeps at most four entries and drops the one stored first, even if it was hit recently.
  if (memo_.size() >= 4) memo_.erase(memo_.begin());
  // The stored size leaves out the padding, which is added on return, so entries stay valid when
  // Padding changes.
  memo_.push_back({w, Style, s, trimmed_});
  return {s.Width + Padding.H(), s.Height + Padding.V()};
}
Size TextBlock::ArrangeOverride(Size finalSize) { return finalSize; }

}  // namespace vp::ui
