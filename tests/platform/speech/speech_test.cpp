/*
 * Checks synthesized speech first as bare PCM and then as played by a Speaker through an audio
 * engine. The engine writes to a WAV file and is rendered offline, so the test decides how many
 * frames pass between two texts. After the output is closed, the samples are read back and judged
 * by their peaks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/speech/speech.h"

namespace vp::speech {
namespace {

TEST(Speech, HelloGivesNonSilentPcm) {
  Pcm pcm;
  ASSERT_EQ(Synthesize("hello", &pcm), S_OK);
  EXPECT_GT(pcm.sampleRate, 8000);
  // More than a tenth of a second: at a rate of 22050 that is over 2205 samples.
  EXPECT_GT(pcm.samples.size(), static_cast<std::size_t>(pcm.sampleRate / 10));
  int peak = 0;
  for (auto s : pcm.samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 1000);
}

TEST(Speech, ANewerTextCutsTheEarlierOne) {
  const std::string path = "/tmp/vp_speech_" + std::to_string(::getpid()) + ".wav";
  std::unique_ptr<audio::AudioEngine> engine;
  ASSERT_EQ(audio::AudioEngine::Create(audio::CreateWavOutput(path), &engine, true), S_OK);
  audio::MasteringVoice* master = nullptr;
  ASSERT_EQ(engine->CreateMasteringVoice(&master), S_OK);
  Speaker speaker(engine.get());
  ASSERT_EQ(speaker.SpeakNow("the first text is rather long and would take a good while to say"), S_OK);
  engine->Output()->RenderOffline(4800);
  ASSERT_EQ(speaker.SpeakNow("hello"), S_OK);
  Pcm hello;
  ASSERT_EQ(Synthesize("hello", &hello), S_OK);
  // The length of "hello" in output frames plus 960 (20 ms) to spare: 22050 samples at 22050 Hz
  // give 48000 + 960.
  const std::size_t helloFrames = hello.samples.size() * 48000 / hello.sampleRate + 960;
  engine->Output()->RenderOffline(helloFrames + 9600);
  engine->Output()->Close();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<float> all((4800 + helloFrames + 9600) * 2);
  // Skips the 44-byte WAV header; interleaved stereo floats follow.
  std::fseek(f, 44, SEEK_SET);
  ASSERT_EQ(std::fread(all.data(), 4, all.size(), f), all.size());
  std::fclose(f);
  std::remove(path.c_str());
  float early = 0, tail = 0;
  for (std::size_t i = 0; i < 4800 * 2; ++i) early = std::max(early, std::fabs(all[i]));
  for (std::size_t i = (4800 + helloFrames) * 2; i < all.size(); ++i) tail = std::max(tail, std::fabs(all[i]));
  EXPECT_GT(early, 0.01f);   // the first text was heard
  EXPECT_EQ(tail, 0.0f);     // and is not heard after "hello" ended
}

}  // namespace
}  // namespace vp::speech
