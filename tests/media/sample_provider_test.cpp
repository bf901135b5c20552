// Tests of the provider base (timestamps, durations) and the H.264 rewriting,
// on packets the tests queue themselves.
#include <gtest/gtest.h>

#include <cstring>

#include "media/h264_sample_providers.h"
#include "media/media_settings.h"

namespace {

// One stream with a millisecond time base, a reader that never has to read.
struct Harness {
  explicit Harness(AVMediaType type) {
    fc = avformat_alloc_context();
    AVStream* st = avformat_new_stream(fc, nullptr);
    st->time_base = {1, 1000};
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_type = type;
    reader = std::make_unique<FFmpegReader>(fc, &timing);
  }
  ~Harness() {
    avcodec_free_context(&ctx);
    avformat_free_context(fc);
  }
  void Queue(MediaSampleProvider& p, std::vector<std::uint8_t> bytes, std::int64_t pts, std::int64_t duration,
             bool key = false) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, static_cast<int>(bytes.size()));
    if (!bytes.empty()) std::memcpy(pkt->data, bytes.data(), bytes.size());
    pkt->pts = pkt->dts = pts;
    pkt->duration = duration;
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    p.QueuePacket(pkt);
    av_packet_free(&pkt);
  }
  SourceTiming timing;
  AVFormatContext* fc;
  AVCodecContext* ctx;
  std::unique_ptr<FFmpegReader> reader;
};

}  // namespace

TEST(SampleProviderTimes, MissingTimestampFollowsThePreviousPacket) {
  Harness h(AVMEDIA_TYPE_VIDEO);
  MediaSampleProvider p(h.reader.get(), h.fc, h.ctx);
  p.SetStreamIndex(0);
  h.Queue(p, {1, 2, 3}, 1000, 40);
  h.Queue(p, {4}, AV_NOPTS_VALUE, 40);
  auto a = p.TakeNextSample();
  auto b = p.TakeNextSample();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Timestamp, 10'000'000);
  EXPECT_EQ(a->Duration, 400'000);
  EXPECT_EQ(b->Timestamp, 10'400'000);  // pts 1040
  EXPECT_EQ(h.timing.lastVideoTime, 10'400'000);
}

TEST(SampleProviderTimes, DurationFromTheGapOnlyWhenItIsShort) {
  Harness h(AVMEDIA_TYPE_AUDIO);
  MediaSampleProvider p(h.reader.get(), h.fc, h.ctx);
  p.SetStreamIndex(0);
  h.timing.audioTimeOffset = 0;
  h.Queue(p, {1}, 1000, 0);
  h.Queue(p, {2}, 1100, 0);  // 0.1 s later
  h.Queue(p, {3}, 7100, 0);  // 6 s later
  auto a = p.TakeNextSample();
  auto b = p.TakeNextSample();
  auto c = p.TakeNextSample();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Duration, 0);
  EXPECT_EQ(b->Duration, 1'000'000);
  EXPECT_EQ(c->Duration, 0);
}

TEST(SampleProviderTimes, AudioDelayIsPerSource) {
  Harness h(AVMEDIA_TYPE_AUDIO);
  MediaSampleProvider p(h.reader.get(), h.fc, h.ctx);
  p.SetStreamIndex(0);
  h.timing.audioTimeOffset = 5'000'000;
  Harness other(AVMEDIA_TYPE_AUDIO);  // a second source does not reset the first one's delay
  h.Queue(p, {1}, 1000, 0);
  auto a = p.TakeNextSample();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Timestamp, 15'000'000);
}

TEST(SampleProviderPool, FlushReleasesPacketsAndSlots) {
  Harness h(AVMEDIA_TYPE_VIDEO);
  MediaSampleProvider p(h.reader.get(), h.fc, h.ctx);
  p.usesBufferPool = 1;
  p.SetStreamIndex(0);
  for (int i = 0; i < 20; ++i) h.Queue(p, {static_cast<std::uint8_t>(i)}, i * 40, 40);
  std::vector<Ref<vp::media::MediaStreamSample>> held;
  for (int i = 0; i < 17; ++i) held.push_back(p.TakeNextSample());
  EXPECT_EQ(p.AcquireSlot(), -1);  // all 16 slots busy; the 17th sample had its own buffer
  ASSERT_TRUE(held[16]);
  p.Flush();
  EXPECT_EQ(p.QueuedPackets(), 0u);
  int slot = p.AcquireSlot();
  EXPECT_EQ(slot, 0);
  // The freed slot got a new buffer: the held sample keeps its bytes.
  EXPECT_NE(p.SlotInfo(0).buffer.get(), held[0]->Buffer().get());
  EXPECT_EQ(held[0]->Buffer()->Data()[0], 0);
}

