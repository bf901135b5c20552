// Audio and pictures stay in step: a generated clip clicks once a second and
// flashes white on the same frame; the clicks in the WAV sink and the flashed
// frames from the frame callback line up: when a flashed frame is shown, the
// audio output has played up to its click (the player runs on the virtual clock).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "harness.h"
#include "tool_util.h"

namespace vp::media::testing {
namespace {

std::vector<float> ReadWavFloats(const std::string& path, int* channels, int* rate) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(f)), {});
  if (b.size() < 44) return {};
  std::uint16_t ch;
  std::uint32_t sr;
  std::memcpy(&ch, b.data() + 22, 2);
  std::memcpy(&sr, b.data() + 24, 4);
  *channels = ch;
  *rate = static_cast<int>(sr);
  std::vector<float> s((b.size() - 44) / 4);
  std::memcpy(s.data(), b.data() + 44, s.size() * 4);
  return s;
}

// Starts of loud runs (seconds), a run ending after `gap` seconds of quiet.
std::vector<double> Onsets(const std::vector<double>& times) {
  std::vector<double> out;
  for (double t : times)
    if (out.empty() || t - out.back() > 0.5) out.push_back(t);
  return out;
}

TEST(AvSync, ClicksAndFlashesStayWithinTwentyMilliseconds) {
  ScratchDir dir("avsync");
  std::string clip = dir.File("sync.mkv");
  ASSERT_TRUE(RunFfmpeg({"-f", "lavfi", "-i",
                         "color=c=black:s=160x90:r=25:d=10,"
                         "drawbox=x=0:y=0:w=iw:h=ih:c=white:t=fill:enable='lt(mod(n\\,25)\\,1)'",
                         "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t\\,1)\\,0.004)\\,0.9\\,0)':s=48000:d=10",
                         "-c:v", "libx264", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-shortest",
                         clip}));
  std::string wav = dir.File("out.wav");
  Harness h(wav);
  std::mutex m;
  // Where the audio output was (seconds of sound played) when each flashed frame was shown.
  std::vector<double> flashAudio;
  std::vector<double> flashMedia;
  h.player->SetFrameCallback([&](const Ref<VideoFrame>& f) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(f->Width * f->Height * 4));
    if (!f->ConvertToBgra(px.data(), f->Width * 4)) return;
    std::size_t centre = static_cast<std::size_t>((f->Height / 2 * f->Width + f->Width / 2) * 4);
    audio::IAudioOutput* out = h.player->AudioOutput();
    if (!out || px[centre + 1] <= 200) return;
    std::lock_guard<std::mutex> g(m);
    {
      flashAudio.push_back(static_cast<double>(out->FramesPlayed()) / out->Format().sampleRate);
      flashMedia.push_back(f->Time / 1e7);
    }
  });
  h.player->SetFileSource(clip);
  ASSERT_TRUE(h.RunUntil([&] { return h.Has("Ended") || h.Has("Failed"); }, std::chrono::seconds(20)));
  ASSERT_FALSE(h.Has("Failed"));
  h.Destroy();

  int channels = 0, rate = 0;
  auto s = ReadWavFloats(wav, &channels, &rate);
  ASSERT_GT(channels, 0);
  ASSERT_GT(rate, 0);
  std::vector<double> loud;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (std::fabs(s[i]) > 0.3f) loud.push_back(static_cast<double>(i / static_cast<std::size_t>(channels)) / rate);
  std::vector<double> clicks = Onsets(loud);
  std::vector<double> flashes = Onsets(flashAudio);
  ASSERT_EQ(clicks.size(), 10u);
  ASSERT_EQ(flashes.size(), 10u);
  for (std::size_t i = 0; i < clicks.size(); ++i) {
    SCOPED_TRACE("second " + std::to_string(i));
    EXPECT_NEAR(clicks[i], static_cast<double>(i), 0.02);
    EXPECT_NEAR(flashes[i], clicks[i], 0.02);
  }
  std::vector<double> media = Onsets(flashMedia);
  ASSERT_EQ(media.size(), 10u);
  for (std::size_t i = 0; i < media.size(); ++i) EXPECT_NEAR(media[i], static_cast<double>(i), 0.001);
}

}  // namespace
}  // namespace vp::media::testing
