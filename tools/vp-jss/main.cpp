// vp-jss: reads a settings store the way the player does and prints it;
// optionally sets integer keys and saves it back.
//   vp-jss <file.jss>                     print every member
//   vp-jss <file.jss> <key>=<int> ...     set the keys, save, print
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage/file_io.h"
#include "services/json_setting.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kUsage =
    "usage: vp-jss <file.jss> [key=int ...]\n"
    "  prints every member of the store; with key=int arguments sets those integer keys and saves it\n";

bool ParseInt(const std::string& text, int* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Why a file's text is no settings store, or null when it is one (an object,
// or empty). Read as the store reads it: a leading byte-order mark is skipped.
const char* NotAStore(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find('\0') != std::string_view::npos) return "it has a NUL byte";
  Json::Value root;
  Json::Reader reader;
  bool ok = false;
  try {
    ok = reader.parse(text.data(), text.data() + text.size(), root, false);
  } catch (const std::exception&) {
  }
  if (!ok) return "it does not parse";
  if (!root.isObject() && !root.isNull()) return "it does not hold an object";
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (vp::tool::IsHelp(a)) return vp::tool::Help(kUsage);
    if (a == "--") {
      for (++i; i < argc; ++i) positional.push_back(argv[i]);
    } else if (vp::tool::IsOption(a)) {
      return vp::tool::UnknownOption("vp-jss", a, kUsage);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.empty()) return vp::tool::BadUsage("vp-jss", "needs a store file", kUsage);
  const std::string path = positional[0];

  // Every assignment is checked before anything is read or written.
  std::vector<std::pair<std::string, int>> sets;
  for (std::size_t i = 1; i < positional.size(); ++i) {
    const std::string& arg = positional[i];
    const auto eq = arg.find('=');
    int value = 0;
    if (eq == std::string::npos || eq == 0)
      return vp::tool::BadUsage("vp-jss", "not key=int: '" + arg + "'", kUsage);
    if (!ParseInt(arg.substr(eq + 1), &value))
      return vp::tool::BadUsage("vp-jss",
                                "'" + arg.substr(eq + 1) + "' is not a whole number for the key '" +
                                    arg.substr(0, eq) + "'; nothing was stored",
                                kUsage);
    sets.emplace_back(arg.substr(0, eq), value);
  }

  // A file that is there but is no store is refused before the store reads it:
  // the store would keep a copy of it beside it, or replace it by an empty one.
  std::string text;
  if (SUCCEEDED(vp::ReadFileBytes(path, text))) {
    if (const char* why = NotAStore(text)) {
      std::fprintf(stderr, "vp-jss: cannot read '%s': not a settings store (%s); nothing was written\n", path.c_str(),
                   why);
      return 1;
    }
  }
  ZeJsonSetting store(L"mutex_vp_jss_tool");
  const bool loaded = store.Load(path);
  const HRESULT readable = vp::tool::CheckReadable(path);
  if (loaded) std::printf("load: ok\n");
  else if (FAILED(readable)) std::printf("load: failed (%s)\n", vp::HrMessage(readable).c_str());
  else std::printf("load: failed (does not parse)\n");
  if (!store.BadCopyPath().empty()) std::printf("unparsed file kept as %s\n", store.BadCopyPath().c_str());
  if (!loaded && sets.empty()) {
    if (FAILED(readable)) vp::tool::PrintFailure("vp-jss", "read", path, readable);
    else std::fprintf(stderr, "vp-jss: cannot read '%s': not a settings store (does not parse)\n", path.c_str());
    return 1;
  }
  int rc = 0;
  if (!sets.empty()) {
    for (const auto& [key, value] : sets) store.SetInt(key.c_str(), value);
    if (store.Save()) {
      std::printf("save: ok\n");
    } else {
      std::printf("save: failed\n");
      // The folder tells why: missing, not a folder, or not writable.
      std::error_code ec;
      std::filesystem::path folder = std::filesystem::absolute(path, ec).parent_path();
      HRESULT why = vp::tool::CheckReadable(folder.string());
      if (SUCCEEDED(why) && !std::filesystem::is_directory(folder, ec)) why = HR_PATH_NOT_FOUND;
      if (SUCCEEDED(why)) why = ::access(folder.c_str(), W_OK) == 0 ? E_FAIL : vp::HrFromErrno(errno);
      if (why == HR_FILE_NOT_FOUND) why = HR_PATH_NOT_FOUND;
      vp::tool::PrintFailure("vp-jss", "save", path, why);
      rc = 1;
    }
  }
  ForEachJsonMember(store.root, [](std::string name, Json::Value& v) {
    Json::FastWriter w;
    std::string text = w.write(v);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::printf("%s = %s\n", name.c_str(), text.c_str());
  });
  return rc;
}
