// JSON settings stores: one JSON document bound to a file and guarded, for
// every whole-file read and write, by a named mutex shared across processes.
// Typed getters return the caller's default whenever a value is missing or
// cannot be converted; setters never throw.
#pragma once
#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/sync.h"

class ZeJsonSetting {
 public:
  // A store without a mutex (SetMutex gives it one).
  ZeJsonSetting();
  // The mutex of that name is opened (or created), not owned.
  explicit ZeJsonSetting(const std::wstring& mutexName);
  ~ZeJsonSetting();
  ZeJsonSetting(const ZeJsonSetting&) = delete;
  ZeJsonSetting& operator=(const ZeJsonSetting&) = delete;

  // For stores whose owner makes the named mutex itself.
  void SetMutex(std::shared_ptr<vp::NamedMutex> mutex);

  // Binds the store to the path, then reads and parses the file under the
  // mutex. false when the file cannot be read or parsed. A missing file leaves
  // the root as it was. A file that does not parse keeps what was read before
  // the error; the unparsed file is kept once as "<path>.bad" and reported, so
  // the next Save does not silently lose what followed the bad member. A file
  // that exists but cannot be read blocks Save until a Load succeeds, so that
  // good data is never overwritten by an empty store. A leading UTF-8
  // byte-order mark is skipped; a file with a NUL byte fails like one that
  // does not parse (the reader would drop what follows the NUL); a file whose
  // root is neither an object nor null is kept as "<path>.bad" and replaced by
  // an empty object, saved at once.
  bool Load(const std::wstring& path);
  bool Load(const std::string& utf8Path);
  // Parses text held in memory into the root (no file, no lock).
  bool LoadFromText(const std::string& text);
  // Writes the root in compact form (one line, then CR LF) to a temporary file
  // in the same folder and renames it over the bound file, under the mutex.
  // false when nothing was written: no bound path, folder missing, write failed.
  // A bound path that is a symbolic link is saved through it (the target is
  // replaced in its own folder). After a save, temporary files that a killed
  // earlier save left beside the file (older than this process) are removed.
  bool Save();

  // Holds the store's mutex across several Loads and Saves (a read-modify-write
  // of the file); Load and Save inside take it again without waiting.
  void LockFile();
  void UnlockFile();

  int GetInt(const char* key, int defaultValue) const;
  double GetDouble(const char* key, double defaultValue) const;
  // A missing key is added to the root as null (written by the next Save).
  std::vector<int> GetIntArray(const char* key);
  std::vector<double> GetDoubleArray(const char* key);
  bool HasKey(const char* key) const;

  void SetInt(const char* key, int value);
  void SetUInt(const char* key, unsigned int value);
  void SetUInt16(const char* key, std::uint16_t value);
  void SetBool(const char* key, bool value);
  void SetReal(const char* key, float value);  // stored widened to double
  void SetDouble(const char* key, double value);

  // The member by key, created as null when missing.
  Json::Value& operator[](const char* key) { return root[key]; }

  const std::wstring& Path() const { return path_; }
  // The copy made of a file that did not parse (empty when none was made).
  const std::string& BadCopyPath() const { return badCopy_; }

  Json::Value root;

 private:
  bool LoadLocked();
  std::wstring path_;
  std::shared_ptr<vp::NamedMutex> mutex_;
  std::recursive_mutex lockDepthMutex_;
  int lockDepth_ = 0;
  bool saveBlocked_ = false;
  std::string badCopy_;
};

// Calls f once per member of an object (its name) or element of an array (an
// empty name), in the library's order; other values give no call.
void ForEachJsonMember(Json::Value& value, std::function<void(std::string, Json::Value&)> f);

// The application's two stores, set by OpenGlobalSettingsStores and never reset.
extern ZeJsonSetting* GlobalSettings;         // "lcglobal.jss" in the local folder
extern ZeJsonSetting* RoamingGlobalSettings;  // "rmglobal.jss" in the roaming folder

// Opens both stores, counts this start in "rc" of the roaming store (kept in
// AppRuntimeInfo::RoamingRunCount) and saves the roaming store at once.
void OpenGlobalSettingsStores();
