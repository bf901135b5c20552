// Hostile clips played through the player, each in a child process under a
// watchdog: every run must end (Ended or Failed) within 10 s and stay under
// 300 MiB (100 MiB for a small file that claims huge pictures), however the
// file lies about itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/dispatcher.h"
#include "platform/media/clocked_output.h"
#include "platform/media/player.h"
#include "tests/platform/media/hostile_clips.h"

namespace fs = std::filesystem;
using namespace vp;
using namespace vp::media;
using namespace vp::media::testing;

namespace {

enum Outcome { kEnded = 10, kFailed = 11, kOther = 12 };

// Plays the file untimed with a silent sink until it ends or fails.
[[noreturn]] void PlayInChild(const std::string& file) {
  Dispatcher ui;
  MediaPlayerOptions o;
  o.untimed = true;
  o.audioOutputFactory = [] { return CreateClockedAudioOutput(nullptr, true, ""); };
  int outcome = 0;
  {
    MediaPlayer player(&ui, o);
    player.MediaEnded.Add([&](MediaPlayer*) { outcome = kEnded; });
    player.MediaFailed.Add([&](MediaPlayer*, const MediaPlayerFailedEventArgs&) { outcome = kFailed; });
    player.SetFileSource(file);
    while (!outcome) {
      ui.ProcessPending();
      ui.WaitForWork(std::chrono::milliseconds(20));
    }
  }
  std::fflush(nullptr);
  _exit(outcome);
}

struct WatchedRun {
  int outcome = 0;  // kEnded, kFailed, or 0 when the watchdog killed it
  double seconds = 0;
  long maxRssKiB = 0;
};

WatchedRun Watch(const std::string& file, std::chrono::seconds limit) {
  WatchedRun run;
  std::fflush(nullptr);  // the child must not print the parent's buffered output again
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    ::freopen("/dev/null", "w", stderr);  // FFmpeg's complaints about the damage
    PlayInChild(file);
  }
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  for (;;) {
    pid_t r = wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() - start > limit) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      run.maxRssKiB = usage.ru_maxrss;
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.maxRssKiB = usage.ru_maxrss;
  if (WIFEXITED(status)) run.outcome = WEXITSTATUS(status);
  return run;
}

fs::path ScratchDir() {
  fs::path d = fs::temp_directory_path() / ("vp-hostile-" + std::to_string(::getpid()));
  fs::create_directories(d);
  return d;
}

}  // namespace

TEST(HostileMedia, EveryClipEndsOrFailsInTimeAndMemory) {
  const fs::path dir = ScratchDir();
  const std::string fixtures = VP_FIXTURE_DIR;
  WriteBytes(dir / "damaged_mjpeg.mkv", DamageJpegFrames(ReadBytes(fixtures + "/mjpeg.mkv")));
  WriteBytes(dir / "claim30000.h264", H264Claiming(30000, 30000, 4, 2000));
  WriteBytes(dir / "claim16000.h264", H264Claiming(16000, 16000, 4, 2200));  // about 9 KB
  // Within the picture-size limit: 16 pictures of noise slices, about 32 KB.
  WriteBytes(dir / "claim8192.h264", H264Claiming(8192, 8192, 16, 2000));
  WriteBytes(dir / "claim30000.jpg", JpegClaiming(ReadBytes(fixtures + "/image.jpg"), 30000, 30000));
  WriteBytes(dir / "random.flac", RandomBytes(64 * 1024, 3));
  ASSERT_LT(fs::file_size(dir / "claim16000.h264"), 10000u);

  struct Case {
    std::string name;
    std::string file;
    int expected;  // 0: either end is fine
    long maxMiB = 300;
  } cases[] = {
      // The sound plays to its end although no picture ever comes.
      {"SPS/PPS stripped, MP2 sound", fixtures + "/nosps.ts", kEnded},
      {"damaged MJPEG in Matroska", (dir / "damaged_mjpeg.mkv").string(), 0},
      // No sound and no picture: a failure, never an end, however the decoder gives up.
      {"H.264 claiming 30000x30000", (dir / "claim30000.h264").string(), kFailed},
      {"H.264 claiming 16000x16000", (dir / "claim16000.h264").string(), kFailed},
      // The size is allowed but the slices are far too small for it: given up, not concealed picture by picture.
      {"H.264 claiming 8192x8192, 32 KB", (dir / "claim8192.h264").string(), kFailed, 100},
      {"JPEG claiming 30000x30000", (dir / "claim30000.jpg").string(), 0},
      // Refused at open: the probe's guess has no sample rate or channels.
      {"random bytes named .flac", (dir / "random.flac").string(), kFailed},
      // A healthy clip still plays to its end.
      {"healthy clip", fixtures + "/clip.mp4", kEnded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::exists(c.file)) << c.file;
    WatchedRun run = Watch(c.file, std::chrono::seconds(10));
    EXPECT_NE(run.outcome, 0) << "still running after " << run.seconds << " s";
    if (c.expected) {
      EXPECT_EQ(run.outcome, c.expected);
    }
    EXPECT_LT(run.maxRssKiB, c.maxMiB * 1024) << "KiB";
    std::printf("[ hostile  ] %-32s %s in %.2f s, %ld MiB\n", c.name.c_str(),
                run.outcome == kEnded ? "ended" : run.outcome == kFailed ? "failed" : "killed", run.seconds,
                run.maxRssKiB / 1024);
  }
  fs::remove_all(dir);
}
