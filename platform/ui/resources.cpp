#include "platform/ui/resources.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/core/text.h"

namespace vp::ui {

ResourceLoader& ResourceLoader::GetForCurrentView() { return GetForCurrentView(std::wstring()); }

ResourceLoader& ResourceLoader::GetForCurrentView(const std::wstring& name) {
  // Loaders live to the end of the process: texts may be asked for from static destructors.
  static std::mutex* m = new std::mutex;
  static auto* maps = new std::map<std::wstring, std::unique_ptr<ResourceLoader>>;
  const std::wstring key = name == L"Resources" ? std::wstring() : name;
  std::lock_guard<std::mutex> g(*m);
  auto& slot = (*maps)[key];
  if (!slot) slot = std::make_unique<ResourceLoader>();
  return *slot;
}

std::wstring ResourceLoader::GetString(const std::wstring& key) const {
  return Lookup(key).value_or(std::wstring());
}

std::optional<std::wstring> ResourceLoader::Lookup(const std::wstring& key) const {
  std::shared_lock<std::shared_mutex> g(m_);
  auto it = strings_.find(key);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::size_t ResourceLoader::Size() const {
  std::shared_lock<std::shared_mutex> g(m_);
  return strings_.size();
}

void ResourceLoader::AddStrings(const std::map<std::wstring, std::wstring>& table) {
  std::unique_lock<std::shared_mutex> g(m_);
  for (auto& [k, v] : table) strings_[k] = v;
}

bool ResourceLoader::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::map<std::wstring, std::wstring> table;
  std::string line;
  for (bool first = true; std::getline(in, line); first = false) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::wstring value = Utf8ToWide(line.substr(eq + 1));
    // "\n" in a value is a line break.
    for (std::size_t p = 0; (p = value.find(L"\\n", p)) != std::wstring::npos; ++p) value.replace(p, 2, L"\n");
    table[Utf8ToWide(line.substr(0, eq))] = std::move(value);
  }
  if (in.bad()) return false;
  AddStrings(table);
  return true;
}

void ResourceLoader::Clear() {
  std::unique_lock<std::shared_mutex> g(m_);
  strings_.clear();
}

namespace {
ElementTheme g_theme = ElementTheme::Dark;
}
ElementTheme CurrentTheme() { return g_theme; }
void SetCurrentTheme(ElementTheme t) { g_theme = t == ElementTheme::Default ? ElementTheme::Dark : t; }

const ThemeColors& ThemeColors::For(ElementTheme t) {
  static const ThemeColors dark{Color::Rgb(0x1c1c1c), Color::Rgb(0x262626), Color::Rgb(0x2f2f2f),
                                Color::Rgb(0xf2f2f2), Color::Rgb(0xa8a8a8), Color::Rgb(0x3a8ee6),
                                Color::Rgb(0xffffff), Color::Rgb(0x4a4a4a), Color::Rgb(0x363636),
                                Color::Rgb(0x404040), Color::Rgb(0x2a2a2a), Color::Rgb(0x6a6a6a),
                                Color{0x99, 0, 0, 0}};
  static const ThemeColors light{Color::Rgb(0xf3f3f3), Color::Rgb(0xffffff), Color::Rgb(0xfafafa),
                                 Color::Rgb(0x1a1a1a), Color::Rgb(0x5c5c5c), Color::Rgb(0x0067c0),
                                 Color::Rgb(0xffffff), Color::Rgb(0xd0d0d0), Color::Rgb(0xfbfbfb),
                                 Color::Rgb(0xf0f0f0), Color::Rgb(0xe4e4e4), Color::Rgb(0xa0a0a0),
                                 Color{0x66, 0, 0, 0}};
  return t == ElementTheme::Light ? light : dark;
}

namespace {
// Designed symbol code points -> Material Design Icons (font version 1.6).
const std::unordered_map<char32_t, char32_t>& IconTable() {
  static const std::unordered_map<char32_t, char32_t> m = {
      {0xE010, 0xF143},  // chevron up
      {0xE011, 0xF140},  // chevron down
      {0xE098, 0xF2DA},  // history
      {0xE100, 0xF4AE},  // previous
      {0xE101, 0xF4AD},  // next
      {0xE102, 0xF40A},  // play
      {0xE103, 0xF3E4},  // pause
      {0xE107, 0xF1C0},  // delete
      {0xE108, 0xF374},  // remove
      {0xE112, 0xF04D},  // back
      {0xE114, 0xF100},  // camera
      {0xE115, 0xF493},  // settings
      {0xE117, 0xF456},  // sync / repeat
      {0xE12A, 0xF3CC},  // open in new
      {0xE12B, 0xF59F},  // globe
      {0xE142, 0xF387},  // music info
      {0xE14B, 0xF49D},  // shuffle
      {0xE15B, 0xF4DB},  // stop
      {0xE15E, 0xF62E},  // repair / tune
      {0xE164, 0xF279},  // character / list
      {0xE16F, 0xF193},  // copy / save
      {0xE173, 0xF411},  // slide show / playlist play
      {0xE178, 0xF62E},  // manage
      {0xE179, 0xF35C},  // all apps / menu
      {0xE184, 0xF2DA},  // go to today
      {0xE189, 0xF57E},  // audio
      {0xE197, 0xF567},  // open local / video
      {0xE1A5, 0xF567},  // open file
      {0xE1AC, 0xF1A7},  // 3-D
      {0xE1C0, 0xF56D},  // columns (a panel beside the picture)
      {0xE1CA, 0xF496},  // share
      {0xE1D8, 0xF294},  // leave full screen
      {0xE1D9, 0xF293},  // full screen
      {0xE1F6, 0xF33E},  // lock
      {0xE2B1, 0xF5B2},  // restore window
      {0xE755, 0xF0DF},  // brightness
      {0xE767, 0xF57E},  // volume
      {0xE789, 0xF4C5},  // speed
      {0xE793, 0xF0DF},  // brightness percentage
      {0xE805, 0xF208},  // view
      {0xE81C, 0xF2DA},  // history
      {0xE823, 0xF211},  // seeking
      {0xE83F, 0xF349},  // search
      {0xE916, 0xF4C5},  // stopwatch
      {0xE922, 0xF5AF},  // maximise (a panel over the whole window)
      {0xE927, 0xF2FD},  // info
      {0xE952, 0xF232},  // filter
      {0xE97E, 0xF615},  // compact
      {0xE9A9, 0xF616},  // expand
      {0xEA69, 0xF502},  // screen
      {0xEADF, 0xF403},  // pin
      {0xEB9F, 0xF2E9},  // picture
  };
  return m;
}
}  // namespace

char32_t MapIconGlyph(char32_t designed) {
  // Battery levels U+E850..U+E85A share one battery icon.
  if (designed >= 0xE850 && designed <= 0xE85A) return 0xF079;
  auto it = IconTable().find(designed);
  return it == IconTable().end() ? designed : it->second;
}
bool HasIconMapping(char32_t designed) {
  return (designed >= 0xE850 && designed <= 0xE85A) || IconTable().count(designed) > 0;
}

}  // namespace vp::ui
