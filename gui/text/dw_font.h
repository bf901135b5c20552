// "ResourceDwFont": a GUI font whose glyphs are drawn on demand with the art
// canvas in an art-font text style. Each glyph is drawn into a square cell
// texture, measured and copied into an atlas texture that the GUI's text
// drawing samples; the atlas doubles its height when full (up to the driver's
// largest texture). A ready-made atlas can come from "res/<name>.fgi" and
// "res/<name>.png". Render thread only, inside the engine's frame.
#pragma once
#include <MYGUI/MyGUI_IFont.h>

#include <map>
#include <memory>
#include <string>

#include "artfont/common/font_style.h"

class IArtCanvas;

namespace MyGUI {

class DirectX11Texture;

class ResourceDwFont final : public IFont {
  MYGUI_RTTI_DERIVED(ResourceDwFont)

 public:
  ResourceDwFont();
  ~ResourceDwFont() override;

  void deserialization(xml::ElementPtr node, Version version) override;
  // Drawn on first use; the substitute ('*') when it cannot be drawn.
  const GlyphInfo* getGlyphInfo(Char id) const override;
  ITexture* getTextureFont() const override;
  int getDefaultHeight() const override { return mDefaultHeight; }

  // (Re)builds the canvas and, unless the font came from the cache, empties
  // the atlas and the map and lays down the special glyphs; prerender draws
  // printable ASCII in advance (always for "DefaultText" and "CustomText").
  void initialise(bool prerender);

  // The style glyphs are drawn in; a new one takes effect at initialise().
  FontStyle& style() { return mStyle; }
  const std::string& fontName() const { return mFontName; }
  bool fromCache() const { return mFromCache; }
  void setFromCache(bool value) { mFromCache = value; }
  unsigned atlasWidth() const { return mAtlasWidth; }
  unsigned atlasHeight() const { return mAtlasHeight; }
  unsigned cellSize() const { return mCellSize; }
  unsigned packX() const { return mPackX; }
  size_t glyphCount() const { return mGlyphMap.size(); }
  DirectX11Texture* atlas() const { return mAtlasTexture; }

  // The largest atlas height; 0 (the default) asks the engine's video driver.
  static void setMaxAtlasHeight(unsigned height);

 private:
  // 0 drawn or present, 2 not drawable, -1 the atlas is full and was emptied.
  int drawGlyph(Char c) const;
  bool growAtlas() const;
  void loadCache();
  void createTextures();
  void clearAtlas() const;
  // Fills the cell with one colour and copies its top-left default-height square to the atlas at x.
  void stampSquare(const float colour[4], unsigned x) const;

  std::string mFontName;
  mutable int mDefaultHeight = 0;
  mutable const GlyphInfo* mSubstituteGlyph = nullptr;
  mutable std::map<Char, GlyphInfo> mGlyphMap;
  mutable unsigned mAtlasWidth = 512, mAtlasHeight = 512;
  mutable unsigned mPackX = 0, mPackRowTop = 0, mPackRowHeight = 0;
  float mGlyphPadding = 0.0f;
  float mGlyphMargin = 1.0f;
  mutable bool mFromCache = false;
  float mTabWidth = 0.0f;
  DirectX11Texture* mAtlasTexture = nullptr;
  DirectX11Texture* mCellTexture = nullptr;
  unsigned mCellSize = 64;
  mutable bool mPrerendering = false;
  mutable FontStyle mStyle;
  std::unique_ptr<IArtCanvas> mCanvas;
  bool mCanvasFailed = false;
};

// Puts "ResourceDwFont" in the resource factory beside the library's fonts.
void RegisterDwFont();

// The notepad's style applied in place to the art-font GUI font `fontName`
// ("CustomText"): the style copied in, the cache flag cleared, the font
// rebuilt. false when no such font is loaded.
bool ApplyDwFontStyle(const std::string& fontName, const FontStyle& style);

}  // namespace MyGUI
