/*
 * Decodes packets with FFmpeg and hands out raw samples: interleaved float PCM for audio; NV12,
 * P010 or BGRA pictures for video. DecodePacket returns 0 for output, 1 when more input is needed
 * and -1 at the end or when it cannot decode. Audio emits its data while decoding, whereas video
 * leaves one picture in frame, which WritePacketData must convert before the next DecodePacket
 * discards it. A blank packet stands for end of input and starts the drain, which drainSent_ keeps
 * from being requested twice until Flush. Frame mode seeks run the same two video steps in a loop
 * into pool slot 0.
 */
#include "media/uncompressed_sample_providers.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/colour/colour.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {
// Such a packet marks end of input; av_packet_alloc yields one. A packet with a data pointer but
// size 0 is not blank: the decoders skip it without starting the drain.
bool IsBlank(const AVPacket* p) { return !p->data && p->size == 0; }
}  // namespace

// ---------------------------------------------------------------------------
// Audio

UncompressedAudioSampleProvider::UncompressedAudioSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext,
                                                                 AVCodecContext* codecContext)
    : MediaSampleProvider(reader, formatContext, codecContext) {
  decodedByFFmpeg = 1;
}

UncompressedAudioSampleProvider::~UncompressedAudioSampleProvider() {
  av_frame_free(&frame);
  swr_free(&resampler);
  av_channel_layout_uninit(&inLayout_);
}

// Input and output use the same rate, so only the sample format and the channel layout are
// converted. The old resampler is freed first: after a failure resampler is null and DecodePacket
// returns -1. The remembered input format changes only on success.
HRESULT UncompressedAudioSampleProvider::SetUpResampler(const AVChannelLayout& layoutIn, int inFormat, int inRate) {
  swr_free(&resampler);
  AVChannelLayout in{};
  if (layoutIn.order != AV_CHANNEL_ORDER_UNSPEC && layoutIn.nb_channels > 0) {
    av_channel_layout_copy(&in, &layoutIn);
  } else {
    // No layout given: the default layout for the channel count.
    av_channel_layout_default(&in, layoutIn.nb_channels);
  }
  AVChannelLayout out{};
  av_channel_layout_default(&out, in.nb_channels);
  int ret = swr_alloc_set_opts2(&resampler, &out, AV_SAMPLE_FMT_FLT, inRate, &in, static_cast<AVSampleFormat>(inFormat),
                                inRate, 0, nullptr);
  av_channel_layout_uninit(&out);
  if (ret < 0 || !resampler) {
    av_channel_layout_uninit(&in);
    return E_OUTOFMEMORY;
  }
  if (swr_init(resampler) < 0) {
    swr_free(&resampler);
    av_channel_layout_uninit(&in);
    return E_FAIL;
  }
  av_channel_layout_uninit(&inLayout_);
  // A plain struct copy hands over whatever the layout owns, so in must not be uninitialised after
  // this.
  inLayout_ = in;
  inFormat_ = inFormat;
  inRate_ = inRate;
  return S_OK;
}

HRESULT UncompressedAudioSampleProvider::InitResources() {
  if (!codecContext || codecContext->ch_layout.nb_channels <= 0 || codecContext->sample_rate <= 0) return E_FAIL;
  channels = codecContext->ch_layout.nb_channels;
  HRESULT hr = SetUpResampler(codecContext->ch_layout, codecContext->sample_fmt, codecContext->sample_rate);
  if (FAILED(hr)) return hr;
  frame = av_frame_alloc();
  return frame ? S_OK : E_OUTOFMEMORY;
}

// Clearing the flag lets the next end of input request a drain again.
void UncompressedAudioSampleProvider::Flush() {
  MediaSampleProvider::Flush();
  drainSent_ = false;
}

