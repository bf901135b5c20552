/*
 * Turns strokes into the bytes of a painting and such bytes back into strokes, texts and image
 * names. Reading tests the mark, the counts and the part lengths against the real size before it
 * touches a record; writing gathers all parts first, because the header in front holds their
 * counts and lengths. A text style is stored only where it differs from the one before, tracked in
 * a process-wide baseline. Reader and writer both reset that baseline and move it entry by entry,
 * so entries must be read in written order and two runs must not interleave.
 */
#include "canvas/painting_file.h"

#include <cstring>
#include <sstream>

#include <MYGUI/MyGUI_StringUtility.h>

#include "platform/core/text.h"

namespace {

// Lowest byte first on any host, so the magic 0x73647376 is stored as 76 73 64 73, the letters
// "vsds".
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v >> 16);
  p[3] = std::uint8_t(v >> 24);
}
std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Shared by the reader and the writer; both members are empty until hooks are set, so they are
// tested before use.
FontStyleXmlHooks g_hooks;

// A style as the XML part would store it.
std::string StoredStyle(const FontStyle& style) {
  // The style goes through a throwaway document, so equal text means equal stored styles. The
  // write hook must be set, as calling an empty std::function throws.
  MyGUI::xml::Document doc;
  doc.createDeclaration();
  g_hooks.write(doc.createRoot("FS"), style);
  std::ostringstream o;
  doc.save(o);
  return o.str();
}

bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

}  // namespace

void PaintingHeader::ToBytes(std::uint8_t out[132]) const {
  // Bytes 36 to 87 and 96 to 127 have no field, and this is what makes them zero.
  std::memset(out, 0, 132);
  Put32(out + 0, magic);
  Put32(out + 4, version);
  Put32(out + 8, std::uint32_t(strokeCount));
  Put32(out + 12, pointOffset);
  Put32(out + 16, std::uint32_t(pointCount));
  Put32(out + 20, std::uint32_t(textCount));
  Put32(out + 24, xmlLength);
  Put32(out + 28, std::uint32_t(imageCount));
  Put32(out + 32, namesLength);
  Put32(out + 88, std::uint32_t(canvasWidth));
  Put32(out + 92, std::uint32_t(canvasHeight));
  Put32(out + 128, animated);
}

// Decodes without judging: a stored 0xFFFFFFFF comes out as a count of -1, which ParsePainting
// refuses.
PaintingHeader PaintingHeader::FromBytes(const std::uint8_t in[132]) {
  PaintingHeader h;
  h.magic = Get32(in + 0);
  h.version = Get32(in + 4);
  h.strokeCount = std::int32_t(Get32(in + 8));
  h.pointOffset = Get32(in + 12);
  h.pointCount = std::int32_t(Get32(in + 16));
  h.textCount = std::int32_t(Get32(in + 20));
  h.xmlLength = Get32(in + 24);
  h.imageCount = std::int32_t(Get32(in + 28));
  h.namesLength = Get32(in + 32);
  h.canvasWidth = std::int32_t(Get32(in + 88));
  h.canvasHeight = std::int32_t(Get32(in + 92));
  h.animated = Get32(in + 128);
  return h;
}

void SetFontStyleXmlHooks(FontStyleXmlHooks hooks) { g_hooks = std::move(hooks); }
const FontStyleXmlHooks& GetFontStyleXmlHooks() { return g_hooks; }

FontStyle& PaintingBaselineStyle() {
  // Built on the first call, so it does not depend on the order in which static objects are
  // initialised.
  static FontStyle baseline;
  return baseline;
}

bool WriteTextBrushEntry(MyGUI::xml::ElementPtr root, const TextBrushEntry& entry) {
  MyGUI::xml::ElementPtr e = root->createChild("TBDEntry");
  auto prop = [&](const char* key, const std::string& value) {
    MyGUI::xml::ElementPtr p = e->createChild("Property");
    p->addAttribute("key", key);
    p->addAttribute("value", value);
  };
  prop("txt", vp::WideToUtf8(entry.text));
  prop("morphType", std::to_string(entry.morphType));
  prop("repeatType", std::to_string(entry.repeatType));
  prop("width", std::to_string(entry.tileWidth));
  prop("height", std::to_string(entry.tileHeight));
  FontStyle& baseline = PaintingBaselineStyle();
  // The styles are compared in their stored form: a byte comparison of the
  // records would also compare their padding, which copies do not keep.
  if (g_hooks.write && StoredStyle(entry.style) != StoredStyle(baseline)) g_hooks.write(e->createChild("FS"), entry.style);
  // The baseline moves even when no "FS" was written. With write hooks set and a baseline equal to
  // A, the styles A, B, B, A store "FS" for the second and fourth entries only.
  baseline = entry.style;
  return true;
}

