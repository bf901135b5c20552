// The command bar's start-up load over any file content.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "controls/commandbar/layout_store.h"
#include "services/file_agent.h"

namespace {
const std::string kHome = [] {
  // mkdtemp fills in the X characters in place, so this must be a writable array.
  char tmpl[] = "/tmp/vp-cbload-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  ::setenv("VORELPLAYER_HOME", dir ? dir : "/tmp", 1);
  return std::string(dir ? dir : "/tmp");
}();
}  // namespace

// Each input replaces the whole file, and the state is cleared before the load, so a result
// depends on the current input and not on earlier ones.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = GetFileAgent()->LocalPathUtf8(Quenda::kCbSettingsFile);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
  Quenda::ResetCommandBarStateForTests();
  Quenda::InitCustomButtonLayouts();
  // The fuzzer notices crashes, not return values, so a broken rule has to abort.
  if (Quenda::CustomButtonLayout.Main.empty()) std::abort();  // the defaults always leave a main row
  std::error_code ec;
  std::filesystem::remove(path + ".bad", ec);
  return 0;
}
