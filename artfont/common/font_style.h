// FontStyle: how a piece of art-font text looks (font, size, alignment, fills,
// texture or pattern, outline layers, shadow, glass, bevel and height map). A
// plain fixed-size record copied by value wherever a style travels; its stored
// form is the XML property list of font_style_xml.h. Header only, so that any
// folder can hold a style without linking the art-font layer.
#pragma once
#include <cstdint>
#include <cwchar>

struct IDWriteFontCollection;
struct OutlineStroke;  // stroke-style properties and dash list of one layer (art_canvas_d2d.h)

struct OutlineLayer {
  float fOlWidth = 0.0f;
  std::uint32_t xOlColor0 = 0xFF000000u;
  std::uint32_t xOlColor1 = 0xFF000000u;
  std::uint32_t iBandMode = 0;   // 1: drawn as shrinking bands (bevel height map)
  std::uint32_t iBandCurve = 0;  // brightness curve across the bands
  std::uint32_t bOlUseFillBr = 0;
  float fBandParam = 0.0f;
  const OutlineStroke* pDash = nullptr;
  std::int32_t iBandStart = 0;  // written by the render pass: widths of the layers inside
};

struct FontStyle {
  static constexpr int kOutlines = 8;
  static constexpr int kColors = 16;

  std::uint32_t bLoad = 1;
  wchar_t StyleName[128] = {};
  wchar_t FontFace[128] = {};
  IDWriteFontCollection* pFontCollection = nullptr;  // none: the installed fonts
  std::int32_t iFontWeight = 400;
  std::int32_t iFontStyle = 0;
  std::int32_t iFontStretch = 5;
  std::int32_t iWordWrapping = 1;
  float fFontSize = 80.0f;
  wchar_t LocaleName[8] = {};
  std::int32_t iTextAlignment = 2;
  std::int32_t iParagraphAlignment = 2;
  float fCharSpacing = 0.0f;
  float fLineSpacing = 0.0f;
  std::uint32_t Trimming[3] = {0, 0, 0};  // granularity, delimiter, delimiter count
  std::int32_t iRotation = 0;
  std::uint32_t xBackColor = 0;
  std::uint32_t Colors[kColors] = {};
  std::int32_t iColor = 1;
  std::uint32_t iOlJoin = 0;
  std::int32_t bPattern = 0;
  float fPatternPM0 = 0.5f;
  float fPatternPM1 = 2.0f;
  float fTexScale = 0.0f;
  wchar_t Image[260] = {};
  std::uint32_t bImageOn = 1;
  std::int32_t iShadowType = 0;  // 0 hard, 1 soft
  std::uint32_t xShadowColor = 0xFF000000u;
  std::uint32_t bShadowOnly = 0;
  std::uint32_t bNoHardShadow = 0;  // height-map mode
  std::uint32_t bBandGrey = 0;
  float fBoxScaleX = 1.0f;
  float fBoxScaleY = 1.0f;
  float fMarginLeft = 0.0f, fMarginRight = 0.0f;
  float fMarginTop = 0.0f, fMarginBottom = 0.0f;
  std::uint32_t bGlass = 0;
  std::uint32_t bShadow = 0;
  std::uint32_t bBevelLight = 0;
  std::uint32_t bVertical = 0;
  std::uint32_t iLightInput = 1;
  std::uint32_t bPointLight = 0;
  std::uint32_t iLightComposite = 0;
  float fGlassBevel = 1.0f;
  float fLightX = 1000.0f, fLightY = -1000.0f, fLightZ = 2000.0f;
  float fAzimuth = 225.0f;
  float fElevation = 45.0f;
  float fGlassExp = 20.0f;
  float fGlassConst = 1.0f;
  float fGlassScale = 1.0f;
  float fLightMix[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float fShadowDev = 0.0f;
  float fShadowDis = 0.0f;
  float fBevelConst = 1.0f;
  std::uint32_t fmEnabled = 0;
  wchar_t fmImage[260] = {};
  float fmRatio = 0.5f;
  float fmScale = 1.0f;
  std::int32_t iOutlineCount = 0;
  OutlineLayer Outlines[kOutlines];

  FontStyle() {
    // The font part and the lighting constants; everything else comes from ResetEffects.
    std::wcscpy(FontFace, L"Arial");
    std::wcscpy(LocaleName, L"en-US");
    ResetEffects();
  }

  // Defaults back for everything except the font part (face, collection, weight,
  // style, stretch, wrapping, size, locale, alignments) and the lighting
  // constants, which keep their values.
  void ResetEffects() {
    bLoad = 1;
    StyleName[0] = 0;
    fCharSpacing = 0.0f;
    fLineSpacing = 0.0f;
    Trimming[0] = Trimming[1] = Trimming[2] = 0;
    iRotation = 0;
    xBackColor = 0;
    for (auto& c : Colors) c = 0xFFFFFFFFu;
    iColor = 1;
    iOlJoin = 0;
    bPattern = 0;
    fPatternPM0 = 0.5f;
    fPatternPM1 = 2.0f;
    fTexScale = 0.0f;
    Image[0] = 0;
    bImageOn = 1;
    iShadowType = 0;
    xShadowColor = 0xFF000000u;
    bShadowOnly = 0;
    bNoHardShadow = 0;
    bBandGrey = 0;
    fBoxScaleX = fBoxScaleY = 1.0f;
    fMarginLeft = fMarginRight = fMarginTop = fMarginBottom = 0.0f;
    bGlass = 0;
    bShadow = 0;
    bBevelLight = 0;
    bVertical = 0;
    fShadowDis = 0.0f;
    iOutlineCount = 0;
    for (auto& layer : Outlines) layer = OutlineLayer{};
  }
};

// The weights the font builder offers.
struct FontWeightEntry {
  std::int32_t weight;
  const char* text;
};
inline constexpr FontWeightEntry FontWeightTable[11] = {
    {100, "100-Thin"},         {200, "200-Extra(Ultra) Light"}, {300, "300-Light"},
    {350, "350-Semi Light"},   {400, "400-Normal(Regular)"},    {500, "500-Medium"},
    {600, "600-Semi(Demi) Bold"}, {700, "700-Bold"},            {800, "800-Extra(Ultra) Bold"},
    {900, "900-Black(Heavy)"}, {950, "950-Extra Black"},
};
inline constexpr int kFontWeightCount = 11;

// The highest index whose weight is not above the given one; below 100, index 4.
inline int FontWeightIndex(std::int32_t weight) {
  int index = 4;
  if (weight < FontWeightTable[0].weight) return index;
  for (int i = 0; i < kFontWeightCount; ++i)
    if (FontWeightTable[i].weight <= weight) index = i;
  return index;
}
// The table weight of an index (an index outside the table gives the normal weight).
inline std::int32_t FontWeightAt(int index) {
  return index >= 0 && index < kFontWeightCount ? FontWeightTable[index].weight : 400;
}
