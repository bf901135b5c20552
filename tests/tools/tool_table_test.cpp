// The tools as a user meets them: every program of tools/ (the list comes from
// the build, so a new tool joins by itself) answers --help and -h with its usage
// on stdout and exit 0, an unknown option with the usage on stderr and exit 2,
// and a missing file with a failure that names the file. Then the bad inputs of
// single tools: a WAV with a sample rate or channel count of 0, a sink or output
// that cannot be written, a folder whose first image is 1 x 1, a failed save;
// sub-dump's times at a cue's start.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace {

namespace fs = std::filesystem;

struct ToolRow {
  const char* name;
  const char* path;
  const char* missingArgs;  // fields split by \037; empty: takes no file
};

const ToolRow kTools[] = {
#include "vp/tool_list.inc"
    {nullptr, nullptr, nullptr}};

struct ToolRun {
  int exitCode = -1;  // -1: killed by a signal
  std::string out, err;
};

std::string Slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/vp_tool_table_XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
};

ToolRun RunTool(const std::string& exe, const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path outPath = scratch / "stdout.txt", errPath = scratch / "stderr.txt";
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::FILE* o = std::freopen(outPath.c_str(), "w", stdout);
    std::FILE* e = std::freopen(errPath.c_str(), "w", stderr);
    if (!o || !e) ::_exit(127);
    std::freopen("/dev/null", "r", stdin);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ToolRun r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  return r;
}

std::vector<std::string> MissingArgs(const ToolRow& t, const std::string& missing, const fs::path& scratch) {
  std::vector<std::string> args;
  std::string field;
  std::stringstream ss(t.missingArgs);
  while (std::getline(ss, field, '\037')) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"@MISSING@", missing}, {"@TMP@", scratch.string()}}) {
      for (auto at = field.find(from); at != std::string::npos; at = field.find(from)) field.replace(at, from.size(), to);
    }
    args.push_back(field);
  }
  return args;
}

const ToolRow* FindTool(const char* name) {
  for (const ToolRow* t = kTools; t->name; ++t)
    if (std::string(t->name) == name) return t;
  return nullptr;
}

class ToolTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tools that write app folders keep them in the scratch folder.
    ::setenv("VORELPLAYER_HOME", (scratch.Dir() / "home").c_str(), 1);
    fs::create_directories(scratch.Dir() / "home");
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    ::unsetenv("VORELPLAYER_TRACE");
  }
  Scratch scratch;
};

TEST_F(ToolTable, EveryToolAnswersHelpUnknownOptionsAndMissingFiles) {
  ASSERT_NE(kTools[0].name, nullptr) << "the build lists no tool";
  for (const ToolRow* t = kTools; t->name; ++t) {
    SCOPED_TRACE(t->name);
    for (const char* help : {"--help", "-h"}) {
      const ToolRun r = RunTool(t->path, {help}, scratch.Dir());
      EXPECT_EQ(r.exitCode, 0) << help << "\n" << r.err;
      EXPECT_NE(r.out.find("usage"), std::string::npos) << help << ": no usage on stdout";
      EXPECT_EQ(r.err, "") << help;
    }
    {
      const ToolRun r = RunTool(t->path, {"--no-such-option"}, scratch.Dir());
      EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
      EXPECT_NE(r.err.find("usage"), std::string::npos) << "no usage on stderr";
      EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << "the option is not named";
    }
    if (*t->missingArgs) {
      const std::string missing = (scratch.Dir() / "no such folder" / "missing.file").string();
      const ToolRun r = RunTool(t->path, MissingArgs(*t, missing, scratch.Dir()), scratch.Dir());
      EXPECT_GT(r.exitCode, 0) << r.out << r.err;
      EXPECT_NE((r.out + r.err).find(missing), std::string::npos) << "the file is not named:\n" << r.out << r.err;
      EXPECT_NE((r.out + r.err).find("not found"), std::string::npos) << "no reason in words:\n" << r.out << r.err;
    }
  }
}

