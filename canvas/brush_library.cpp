/*
 * Turns PintleBrush XML into the head record of a stroke and fills the brush library from a list
 * of such files. LoadBrushFile fetches the bytes and LoadBrushText parses them, then hands each SS
 * or ST resource to its reader, which writes through loader.target. LoadSet runs this once per
 * path on a fresh stroke, copies the head into category 0 and closes the list with a pid of 0, the
 * mark by which Count finds a category's length.
 */
#include "canvas/brush_library.h"

#include <fstream>
#include <map>
#include <sstream>

#include <MYGUI/MyGUI_DataManager.h>
#include <MYGUI/MyGUI_DataStream.h>
#include <MYGUI/MyGUI_StringUtility.h>

#include "platform/core/text.h"

namespace {

// Packed sub-fields of the "SS" keys: word, low bit, width.
struct SubField {
  const char* key;
  int word;  // 0 rotation, 1 morph, 2 hue, 3 pen profile, 4 specular
  int lo, width;
};
// A value lands at the low bit of its word: PpbtHill = 5 is word 3, bits 4 to 7, so it adds 0x50
// to ppbtWord.
const SubField kSubFields[] = {
    {"PpbtSize", 3, 0, 4},      {"PpbtHill", 3, 4, 4},      {"PpbtColorRange", 3, 8, 4}, {"PpbtXRange", 3, 12, 4},
    {"PpbtYRange", 3, 16, 4},   {"PpbtYTop", 3, 20, 4},     {"PpbtYType", 3, 24, 4},     {"PpbtXIndepY", 3, 28, 1},
    {"SpecConst", 4, 0, 7},     {"SpecExp", 4, 7, 5},       {"SpecScale", 4, 12, 5},     {"SpecBlur", 4, 17, 3},
    {"SpecdsA", 4, 20, 4},      {"SpecdsE", 4, 24, 4},      {"SpecSelfRote", 4, 28, 1},  {"RotType", 0, 0, 4},
    {"RotAmp", 0, 4, 4},        {"RotStart", 0, 8, 8},      {"RotSymmetry", 0, 29, 1},   {"RotRandomStart", 0, 30, 1},
    {"RotPath", 0, 31, 1},      {"MorphType", 1, 0, 4},     {"MorphT", 1, 4, 4},         {"MorphTLen", 1, 8, 4},
    {"MorphTotal", 1, 12, 4},   {"MorphPadStart", 1, 16, 4}, {"MorphPadEnd", 1, 20, 4},  {"HueType", 2, 0, 4},
    {"HueT", 2, 4, 4},          {"HueTLen", 2, 8, 4},       {"HueTotal", 2, 12, 4},      {"HueVtxCol", 2, 16, 4},
    {"HueVtxColPure", 2, 28, 1},
};

bool ReadProperty(MyGUI::xml::ElementPtr e, std::string& key, std::string& value) {
  if (e->getName() != "Property") return false;
  return e->findAttribute("key", key) && e->findAttribute("value", value);
}

// Where a data manager exists its answer is final: a path it lacks is not looked for on disk.
bool DefaultRead(const std::string& path, std::string& bytes) {
  if (MyGUI::DataManager* dm = MyGUI::DataManager::getInstancePtr()) {
    MyGUI::IDataStream* data = dm->getData(path);
    if (!data) return false;
    bytes.assign(data->size(), '\0');
    const size_t got = bytes.empty() ? 0 : data->read(bytes.data(), bytes.size());
    dm->freeData(data);
    // A short read leaves just the bytes that arrived, without the zero fill.
    bytes.resize(got);
    return true;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  bytes = s.str();
  return true;
}

}  // namespace

// Runs in two passes: plain keys go straight to the head while packed ones are gathered by name,
// then the five words are built from zero and replace the old ones. A packed field the file leaves
// out is thus 0, and of a repeated key the last value counts. RotType = 1 with RotAmp = 3 gives a
// rotWord of 0x31.
void ReadBrushProperties(BrushLoader& loader, MyGUI::xml::ElementPtr resource) {
  if (!loader.target || !resource) return;
  StrokeFileRecord& h = loader.target->head;
  h.ringSpin = 0.0f;
  // ReadBrushOptions sets the speeds and the sync flag cleared here, so an SS resource that
  // follows the ST one in the file wipes them.
  h.brushRotMul = 0.0f;
  h.morphSpeedMul = 0;
  h.hueSpeedMul = 0;
  h.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagSyncSpeed);
  std::map<std::string, std::uint32_t> fields;
  auto it = resource->getElementEnumerator();
  while (it.next()) {
    std::string key, value;
    if (!ReadProperty(it.current(), key, value)) continue;
    if (key == "pid") {
      h.pid = MyGUI::utility::parseValue<int>(value);
    } else if (key == "rotsc") {
      h.rotsc = MyGUI::utility::parseValue<float>(value);
    } else if (key == "texid") {
      h.texid = std::uint16_t(MyGUI::utility::parseValue<int>(value));
    } else if (key == "divOvrrX10") {
      h.divOvrrX10 = std::uint16_t(MyGUI::utility::parseValue<int>(value));
    } else if (key == "pma") {
      if (MyGUI::utility::parseValue<int>(value) != 0) h.optionBits |= StrokeFileRecord::kOptionPma;
    } else {
      for (const SubField& f : kSubFields)
        if (key == f.key) fields[key] = std::uint32_t(MyGUI::utility::parseValue<int>(value));
    }
  }
  std::uint32_t words[5] = {0, 0, 0, 0, 0};
  for (const SubField& f : kSubFields) {
    auto found = fields.find(f.key);
    if (found == fields.end()) continue;
    // A one-bit field takes any nonzero value as 1, so 2 sets it as well.
    const std::uint32_t v = f.width == 1 ? (found->second != 0 ? 1u : 0u) : found->second;
    StrokeFileRecord::SetBits(words[f.word], f.lo, f.width, v);
  }
  h.rotWord = words[0];
  h.morphWord = words[1];
  h.hueWord = words[2];
  h.ppbtWord = words[3];
  h.specWord = words[4];
}