// Returns the samples per channel that were emitted, 0 for an empty frame, or -1 when the frame
// cannot be converted.
int UncompressedAudioSampleProvider::ConvertFrame(DataWriter* writer, int slot) {
  // The decoder may change its format after the first frames: follow it.
  if (frame->format != inFormat_ || frame->sample_rate != inRate_ ||
      av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
    // A new sample format, rate or layout gets a new resampler, but the channel count must stay
    // the one found in InitResources, since the buffer and byte sizes below are computed from it.
    if (frame->ch_layout.nb_channels != channels || FAILED(SetUpResampler(frame->ch_layout, frame->format,
                                                                          frame->sample_rate)))
      return -1;
  }
  int samples = frame->nb_samples;
  if (samples <= 0) return 0;
  // Sized for interleaved output: 1024 stereo samples need 2048 floats, which is 8192 bytes. As
  // the rate does not change, the input count is enough room.
  std::vector<float> out(static_cast<std::size_t>(samples) * channels);
  std::uint8_t* outPlanes[1] = {reinterpret_cast<std::uint8_t*>(out.data())};
  int converted = swr_convert(resampler, outPlanes, samples, const_cast<const std::uint8_t**>(frame->extended_data),
                              samples);
  if (converted < 0) return -1;
  std::size_t bytes = std::min(out.size() * sizeof(float), static_cast<std::size_t>(4) * converted * channels);
  Emit(writer, slot, outPlanes[0], bytes);
  return converted;
}

// One packet can hold several frames, and all of them are emitted in order into the same sample.
// The packet's time is then rewritten to match what was really decoded.
int UncompressedAudioSampleProvider::DecodePacket(DataWriter* writer, AVPacket* packet, int slot) {
  if (!codecContext || !frame || !resampler) return -1;
  bool blank = IsBlank(packet);
  if (blank) {
    if (!drainSent_) {
      drainSent_ = true;
      avcodec_send_packet(codecContext, nullptr);
    }
  } else if (packet->size <= 0) {
    return 1;
  } else if (avcodec_send_packet(codecContext, packet) < 0) {
    return 1;  // the rest of a packet the decoder rejects is dropped
  }
  bool got = false;
  std::int64_t firstPts = AV_NOPTS_VALUE;
  std::int64_t totalSamples = 0;
  int rate = codecContext->sample_rate;
  for (;;) {
    int ret = avcodec_receive_frame(codecContext, frame);
    if (ret < 0) break;
    if (!got) firstPts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    // The frame's own rate is kept for the duration computed below, as the decoder may report
    // another one than at the start.
    rate = frame->sample_rate;
    int n = ConvertFrame(writer, slot);
    if (n > 0) totalSamples += n;
    got = true;
    av_frame_unref(frame);
  }
  // Without a frame, a blank packet means the decoder is empty and the stream has ended; a normal
  // one just asks for the next packet.
  if (!got) return blank ? -1 : 1;
  // The sample starts at its first frame.
  if (firstPts != AV_NOPTS_VALUE) packet->pts = firstPts;
  if (blank && rate > 0 && formatContext && streamIndex >= 0) {
    // A blank packet brings no duration, so it is counted from the drained samples: 2048 samples
    // at 48000 Hz in a 1/1000 time base give 43.
    packet->duration = av_rescale_q(totalSamples, AVRational{1, rate}, formatContext->streams[streamIndex]->time_base);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Video

void VideoOutputSize(int width, int height, std::uint32_t evenWidth, std::uint32_t evenHeight, int reductionFactor,
                     std::uint32_t* outWidth, std::uint32_t* outHeight) {
  // Negative sizes become 0, which InitResources rejects later.
  std::uint32_t w = width > 0 ? static_cast<std::uint32_t>(width) : 0;
  std::uint32_t h = height > 0 ? static_cast<std::uint32_t>(height) : 0;
  // One odd side replaces both. With 1919x1080, even sizes 1920x1080 and factor 2 the result is
  // 960x540. The division truncates and can give an odd size again: 1918x1080 by 4 is 479x270.
  if ((w & 1) || (h & 1)) {
    w = evenWidth;
    h = evenHeight;
  }
  if (reductionFactor >= 2) {
    w /= static_cast<std::uint32_t>(reductionFactor);
    h /= static_cast<std::uint32_t>(reductionFactor);
  }
  *outWidth = w;
  *outHeight = h;
}

UncompressedVideoSampleProvider::UncompressedVideoSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext,
                                                                 AVCodecContext* codecContext, std::uint32_t evenWidth,
                                                                 std::uint32_t evenHeight)
    : MediaSampleProvider(reader, formatContext, codecContext), evenWidth(evenWidth), evenHeight(evenHeight) {
  decodedByFFmpeg = 1;
  usesBufferPool = 1;
}

// Depth is read from the first component. 10-bit YUV 4:2:0 qualifies; 8-bit YUV, RGB formats and
// grey formats with fewer than three components do not, nor does a format without a descriptor.
bool UncompressedVideoSampleProvider::DeepSamples(AVPixelFormat format) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
  return d && d->nb_components >= 3 && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->comp[0].depth > 8;
}

