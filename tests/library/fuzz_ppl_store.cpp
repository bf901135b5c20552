// Fuzzes the position store's load and save over a real "ppl.dat": whatever a
// load keeps is saved, and the saved file loads again cleanly to the same
// records; a damaged file is kept beside the store, byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/position_store.h"

namespace {

const std::filesystem::path& Folder() {
  static const std::filesystem::path dir = [] {
    char tmpl[] = "/tmp/fuzz_ppl_store.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    return std::filesystem::path(made);
  }();
  return dir;
}

std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path file = Folder() / "ppl.dat", bad = Folder() / "ppl.dat.bad";
  std::error_code ec;
  std::filesystem::remove(bad, ec);
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }
  Quenda::pplSize = 100;

  int messages = 0;
  Quenda::PlaybackPositionStore store(file);
  store.SetMessageHandler([&](const std::wstring&) { ++messages; });
  if (!store.Load()) std::abort();  // the file is there and readable
  // A damaged file (one a message was shown for) is kept as it was.
  if (messages > 0 && Read(bad) != bytes) std::abort();
  if (messages == 0 && std::filesystem::exists(bad)) std::abort();
  const auto kept = store.Records();
  if (store.Save() != S_OK) std::abort();

  int again = 0;
  Quenda::PlaybackPositionStore reread(file);
  reread.SetMessageHandler([&](const std::wstring&) { ++again; });
  reread.Load();
  const auto back = reread.Records();
  if (again != 0 || back.size() != kept.size()) std::abort();
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (back[i].path != kept[i].path || back[i].position != kept[i].position || back[i].length != kept[i].length)
      std::abort();
  return 0;
}
