// DirectWrite's text side on Pango (HarfBuzz shaping, fontconfig matching):
// the installed-font collection with localized family names, text formats,
// layouts in a box with per-range attributes, the glyph runs a custom renderer
// receives, and font faces on FreeType (outlines, design metrics).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/core/text.h"
#include "platform/d2d/d2d_internal.h"

namespace vp::dwrite {
namespace {

// Lengths reach Pango as ints of 1/1024 pixel: a length beyond about a million
// pixels (a font size, a width, an inline object's box) is taken as that much,
// not converted out of an int's range.
constexpr double kMaxPangoPixels = double(1 << 20);
// A NaN or infinite length becomes 0, and the rest is held within 2^20 pixels. Times PANGO_SCALE
// (1024) that is at most 2^30, which still fits an int with room to spare.
double PangoPixels(double px) { return std::isfinite(px) ? std::clamp(px, -kMaxPangoPixels, kMaxPangoPixels) : 0.0; }
// Rounds to the nearest Pango unit, so 12.5 pixels become 12800.
int PangoUnits(double px) { return int(std::lround(PangoPixels(px) * PANGO_SCALE)); }

// The library is set up once, on first use. If that fails the pointer stays null for the rest of
// the run, so callers test it before opening a face.
FT_Library FreeType() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}
// Guards the shared FreeType library and the glyph slot inside a face, which each FT_Load_Glyph
// overwrites. It is not recursive: code that holds it must not call another function here that
// locks it.
std::mutex& FtMutex() {
  static std::mutex m;
  return m;
}

// ---------------------------------------------------------------- font face

class FontFace final : public vp::ComObject<FontFace, IDWriteFontFace> {
 public:
  // owner keeps `face` alive, or the face is ours (owner none, ownFace set).
  FontFace(FT_Face face, IUnknown* owner, bool ownFace, hb_blob_t* blob)
      : face_(face), owner_(owner), own_(ownFace), blob_(blob) {}
  // The face goes before the blob, because a face opened from memory reads the blob's bytes until
  // FT_Done_Face. The owner's reference is dropped after this body, when the members are
  // destroyed.
  ~FontFace() override {
    std::lock_guard<std::mutex> lock(FtMutex());
    if (own_ && face_) FT_Done_Face(face_);
    if (blob_) hb_blob_destroy(blob_);
  }
  // The values are in font design units, not pixels. FreeType's descender is negative below the
  // baseline while DirectWrite's descent is positive, so the sign is turned round.
  void GetMetrics(DWRITE_FONT_METRICS* m) override {
    if (!m) return;
    std::lock_guard<std::mutex> lock(FtMutex());
    *m = {};
    m->designUnitsPerEm = face_->units_per_EM;
    m->ascent = UINT16(std::max<int>(0, face_->ascender));
    m->descent = UINT16(std::max<int>(0, -face_->descender));
    // The gap is what the line height leaves over: height 2500, ascender 1900 and descender -500
    // give 2500 - 1900 - 500 = 100.
    m->lineGap = std::int16_t(face_->height - face_->ascender + face_->descender);
    m->underlinePosition = face_->underline_position;
    m->underlineThickness = UINT16(std::max<int>(0, face_->underline_thickness));
    // Not all fonts carry an OS/2 table. Without one, the cap height, x-height and strikethrough
    // fields keep the zeros set above.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2))) {
      m->capHeight = UINT16(std::max<int>(0, os2->sCapHeight));
      m->xHeight = UINT16(std::max<int>(0, os2->sxHeight));
      m->strikethroughPosition = os2->yStrikeoutPosition;
      m->strikethroughThickness = UINT16(std::max<int>(0, os2->yStrikeoutSize));
    }
  }
  UINT16 GetGlyphCount() override { return UINT16(std::min<FT_Long>(face_->num_glyphs, 65535)); }
  // Fills one entry per glyph and stops at the first glyph that fails to load, leaving the entries
  // before it written. Null pointers are accepted when n is 0.
  HRESULT GetDesignGlyphMetrics(const UINT16* idx, UINT32 n, DWRITE_GLYPH_METRICS* out, BOOL) override {
    if ((!idx || !out) && n) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FtMutex());
    // The vertical metrics are made up from the horizontal ones: the origin sits at the ascender
    // and each glyph advances by the full ascender-to-descender height, 2400 for 1900 and -500.
    const int vorg = face_->ascender, advH = face_->ascender - face_->descender;
    for (UINT32 i = 0; i < n; ++i) {
      // FT_LOAD_NO_SCALE gives design units, so no pixel size has to be set on the face first.
      if (FT_Load_Glyph(face_, idx[i], FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) return E_INVALIDARG;
      const FT_Glyph_Metrics& g = face_->glyph->metrics;
      DWRITE_GLYPH_METRICS& m = out[i];
      m.advanceWidth = UINT32(std::max<FT_Pos>(0, face_->glyph->metrics.horiAdvance));
      m.leftSideBearing = INT32(g.horiBearingX);
      // What remains of the advance to the right of the ink: advance 1000, bearing 100 and width
      // 800 leave 100.
      m.rightSideBearing = INT32(g.horiAdvance - g.horiBearingX - g.width);
      m.verticalOriginY = vorg;
      m.advanceHeight = UINT32(std::max(0, advH));
      m.topSideBearing = INT32(vorg - g.horiBearingY);
      // With an origin at 1900, a height of 2400 and a glyph 1400 tall standing on the baseline,
      // the top bearing is 1900 - 1400 = 500 and the bottom one 2400 - 500 - 1400 = 500.
      m.bottomSideBearing = INT32(advH - (vorg - g.horiBearingY) - g.height);
    }
    return S_OK;
  }
  // A character the font has no glyph for gives index 0, the missing-glyph shape, and is not an
  // error.
  HRESULT GetGlyphIndices(const UINT32* cps, UINT32 n, UINT16* out) override {
    if ((!cps || !out) && n) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FtMutex());
    for (UINT32 i = 0; i < n; ++i) out[i] = UINT16(FT_Get_Char_Index(face_, cps[i]));
    return S_OK;
  }
  // Walks the run with a pen that starts at 0 on the baseline and sends each outline to the sink
  // as closed figures. The sink is left open for the caller to close. It is called with the
  // FreeType lock held, so it must not call back into methods that take that lock.
  HRESULT GetGlyphRunOutline(FLOAT em, const UINT16* idx, const FLOAT* adv, const DWRITE_GLYPH_OFFSET* off,
                             UINT32 n, BOOL sideways, BOOL rtl, ID2D1SimplifiedGeometrySink* sink) override {
    if (!sink || (!idx && n)) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FtMutex());
    // Direct2D accepts a fill mode only before the first figure, so this comes ahead of the loop.
    sink->SetFillMode(D2D1_FILL_MODE_WINDING);
    const double scale = em / std::max<double>(1, face_->units_per_EM);
    double pen = 0;
    for (UINT32 i = 0; i < n; ++i) {
      if (FT_Load_Glyph(face_, idx[i], FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
      // Without given advances the font's own are used, scaled from design units to the em size.
      double advance = adv ? adv[i] : face_->glyph->metrics.horiAdvance * scale;
      // Right to left, the pen stands at a glyph's right edge, so the glyph starts one advance
      // further left. Advances of 10 and 6 place two glyphs at -10 and -16.
      double gx = rtl ? pen - advance : pen;
      if (off) gx += rtl ? -off[i].advanceOffset : off[i].advanceOffset;
      // An ascender offset points up while y grows downwards here, so the sign changes.
      double gy = off ? -off[i].ascenderOffset : 0;
      if (sideways) gy += face_->ascender * scale * 0;  // sideways runs are rotated by the caller
      if (face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) Decompose(&face_->glyph->outline, scale, gx, gy, sink);
      pen += rtl ? -advance : advance;
    }
    return S_OK;
  }
  FT_Face GetFreeTypeFace() override { return face_; }

 private:
  // State handed through FreeType's void pointer to the callbacks below: where to draw, whether a
  // figure is open, and the last point, which a quadratic curve needs as its start.
  struct Walk {
    ID2D1SimplifiedGeometrySink* sink;
    double scale, dx, dy;
    bool open = false;
    D2D1_POINT_2F last{};
    // Scales, flips y (fonts count upwards) and moves to the glyph's place. With scale 0.01, dx 5
    // and dy 100, the point (300, 700) becomes (8, 93).
    D2D1_POINT_2F P(const FT_Vector* v) const { return {float(v->x * scale + dx), float(-v->y * scale + dy)}; }
  };
  static void Decompose(FT_Outline* o, double scale, double dx, double dy, ID2D1SimplifiedGeometrySink* sink) {
    Walk w{sink, scale, dx, dy};
    // Zeroing the struct also sets its shift and delta to 0, so FreeType passes the coordinates on
    // unchanged.
    FT_Outline_Funcs f{};
    f.move_to = [](const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      // FreeType reports no end of a contour. A new start therefore closes the figure before it,
      // and the last one is closed after FT_Outline_Decompose returns.
      if (w->open) w->sink->EndFigure(D2D1_FIGURE_END_CLOSED);
      w->last = w->P(to);
      w->sink->BeginFigure(w->last, D2D1_FIGURE_BEGIN_FILLED);
      w->open = true;
      return 0;
    };
    f.line_to = [](const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      w->last = w->P(to);
      w->sink->AddLines(&w->last, 1);
      return 0;
    };
    f.conic_to = [](const FT_Vector* c, const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      D2D1_POINT_2F q = w->P(c), e = w->P(to), s = w->last;
      // A quadratic curve is sent as the cubic of the same shape: each control point lies two
      // thirds of the way from an end point to the quadratic's control. On one axis, start 0,
      // control 3 and end 6 give controls 2 and 4.
      D2D1_BEZIER_SEGMENT b{{s.x + 2.0f / 3 * (q.x - s.x), s.y + 2.0f / 3 * (q.y - s.y)},
                            {e.x + 2.0f / 3 * (q.x - e.x), e.y + 2.0f / 3 * (q.y - e.y)},
                            e};
      w->sink->AddBeziers(&b, 1);
      w->last = e;
      return 0;
    };
    f.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
      auto* w = static_cast<Walk*>(u);
      D2D1_BEZIER_SEGMENT b{w->P(c1), w->P(c2), w->P(to)};
      w->sink->AddBeziers(&b, 1);
      // Kept up to date so that a quadratic curve following this one starts from the right point.
      w->last = b.point3;
      return 0;
    };
    FT_Outline_Decompose(o, &f, &w);
    if (w.open) sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  }

  FT_Face face_;
  // Held for its reference alone, and null when the face is ours.
  vp::ComPtr<IUnknown> owner_;
  bool own_;
  // The font bytes that face_ reads from, or null when the face came from elsewhere.
  hb_blob_t* blob_;
};

