// End to end through play-headless: the MP4 fixture played once plain and once
// with both effect plug-ins attached by class id through the effects manifest.
// The audio effect calls the application's block callback, whose +6 dB
// pre-gain must show in the WAV sink; the video effect with saturation 0 must
// give grey frames in the frame callback (written by --frames-to).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

struct Wav {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};

std::uint32_t Le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

// The WAV sink writes 32-bit IEEE float; anything else fails the read.
bool ReadFloatWav(const fs::path& path, Wav* wav) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return false;
  bool haveFormat = false;
  for (std::size_t pos = 12; pos + 8 <= b.size();) {
    const std::uint32_t size = Le32(&b[pos + 4]);
    const std::uint8_t* body = &b[pos + 8];
    const std::size_t avail = std::min<std::size_t>(size, b.size() - pos - 8);
    if (std::memcmp(&b[pos], "fmt ", 4) == 0 && avail >= 16) {
      if (Le16(body) != 3 || Le16(body + 14) != 32) return false;
      wav->channels = Le16(body + 2);
      wav->rate = static_cast<int>(Le32(body + 4));
      haveFormat = true;
    } else if (std::memcmp(&b[pos], "data", 4) == 0 && haveFormat) {
      wav->samples.resize(avail / 4);
      std::memcpy(wav->samples.data(), body, wav->samples.size() * 4);
      return wav->channels > 0;
    }
    pos += 8 + size + (size & 1);
  }
  return false;
}

// RMS over the sounding part of the file: from the first to the last sample
// above the silence the sink writes before the media starts and after it ends
// (and the effect's zero tail).
struct Level {
  double rms = 0;
  std::size_t first = 0, last = 0;
};
Level SoundingRms(const Wav& w) {
  Level l;
  const float floor = 1e-4f;
  std::size_t i = 0, n = w.samples.size();
  while (i < n && std::fabs(w.samples[i]) <= floor) ++i;
  std::size_t j = n;
  while (j > i && std::fabs(w.samples[j - 1]) <= floor) --j;
  if (i >= j) return l;
  // Over 10 ms windows that sound: a sink that fills gaps with silence when the
  // machine falls behind does not lower the level.
  const std::size_t window = std::max<std::size_t>(1, std::size_t(w.rate / 100) * std::max(1, w.channels));
  double sum = 0;
  std::size_t counted = 0;
  for (std::size_t k = i; k < j; k += window) {
    const std::size_t end = std::min(j, k + window);
    double part = 0;
    float peak = 0;
    for (std::size_t m = k; m < end; ++m) {
      part += double(w.samples[m]) * w.samples[m];
      peak = std::max(peak, std::fabs(w.samples[m]));
    }
    if (peak <= floor) continue;
    sum += part;
    counted += end - k;
  }
  if (counted == 0) return l;
  l.rms = std::sqrt(sum / double(counted));
  l.first = i;
  l.last = j;
  return l;
}

struct Ppm {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

bool ReadPpm(const fs::path& path, Ppm* p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> p->width >> p->height >> maxval;
  if (!in || magic != "P6" || maxval != 255 || p->width <= 0 || p->height <= 0) return false;
  in.get();  // the single white space after the header
  p->rgb.resize(std::size_t(p->width) * p->height * 3);
  in.read(reinterpret_cast<char*>(p->rgb.data()), std::streamsize(p->rgb.size()));
  return bool(in);
}

std::vector<fs::path> Frames(const fs::path& dir) {
  std::vector<fs::path> v;
  if (!fs::exists(dir)) return v;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".ppm") v.push_back(e.path());
  std::sort(v.begin(), v.end());
  return v;
}

