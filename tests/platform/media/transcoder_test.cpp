#include "platform/media/transcoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <vector>

#include "harness.h"
#include "tool_util.h"

namespace vp::media::testing {
namespace {

MediaEncodingProfile ProfileFor(bool mp4, unsigned w, unsigned h, double fps) {
  MediaEncodingProfile p = mp4 ? MediaEncodingProfile::CreateMp4(VideoEncodingQuality::Wvga)
                               : MediaEncodingProfile::CreateWmv(VideoEncodingQuality::Wvga);
  p.Video->Width = w;
  p.Video->Height = h;
  p.Video->Bitrate = 1'000'000;
  p.Video->FrameRate = {static_cast<std::uint32_t>(fps * 1000), 1000};
  if (mp4) p.Video->ProfileId = H264ProfileIds::High;
  return p;
}

// A stream source of `frames` generated pictures (a moving bar) at 25 frames per second.
struct PictureSource {
  Ref<VideoStreamDescriptor> video;
  Ref<MediaStreamSource> source;
  std::atomic<int> next{0};
  int frames;
  int failAt = -1;
  std::function<void(int)> onRequest;

  PictureSource(const char* subtype, int w, int h, int count) : frames(count) {
    auto props = VideoEncodingProperties::CreateUncompressed(subtype, static_cast<std::uint32_t>(w),
                                                             static_cast<std::uint32_t>(h));
    props.FrameRate = {25, 1};
    video = std::make_shared<VideoStreamDescriptor>(props);
    source = std::make_shared<MediaStreamSource>(video);
    source->Duration = count * 400'000LL;
    bool bgra = std::string(subtype) == Subtypes::Bgra8;
    source->SampleRequested.Add([this, w, h, bgra](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
      int i = next++;
      if (onRequest) onRequest(i);
      if (i == failAt) throw PlatformError(E_FAIL, "generated failure");
      if (i >= frames) return;
      std::vector<std::uint8_t> px(bgra ? static_cast<std::size_t>(w * h * 4) : static_cast<std::size_t>(w * h * 3 / 2),
                                   0x40);
      for (int y = 0; y < h; ++y)
        for (int x = (i * 4) % w; x < std::min(w, (i * 4) % w + 4); ++x) {
          if (bgra) std::fill_n(&px[static_cast<std::size_t>((y * w + x) * 4)], 4, 0xFF);
          else px[static_cast<std::size_t>(y * w + x)] = 0xEB;
        }
      auto s = MediaStreamSample::CreateFromBytes(px.data(), px.size(), i * 400'000LL);
      s->Duration = 400'000;
      s->KeyFrame = true;
      r->Sample = s;
    });
  }
};

struct FileCase {
  const char* name;
  bool mp4;
  const char* codec;
  const char* format;
  const char* audioCodec;
};

class TranscodeFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(TranscodeFile, GivesAReadableFileWithEveryFrame) {
  const FileCase& c = GetParam();
  ScratchDir dir("transcode");
  std::string dest = dir.File(std::string("out.") + (c.mp4 ? "mp4" : "wmv"));
  { std::ofstream reserve(dest); }  // the caller reserves the name first
  MediaTranscoder t;
  auto prep = t.PrepareFileTranscode(Fixture("clip.mp4"), dest, ProfileFor(c.mp4, 320, 180, 25));
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  std::vector<double> progress;
  prep->TranscodeAsync([&](double p) { progress.push_back(p); }).Get();

  auto v = ProbeStream(dest, "v:0");
  EXPECT_EQ(v["codec_name"], c.codec);
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "180");
  EXPECT_EQ(v["nb_read_frames"], "50");
  EXPECT_NE(v["format_name"].find(c.format), std::string::npos) << v["format_name"];
  if (c.mp4) {
    EXPECT_EQ(v["profile"], "High");
  }
  auto a = ProbeStream(dest, "a:0");
  EXPECT_EQ(a["codec_name"], c.audioCodec);
  EXPECT_EQ(a["channels"], "2");

  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 100.0);
  EXPECT_GT(progress.size(), 2u);
  // Only the finished file is left: the temporary name was renamed over the destination.
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{std::filesystem::path(dest).filename().string()});
}