// A WAV file with the given format fields and 4 bytes of data.
void WriteWav(const fs::path& p, std::uint16_t channels, std::uint32_t rate) {
  std::ofstream f(p, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(40);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(static_cast<std::uint16_t>(channels * 2));
  u16(16);
  f.write("data", 4);
  u32(4);
  u32(0);
}

// A sound file of `seconds` of a tone made with ffmpeg, or empty when ffmpeg is missing.
std::string MakeTone(const fs::path& dir, const char* name, double seconds) {
  const fs::path p = dir / name;
  const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" +
                          std::to_string(seconds) + " -ac 2 '" + p.string() + "' </dev/null";
  return std::system(cmd.c_str()) == 0 ? p.string() : std::string();
}

TEST_F(ToolTable, BadInputsOfSingleTools) {
  const fs::path dir = scratch.Dir();
  const fs::path notAFolder = dir / "plain-file";
  std::ofstream(notAFolder) << "x";
  struct Case {
    const char* tool;
    const char* what;
    std::vector<std::string> args;
    bool ok;          // exit 0 expected; else non-zero, never a signal
    std::string says;  // in stdout or stderr
  };
  const fs::path rate0 = dir / "rate0.wav", ch0 = dir / "ch0.wav", good = dir / "good.wav";
  WriteWav(rate0, 2, 0);
  WriteWav(ch0, 0, 48000);
  WriteWav(good, 2, 48000);
  const std::string unwritable = (dir / "no folder" / "out.wav").string();
  const std::string tone = MakeTone(dir, "tone.wav", 0.5);
  const fs::path shortPpl = dir / "short.dat";
  std::ofstream(shortPpl) << "PbPs";
  const fs::path randomFlac = dir / "random.flac";
  {
    std::ofstream f(randomFlac, std::ios::binary);
    std::uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
      x = x * 1664525u + 1013904223u;
      f.put(static_cast<char>(x >> 24));
    }
  }
  // Files that are no settings store: vp-jss reads them and writes nothing beside them.
  const fs::path notStore = dir / "notes.jss", arrayStore = dir / "array.jss";
  std::ofstream(notStore) << "this is not a settings store {";
  std::ofstream(arrayStore) << "[1, 2, 3]";
  std::vector<Case> cases = {
      {"aefx-run", "sample rate 0", {rate0.string(), (dir / "o.wav").string(), "--engine", "ffmpeg"}, false,
       "sample rate of 0"},
      {"aefx-run", "no channels", {ch0.string(), (dir / "o.wav").string(), "--engine", "xaudio"}, false,
       "no channels"},
      {"aefx-run", "unwritable output", {good.string(), unwritable, "--engine", "ffmpeg"}, false, unwritable},
      {"aefx-run", "output below a plain file", {good.string(), (notAFolder / "o.wav").string(), "--engine", "ffmpeg"},
       false, "cannot write"},
      {"vp-jss", "a word for a number", {(dir / "s.jss").string(), "volume=abc"}, false, "not a whole number"},
      {"vp-jss", "a failed save", {(notAFolder / "s.jss").string(), "volume=3"}, false, "cannot save"},
      {"vp-jss", "a good save", {(dir / "s2.jss").string(), "volume=3"}, true, "volume = 3"},
      {"vp-jss", "a text file", {notStore.string()}, false, "not a settings store (it does not parse)"},
      {"vp-jss", "a text file with a key", {notStore.string(), "volume=3"}, false, "nothing was written"},
      {"vp-jss", "an array", {arrayStore.string()}, false, "not a settings store (it does not hold an object)"},
      {"ppl-dump", "below one record", {shortPpl.string()}, false, "too short"},
      {"mss-probe", "random bytes named .flac", {randomFlac.string()}, false, "random.flac"},
      {"play-headless", "random bytes named .flac", {randomFlac.string(), "--untimed"}, false, "random.flac"},
      {"sub-dump", "a missing file", {(dir / "gone.mkv").string()}, false, "file not found"},
  };
  if (!tone.empty()) {
    cases.push_back({"play-headless", "unwritable sink", {tone, "--untimed", "--sink", "wav:" + unwritable}, false,
                     unwritable});
    cases.push_back({"mss-probe", "no video stream", {tone}, true, "bestVideoStream none"});
    // A device that is always full: the first flush of the sound fails.
    if (fs::exists("/dev/full"))
      cases.push_back({"play-headless", "sink on a full device", {tone, "--untimed", "--sink", "wav:/dev/full"}, false,
                       "'/dev/full': disk full"});
  }
  for (const Case& c : cases) {
    const ToolRow* t = FindTool(c.tool);
    if (!t) continue;  // not built in this configuration
    const ToolRun r = RunTool(t->path, c.args, dir);
    SCOPED_TRACE(std::string(c.tool) + ": " + c.what + "\n" + r.out + r.err);
    if (c.ok) EXPECT_EQ(r.exitCode, 0);
    else EXPECT_GT(r.exitCode, 0);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << "expected: " << c.says;
  }
  if (FindTool("vp-jss")) {
    EXPECT_FALSE(fs::exists(notStore.string() + ".bad"));
    EXPECT_FALSE(fs::exists(arrayStore.string() + ".bad"));
    std::ifstream a(arrayStore);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}), "[1, 2, 3]");
    std::ifstream n(notStore);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(n), {}), "this is not a settings store {");
  }
}

