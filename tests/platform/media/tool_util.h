// Runs the ffmpeg tools from tests: an argument vector through posix_spawnp
// (no shell), with the tool's standard output captured.
#pragma once
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace vp::media::testing {

struct ToolResult {
  int exitCode = -1;
  std::string out;
};

inline ToolResult RunTool(const std::vector<std::string>& args) {
  ToolResult res;
  int fds[2];
  if (::pipe(fds) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) res.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (rc != 0) return res;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

// ffmpeg with the usual quiet options in front of `args`.
inline bool RunFfmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return RunTool(all).exitCode == 0;
}

// key=value lines of ffprobe's default writer for one stream ("v:0", "a:0").
inline std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& stream) {
  ToolResult r = RunTool({"ffprobe", "-v", "error", "-count_frames", "-select_streams", stream, "-show_entries",
                          "stream=codec_name,profile,width,height,nb_read_frames,sample_rate,channels,avg_frame_rate",
                          "-show_entries", "format=format_name", "-of", "default=nw=1", file});
  std::map<std::string, std::string> kv;
  if (r.exitCode != 0) return kv;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

struct ScratchDir {
  std::filesystem::path path;
  explicit ScratchDir(const char* tag) {
    path = std::filesystem::temp_directory_path() /
           (std::string("vp_") + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(rand()));
    std::filesystem::create_directories(path);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string File(const std::string& n) const { return (path / n).string(); }
  std::vector<std::string> Entries() const {
    std::vector<std::string> v;
    for (auto& e : std::filesystem::directory_iterator(path)) v.push_back(e.path().filename().string());
    return v;
  }
};

}  // namespace vp::media::testing
