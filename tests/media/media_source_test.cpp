// Tests of the FFmpeg media stream source over the fixtures and files the tests make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "media/h264_sample_providers.h"
#include "media/media_settings.h"
#include "media/uncompressed_sample_providers.h"
#include "platform/core/dispatcher.h"
#include "platform/media/player.h"
#include "media_source_test_util.h"

extern "C" {
#include <libavutil/md5.h>
}

using namespace vp::media;
using namespace msstest;

namespace {

// Asks for up to max samples of one stream and stops early on a failed request or a null sample. A
// result shorter than max therefore means the stream ended or failed, which the tests use to count
// whole streams. The samples are returned without being marked as processed; a test that wants
// that calls MarkProcessed itself.
std::vector<Ref<MediaStreamSample>> Pull(FFmpegMediaSource& src, const Ref<IMediaStreamDescriptor>& d, int max) {
  std::vector<Ref<MediaStreamSample>> out;
  for (int i = 0; i < max; ++i) {
    Ref<MediaStreamSample> s;
    if (FAILED(src.mediaStreamSource->RequestSample(d, &s)) || !s) break;
    out.push_back(s);
  }
  return out;
}

// Hashes the picture row by row and takes just the visible bytes, so two frames with the same
// pixels but different row padding give the same text. It expects three planes of 8-bit 4:2:0: for
// 320x180 it reads 180 rows of 320 bytes, then twice 90 rows of 160. Odd sizes round the chroma
// planes up.
std::string FrameHash(const AVFrame* f) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  for (int p = 0; p < 3; ++p) {
    int h = p == 0 ? f->height : (f->height + 1) / 2;
    int w = p == 0 ? f->width : (f->width + 1) / 2;
    for (int y = 0; y < h; ++y) av_md5_update(md5, f->data[p] + y * f->linesize[p], w);
  }
  std::uint8_t d[16];
  av_md5_final(md5, d);
  av_free(md5);
  char hex[33];
  // Writes two digits and a terminator each time, and the next pair overwrites that terminator.
  // The last one lands on hex[32], which is why the array holds 33.
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// Decodes packets with a fresh H.264 decoder; the hashes of all pictures in output order.
std::vector<std::string> DecodeH264(const std::vector<std::vector<std::uint8_t>>& packets, const AVCodecParameters* par) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  // Without par the decoder starts with no parameter sets and has to find them in the packets
  // themselves.
  if (par) avcodec_parameters_to_context(ctx, par);
  ctx->thread_count = 1;
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::string> hashes;
  // Takes pictures until the decoder wants more input or has ended. Running it after each packet
  // keeps finished pictures from piling up, which could make the decoder refuse the next packet.
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      hashes.push_back(FrameHash(frame));
      av_frame_unref(frame);
    }
  };
  for (auto& p : packets) {
    // av_new_packet also allocates the zeroed padding behind the payload that FFmpeg decoders may
    // read past the end of the data.
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::memcpy(pkt->data, p.data(), p.size());
    avcodec_send_packet(ctx, pkt);
    av_packet_unref(pkt);
    drain();
  }
  // The null packet starts draining. Without it, the pictures still held back for reordering would
  // be missing from the end of the list.
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return hashes;
}

}  // namespace

// With default options both streams are passed on compressed. Times here count 100 ns units, so
// the duration of 20,000,000 is 2 s and the buffer time of 3,000,000 is 0.3 s.
TEST(MediaSourceOpen, ClipHasCompressedH264AndAac) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  EXPECT_EQ(src->bestVideoStream, 0);
  EXPECT_EQ(src->videoDecodedByFFmpeg, 0);
  EXPECT_EQ(src->audioDecodedByFFmpeg, 0);
  EXPECT_EQ(src->videoWidth, 320);
  EXPECT_EQ(src->videoHeight, 180);
  EXPECT_EQ(src->duration, 20'000'000);
  EXPECT_FLOAT_EQ(src->frameRateNumerator / src->frameRateDenominator, 25.0f);
  ASSERT_TRUE(src->mediaStreamSource);
  EXPECT_EQ(src->mediaStreamSource->Descriptors().size(), 2u);
  EXPECT_EQ(src->bufferTime, 3'000'000);
  EXPECT_TRUE(dynamic_cast<H264AVCSampleProvider*>(src->VideoProvider()));
  auto* v = dynamic_cast<VideoStreamDescriptor*>(src->VideoDescriptor().get());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->EncodingProperties().Subtype, Subtypes::H264);
  auto* a = dynamic_cast<AudioStreamDescriptor*>(src->AudioDescriptor().get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->EncodingProperties().Subtype, Subtypes::Aac);
}

