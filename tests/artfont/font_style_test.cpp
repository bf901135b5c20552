// The text style record: defaults, ResetEffects, its XML property list in both
// directions whatever the global locale, and the weight table.
#include <gtest/gtest.h>

#include <MYGUI/MyGUI_FactoryManager.h>
#include <MYGUI/MyGUI_LanguageManager.h>
#include <MYGUI/MyGUI_LogManager.h>
#include <MYGUI/MyGUI_ResourceManager.h>

#include <cstring>
#include <cwchar>
#include <locale>
#include <memory>
#include <vector>

#include "artfont/font_style_xml.h"

namespace {

using MyGUI::xml::Document;
using MyGUI::xml::ElementPtr;

// One style element with the given properties.
struct StyleDoc {
  // Keep doc declared before root: members are initialised in declaration order, and root's
  // initialiser calls doc. The document owns the element, so root is valid only while this object
  // lives.
  Document doc;
  ElementPtr root = doc.createRoot("Resource");
  // Returns the object itself so that calls chain, which the tests use to fix the order of the
  // properties, as for a key given twice.
  StyleDoc& Add(const std::string& key, const std::string& value) {
    WriteStyleProperty(root, key, value);
    return *this;
  }
};

// Lists key and value in document order, so a test can check positions as well as contents.
// Children with other names are passed over by the name given to next.
std::vector<std::pair<std::string, std::string>> Properties(ElementPtr node) {
  std::vector<std::pair<std::string, std::string>> out;
  // The enumerator starts before the first child, so next has to succeed before e may be
  // dereferenced.
  auto e = node->getElementEnumerator();
  while (e.next("Property")) out.emplace_back(e->findAttribute("key"), e->findAttribute("value"));
  return out;
}

// The GUI library's language manager with one tag, for the "#" values.
class ArtTextStyleTags : public ::testing::Test {
 protected:
  // Runs once for the suite. The log manager comes first because the others log while they
  // initialise, and the language manager comes last because it registers its loader with the
  // resource manager.
  static void SetUpTestSuite() {
    log = new MyGUI::LogManager();
    // The constructor has already set the singleton, so getInstance works here; switching the
    // console off now keeps the start-up messages of the later managers out of the test output.
    MyGUI::LogManager::getInstance().setSTDOutputEnabled(false);
    factories = new MyGUI::FactoryManager();
    factories->initialise();
    resources = new MyGUI::ResourceManager();
    resources->initialise();
    languages = new MyGUI::LanguageManager();
    languages->initialise();
    // After this, "#{Greeting}" in a text passed through the manager's tag replacement becomes
    // "Hallo".
    languages->addUserTag("Greeting", "Hallo");
  }
  // Takes the managers down in the reverse order of their creation, so that one still shutting
  // down finds those it relies on alive. The log goes last.
  static void TearDownTestSuite() {
    languages->shutdown();
    delete languages;
    resources->shutdown();
    delete resources;
    factories->shutdown();
    delete factories;
    delete log;
  }
  // Static because the suite's set-up runs before a fixture object exists; inline lets the
  // definitions stand inside the class.
  static inline MyGUI::LogManager* log = nullptr;
  static inline MyGUI::FactoryManager* factories = nullptr;
  static inline MyGUI::ResourceManager* resources = nullptr;
  static inline MyGUI::LanguageManager* languages = nullptr;
};

// Shared by the test under the default locale and the one under the comma locale, so both demand
// identical results. It has to return void, since ASSERT_EQ leaves the function with a plain
// return.
void ExpectValueTable() {
  struct Case {
    const char* key;
    const char* value;
    float want;
  } floats[] = {
      {"fShadowDev", "2.5", 2.5f}, {"fShadowDev", "3", 3.0f},    {"fFontSize", "12px", 0.0f},
      {"fFontSize", "12 \t ", 12.0f}, {"fFontSize", "", 0.0f},   {"fFontSize", "1,5", 0.0f},
      {"fAzimuth", "-90.25", -90.25f}, {"fm.scale", "abc", 0.0f},
  };
  // A number must fill the whole text, apart from trailing blanks: "12 \t " gives 12, but "12px"
  // gives 0, not 12 and not the default size of 80. "1,5" gives 0 under both locales.
  for (const auto& c : floats) {
    StyleDoc d;
    d.Add(c.key, c.value);
    FontStyle s;
    ASSERT_EQ(ReadFontStyle(d.root, s), 0);
    // Picks the field that belongs to the key. The last branch takes whatever is left as fm.scale,
    // so a row with a new key needs its own branch here.
    float got = std::strcmp(c.key, "fShadowDev") == 0 ? s.fShadowDev
                : std::strcmp(c.key, "fFontSize") == 0 ? s.fFontSize
                : std::strcmp(c.key, "fAzimuth") == 0  ? s.fAzimuth
                                                       : s.fmScale;
    EXPECT_FLOAT_EQ(got, c.want) << c.key << " '" << c.value << "'";
  }
  struct ColourCase {
    const char* value;
    std::uint32_t want;
  } colours[] = {{"0xFF00FF00", 0xFF00FF00u}, {"ff102030", 0xFF102030u}, {"80FF0000 ", 0x80FF0000u},
                 {"zz", 0u},                  {"FF00GG00", 0u},          {"1FF00FF00", 0u}};
  // Hex digits pass in either case, with or without "0x", and a trailing blank is tolerated. One
  // bad digit voids the whole value, as in "FF00GG00", and so does a ninth digit: "1FF00FF00"
  // gives 0 rather than its low 32 bits.
  for (const auto& c : colours) {
    StyleDoc d;
    d.Add("xColor1", c.value);
    FontStyle s;
    ReadFontStyle(d.root, s);
    EXPECT_EQ(s.Colors[1], c.want) << c.value;
  }
  struct IntCase {
    const char* value;
    int want;
  } ints[] = {{"700", 700}, {"2.5", 0}, {"7 ", 7}, {"x7", 0}, {"-3", -3}};
  // Integers follow the same rule: "2.5" gives 0 rather than 2, because the text after the 2 is
  // not blank.
  for (const auto& c : ints) {
    StyleDoc d;
    d.Add("iFontWeight", c.value);
    FontStyle s;
    ReadFontStyle(d.root, s);
    EXPECT_EQ(s.iFontWeight, c.want) << c.value;
  }
}

TEST(ArtTextStyle, ValuesParseStrictly) { ExpectValueTable(); }

// Decimal comma and a thousands separator, as many user locales have.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds one character of value 3, meaning groups of three digits: a stream using this
  // facet prints 1000 as "1.000".
  std::string do_grouping() const override { return "\3"; }
};

