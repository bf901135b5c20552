/*
 * Turns the JSON text of "pts.txt" into one flat table of emitter records, with a list of
 * definitions telling where each one's records begin. LoadFireworkLibrary reads the bytes,
 * LoadFireworkLibraryText parses them and refills the shared library, and AddDefinition appends
 * each entry with the help of MakeRecord. A definition stores no end: DefinitionEnd derives it
 * from the next definition or from recordCount, so records, definitions and recordCount have to
 * grow together and in order. The library is one process-wide object, used here without a lock.
 */
#include "engine/particles/firework_library.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "engine/irr.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"

// Written only once a load has gone through; a later AddDefinition leaves it as it is.
std::int32_t loadedDefinitionCount = 0;

FireworkLibrary& Fireworks() {
  static FireworkLibrary library;
  return library;
}

std::uint32_t ParseHexUInt(std::string_view text, bool* tooWide) {
  if (tooWide) *tooWide = false;
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  text.remove_prefix(i);
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // Read as far as the text is a hexadecimal number; what follows is left alone.
  std::uint64_t v = 0;
  // Stays set once a digit has pushed v past 32 bits. For "1FFFFFFFF" the ninth digit does so and
  // the answer is FFFFFFFF; masking v only keeps the following shifts within 64 bits.
  bool wide = false;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | std::uint64_t(d);
    if (v > 0xFFFFFFFFu) {
      wide = true;
      v &= 0xFFFFFFFFu;
    }
  }
  if (wide) {
    // More than the 32 bits a word holds: the largest word, as a formatted
    // read answers a number out of its range.
    if (tooWide) *tooWide = true;
    return 0xFFFFFFFFu;
  }
  return std::uint32_t(v);
}

namespace {

// Reorders from alpha-first bytes to red, green, blue, alpha: 80FF0000 gives {1, 0, 0, 0.502}.
void ArgbToColor(std::uint32_t argb, float out[4]) {
  out[0] = float((argb >> 16) & 0xFF) / 255.0f;
  out[1] = float((argb >> 8) & 0xFF) / 255.0f;
  out[2] = float(argb & 0xFF) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

// A hexadecimal word of an emitter; one too wide for its 32 bits is told.
std::uint32_t Word(const std::string& key, const Json::Value& v) {
  const std::string text = v.asString();
  bool wide = false;
  const std::uint32_t w = ParseHexUInt(text, &wide);
  if (wide) vp::TraceF("fireworks: \"%s\" \"%s\" is wider than 32 bits; read as %08X", key.c_str(), text.c_str(), w);
  return w;
}

// Members that are absent keep the defaults of EmitterRecord and unknown names are skipped. The
// corrections come after the loop because they depend on several members, whatever order these
// arrive in.
EmitterRecord MakeRecord(const Json::Value& e) {
  EmitterRecord r;
  bool col2Given = false, col2pGiven = false;
  if (!e.isNull()) {
    for (const std::string& key : e.getMemberNames()) {
      const Json::Value& v = e[key];
      if (key == "emcnt") r.emcnt = v.asInt();
      else if (key == "rebth") r.rebth = v.asInt();
      else if (key == "conv0") r.conv0 = v.asInt();
      else if (key == "conv1") r.conv1 = v.asInt();
      else if (key == "conv2") r.conv2 = v.asInt();
      else if (key == "texId") r.texId = v.asUInt();
      else if (key == "tex2_") r.tex2 = v.asUInt();
      else if (key == "life0") r.life0 = v.asFloat();
      else if (key == "life1") r.life1 = v.asFloat();
      else if (key == "spd__") r.spd = v.asFloat();
      else if (key == "spr__") r.spr = v.asFloat();
      else if (key == "rad__") r.rad = v.asFloat();
      else if (key == "m____") r.m = v.asFloat();
      else if (key == "decml") r.decml = v.asFloat();
      else if (key == "mprad") r.mprad = Word(key, v);
      else if (key == "mpcol") r.mpcol = Word(key, v);
      else if (key == "tflag") r.tflag = Word(key, v);
      else if (key == "cflag") r.cflag = Word(key, v);
      else if (key == "gmode") r.gmode = Word(key, v);
      else if (key == "mflag") r.mflag = Word(key, v);
      else if (key == "color") ArgbToColor(Word(key, v), r.color);
      else if (key == "col2_") {
        ArgbToColor(Word(key, v), r.col2);
        col2Given = true;
      } else if (key == "col2p") {
        // The array has alpha first: [0.5, 1, 0, 0] becomes col2 {1, 0, 0, 0.5}. Places missing
        // from a short array count as 0.
        float p[4] = {0, 0, 0, 0};
        for (Json::ArrayIndex i = 0; i < 4 && i < v.size(); ++i) p[i] = v[i].asFloat();
        r.col2[3] = p[0];
        r.col2[0] = p[1];
        r.col2[1] = p[2];
        r.col2[2] = p[3];
        col2pGiven = true;
      }
    }
  }
  // life1 is the spread around life0 (Emit uses life0 ± life1), so life0 is kept 0.01 above it and
  // no life falls to zero. With life0 1 and life1 2, life0 becomes 2.01 and lives run from 0.01 to
  // 4.01.
  if (r.life1 > 0 && r.life1 + 0.00999f > r.life0) r.life0 = r.life1 + 0.01f;
  // Still matters when life1 is not positive: life0 -1 with life1 0 becomes 0.01.
  if (r.life1 > r.life0) r.life0 = r.life1 + 0.01f;
  if (col2Given && col2pGiven) throw std::runtime_error("[EQV Error] Only allow one value: 'col2_' & 'col2p'.");
  // The low byte of tflag decides which defaults and limits col2 gets.
  const std::uint32_t mode = r.tflag & 0xFF;
  const bool given = col2Given || col2pGiven;
  if (mode == 1 || mode == 2) {
    if (!given) {
      const float d[4] = {0, 1, 1, 1};
      std::copy(d, d + 4, r.col2);
    } else if (std::abs(r.col2[2]) < 0.001f) {
      r.col2[2] = 1.0f;
    }
  } else if (mode == 5 || mode == 6) {
    if (!given) {
      const float d[4] = {0, 1, 0, 1};
      std::copy(d, d + 4, r.col2);
    } else {
      for (int i : {0, 1, 3}) r.col2[i] = std::clamp(r.col2[i], 0.0f, 1.0f);
      // Keeps the sum of the two components within 1 by lowering the last: 0.7 and 0.6 become 0.7
      // and 0.3.
      if (r.col2[3] + r.col2[0] > 1.0f) r.col2[3] = 1.0f - r.col2[0];
    }
  } else if (!col2Given) {
    // In the remaining modes only "col2_" keeps a value of its own; otherwise col2 repeats color.
    std::copy(r.color, r.color + 4, r.col2);
  }
  return r;
}

}  // namespace

// All records are converted into a local list first, so an entry that throws leaves the library
// untouched.
std::int32_t FireworkLibrary::AddDefinition(const Json::Value& value, const std::wstring& name) {
  std::vector<EmitterRecord> list;
  if (value.isObject()) (void)value[Json::ArrayIndex(0)];  // the JSON library's error for an object
  if (value.isArray())
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) list.push_back(MakeRecord(value[i]));
  const std::int32_t first = recordCount;
  definitions.push_back({first, name});
  if (!list.empty() && list[0].emcnt > 1) list[0].emcnt = 1;
  const auto count = std::int32_t(list.size());
  if (name.find(L"_EXPEND") == std::wstring::npos) {
    for (std::int32_t j = 0; j < count; ++j) {
      for (std::int32_t* c : {&list[j].conv0, &list[j].conv1}) {
        // conv0 and conv1 are offsets from the record's own place. One that leaves the definition
        // is set to 0: record 2 of 3 with offset 1 points at 3 and is cleared. Names containing
        // "_EXPEND" skip this check, so their offsets may reach records of neighbouring
        // definitions.
        const std::int64_t target = std::int64_t(j) + *c;
        if (target < 0 || target >= count) *c = 0;
      }
    }
  }
  // The text pass in SnParticleGS::render runs only if the start lies below the end and the end
  // below recordCount, so the order of these definitions matters.
  if (name == L"F35_TxtMoveTo_EXPEND") textMoveStart = first;
  if (name == L"F37_PtMoveTo") textMoveEnd = first + count;
  if (name == L"F38_TxtCvtTo") textConvertStart = first;
  records.insert(records.end(), list.begin(), list.end());
  recordCount += count;
  return std::int32_t(definitions.size()) - 1;
}

