// Fuzzes the open road's front: a list of names, each made in a scratch folder
// as a file, a folder, a pipe, a link to a device or nothing at all, and given
// as arguments (plain, relative, "file:" URIs). The arguments become an
// activation, which travels the hand-over's wire form unchanged; every path
// is classified without blocking (a pipe or a device is never opened), and
// only the regular files made count as files; the playlist's open of the same
// paths takes exactly those.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "library/library_file.h"
#include "library/playlist_file.h"
#include "platform/core/text.h"
#include "platform/storage/file_kind.h"
#include "shell/activation.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/fuzz_open_road.XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    if (!made) std::abort();
    return fs::path(made);
  }();
  return dir;
}

// A name that stays inside the folder: no separators, NULs or dot names.
std::string SafeName(std::string s, std::size_t index) {
  std::string out;
  for (char c : s)
    if (c != '/' && c != '\0') out.push_back(c);
  if (out.size() > 60) out.resize(60);
  // Names are text (the wide paths of the playlist carry text, not bytes).
  if (vp::WideToUtf8(vp::Utf8ToWide(out)) != out) {
    std::string hex;
    for (unsigned char c : out) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    out = hex;
  }
  if (out.empty() || out == "." || out == "..") out = "n";
  return std::to_string(index) + "_" + out;
}

std::string Percent(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path dir = Folder();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove_all(e.path(), ec);

  // Lines of the input: the first byte picks what the name is made as and how
  // it is given; the rest is the name.
  std::vector<std::string> args;
  std::vector<fs::path> regular;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0, index = 0;
  while (start < input.size() && index < 16) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    const unsigned char how = static_cast<unsigned char>(line[0]);
    const fs::path p = dir / SafeName(line.substr(1), index++);
    switch (how % 6) {
      case 0:
        std::ofstream(p, std::ios::binary) << line;
        regular.push_back(p);
        break;
      case 1: fs::create_directory(p, ec); break;
      case 2: ::mkfifo(p.c_str(), 0600); break;
      case 3: fs::create_symlink("/dev/zero", p, ec); break;
      case 4: fs::create_symlink("/proc/self/mem", p, ec); break;
      default: break;  // nothing: a missing file
    }
    switch ((how / 6) % 3) {
      case 0: args.push_back(p.string()); break;
      case 1: args.push_back("file://" + Percent(p.string())); break;
      default: args.push_back(fs::relative(p, fs::current_path(), ec).string()); break;
    }
  }

  Quenda::ActivationRequest request;
  std::string why;
  if (!Quenda::ActivationFromArguments(args, &request, &why)) return 0;
  Quenda::ActivationRequest back;
  if (!Quenda::DeserializeActivation(Quenda::SerializeActivation(request), &back)) {
    // Only a path with a line break cannot travel (the wire form is by lines).
    for (const auto& f : request.files)
      if (f.find('\n') != std::string::npos) return 0;
    std::abort();
  }
  if (back.files != request.files) std::abort();

  std::size_t files = 0;
  std::vector<std::wstring> entries;
  for (const auto& f : request.files) {
    const vp::FileKind kind = vp::ClassifyPath(f);
    if (kind == vp::FileKind::Regular) ++files;
    entries.push_back(vp::Utf8ToWide(f));
  }
  if (files != regular.size()) std::abort();
  std::size_t opened = 0;
  for (const auto& f : Quenda::OpenPlaylistEntries(entries, {}))
    if (f) ++opened;
  if (opened != regular.size()) std::abort();
  return 0;
}