// A sink on a disk that fills up while the sound is written: a 64 KiB tmpfs in
// a private mount namespace (skipped where unprivileged namespaces are off).
TEST_F(ToolTable, PlayHeadlessSinkOnADiskThatFillsUp) {
  const ToolRow* t = FindTool("play-headless");
  if (!t) GTEST_SKIP() << "play-headless is not built";
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unprivileged mount namespace";
  const fs::path dir = scratch.Dir();
  const std::string tone = MakeTone(dir, "tone.wav", 1.0);  // 384 KB of float sound
  if (tone.empty()) GTEST_SKIP() << "no ffmpeg to make the tone";
  const fs::path mnt = dir / "small";
  fs::create_directories(mnt);
  const std::string out = (mnt / "out.wav").string();
  const std::string script = "mount -t tmpfs -o size=64k vp-small '" + mnt.string() + "' || exit 99; '" +
                             std::string(t->path) + "' '" + tone + "' --untimed --sink 'wav:" + out +
                             "'; rc=$?; echo written=$(stat -c %s '" + out + "'); exit $rc";
  const ToolRun r = RunTool("/bin/sh", {"-c", "exec unshare -rm /bin/sh -c \"$0\"", script}, dir);
  if (r.exitCode == 99) GTEST_SKIP() << "tmpfs cannot be mounted here: " << r.err;
  SCOPED_TRACE(r.out + r.err);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("cannot write the sink '" + out + "': disk full"), std::string::npos);
  // Part of the sound reached the disk before it was full: the failure came mid-run.
  const auto at = r.out.find("written=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::atol(r.out.c_str() + at + 8), 0);
}

