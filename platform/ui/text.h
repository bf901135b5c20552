// Text elements: TextBlock (runs, wrapping, trimming) and FontIcon (an icon glyph).
// Text is measured with Pango, the same layout the renderer draws.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/element.h"

namespace vp::ui {

enum class TextWrapping { NoWrap, Wrap, WrapWholeWords };
enum class TextTrimming { None, CharacterEllipsis, WordEllipsis, Clip };
enum class TextAlignment { Left, Center, Right, Justify };

inline constexpr const char* kTextFontFamily = "DejaVu Sans";

struct TextStyle {
  std::string FontFamily = kTextFontFamily;
  double FontSize = 14;
  int FontWeight = 400;
  bool Italic = false;
  TextWrapping Wrapping = TextWrapping::NoWrap;
  TextTrimming Trimming = TextTrimming::None;
  TextAlignment Alignment = TextAlignment::Left;
  int MaxLines = 0;
  bool operator==(const TextStyle&) const = default;
};

// One run of text inside a TextBlock (a line break when LineBreak is set).
struct Run {
  std::wstring Text{};
  std::optional<int> FontWeight{};
  std::optional<bool> Italic{};
  std::optional<double> FontSize{};
  Brush Foreground{};
  bool LineBreak = false;
};

// Size of laid-out text; maxWidth < 0 or infinite means unbounded.
Size MeasureText(const std::vector<Run>& runs, const TextStyle& style, double maxWidth);
Size MeasureText(const std::wstring& text, const TextStyle& style, double maxWidth = kInf);

class TextBlock : public FrameworkElement {
 public:
  TextBlock() = default;
  explicit TextBlock(std::wstring text) : text_(std::move(text)) {}
  ElementKind Kind() const override { return ElementKind::TextBlock; }
  // Text is the concatenation of the runs when runs are used.
  std::wstring Text() const;
  void SetText(std::wstring t);
  std::vector<Run>& Inlines() {
    memo_.clear();
    InvalidateMeasure();
    InvalidateVisual();
    return runs_;
  }
  const std::vector<Run>& Runs() const { return runs_; }
  // The runs to draw (one run of Text when no runs were set).
  std::vector<Run> EffectiveRuns() const;
  TextStyle Style;
  Brush Foreground;
  Thickness Padding;
  void Changed() {
    memo_.clear();
    InvalidateMeasure();
    InvalidateVisual();
  }
  // True when the last layout cut the text (trimming or max lines).
  bool IsTextTrimmed() const { return trimmed_; }

 protected:
  Size MeasureOverride(Size available) override;
  Size ArrangeOverride(Size finalSize) override;

 private:
  std::wstring text_;
  std::vector<Run> runs_;
  bool trimmed_ = false;
  // Recent measurements, keyed by the offered width and the style (text changes clear it).
  struct Memo {
    double width;
    TextStyle style;
    Size size;
    bool trimmed;
  };
  std::vector<Memo> memo_;
};

// An icon glyph given by its designed code point; drawn from the icon font.
class FontIcon : public FrameworkElement {
 public:
  FontIcon() = default;
  explicit FontIcon(char32_t glyph, double size = 20) : FontSize(size), glyph_(glyph) {}
  ElementKind Kind() const override { return ElementKind::FontIcon; }
  char32_t Glyph() const { return glyph_; }
  void SetGlyph(char32_t g) {
    glyph_ = g;
    InvalidateVisual();
  }
  double FontSize = 20;
  Brush Foreground;

 protected:
  Size MeasureOverride(Size) override { return {FontSize, FontSize}; }

 private:
  char32_t glyph_ = 0;
};

// Wide text to UTF-8 for Pango (whole code points).
std::string ToUtf8(const std::wstring& s);

}  // namespace vp::ui
