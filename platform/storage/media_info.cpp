/*
 * Serves thumbnails and music tags by passing each request to a separately loaded module. The
 * async methods run the plain functions as tasks; those fetch the module's function table, call
 * through it, and turn a missing module or a standard exception into an empty result. The search
 * for the module happens once, at the first request, and its outcome holds for the rest of the
 * run.
 */
#include "platform/storage/media_info.h"

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <system_error>

#include "platform/core/trace.h"
#include "platform/storage/media_module.h"
#include "platform/storage/storage_file.h"

namespace fs = std::filesystem;

namespace vp {

namespace storage_media {

std::vector<fs::path> ModuleCandidates(const fs::path& exeFolder) {
  std::vector<fs::path> out;
  // With an empty folder these paths would be relative and would be looked up in the working
  // directory.
  if (!exeFolder.empty()) {
    // The ".." is folded in the text alone: /usr/bin gives /usr/lib/vorelplayer/ and the module's
    // name. Whether the file exists is tested in Load.
    out.push_back((exeFolder / ".." / "lib" / "vorelplayer" / kModuleName).lexically_normal());
    out.push_back(exeFolder / kModuleName);
  }
#ifdef VP_STORAGE_MEDIA_BUILD_MODULE
  out.emplace_back(VP_STORAGE_MEDIA_BUILD_MODULE);
#endif
  return out;
}

namespace {

const Functions* Load() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  std::string tried;
  // ec is read once, before the first round, so the loop may reuse it. A candidate that fails a
  // test is passed over for the next one.
  for (const fs::path& file : ModuleCandidates(ec ? fs::path() : exe.parent_path())) {
    if (!fs::is_regular_file(file, ec)) continue;
    // Kept loaded for the run: the thumbnails it made are freed through its code.
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the functions at load, so a missing library or symbol shows here and not
    // in the middle of a later read.
    if (!h) {
      TraceF("storage: the media module %s does not load: %s", file.c_str(), dlerror());
      continue;
    }
    auto entry = reinterpret_cast<EntryFunction>(dlsym(h, kEntrySymbol));
    const Functions* f = entry ? entry() : nullptr;
    // The text is compared, since the two strings live in different binaries. It is tested before
    // the function pointers because only a match shows that the rest of the table has the expected
    // layout.
    if (f && f->interfaceId && std::strcmp(f->interfaceId, VP_STORAGE_MEDIA_INTERFACE) == 0 && f->readThumbnail &&
        f->readMusicProperties)
      return f;
    TraceF("storage: %s is not the media module of this build", file.c_str());
    dlclose(h);
  }
  TraceF("storage: no media module found: no thumbnails or tags are read");
  return nullptr;
}

}  // namespace

const Functions* Module() {
  // Initialised once even when threads arrive together. A null is kept as well, so a failed search
  // is not repeated.
  static const Functions* const functions = Load();
  return functions;
}

}  // namespace storage_media

Ref<StorageItemThumbnail> ReadThumbnail(const fs::path& path, ThumbnailMode mode, std::uint32_t requestedSize,
                                        const MediaReadLimits& limits) {
  const storage_media::Functions* m = storage_media::Module();
  if (!m) return nullptr;
  try {
    return m->readThumbnail(path, mode, requestedSize, limits);
  } catch (const std::exception& e) {
    TraceF("thumbnail: %s: %s", path.c_str(), e.what());
    return nullptr;
  }
}

MusicProperties ReadMusicProperties(const fs::path& path, const MediaReadLimits& limits) {
  const storage_media::Functions* m = storage_media::Module();
  if (!m) return {};
  try {
    return m->readMusicProperties(path, limits);
  } catch (const std::exception& e) {
    TraceF("music properties: %s: %s", path.c_str(), e.what());
    return {};
  }
}

Task<Ref<StorageItemThumbnail>> StorageFile::GetThumbnailAsync(ThumbnailMode mode, std::uint32_t requestedSize,
                                                               ThumbnailOptions, MediaReadLimits limits) const {
  // The task gets its own copy of the path and does not depend on this object still being there
  // when it runs.
  auto path = path_;
  return RunTask([path, mode, requestedSize, limits] { return ReadThumbnail(path, mode, requestedSize, limits); });
}

Task<MusicProperties> StorageItemContentProperties::GetMusicPropertiesAsync(MediaReadLimits limits) const {
  auto path = path_;
  return RunTask([path, limits] { return ReadMusicProperties(path, limits); });
}

}  // namespace vp
