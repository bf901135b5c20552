// Running the ffmpeg tools (and our own tools) from tests: argument vectors,
// never a shell; output captured through a file.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace vptest {

struct Spawned {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;    // stdout and stderr together
};

// Runs argv[0] (looked up in PATH) and waits for it.
inline Spawned Spawn(std::vector<std::string> args) {
  Spawned r;
  static int counter = 0;
  const std::filesystem::path log = std::filesystem::temp_directory_path() /
                                    ("vp-spawn-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".log");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return r;
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  std::ifstream in(log, std::ios::binary);
  r.out.assign(std::istreambuf_iterator<char>(in), {});
  std::filesystem::remove(log);
  return r;
}

inline bool Ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> all = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  return Spawn(all).exitCode == 0;
}

// A still image of w x h: red on top, blue at the bottom (so orientation shows).
inline bool MakeTwoColourImage(const std::filesystem::path& out, int w, int h) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h / 2);
  return Ffmpeg({"-filter_complex", "color=c=red:s=" + size + "[a];color=c=blue:s=" + size + "[b];[a][b]vstack",
                 "-frames:v", "1", "-update", "1", out.string()});
}

// A folder `good` of `count` two-colour PNG images and a folder `withBad` of
// the same images plus the extra files given (name, contents); false when
// ffmpeg could not make the images.
inline bool MakeImageFolders(const std::filesystem::path& good, const std::filesystem::path& withBad, int count,
                             int w, int h, const std::string& prefix,
                             const std::vector<std::pair<std::string, std::string>>& extra) {
  std::filesystem::create_directories(good);
  std::filesystem::create_directories(withBad);
  for (int i = 0; i < count; ++i) {
    const std::string n = prefix + std::to_string(i) + ".png";
    if (!MakeTwoColourImage(good / n, w, h)) return false;
    std::filesystem::copy_file(good / n, withBad / n);
  }
  for (const auto& [name, contents] : extra) std::ofstream(withBad / name) << contents;
  return true;
}

// The first frame of a video as RGB24 bytes (empty on failure).
inline std::vector<std::uint8_t> FirstFrameRgb(const std::filesystem::path& video) {
  const std::filesystem::path raw = video.string() + ".rgb";
  if (!Ffmpeg({"-i", video.string(), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()})) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(raw);
  return bytes;
}

struct ProbeResult {
  int frames = -1, width = -1, height = -1;
  std::string rate;  // "5/1"
};

// Frame count (decoded), size and rate of the first video stream.
inline ProbeResult Probe(const std::filesystem::path& video) {
  Spawned s = Spawn({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                     "stream=nb_read_frames,width,height,r_frame_rate", "-of", "default=noprint_wrappers=1",
                     video.string()});
  ProbeResult r;
  if (s.exitCode != 0) return r;
  std::istringstream lines(s.out);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "nb_read_frames") r.frames = std::atoi(v.c_str());
    if (k == "width") r.width = std::atoi(v.c_str());
    if (k == "height") r.height = std::atoi(v.c_str());
    if (k == "r_frame_rate") r.rate = v;
  }
  return r;
}

}  // namespace vptest