TEST(ArtTextStyle, ValuesParseTheSameUnderACommaDecimalLocale) {
  // Streams created from here on take the comma locale. The locale object owns the new facet and
  // deletes it with its last copy, so the test must not.
  std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  ExpectValueTable();
  // Writing is as unaffected as reading.
  FontStyle s;
  // Both values would show a leak of the locale: 2.5 would come out as "2,5" and 1000 as "1.000".
  s.fShadowDev = 2.5f;
  s.iFontWeight = 1000;
  Document doc;
  WriteFontStyle(doc.createRoot("r"), s);
  for (auto& [k, v] : Properties(doc.getRoot())) {
    if (k == "fShadowDev") {
      EXPECT_EQ(v, "2.5");
    } else if (k == "iFontWeight") {
      EXPECT_EQ(v, "1000");
    }
  }
  // The global locale belongs to the process, so later tests would inherit it without this. A
  // failed ASSERT inside ExpectValueTable leaves just that function, so control still gets here.
  std::locale::global(old);
}

TEST(ArtTextStyle, DefaultStyleWritesFortyPropertiesInOrder) {
  FontStyle s;
  Document doc;
  ElementPtr root = doc.createRoot("Resource");
  // An attribute that is already on the element has to survive the write, which itself sets load
  // to "1".
  root->addAttribute("name", std::string("kept"));
  WriteFontStyle(root, s);
  EXPECT_EQ(root->findAttribute("load"), "1");
  EXPECT_EQ(root->findAttribute("name"), "kept");
  auto p = Properties(root);
  // An ASSERT, because the loop below indexes p up to 39 and would run past the end of a shorter
  // list.
  ASSERT_EQ(p.size(), 40u);
  const char* order[] = {"StyleName", "FontFace", "fFontSize", "iFontWeight", "iTextAlignment",
                         "iParagraphAlignment", "iWordWrapping", "iFontStretch", "iRotation", "iColor",
                         "xColor0", "xColor1", "xColor2", "bOlUseFillBr", "fOlWidth", "xOlColor0",
                         "xOlColor1", "xShadowColor", "iShadowType", "bPattern", "fTexScale", "fPatternPM0",
                         "fPatternPM1", "Image", "fAzimuth", "fElevation", "bShadow", "fShadowDis",
                         "fShadowDev", "bGlass", "fGlassBevel", "fGlassConst", "bBevelLight", "fBevelConst",
                         "fGlassScale", "fGlassExp", "fm.enabled", "fm.img", "fm.ratio", "fm.scale"};
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(p[i].first, order[i]) << i;
  EXPECT_EQ(p[0].second, "");
  EXPECT_EQ(p[1].second, "Arial");
  EXPECT_EQ(p[2].second, "80");
  // Positions follow the order table: 10 is xColor0, 17 xShadowColor and 21 fPatternPM0. Colours
  // are written as eight upper-case hex digits without a prefix.
  EXPECT_EQ(p[10].second, "FFFFFFFF");
  EXPECT_EQ(p[17].second, "FF000000");
  EXPECT_EQ(p[21].second, "0.5");
  // An element without properties reads as the default style.
  Document empty;
  FontStyle r;
  // A value that is neither the default nor in the document: getting 80 back shows that the reader
  // resets the record before it applies properties.
  r.fFontSize = 3;
  ASSERT_EQ(ReadFontStyle(empty.createRoot("x"), r), 0);
  EXPECT_STREQ(r.FontFace, L"Arial");
  EXPECT_FLOAT_EQ(r.fFontSize, 80.0f);
  EXPECT_EQ(r.iTextAlignment, 2);
  EXPECT_EQ(r.Colors[0], 0xFFFFFFFFu);
  EXPECT_EQ(r.iOutlineCount, 0);
  EXPECT_EQ(r.bGlass + r.bShadow + r.bBevelLight, 0u);
}