TEST(SampleProviderPool, BuffersStayWithinTheByteLimit) {
  MediaPipelineSettings& settings = MediaSettings();
  const std::int64_t saved = settings.maxPoolBytes;
  constexpr std::size_t kLimit = 1 << 20;
  settings.maxPoolBytes = kLimit;
  Harness h(AVMEDIA_TYPE_VIDEO);
  MediaSampleProvider p(h.reader.get(), h.fc, h.ctx);
  p.usesBufferPool = 1;
  p.SetStreamIndex(0);
  constexpr std::size_t kPicture = 300 * 1024;  // three fit in the limit, sixteen do not
  auto queue = [&](int first, int n, std::size_t bytes) {
    for (int i = first; i < first + n; ++i) {
      std::vector<std::uint8_t> b(bytes, static_cast<std::uint8_t>(i));
      h.Queue(p, std::move(b), i * 40, 40);
    }
  };
  // Sixteen held at once: the pool keeps at most the limit, the rest go with their samples.
  queue(0, 16, kPicture);
  std::vector<Ref<vp::media::MediaStreamSample>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(p.TakeNextSample());
    ASSERT_TRUE(held.back());
    EXPECT_LE(p.PoolBytes(), kLimit) << "sample " << i;
  }
  for (int i = 0; i < 16; ++i) {
    auto buf = held[i]->Buffer();
    ASSERT_EQ(buf->Length(), kPicture) << i;
    EXPECT_EQ(buf->Data()[0], i);
    EXPECT_EQ(buf->Data()[kPicture - 1], i);
  }
  // Released and played on: the slots are reused and stay within the limit.
  for (auto& s : held) s->MarkProcessed();
  held.clear();
  queue(16, 16, kPicture);
  for (int i = 16; i < 32; ++i) {
    auto s = p.TakeNextSample();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Buffer()->Data()[0], i);
    s->MarkProcessed();
    EXPECT_LE(p.PoolBytes(), kLimit);
  }
  EXPECT_GT(p.PoolBytes(), 0u);  // the pool still reuses buffers
  // One picture above the limit still arrives whole, in a buffer of its own.
  queue(32, 1, 3 * kLimit / 2);
  auto big = p.TakeNextSample();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->Buffer()->Length(), 3 * kLimit / 2);
  EXPECT_LE(p.PoolBytes(), kLimit);
  settings.maxPoolBytes = saved;
}

namespace {
struct H264Harness : Harness {
  H264Harness() : Harness(AVMEDIA_TYPE_VIDEO) {
    // avcC: version 1, ..., one SPS of 4 bytes, one PPS of 2 bytes.
    std::vector<std::uint8_t> avcc = {1, 100, 0, 30, 0xFF, 0xE1, 0, 4, 0x67, 1, 2, 3, 1, 0, 2, 0x68, 9};
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(ctx->extradata, avcc.data(), avcc.size());
    ctx->extradata_size = static_cast<int>(avcc.size());
  }
  AVPacket* Packet(const std::vector<std::uint8_t>& bytes, bool key) {
    AVPacket* pkt = av_packet_alloc();
    av_new_packet(pkt, static_cast<int>(bytes.size()));
    std::memcpy(pkt->data, bytes.data(), bytes.size());
    if (key) pkt->flags |= AV_PKT_FLAG_KEY;
    return pkt;
  }
};

std::vector<std::uint8_t> Nal(std::uint32_t len, std::uint8_t fill) {
  std::vector<std::uint8_t> v = {static_cast<std::uint8_t>(len >> 24), static_cast<std::uint8_t>(len >> 16),
                                 static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
  v.insert(v.end(), len, fill);
  return v;
}
}  // namespace

TEST(H264Providers, AvcRewriting) {
  H264Harness h;
  H264AVCSampleProvider p(h.reader.get(), h.fc, h.ctx);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool key;
    HRESULT hr;
    std::size_t bytes;
  };
  auto two = Nal(10, 0x41);
  auto second = Nal(20, 0x01);
  two.insert(two.end(), second.begin(), second.end());
  auto overrun = Nal(10, 0x41);
  overrun[3] = 11;  // claims one byte more than there is
  auto tail = Nal(10, 0x41);
  tail.push_back(0);  // fewer than 4 bytes left
  auto huge = Nal(4, 0x41);
  huge[0] = 0xFF;  // a length near 4 GB must not wrap
  Case cases[] = {
      {"two NAL units", two, false, S_OK, 38},
      {"key frame gets SPS and PPS", Nal(10, 0x65), true, S_OK, 4 + 4 + 4 + 2 + 4 + 10},
      {"length past the end", overrun, false, E_FAIL, 0},
      {"short tail", tail, false, E_FAIL, 14},
      {"huge length", huge, false, E_FAIL, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataWriter w;
    AVPacket* pkt = h.Packet(c.packet, c.key);
    EXPECT_EQ(p.WritePacketData(&w, pkt, -1), c.hr);
    EXPECT_EQ(w.Bytes().size(), c.bytes);
    if (c.key && c.hr == S_OK) {
      const std::vector<std::uint8_t> head = {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x68, 9, 0, 0, 0, 1};
      EXPECT_TRUE(std::equal(head.begin(), head.end(), w.Bytes().begin()));
    }
    av_packet_free(&pkt);
  }
}

TEST(H264Providers, MalformedConfigurationRecord) {
  H264Harness h;
  h.ctx->extradata[7] = 200;  // SPS length past the record
  H264AVCSampleProvider p(h.reader.get(), h.fc, h.ctx);
  DataWriter w;
  AVPacket* pkt = h.Packet(Nal(4, 0x65), true);
  EXPECT_EQ(p.WritePacketData(&w, pkt, -1), E_FAIL);
  av_packet_free(&pkt);
}

TEST(H264Providers, AnnexBKeyFrameGetsExtraData) {
  H264Harness h;
  H264SampleProvider p(h.reader.get(), h.fc, h.ctx);
  DataWriter w;
  AVPacket* pkt = h.Packet({0, 0, 0, 1, 0x65, 7}, true);
  EXPECT_EQ(p.WritePacketData(&w, pkt, -1), S_OK);
  EXPECT_EQ(w.Bytes().size(), static_cast<std::size_t>(h.ctx->extradata_size) + 6);
  av_packet_free(&pkt);
  av_freep(&h.ctx->extradata);
  h.ctx->extradata_size = 0;
  DataWriter w2;
  pkt = h.Packet({0, 0, 0, 1, 0x65, 7}, true);
  EXPECT_EQ(p.WritePacketData(&w2, pkt, -1), E_FAIL);
  av_packet_free(&pkt);
}