UncompressedVideoSampleProvider::~UncompressedVideoSampleProvider() {
  // The backlog owns its packet clones, so those the decoder never took are freed here.
  for (AVPacket* p : backlog_) av_packet_free(&p);
  av_frame_free(&frame);
  // av_image_alloc makes one block for all planes, and data[0] is its start.
  if (image.allocated) av_freep(&image.data[0]);
  if (fullImage.allocated) av_freep(&fullImage.data[0]);
  sws_freeContext(scaler);
  sws_freeContext(fullScaler);
}

HRESULT UncompressedVideoSampleProvider::InitResources() {
  if (!codecContext || codecContext->width <= 0 || codecContext->height <= 0) return E_FAIL;
  VideoOutputSize(codecContext->width, codecContext->height, evenWidth, evenHeight, reductionFactor, &outputWidth,
                  &outputHeight);
  // A reduction factor larger than a side truncates it to 0, which no scaler can produce.
  if (outputWidth == 0 || outputHeight == 0) return E_FAIL;
  bool frameMode = reader && reader->Timing() && reader->Timing()->options.FrameMode == 1;
  // Frame mode takes precedence: deep pictures also become BGRA there.
  outputFormat_ = frameMode ? AV_PIX_FMT_BGRA : DeepSamples(codecContext->pix_fmt) ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  scalerFlags_ = reductionFactor < 2 ? SWS_BICUBIC : SWS_BILINEAR;
  // A decoder that does not know its format yet is assumed to give YUV 4:2:0. WritePacketData
  // checks the scaler against each NV12 or P010 picture and replaces it when the real format
  // differs.
  AVPixelFormat in = codecContext->pix_fmt == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : codecContext->pix_fmt;
  scaler = sws_getContext(codecContext->width, codecContext->height, in, static_cast<int>(outputWidth),
                          static_cast<int>(outputHeight), outputFormat_, scalerFlags_, nullptr, nullptr, nullptr);
  if (!scaler) return E_OUTOFMEMORY;
  frame = av_frame_alloc();
  if (!frame) return E_OUTOFMEMORY;
  // Pictures are converted straight into their pool slot; a picture of its
  // own is only made for a sample written outside the pool.
  return S_OK;
}

void UncompressedVideoSampleProvider::Flush() {
  MediaSampleProvider::Flush();
  // Packets still waiting belong to the position before the flush and must not reach the decoder
  // after it.
  for (AVPacket* p : backlog_) av_packet_free(&p);
  backlog_.clear();
  drainSent_ = false;
}

void UncompressedVideoSampleProvider::FeedDecoder(AVPacket* packet) {
  if (!IsBlank(packet)) {
    if (packet->size <= 0) return;
    // The clone is needed because the packet can wait here beyond this call, while the caller
    // frees its own and DecodePacket overwrites its times and flags.
    AVPacket* copy = av_packet_clone(packet);
    if (copy) backlog_.push_back(copy);
  }
  SendBacklog(IsBlank(packet));
}

// Packets go in strictly in order. One refused with EAGAIN stays at the front, and the drain
// request is reached only once the backlog is empty, since packets sent after it would be refused.
void UncompressedVideoSampleProvider::SendBacklog(bool endOfInput) {
  while (!backlog_.empty()) {
    int ret = avcodec_send_packet(codecContext, backlog_.front());
    if (ret == AVERROR(EAGAIN)) return;  // frames must be taken first
    // Taken, or rejected (a broken packet is dropped).
    av_packet_free(&backlog_.front());
    backlog_.pop_front();
  }
  if (endOfInput && !drainSent_) {
    // The drain itself can meet a full decoder: it is sent again next time.
    if (avcodec_send_packet(codecContext, nullptr) != AVERROR(EAGAIN)) drainSent_ = true;
  }
}

