/*
 * Looks up interface texts in the map files of the package. Each lookup first passes through
 * LoadedMaps, which reads the folder on the first call and remembers the maps that loaded. A
 * missing key becomes a trace and an empty string, while GetNamedResourceLoader throws for a map
 * that did not load.
 */
#include "appshared/localized.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/core/hresult.h"
#include "platform/core/text.h"
#include "platform/core/trace.h"
#include "services/package.h"

namespace Quenda {

namespace {

// The platform's "resource map not found".
constexpr HRESULT kResourceMapNotFound = MakeHr(0x80073B1F);
constexpr const wchar_t* kDefaultMap = L"Resources";

// Reads every map file of the package once; the names of the maps read.
const std::set<std::wstring>& LoadedMaps() {
  static std::set<std::wstring> names;
  static std::once_flag once;
  // Threads that arrive during the first load wait here; afterwards the set no longer changes, so
  // it is read without a lock.
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(PackageFolder()) / "strings" / "en-US";
    std::error_code ec;
    // The error_code overloads make a missing folder end the loop instead of throwing, which
    // leaves the set empty.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& file = it->path();
      if (file.extension() != ".strings" || !it->is_regular_file(ec)) continue;
      // The file name without its extension is the map name: "resources1.strings" gives
      // "resources1".
      const std::wstring name = vp::Utf8ToWide(file.stem().string());
      if (vp::ui::ResourceLoader::GetForCurrentView(name).LoadFile(file.string()))
        names.insert(name);
      else
        vp::TraceF("texts: %s cannot be read", file.c_str());
    }
    if (!names.count(kDefaultMap)) vp::TraceF("texts: no default map in %s", folder.c_str());
  });
  return names;
}

std::wstring Text(vp::ui::ResourceLoader& loader, const std::wstring& key, const char* mapName) {
  if (auto text = loader.Lookup(key)) return *text;
  vp::TraceF("texts: no \"%s\" in the map %s", vp::WideToUtf8(key).c_str(), mapName);
  return std::wstring();
}

}  // namespace

vp::ui::ResourceLoader& GetResourceLoader() {
  // Called only for its loading; the returned names are not needed here.
  LoadedMaps();
  return vp::ui::ResourceLoader::GetForCurrentView();
}

vp::ui::ResourceLoader& GetNamedResourceLoader(const std::wstring& name) {
  const auto& maps = LoadedMaps();
  // The match is exact, including upper and lower case.
  if (!maps.count(name))
    throw vp::PlatformError(kResourceMapNotFound, "no resource map \"" + vp::WideToUtf8(name) + "\" in the package");
  return vp::ui::ResourceLoader::GetForCurrentView(name);
}

std::wstring GetLocalizedString(const std::wstring& key) { return Text(GetResourceLoader(), key, "Resources"); }

std::wstring GetResources1String(const std::wstring& key) {
  // A pointer, because a reference could not be assigned inside the try block and used after it.
  vp::ui::ResourceLoader* loader = nullptr;
  try {
    loader = &GetNamedResourceLoader(L"resources1");
  } catch (const vp::PlatformError& e) {
    vp::TraceF("texts: %s", e.what());
    return std::wstring();
  }
  return Text(*loader, key, "resources1");
}

}  // namespace Quenda