// An attached picture is a video stream to the container, yet it must not be picked as the video
// to play. videoSuppressed stays 0, in contrast to the NoVideo test, because no option asked for
// the video to be dropped.
TEST(MediaSourceOpen, CoverArtOnlyFileIsAudioOnly) {
  std::string file = MakeWithFfmpeg("cover.flac", "-i '" + Fixture("tone.flac") + "' -i '" + Fixture("image.png") +
                                                      "' -map 0:a -map 1:v -c copy -disposition:v attached_pic");
  ASSERT_FALSE(file.empty());
  auto src = OpenFile(file);
  ASSERT_TRUE(src);
  EXPECT_LT(src->bestVideoStream, 0);
  EXPECT_EQ(src->videoSuppressed, 0);
  EXPECT_FALSE(src->VideoProvider());
  ASSERT_TRUE(src->AudioProvider());
  ASSERT_TRUE(src->mediaStreamSource);
  EXPECT_EQ(src->mediaStreamSource->Descriptors().size(), 1u);
}

TEST(MediaSourceOpen, NoVideoDropsTheVideoStream) {
  FFmpegOpenOptions o;
  o.NoVideo = 1;
  auto src = OpenFile(Fixture("clip.mp4"), o);
  ASSERT_TRUE(src);
  EXPECT_EQ(src->videoSuppressed, 1);
  EXPECT_LT(src->bestVideoStream, 0);
  EXPECT_FALSE(src->VideoProvider());
  ASSERT_TRUE(src->AudioDescriptor());
  EXPECT_EQ(src->mediaStreamSource->Descriptors().size(), 1u);
  TimeSpan actual = -1;
  ASSERT_EQ(src->mediaStreamSource->RequestStart(0, &actual), S_OK);
  // Sound must still arrive when the file's video packets have no stream of their own to go to.
  EXPECT_FALSE(Pull(*src, src->AudioDescriptor(), 3).empty());
}

TEST(MediaSourceOpen, DecodedAudioIsFloatPcm) {
  // tone.wav is 16-bit PCM, which only the decoding path takes.
  auto src = OpenFile(Fixture("tone.wav"));
  ASSERT_TRUE(src);
  EXPECT_EQ(src->audioDecodedByFFmpeg, 1);
  auto* a = dynamic_cast<AudioStreamDescriptor*>(src->AudioDescriptor().get());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->EncodingProperties().Subtype, Subtypes::Float);
  EXPECT_EQ(a->EncodingProperties().ChannelCount, 2u);
  EXPECT_EQ(a->EncodingProperties().SampleRate, 48000u);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  auto samples = Pull(*src, src->AudioDescriptor(), 10000);
  std::size_t bytes = 0;
  for (auto& s : samples) bytes += s->Buffer()->Length();
  EXPECT_EQ(bytes, 2u * 48000 * 2 * 4);  // 2 s, 2 channels, float
}

TEST(MediaSourceOpen, PlanarIntegerAudioKeepsItsValues) {
  // WavPack at 32 bits decodes to planar 32-bit integers.
  std::string file = MakeWithFfmpeg("tone32.wv", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 "
                                                 "-ac 2 -c:a wavpack -sample_fmt s32p");
  ASSERT_FALSE(file.empty());
  auto src = OpenFile(file);
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  double peak = 0, sum = 0;
  std::size_t n = 0;
  for (auto& s : Pull(*src, src->AudioDescriptor(), 10000)) {
    auto* f = reinterpret_cast<const float*>(s->Buffer()->Data());
    for (std::size_t i = 0; i < s->Buffer()->Length() / 4; ++i, ++n) {
      // Needed ahead of the peak: std::max(peak, NaN) returns peak, so a NaN would slip through
      // that comparison.
      ASSERT_TRUE(std::isfinite(f[i]));
      peak = std::max(peak, std::fabs(static_cast<double>(f[i])));
      sum += f[i] * static_cast<double>(f[i]);
    }
  }
  // Both channels are counted: 0.5 s x 44,100 x 2 is 44,100 values, so the bound leaves a little
  // room for a short end.
  ASSERT_GT(n, 40000u);
  // The sine source has amplitude 1/8, spread over two channels at -3 dB.
  EXPECT_NEAR(peak, 0.125 / std::sqrt(2.0), 0.005);
  // A sine's RMS is its peak divided by the square root of two: 0.0884 / 1.414 = 0.0625. Checking
  // it beside the peak catches a wrong scale or shuffled samples that a peak alone could miss.
  EXPECT_NEAR(std::sqrt(sum / n), 0.0625, 0.005);
}