// The face of a font Pango shaped with (one per HarfBuzz face, kept for the run:
// bounded by the faces of the font files fontconfig offers).
vp::ComPtr<IDWriteFontFace> FaceOfPangoFont(PangoFont* font) {
  static std::mutex m;
  static std::map<hb_face_t*, vp::ComPtr<IDWriteFontFace>> cache;
  hb_font_t* hb = pango_font_get_hb_font(font);
  if (!hb) return nullptr;
  hb_face_t* face = hb_font_get_face(hb);
  // Held through the lookup and the creation, so two threads cannot make two faces for one key.
  // The FreeType lock is taken inside it; keep that order, or two threads could wait for each
  // other.
  std::lock_guard<std::mutex> lock(m);
  auto it = cache.find(face);
  if (it != cache.end()) return it->second;
  // This returns a reference of our own. On success it passes to the FontFace, which drops it in
  // its destructor; on failure it is dropped here. A failure is not cached, so the next call tries
  // again.
  hb_blob_t* blob = hb_face_reference_blob(face);
  unsigned len = 0;
  const char* data = hb_blob_get_data(blob, &len);
  FT_Face ft = nullptr;
  {
    std::lock_guard<std::mutex> ftLock(FtMutex());
    if (!data || !len || !FreeType() ||
        FT_New_Memory_Face(FreeType(), reinterpret_cast<const FT_Byte*>(data), FT_Long(len),
                           FT_Long(hb_face_get_index(face)), &ft) != 0) {
      hb_blob_destroy(blob);
      return nullptr;
    }
  }
  vp::ComPtr<IDWriteFontFace> f;
  // Attach adopts the reference the new object is born with; the cache entry and the returned
  // pointer each hold their own.
  f.Attach(new FontFace(ft, nullptr, true, blob));
  hb_face_reference(face);  // the key stays valid while cached
  cache[face] = f;
  return f;
}

// ---------------------------------------------------------------- system collection

std::string LocaleFromEnv() {
  // In order of precedence: the first variable that names a real locale wins, and an unset, empty,
  // "C" or "POSIX" one falls through to the next.
  const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  for (const char* v : vars) {
    const char* s = std::getenv(v);
    if (s && *s && std::string(s) != "C" && std::string(s) != "POSIX") {
      std::string l(s);
      // Cuts the encoding and turns the rest into a language tag: "de_DE.UTF-8" becomes "de-de".
      // Without a dot the whole string is kept.
      l = l.substr(0, l.find('.'));
      std::replace(l.begin(), l.end(), '_', '-');
      return vp::ToLowerAscii(l);
    }
  }
  return "en-us";
}