// The video takes the size of the first image that decodes to at least 2 x 2,
// not of the first file.
TEST_F(ToolTable, Img2VideoSizesFromTheFirstUsableImage) {
  const ToolRow* t = FindTool("img2video");
  if (!t) GTEST_SKIP() << "img2video is not built";
  const fs::path dir = scratch.Dir() / "images";
  fs::create_directories(dir);
  const std::string make = "ffmpeg -loglevel error -y -f lavfi -i color=red:s=2x2 -vf scale=1:1 -frames:v 1 '" +
                           (dir / "a.png").string() + "' && ffmpeg -loglevel error -y -f lavfi -i color=blue:s=64x48 "
                           "-frames:v 3 '" + (dir / "b%d.png").string() + "' </dev/null";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "no ffmpeg to make the images";
  const fs::path out = scratch.Dir() / "out.mp4";
  const ToolRun r = RunTool(t->path, {dir.string(), out.string()}, scratch.Dir());
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("a.png"), std::string::npos) << "the 1 x 1 image is not reported skipped\n" << r.out;
  const fs::path probe = scratch.Dir() / "probe.txt";
  const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" +
                          out.string() + "' > '" + probe.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(Slurp(probe), "64,48\n");
}

// A time on a command line is the tick nearest to it: a cue's start written in
// seconds is that start, never the tick before it (1.001 s times 10^7 is
// 10009999.999... in binary floating point).
TEST(ToolTimes, SecondsAreReadToTheNearestTick) {
  for (long ms = 0; ms <= 20000; ++ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%03ld", ms / 1000, ms % 1000);
    ASSERT_EQ(vp::tool::TicksFromSeconds(std::strtod(text, nullptr)), ms * 10000) << text;
  }
  EXPECT_EQ(vp::tool::TicksFromSeconds(1.0000001), 10000001);
  EXPECT_EQ(vp::tool::TicksFromSeconds(-0.25), -2500000);
  EXPECT_EQ(vp::tool::TicksFromSeconds(3600.5), 36005000000);
}

// sub-dump --at T at the start of a cue: the cue is among those flushed and
// those showing at T, in a SubRip file (times in milliseconds) and an ASS script
// (in hundredths). The page's text at exactly a cue's start stays empty for an
// exact start (the text's bounds are exclusive); that is the provider's rule.
TEST_F(ToolTable, SubDumpCountsACueThatStartsAtTheTime) {
  const ToolRow* t = FindTool("sub-dump");
  if (!t) GTEST_SKIP() << "sub-dump is not built";
  const fs::path srt = scratch.Dir() / "cues.srt", ass = scratch.Dir() / "cues.ass";
  std::ofstream(srt) << "1\n00:00:01,001 --> 00:00:02,000\nfirst\n\n2\n00:00:02,300 --> 00:00:02,400\nsecond\n\n"
                        "3\n00:00:04,043 --> 00:00:05,000\nthird\n";
  std::ofstream(ass) << "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
                        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
                        "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, "
                        "Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
                        "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
                        "1,1,0,2,10,10,10,1\n\n[Events]\n"
                        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
                        "Dialogue: 0,0:00:01.01,0:00:02.00,Default,,0,0,0,,first\n"
                        "Dialogue: 0,0:00:02.29,0:00:02.40,Default,,0,0,0,,second\n"
                        "Dialogue: 0,0:00:04.43,0:00:05.00,Default,,0,0,0,,third\n";
  struct Case {
    fs::path file;
    std::vector<std::string> starts;
  } cases[] = {{srt, {"1.0010", "2.3000", "4.0430"}}, {ass, {"1.0100", "2.2900", "4.4300"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    std::vector<std::string> args{c.file.string(), "--at"};
    args.insert(args.end(), c.starts.begin(), c.starts.end());
    const ToolRun r = RunTool(t->path, args, scratch.Dir());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    for (const std::string& start : c.starts) {
      const auto at = r.out.find("  at " + start + ":");
      ASSERT_NE(at, std::string::npos) << r.out;
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      const auto flushed = line.find(" flushed"), showing = line.find(" showing");
      ASSERT_NE(showing, std::string::npos) << line;
      EXPECT_NE(line.substr(flushed, showing - flushed).find(" " + start), std::string::npos)
          << "the cue that starts at the time is not flushed: " << line;
      EXPECT_NE(line.substr(showing).find(" " + start), std::string::npos)
          << "the cue that starts at the time is not showing: " << line;
    }
  }
}

}  // namespace