// HEVC is decoded to NV12 although nobody asked for it, while H.264 and AAC take the decoding path
// here because the two flags of OpenFile force it.
TEST(MediaSourceOpen, DescriptorChoiceFlags) {
  auto hevc = OpenFile(Fixture("clip_hevc.mp4"));
  ASSERT_TRUE(hevc);
  EXPECT_EQ(hevc->isHevc, 1u);
  EXPECT_EQ(hevc->videoDecodedByFFmpeg, 1);
  auto* v = dynamic_cast<VideoStreamDescriptor*>(hevc->VideoDescriptor().get());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->EncodingProperties().Subtype, Subtypes::Nv12);

  auto forced = OpenFile(Fixture("clip.mp4"), {}, true, true);
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->videoDecodedByFFmpeg, 1);
  EXPECT_EQ(forced->audioDecodedByFFmpeg, 1);
  EXPECT_TRUE(dynamic_cast<UncompressedVideoSampleProvider*>(forced->VideoProvider()));
  // MP4 stores H.264 units behind a length instead of a start code, and this is still noted when
  // FFmpeg does the decoding.
  EXPECT_EQ(forced->VideoProvider()->lengthPrefixed, 1);
}

// In these cases the decoder's rate gives way to the average only when it is exactly twice as
// high, as with 50 against 25. 60 against 60000/1001 is nearly equal and stays 60/1. An average of
// 0/0 gives nothing to compare with, and a decoder rate of 0/1 is returned unchanged.
TEST(MediaSourceOpen, AnnouncedFrameRate) {
  struct Case {
    AVRational dec, avg, want;
  } cases[] = {
      {{50, 1}, {25, 1}, {25, 1}},
      {{60, 1}, {60000, 1001}, {60, 1}},
      {{25, 1}, {25, 1}, {25, 1}},
      {{50, 1}, {0, 0}, {50, 1}},
      {{0, 1}, {25, 1}, {0, 1}},
  };
  for (auto& c : cases) {
    AVRational r = AnnouncedFrameRate(c.dec, c.avg);
    EXPECT_EQ(r.num, c.want.num) << c.dec.num << "/" << c.avg.num;
    EXPECT_EQ(r.den, c.want.den);
  }
}

// The last two rows sit on either side of the 5 % limit: a last timestamp 6 % beyond the
// container's duration replaces it, one 4 % beyond does not. Values are in 100 ns units, so
// 1,000,000,000 is 100 s.
TEST(MediaSourceDuration, RepairTable) {
  struct Case {
    std::int64_t container, lastDts, want;
  } cases[] = {
      {800'000'000, 1'200'000'000, 1'200'000'000},  // 80 s reported, 120 s of video
      {800'000'000, 820'000'000, 800'000'000},      // under 5 % apart
      {0, 900'000'000, 900'000'000},                // no container duration
      {0, 500'000'000, 0},                          // under 60 s: never trusted
      {1'000'000'000, 1'060'000'000, 1'060'000'000},
      {1'000'000'000, 1'040'000'000, 1'000'000'000},
  };
  for (auto& c : cases) EXPECT_EQ(RepairedDuration(c.container, c.lastDts), c.want) << c.container << " " << c.lastDts;
}

TEST(MediaSourceBuffering, GrowthSteps) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  ASSERT_EQ(src->bufferTime, 3'000'000);
  // The steps match the larger of adding 0.5 s and multiplying by 1.5, capped at 3 s: 0.3 to 0.8
  // and 1.3 by adding, then 1.95 and 2.925 by multiplying. The next would be about 4.39 and is
  // held at 3.0, where further calls leave it.
  std::vector<std::int64_t> want = {8'000'000, 13'000'000, 19'500'000, 29'250'000, 30'000'000, 30'000'000};
  for (auto w : want) {
    src->GrowBufferTime();
    EXPECT_EQ(src->bufferTime, w);
    // The stream source has its own copy of the buffer time, which must follow each step or the
    // player would go on with the old one.
    EXPECT_EQ(src->mediaStreamSource->BufferTime(), w);
  }
  src->ResetBufferTime();
  EXPECT_EQ(src->bufferTime, 3'000'000);
}

TEST(MediaSourceBuffering, ReportsCountOnlyAfterTheyMove) {
  auto src = OpenFile(Fixture("clip.mp4"));  // video passed compressed: reports grow the buffer
  ASSERT_TRUE(src);
  // The position is set by hand, so the test controls how far playback seems to have moved between
  // two reports.
  src->lastPosition = 5'000'000;
  src->OnPlayerBuffering();
  EXPECT_EQ(src->bufferingEvents, 1);
  EXPECT_EQ(src->bufferTime, 8'000'000);
  src->lastPosition = 7'900'000;  // within 0.3 s of the counted report
  src->OnPlayerBuffering();
  EXPECT_EQ(src->bufferingEvents, 1);
  // The distance is taken from the counted report at 0.5 s. Measured from the ignored one at 0.79
  // s it would be just 0.11 s, and this report would be dropped as well.
  src->lastPosition = 9'000'000;  // 0.4 s further on
  src->OnPlayerBuffering();
  EXPECT_EQ(src->bufferingEvents, 2);
  EXPECT_EQ(src->bufferTime, 13'000'000);

  // Where FFmpeg decodes the video, repeated reports have the opposite effect: after three of
  // them, 1 s apart, adaptive buffering is off and the buffer time is 0 instead of larger.
  auto decoded = OpenFile(Fixture("clip.mp4"), {}, false, true);
  ASSERT_TRUE(decoded);
  for (int i = 1; i <= 3; ++i) {
    decoded->lastPosition = i * 10'000'000;
    decoded->OnPlayerBuffering();
  }
  EXPECT_EQ(decoded->adaptiveBufferingOff, 1);
  EXPECT_EQ(decoded->mediaStreamSource->BufferTime(), 0);
}

// A pending position replaces the one in the next start request and is then cleared. The first
// request asks for 0 but begins near 1.2 s; the second asks for 0 again and gets the beginning.
TEST(MediaSourceStarting, PendingStartIsUsedOnce) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  src->pendingStartPosition = 12'000'000;
  TimeSpan actual = -1;
  ASSERT_EQ(src->mediaStreamSource->RequestStart(0, &actual), S_OK);
  // The key frame before 1.2 s is at 1.0 s (its decoding time two frames earlier).
  EXPECT_GE(actual, 9'000'000);
  EXPECT_LE(actual, 12'000'000);
  EXPECT_EQ(src->pendingStartPosition, 0);
  EXPECT_EQ(src->started, 1);
  auto first = Pull(*src, src->VideoDescriptor(), 1);
  ASSERT_EQ(first.size(), 1u);
  // The sample carries the presentation time of the key frame, 1.0 s, whereas the reported start
  // may be the earlier decoding time.
  EXPECT_EQ(first[0]->Timestamp, 10'000'000);
  EXPECT_TRUE(first[0]->KeyFrame);

  ASSERT_EQ(src->mediaStreamSource->RequestStart(0, &actual), S_OK);
  // At most zero rather than equal to it, since the first decoding time can lie before the first
  // picture's presentation time.
  EXPECT_LE(actual, 0);
  first = Pull(*src, src->VideoDescriptor(), 1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->Timestamp, 0);
}