// The largest channel spread max(R,G,B) - min(R,G,B) of any pixel.
int MaxSpread(const Ppm& p) {
  int worst = 0;
  for (std::size_t i = 0; i + 2 < p.rgb.size(); i += 3) {
    const int r = p.rgb[i], g = p.rgb[i + 1], b = p.rgb[i + 2];
    worst = std::max(worst, std::max({r, g, b}) - std::min({r, g, b}));
  }
  return worst;
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    clip = fs::path(VP_FIXTURE_DIR) / "clip.mp4";
    if (!fs::exists(clip)) GTEST_SKIP() << "no fixture " << clip;
    std::string tmpl = (fs::temp_directory_path() / "vp-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    if (!dir.empty() && !HasFailure()) {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  }

  // Runs the tool; returns its exit status and keeps what it printed. Untimed,
  // the sink takes the sound as the decoder delivers it: what is written does
  // not depend on how busy the machine is.
  int Play(const std::string& name, const std::string& extra) {
    const fs::path log = dir / (name + ".log");
    const std::string cmd = Quote(PLAY_HEADLESS) + " " + Quote(clip.string()) + " --untimed --sink " +
                            Quote("wav:" + (dir / (name + ".wav")).string()) + " --frames-to " +
                            Quote((dir / (name + "-frames")).string()) + " --effects-manifest " +
                            Quote(std::string(VP_BINARY_DIR) + "/effects.json") + " " + extra + " > " +
                            Quote(log.string()) + " 2>&1";
    const int status = std::system(cmd.c_str());
    std::ifstream in(log);
    output[name] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return status;
  }

  fs::path clip, dir;
  std::map<std::string, std::string> output;
};

}  // namespace

TEST_F(EndToEnd, PregainInTheWavSinkAndGreyFramesWithBothEffectsAttachedThroughTheManifest) {
  ASSERT_EQ(Play("plain", ""), 0) << output["plain"];
  ASSERT_EQ(Play("effects", "--audio-effect --pregain 6 --video-effect --saturation 0"), 0) << output["effects"];
  const std::string& fx = output["effects"];
  EXPECT_NE(fx.find("ended"), std::string::npos) << fx;
  EXPECT_EQ(fx.find("effect-failed"), std::string::npos) << fx;

  // Audio: +6 dB over the plain run, within 0.3 dB.
  Wav plain, effects;
  ASSERT_TRUE(ReadFloatWav(dir / "plain.wav", &plain));
  ASSERT_TRUE(ReadFloatWav(dir / "effects.wav", &effects));
  EXPECT_EQ(plain.channels, effects.channels);
  EXPECT_EQ(plain.rate, effects.rate);
  const Level lp = SoundingRms(plain), le = SoundingRms(effects);
  ASSERT_GT(lp.rms, 0.01) << "the plain run is silent";
  ASSERT_GT(le.rms, 0.0) << "the effect run is silent";
  const double gainDb = 20.0 * std::log10(le.rms / lp.rms);
  const double frames = double(plain.channels * plain.rate);
  std::printf("plain rms %.5f over %.3f s, effects rms %.5f over %.3f s, gain %+.3f dB\n", lp.rms,
              double(lp.last - lp.first) / frames, le.rms, double(le.last - le.first) / frames, gainDb);
  EXPECT_NEAR(gainDb, 6.0, 0.3);

  // Video: the plain frames are in colour, every frame with saturation 0 is grey.
  const std::vector<fs::path> plainFrames = Frames(dir / "plain-frames");
  const std::vector<fs::path> fxFrames = Frames(dir / "effects-frames");
  ASSERT_FALSE(plainFrames.empty());
  ASSERT_FALSE(fxFrames.empty());
  Ppm first;
  ASSERT_TRUE(ReadPpm(plainFrames.front(), &first));
  EXPECT_GT(MaxSpread(first), 64) << "the fixture's frames should be in colour";
  int worst = 0;
  for (const fs::path& f : fxFrames) {
    Ppm p;
    ASSERT_TRUE(ReadPpm(f, &p)) << f;
    EXPECT_EQ(p.width, first.width) << f;
    EXPECT_EQ(p.height, first.height) << f;
    const int spread = MaxSpread(p);
    worst = std::max(worst, spread);
    EXPECT_LE(spread, 1) << f;
  }
  std::printf("frames: plain %zu, effects %zu, largest R/G/B spread with saturation 0: %d/255\n",
              plainFrames.size(), fxFrames.size(), worst);
}