// Delivers at most one picture per call and leaves it in frame. Further pictures stay in the
// decoder for later calls.
int UncompressedVideoSampleProvider::DecodePacket(DataWriter*, AVPacket* packet, int) {
  if (!codecContext || !frame) return -1;
  av_frame_unref(frame);
  const bool blank = IsBlank(packet);
  FeedDecoder(packet);
  // libdav1d can answer EAGAIN to both sending and receiving while its worker
  // threads are busy. Asking for more input then would pile packets up here
  // and, at the end of input, drop every picture still inside the decoder:
  // the picture is waited for instead (briefly: a decoder that never gives
  // one is not waited for forever).
  constexpr int kMaxWaits = 2000;  // of about 1 ms each
  // Up to 63 decode errors are skipped while draining and the 64th ends the loop, so a decoder
  // that keeps failing cannot hold it forever.
  constexpr int kMaxDrainErrors = 64;
  int drainErrors = 0;
  int ret = 0;
  for (int waits = 0;;) {
    ret = avcodec_receive_frame(codecContext, frame);
    if (ret >= 0 || ret == AVERROR_EOF) break;
    if (ret != AVERROR(EAGAIN)) {
      // A damaged picture: at the end of input the ones after it still come.
      if (blank && ++drainErrors < kMaxDrainErrors) continue;
      break;
    }
    // Either packets or the drain request are still refused. EAGAIN then does not mean that input
    // is lacking, so the loop waits.
    const bool decoderFull = !backlog_.empty() || (blank && !drainSent_);
    if (!decoderFull && !blank) break;  // it really needs more input
    if (++waits > kMaxWaits) break;
    // Rounds 1 to 8 merely yield, for a decoder that is nearly done; rounds 9 to 2000 sleep, so
    // the whole wait is about two seconds or somewhat more.
    if (waits > 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else std::this_thread::yield();
    SendBacklog(blank);
  }
  if (ret < 0) {
    // No picture: more input needed (also for a packet the decoder rejected),
    // or at the end of input, nothing left.
    return blank ? -1 : 1;
  }
  // Because of decoder delay and reordering, the picture may stem from an earlier packet. The
  // packet therefore takes over the picture's time, duration and key flag.
  packet->pts = frame->best_effort_timestamp;
  if (frame->pkt_duration > 0) packet->duration = frame->pkt_duration;
  if (frame->key_frame)
    packet->flags |= AV_PKT_FLAG_KEY;
  else
    packet->flags &= ~AV_PKT_FLAG_KEY;
  return 0;
}

// Converts the picture left by DecodePacket and releases it at the end, so a second call without
// decoding returns E_FAIL.
HRESULT UncompressedVideoSampleProvider::WritePacketData(DataWriter* writer, AVPacket*, int slot) {
  if (!frame || !frame->data[0] || frame->width <= 0 || frame->height <= 0) return E_FAIL;
  SwsContext** active = &scaler;
  Image* activeImage = &image;
  std::uint32_t w = outputWidth, h = outputHeight;
  AVPixelFormat outFormat = outputFormat_;
  int flags = scalerFlags_;
  // This mode writes BGRA at the decoder's full size. It has its own scaler and image, so the
  // reduced ones keep their settings.
  if (seekMode == 2) {
    w = static_cast<std::uint32_t>(codecContext->width);
    h = static_cast<std::uint32_t>(codecContext->height);
    outFormat = AV_PIX_FMT_BGRA;
    flags = SWS_BICUBIC;
    active = &fullScaler;
    activeImage = &fullImage;
  }
  // The sample's layout: the planes one after the other, rows without padding
  // (an odd height's chroma plane has the rows the conversion writes).
  int linesize[4] = {};
  if (av_image_fill_linesizes(linesize, outFormat, static_cast<int>(w)) < 0) return E_FAIL;
  // For NV12 at 1920x1080 this is 1920 * 1080 = 2073600 bytes, and the chroma plane adds 1920 *
  // 540 = 1036800. An odd height of 271 gets 136 chroma rows. BGRA has no second plane, so plane1
  // is 0.
  const std::size_t plane0 = static_cast<std::size_t>(linesize[0]) * h;
  const std::size_t plane1 = static_cast<std::size_t>(linesize[1]) * ((h + 1) / 2);
  // The source of the conversion is the decoded frame itself, so a change of
  // picture size or format inside the stream converts correctly. Pictures in
  // BGRA go through the colour conversion of the frame's tags.
  auto convert = [&](std::uint8_t* base) {
    std::uint8_t* dst[4] = {base, plane1 ? base + plane0 : nullptr, nullptr, nullptr};
    if (outFormat == AV_PIX_FMT_BGRA)
      return vp::media::ConvertFrameToBgra(frame, vp::media::ColourOf(frame), static_cast<int>(w), static_cast<int>(h),
                                           dst[0], linesize[0]);
    *active = sws_getCachedContext(*active, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   static_cast<int>(w), static_cast<int>(h), outFormat, flags, nullptr, nullptr,
                                   nullptr);
    // sws_getCachedContext may free the old context and return a new one, or null on failure, so
    // its result has to be stored back before use.
    return *active && sws_scale(*active, frame->data, frame->linesize, 0, frame->height, dst, linesize) > 0;
  };
  bool converted = false;
  if (slot >= 0 && usesBufferPool) {
    GrowSlot(slot, plane0 + plane1);
    LockSlot(slot);
    std::uint8_t* base = TakeSlotSpan(slot, plane0 + plane1);
    // A null span skips the conversion, yet the slot is still unlocked below and the call ends in
    // E_FAIL.
    converted = base && convert(base);
    UnlockSlot(slot);
    std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
    pool_->slots[slot].width = w;
    pool_->slots[slot].height = h;
  } else {
    if (!activeImage->allocated) {
      // Alignment 1 leaves no row padding, so the planes lie exactly as the sizes above assume and
      // can be written as one run of bytes.
      if (av_image_alloc(activeImage->data, activeImage->linesize, static_cast<int>(w), static_cast<int>(h), outFormat,
                         1) < 0)
        return E_OUTOFMEMORY;
      activeImage->allocated = true;
    }
    converted = convert(activeImage->data[0]);
    if (converted && writer) writer->Write(activeImage->data[0], plane0 + plane1);
  }
  av_frame_unref(frame);
  return converted ? S_OK : E_FAIL;
}

// Decodes until a picture is accepted and written to slot 0. maxPackets counts packets taken from
// the queue; blank ones made for the drain do not count. With target AV_NOPTS_VALUE the first
// picture is accepted.
bool UncompressedVideoSampleProvider::DecodeToSlot0(int maxPackets, std::int64_t target, int stopAfter) {
  {
    std::lock_guard<vp::CriticalSection> g(pool_->poolLock);
    // Marks the slot as taken, under the pool's lock, before anything is written to it.
    pool_->slots[0].isFree = false;
  }
  for (int taken = 0; taken < maxPackets;) {
    AVPacket* packet = PopPacket();
    if (!packet) {
      // A finished drain has nothing more to give, so an empty queue ends the search at once.
      if (drained_) return false;
      packet = av_packet_alloc();  // end of input: the frames the decoder still holds
      if (!packet) return false;
    } else {
      ++taken;
    }
    bool blank = IsBlank(packet);
    int r = DecodePacket(nullptr, packet, 0);
    // Early pictures are dropped without conversion until stopAfter packets have been taken. With
    // DecodeUntil's 300 and 256, a picture arriving from packet 256 on is accepted even when it
    // lies before the target. A picture without a time is accepted at once.
    if (r == 0 && target != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->pts < target &&
        taken < stopAfter) {
      // A picture before the target: decode on.
      av_frame_unref(frame);
      av_packet_free(&packet);
      continue;
    }
    if (r == 0) {
      lastDecodedPts = packet->pts;
      HRESULT hr = WritePacketData(nullptr, packet, 0);
      av_packet_free(&packet);
      return SUCCEEDED(hr);
    }
    av_packet_free(&packet);
    // A result of 1 for a real packet falls through to the next one; here the decoder has nothing
    // left.
    if (r < 0 || (blank && r == 1)) {
      drained_ = true;
      return false;
    }
  }
  return false;
}

bool UncompressedVideoSampleProvider::DecodeOneFrame() {
  if (!codecContext) return false;
  // Skipping non-reference pictures makes the quick seek cheaper. The default is restored below
  // whether or not a picture was found, so later decoding is complete again.
  codecContext->skip_frame = AVDISCARD_NONREF;
  bool ok = DecodeToSlot0(1 << 20, AV_NOPTS_VALUE, 0);
  codecContext->skip_frame = AVDISCARD_DEFAULT;
  return ok;
}

bool UncompressedVideoSampleProvider::DecodeUntil(int stream, std::int64_t time) {
  if (!codecContext || !formatContext || stream < 0 || stream >= static_cast<int>(formatContext->nb_streams))
    return false;
  std::int64_t startDts = reader && reader->Timing() ? reader->Timing()->startDts.load() : 0;
  // Stream times count from startDts, so it is added to the converted time: 2 s in a 1/90000 time
  // base is 180000, and with a startDts of 9000 the target is 189000.
  std::int64_t target = startDts + StreamTimeFromTicks(time, formatContext->streams[stream]->time_base);
  return DecodeToSlot0(300, target, 256);
}