INSTANTIATE_TEST_SUITE_P(Profiles, TranscodeFile,
                         ::testing::Values(FileCase{"Mp4", true, "h264", "mp4", "aac"},
                                           FileCase{"Wmv", false, "wmv2", "asf", "wmav2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transcoder, FileAtAnotherSizeAndRateIsScaledAndResampledInTime) {
  ScratchDir dir("transcode");
  std::string dest = dir.File("half.mp4");
  MediaTranscoder t;
  t.VideoProcessingAlgorithm = MediaVideoProcessingAlgorithm::MrfCrf444;
  auto profile = ProfileFor(true, 160, 90, 12.5);
  profile.Audio.reset();
  auto prep = t.PrepareFileTranscode(Fixture("clip.mp4"), dest, profile);
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  prep->Transcode();
  auto v = ProbeStream(dest, "v:0");
  EXPECT_EQ(v["width"], "160");
  EXPECT_EQ(v["height"], "90");
  EXPECT_EQ(v["nb_read_frames"], "25");  // 2 s at 12.5 frames per second
  EXPECT_TRUE(ProbeStream(dest, "a:0").count("codec_name") == 0);
}

struct StreamCase {
  const char* name;
  const char* subtype;
  bool mp4;
  const char* codec;
};

class TranscodeStreamSource : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TranscodeStreamSource, EncodesEveryGeneratedPicture) {
  const StreamCase& c = GetParam();
  ScratchDir dir("transcode");
  std::string dest = dir.File(c.mp4 ? "seq.mp4" : "seq.wmv");
  PictureSource src(c.subtype, 64, 48, 8);
  int closed = 0;
  src.source->Closed.Add([&](MediaStreamSource*, MediaStreamSourceClosedRequest*) { ++closed; });
  auto profile = ProfileFor(c.mp4, 0, 0, 25);  // size of the source
  if (c.mp4) {
    profile.VideoEncoderProperties = {{EncoderPropertyKeys::RateControlMode, 3},
                                      {EncoderPropertyKeys::Quality, 100},
                                      {EncoderPropertyKeys::QualityVsSpeed, 100},
                                      {EncoderPropertyKeys::MaxBitRate, 1'000'000'000}};
  }
  MediaTranscoder t;
  auto prep = t.PrepareMediaStreamSourceTranscode(src.source, dest, profile);
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  std::vector<double> progress;
  prep->Transcode([&](double p) { progress.push_back(p); });
  auto v = ProbeStream(dest, "v:0");
  EXPECT_EQ(v["codec_name"], c.codec);
  EXPECT_EQ(v["width"], "64");
  EXPECT_EQ(v["height"], "48");
  EXPECT_EQ(v["nb_read_frames"], "8");
  EXPECT_EQ(ProbeStream(dest, "a:0").count("codec_name"), 0u);  // the source has no sound
  EXPECT_EQ(src.next.load(), 9);                                  // eight pictures and the end
  EXPECT_EQ(closed, 1);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100.0);
}

INSTANTIATE_TEST_SUITE_P(Formats, TranscodeStreamSource,
                         ::testing::Values(StreamCase{"Bgra8ToMp4", Subtypes::Bgra8, true, "h264"},
                                           StreamCase{"Nv12ToWmv", Subtypes::Nv12, false, "wmv2"},
                                           StreamCase{"Bgra8ToWmv", Subtypes::Bgra8, false, "wmv2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transcoder, StreamSourceWithFloatSoundGetsAnAudioStream) {
  ScratchDir dir("transcode");
  std::string dest = dir.File("sound.mp4");
  auto audio = std::make_shared<AudioStreamDescriptor>(AudioEncodingProperties{Subtypes::Float, 48000, 2, 32, 0, {}});
  auto source = std::make_shared<MediaStreamSource>(audio);
  int n = 0;
  source->SampleRequested.Add([&](MediaStreamSource*, MediaStreamSourceSampleRequest* r) {
    if (n >= 10) return;
    std::vector<float> pcm(4800 * 2, 0.25f);
    r->Sample = MediaStreamSample::CreateFromBytes(pcm.data(), pcm.size() * 4, n * 1'000'000LL);
    r->Sample->Duration = 1'000'000;
    ++n;
  });
  auto profile = MediaEncodingProfile::CreateMp4(VideoEncodingQuality::Auto);
  MediaTranscoder t;
  auto prep = t.PrepareMediaStreamSourceTranscode(source, dest, profile);
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  prep->Transcode();
  auto a = ProbeStream(dest, "a:0");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(ProbeStream(dest, "v:0").count("codec_name"), 0u);
}

enum class CancelAt { SampleRequest, FirstProgress };

struct CancelCase {
  const char* name;
  bool streamSource;
  CancelAt when;
};

class TranscodeCancel : public ::testing::TestWithParam<CancelCase> {};

TEST_P(TranscodeCancel, DeletesThePartialOutput) {
  const CancelCase& c = GetParam();
  ScratchDir dir("transcode");
  std::string dest = dir.File("cancel.mp4");
  { std::ofstream reserve(dest); }
  CancellationTokenSource cts;
  PictureSource src(Subtypes::Bgra8, 64, 48, 50);
  src.onRequest = [&](int i) {
    if (c.when == CancelAt::SampleRequest && i == 20) cts.Cancel();
  };
  MediaTranscoder t;
  auto prep = c.streamSource ? t.PrepareMediaStreamSourceTranscode(src.source, dest, ProfileFor(true, 0, 0, 25))
                             : t.PrepareFileTranscode(Fixture("clip.mp4"), dest, ProfileFor(true, 320, 180, 25));
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  bool sawPartial = false;
  auto progress = [&](double) {
    if (c.when == CancelAt::FirstProgress && !cts.IsCanceled()) {
      sawPartial = dir.Entries().size() == 2;  // the reserved name and the file being written
      cts.Cancel();
    }
  };
  auto task = prep->TranscodeAsync(progress, cts.Token());
  EXPECT_THROW(task.Get(), TaskCanceledError);
  if (c.when == CancelAt::FirstProgress) {
    EXPECT_TRUE(sawPartial);
  }
  if (c.streamSource) {
    EXPECT_LT(src.next.load(), 50);
  }
  EXPECT_TRUE(dir.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, TranscodeCancel,
                         ::testing::Values(CancelCase{"StreamSourceMidway", true, CancelAt::SampleRequest},
                                           CancelCase{"StreamSourceAtStart", true, CancelAt::FirstProgress},
                                           CancelCase{"FileAtStart", false, CancelAt::FirstProgress}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Transcoder, FailingSourceFailsTheTranscodeAndDeletesTheOutput) {
  ScratchDir dir("transcode");
  std::string dest = dir.File("failed.wmv");
  { std::ofstream reserve(dest); }
  PictureSource src(Subtypes::Bgra8, 64, 48, 50);
  src.failAt = 10;
  MediaTranscoder t;
  auto prep = t.PrepareMediaStreamSourceTranscode(src.source, dest, ProfileFor(false, 0, 0, 25));
  ASSERT_TRUE(prep->CanTranscode()) << prep->FailureMessage();
  EXPECT_THROW(prep->Transcode(), PlatformError);
  EXPECT_TRUE(dir.Entries().empty());
  EXPECT_THROW(prep->Transcode(), PlatformError);  // runs once only
}

TEST(Transcoder, AFinishedTranscodeReplacesAnExistingFile) {
  ScratchDir dir("transcode");
  std::string dest = dir.File("again.mp4");
  { std::ofstream old(dest); old << "old contents"; }
  PictureSource src(Subtypes::Bgra8, 64, 48, 4);
  MediaTranscoder t;
  auto prep = t.PrepareMediaStreamSourceTranscode(src.source, dest, ProfileFor(true, 0, 0, 25));
  ASSERT_TRUE(prep->CanTranscode());
  prep->Transcode();
  EXPECT_EQ(ProbeStream(dest, "v:0")["nb_read_frames"], "4");
}

struct RefuseCase {
  const char* name;
  std::function<void(MediaEncodingProfile&)> edit;
  TranscodeFailureReason reason;
  const char* source = "clip.mp4";
};

class TranscodePrepare : public ::testing::TestWithParam<RefuseCase> {};

TEST_P(TranscodePrepare, RefusesWithItsReason) {
  const RefuseCase& c = GetParam();
  ScratchDir dir("transcode");
  std::string dest = dir.File("refused.mp4");
  auto profile = ProfileFor(true, 320, 180, 25);
  c.edit(profile);
  MediaTranscoder t;
  auto prep = t.PrepareFileTranscode(Fixture(c.source), dest, profile);
  EXPECT_FALSE(prep->CanTranscode());
  EXPECT_EQ(prep->FailureReason(), c.reason) << prep->FailureMessage();
  EXPECT_FALSE(prep->FailureMessage().empty());
  EXPECT_THROW(prep->Transcode(), PlatformError);
  EXPECT_THROW(prep->TranscodeAsync().Get(), PlatformError);
  EXPECT_TRUE(dir.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, TranscodePrepare,
    ::testing::Values(
        RefuseCase{"UnknownContainer", [](auto& p) { p.Container.Subtype = "AVI"; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"NoStreams", [](auto& p) { p.Video.reset(); p.Audio.reset(); },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"VideoCodecOfTheOtherContainer", [](auto& p) { p.Video->Subtype = Subtypes::Wmv2; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"AudioCodecOfTheOtherContainer", [](auto& p) { p.Audio->Subtype = Subtypes::Wma2; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"OddWidth", [](auto& p) { p.Video->Width = 321; }, TranscodeFailureReason::InvalidProfile},
        RefuseCase{"ZeroFrameRateDenominator", [](auto& p) { p.Video->FrameRate = {25, 0}; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"UnknownH264Profile", [](auto& p) { p.Video->ProfileId = 999; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"TooManyChannels", [](auto& p) { p.Audio->ChannelCount = 12; },
                   TranscodeFailureReason::InvalidProfile},
        RefuseCase{"MissingSource", [](auto&) {}, TranscodeFailureReason::Unknown, "none.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transcoder, StreamSourceOfAnUnknownEncodingIsRefusedForItsCodec) {
  ScratchDir dir("transcode");
  auto props = VideoEncodingProperties::CreateUncompressed("XVID9", 64, 48);
  auto source = std::make_shared<MediaStreamSource>(std::make_shared<VideoStreamDescriptor>(props));
  MediaTranscoder t;
  auto prep = t.PrepareMediaStreamSourceTranscode(source, dir.File("x.mp4"), ProfileFor(true, 0, 0, 25));
  EXPECT_EQ(prep->FailureReason(), TranscodeFailureReason::CodecNotFound);
}

TEST(Transcoder, PrepareAsyncGivesTheSameResult) {
  ScratchDir dir("transcode");
  auto profile = ProfileFor(true, 320, 180, 25);
  profile.Container.Subtype = "OGG";
  MediaTranscoder t;
  auto prep = t.PrepareFileTranscodeAsync(Fixture("clip.mp4"), dir.File("a.mp4"), profile).Get();
  EXPECT_EQ(prep->FailureReason(), TranscodeFailureReason::InvalidProfile);
}

}  // namespace
}  // namespace vp::media::testing