// Lists the installed fonts once, in the constructor, and keeps names and a file path for each
// family. Font files are opened later, one by one, when GetFamilyFace asks. The list does not
// change after construction, so an index stays good for the life of the object.
class SystemCollection final : public vp::ComObject<SystemCollection, IDWriteFontCollection> {
 public:
  SystemCollection() {
    FcPattern* pat = FcPatternCreate();
    // Patterns from FcFontList hold just the properties named here, so one read below has to be in
    // this list.
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, FC_FILE, FC_INDEX, nullptr);
    FcFontSet* fs = FcFontList(nullptr, pat, os);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
    const std::string locale = LocaleFromEnv();
    for (int i = 0; fs && i < fs->nfont; ++i) {
      Family fam;
      FcChar8* s = nullptr;
      // Fontconfig keeps family names and their languages as parallel lists: name n belongs to
      // language n. A name without a language gets an empty tag.
      for (int n = 0; FcPatternGetString(fs->fonts[i], FC_FAMILY, n, &s) == FcResultMatch; ++n) {
        FcChar8* lang = nullptr;
        std::string l = FcPatternGetString(fs->fonts[i], FC_FAMILYLANG, n, &lang) == FcResultMatch
                            ? reinterpret_cast<const char*>(lang) : "";
        fam.names.emplace_back(l, vp::Utf8ToWide(reinterpret_cast<const char*>(s)));
      }
      if (fam.names.empty()) continue;
      if (FcPatternGetString(fs->fonts[i], FC_FILE, 0, &s) == FcResultMatch) fam.file = reinterpret_cast<const char*>(s);
      int index = 0;
      FcPatternGetInteger(fs->fonts[i], FC_INDEX, 0, &index);
      fam.index = index;
      fam.shown = PickLocalizedName(fam.names, locale);
      bool known = false;
      // Fonts are grouped by shown name, ignoring case. The first font listed for a family
      // supplies its file and its localized names, and later ones are dropped.
      for (auto& f : families_)
        if (vp::EqualsNoCase(f.shown, fam.shown)) known = true;
      if (!known) families_.push_back(std::move(fam));
    }
    if (fs) FcFontSetDestroy(fs);
    // The indexes given out by FindFamilyName count in this order, so sorting has to be finished
    // before anyone asks.
    std::sort(families_.begin(), families_.end(),
              [](const Family& a, const Family& b) { return vp::CompareNoCase(a.shown, b.shown) < 0; });
  }
  ~SystemCollection() override {
    std::lock_guard<std::mutex> lock(FtMutex());
    for (auto& f : families_)
      if (f.face) FT_Done_Face(f.face);
  }
  UINT32 GetFontFamilyCount() override { return UINT32(families_.size()); }
  // Looks through all localized names of a family, not just the shown one. A name that is not
  // found is no error: the result is S_OK with exists 0 and index UINT32_MAX.
  HRESULT FindFamilyName(const wchar_t* name, UINT32* index, BOOL* exists) override {
    if (!name || !index || !exists) return E_INVALIDARG;
    *index = UINT32_MAX;
    *exists = 0;
    for (std::size_t k = 0; k < families_.size(); ++k)
      for (auto& n : families_[k].names)
        if (vp::EqualsNoCase(n.second, name)) {
          *index = UINT32(k);
          *exists = 1;
          return S_OK;
        }
    return S_OK;
  }
  HRESULT GetFamilyName(UINT32 index, std::wstring* name) override {
    if (!name || index >= families_.size()) return E_INVALIDARG;
    *name = families_[index].shown;
    return S_OK;
  }
  // Opens the family's file on the first request and keeps the face. It belongs to this
  // collection, so the caller must not free it and must not use it after the collection is gone. A
  // file that fails to open gives null and is tried again next time.
  FT_Face GetFamilyFace(UINT32 index) override {
    if (index >= families_.size()) return nullptr;
    Family& f = families_[index];
    std::lock_guard<std::mutex> lock(FtMutex());
    if (!f.face && FreeType() && FT_New_Face(FreeType(), f.file.c_str(), f.index, &f.face) != 0) f.face = nullptr;
    return f.face;
  }
  // Null marks the installed fonts: CreateTextFormat then stores no collection, and FontMapFor
  // answers with the system font map.
  _FcFontSet* GetFontSet() override { return nullptr; }

 private:
  struct Family {
    // Pairs of language tag and name, in fontconfig's order.
    std::vector<std::pair<std::string, std::wstring>> names;
    std::wstring shown;
    std::string file;
    // The number of the face within its file, as one file can hold several.
    int index = 0;
    FT_Face face = nullptr;
  };
  std::vector<Family> families_;
};

// ---------------------------------------------------------------- formats and layouts

struct FormatData {
  std::wstring family;
  vp::ComPtr<IDWriteFontCollection> collection;  // none: the installed fonts
  DWRITE_FONT_WEIGHT weight = DWRITE_FONT_WEIGHT_NORMAL;
  DWRITE_FONT_STYLE style = DWRITE_FONT_STYLE_NORMAL;
  DWRITE_FONT_STRETCH stretch = DWRITE_FONT_STRETCH_NORMAL;
  float size = 12;
  std::wstring locale;
  DWRITE_TEXT_ALIGNMENT align = DWRITE_TEXT_ALIGNMENT_LEADING;
  DWRITE_PARAGRAPH_ALIGNMENT para = DWRITE_PARAGRAPH_ALIGNMENT_NEAR;
  DWRITE_WORD_WRAPPING wrap = DWRITE_WORD_WRAPPING_WRAP;
  DWRITE_READING_DIRECTION reading = DWRITE_READING_DIRECTION_LEFT_TO_RIGHT;
  DWRITE_FLOW_DIRECTION flow = DWRITE_FLOW_DIRECTION_TOP_TO_BOTTOM;
  DWRITE_LINE_SPACING_METHOD spacingMethod = DWRITE_LINE_SPACING_METHOD_DEFAULT;
  float lineSpacing = 0, baseline = 0;
  DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_NONE, 0, 0};
  // Worked out by SetTrimming, and the one trimming value that TextLayout::Build consults.
  bool ellipsis = false;
};

// Settings shared by formats and layouts. A setter checks its value, stores it in f_ and then
// calls Changed(), which does nothing for a format but makes a layout drop its Pango layout. A new
// setter has to do the same, or a layout already built would keep its old look.
template <class Derived, class I>
class FormatBase : public vp::ComObject<Derived, I> {
 public:
  HRESULT SetTextAlignment(DWRITE_TEXT_ALIGNMENT a) override {
    if (a > DWRITE_TEXT_ALIGNMENT_JUSTIFIED) return E_INVALIDARG;
    return f_.align = a, Changed();
  }
  HRESULT SetParagraphAlignment(DWRITE_PARAGRAPH_ALIGNMENT a) override {
    if (a > DWRITE_PARAGRAPH_ALIGNMENT_CENTER) return E_INVALIDARG;
    return f_.para = a, Changed();
  }
  HRESULT SetWordWrapping(DWRITE_WORD_WRAPPING w) override {
    if (w > DWRITE_WORD_WRAPPING_CHARACTER) return E_INVALIDARG;
    return f_.wrap = w, Changed();
  }
  HRESULT SetReadingDirection(DWRITE_READING_DIRECTION d) override {
    if (d > DWRITE_READING_DIRECTION_BOTTOM_TO_TOP) return E_INVALIDARG;
    return f_.reading = d, Changed();
  }
  HRESULT SetFlowDirection(DWRITE_FLOW_DIRECTION d) override {
    if (d > DWRITE_FLOW_DIRECTION_RIGHT_TO_LEFT) return E_INVALIDARG;
    return f_.flow = d, Changed();
  }
  HRESULT SetLineSpacing(DWRITE_LINE_SPACING_METHOD m, FLOAT s, FLOAT b) override {
    if (m > DWRITE_LINE_SPACING_METHOD_PROPORTIONAL || s < 0) return E_INVALIDARG;
    f_.spacingMethod = m, f_.lineSpacing = s, f_.baseline = b;
    return Changed();
  }
  HRESULT SetTrimming(const DWRITE_TRIMMING* t, IDWriteInlineObject* sign) override {
    if (!t) return E_INVALIDARG;
    f_.trimming = *t;
    // The sign is tested for null and not kept, since Pango draws an ellipsis of its own. A sign
    // with granularity NONE trims nothing.
    f_.ellipsis = sign != nullptr && t->granularity != DWRITE_TRIMMING_GRANULARITY_NONE;
    return Changed();
  }
  DWRITE_TEXT_ALIGNMENT GetTextAlignment() override { return f_.align; }
  DWRITE_PARAGRAPH_ALIGNMENT GetParagraphAlignment() override { return f_.para; }
  DWRITE_WORD_WRAPPING GetWordWrapping() override { return f_.wrap; }
  FLOAT GetFontSize() override { return f_.size; }
  DWRITE_FONT_WEIGHT GetFontWeight() override { return f_.weight; }
  HRESULT GetFontFamilyName(std::wstring* n) override {
    if (!n) return E_INVALIDARG;
    *n = f_.family;
    return S_OK;
  }
  // Public so that the factory functions can fill a new format and copy from an existing one.
  // Writing here skips Changed(), so do it only before a layout has been built.
  FormatData f_;