TEST(ArtTextStyle, NonDefaultStyleRoundTrips) {
  FontStyle s;
  // Covers text beyond ASCII, including a character above U+FFFF, which takes two units where
  // wchar_t has 16 bits.
  std::wcscpy(s.StyleName, L"Gl\u00e4nzend \U0001F600");
  std::wcscpy(s.FontFace, L"DejaVu Serif");
  std::wcscpy(s.Image, L"res/gui/tex/wood.png");
  std::wcscpy(s.fmImage, L"res/gui/hm/h1.png");
  // The size has more digits than the text form keeps: it comes back as about 41.1235, hence the
  // tolerance in its check below.
  s.fFontSize = 41.123456f, s.iFontWeight = 700, s.iTextAlignment = 0, s.iParagraphAlignment = 1;
  s.iWordWrapping = 0, s.iFontStretch = 3, s.iRotation = -15, s.iColor = 3;
  // The leading byte differs from FF in these colours, and the last is 0, so a reader that forced
  // that byte or took zero for "not set" would fail.
  s.Colors[0] = 0x80112233, s.Colors[1] = 0x01ABCDEF, s.Colors[2] = 0;
  s.Outlines[0] = {6.5f, 0xFF000000u, 0xFFFFFFFFu, 0, 0, 1, 0, nullptr, 0};
  s.xShadowColor = 0x7F00FF00, s.iShadowType = 0, s.bPattern = 2, s.fTexScale = 0.25f;
  s.fPatternPM0 = 0.125f, s.fPatternPM1 = 3, s.fAzimuth = 135, s.fElevation = 30, s.bShadow = 0;
  s.fShadowDis = 4, s.fShadowDev = 1.5f, s.bGlass = 1, s.fGlassBevel = 2.5f, s.fGlassConst = 0.75f;
  s.bBevelLight = 1, s.fBevelConst = 0.6f, s.fGlassScale = 3, s.fGlassExp = 32, s.fmEnabled = 1;
  s.fmRatio = 0.3f, s.fmScale = 2;
  s.fCharSpacing = 4;  // not stored: comes back at its default
  Document doc;
  WriteFontStyle(doc.createRoot("FS"), s);
  FontStyle r;
  ASSERT_EQ(ReadFontStyle(doc.getRoot(), r), 0);
  EXPECT_STREQ(r.StyleName, s.StyleName);
  EXPECT_STREQ(r.FontFace, s.FontFace);
  EXPECT_STREQ(r.Image, s.Image);
  EXPECT_STREQ(r.fmImage, s.fmImage);
  EXPECT_NEAR(r.fFontSize, 41.1235f, 1e-4);
  EXPECT_EQ(r.iFontWeight, 700);
  EXPECT_EQ(r.iTextAlignment, 0);
  EXPECT_EQ(r.iParagraphAlignment, 1);
  EXPECT_EQ(r.iWordWrapping, 0);
  EXPECT_EQ(r.iFontStretch, 3);
  EXPECT_EQ(r.iRotation, -15);
  EXPECT_EQ(r.iColor, 3);
  EXPECT_EQ(r.Colors[0], 0x80112233u);
  EXPECT_EQ(r.Colors[1], 0x01ABCDEFu);
  EXPECT_EQ(r.Colors[2], 0u);
  EXPECT_FLOAT_EQ(r.Outlines[0].fOlWidth, 6.5f);
  EXPECT_EQ(r.Outlines[0].xOlColor1, 0xFFFFFFFFu);
  EXPECT_EQ(r.Outlines[0].bOlUseFillBr, 1u);
  // The test does not set the count in s; the reader derives it from the outline's width, here
  // 6.5.
  EXPECT_EQ(r.iOutlineCount, 1);
  EXPECT_EQ(r.xShadowColor, 0x7F00FF00u);
  EXPECT_EQ(r.bPattern, 2);
  EXPECT_FLOAT_EQ(r.fTexScale, 0.25f);
  EXPECT_FLOAT_EQ(r.fPatternPM0, 0.125f);
  EXPECT_FLOAT_EQ(r.fPatternPM1, 3.0f);
  EXPECT_FLOAT_EQ(r.fAzimuth, 135.0f);
  EXPECT_FLOAT_EQ(r.fElevation, 30.0f);
  EXPECT_FLOAT_EQ(r.fShadowDis, 4.0f);
  EXPECT_FLOAT_EQ(r.fShadowDev, 1.5f);
  EXPECT_EQ(r.bGlass, 1u);
  EXPECT_FLOAT_EQ(r.fGlassBevel, 2.5f);
  EXPECT_FLOAT_EQ(r.fGlassConst, 0.75f);
  EXPECT_EQ(r.bBevelLight, 1u);
  EXPECT_FLOAT_EQ(r.fBevelConst, 0.6f);
  EXPECT_FLOAT_EQ(r.fGlassScale, 3.0f);
  EXPECT_FLOAT_EQ(r.fGlassExp, 32.0f);
  EXPECT_EQ(r.fmEnabled, 1u);
  EXPECT_FLOAT_EQ(r.fmRatio, 0.3f);
  EXPECT_FLOAT_EQ(r.fmScale, 2.0f);
  EXPECT_FLOAT_EQ(r.fCharSpacing, 0.0f);
}