TEST(MediaSourceStarting, RequestWithoutPositionResumesAtLastPosition) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  TimeSpan actual = -1;
  src->mediaStreamSource->RequestStart(0, &actual);
  auto got = Pull(*src, src->VideoDescriptor(), 5);
  ASSERT_EQ(got.size(), 5u);
  std::int64_t last = src->lastPosition;
  EXPECT_GT(last, 0);
  // A start without a position must go on from lastPosition, which the five pulled samples have
  // moved above zero, and report that same value.
  ASSERT_EQ(src->mediaStreamSource->RequestStart(std::nullopt, &actual), S_OK);
  EXPECT_EQ(actual, last);
  // A position past the end is still answered.
  ASSERT_EQ(src->mediaStreamSource->RequestStart(1'000'000'000, &actual), S_OK);
}

TEST(MediaSourceSamples, SamplePastTheDurationEndsTheStream) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  // Changed after the start, so the limit has to be checked while samples are handed out and not
  // just when the file is opened.
  src->duration = 10'000'000;  // as if the container said 1 s
  auto samples = Pull(*src, src->VideoDescriptor(), 100);
  ASSERT_FALSE(samples.empty());
  // The whole clip has 50 pictures over 2 s, so a count of 50 would mean that the shortened
  // duration was ignored.
  EXPECT_LT(samples.size(), 50u);
  for (auto& s : samples) EXPECT_LE(s->Timestamp, 10'000'000);
}

// Decodes the clip twice, from the packets as the MP4 stores them and from the samples the source
// makes of them, and compares picture hashes. Equal lists show that rewriting the units to start
// codes lost, added and reordered nothing that changes a picture.
TEST(MediaSourceSamples, AnnexBOutputDecodesToTheSamePictures) {
  // The MP4's packets decoded directly.
  AVFormatContext* fc = nullptr;
  ASSERT_EQ(avformat_open_input(&fc, Fixture("clip.mp4").c_str(), nullptr, nullptr), 0);
  avformat_find_stream_info(fc, nullptr);
  int vs = av_find_best_stream(fc, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  std::vector<std::vector<std::uint8_t>> direct;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fc, pkt) >= 0) {
    // The bytes are copied because av_packet_unref may free them before the decoder runs.
    if (pkt->stream_index == vs) direct.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  // Has to come before the input is closed, because codecpar belongs to the format context.
  auto want = DecodeH264(direct, fc->streams[vs]->codecpar);
  avformat_close_input(&fc);
  ASSERT_EQ(want.size(), 50u);

  // The source's samples, decoded without any extra data: the parameter sets come in band.
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  std::vector<std::vector<std::uint8_t>> annexB;
  for (auto& s : Pull(*src, src->VideoDescriptor(), 1000)) {
    auto b = s->Buffer();
    ASSERT_GE(b->Length(), 4u);
    // Each sample must begin with a four-byte start code, where the MP4 had a length.
    EXPECT_EQ(std::memcmp(b->Data(), "\0\0\0\1", 4), 0);
    annexB.emplace_back(b->Data(), b->Data() + b->Length());
    s->MarkProcessed();
  }
  EXPECT_EQ(DecodeH264(annexB, nullptr), want);
}