 protected:
  virtual HRESULT Changed() { return S_OK; }
};

class TextFormat final : public FormatBase<TextFormat, IDWriteTextFormat> {};

// A marker for SetTrimming, whose mere presence asks for an ellipsis. It measures zero and draws
// nothing because the visible dots come from Pango.
class EllipsisSign final : public vp::ComObject<EllipsisSign, IDWriteInlineObject> {
 public:
  HRESULT Draw(void*, IDWriteTextRenderer*, FLOAT, FLOAT, BOOL, BOOL, IUnknown*) override { return S_OK; }
  HRESULT GetMetrics(DWRITE_INLINE_OBJECT_METRICS* m) override {
    if (m) *m = {};
    return S_OK;
  }
  HRESULT GetOverhangMetrics(DWRITE_OVERHANG_METRICS* m) override {
    if (m) *m = {};
    return S_OK;
  }
  HRESULT GetBreakConditions(DWRITE_BREAK_CONDITION* a, DWRITE_BREAK_CONDITION* b) override {
    if (a) *a = DWRITE_BREAK_CONDITION_NEUTRAL;
    if (b) *b = DWRITE_BREAK_CONDITION_NEUTRAL;
    return S_OK;
  }
};

// Build reads the features when it makes the Pango layout. One added after that shows only once
// something makes the layout rebuild.
class Typography final : public vp::ComObject<Typography, IDWriteTypography> {
 public:
  HRESULT AddFontFeature(DWRITE_FONT_FEATURE f) override {
    features_.push_back(f);
    return S_OK;
  }
  UINT32 GetFontFeatureCount() override { return UINT32(features_.size()); }
  HRESULT GetFontFeature(UINT32 i, DWRITE_FONT_FEATURE* f) override {
    if (!f || i >= features_.size()) return E_INVALIDARG;
    *f = features_[i];
    return S_OK;
  }
  // "ss06=1,kern=0"
  std::string Css() const {
    std::string s;
    for (auto& f : features_) {
      // The first letter of a tag is in the lowest byte: 0x6E72656B reads as "kern". With value 0
      // the entry becomes "kern" 0, the tag in quotes, and entries are joined by commas.
      char tag[5] = {char(f.nameTag & 255), char((f.nameTag >> 8) & 255), char((f.nameTag >> 16) & 255),
                     char((f.nameTag >> 24) & 255), 0};
      if (!s.empty()) s += ",";
      s += std::string("\"") + tag + "\" " + std::to_string(f.parameter);
    }
    return s;
  }

 private:
  std::vector<DWRITE_FONT_FEATURE> features_;
};

// Pango font maps on the fonts of one in-memory collection.
PangoFontMap* FontMapFor(IDWriteFontCollection* c) {
  static std::mutex m;
  // An entry holds a reference to its collection, so the address used as key cannot pass to
  // another collection while the map is kept.
  static std::map<IDWriteFontCollection*, std::pair<vp::ComPtr<IDWriteFontCollection>, PangoFontMap*>> maps;
  std::lock_guard<std::mutex> lock(m);
  if (!c) {
    static PangoFontMap* system = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
    return system;
  }
  auto it = maps.find(c);
  if (it != maps.end()) return it->second.second;
  PangoFontMap* map = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  // A fresh configuration knows no installed fonts, so matching stays within the files added
  // below.
  FcConfig* config = FcConfigCreate();
  if (FcFontSet* set = c->GetFontSet()) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) FcConfigAppFontAddFile(config, file);
    }
  }
  if (map && PANGO_IS_FC_FONT_MAP(map)) pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map), config);
  // The font map took a reference of its own, so this lets go of ours alone.
  FcConfigDestroy(config);
  maps[c] = {c, map};
  return map;
}

struct RangeAttr {
  enum Kind { Size, Weight, Style, Underline, Strike, Effect, Typography, Spacing, Inline } kind;
  // Counted in characters of the wide text; Build turns them into the UTF-8 byte offsets Pango
  // works with.
  UINT32 start, length;
  // Their meaning depends on the kind: size, weight or style in a, 0 or 1 for underline and
  // strike, and leading, trailing and minimum advance for spacing. Effects, typography and inline
  // objects use obj instead.
  float a = 0, b = 0, c = 0;
  vp::ComPtr<IUnknown> obj;
  RangeAttr(Kind k, UINT32 s, UINT32 n, float x = 0, float y = 0, float z = 0)
      : kind(k), start(s), length(n), a(x), b(y), c(z) {}
};

// Text with attributes by range, laid out by Pango on demand. Setters record a change and drop the
// old Pango layout; GetMetrics and ForEachRun, and through it drawing, call Build to make a new
// one. A series of setters thus costs a single layout.
class TextLayout final : public FormatBase<TextLayout, IDWriteTextLayout> {
 public:
  TextLayout(const FormatData& f, std::wstring text, float w, float h) : text_(std::move(text)), maxW_(w), maxH_(h) {
    // A copy, so later changes to the format leave this layout as it is.
    f_ = f;
    // Character index -> byte offset in the UTF-8 text (one past the end too).
    for (wchar_t ch : text_) {
      // For the text "aé€b" the offsets are 0, 1, 3, 6 and, past the end, 7. Converting one
      // wchar_t at a time relies on it holding a whole code point, as on Linux.
      offsets_.push_back(int(utf8_.size()));
      utf8_ += vp::WideToUtf8(std::wstring_view(&ch, 1));
    }
    offsets_.push_back(int(utf8_.size()));
  }
  ~TextLayout() override {
    if (layout_) g_object_unref(layout_);
  }
  HRESULT SetMaxWidth(FLOAT w) override { return w < 0 ? E_INVALIDARG : (maxW_ = w, Changed()); }
  HRESULT SetMaxHeight(FLOAT h) override { return h < 0 ? E_INVALIDARG : (maxH_ = h, Changed()); }
  FLOAT GetMaxWidth() override { return maxW_; }
  FLOAT GetMaxHeight() override { return maxH_; }
  HRESULT SetFontSize(FLOAT s, DWRITE_TEXT_RANGE r) override {
    return s > 0 ? Add({RangeAttr::Size, r.startPosition, r.length, s}) : E_INVALIDARG;
  }
  HRESULT SetFontWeight(DWRITE_FONT_WEIGHT w, DWRITE_TEXT_RANGE r) override {
    return Add({RangeAttr::Weight, r.startPosition, r.length, float(w)});
  }
  HRESULT SetFontStyle(DWRITE_FONT_STYLE s, DWRITE_TEXT_RANGE r) override {
    return Add({RangeAttr::Style, r.startPosition, r.length, float(s)});
  }
  HRESULT SetUnderline(BOOL u, DWRITE_TEXT_RANGE r) override {
    return Add({RangeAttr::Underline, r.startPosition, r.length, u ? 1.0f : 0.0f});
  }
  HRESULT SetStrikethrough(BOOL s, DWRITE_TEXT_RANGE r) override {
    return Add({RangeAttr::Strike, r.startPosition, r.length, s ? 1.0f : 0.0f});
  }
  HRESULT SetDrawingEffect(IUnknown* e, DWRITE_TEXT_RANGE r) override {
    RangeAttr a{RangeAttr::Effect, r.startPosition, r.length};
    // A null effect is recorded as well: being the latest match, it takes an earlier effect off
    // the range.
    a.obj = e;
    return Add(a);
  }
  HRESULT SetTypography(IDWriteTypography* t, DWRITE_TEXT_RANGE r) override {
    // Refuses null and other implementations, because Build casts the stored object to Typography
    // without a further check.
    if (!dynamic_cast<Typography*>(t)) return E_INVALIDARG;
    RangeAttr a{RangeAttr::Typography, r.startPosition, r.length};
    a.obj = t;
    return Add(a);
  }
  HRESULT SetCharacterSpacing(FLOAT lead, FLOAT trail, FLOAT minAdv, DWRITE_TEXT_RANGE r) override {
    if (minAdv < 0) return E_INVALIDARG;
    return Add({RangeAttr::Spacing, r.startPosition, r.length, lead, trail, minAdv});
  }
  HRESULT SetInlineObject(IDWriteInlineObject* o, DWRITE_TEXT_RANGE r) override {
    RangeAttr a{RangeAttr::Inline, r.startPosition, r.length};
    a.obj = o;
    return Add(a);
  }