TEST(ArtTextStyle, LoadZeroShadowAndOutlineRules) {
  {
    StyleDoc d;
    d.root->addAttribute("load", std::string("0"));
    d.Add("fFontSize", "12");
    FontStyle s;
    // 33 is neither the default 80 nor the document's 12, so finding it unchanged shows that load
    // "0" returns before the record is touched, defaults included.
    s.fFontSize = 33;
    EXPECT_EQ(ReadFontStyle(d.root, s), -1);
    EXPECT_FLOAT_EQ(s.fFontSize, 33.0f);
  }
  {
    StyleDoc d;  // "load" other than exactly "0" reads
    d.root->addAttribute("load", std::string("00"));
    FontStyle s;
    EXPECT_EQ(ReadFontStyle(d.root, s), 0);
  }
  {
    StyleDoc d;
    // An enabled shadow does not keep type 0: the reader raises it to 1.
    d.Add("iShadowType", "0").Add("bShadow", "1");
    FontStyle s;
    ReadFontStyle(d.root, s);
    EXPECT_EQ(s.iShadowType, 1);
  }
  struct Case {
    const char* width;
    int count;
  } cases[] = {{"0.005", 0}, {"1", 1}, {"0.01", 0}};
  // The outline count follows from the width alone here. A width of 0.01 still gives no outline,
  // so the limit itself belongs to the "none" side.
  for (auto& c : cases) {
    StyleDoc d;
    d.Add("fOlWidth", c.width);
    FontStyle s;
    ReadFontStyle(d.root, s);
    EXPECT_EQ(s.iOutlineCount, c.count) << c.width;
  }
  {
    // Unknown keys, other children and missing attributes are skipped; the last of two wins.
    StyleDoc d;
    d.Add("Bogus", "1").Add("iRotation", "5").Add("iRotation", "9");
    d.root->createChild("Other")->addAttribute("key", std::string("iColor"));
    d.root->createChild("Property")->addAttribute("key", std::string("iColor"));
    FontStyle s;
    ReadFontStyle(d.root, s);
    EXPECT_EQ(s.iRotation, 9);
    EXPECT_EQ(s.iColor, 0);  // the value-less property reads as empty text
  }
}

TEST(ArtTextStyle, LongTextsAreCut) {
  StyleDoc d;
  // The inputs are longer than the limits of 127 and 259 characters. The cut must also leave a
  // terminating zero, or wcslen below would read past the text.
  d.Add("StyleName", std::string(300, 'n')).Add("FontFace", std::string(300, 'f'));
  d.Add("Image", std::string(400, 'i')).Add("fm.img", std::string(400, 'h'));
  FontStyle s;
  ReadFontStyle(d.root, s);
  EXPECT_EQ(std::wcslen(s.StyleName), 127u);
  EXPECT_EQ(std::wcslen(s.FontFace), 127u);
  EXPECT_EQ(std::wcslen(s.Image), 259u);
  EXPECT_EQ(std::wcslen(s.fmImage), 259u);
}

