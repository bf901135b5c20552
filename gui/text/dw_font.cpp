/*
 * Turns character codes into GlyphInfo records and atlas pixels. deserialization() reads the
 * style, picks the texture sizes, tries a stored atlas and then calls initialise(), which makes
 * the canvas and, for a font not from the cache, lays down the special glyphs. From then on
 * getGlyphInfo() answers from mGlyphMap and hands misses to drawGlyph(), which draws into the
 * cell, measures, packs the box and records its UVs. The map, the pack position and the atlas size
 * all describe one texture, so they must change together. Lookups are const, hence the mutable
 * state.
 */
#include "gui/text/dw_font.h"

#include <MYGUI/MyGUI_DataManager.h>
#include <MYGUI/MyGUI_FactoryManager.h>
#include <MYGUI/MyGUI_IDataStream.h>
#include <MYGUI/MyGUI_LanguageManager.h>
#include <MYGUI/MyGUI_LogManager.h>
#include <MYGUI/MyGUI_ResourceManager.h>

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/art_text.h"
#include "artfont/d2d_canvas.h"
#include "artfont/font_style_xml.h"
#include "engine/driver/video_ext.h"
#include "gui/platform/platform_log.h"
#include "gui/platform/render_manager.h"
#include "gui/text/font_cache.h"