  HRESULT GetMetrics(DWRITE_TEXT_METRICS* m) override {
    if (!m) return E_INVALIDARG;
    // Has to come first: it makes layout_ and sets the offsets and edge spacing used below.
    Build();
    PangoRectangle ink, logical;
    pango_layout_get_extents(layout_, &ink, &logical);
    const float w = logical.width / float(PANGO_SCALE) + edgeSpacing_, h = logical.height / float(PANGO_SCALE);
    *m = {};
    m->left = logical.x / float(PANGO_SCALE) + offX_;
    m->top = offY_;
    m->width = w;
    m->widthIncludingTrailingWhitespace = w;
    m->height = h;
    // In a box 200 wide with offY_ 10 and lines taking 40 across, left is 200 - 10 - 40 = 150. The
    // block then ends at 190, 10 in from the right edge where the first line begins.
    if (Vertical()) {
      // The lines run down the box and follow each other leftwards.
      m->left = maxW_ - offY_ - h;
      m->top = logical.x / float(PANGO_SCALE) + offX_;
      m->width = m->widthIncludingTrailingWhitespace = h;
      m->height = w;
    }
    m->layoutWidth = maxW_;
    m->layoutHeight = maxH_;
    m->maxBidiReorderingDepth = 1;
    m->lineCount = UINT32(pango_layout_get_line_count(layout_));
    return S_OK;
  }

  HRESULT Draw(void* ctx, IDWriteTextRenderer* renderer, FLOAT ox, FLOAT oy) override;

  // For DirectWrite's own painting.
  template <class Fn>
  void ForEachRun(Fn&& fn) {
    Build();
    PangoLayoutIter* it = pango_layout_get_iter(layout_);
    do {
      PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
      // Pango reports a null run at the end of a line. In a do-while loop, continue still
      // evaluates the condition, so the iterator moves on.
      if (!run) continue;
      PangoRectangle logical;
      pango_layout_iter_get_run_extents(it, nullptr, &logical);
      const float x = offX_ + logical.x / float(PANGO_SCALE);
      // Runs are placed by their baseline, not by the top of their box, so sizes mixed on one line
      // stand level.
      const float y = offY_ + pango_layout_iter_get_baseline(it) / float(PANGO_SCALE);
      fn(run, x, y, logical.width / float(PANGO_SCALE));
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
  }
  // Goes through the whole list so that the latest matching range wins. Comparing pos - start with
  // the length avoids the sum start + length, which could wrap for a range reaching to UINT32_MAX.
  // The pointer is borrowed from ranges_.
  IUnknown* EffectAt(UINT32 pos, RangeAttr::Kind kind = RangeAttr::Effect) const {
    IUnknown* e = nullptr;
    for (auto& a : ranges_)
      if (a.kind == kind && pos >= a.start && pos - a.start < a.length) e = a.obj.Get();
    return e;
  }
  UINT32 CharOfByte(int byte) const {
    // The offsets ascend, so a binary search finds the character. With offsets 0, 1, 3, 6, 7, byte
    // 3 gives character 2 and the end, byte 7, gives 4.
    auto it = std::lower_bound(offsets_.begin(), offsets_.end(), byte);
    return UINT32(it - offsets_.begin());
  }
  const std::wstring& Text() const { return text_; }
  // Top-to-bottom reading: the layout is made along the box's height and each
  // point (along the line, across the lines) maps to the screen turned by 90 degrees.
  bool Vertical() const { return f_.reading == DWRITE_READING_DIRECTION_TOP_TO_BOTTOM; }
  void ToScreen(float& x, float& y) const {
    if (!Vertical()) return;
    // In a box 200 wide, a point 30 along the line and 50 across lands at (150, 30). This is
    // relative to the box, so the drawing origin is added afterwards.
    const float along = x, across = y;
    x = maxW_ - across;
    y = along;
  }

 protected:
  HRESULT Changed() override {
    if (layout_) g_object_unref(layout_);
    // Null is the sign Build looks for that a new layout is due.
    layout_ = nullptr;
    return S_OK;
  }

 private:
  HRESULT Add(const RangeAttr& a) {
    if (a.length == 0) return S_OK;
    // Ranges are kept in call order and not merged, which is what lets EffectAt take the last
    // match. An empty range changes nothing and keeps the layout.
    ranges_.push_back(a);
    return Changed();
  }
  void Build();

  std::wstring text_;
  std::string utf8_;
  // One entry more than text_ has characters, so a range's end can be looked up like its start.
  std::vector<int> offsets_;
  float maxW_, maxH_;
  std::vector<RangeAttr> ranges_;
  PangoLayout* layout_ = nullptr;
  // Shift from Pango's origin to the box, along the lines and across them. Build sets it, and
  // ToScreen turns it for vertical text.
  float offX_ = 0, offY_ = 0;
  // Pango spaces letters only between them; DirectWrite also before the first
  // and after the last character of a line.
  float edgeSpacing_ = 0;
};

PangoWeight ToPango(DWRITE_FONT_WEIGHT w) { return PangoWeight(std::clamp<int>(int(w), 100, 1000)); }
PangoStyle ToPango(DWRITE_FONT_STYLE s) {
  return s == DWRITE_FONT_STYLE_ITALIC ? PANGO_STYLE_ITALIC : s == DWRITE_FONT_STYLE_OBLIQUE ? PANGO_STYLE_OBLIQUE : PANGO_STYLE_NORMAL;
}

void TextLayout::Build() {
  if (layout_) return;
  // Along the lines and across them (swapped for vertical text).
  const float lineLength = Vertical() ? maxH_ : maxW_, acrossLength = Vertical() ? maxW_ : maxH_;
  PangoContext* pc = pango_font_map_create_context(FontMapFor(f_.collection.Get()));
  cairo_font_options_t* fo = cairo_font_options_create();
  // Hinting and rounding are turned off, here and in the context below, so advances stay
  // fractional and text keeps its proportions at any size.
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pc, fo);
  cairo_font_options_destroy(fo);
  pango_cairo_context_set_resolution(pc, 96);
  pango_context_set_round_glyph_positions(pc, FALSE);
  if (!f_.locale.empty()) {
    std::string l = vp::WideToUtf8(f_.locale);
    pango_context_set_language(pc, pango_language_from_string(l.c_str()));
  }
  pango_context_set_base_dir(pc, f_.reading == DWRITE_READING_DIRECTION_RIGHT_TO_LEFT ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
  layout_ = pango_layout_new(pc);
  // The layout holds its own reference to the context.
  g_object_unref(pc);
  pango_layout_set_text(layout_, utf8_.c_str(), int(utf8_.size()));
  PangoFontDescription* fd = pango_font_description_new();
  const std::string fam = vp::WideToUtf8(f_.family);
  pango_font_description_set_family(fd, fam.c_str());
  pango_font_description_set_weight(fd, ToPango(f_.weight));
  pango_font_description_set_style(fd, ToPango(f_.style));
  // DirectWrite counts stretches from 1 to 9 and Pango from 0 to 8, so normal is 5 there and 4
  // here.
  pango_font_description_set_stretch(fd, PangoStretch(std::clamp<int>(int(f_.stretch) - 1, 0, 8)));
  pango_font_description_set_absolute_size(fd, PangoPixels(f_.size) * PANGO_SCALE);
  pango_layout_set_font_description(layout_, fd);
  pango_font_description_free(fd);

  const bool wraps = f_.wrap != DWRITE_WORD_WRAPPING_NO_WRAP;
  // Without wrapping or an ellipsis the width stays unset. Lines can then run past the box, and
  // since Pango has no width to align in, offX_ does the aligning further down.
  if (wraps || f_.ellipsis) pango_layout_set_width(layout_, PangoUnits(lineLength));
  pango_layout_set_wrap(layout_, f_.wrap == DWRITE_WORD_WRAPPING_WHOLE_WORD   ? PANGO_WRAP_WORD
                                 : f_.wrap == DWRITE_WORD_WRAPPING_CHARACTER ? PANGO_WRAP_CHAR
                                                                              : PANGO_WRAP_WORD_CHAR);
  if (f_.ellipsis) {
    pango_layout_set_ellipsize(layout_, PANGO_ELLIPSIZE_END);
    // A height in pixels lets several wrapped lines stand and puts the ellipsis on the last that
    // fits. Without wrapping, Pango's default applies: one line per paragraph.
    if (wraps) pango_layout_set_height(layout_, PangoUnits(acrossLength));
  }
  const bool rtl = f_.reading == DWRITE_READING_DIRECTION_RIGHT_TO_LEFT;
  PangoAlignment al = PANGO_ALIGN_LEFT;
  if (f_.align == DWRITE_TEXT_ALIGNMENT_CENTER) al = PANGO_ALIGN_CENTER;
  if (f_.align == DWRITE_TEXT_ALIGNMENT_TRAILING) al = rtl ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
  if (f_.align == DWRITE_TEXT_ALIGNMENT_LEADING && rtl) al = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout_, al);
  pango_layout_set_justify(layout_, f_.align == DWRITE_TEXT_ALIGNMENT_JUSTIFIED);