TEST_F(ArtTextStyleTags, HashValuesAreReplacedExceptTheFontFace) {
  StyleDoc d;
  // The same tag goes into three fields: the face must keep it literally, while the image shows
  // that a tag is replaced inside a longer text too.
  d.Add("StyleName", "#{Greeting}").Add("FontFace", "#{Greeting}").Add("Image", "#{Greeting}.png");
  FontStyle s;
  ReadFontStyle(d.root, s);
  EXPECT_STREQ(s.StyleName, L"Hallo");
  EXPECT_STREQ(s.FontFace, L"#{Greeting}");
  EXPECT_STREQ(s.Image, L"Hallo.png");
}

TEST(ArtTextStyle, ResetEffectsKeepsTheFontAndLighting) {
  FontStyle s;
  std::wcscpy(s.FontFace, L"X");
  std::wcscpy(s.StyleName, L"n");
  // The values up to fShadowDev must survive the reset. They differ from the defaults where those
  // are known from the other tests, such as size 80 and alignment 2, so a full reset would be
  // noticed.
  s.fFontSize = 20, s.iFontWeight = 700, s.iTextAlignment = 0, s.fAzimuth = 10, s.fGlassExp = 5;
  s.fLightMix[1] = 0.5f, s.fmEnabled = 1, s.fShadowDev = 3;
  // From here on the values must be undone. Colors[3] and Outlines[1] lie past the first entries,
  // so resetting just the front of those arrays would fail.
  s.bGlass = 1, s.iColor = 4, s.Colors[3] = 1, s.iOutlineCount = 2, s.Outlines[1].fOlWidth = 3, s.bLoad = 0;
  s.fShadowDis = 5, s.bVertical = 1;
  s.ResetEffects();
  EXPECT_STREQ(s.FontFace, L"X");
  EXPECT_STREQ(s.StyleName, L"");
  EXPECT_FLOAT_EQ(s.fFontSize, 20.0f);
  EXPECT_EQ(s.iFontWeight, 700);
  EXPECT_EQ(s.iTextAlignment, 0);
  EXPECT_FLOAT_EQ(s.fAzimuth, 10.0f);
  EXPECT_FLOAT_EQ(s.fGlassExp, 5.0f);
  EXPECT_FLOAT_EQ(s.fLightMix[1], 0.5f);
  EXPECT_EQ(s.fmEnabled, 1u);
  // The shadow's two measures part ways: fShadowDev is kept, while fShadowDis goes back to 0
  // below.
  EXPECT_FLOAT_EQ(s.fShadowDev, 3.0f);
  EXPECT_EQ(s.bGlass, 0u);
  EXPECT_EQ(s.iColor, 1);
  EXPECT_EQ(s.Colors[3], 0xFFFFFFFFu);
  EXPECT_EQ(s.iOutlineCount, 0);
  EXPECT_FLOAT_EQ(s.Outlines[1].fOlWidth, 0.0f);
  EXPECT_EQ(s.bLoad, 1u);
  EXPECT_FLOAT_EQ(s.fShadowDis, 0.0f);
  EXPECT_EQ(s.bVertical, 0u);
  EXPECT_STREQ(s.LocaleName, L"en-US");
}

TEST(ArtTextStyle, WeightTable) {
  struct Case {
    int weight, index;
  } cases[] = {{450, 4}, {99, 4}, {950, 10}, {100, 0}, {349, 2}, {350, 3}, {2000, 10}, {-5, 4}, {0, 4}};
  // A weight between two entries takes the lower one: 349 gives index 2 and 350 gives 3, while 450
  // falls back to 400 at index 4. Above the last entry the index stays 10; below 100, zero and
  // negatives included, it is 4, the normal weight.
  for (auto& c : cases) EXPECT_EQ(FontWeightIndex(c.weight), c.index) << c.weight;
  EXPECT_STREQ(FontWeightTable[FontWeightIndex(450)].text, "400-Normal(Regular)");
  // The two functions must be inverse over the whole table, so an entry added out of order or with
  // a duplicate weight fails here.
  for (int i = 0; i < kFontWeightCount; ++i) EXPECT_EQ(FontWeightIndex(FontWeightAt(i)), i);
  EXPECT_EQ(FontWeightAt(6), 600);
}

}  // namespace
