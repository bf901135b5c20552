// What every tool's command line shares: --help and -h print the usage to stdout
// (exit 0), an unknown option prints it to stderr (exit 2), and failures name
// the file and say in words what went wrong.
#pragma once
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/core/hresult_text.h"

namespace vp::tool {

inline bool IsHelp(const std::string& a) { return a == "--help" || a == "-h"; }

// An argument that reads as an option ("-x", "--x"); "-" alone is a name.
inline bool IsOption(const std::string& a) { return a.size() > 1 && a[0] == '-'; }

// Seconds given on a command line in 100-ns ticks, to the nearest tick: a time
// written as a cue's start ("1.001") is that start, not the tick before it.
inline std::int64_t TicksFromSeconds(double seconds) { return std::llround(seconds * 10000000.0); }

inline int Help(const char* usage) {
  std::fputs(usage, stdout);
  return 0;
}

// A bad command line: the reason, then the usage, on stderr; exit code 2.
inline int BadUsage(const char* tool, const std::string& why, const char* usage) {
  if (!why.empty()) std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
  std::fputs(usage, stderr);
  return 2;
}

inline int UnknownOption(const char* tool, const std::string& a, const char* usage) {
  return BadUsage(tool, "unknown option '" + a + "'", usage);
}

// "cannot open 'x.mkv': file not found (0x80070002)"
inline std::string Failure(const char* verb, const std::string& path, HRESULT hr) {
  return std::string("cannot ") + verb + " '" + path + "': " + HrMessage(hr);
}

inline void PrintFailure(const char* tool, const char* verb, const std::string& path, HRESULT hr) {
  std::fprintf(stderr, "%s: %s\n", tool, Failure(verb, path, hr).c_str());
}

// S_OK when the file can be opened for reading; the reason's code otherwise.
inline HRESULT CheckReadable(const std::string& path) {
  if (::access(path.c_str(), R_OK) == 0) return S_OK;
  return HrFromErrno(errno);
}

// The code of a failed open for writing: a missing file there means a missing folder.
inline HRESULT WriteError(int err) { return err == ENOENT ? HR_PATH_NOT_FOUND : HrFromErrno(err); }

// An output folder that is made when missing, inside a folder that must
// exist; false with the reason printed.
inline bool MakeOutputFolder(const char* tool, const std::string& out) {
  std::error_code ec;
  const std::filesystem::path dir(out);
  if (std::filesystem::is_directory(dir, ec)) return true;
  const std::filesystem::path parent = dir.parent_path();
  if (!parent.empty() && !std::filesystem::is_directory(parent, ec)) {
    std::fprintf(stderr, "%s: %s: the folder %s was not found\n", tool, out.c_str(), parent.c_str());
    return false;
  }
  if (!std::filesystem::create_directory(dir, ec)) {
    std::fprintf(stderr, "%s: %s: the folder could not be made (%s)\n", tool, out.c_str(),
                 ec ? ec.message().c_str() : "a file of that name is in the way");
    return false;
  }
  return true;
}

}  // namespace vp::tool