void ReadBrushOptions(BrushLoader& loader, MyGUI::xml::ElementPtr resource) {
  if (!loader.target || !resource) return;
  StrokeFileRecord& h = loader.target->head;
  auto it = resource->getElementEnumerator();
  while (it.next()) {
    std::string key, value;
    if (!ReadProperty(it.current(), key, value)) continue;
    if (key == "st") {
      h.st = std::uint32_t(MyGUI::utility::parseValue<int>(value));
    } else if (key == "hueSpeedMul") {
      h.hueSpeedMul = std::uint16_t(MyGUI::utility::parseValue<int>(value));
    } else if (key == "morphSpeedMul") {
      h.morphSpeedMul = std::uint16_t(MyGUI::utility::parseValue<int>(value));
    } else if (key == "brushRotMul") {
      h.brushRotMul = MyGUI::utility::parseValue<float>(value);
    } else if (key == "bSyncSpeed") {
      if (value == "True" || value == "true" || value == "1")
        h.strokeFlags |= StrokeFileRecord::kFlagSyncSpeed;
      else
        h.strokeFlags &= std::uint8_t(~StrokeFileRecord::kFlagSyncSpeed);
    } else {
      continue;
    }
    // Reached for a known option; an unknown key has already left through continue.
    h.ringSpin = 0.0f;
  }
}

bool LoadBrushText(BrushLoader& loader, StrokeRecord& target, const std::string& xml) {
  loader.target = &target;
  MyGUI::xml::Document doc;
  std::istringstream in(xml);
  if (!doc.open(in)) return false;
  MyGUI::xml::ElementPtr root = doc.getRoot();
  std::string type;
  if (!root || root->getName() != "PintleBrush" || !root->findAttribute("type", type)) return false;
  auto it = root->getElementEnumerator();
  while (it.next()) {
    MyGUI::xml::ElementPtr e = it.current();
    if (e->getName() != "Resource") continue;
    std::string kind;
    if (!e->findAttribute("type", kind)) continue;
    if (kind == "SS")
      ReadBrushProperties(loader, e);
    else if (kind == "ST")
      ReadBrushOptions(loader, e);
  }
  return true;
}

bool LoadBrushFile(BrushLoader& loader, StrokeRecord& target, const std::string& path) {
  std::string bytes;
  const bool ok = loader.read ? loader.read(path, bytes) : DefaultRead(path, bytes);
  if (!ok) return false;
  return LoadBrushText(loader, target, bytes);
}

void BrushLibrary::Count() {
  for (int c = 0; c < kCategories; ++c) {
    // The bound ends the scan of a full category at 128, where no entry has pid 0.
    int n = 0;
    while (n < kEntries && entries[c][n].pid != 0) ++n;
    counts[c] = n;
  }
}

int BrushLibrary::LoadSet(BrushLoader& loader, const std::vector<std::string>& paths) {
  int n = 0;
  names.clear();
  for (const std::string& p : paths) {
    if (n >= kMaxBrushes) break;  // the end mark needs the next slot
    // A fresh stroke per file keeps one brush's values out of the next.
    StrokeRecord stroke;
    LoadBrushFile(loader, stroke, p);
    entries[0][n] = stroke.head;
    names.push_back(FileNameWithoutExtension(FileNameFromPath(vp::Utf8ToWide(p))));
    ++n;
  }
  // Cuts off what a longer earlier set left behind: after 5 brushes, loading 3 with nonzero pids
  // puts the mark in slot 3 and Count gives 3.
  if (n < kEntries) entries[0][n].pid = 0;
  Count();
  return n;
}

BrushLibrary& GetBrushLibrary() {
  // Built at the first call and shared by the later ones.
  static BrushLibrary library;
  return library;
}