  PangoAttrList* attrs = pango_attr_list_new();
  // Converts a character range to bytes and gives the attribute to the list, which then owns it.
  // The end is summed in 64 bits, so length UINT32_MAX means "to the end" and does not wrap. In
  // "aé€b", start 1 and length 2 become bytes 1 to 6.
  auto put = [&](PangoAttribute* a, UINT32 start, UINT32 len) {
    const UINT32 n = UINT32(text_.size());
    start = std::min(start, n);
    const UINT32 end = UINT32(std::min<unsigned long long>((unsigned long long)start + len, n));
    a->start_index = guint(offsets_[start]);
    a->end_index = guint(offsets_[end]);
    pango_attr_list_insert(attrs, a);
  };
  // Uniform spacing is a line height in pixels, proportional spacing a factor on the font's own
  // height. A value of 0 leaves that height alone.
  if (f_.spacingMethod == DWRITE_LINE_SPACING_METHOD_UNIFORM && f_.lineSpacing > 0)
    put(pango_attr_line_height_new_absolute(PangoUnits(f_.lineSpacing)), 0, UINT32(text_.size()));
  if (f_.spacingMethod == DWRITE_LINE_SPACING_METHOD_PROPORTIONAL && f_.lineSpacing > 0)
    put(pango_attr_line_height_new(f_.lineSpacing), 0, UINT32(text_.size()));
  int effectNo = 0;
  for (const RangeAttr& r : ranges_) {
    switch (r.kind) {
      case RangeAttr::Size: put(pango_attr_size_new_absolute(PangoUnits(r.a)), r.start, r.length); break;
      case RangeAttr::Weight: put(pango_attr_weight_new(ToPango(DWRITE_FONT_WEIGHT(r.a))), r.start, r.length); break;
      case RangeAttr::Style: put(pango_attr_style_new(ToPango(DWRITE_FONT_STYLE(r.a))), r.start, r.length); break;
      case RangeAttr::Underline:
        put(pango_attr_underline_new(r.a != 0 ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE), r.start, r.length);
        break;
      case RangeAttr::Strike: put(pango_attr_strikethrough_new(r.a != 0), r.start, r.length); break;
      case RangeAttr::Effect: {
        // A colour no one paints with splits the runs at the range's edges.
        ++effectNo;
        // The number goes into the colour so that two neighbouring effects differ and stay
        // separate runs: the first gets (7919, 1, 0), the second (15838, 2, 0). Drawing looks up
        // the effect at a run's first character alone, so a run must not span two effects.
        put(pango_attr_foreground_new(guint16(effectNo * 7919), guint16(effectNo), 0), r.start, r.length);
        break;
      }
      case RangeAttr::Typography: {
        const std::string css = static_cast<Typography*>(static_cast<IDWriteTypography*>(r.obj.Get()))->Css();
        put(pango_attr_font_features_new(css.c_str()), r.start, r.length);
        break;
      }
      // Pango has one value per gap, so leading and trailing are added: 1 and 2 pixels make 3, or
      // 3072 units.
      case RangeAttr::Spacing: put(pango_attr_letter_spacing_new(PangoUnits(double(r.a) + r.b)), r.start, r.length); break;
      case RangeAttr::Inline: {
        DWRITE_INLINE_OBJECT_METRICS m{};
        if (auto* o = static_cast<IDWriteInlineObject*>(r.obj.Get())) o->GetMetrics(&m);
        // The box is measured from the baseline with y downwards: baseline 12 and height 16 reach
        // from 12 above it to 4 below.
        PangoRectangle rect{0, PangoUnits(-m.baseline), PangoUnits(m.width), PangoUnits(m.height)};
        put(pango_attr_shape_new(&rect, &rect), r.start, r.length);
        break;
      }
    }
  }
  pango_layout_set_attributes(layout_, attrs);
  pango_attr_list_unref(attrs);