TextBrushEntry ReadTextBrushEntry(MyGUI::xml::ElementPtr element) {
  TextBrushEntry entry;
  // Starting from the baseline is what lets an entry without "FS" repeat the style before it.
  entry.style = PaintingBaselineStyle();
  auto it = element->getElementEnumerator();
  while (it.next()) {
    MyGUI::xml::ElementPtr c = it.current();
    if (c->getName() == "Property") {
      std::string key, value;
      // A property without both attributes is skipped and its field keeps the default, as it does
      // for an unknown key.
      if (!c->findAttribute("key", key) || !c->findAttribute("value", value)) continue;
      if (key == "txt")
        entry.text = vp::Utf8ToWide(value);
      else if (key == "morphType")
        entry.morphType = MyGUI::utility::parseValue<int>(value);
      else if (key == "repeatType")
        entry.repeatType = MyGUI::utility::parseValue<int>(value);
      else if (key == "width")
        entry.tileWidth = MyGUI::utility::parseValue<int>(value);
      else if (key == "height")
        entry.tileHeight = MyGUI::utility::parseValue<int>(value);
    } else if (c->getName() == "FS" && g_hooks.read) {
      // The hook fills a copy, so a style it reports as failed (non-zero) changes neither the
      // entry nor the baseline.
      FontStyle style = entry.style;
      if (g_hooks.read(c, style) == 0) {
        entry.style = style;
        PaintingBaselineStyle() = style;
      }
    }
  }
  return entry;
}

bool ParsePainting(std::string_view bytes, PaintingData& out, std::string* error) {
  out = PaintingData();
  if (bytes.size() < kPaintingHeaderSize) return Fail(error, "the file is shorter than a painting's header");
  const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // The raw header is kept as well, since the decoded one drops the bytes that have no field.
  std::memcpy(out.headerBytes, b, 132);
  const PaintingHeader h = PaintingHeader::FromBytes(b);
  out.header = h;
  if (h.magic != kPaintingMagic) return Fail(error, "not a painting (no \"vsds\" mark)");
  // This has to come before the unsigned casts below: a stroke count of -1 would wrap recordsEnd
  // to 4 and pass the size test.
  if (h.strokeCount < 0 || h.pointCount < 0 || h.textCount < 0 || h.imageCount < 0)
    return Fail(error, "the painting's header holds a negative count");
  const std::uint64_t size = bytes.size();
  // The ends follow from the counts, not from the header's pointOffset, and 64 bits hold the
  // largest possible sums. Two strokes with ten points give 388 for the records and 468 for the
  // points.
  const std::uint64_t recordsEnd = 132ull + 128ull * std::uint64_t(h.strokeCount);
  const std::uint64_t pointsEnd = recordsEnd + 8ull * std::uint64_t(h.pointCount);
  const std::uint64_t xmlEnd = pointsEnd + h.xmlLength;
  const std::uint64_t namesEnd = xmlEnd + h.namesLength;
  if (recordsEnd > size) return Fail(error, "the stroke records do not fit the file");
  if (pointsEnd > size) return Fail(error, "the points do not fit the file");
  if (namesEnd > size) return Fail(error, "the text and image-name parts do not fit the file");

  // Strokes and their points.
  out.strokes.resize(std::size_t(h.strokeCount));
  std::uint64_t used = 0;
  for (std::int32_t i = 0; i < h.strokeCount; ++i) {
    PaintingStroke& s = out.strokes[std::size_t(i)];
    s.head = StrokeFileRecord::FromBytes(b + 132 + 128ull * std::uint64_t(i));
    const std::uint64_t n = s.head.pointCount;
    // Each stroke takes the next n points, and this test keeps the copy below inside the points
    // part. Strokes that use fewer points than the header counts are accepted.
    if (used + n > std::uint64_t(h.pointCount)) return Fail(error, "the strokes hold more points than the file");
    s.points.resize(std::size_t(n));
    // The points are copied raw, so StrokePoint must stay 8 bytes long with the file's layout.
    if (n) std::memcpy(s.points.data(), b + recordsEnd + used * 8, std::size_t(n) * 8);
    used += n;
  }

  // The text brushes.
  PaintingBaselineStyle().ResetEffects();
  // A count above 100 drops the texts but not the painting. Otherwise the count only decides
  // whether the XML is parsed; the number of texts comes from its elements.
  const std::int32_t T = h.textCount > 100 ? 0 : h.textCount;
  if (T != 0 && h.xmlLength != 0) {
    std::istringstream in(std::string(bytes.substr(std::size_t(pointsEnd), h.xmlLength)));
    MyGUI::xml::Document doc;
    if (!doc.open(in) || !doc.getRoot()) return Fail(error, "the text part does not parse as XML");
    auto it = doc.getRoot()->getElementEnumerator();
    while (it.next())
      if (it.current()->getName() == "TBDEntry") out.texts.push_back(ReadTextBrushEntry(it.current()));
  }

  // The image names: single file names only.
  if (h.namesLength != 0 && h.imageCount >= 1 && h.imageCount <= 99) {
    const std::string_view text = bytes.substr(std::size_t(xmlEnd), h.namesLength);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) {
        std::wstring name = vp::AnsiToWide(line);
        const bool single = name.find_first_of(L"/\\") == std::wstring::npos && name != L"." && name != L".." &&
                            name.find(L'\0') == std::wstring::npos && name.find(L"..") == std::wstring::npos;
        // A refused name such as "a/b" leaves an empty string, so the names after it keep their
        // positions. Blank lines add nothing.
        out.imageNames.push_back(single ? name : std::wstring());
      }
      start = end + 1;
    }
  }
  return true;
}