namespace MyGUI {
namespace {

constexpr Char kTab = 9;
constexpr float kDegrees = 0.017453294f;
unsigned g_maxAtlasHeight = 0;

DirectX11RenderManager* Render() {
  return dynamic_cast<DirectX11RenderManager*>(RenderManager::getInstancePtr());
}

// 0 means no known limit (neither an override nor a driver); growAtlas() then leaves the decision
// to the texture's own grow().
unsigned MaxTextureHeight() {
  if (g_maxAtlasHeight) return g_maxAtlasHeight;
  if (irr::video::IVideoDriver* d = ArtCanvasGlobals::driver) return d->getMaxTextureSize().Height;
  return 0;
}

// Empty when there is no data manager or no such data. The second resize cuts the buffer to the
// bytes really read.
std::vector<std::uint8_t> ReadAll(const std::string& name) {
  std::vector<std::uint8_t> bytes;
  if (!DataManager::getInstancePtr()) return bytes;
  DataManager& dm = DataManager::getInstance();
  IDataStream* s = dm.getData(name);
  if (!s) return bytes;
  bytes.resize(s->size());
  if (!bytes.empty()) bytes.resize(s->read(bytes.data(), bytes.size()));
  dm.freeData(s);
  return bytes;
}

// The size counts only for a texture made here; one already registered under the name comes back
// as it is.
DirectX11Texture* TextureNamed(const std::string& name, unsigned width, unsigned height) {
  DirectX11RenderManager* rm = Render();
  if (!rm) return nullptr;
  if (auto* t = dynamic_cast<DirectX11Texture*>(rm->getTexture(name))) return t;
  auto* t = dynamic_cast<DirectX11Texture*>(rm->createTexture(name));
  if (t) t->createManual(int(width), int(height), TextureUsage::RenderTarget, PixelFormat::R8G8B8A8);
  return t;
}

}  // namespace

ResourceDwFont::ResourceDwFont() = default;

ResourceDwFont::~ResourceDwFont() = default;

void ResourceDwFont::setMaxAtlasHeight(unsigned height) { g_maxAtlasHeight = height; }

ITexture* ResourceDwFont::getTextureFont() const { return mAtlasTexture; }

void ResourceDwFont::deserialization(xml::ElementPtr node, Version version) {
  // The defaults go in before the node is read, so they stand wherever the node gives no value of
  // its own.
  mStyle = FontStyle();
  std::wcscpy(mStyle.FontFace, L"Calibri");
  mStyle.fFontSize = 17.0f;
  mStyle.iFontWeight = 400;
  mStyle.iTextAlignment = 2;
  mStyle.iParagraphAlignment = 2;
  IFont::deserialization(node, version);
  mFontName = node->findAttribute("name");
  ReadFontStyle(node, mStyle);
  xml::ElementEnumerator e = node->getElementEnumerator();
  while (e.next("Property")) {
    if (e->findAttribute("key") != "fFontSize") continue;
    UString value = e->findAttribute("value");
    if (LanguageManager* lm = LanguageManager::getInstancePtr()) {
      // A tag may expand to another tag, so replacement repeats until the text stops changing; the
      // bound of 16 ends tags that expand in a circle.
      for (int i = 0; i < 16; ++i) {
        const UString replaced = lm->replaceTags(value);
        if (replaced == value) break;
        value = replaced;
      }
    }
    // Size 64 gives a 1024 atlas with 128 cells, size 63 a 512 atlas with 64 cells.
    const bool large = ParseStyleFloat(value.asUTF8()) >= 64.0f;
    mAtlasWidth = mAtlasHeight = large ? 1024 : 512;
    mCellSize = large ? 128 : 64;
  }
  // The order matters: createTextures() makes an atlas only if the cache brought none, and
  // initialise() needs both textures and the final mFromCache.
  loadCache();
  createTextures();
  initialise(false);
}

void ResourceDwFont::loadCache() {
  const std::string base = "res/" + mFontName;
  FontCache cache;
  if (!ReadFontCache(ReadAll(base + ".fgi"), int(mAtlasWidth), int(mAtlasHeight), &cache)) return;
  for (const GlyphInfo& g : cache.glyphs) mGlyphMap[g.codePoint] = g;
  if (!mAtlasTexture) {
    if (DirectX11RenderManager* rm = Render()) {
      irr::video::IVideoDriver* driver = ArtCanvasGlobals::driver;
      // The loaded atlas must be usable as a render target, so the driver's creation flag is
      // raised just for this load and then put back for the engine's other textures.
      const bool was = driver && driver->getTextureCreationFlag(irr::video::ETCF_RENDER_TARGET_BINDABLE);
      if (driver) driver->setTextureCreationFlag(irr::video::ETCF_RENDER_TARGET_BINDABLE, true);
      mAtlasTexture = dynamic_cast<DirectX11Texture*>(rm->createTexture(base + ".png"));
      if (mAtlasTexture) mAtlasTexture->loadFromFile(base + ".png");
      if (driver) driver->setTextureCreationFlag(irr::video::ETCF_RENDER_TARGET_BINDABLE, was);
      if (mAtlasTexture) mAtlasTexture->getRenderTarget();
    }
  }
  // Taking over the saved pack position lets new glyphs land behind the cached ones instead of
  // over them.
  mPackX = unsigned(cache.packX);
  mPackRowTop = unsigned(cache.packRowTop);
  mPackRowHeight = unsigned(cache.packRowHeight);
  mDefaultHeight = cache.defaultHeight;
  mFromCache = true;
}

void ResourceDwFont::createTextures() {
  if (!mAtlasTexture) mAtlasTexture = TextureNamed(mFontName, mAtlasWidth, mAtlasHeight);
  mCellTexture = TextureNamed(mFontName + "temp", mCellSize, mCellSize);
}

void ResourceDwFont::clearAtlas() const {
  if (!mAtlasTexture || !mAtlasTexture->texture()) return;
  if (IRenderTarget* rt = mAtlasTexture->getRenderTarget()) {
    rt->begin();
    rt->end();
  }
}

void ResourceDwFont::stampSquare(const float colour[4], unsigned x) const {
  DirectX11RenderManager* rm = Render();
  if (!rm || !mCellTexture || !mCellTexture->texture() || !mAtlasTexture || !mAtlasTexture->texture()) return;
  vp::ComPtr<ID3D11RenderTargetView> view;
  if (FAILED(rm->device()->CreateRenderTargetView(mCellTexture->texture(), nullptr, view.GetAddressOf()))) return;
  rm->context()->ClearRenderTargetView(view.Get(), colour);
  // A negative height becomes 0 before it can wrap to a huge unsigned, and the cap keeps the
  // source box inside the cell.
  const unsigned h = std::min(unsigned(std::max(mDefaultHeight, 0)), mCellSize);
  const D3D11_BOX box{0, 0, 0, h, h, 1};
  rm->context()->CopySubresourceRegion(mAtlasTexture->texture(), 0, x, 0, 0, mCellTexture->texture(), 0, &box);
}

void ResourceDwFont::initialise(bool prerender) {
  mCanvas.reset();
  if (mStyle.iOutlineCount <= 0) {
    mGlyphPadding = 0.0f;
  } else {
    const OutlineLayer& l = mStyle.Outlines[0];
    // drawGlyph() adds this on each side of a glyph. An outline 4 wide gives 2 when its two
    // colours match, 1 when they differ.
    mGlyphPadding = l.xOlColor0 == l.xOlColor1 ? l.fOlWidth / 2.0f : l.fOlWidth / 4.0f;
  }
  // Both limits are written into mStyle itself, so style() shows the adjusted values afterwards.
  mStyle.fFontSize = std::min(mStyle.fFontSize, float(mCellSize));
  if (mStyle.fFontSize < 10.0f && mStyle.iFontWeight > 400) mStyle.iFontWeight = 400;
  // False also covers "not tried yet": without a context or cell texture it stays false and
  // getGlyphInfo() tries again later. Only an exception sets it, which stops a rebuild on every
  // missing glyph.
  mCanvasFailed = false;
  if (mCellTexture && mCellTexture->texture() && ArtCanvasGlobals::context) {
    try {
      auto canvas = std::make_unique<ArtCanvas::CD2DCanvas>(&mStyle);
      canvas->SetRenderTarget(mCellTexture->texture());
      mCanvas = std::move(canvas);
    } catch (...) {
      platform::Log("FontDW", LogLevel::Error, "the art canvas for '" + mFontName + "' could not be made");
      mCanvasFailed = true;
    }
  }
  if (!mFromCache) {
    mDefaultHeight = int(std::min(mStyle.fFontSize, float(mCellSize)));
    clearAtlas();
    mPackX = mPackRowTop = mPackRowHeight = 0;
    const float white[4] = {1, 1, 1, 1};
    const float faintRed[4] = {1, 0, 0, 0.2f};
    // With a default height of 17 the white square fills columns 0 to 16, the red one 17 to 33,
    // and glyphs start at 2 * 17 + 2 = 36.
    stampSquare(white, 0);
    stampSquare(faintRed, unsigned(mDefaultHeight));
    mPackX = 2u * unsigned(mDefaultHeight) + 2u;
    mPackRowHeight = unsigned(mDefaultHeight);
    mGlyphMap.clear();
    mSubstituteGlyph = nullptr;
    // A tab is eight spaces wide. The width is measured once and survives later rebuilds, since it
    // is then no longer 0.
    if (drawGlyph(FontCodeType::Space) == 0 && mTabWidth == 0.0f)
      mTabWidth = 8.0f * mGlyphMap[FontCodeType::Space].advance;
    mGlyphMap[kTab] = GlyphInfo(kTab, 0, 0, mTabWidth, 0, 0, FloatRect());
    const float h = float(mDefaultHeight), w = float(mAtlasWidth), ah = float(mAtlasHeight);
    // Samples one texel inside the red square: for a height of 17, column 18 of row 0.
    // SelectedBack's empty rectangle points at the white corner instead.
    mGlyphMap[FontCodeType::Selected] =
        GlyphInfo(FontCodeType::Selected, 1, h, 0, 0, 0, FloatRect((h + 1) / w, 0, (h + 2) / w, 1 / ah));
    mGlyphMap[FontCodeType::SelectedBack] = GlyphInfo(FontCodeType::SelectedBack, 1, h, 0, 0, 0, FloatRect());
    // The pointer stays good while glyphs are added, as std::map does not move its nodes; it must
    // be nulled wherever the map is cleared.
    if (drawGlyph('*') == 0) mSubstituteGlyph = &mGlyphMap['*'];
    if (prerender || mFontName == "DefaultText" || mFontName == "CustomText") {
      // Lets drawGlyph() go on adjusting the default height after the map has reached 90 entries.
      mPrerendering = true;
      for (Char c = 0x20; c <= 0x7E; ++c) drawGlyph(c);
      drawGlyph(0xB0);
      mPrerendering = false;
    }
  }
  // Also reached for a cached font whose file has no cursor; it samples the atlas's top-left
  // corner.
  if (!mGlyphMap.count(FontCodeType::Cursor)) {
    const float h = float(mDefaultHeight);
    mGlyphMap[FontCodeType::Cursor] = GlyphInfo(FontCodeType::Cursor, 2, h, 0, 0, 0,
                                                FloatRect(0, 0, 2.0f / float(mAtlasWidth), 1.0f / float(mAtlasHeight)));
  }
  if (DirectX11RenderManager* rm = Render()) rm->requestUpdate();
}

// The pointer returned leads into mGlyphMap and holds only until the map is next cleared. It is
// null when there is no substitute either.
const GlyphInfo* ResourceDwFont::getGlyphInfo(Char id) const {
  auto it = mGlyphMap.find(id);
  if (it != mGlyphMap.end()) return &it->second;
  if (!mCanvas && !mCanvasFailed && ArtCanvasGlobals::context) {
    // Built before the art canvas was set up: built again now that it is.
    const_cast<ResourceDwFont*>(this)->initialise(false);
    it = mGlyphMap.find(id);
    if (it != mGlyphMap.end()) return &it->second;
  }
  int r = drawGlyph(id);
  if (r == -1) {
    // The full atlas could not grow: the font starts over as if built anew.
    auto* self = const_cast<ResourceDwFont*>(this);
    // Left set, the flag would make initialise() skip the refill and keep the old pack position
    // over an emptied map.
    self->mFromCache = false;
    self->initialise(false);
    r = drawGlyph(id);
  }
  if (r == 0) {
    it = mGlyphMap.find(id);
    if (it != mGlyphMap.end()) return &it->second;
  }
  return mSubstituteGlyph;
}

// Only the height doubles, so only v changes: row 256 of 512 is v 0.5, and 0.25 of 1024. On
// failure nothing has been touched. Widgets hold geometry with the old UVs, hence the update
// request.
bool ResourceDwFont::growAtlas() const {
  const unsigned height = mAtlasHeight * 2;
  const unsigned most = MaxTextureHeight();
  if (!mAtlasTexture || (most && height > most) || !mAtlasTexture->grow(mAtlasWidth, height)) return false;
  mAtlasHeight = height;
  for (auto& [code, g] : mGlyphMap) {
    g.uvRect.top /= 2.0f;
    g.uvRect.bottom /= 2.0f;
  }
  if (DirectX11RenderManager* rm = Render()) rm->requestUpdate();
  return true;
}

int ResourceDwFont::drawGlyph(Char c) const {
  // The text buffer below holds a single 16-bit unit, so codes beyond that range are refused.
  if (c > 0xFFFF) return 2;
  if (mGlyphMap.count(c)) return 0;
  DirectX11RenderManager* rm = Render();
  if (!mCanvas || !rm || !mCellTexture || !mCellTexture->texture() || !mAtlasTexture || !mAtlasTexture->texture())
    return 2;

  ArtTextMetrics m;
  m.Reset();
  m.wantMetrics = 1;
  IRenderTarget* cell = mCellTexture->getRenderTarget();
  cell->begin();
  const wchar_t text[2] = {wchar_t(c), 0};
  int drawn = 0;
  // Catching here makes sure cell->end() runs and closes the begin() above, whatever the drawing
  // throws.
  try {
    drawn = DrawToTexWithFontDW(text, mCellTexture->texture(), mStyle, &m, mCanvas.get());
  } catch (...) {
    drawn = 0;
  }
  cell->end();
  if (!drawn) return 2;

  const float cellSize = float(mCellSize);
  const float lineHeight =
      std::min(std::max(m.textMetrics.height + 0.5f, float(mDefaultHeight)), cellSize);
  // The line height settles during the first glyphs and is then frozen, so that later ones do not
  // shift text already laid out.
  if (int(lineHeight) != mDefaultHeight && (mPrerendering || mGlyphMap.size() < 90)) mDefaultHeight = int(lineHeight);

  float right = 0, bottom = 0, left = 0, top = 0;
  const float a = mStyle.fAzimuth * kDegrees;
  // The shadow falls opposite the azimuth. Azimuth 0, distance 2 and deviation 1 give dx = -3, so
  // the box gains 4 on the left and 1 on each other side.
  if (mStyle.fShadowDev + mStyle.fShadowDis > 0.1f) {
    const float d = mStyle.fShadowDis + 1.0f;
    const float dx = -std::cos(a) * d, dy = -std::sin(a) * d;
    right = std::max(dx, 0.0f) + std::max(mStyle.fShadowDev, 0.0f);
    bottom = std::max(dy, 0.0f) + std::max(mStyle.fShadowDev, 0.0f);
    left = std::min(dx, 0.0f) + std::min(-mStyle.fShadowDev, 0.0f);
    top = std::min(dy, 0.0f) + std::min(-mStyle.fShadowDev, 0.0f);
  }
  const float p = mGlyphPadding, mg = mGlyphMargin;
  // 1.999 rather than 2 margins avoids copying a spare column: bounds 5 to 15 with padding 2 and
  // margin 1 give x0 = 2 and w = 15.999, so the right edge is 17 + 1 = 18, where a full 2 would
  // give 19.
  float w = (m.bounds[2] - m.bounds[0]) + 2 * p + right - left + 1.999f * mg;
  float h2 = (m.bounds[3] - m.bounds[1]) + 2 * p + bottom - top + 1.999f * mg;
  float x0 = std::max(m.bounds[0] - p + left - mg, 0.0f);
  float y0 = std::max(m.bounds[1] - p + top - mg, 0.0f);
  h2 = std::min(h2, cellSize - y0);

  auto clampCell = [&](float v) { return unsigned(std::clamp(v, 0.0f, cellSize)); };
  unsigned boxLeft = clampCell(std::trunc(x0)), boxTop = clampCell(std::trunc(y0));
  unsigned boxRight = std::min(clampCell(std::trunc(x0 + w)) + 1, mCellSize);
  unsigned boxBottom = std::min(clampCell(std::trunc(y0 + h2)) + 1, mCellSize);
  // A zero-sized box is logged and stored one pixel wide or high.
  if (w < 1 || boxRight < boxLeft || !std::isfinite(w)) {
    platform::Log("FontDW", LogLevel::Warning, "Wrong Font Width");
    boxLeft = 0, boxRight = 1, x0 = 0, w = 1;
  }
  if (h2 < 1 || boxBottom < boxTop || !std::isfinite(h2)) {
    platform::Log("FontDW", LogLevel::Error, "Wrong Font Height");
    boxTop = 0, boxBottom = 1, y0 = 0, h2 = 1;
  }

  const unsigned cw = boxRight - boxLeft, ch = boxBottom - boxTop;
  // Boxes fill rows from left to right: at column 500 a box 16 wide would end at 516, past 512, so
  // a new row starts below the tallest box of the last one.
  if (mPackX + cw > mAtlasWidth) {
    mPackX = 0;
    mPackRowTop += mPackRowHeight;
    mPackRowHeight = 0;
  }
  // -1 tells getGlyphInfo() to rebuild; the pack position is reset there, by initialise().
  if (mPackRowTop + ch >= mAtlasHeight && !growAtlas()) {
    mGlyphMap.clear();
    mSubstituteGlyph = nullptr;
    clearAtlas();
    return -1;
  }
  const D3D11_BOX box{boxLeft, boxTop, 0, boxRight, boxBottom, 1};
  rm->context()->CopySubresourceRegion(mAtlasTexture->texture(), 0, mPackX, mPackRowTop, 0, mCellTexture->texture(),
                                       0, &box);

  // The copy starts on a whole texel, so the fraction cut off goes back into the UVs: x0 = 2.25
  // copies from 2 and samples from 0.25 further in.
  const float fx = x0 - float(boxLeft), fy = y0 - float(boxTop);
  const float designAdvance = float(m.advanceWidth) * m.scale;
  const float bearingX = float(m.leftSideBearing) * m.scale - mg + left;
  // An advance under one pixel falls back to the box width. Taking bearingX out makes bearing plus
  // advance equal the designed advance plus both paddings.
  const float advance = 2 * p + (designAdvance < 1 ? w : designAdvance) - bearingX;
  const float bearingY = std::sin(a) * mStyle.fShadowDis + y0 - std::max(m.textMetrics.top, 0.0f);
  // Read after the possible growth, so v is divided by the current height.
  const float W = float(mAtlasWidth), AH = float(mAtlasHeight);
  const float u = float(mPackX) + fx, v = float(mPackRowTop) + fy;
  mGlyphMap[c] = GlyphInfo(c, w, h2, advance, bearingX, bearingY, FloatRect(u / W, v / AH, (u + w) / W, (v + h2) / AH));
  mPackX += cw;
  mPackRowHeight = std::max(mPackRowHeight, ch);
  return 0;
}

bool ApplyDwFontStyle(const std::string& fontName, const FontStyle& style) {
  if (!ResourceManager::getInstancePtr()) return false;
  IResource* r = ResourceManager::getInstance().getByName(fontName, false);
  auto* font = r ? r->castType<ResourceDwFont>(false) : nullptr;
  if (!font) return false;
  font->style() = style;
  // Must come before initialise(), or a cached font would keep its glyphs in the old style.
  font->setFromCache(false);
  font->initialise(false);
  return true;
}

// Calling it again is harmless: an existing factory is left in place.
void RegisterDwFont() {
  FactoryManager& f = FactoryManager::getInstance();
  const std::string& category = ResourceManager::getInstance().getCategoryName();
  if (!f.isFactoryExist(category, ResourceDwFont::getClassTypeName())) f.registerFactory<ResourceDwFont>(category);
}

}  // namespace MyGUI