TEST(MediaSourceSamples, FlushNeverReusesABufferThePlayerHolds) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  auto held = Pull(*src, src->VideoDescriptor(), 16);  // every slot busy, none processed
  ASSERT_EQ(held.size(), 16u);
  std::vector<std::vector<std::uint8_t>> copies;
  // Copied before the restart, so there is a reference to compare with if a held buffer gets
  // overwritten.
  for (auto& s : held) copies.emplace_back(s->Buffer()->Data(), s->Buffer()->Data() + s->Buffer()->Length());
  src->mediaStreamSource->RequestStart(0, &actual);  // flushes: all slots free again
  // Twenty samples are more than the sixteen slots, so the slots come into use again while the old
  // samples are still held. A source that reused their memory would change the bytes compared
  // below.
  auto more = Pull(*src, src->VideoDescriptor(), 20);
  ASSERT_EQ(more.size(), 20u);
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i]->Buffer()->Length(), copies[i].size());
    EXPECT_EQ(std::memcmp(held[i]->Buffer()->Data(), copies[i].data(), copies[i].size()), 0) << i;
  }
}

TEST(MediaSourceSamples, DecodedVideoIsNv12OfEveryFrame) {
  auto src = OpenFile(Fixture("clip.mp4"), {}, false, true);
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  auto samples = Pull(*src, src->VideoDescriptor(), 1000);
  ASSERT_EQ(samples.size(), 50u);  // the decoder's delayed pictures included
  std::int64_t prev = -1;
  for (auto& s : samples) {
    // NV12 has one full plane of brightness and half as much again of interleaved colour: 57,600 +
    // 28,800 = 86,400 bytes, with no row padding.
    EXPECT_EQ(s->Buffer()->Length(), 320u * 180 * 3 / 2);
    // Strictly rising times show display order without repeated pictures. Starting prev at -1 lets
    // the first picture be at 0.
    EXPECT_GT(s->Timestamp, prev);
    prev = s->Timestamp;
    s->MarkProcessed();
  }
}

// The source's video decoder has frame threads only where it decodes the
// playing video: H.264 it hands on never reaches its decoder, and a preview
// decodes single pictures.
TEST(MediaSourceDecoder, FrameThreadsOnlyWhereThePlayingVideoIsDecoded) {
  struct Case {
    const char* name;
    std::uint32_t frameMode;
    bool decodeVideo;
    bool threads;
  } cases[] = {
      {"handed on", 0, false, false},
      {"decoded", 0, true, true},
      {"preview", 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FFmpegOpenOptions o;
    o.FrameMode = c.frameMode;
    auto src = OpenFile(Fixture("clip.mp4"), o, false, c.decodeVideo);
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->VideoProvider());
    const AVCodecContext* ctx = src->VideoProvider()->CodecContext();
    ASSERT_TRUE(ctx);
    if (!c.threads) {
      EXPECT_EQ(ctx->thread_count, 1);
    } else if (std::thread::hardware_concurrency() > 1) {
      // Checked just where the machine reports more than one hardware thread, since elsewhere a
      // single decoder thread is a valid choice.
      EXPECT_GT(ctx->thread_count, 1);
    }
  }
}

TEST(MediaSourceFrameMode, QuickSeeksWithinOneSecondAreSkipped) {
  FFmpegOpenOptions o;
  o.FrameMode = 1;
  auto src = OpenFile(Fixture("clip.mp4"), o);
  ASSERT_TRUE(src);
  // In frame mode the file is not played, so there is no stream source; pictures come from Seek
  // followed by GetCurrentFrameBitmap.
  EXPECT_FALSE(src->mediaStreamSource);
  MediaSettings().SeekDirectionHint = AVSEEK_FLAG_BACKWARD;  // the page's hint: seeking backward
  EXPECT_TRUE(src->Seek(12'000'000, 1));
  std::int64_t landed = src->LastSeekPosition();
  // False here means the seek was skipped, not that it failed: 1.5 s is 0.3 s from the previous
  // target of 1.2 s. The unchanged landing position confirms it.
  EXPECT_FALSE(src->Seek(15'000'000, 1));  // within 1 s: no seek
  EXPECT_EQ(src->LastSeekPosition(), landed);
  auto bmp = src->GetCurrentFrameBitmap();
  ASSERT_TRUE(bmp);
  // This seek mode gives a preview at half the clip's 320x180, with four bytes per pixel. Mode 2
  // in the next test keeps the full size.
  EXPECT_EQ(bmp->width, 160u);
  EXPECT_EQ(bmp->height, 90u);
  EXPECT_EQ(bmp->pixels.size(), 160u * 90 * 4);
}