std::int32_t FireworkLibrary::DefinitionEnd(std::size_t i) const {
  if (i + 1 < definitions.size()) return definitions[i + 1].firstIndex;
  return recordCount;
}

void FireworkLibrary::Clear() {
  records.clear();
  definitions.clear();
  recordCount = 0;
}

bool LoadFireworkLibraryText(std::string_view text) {
  if (auto z = text.find('\0'); z != std::string_view::npos) text = text.substr(0, z);
  Json::Value root;
  // A bounded nesting depth: the parser recurses per level, and a file of
  // nested brackets would otherwise overflow the stack.
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["stackLimit"] = 64;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Nesting deeper than stackLimit is reported by an exception, not by a false result, hence both
  // exits. Neither has touched the library yet.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr)) return false;
  } catch (const std::exception&) {
    return false;
  }
  FireworkLibrary& lib = Fireworks();
  lib.Clear();
  if (root.isObject()) {
    for (const std::string& key : root.getMemberNames()) {
      if (key != "arrFw") continue;
      const Json::Value& fw = root[key];
      if (fw.isObject()) {
        // The JSON library hands out member names sorted, not in file order, so the names decide
        // the record indices.
        for (const std::string& name : fw.getMemberNames()) lib.AddDefinition(fw[name], vp::Utf8ToWide(name));
      } else if (fw.isArray()) {
        for (Json::ArrayIndex i = 0; i < fw.size(); ++i) lib.AddDefinition(fw[i], L"");
      }
    }
  }
  loadedDefinitionCount = std::int32_t(lib.definitions.size());
  return true;
}

bool LoadFireworkLibrary(irr::io::IFileSystem* fileSystem) {
  if (!fileSystem) return false;
  irr::io::IReadFile* file = fileSystem->createAndOpenFile("pts.txt");
  if (!file) return false;
  // A negative size counts as empty and a short read is cut to what arrived; empty text then fails
  // to parse and gives false.
  std::string text(std::size_t(std::max<long>(file->getSize(), 0)), '\0');
  const irr::s32 got = text.empty() ? 0 : file->read(text.data(), irr::u32(text.size()));
  file->drop();
  text.resize(std::size_t(std::max<irr::s32>(got, 0)));
  return LoadFireworkLibraryText(text);
}