std::string BuildPainting(const std::vector<const StrokeRecord*>& strokes, std::int32_t canvasWidth,
                          std::int32_t canvasHeight, bool animated) {
  FontStyle& baseline = PaintingBaselineStyle();
  // Without this the first entry would be compared with effects left over from an earlier
  // painting.
  baseline.ResetEffects();
  MyGUI::xml::Document doc;
  doc.createDeclaration("1.0", "UTF-8");
  MyGUI::xml::ElementPtr root = doc.createRoot("TBD");
  PaintingHeader h;
  h.strokeCount = std::int32_t(strokes.size());
  h.pointOffset = std::uint32_t(132 + 128 * strokes.size());
  h.canvasWidth = canvasWidth;
  h.canvasHeight = canvasHeight;
  h.animated = animated ? 1 : 0;
  std::string records(128 * strokes.size(), '\0');
  std::string points, names;
  for (size_t i = 0; i < strokes.size(); ++i) {
    const StrokeRecord& s = *strokes[i];
    // The point count and part indices are set on a copy, so the caller's strokes stay as they
    // are.
    StrokeFileRecord r = s.head;
    r.pointCount = std::uint32_t(s.points.size());
    h.pointCount += std::int32_t(s.points.size());
    if (s.text) {
      WriteTextBrushEntry(root, *s.text);
      ++h.textCount;
      // Counted up before it is stored, so the first text stroke gets index 1; image strokes are
      // numbered the same way on their own count.
      r.textIndex = std::uint8_t(h.textCount);
    } else if (s.imageStroke) {
      std::wstring name = FileNameWithoutExtension(FileNameFromPath(s.imagePath));
      std::string line = vp::WideToAnsi(name);
      // A name is cut to 511 bytes, not counting the newline that ends it.
      if (line.size() > 511) line.resize(511);
      names += line;
      names += '\n';
      ++h.imageCount;
      r.imageIndex = std::uint8_t(h.imageCount);
    }
    r.ToBytes(reinterpret_cast<std::uint8_t*>(records.data() + 128 * i));
    points.append(reinterpret_cast<const char*>(s.points.data()), s.points.size() * 8);
  }
  std::string xml;
  // The document always has a root, so the text count decides whether the XML part is stored at
  // all.
  if (h.textCount > 0) {
    std::ostringstream o;
    doc.save(o);
    xml = o.str();
    h.xmlLength = std::uint32_t(xml.size());
  }
  if (h.imageCount > 0) h.namesLength = std::uint32_t(names.size());
  std::string out(132, '\0');
  h.ToBytes(reinterpret_cast<std::uint8_t*>(out.data()));
  // The parts must follow in the order from which ParsePainting works out their ends.
  out += records;
  out += points;
  if (h.textCount > 0) out += xml;
  if (h.imageCount > 0) out += names;
  return out;
}

// Accepts both separators: "a/b\c.png" gives "c.png", and a path that ends in a separator gives an
// empty name.
std::wstring FileNameFromPath(const std::wstring& path) {
  const size_t k = path.find_last_of(L"/\\");
  return k == std::wstring::npos ? path : path.substr(k + 1);
}

// Expects a bare name, since a dot in a folder name would cut the path there. "a.tar.gz" gives
// "a.tar" and ".png" gives an empty string.
std::wstring FileNameWithoutExtension(const std::wstring& name) {
  const size_t k = name.rfind(L'.');
  return k == std::wstring::npos ? name : name.substr(0, k);
}