TEST(MediaSourceFrameMode, ExactSeekGivesFullSizeFrame) {
  FFmpegOpenOptions o;
  o.FrameMode = 1;
  auto src = OpenFile(Fixture("clip.mp4"), o);
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->Seek(15'000'000, 2));
  auto bmp = src->GetCurrentFrameBitmap();
  ASSERT_TRUE(bmp);
  EXPECT_EQ(bmp->width, 320u);
  EXPECT_EQ(bmp->height, 180u);
  // Forward within two seconds decodes on without seeking.
  EXPECT_TRUE(src->Seek(17'000'000, 2));
}

TEST(MediaSourceFrameMode, OutputSizes) {
  struct Case {
    int w, h, factor;
    std::uint32_t ow, oh;
  } cases[] = {
      {1280, 720, 2, 640, 360}, {3840, 2160, 4, 960, 540}, {1279, 719, 0, 1280, 720},
      {1920, 1081, 0, 1920, 1082}, {320, 180, 0, 320, 180},
  };
  for (auto& c : cases) {
    std::uint32_t ow = 0, oh = 0;
    // The third and fourth arguments are the sizes rounded up to even numbers, as 4:2:0 colour
    // needs: 1279x719 becomes 1280x720. A factor of 0 returns that size, and a factor of 2 turns
    // 1280x720 into 640x360.
    VideoOutputSize(c.w, c.h, (c.w + 1) & ~1, (c.h + 1) & ~1, c.factor, &ow, &oh);
    EXPECT_EQ(ow, c.ow) << c.w;
    EXPECT_EQ(oh, c.oh) << c.h;
  }
  std::string file = MakeWithFfmpeg("hd.mp4", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=0.2 "
                                              "-c:v libx264 -pix_fmt yuv420p");
  ASSERT_FALSE(file.empty());
  FFmpegOpenOptions o;
  o.FrameMode = 1;
  auto src = OpenFile(file, o);
  ASSERT_TRUE(src);
  // 0.1 s lies inside the 0.2 s clip. The provider chooses its own factor here, and for 720p it
  // has to arrive at half size.
  ASSERT_TRUE(src->Seek(1'000'000, 0));
  auto* fp = dynamic_cast<UncompressedVideoSampleProvider*>(src->VideoProvider());
  ASSERT_TRUE(fp);
  EXPECT_EQ(fp->OutputWidth(), 640u);
  EXPECT_EQ(fp->OutputHeight(), 360u);
}

TEST(MediaSourceInfo, TextsOfTheClip) {
  auto src = OpenFile(Fixture("clip.mp4"));
  ASSERT_TRUE(src);
  ASSERT_TRUE(src->GetMediaInfoText());
  // One general entry comes first, then one for each of the two streams, whose titles count from
  // 1.
  ASSERT_EQ(src->streamInfo.size(), 3u);
  EXPECT_EQ(src->streamInfo[0].title, L"GENERAL");
  // rfind with position 0 looks only at the start of the text, so this tests the prefix.
  EXPECT_EQ(src->streamInfo[0].text.rfind(L"Bitrate: \t", 0), 0u);
  EXPECT_NE(src->streamInfo[0].text.find(L"Duration: \t0m 2s\n"), std::wstring::npos);
  EXPECT_EQ(src->streamInfo[1].title, L"Stream 1: Video");
  EXPECT_NE(src->streamInfo[1].text.find(L"Resolution: \t320x180\nFrame Rate: \t25.000000\n"), std::wstring::npos);
  EXPECT_EQ(src->streamInfo[2].title, L"Stream 2: Audio");
  std::wstring before = src->streamInfo[0].text;
  // Were the text built again, it would now say 1h 2m 5s instead of 0m 2s, so an equal text proves
  // that the first one was kept.
  src->duration = 37'250'000'000;
  src->GetMediaInfoText();  // built once
  EXPECT_EQ(src->streamInfo[0].text, before);
}

