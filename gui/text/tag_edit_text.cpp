/*
 * Draws and measures text that contains colour tags. Size, cursor place, hit testing and drawing
 * each build a fresh layout from the current caption, width and font, then add the same alignment
 * and scroll offsets, so they have to change together. Colour symbols in a layout take no width
 * and no position. Drawing writes clipped quads into the render item's vertex buffer, in order
 * from back to front for each symbol, with the cursor last. The simple variant leaves out the
 * selection and the cursor.
 */
#include "gui/text/tag_edit_text.h"

#include "gui/widgets/appear_animation.h"

#include <MYGUI/MyGUI_FactoryManager.h>
#include <MYGUI/MyGUI_IFont.h>
#include <MYGUI/MyGUI_ILayerNode.h>
#include <MYGUI/MyGUI_MenuItem.h>
#include <MYGUI/MyGUI_RenderItem.h>
#include <MYGUI/MyGUI_SubWidgetManager.h>

#include <algorithm>
#include <cmath>

namespace MyGUI {

namespace {

// Packs a colour for the vertex format, with alpha in the top byte either way. Opaque red at a
// widget alpha of 0.5 rounds to 128 and gives 0x800000FF for ABGR, else 0x80FF0000.
std::uint32_t Native(const Colour& c, float alpha, VertexColourType format) {
  auto b = [](float v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const std::uint32_t a = b(c.alpha * alpha);
  if (format == VertexColourType::ColourABGR) return (a << 24) | (b(c.blue) << 16) | (b(c.green) << 8) | b(c.red);
  return (a << 24) | (b(c.red) << 16) | (b(c.green) << 8) | b(c.blue);
}

// A tag's colour with the widget's alpha mixed into its own.
std::uint32_t MixAlpha(std::uint32_t native, float alpha) {
  // A tag's alpha of 255 at a widget alpha of 0.5 becomes 128, so a fading widget fades its tagged
  // text too.
  const std::uint32_t a = static_cast<std::uint32_t>(static_cast<float>(native >> 24) * alpha + 0.5f);
  return (native & 0x00FFFFFFu) | (std::min(a, 255u) << 24);
}

}  // namespace

TagLayout TagEditText::layout() const {
  const bool abgr = mVertexFormat == VertexColourType::ColourABGR;
  const IFont* font = mFont;
  // Without a font no glyph is found, and the layout then holds only breaks and colours.
  auto glyph = [font](char16_t c) -> const GlyphInfo* { return font ? font->getGlyphInfo(c) : nullptr; };
  const int fontHeight = mFont ? mFont->getDefaultHeight() : mFontHeight;
  // A negative width switches wrapping off in LayoutTagText.
  const int maxWidth = mWordWrap ? mCoord.width : -1;
  TagAlign align = TagAlign::Left;
  if (mTextAlign.isRight()) align = TagAlign::Right;
  else if (mTextAlign.isHCenter()) align = TagAlign::Centre;
  // The sub-skin's own font height sets the line height, and the layout scales glyphs from the
  // font's height to it.
  const int lineHeight = mFontHeight > 0 ? mFontHeight : fontHeight;
  return LayoutTagText(ToTagString(mCaption), glyph, fontHeight, lineHeight, align, abgr, maxWidth);
}

// Offsets may be negative: a text 140 wide in a width of 100 starts at -40 when aligned right and
// at -20 when centred, so the overflow is cut on the matching side.
IntPoint TagEditText::alignOffset(const TagLayout& l) const {
  IntPoint p;
  if (mTextAlign.isRight()) p.left = mCoord.width - l.size.width;
  else if (mTextAlign.isHCenter()) p.left = (mCoord.width - l.size.width) / 2;
  if (mTextAlign.isBottom()) p.top = mCoord.height - l.size.height;
  else if (mTextAlign.isVCenter()) p.top = (mCoord.height - l.size.height) / 2;
  return p;
}

IntSize TagEditText::getTextSize() const {
  IntSize s = layout().size;
  // Room for the cursor, which getCursorCoord makes 2 wide, behind the last character.
  if (!mSimple && mIsAddCursorWidth) s.width += 2;
  // A menu item lays itself out from its text's size: the room around the
  // text is given here, so the item is 5 wider and 1.2 x + 5 taller.
  if (mCroppedParent && dynamic_cast<const MenuItem*>(mCroppedParent)) s = MenuItemContentSize(s, {}, {});
  return s;
}

void TagEditText::setViewOffset(const IntPoint& point) {
  mViewOffset = point;
  if (mNode) mNode->outOfDate(mRenderItem);
}

IntCoord TagEditText::getCursorCoord(size_t position) const {
  const TagLayout l = layout();
  const IntPoint a = alignOffset(l);
  size_t pos = 0;
  int top = a.top - mViewOffset.top;
  for (const TagLine& line : l.lines) {
    float x = static_cast<float>(line.offset + a.left - mViewOffset.left);
    size_t inLine = 0;
    for (const TagSymbol& s : line.symbols) {
      if (s.isColour) continue;
      if (pos == position) break;
      // The break symbol at a line's start stands for the break itself: no width.
      x += s.bearingX + s.advance;
      ++pos;
      ++inLine;
    }
    // The place behind a wrapped line's last character belongs to the next line: with "ab " and
    // "cd", position 3 is in front of 'c'. The last line has no successor, so it also accepts the
    // place behind its end.
    if (pos == position && (inLine < line.count || &line == &l.lines.back()))
      return IntCoord(mCoord.left + static_cast<int>(x), mCoord.top + top, 2, l.lineHeight);
    top += l.lineHeight;
  }
  // Reached when the position lies beyond the text's last place.
  return IntCoord(mCoord.left, mCoord.top + a.top, 2, l.lineHeight);
}

size_t TagEditText::getCursorPosition(const IntPoint& point) const {
  const TagLayout l = layout();
  const IntPoint a = alignOffset(l);
  // Undoes the offsets that getCursorCoord adds, which turns a screen point into layout
  // coordinates. mCroppedParent must be set.
  const int py = point.top - mCroppedParent->getAbsoluteTop() - mCoord.top + mViewOffset.top - a.top;
  const int px = point.left - mCroppedParent->getAbsoluteLeft() - mCoord.left + mViewOffset.left - a.left;
  size_t lineIndex = py < 0 ? 0 : std::min(l.lines.size() - 1, static_cast<size_t>(py / std::max(1, l.lineHeight)));
  size_t pos = 0;
  for (size_t i = 0; i < lineIndex; ++i) pos += l.lines[i].count;
  const TagLine& line = l.lines[lineIndex];
  float x = static_cast<float>(line.offset);
  size_t inLine = 0;
  for (const TagSymbol& s : line.symbols) {
    if (s.isColour) continue;
    const float w = s.bearingX + s.advance;
    // The break that opens a later line has no width and must not catch the point, or a click left
    // of the first letter would land in front of the break, not behind it.
    if (inLine > 0 || lineIndex == 0 || s.width > 0) {
      // The nearer edge wins: for a first symbol 10 wide, x = 4 gives the place before it and x =
      // 5 the place behind it.
      if (static_cast<float>(px) < x + w / 2) break;
    }
    x += w;
    ++inLine;
  }
  // A wrapped line ends before its last character's place (its space); the
  // last line may hold the cursor behind its last character.
  if (lineIndex + 1 < l.lines.size() && inLine >= line.count && line.count > 0) inLine = line.count - 1;
  return pos + inLine;
}

void TagEditText::doRender() {
  if (!mVisible || mEmptyView || !mFont || !mRenderItem || !mNode) return;
  const TagLayout l = layout();
  size_t glyphs = 0;
  for (const TagLine& line : l.lines) glyphs += line.symbols.size();
  // An upper bound, as quad does not check for room: each symbol may need a selection quad and a
  // glyph quad, with two quads to spare, at six vertices each. Ten symbols ask for 132. The stored
  // count only grows here, so shorter texts reuse the room.
  const size_t need = (glyphs * 2 + 2) * 6;
  if (need > mCountVertex) {
    mCountVertex = need;
    mRenderItem->reallockDrawItem(this, mCountVertex);
  }
  // Fetched after the request for more room, so that the pointer belongs to the enlarged buffer.
  Vertex* vertex = mRenderItem->getCurrentVertexBuffer();
  const RenderTargetInfo& info = mRenderItem->getRenderTarget()->getInfo();
  const float z = mNode->getNodeDepth();
  const IntPoint a = alignOffset(l);
  const float viewLeft = static_cast<float>(_getViewLeft()), viewRight = static_cast<float>(_getViewRight());
  const float viewTop = static_cast<float>(_getViewTop()), viewBottom = static_cast<float>(_getViewBottom());
  const float absLeft = static_cast<float>(mCroppedParent->getAbsoluteLeft() - info.leftOffset);
  const float absTop = static_cast<float>(mCroppedParent->getAbsoluteTop() - info.topOffset) + (mShiftText ? 1.0f : 0.0f);
  size_t count = 0;

  auto quad = [&](FloatRect r, FloatRect uv, std::uint32_t colour) {
    // Cut to the visible part, the texture rectangle with it.
    const float w = r.width(), h = r.height();
    // Also keeps the divisions by width and height below away from zero.
    if (w <= 0 || h <= 0) return;
    if (r.right <= viewLeft || r.left >= viewRight || r.bottom <= viewTop || r.top >= viewBottom) return;
    FloatRect t = uv;
    // The texture edge moves by the same share as the quad's. If 4 of 10 pixels lie left of the
    // view, the left edge moves by 0.4 of the texture width, so the glyph is cut and not squeezed.
    // The divisor is the uncut size, which stays right when both sides are cut.
    if (r.left < viewLeft) { t.left += (viewLeft - r.left) / w * uv.width(); r.left = viewLeft; }
    if (r.right > viewRight) { t.right -= (r.right - viewRight) / w * uv.width(); r.right = viewRight; }
    if (r.top < viewTop) { t.top += (viewTop - r.top) / h * uv.height(); r.top = viewTop; }
    if (r.bottom > viewBottom) { t.bottom -= (r.bottom - viewBottom) / h * uv.height(); r.bottom = viewBottom; }
    // Maps pixels to the range -1 to 1 across the render target; Y also flips the sign, since
    // pixel rows run downwards.
    auto X = [&](float px) { return ((info.pixScaleX * (absLeft + px) + info.hOffset) * 2.0f) - 1.0f; };
    auto Y = [&](float py) { return -(((info.pixScaleY * (absTop + py) + info.vOffset) * 2.0f) - 1.0f); };
    const float x0 = X(r.left), x1 = X(r.right), y0 = Y(r.top), y1 = Y(r.bottom);
    Vertex* v = vertex + count;
    // Clockwise, as the platform's front faces are.
    v[0].set(x0, y0, z, t.left, t.top, colour);
    v[1].set(x1, y0, z, t.right, t.top, colour);
    v[2].set(x0, y1, z, t.left, t.bottom, colour);
    v[3].set(x1, y0, z, t.right, t.top, colour);
    v[4].set(x1, y1, z, t.right, t.bottom, colour);
    v[5].set(x0, y1, z, t.left, t.bottom, colour);
    count += 6;
  };

  const std::uint32_t base = Native(mColour, mAlpha, mVertexFormat);
  const size_t selStart = std::min(mStartSelect, mEndSelect), selEnd = std::max(mStartSelect, mEndSelect);
  const GlyphInfo* back = mFont->getGlyphInfo(mBackgroundNormal ? FontCodeType::Selected : FontCodeType::SelectedBack);
  // Declared outside the line loop, so a tag's colour runs on over breaks and wraps until the next
  // tag.
  std::uint32_t colour = base;
  size_t pos = 0;
  float top = static_cast<float>(mCoord.top + a.top - mViewOffset.top);
  for (const TagLine& line : l.lines) {
    float x = static_cast<float>(mCoord.left + line.offset + a.left - mViewOffset.left);
    for (const TagSymbol& s : line.symbols) {
      if (s.isColour) {
        colour = MixAlpha(s.colour, mAlpha);
        continue;
      }
      const float step = s.bearingX + s.advance;
      // Written before the glyph, as both share one depth and the later quad covers the earlier
      // one. Symbols without width, such as breaks, get no background.
      if (!mSimple && back && pos >= selStart && pos < selEnd && s.width > 0)
        quad(FloatRect(x, top, x + step, top + static_cast<float>(l.lineHeight)), back->uvRect,
             Native(Colour(1, 1, 1, 1), mAlpha, mVertexFormat));
      if (s.width > 0 && s.height > 0)
        quad(FloatRect(x + s.bearingX, top + s.bearingY, x + s.bearingX + s.width, top + s.bearingY + s.height), s.uv,
             colour);
      x += step;
      ++pos;
    }
    top += static_cast<float>(l.lineHeight);
  }
  if (!mSimple && mVisibleCursor) {
    if (const GlyphInfo* cursor = mFont->getGlyphInfo(FontCodeType::Cursor)) {
      // Returns the coordinates used for the glyph quads, so the cursor is clipped like them. Its
      // alpha is forced to full below, and it stays opaque while the text fades.
      const IntCoord c = getCursorCoord(mCursorPosition);
      quad(FloatRect(float(c.left), float(c.top), float(c.left + c.width), float(c.top + c.height)), cursor->uvRect,
           base | 0xFF000000u);
    }
  }
  // The owner's appear animation: the whole text hidden early on, then bouncing in.
  if (auto* owner = dynamic_cast<const Widget*>(mCroppedParent)) {
    if (const AniState* s = FindAni(owner); s && s->mSubProgress >= 0.0f) {
      const std::optional<float> dy = GlyphBounceOffset(s->mSubProgress);
      // No offset means that nothing is shown yet, so the vertices already written are dropped by
      // setting the count to zero.
      if (!dy) count = 0;
      // The vertices are already in the -1 to 1 range, so the offset is in those units and a
      // positive one moves up. Clipping came earlier and is not repeated for the moved text.
      for (size_t i = 0; i < count; ++i) vertex[i].y += *dy;
    }
  }
  mRenderItem->setLastVertexCount(count);
}

void TagEditText::redraw() {
  if (mNode && mRenderItem) mNode->outOfDate(mRenderItem);
}

void RegisterTagText() {
  FactoryManager& f = FactoryManager::getInstance();
  const std::string& category = SubWidgetManager::getInstance().getCategoryName();
  // Both names are freed before they are registered again, so this must run before skins that use
  // them are created.
  if (f.isFactoryExist(category, "EditText")) f.unregisterFactory(category, "EditText");
  if (f.isFactoryExist(category, "SimpleText")) f.unregisterFactory(category, "SimpleText");
  f.registerFactory<TagEditText>(category, "EditText");
  f.registerFactory<TagSimpleText>(category, "SimpleText");
}

}  // namespace MyGUI