  edgeSpacing_ = 0;
  float lead = 0;
  for (const RangeAttr& r : ranges_)
    if (r.kind == RangeAttr::Spacing && r.start == 0) edgeSpacing_ = r.a + r.b, lead = r.a;
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  const float w = logical.width / float(PANGO_SCALE) + edgeSpacing_, h = logical.height / float(PANGO_SCALE);
  offX_ = 0;
  if (!wraps && !f_.ellipsis) {
    // In a line length of 200, text 120 wide leaves 80: centred text moves by 40, and trailing
    // text, or leading text read right to left, by 80. Text wider than the box gives a negative
    // slack, so centred text sticks out on both sides.
    const float slack = lineLength - w;
    if (f_.align == DWRITE_TEXT_ALIGNMENT_CENTER) offX_ = slack / 2;
    if ((f_.align == DWRITE_TEXT_ALIGNMENT_TRAILING) != rtl && f_.align != DWRITE_TEXT_ALIGNMENT_CENTER &&
        f_.align != DWRITE_TEXT_ALIGNMENT_JUSTIFIED)
      offX_ = slack;
  }
  offX_ += lead;
  // Places the block across the lines: 40 high in a box of 100, it starts at 30 when centred and
  // at 60 when far. A block larger than the box gets a negative offset.
  offY_ = f_.para == DWRITE_PARAGRAPH_ALIGNMENT_CENTER ? (acrossLength - h) / 2
          : f_.para == DWRITE_PARAGRAPH_ALIGNMENT_FAR  ? acrossLength - h
                                                       : 0;
}

HRESULT TextLayout::Draw(void* ctx, IDWriteTextRenderer* renderer, FLOAT ox, FLOAT oy) {
  if (!renderer) return E_INVALIDARG;
  vp::ComPtr<IDWriteTextRenderer1> r1;
  // The newer interface is optional. If the renderer lacks it, r1 stays null and the calls without
  // an orientation angle are used.
  renderer->QueryInterface(IDWriteTextRenderer1::Iid, reinterpret_cast<void**>(r1.GetAddressOf()));
  HRESULT result = S_OK;
  const std::wstring locale = f_.locale;
  ForEachRun([&](PangoLayoutRun* run, float x, float y, float width) {
    // ForEachRun cannot be stopped, so after a failure the remaining runs are passed over and the
    // first failure is returned.
    if (FAILED(result)) return;
    const UINT32 pos = CharOfByte(run->item->offset);
    IUnknown* effect = EffectAt(pos);
    const bool vertical = Vertical();
    const DWRITE_GLYPH_ORIENTATION_ANGLE angle =
        vertical ? DWRITE_GLYPH_ORIENTATION_ANGLE_90_DEGREES : DWRITE_GLYPH_ORIENTATION_ANGLE_0_DEGREES;
    if (auto* obj = static_cast<IDWriteInlineObject*>(EffectAt(pos, RangeAttr::Inline))) {
      DWRITE_INLINE_OBJECT_METRICS m{};
      obj->GetMetrics(&m);
      // An inline object is placed by its top-left corner, a glyph run by its baseline, hence the
      // step up. The point is turned first and moved by the origin after.
      float ix = x, iy = y - m.baseline;
      ToScreen(ix, iy);
      ix += ox, iy += oy;
      result = r1 ? r1->DrawInlineObject(ctx, ix, iy, angle, obj, vertical,
                                         (run->item->analysis.level & 1), effect)
                  : renderer->DrawInlineObject(ctx, ix, iy, obj, vertical, (run->item->analysis.level & 1), effect);
      return;
    }
    vp::ComPtr<IDWriteFontFace> face = FaceOfPangoFont(run->item->analysis.font);
    if (!face) return;
    PangoFontDescription* d = pango_font_describe_with_absolute_size(run->item->analysis.font);
    const float em = pango_font_description_get_size(d) / float(PANGO_SCALE);
    pango_font_description_free(d);
    const int n = run->glyphs->num_glyphs;
    std::vector<UINT16> idx(n);
    std::vector<FLOAT> adv(n);
    std::vector<DWRITE_GLYPH_OFFSET> off(n);
    const bool rtl = run->item->analysis.level & 1;
    for (int i = 0; i < n; ++i) {
      // Pango stores glyphs from left to right on screen, while a right-to-left DirectWrite run
      // begins at its right edge. The order is therefore reversed, and the run's origin is set to
      // x + width below.
      const PangoGlyphInfo& g = run->glyphs->glyphs[rtl ? n - 1 - i : i];
      // For a character the font lacks, Pango sets a flag bit on a value that is not a glyph
      // index. Cut to 16 bits it would name some unrelated glyph, so 0 is passed.
      idx[i] = (g.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || g.glyph == PANGO_GLYPH_EMPTY ? 0 : UINT16(g.glyph);
      adv[i] = g.geometry.width / float(PANGO_SCALE);
      // Pango's y offset points down and DirectWrite's ascender offset up, so the sign changes.
      off[i] = {g.geometry.x_offset / float(PANGO_SCALE), -g.geometry.y_offset / float(PANGO_SCALE)};
    }
    // The run and its description point into local vectors and strings, so they are good only
    // during the call; a renderer that needs them later has to copy them.
    DWRITE_GLYPH_RUN gr{face.Get(), em, UINT32(n), idx.data(), adv.data(), off.data(), vertical,
                        UINT32(run->item->analysis.level)};
    const std::wstring sub = text_.substr(pos, CharOfByte(run->item->offset + run->item->length) - pos);
    DWRITE_GLYPH_RUN_DESCRIPTION desc{locale.c_str(), sub.c_str(), UINT32(sub.size()), nullptr, pos};
    float bx = rtl ? x + width : x, by = y;
    ToScreen(bx, by);
    bx += ox, by += oy;
    result = r1 ? r1->DrawGlyphRun(ctx, bx, by, angle, DWRITE_MEASURING_MODE_NATURAL, &gr, &desc, effect)
                : renderer->DrawGlyphRun(ctx, bx, by, DWRITE_MEASURING_MODE_NATURAL, &gr, &desc, effect);
    if (FAILED(result) || vertical) return;  // no lines under vertical text
    x += ox, y += oy;
    // Lines of the run.
    bool under = false, strike = false;
    // Pango leaves underline and strikethrough on the item for whoever draws it. If the list holds
    // several of one type, the last decides.
    for (GSList* l = run->item->analysis.extra_attrs; l; l = l->next) {
      auto* a = static_cast<PangoAttribute*>(l->data);
      if (a->klass->type == PANGO_ATTR_UNDERLINE) under = reinterpret_cast<PangoAttrInt*>(a)->value != PANGO_UNDERLINE_NONE;
      if (a->klass->type == PANGO_ATTR_STRIKETHROUGH) strike = reinterpret_cast<PangoAttrInt*>(a)->value != 0;
    }
    if (under || strike) {
      PangoFontMetrics* fm = pango_font_get_metrics(run->item->analysis.font, nullptr);
      if (under) {
        DWRITE_UNDERLINE u{width, pango_font_metrics_get_underline_thickness(fm) / float(PANGO_SCALE),
                           -pango_font_metrics_get_underline_position(fm) / float(PANGO_SCALE), 0,
                           rtl ? DWRITE_READING_DIRECTION_RIGHT_TO_LEFT : DWRITE_READING_DIRECTION_LEFT_TO_RIGHT,
                           DWRITE_FLOW_DIRECTION_TOP_TO_BOTTOM, locale.c_str(), DWRITE_MEASURING_MODE_NATURAL};
        renderer->DrawUnderline(ctx, x, y, &u, effect);
      }
      if (strike) {
        DWRITE_STRIKETHROUGH s{width, pango_font_metrics_get_strikethrough_thickness(fm) / float(PANGO_SCALE),
                               -pango_font_metrics_get_strikethrough_position(fm) / float(PANGO_SCALE),
                               rtl ? DWRITE_READING_DIRECTION_RIGHT_TO_LEFT : DWRITE_READING_DIRECTION_LEFT_TO_RIGHT,
                               DWRITE_FLOW_DIRECTION_TOP_TO_BOTTOM, locale.c_str(), DWRITE_MEASURING_MODE_NATURAL};
        renderer->DrawStrikethrough(ctx, x, y, &s, effect);
      }
      pango_font_metrics_unref(fm);
    }
  });
  return result;
}

}  // namespace