// 37,250,000,000 units are 3,725 s, or 1 h 2 min 5 s. Hours are left out when zero but minutes are
// not, and part of a second is cut off, so 0.9 s reads as 0. Bitrates are rounded to the nearest
// kilobit instead: 1,499 gives 1 and 1,500 gives 2.
TEST(MediaSourceInfo, DurationAndBitrateTexts) {
  EXPECT_EQ(DurationText(37'250'000'000), L"1h 2m 5s");
  EXPECT_EQ(DurationText(1'250'000'000), L"2m 5s");
  EXPECT_EQ(DurationText(9'000'000), L"0m 0s");
  EXPECT_EQ(KilobitsPerSecond(1499), 1);
  EXPECT_EQ(KilobitsPerSecond(1500), 2);
}

TEST(MediaSourceSubtitles, EmbeddedStreamsAreNamedAndHooked) {
  auto src = OpenFile(Fixture("subs.mkv"));
  ASSERT_TRUE(src);
  EXPECT_EQ(src->subtitleNames.size(), 2u);
  ASSERT_TRUE(src->subtitleProvider);
  EXPECT_GE(src->defaultSubtitleIndex, 0);
  // Reading the file hands the subtitle packets to their providers.
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  // Subtitles are not pulled on their own. Reading on for video samples passes the subtitle
  // packets lying between them, and that fills the cues.
  Pull(*src, src->VideoDescriptor(), 1000);
  EXPECT_GT(src->subtitleProvider->CueCount(), 0u);
  EXPECT_FALSE(src->GetSubtitleText(10'000'000, false).empty());
  // An index outside the two streams switches subtitles off, and the text at a time that had a cue
  // a moment ago becomes empty.
  src->SelectSubtitleStream(99);
  EXPECT_EQ(src->subtitlesOn, 0);
  EXPECT_TRUE(src->GetSubtitleText(10'000'000, false).empty());
}

TEST(MediaSourceRobustness, BrokenInputsOpenOrFailCleanly) {
  auto clip = ReadAll(Fixture("clip.mp4"));
  auto mkv = ReadAll(Fixture("subs.mkv"));
  // The cases below cut and overwrite at fixed offsets up to 4,096, so the fixtures must be longer
  // than that.
  ASSERT_GT(clip.size(), 8000u);
  ASSERT_GT(mkv.size(), 8000u);
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> random(20000);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  auto zeroed = clip;
  std::fill(zeroed.begin(), zeroed.begin() + 4096, 0);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"truncated mp4 (half)", {clip.begin(), clip.begin() + clip.size() / 2}},
      {"truncated mp4 (header only)", {clip.begin(), clip.begin() + 1000}},
      {"zeroed header", zeroed},
      {"random bytes", random},
      {"mkv cut mid-cluster", {mkv.begin(), mkv.begin() + mkv.size() * 6 / 10}},
      {"empty", {}},
  };
  for (auto& c : cases) {
    for (bool decode : {false, true}) {
      SCOPED_TRACE(c.name);
      auto src = OpenBytes(c.bytes, L"broken.mp4", {}, decode, decode);
      // Refusing the input is as good a result as opening it; the test goes on just for sources
      // that can be asked for samples.
      if (!src) continue;
      if (!src->mediaStreamSource) continue;
      TimeSpan actual = 0;
      src->mediaStreamSource->RequestStart(0, &actual);
      // Staying below the limit shows that the stream came to an end. A source that kept returning
      // samples from damaged data would reach 2,000.
      for (auto& d : src->mediaStreamSource->Descriptors()) EXPECT_LT(Pull(*src, d, 2000).size(), 2000u);
      src->GetMediaInfoText();
    }
  }
}

TEST(MediaSourceRobustness, InvalidArguments) {
  HRESULT hr = S_OK;
  // No input and a null input are both refused with E_INVALIDARG. For a count of zero further
  // down, the test asks only that no source comes back.
  EXPECT_FALSE(FFmpegMediaSource::CreateFromStream({}, 1, {}, false, false, {}, &hr));
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_FALSE(FFmpegMediaSource::CreateFromStream({nullptr}, 1, {}, false, false, {}, &hr));
  EXPECT_EQ(hr, E_INVALIDARG);
  auto s = FileRandomAccessStream::Open(Fixture("clip.mp4"));
  EXPECT_FALSE(FFmpegMediaSource::CreateFromStream({s}, 0, {}, false, false, {}, &hr));
  // More inputs claimed than given: only the given ones are read.
  EXPECT_TRUE(FFmpegMediaSource::CreateFromStream({s}, 40, {}, false, false, {}, &hr));
}

// A phone's display rotation reaches the player through the video descriptor,
// whether the source hands out H.264 samples or decodes NV12 itself, and the
// player shows the pictures upright.
TEST(MediaSourceRotation, TaggedFilePlaysUprightThroughThePlayer) {
  struct Case {
    const char* file;
    std::uint32_t rotation;  // clockwise, as the descriptor announces it
    // The size as shown. A quarter turn swaps the stored 320x240 to 240x320, while topLeft names
    // the colour expected in that corner once the picture is upright.
    unsigned w, h;
    char topLeft;
  } cases[] = {{"rot0.mp4", 0, 320, 240, 'R'}, {"rot90.mp4", 270, 240, 320, 'G'}, {"rot270.mp4", 90, 240, 320, 'B'}};
  for (const Case& c : cases) {
    for (bool decode : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (decode ? " decoded" : " compressed"));
      auto src = OpenFile(Fixture(c.file), {}, false, decode);
      ASSERT_TRUE(src && src->mediaStreamSource);
      auto* v = dynamic_cast<VideoStreamDescriptor*>(src->VideoDescriptor().get());
      ASSERT_TRUE(v);
      EXPECT_EQ(v->EncodingProperties().Rotation, c.rotation);
      // What the frame callback writes outlives the player, whose threads may call it until it is gone.
      std::mutex mu;
      Ref<VideoFrame> first;
      vp::Dispatcher ui;
      MediaPlayerOptions o;
      o.untimed = true;
      MediaPlayer player(&ui, o);
      player.AutoPlay = false;
      player.SetFrameCallback([&](const Ref<VideoFrame>& f) {
        std::lock_guard<std::mutex> g(mu);
        // Keeps the first frame and ignores later ones, so the checks below work on one stable
        // picture.
        if (!first) first = f;
      });
      bool opened = false;
      player.MediaOpened.Add([&](MediaPlayer*) { opened = true; });
      player.SetMediaStreamSource(src->mediaStreamSource);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        // This thread has to run the player's dispatcher itself, because no other loop here
        // carries out the work posted to it.
        ui.ProcessPending();
        std::lock_guard<std::mutex> g(mu);
        // Needs both the event and a frame, as neither is assumed to come first. After 20 s the
        // loop gives up, so a stuck player fails in the assertions below instead of hanging.
        if ((opened && first) || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      ASSERT_TRUE(opened);
      EXPECT_EQ(player.NaturalVideoWidth(), c.w);
      EXPECT_EQ(player.NaturalVideoHeight(), c.h);
      // Locked again because the player is still alive and its callback may run during the checks.
      std::lock_guard<std::mutex> g(mu);
      ASSERT_TRUE(first);
      EXPECT_EQ(static_cast<unsigned>(first->Width), c.w);
      EXPECT_EQ(static_cast<unsigned>(first->Height), c.h);
      std::vector<std::uint8_t> px(static_cast<std::size_t>(first->Width) * first->Height * 4);
      ASSERT_TRUE(first->ConvertToBgra(px.data(), first->Width * 4));
      // Ten pixels in from both edges, to stay clear of blurred borders. In a picture 320 wide the
      // offset is (10 x 320 + 10) x 4 = 12,840 bytes.
      const std::uint8_t* p = &px[(10 * static_cast<std::size_t>(first->Width) + 10) * 4];
      // The bytes are in the order blue, green, red. White is tested first, since a white pixel
      // would also pass the test for red. The threshold of 160 leaves room for the colour shifts
      // of lossy video.
      const char seen = p[0] > 160 && p[1] > 160 && p[2] > 160 ? 'W'
                        : p[2] > 160                            ? 'R'
                        : p[1] > 160                            ? 'G'
                        : p[0] > 160                            ? 'B'
                                                                : '?';
      EXPECT_EQ(seen, c.topLeft);
    }
  }
}

// libdav1d answers EAGAIN to sending and receiving at once while its threads
// work: every frame of the AV1 clip (100, as ffprobe counts) still arrives,
// the last ones included.
TEST(MediaSourceSamples, Av1DeliversEveryFrameToTheEnd) {
  auto src = OpenFile(Fixture("av1.mkv"), {}, false, true);
  ASSERT_TRUE(src);
  TimeSpan actual = 0;
  src->mediaStreamSource->RequestStart(0, &actual);
  auto samples = Pull(*src, src->VideoDescriptor(), 1000);
  EXPECT_EQ(samples.size(), 100u);
  // Guards the call to back() below, as the count check above does not stop the test.
  ASSERT_FALSE(samples.empty());
  EXPECT_GE(samples.back()->Timestamp, 39'000'000);  // the 100th frame starts at 3.96 s
  for (auto& s : samples) s->MarkProcessed();
}

// A video whose coded size is above the limit (a setting of the media
// settings) is refused before a picture of it is allocated.
TEST(MediaSourceOpen, PictureSizeAboveTheLimitIsRefused) {
  auto& settings = MediaSettings();
  auto src = OpenFile(Fixture("clip.mp4"), {}, false, true);
  ASSERT_TRUE(src);
  EXPECT_TRUE(src->VideoDescriptor());
  // One pixel below the clip's 57,600, so the file is over the limit by the smallest possible
  // amount.
  settings.maxVideoPixels = 320 * 180 - 1;
  auto small = OpenFile(Fixture("clip.mp4"), {}, false, true);
  // Restored before the assertions, because the settings are shared and a failed ASSERT would
  // leave the test with the small limit still set for those that follow.
  settings.maxVideoPixels = std::int64_t{1} << 26;
  ASSERT_TRUE(small);  // the sound still plays
  EXPECT_FALSE(small->VideoDescriptor());
  EXPECT_TRUE(small->AudioDescriptor());
  // The side has its own limit: 320 wide is one above 319, although the pixel count is far below
  // its maximum.
  settings.maxVideoSide = 319;
  auto narrow = OpenFile(Fixture("rot0.mp4"), {}, false, true);  // video only
  settings.maxVideoSide = 16384;
  // With the video refused this file has nothing else to play, so either no source at all or one
  // without a video stream is accepted.
  EXPECT_TRUE(!narrow || !narrow->VideoDescriptor());
}