std::wstring PickLocalizedName(const std::vector<std::pair<std::string, std::wstring>>& names,
                               const std::string& locale) {
  if (names.empty()) return {};
  auto find = [&](const std::string& want) -> const std::wstring* {
    for (auto& n : names)
      if (vp::EqualsNoCase(std::string_view(n.first), want)) return &n.second;
    return nullptr;
  };
  std::string loc = vp::ToLowerAscii(locale);
  // Tries the exact locale, its language, then English, then whatever comes first. For "de-at"
  // with names tagged "de" and "en", the second step returns the "de" name.
  if (const std::wstring* s = find(loc)) return *s;
  if (const std::wstring* s = find(loc.substr(0, loc.find('-')))) return *s;
  if (const std::wstring* s = find("en-us")) return *s;
  if (const std::wstring* s = find("en")) return *s;
  return names.front().second;
}

HRESULT SystemFontCollection(IDWriteFontCollection** out) {
  if (!out) return E_POINTER;
  static std::mutex m;
  static vp::ComPtr<IDWriteFontCollection> system;
  // The lock covers the test and the creation, so the fonts are listed once. The collection is
  // then kept for the rest of the run, and fonts installed later do not appear in it.
  std::lock_guard<std::mutex> lock(m);
  if (!system) system = vp::MakeCom<SystemCollection>();
  return system.CopyTo(out);
}

HRESULT CreateTextFormat(const wchar_t* family, IDWriteFontCollection* collection, DWRITE_FONT_WEIGHT weight,
                         DWRITE_FONT_STYLE style, DWRITE_FONT_STRETCH stretch, FLOAT size, const wchar_t* locale,
                         IDWriteTextFormat** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Written as !(size > 0) so that NaN is refused too.
  if (!family || !(size > 0) || size > 100000 || weight < 1 || weight > 999 || style > DWRITE_FONT_STYLE_ITALIC ||
      stretch > DWRITE_FONT_STRETCH_ULTRA_EXPANDED)
    return E_INVALIDARG;
  auto f = vp::MakeCom<TextFormat>();
  f->f_.family = family;
  if (collection && collection->GetFontSet()) f->f_.collection = collection;  // the installed ones need no map
  f->f_.weight = weight, f->f_.style = style, f->f_.stretch = stretch, f->f_.size = size;
  // An empty locale makes Build leave Pango's default language in place.
  f->f_.locale = locale ? locale : L"";
  *out = f.Detach();
  return S_OK;
}

HRESULT CreateTextLayout(const wchar_t* text, UINT32 length, IDWriteTextFormat* format, FLOAT w, FLOAT h,
                         IDWriteTextLayout** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null text is allowed for length 0. The text is taken by its length, so it need not end in a
  // null character.
  if ((!text && length) || !format || w < 0 || h < 0) return E_INVALIDARG;
  const FormatData* fd = nullptr;
  // A layout is a format too. If one is passed, its settings are copied but not its text or its
  // ranges.
  if (auto* tf = dynamic_cast<TextFormat*>(format)) fd = &tf->f_;
  if (auto* tl = dynamic_cast<TextLayout*>(format)) fd = &tl->f_;
  if (!fd) return E_INVALIDARG;
  *out = new TextLayout(*fd, std::wstring(text ? text : L"", length), w, h);
  return S_OK;
}

HRESULT CreateTypography(IDWriteTypography** out) {
  if (!out) return E_POINTER;
  *out = new Typography();
  return S_OK;
}

HRESULT CreateEllipsisSign(IDWriteInlineObject** out) {
  if (!out) return E_POINTER;
  *out = new EllipsisSign();
  return S_OK;
}

// Wraps a face that belongs to someone else: the object keeps a reference to the owner and does
// not free the face itself. The owner must keep the face open for as long as it lives.
HRESULT CreateFontFaceFor(FT_Face face, IUnknown* owner, IDWriteFontFace** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!face) return E_INVALIDARG;
  *out = new FontFace(face, owner, false, nullptr);
  return S_OK;
}

}  // namespace vp::dwrite

namespace vp::d2d {

// Draws a layout straight to cairo with the same runs and places as TextLayout::Draw, but without
// a renderer. Layouts of another implementation are ignored.
void PaintTextLayout(cairo_t* cr, IDWriteTextLayout* layout, D2D1_POINT_2F origin, ID2D1Brush* brush) {
  auto* tl = dynamic_cast<vp::dwrite::TextLayout*>(layout);
  if (!tl) return;
  tl->ForEachRun([&](PangoLayoutRun* run, float x, float y, float) {
    ID2D1Brush* use = brush;
    vp::ComPtr<ID2D1Brush> own;
    // An effect that is a brush replaces the given one for this run; other kinds are ignored. The
    // reference in own keeps the brush alive until the run is painted.
    if (IUnknown* e = tl->EffectAt(tl->CharOfByte(run->item->offset)))
      if (SUCCEEDED(e->QueryInterface(ID2D1Brush::Iid, reinterpret_cast<void**>(own.GetAddressOf())))) use = own.Get();
    double opacity = 1;
    cairo_save(cr);
    // The source is set before the translation below. Cairo ties a pattern to the coordinates in
    // force when it is set, so a gradient stays fixed to the drawing and does not move with each
    // run.
    if (!SetBrushSource(cr, use, opacity)) {
      cairo_restore(cr);
      return;
    }
    // The run is drawn at full strength into a group and faded once. Faded glyph by glyph at 0.5,
    // overlapping parts would come out at 0.75.
    if (opacity < 1) cairo_push_group_with_content(cr, CAIRO_CONTENT_COLOR_ALPHA);
    float sx = x, sy = y;
    tl->ToScreen(sx, sy);
    // A second save, so that the move and the turn are undone before the group is painted back.
    cairo_save(cr);
    cairo_translate(cr, origin.x + sx, origin.y + sy);
    if (tl->Vertical()) cairo_rotate(cr, M_PI / 2);
    // Pango draws the glyphs with their baseline starting at the current point, here the run's own
    // origin.
    cairo_move_to(cr, 0, 0);
    pango_cairo_show_glyph_string(cr, run->item->analysis.font, run->glyphs);
    cairo_restore(cr);
    if (opacity < 1) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, opacity);
    }
    cairo_restore(cr);
  });
}

}  // namespace vp::d2d
