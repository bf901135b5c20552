/*
 * Converts a media file or a stream source into an MP4 or ASF file in two phases. Preparing checks
 * the profile, opens the source, its decoders and the encoders, and turns a failure into a reason
 * and message in the result. Running pulls packets or samples, decodes them where needed, fits
 * pictures to the output size and frame rate and sound to the encoder's format and frame size, and
 * writes a temporary file that is renamed at the end. One Job carries the state of both phases and
 * can run once; a failed or canceled run discards its output.
 */
#include "platform/media/transcoder.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/media/ffmpeg_util.h"

namespace vp::media {

using namespace detail;

namespace {

// Thrown while preparing and caught in MediaTranscoder::Prepare, which copies both fields into the
// result. It does not derive from std::exception, so it needs a catch clause of its own.
struct FailedPrepare {
  TranscodeFailureReason reason;
  std::string message;
};

// For the prepare phase: the caller gets a result with a reason instead of an exception. Code
// reached from Job::Run has to use Fail, because nothing there translates a FailedPrepare.
[[noreturn]] void Refuse(TranscodeFailureReason r, std::string msg) { throw FailedPrepare{r, std::move(msg)}; }

[[noreturn]] void Fail(HRESULT hr, const std::string& msg) { throw PlatformError(hr, msg); }

// FFmpeg calls report errors as negative numbers; zero and positive values, such as a count of
// converted samples, pass.
void Check(int err, const char* what) {
  if (err < 0) Fail(E_FAIL, std::string(what) + ": " + AvErrorText(err));
}

// The FFmpeg call wants the address of a pointer so that it can null it. Here that is the by-value
// parameter, which is enough because the unique_ptr is already letting go of it.
struct FormatInDeleter {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Builds the two-byte AAC decoder configuration for a stream source that gives none: object type,
// index of the sample rate, channel count. For 48000 Hz stereo the index is 3, so v is 4096 + 384
// + 16 = 0x1190 and the bytes are 0x11, 0x90.
std::vector<std::uint8_t> AacConfig(unsigned rate, unsigned channels) {
  static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  // A rate missing from the table keeps index 4, which is 44100.
  unsigned idx = 4;
  for (unsigned i = 0; i < 13; ++i)
    if (rates[i] == rate) idx = i;
  unsigned v = (2u << 11) | (idx << 7) | ((channels & 15u) << 3);  // AAC LC
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

struct QualitySize {
  int w, h, fps, videoBitrate;
};

// Auto yields zeros, and OpenVideoEncoder reads a zero size or frame rate as "take it from the
// source" and a zero bitrate as "use the encoder's fallback".
QualitySize SizeOf(VideoEncodingQuality q) {
  switch (q) {
    case VideoEncodingQuality::HD1080p: return {1920, 1080, 30, 15'000'000};
    case VideoEncodingQuality::HD720p: return {1280, 720, 30, 10'000'000};
    case VideoEncodingQuality::Wvga: return {800, 480, 30, 2'000'000};
    case VideoEncodingQuality::Ntsc: return {720, 480, 30, 2'000'000};
    case VideoEncodingQuality::Pal: return {720, 576, 25, 2'000'000};
    case VideoEncodingQuality::Vga: return {640, 480, 30, 1'500'000};
    case VideoEncodingQuality::Qvga: return {320, 240, 30, 700'000};
    case VideoEncodingQuality::Auto: break;
  }
  return {0, 0, 0, 0};
}

MediaEncodingProfile MakeProfile(VideoEncodingQuality q, const char* container, const char* video, const char* audio,
                                 std::uint32_t audioRate) {
  MediaEncodingProfile p;
  p.Container.Subtype = container;
  QualitySize s = SizeOf(q);
  VideoEncodingProperties v;
  v.Subtype = video;
  v.Width = static_cast<std::uint32_t>(s.w);
  v.Height = static_cast<std::uint32_t>(s.h);
  v.Bitrate = static_cast<std::uint32_t>(s.videoBitrate);
  // For Auto this is 0/1; the zero numerator is what makes the encoder follow the source's rate.
  v.FrameRate = {static_cast<std::uint32_t>(s.fps), 1};
  p.Video = v;
  AudioEncodingProperties a;
  a.Subtype = audio;
  a.SampleRate = audioRate;
  a.ChannelCount = 2;
  a.BitsPerSample = 16;
  a.Bitrate = 192'000;
  p.Audio = a;
  return p;
}

// Together with the process id it keeps the temporary names of transcodes in one process apart,
// even when they share a destination.
std::atomic<unsigned> g_tempCounter{0};

}  // namespace

// The container and its subtypes have to form a set that CheckProfile accepts: MPEG4 goes with
// H264 and Aac, ASF with Wmv2 and Wma2.
MediaEncodingProfile MediaEncodingProfile::CreateMp4(VideoEncodingQuality quality) {
  return MakeProfile(quality, "MPEG4", Subtypes::H264, Subtypes::Aac, 48000);
}

MediaEncodingProfile MediaEncodingProfile::CreateWmv(VideoEncodingQuality quality) {
  return MakeProfile(quality, "ASF", Subtypes::Wmv2, Subtypes::Wma2, 44100);
}

// One prepared transcode: the opened source, the opened encoders and, while it
// runs, the output.
struct PrepareTranscodeResult::Job {
  std::string destination;
  MediaEncodingProfile profile;
  MediaVideoProcessingAlgorithm algorithm = MediaVideoProcessingAlgorithm::Default;
  // Set by the first run and not cleared again, since a run uses up the source position and the
  // encoders.
  std::atomic<bool> used{false};

  // Source: a file...
  std::unique_ptr<AVFormatContext, FormatInDeleter> in;
  // Stream indexes in the file, -1 for none. A packet's stream index is not negative, so RunFile
  // passes over the packets of a stream set to -1.
  int inVideo = -1, inAudio = -1;
  TimeSpan origin = 0;  // ticks of the file's start
  // ... or a stream source.
  Ref<MediaStreamSource> mss;
  Ref<IMediaStreamDescriptor> mssVideo, mssAudio;
  // NONE means the samples are compressed and go through vdec; the same holds for rawSample and
  // adec.
  AVPixelFormat rawPixel = AV_PIX_FMT_NONE;  // uncompressed video of the stream source
  AVSampleFormat rawSample = AV_SAMPLE_FMT_NONE;
  int rawWidth = 0, rawHeight = 0, rawRate = 0, rawChannels = 0;
  // 0 when unknown; progress then stays at 0 until the end.
  TimeSpan duration = 0;

  CodecCtxPtr vdec, adec;  // null for uncompressed stream-source input
  // Units of the timestamps the decoders hand out: the stream's own time base for a file, ticks
  // for a stream source.
  AVRational vInTb{1, 1}, aInTb{1, 1};

  // Encoders.
  const AVOutputFormat* ofmt = nullptr;
  CodecCtxPtr venc, aenc;
  AVRational fps{0, 1};
  TimeSpan sourceFrameTicks = 0;  // how long a picture of the source lasts when it does not say

  // Running state.
  AVFormatContext* out = nullptr;
  std::string tempPath;
  AVStream* vst = nullptr;
  AVStream* ast = nullptr;
  std::unique_ptr<SwsContext, SwsDeleter> sws;
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  int swrInRate = 0, swrInFormat = -1;
  AVChannelLayout swrInLayout{};
  std::unique_ptr<AVAudioFifo, FifoDeleter> fifo;
  // Number of pictures sent to the encoder so far, and also the pts of the next one, because the
  // encoder's time base is one frame.
  std::int64_t nextVideoIndex = 0;
  // Samples sent to the encoder so far, used as the pts of the next audio frame in a time base of
  // 1/sample rate.
  std::int64_t audioSamplesOut = 0;
  // The latest picture, already scaled, waiting until its end is known.
  FramePtr lastVideo;
  TimeSpan lastVideoEnd = -1;
  // Latest source time seen in either stream. It does not go back, and it feeds the progress and
  // stands in for missing audio timestamps.
  TimeSpan reached = 0;
  double lastProgress = -1;
  TranscodeProgressHandler progress;
  CancellationToken token;

  // The output context is a raw pointer and the channel layout may own memory, so both need
  // explicit release; the other FFmpeg objects free themselves.
  ~Job() {
    CloseOutput();
    av_channel_layout_uninit(&swrInLayout);
  }

  // Can be called repeatedly: after the first call out is null. Run closes the file itself
  // beforehand to see the error, which leaves pb null here.
  void CloseOutput() {
    if (!out) return;
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    out = nullptr;
  }

  // --- prepare ---

  void OpenFileSource(const std::string& path) {
    AVFormatContext* f = nullptr;
    int r = avformat_open_input(&f, path.c_str(), nullptr, nullptr);
    if (r < 0) Refuse(TranscodeFailureReason::Unknown, "Cannot open " + path + ": " + AvErrorText(r));
    // Takes ownership before the next call that can throw, so that a refusal still closes the
    // file.
    in.reset(f);
    r = avformat_find_stream_info(f, nullptr);
    if (r < 0) Refuse(TranscodeFailureReason::Unknown, "Cannot read the streams: " + AvErrorText(r));
    // Some files do not start at zero. With a start of 1.4 s, a frame stamped 2.4 s lands at 1.0 s
    // in the output, because FrameTime subtracts this origin.
    if (f->start_time != AV_NOPTS_VALUE) origin = av_rescale_q(f->start_time, AV_TIME_BASE_Q, kTickBase);
    if (f->duration > 0) duration = av_rescale_q(f->duration, AV_TIME_BASE_Q, kTickBase);
    inVideo = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    inAudio = av_find_best_stream(f, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (inVideo == AVERROR_DECODER_NOT_FOUND || inAudio == AVERROR_DECODER_NOT_FOUND)
      Refuse(TranscodeFailureReason::CodecNotFound, "No decoder for a stream of the source.");
    // Folds FFmpeg's various negative error codes into the one value that means no stream.
    if (inVideo < 0) inVideo = -1;
    if (inAudio < 0) inAudio = -1;
    // Cover art is stored as a video stream holding a single picture; dropping it lets a song with
    // a cover count as audio only.
    if (inVideo >= 0 && f->streams[inVideo]->disposition & AV_DISPOSITION_ATTACHED_PIC) inVideo = -1;
  }

  static CodecCtxPtr OpenDecoder(const AVCodecParameters* par, AVRational tb) {
    const AVCodec* c = avcodec_find_decoder(par->codec_id);
    if (!c) Refuse(TranscodeFailureReason::CodecNotFound, std::string("No decoder for ") + avcodec_get_name(par->codec_id));
    CodecCtxPtr ctx(avcodec_alloc_context3(c));
    avcodec_parameters_to_context(ctx.get(), par);
    // Tells the decoder the unit of the packet timestamps, which it needs when it adjusts them or
    // derives a frame's best-effort time.
    ctx->pkt_timebase = tb;
    int r = avcodec_open2(ctx.get(), c, nullptr);
    if (r < 0) Refuse(TranscodeFailureReason::CodecNotFound, "Cannot open the decoder: " + AvErrorText(r));
    return ctx;
  }

  // Drops the streams the profile does not encode. With the index at -1, HasVideo or HasAudio
  // turns false, so no encoder is opened and no decoder runs for them.
  void OpenFileDecoders(bool wantVideo, bool wantAudio) {
    if (!wantVideo) inVideo = -1;
    if (!wantAudio) inAudio = -1;
    if (inVideo >= 0) {
      vInTb = in->streams[inVideo]->time_base;
      vdec = OpenDecoder(in->streams[inVideo]->codecpar, vInTb);
    }
    if (inAudio >= 0) {
      aInTb = in->streams[inAudio]->time_base;
      adec = OpenDecoder(in->streams[inAudio]->codecpar, aInTb);
    }
  }

  // Takes the first selected descriptor of each kind and decides how its samples are read: known
  // uncompressed subtypes set rawPixel or rawSample and are used directly, while other subtypes
  // need a decoder built from the descriptor's properties.
  void OpenStreamSource(bool wantVideo, bool wantAudio) {
    duration = mss->Duration;
    for (auto& d : mss->Descriptors()) {
      if (!d->IsSelected) continue;
      if (d->Kind() == MediaStreamKind::Video && !mssVideo) mssVideo = d;
      if (d->Kind() == MediaStreamKind::Audio && !mssAudio) mssAudio = d;
    }
    if (!wantVideo) mssVideo = nullptr;
    if (!wantAudio) mssAudio = nullptr;
    // Sample timestamps are given in ticks, so no stream time base applies.
    vInTb = aInTb = kTickBase;
    if (mssVideo) {
      auto& p = static_cast<VideoStreamDescriptor&>(*mssVideo).EncodingProperties();
      rawWidth = static_cast<int>(p.Width);
      rawHeight = static_cast<int>(p.Height);
      if (p.Subtype == Subtypes::Bgra8) rawPixel = AV_PIX_FMT_BGRA;
      else if (p.Subtype == Subtypes::Nv12) rawPixel = AV_PIX_FMT_NV12;
      else if (p.Subtype == Subtypes::Iyuv) rawPixel = AV_PIX_FMT_YUV420P;
      if (rawPixel != AV_PIX_FMT_NONE) {
        if (rawWidth <= 0 || rawHeight <= 0) Refuse(TranscodeFailureReason::Unknown, "The video stream has no frame size.");
      } else {
        AVCodecID id = CodecForSubtype(p.Subtype);
        if (id == AV_CODEC_ID_NONE) Refuse(TranscodeFailureReason::CodecNotFound, "Unknown video subtype " + p.Subtype);
        AVCodecParameters* par = avcodec_parameters_alloc();
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = id;
        par->width = rawWidth;
        par->height = rawHeight;
        SetExtra(par, p.FormatUserData);
        // The parameters are a plain allocation, so they have to be freed on the throwing path as
        // well as on the normal one.
        try {
          vdec = OpenDecoder(par, kTickBase);
        } catch (...) {
          avcodec_parameters_free(&par);
          throw;
        }
        avcodec_parameters_free(&par);
      }
    }
    if (mssAudio) {
      auto& p = static_cast<AudioStreamDescriptor&>(*mssAudio).EncodingProperties();
      rawRate = static_cast<int>(p.SampleRate);
      // A channel count of 0 is taken as mono, which also keeps the division in OnSample away from
      // zero.
      rawChannels = static_cast<int>(std::max(1u, p.ChannelCount));
      if (p.Subtype == Subtypes::Float) rawSample = AV_SAMPLE_FMT_FLT;
      else if (p.Subtype == Subtypes::Pcm && p.BitsPerSample == 16) rawSample = AV_SAMPLE_FMT_S16;
      if (rawSample != AV_SAMPLE_FMT_NONE) {
        if (rawRate <= 0) Refuse(TranscodeFailureReason::Unknown, "The audio stream has no sample rate.");
      } else {
        AVCodecID id = CodecForSubtype(p.Subtype);
        if (id == AV_CODEC_ID_NONE) Refuse(TranscodeFailureReason::CodecNotFound, "Unknown audio subtype " + p.Subtype);
        AVCodecParameters* par = avcodec_parameters_alloc();
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = id;
        par->sample_rate = rawRate;
        av_channel_layout_default(&par->ch_layout, rawChannels);
        std::vector<std::uint8_t> extra = p.FormatUserData;
        if (extra.empty() && p.Subtype == Subtypes::Aac) extra = AacConfig(p.SampleRate, p.ChannelCount);
        SetExtra(par, extra);
        try {
          adec = OpenDecoder(par, kTickBase);
        } catch (...) {
          avcodec_parameters_free(&par);
          throw;
        }
        avcodec_parameters_free(&par);
      }
    }
  }

  // FFmpeg requires zeroed padding behind the extra data because its bit readers may read past the
  // end. The block must come from FFmpeg's allocator, since avcodec_parameters_free releases it.
  // The padding is not counted in extradata_size.
  static void SetExtra(AVCodecParameters* par, const std::vector<std::uint8_t>& extra) {
    if (extra.empty()) return;
    par->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(par->extradata, extra.data(), extra.size());
    par->extradata_size = static_cast<int>(extra.size());
  }

  bool HasVideo() const { return inVideo >= 0 || mssVideo != nullptr; }
  bool HasAudio() const { return inAudio >= 0 || mssAudio != nullptr; }

  // Requires HasVideo. The rate can come back as zero when the source does not state one;
  // OpenVideoEncoder tests for that.
  void SourceVideoFormat(int* w, int* h, AVRational* rate) const {
    if (inVideo >= 0) {
      AVStream* s = in->streams[inVideo];
      *w = s->codecpar->width;
      *h = s->codecpar->height;
      *rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
    } else {
      auto& p = static_cast<VideoStreamDescriptor&>(*mssVideo).EncodingProperties();
      *w = rawWidth;
      *h = rawHeight;
      *rate = AVRational{static_cast<int>(p.FrameRate.Numerator), static_cast<int>(std::max(1u, p.FrameRate.Denominator))};
    }
  }

  // Requires HasAudio. For a compressed stream source the opened decoder is asked rather than the
  // descriptor, since the codec configuration may have set a different rate or layout.
  void SourceAudioFormat(int* rate, int* channels) const {
    if (inAudio >= 0) {
      *rate = in->streams[inAudio]->codecpar->sample_rate;
      *channels = in->streams[inAudio]->codecpar->ch_layout.nb_channels;
    } else {
      *rate = adec ? adec->sample_rate : rawRate;
      *channels = adec ? adec->ch_layout.nb_channels : rawChannels;
    }
  }

  // Checks the container and codecs of the profile before the source is opened.
  void CheckProfile() {
    const std::string& c = profile.Container.Subtype;
    if (c == "MPEG4") ofmt = av_guess_format("mp4", nullptr, nullptr);
    else if (c == "ASF") ofmt = av_guess_format("asf", nullptr, nullptr);
    else Refuse(TranscodeFailureReason::InvalidProfile, "Unsupported container " + c);
    if (!ofmt) Refuse(TranscodeFailureReason::CodecNotFound, "No muxer for " + c);
    if (!profile.Video && !profile.Audio) Refuse(TranscodeFailureReason::InvalidProfile, "The profile has no streams.");
    // Each container takes exactly one video and one audio subtype here, so a single flag picks
    // the expected pair.
    bool mp4 = c == "MPEG4";
    if (profile.Video) {
      const std::string& s = profile.Video->Subtype;
      if (s != (mp4 ? Subtypes::H264 : Subtypes::Wmv2))
        Refuse(TranscodeFailureReason::InvalidProfile, "Video subtype " + s + " does not fit the container " + c);
    }
    if (profile.Audio) {
      const std::string& s = profile.Audio->Subtype;
      if (s != (mp4 ? Subtypes::Aac : Subtypes::Wma2))
        Refuse(TranscodeFailureReason::InvalidProfile, "Audio subtype " + s + " does not fit the container " + c);
    }
  }

  // Fills in what the profile leaves at zero from the source, then opens the encoder. It needs
  // ofmt from CheckProfile and an opened source. Options and flags have to be set before
  // avcodec_open2, which reads them.
  void OpenVideoEncoder() {
    const VideoEncodingProperties& v = *profile.Video;
    bool h264 = v.Subtype == Subtypes::H264;
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "wmv2");
    if (!codec) Refuse(TranscodeFailureReason::CodecNotFound, "No encoder for " + v.Subtype);
    int sw = 0, sh = 0;
    AVRational srate{0, 1};
    SourceVideoFormat(&sw, &sh, &srate);
    int w = v.Width ? static_cast<int>(v.Width) : sw;
    int h = v.Height ? static_cast<int>(v.Height) : sh;
    // YUV 4:2:0 stores color at half width and height, so odd sizes are refused, also when they
    // come from the source: an 853x480 file with no size in the profile does not pass.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || (w & 1) || (h & 1))
      Refuse(TranscodeFailureReason::InvalidProfile, "Invalid frame size " + std::to_string(w) + "x" + std::to_string(h));
    if (v.FrameRate.Numerator) {
      if (v.FrameRate.Denominator == 0) Refuse(TranscodeFailureReason::InvalidProfile, "Invalid frame rate.");
      av_reduce(&fps.num, &fps.den, v.FrameRate.Numerator, v.FrameRate.Denominator, 1 << 30);
    } else {
      fps = srate.num > 0 && srate.den > 0 ? srate : AVRational{30, 1};
    }
    if (av_q2d(fps) < 0.01 || av_q2d(fps) > 240) Refuse(TranscodeFailureReason::InvalidProfile, "Invalid frame rate.");
    // Falls back to the output frame rate when the source rate is unknown, so a picture without a
    // duration still gets one.
    sourceFrameTicks = av_rescale_q(1, av_inv_q(srate.num > 0 && srate.den > 0 ? srate : fps), kTickBase);

    venc.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = venc.get();
    e->width = w;
    e->height = h;
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    // One unit is one output frame, which lets EmitVideoUntil use the plain frame number as pts.
    e->time_base = av_inv_q(fps);
    e->framerate = fps;
    e->sample_aspect_ratio = AVRational{1, 1};
    // Such containers keep the codec headers once in the file header rather than in the packets,
    // so the encoder must put them in its extradata, which OpenOutput copies to the stream.
    if (ofmt->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    auto prop = [&](const char* key) -> std::optional<std::int32_t> {
      auto it = profile.VideoEncoderProperties.find(key);
      if (it == profile.VideoEncoderProperties.end()) return std::nullopt;
      return it->second;
    };
    auto quality = prop(EncoderPropertyKeys::Quality);
    bool qualityBased = prop(EncoderPropertyKeys::RateControlMode).value_or(-1) == 3;
    if (auto maxRate = prop(EncoderPropertyKeys::MaxBitRate); maxRate && *maxRate > 0) {
      e->rc_max_rate = *maxRate;
      // The buffer holds two seconds at the maximum rate. The product is computed in 64 bits
      // because 1,500,000,000 doubled would overflow an int; it is then capped at INT32_MAX.
      e->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(2LL * *maxRate, INT32_MAX));
    }
    if (h264) {
      const char* prof = nullptr;
      switch (v.ProfileId) {
        case H264ProfileIds::Baseline: prof = "baseline"; break;
        case H264ProfileIds::Main: prof = "main"; break;
        case H264ProfileIds::High: prof = "high"; break;
        case -1: break;
        default: Refuse(TranscodeFailureReason::InvalidProfile, "Unsupported H.264 profile " + std::to_string(v.ProfileId));
      }
      if (prof) av_opt_set(e->priv_data, "profile", prof, 0);
      int speed = prop(EncoderPropertyKeys::QualityVsSpeed).value_or(50);
      // Without the property the speed counts as 50, which selects "fast"; 67 and above gives
      // "slow" and below 34 "veryfast".
      av_opt_set(e->priv_data, "preset", speed >= 67 ? "slow" : speed >= 34 ? "fast" : "veryfast", 0);
      if (qualityBased || v.Bitrate == 0) {
        // Maps quality 0..100 onto CRF, where lower is better: 0 gives 51, 50 gives 30.5 and 100
        // gives 10. Values outside the range are clamped, and without a quality property 23 is
        // used.
        double crf = quality ? 51.0 - 0.41 * std::clamp(*quality, 0, 100) : 23.0;
        av_opt_set_double(e->priv_data, "crf", crf, 0);
      } else {
        e->bit_rate = v.Bitrate;
      }
    } else {
      e->bit_rate = v.Bitrate ? v.Bitrate : 2'000'000;
      if (qualityBased && quality) {
        e->flags |= AV_CODEC_FLAG_QSCALE;
        // Maps quality 0..100 onto the quantizer: 0 gives 31 (coarsest), 100 gives 2 (finest).
        // FFmpeg expects the value in lambda units, hence the factor.
        e->global_quality = static_cast<int>(FF_QP2LAMBDA * (31 - 0.29 * std::clamp(*quality, 0, 100)));
      }
      // Roughly one second between key frames in steps of 12: 30 fps gives 12 * 2 = 24, and rates
      // below 24 fps give 12.
      e->gop_size = 12 * std::max(1, static_cast<int>(av_q2d(fps) / 12));
    }
    int r = avcodec_open2(e, codec, nullptr);
    if (r < 0) Refuse(TranscodeFailureReason::InvalidProfile, "Cannot open the video encoder: " + AvErrorText(r));
  }

  void OpenAudioEncoder() {
    const AudioEncodingProperties& a = *profile.Audio;
    bool aac = a.Subtype == Subtypes::Aac;
    const AVCodec* codec = avcodec_find_encoder_by_name(aac ? "aac" : "wmav2");
    if (!codec) Refuse(TranscodeFailureReason::CodecNotFound, "No encoder for " + a.Subtype);
    int srate = 0, sch = 0;
    SourceAudioFormat(&srate, &sch);
    int rate = a.SampleRate ? static_cast<int>(a.SampleRate) : srate;
    // Without a channel count in the profile, surround sound is mixed down to stereo and mono
    // stays mono.
    int ch = a.ChannelCount ? static_cast<int>(a.ChannelCount) : std::min(sch, 2);
    if (rate <= 0 || ch <= 0 || ch > (aac ? 8 : 2))
      Refuse(TranscodeFailureReason::InvalidProfile, "Invalid audio format.");
    aenc.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = aenc.get();
    e->sample_rate = rate;
    av_channel_layout_default(&e->ch_layout, ch);
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->bit_rate = a.Bitrate ? a.Bitrate : 128'000;
    e->time_base = AVRational{1, rate};
    if (ofmt->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(e, codec, nullptr);
    if (r < 0) Refuse(TranscodeFailureReason::InvalidProfile, "Cannot open the audio encoder: " + AvErrorText(r));
    // Four encoder frames are a starting size; the FIFO grows by itself when more is written.
    fifo.reset(av_audio_fifo_alloc(e->sample_fmt, ch, std::max(e->frame_size, 1024) * 4));
  }

  // The order matters: CheckProfile sets the muxer format whose flags the encoders read, and the
  // encoders take missing sizes and rates from the opened source. A source that lacks one of the
  // profile's streams is still accepted as long as the other is there.
  void Prepare(const std::string& file) {
    CheckProfile();
    if (mss) OpenStreamSource(profile.Video.has_value(), profile.Audio.has_value());
    else {
      OpenFileSource(file);
      OpenFileDecoders(profile.Video.has_value(), profile.Audio.has_value());
    }
    if (!HasVideo() && !HasAudio())
      Refuse(TranscodeFailureReason::Unknown, "The source has no stream the profile encodes.");
    if (HasVideo()) OpenVideoEncoder();
    if (HasAudio()) OpenAudioEncoder();
  }

  // --- transcode ---

  void Report(bool done) {
    if (!progress) return;
    // Capped at 99.9 so that 100 is reported solely by the final call, after the rename.
    double p = done ? 100.0 : duration > 0 ? std::clamp(100.0 * static_cast<double>(reached) / duration, 0.0, 99.9) : 0.0;
    // Limits the handler to steps of at least one point: after 12.0, a value of 12.6 is held back
    // and 13.0 goes out. The initial -1 lets the first report through.
    if (!done && lastProgress >= 0 && p < lastProgress + 1.0) return;
    lastProgress = p;
    progress(p);
  }

  void CheckCanceled() {
    if (token.IsCanceled()) throw TaskCanceledError();
  }

  // Takes packets until the encoder wants more input (EAGAIN) or has been flushed (EOF). Both end
  // the loop normally.
  void WritePackets(AVCodecContext* enc, AVStream* st) {
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      int r = avcodec_receive_packet(enc, pkt.get());
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
      Check(r, "Encoding failed");
      // The muxer may replace the stream's time base when it writes the header, so the encoder's
      // units have to be converted here.
      av_packet_rescale_ts(pkt.get(), enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      // The call takes over the packet's data and leaves pkt blank, so the same packet serves the
      // next round.
      Check(av_interleaved_write_frame(out, pkt.get()), "Writing failed");
    }
  }

  // A null frame begins the flush: the encoder then gives up its delayed packets and accepts no
  // more frames.
  void Encode(AVCodecContext* enc, AVStream* st, AVFrame* f) {
    Check(avcodec_send_frame(enc, f), "Encoding failed");
    WritePackets(enc, st);
  }

  void OpenOutput() {
    namespace fs = std::filesystem;
    fs::path dest(destination);
    fs::path dir = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
    // The file sits beside the destination so that the final rename stays within one directory.
    // For /a/clip.mp4 with process id 4242 and counter 0 it is /a/.clip.mp4.4242-0.part.
    tempPath = (dir / ("." + dest.filename().string() + "." + std::to_string(::getpid()) + "-" +
                       std::to_string(g_tempCounter++) + ".part"))
                   .string();
    // The format is passed explicitly because the .part ending says nothing about the container.
    Check(avformat_alloc_output_context2(&out, ofmt, nullptr, tempPath.c_str()), "Cannot create the output");
    if (venc) {
      vst = avformat_new_stream(out, nullptr);
      Check(avcodec_parameters_from_context(vst->codecpar, venc.get()), "Video stream");
      vst->time_base = venc->time_base;
      vst->avg_frame_rate = fps;
      vst->sample_aspect_ratio = venc->sample_aspect_ratio;
    }
    if (aenc) {
      ast = avformat_new_stream(out, nullptr);
      Check(avcodec_parameters_from_context(ast->codecpar, aenc.get()), "Audio stream");
      ast->time_base = aenc->time_base;
    }
    int r = avio_open(&out->pb, tempPath.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) Fail(r == AVERROR(EACCES) ? E_ACCESSDENIED : r == AVERROR(ENOENT) ? HR_PATH_NOT_FOUND : E_FAIL,
                    "Cannot write " + tempPath + ": " + AvErrorText(r));
    Check(avformat_write_header(out, nullptr), "Cannot write the header");
  }

  // The first output frame at or after `t` ticks (within a hundredth of a frame).
  std::int64_t FrameIndexAt(TimeSpan t) const {
    // Time conversion rounds, and a picture a hair late would otherwise slip a whole frame. In
    // frames: a time of 1.005 becomes 0.995 and rounds up to index 1, while 1.5 becomes 1.49 and
    // gives index 2.
    TimeSpan tolerance = av_rescale_q(1, venc->time_base, kTickBase) / 100;
    return av_rescale_q_rnd(std::max<TimeSpan>(t - tolerance, 0), kTickBase, venc->time_base,
                            static_cast<AVRounding>(AV_ROUND_UP | AV_ROUND_PASS_MINMAX));
  }

  // A decoded picture at `t` ticks from the start lasting `dur` (0 = unknown).
  // Each output frame shows the picture that is on screen at its time, so
  // pictures are repeated or dropped to fit the output frame rate; a picture
  // is encoded once the next one (or the end) tells how long it lasts.
  void OnVideo(AVFrame* f, TimeSpan t, TimeSpan dur) {
    // The new picture's time ends the previous one. From 15 to 30 fps, the second picture gives
    // index 2, so the first is encoded twice. From 60 to 30 fps, pictures begin at 0, 0.5 and 1.0
    // output frames; the third again gives index 1, so the second is dropped.
    if (lastVideo) EmitVideoUntil(FrameIndexAt(t));
    lastVideoEnd = t + (dur > 0 ? dur : sourceFrameTicks);
    reached = std::max(reached, t);
    int flags = algorithm == MediaVideoProcessingAlgorithm::MrfCrf444
                    ? SWS_LANCZOS | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT
                    : SWS_BICUBIC;
    // Reuses the context while size and format stay the same, and otherwise frees it and makes a
    // new one. Ownership is released first because the call may free the old pointer itself.
    sws.reset(sws_getCachedContext(sws.release(), f->width, f->height, static_cast<AVPixelFormat>(f->format),
                                   venc->width, venc->height, venc->pix_fmt, flags, nullptr, nullptr, nullptr));
    if (!sws) Fail(MF_E_INVALIDMEDIATYPE, "Cannot convert the pictures of the source.");
    // The scaled copy gets its own buffer, since the input frame may borrow memory that is gone by
    // the time this picture is encoded.
    FramePtr scaled(av_frame_alloc());
    scaled->format = venc->pix_fmt;
    scaled->width = venc->width;
    scaled->height = venc->height;
    Check(av_frame_get_buffer(scaled.get(), 0), "Out of memory");
    sws_scale(sws.get(), f->data, f->linesize, 0, f->height, scaled->data, scaled->linesize);
    lastVideo = std::move(scaled);
  }

  // Sends the waiting picture for each output index before endIndex. An index already passed does
  // nothing, so source timestamps that step back cannot make the output pts go back. If the first
  // picture starts late, the indexes before it show that picture too.
  void EmitVideoUntil(std::int64_t endIndex) {
    while (nextVideoIndex < endIndex) {
      lastVideo->pts = nextVideoIndex++;
      // Clears the type so that the encoder chooses it for each repetition.
      lastVideo->pict_type = AV_PICTURE_TYPE_NONE;
      Encode(venc.get(), vst, lastVideo.get());
    }
  }

  void FinishVideo() {
    if (!venc) return;
    // At least one frame is written, so that a very short source still yields a picture.
    if (lastVideo) EmitVideoUntil(std::max<std::int64_t>(FrameIndexAt(lastVideoEnd), 1));
    Encode(venc.get(), vst, nullptr);
  }

  // The time t just advances the progress; the sound's place in the output follows from the count
  // of samples encoded. The resampler is rebuilt whenever the rate, sample format or channel
  // layout of the input changes.
  void OnAudio(AVFrame* f, TimeSpan t) {
    if (f->nb_samples <= 0) return;
    reached = std::max(reached, t);
    if (!swr || swrInRate != f->sample_rate || swrInFormat != f->format ||
        av_channel_layout_compare(&swrInLayout, &f->ch_layout) != 0) {
      // Samples still held by the old resampler would be lost with it, so they move to the FIFO
      // first.
      if (swr) DrainResampler();
      SwrContext* s = nullptr;
      Check(swr_alloc_set_opts2(&s, &aenc->ch_layout, aenc->sample_fmt, aenc->sample_rate, &f->ch_layout,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr),
            "Audio conversion");
      swr.reset(s);
      Check(swr_init(s), "Audio conversion");
      swrInRate = f->sample_rate;
      swrInFormat = f->format;
      av_channel_layout_uninit(&swrInLayout);
      av_channel_layout_copy(&swrInLayout, &f->ch_layout);
    }
    Resample(const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
    EncodeFifo(false);
  }

  void Resample(const std::uint8_t** data, int n) {
    // An upper bound that includes samples delayed inside the resampler; the real number comes
    // from swr_convert. Null data with a count of 0 asks for the delayed rest, which is how
    // DrainResampler uses this.
    int cap = swr_get_out_samples(swr.get(), n);
    if (cap <= 0) return;
    FramePtr tmp(av_frame_alloc());
    tmp->format = aenc->sample_fmt;
    tmp->nb_samples = cap;
    av_channel_layout_copy(&tmp->ch_layout, &aenc->ch_layout);
    tmp->sample_rate = aenc->sample_rate;
    Check(av_frame_get_buffer(tmp.get(), 0), "Out of memory");
    int got = swr_convert(swr.get(), tmp->extended_data, cap, data, n);
    Check(got, "Audio conversion");
    if (got > 0) av_audio_fifo_write(fifo.get(), reinterpret_cast<void**>(tmp->extended_data), got);
  }

  void DrainResampler() {
    if (swr) Resample(nullptr, 0);
  }

  // Cuts the FIFO into frames of the size the encoder demands. With 2500 samples waiting and a
  // size of 1024, two frames go out and 452 samples stay; with all set, these follow as a short
  // last frame, which encoders accept solely at the end.
  void EncodeFifo(bool all) {
    int fs = aenc->frame_size > 0 ? aenc->frame_size : 1024;
    while (av_audio_fifo_size(fifo.get()) >= fs || (all && av_audio_fifo_size(fifo.get()) > 0)) {
      int n = std::min(fs, av_audio_fifo_size(fifo.get()));
      FramePtr fr(av_frame_alloc());
      fr->format = aenc->sample_fmt;
      fr->nb_samples = n;
      av_channel_layout_copy(&fr->ch_layout, &aenc->ch_layout);
      fr->sample_rate = aenc->sample_rate;
      Check(av_frame_get_buffer(fr.get(), 0), "Out of memory");
      av_audio_fifo_read(fifo.get(), reinterpret_cast<void**>(fr->extended_data), n);
      fr->pts = audioSamplesOut;
      audioSamplesOut += n;
      Encode(aenc.get(), ast, fr.get());
    }
  }

  // The order counts: the resampler's rest goes into the FIFO, the FIFO's rest into the encoder,
  // and then the encoder is flushed.
  void FinishAudio() {
    if (!aenc) return;
    DrainResampler();
    EncodeFifo(true);
    Encode(aenc.get(), ast, nullptr);
  }

  // Returns ticks from the start of the source. A negative result, from a missing timestamp or one
  // before the origin, makes Decode substitute a time.
  TimeSpan FrameTime(const AVFrame* f, AVRational tb) const {
    std::int64_t ts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
    if (ts == AV_NOPTS_VALUE) return -1;
    return av_rescale_q(ts, tb, kTickBase) - (mss ? 0 : origin);
  }

  // Decodes what the decoder has (a null packet drains it).
  void Decode(AVCodecContext* dec, const AVPacket* pkt, bool video) {
    int r = avcodec_send_packet(dec, pkt);
    if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return;  // a damaged packet is skipped
    FramePtr f(av_frame_alloc());
    // Taking frames until none is left makes room in the decoder for the next packet.
    while (avcodec_receive_frame(dec, f.get()) >= 0) {
      AVRational tb = video ? vInTb : aInTb;
      TimeSpan t = FrameTime(f.get(), tb);
      if (video) {
        // Without a usable time, a picture is placed at the next output frame, and sound at the
        // furthest time reached.
        if (t < 0) t = nextVideoIndex > 0 ? av_rescale_q(nextVideoIndex, venc->time_base, kTickBase) : 0;
        OnVideo(f.get(), t, f->pkt_duration > 0 ? av_rescale_q(f->pkt_duration, tb, kTickBase) : 0);
      } else {
        OnAudio(f.get(), t < 0 ? reached : t);
      }
      av_frame_unref(f.get());
    }
  }

  void RunFile() {
    PacketPtr pkt(av_packet_alloc());
    for (;;) {
      CheckCanceled();
      int r = av_read_frame(in.get(), pkt.get());
      if (r == AVERROR_EOF) break;
      if (r < 0) Fail(HR_INVALID_DATA, "Reading the source failed: " + AvErrorText(r));
      if (pkt->stream_index == inVideo) Decode(vdec.get(), pkt.get(), true);
      else if (pkt->stream_index == inAudio) Decode(adec.get(), pkt.get(), false);
      av_packet_unref(pkt.get());
      Report(false);
    }
    // Decoders hold frames back for reordering, so both are drained once the file ends; otherwise
    // the last pictures would be missing.
    if (vdec) Decode(vdec.get(), nullptr, true);
    if (adec) Decode(adec.get(), nullptr, false);
  }

  // Compressed samples are copied into a packet, which has the padding decoders need. Uncompressed
  // ones are wrapped in a frame that points straight into the sample's buffer; this works because
  // OnVideo and OnAudio convert the data before they return, while b still holds the buffer.
  void OnSample(bool video, const MediaStreamSample& s) {
    Ref<MediaBuffer> b = s.Buffer();
    if (!b) return;
    AVCodecContext* dec = video ? vdec.get() : adec.get();
    if (dec) {
      PacketPtr pkt(av_packet_alloc());
      Check(av_new_packet(pkt.get(), static_cast<int>(b->Length())), "Out of memory");
      std::memcpy(pkt->data, b->Data(), b->Length());
      pkt->pts = s.Timestamp;
      // A decode timestamp of 0 counts as not given.
      pkt->dts = s.DecodeTimestamp ? s.DecodeTimestamp : AV_NOPTS_VALUE;
      pkt->duration = s.Duration;
      if (s.KeyFrame) pkt->flags |= AV_PKT_FLAG_KEY;
      Decode(dec, pkt.get(), video);
      return;
    }
    FramePtr f(av_frame_alloc());
    if (video) {
      // Rows are taken as tightly packed: a 640x480 NV12 picture needs 460800 bytes. A shorter
      // buffer would be read past its end by the scaler.
      if (static_cast<std::size_t>(av_image_get_buffer_size(rawPixel, rawWidth, rawHeight, 1)) > b->Length())
        Fail(MF_E_INVALID_STREAM_DATA, "A video sample is smaller than its frame.");
      f->format = rawPixel;
      f->width = rawWidth;
      f->height = rawHeight;
      av_image_fill_arrays(f->data, f->linesize, b->Data(), rawPixel, rawWidth, rawHeight, 1);
      OnVideo(f.get(), s.Timestamp, s.Duration);
    } else {
      int bps = av_get_bytes_per_sample(rawSample);
      f->format = rawSample;
      f->sample_rate = rawRate;
      av_channel_layout_default(&f->ch_layout, rawChannels);
      // Counts whole samples per channel and leaves an incomplete tail out: 10 bytes of 16-bit
      // stereo at 4 bytes each make 2.
      f->nb_samples = static_cast<int>(b->Length() / static_cast<std::size_t>(bps * rawChannels));
      f->data[0] = b->Data();
      f->extended_data = f->data;
      f->linesize[0] = static_cast<int>(b->Length());
      OnAudio(f.get(), s.Timestamp);
    }
  }

  void RunStreamSource() {
    auto stop = [this] { return token.IsCanceled(); };
    TimeSpan actual = 0;
    HRESULT hr = mss->RequestStart(TimeSpan{0}, &actual, stop);
    // Checked before hr, so that a request interrupted by the cancellation surfaces as canceled
    // and not as a failure of the source.
    CheckCanceled();
    if (FAILED(hr)) Fail(hr, "The stream source failed to start.");
    struct Pull {
      Ref<IMediaStreamDescriptor> d;
      bool video;
      bool ended = false;
      // End of the latest sample received, in ticks; the stream with the lowest value is served
      // next.
      TimeSpan next = 0;
    };
    std::vector<Pull> pulls;
    if (mssVideo) pulls.push_back({mssVideo, true});
    if (mssAudio) pulls.push_back({mssAudio, false});
    for (;;) {
      CheckCanceled();
      // The stream that is behind is asked next, so the output stays interleaved.
      Pull* p = nullptr;
      // On equal times the earlier entry wins, so video goes before audio. With video at 400 and
      // audio at 213, audio is asked.
      for (auto& q : pulls)
        if (!q.ended && (!p || q.next < p->next)) p = &q;
      if (!p) break;
      Ref<MediaStreamSample> s;
      hr = mss->RequestSample(p->d, &s, stop);
      CheckCanceled();
      if (FAILED(hr)) Fail(hr, "The stream source failed to give a sample.");
      // A null sample marks the end of this stream; its decoder is drained at once while the other
      // stream goes on.
      if (!s) {
        p->ended = true;
        AVCodecContext* dec = p->video ? vdec.get() : adec.get();
        if (dec) Decode(dec, nullptr, p->video);
        continue;
      }
      // Counts at least one tick for a sample without a duration and does not move back, so a
      // stream cannot hold the turn by repeating one timestamp.
      p->next = std::max(p->next, s->Timestamp + std::max<TimeSpan>(s->Duration, 1));
      OnSample(p->video, *s);
      // Comes after OnSample because uncompressed data is read directly from the sample's buffer.
      s->MarkProcessed();
      Report(false);
    }
    mss->NotifyClosed(MediaStreamSourceClosedReason::Done);
  }

  // Both encoders have to be flushed before the trailer, and the file closed before the rename, so
  // the destination receives a complete file or is left to Discard.
  void Run() {
    OpenOutput();
    Report(false);
    if (mss) RunStreamSource();
    else RunFile();
    CheckCanceled();
    FinishVideo();
    FinishAudio();
    Check(av_write_trailer(out), "Cannot finish the output");
    // Closed explicitly because buffered data is written here, so a full disk may show up just
    // now; CloseOutput would drop that error.
    int r = avio_closep(&out->pb);
    if (r < 0) Fail(E_FAIL, "Cannot finish the output: " + AvErrorText(r));
    CloseOutput();
    std::error_code ec;
    std::filesystem::rename(tempPath, destination, ec);
    if (ec) Fail(HRESULT_FROM_WIN32(static_cast<std::uint32_t>(ec.value())), "Cannot rename the output: " + ec.message());
    // An empty path tells Discard that no temporary file is left to remove.
    tempPath.clear();
    Report(true);
  }

  // After a failure or cancellation: no partial output remains, and an empty
  // destination the caller reserved for it goes too.
  void Discard() {
    // The output is closed before its file is removed.
    CloseOutput();
    std::error_code ec;
    if (!tempPath.empty()) std::filesystem::remove(tempPath, ec);
    // A destination with content is left alone, so a failed run does not destroy an earlier file
    // there.
    if (std::filesystem::is_regular_file(destination, ec) && std::filesystem::file_size(destination, ec) == 0)
      std::filesystem::remove(destination, ec);
    if (mss) mss->NotifyClosed(token.IsCanceled() ? MediaStreamSourceClosedReason::Done
                                                  : MediaStreamSourceClosedReason::UnknownError);
  }
};

PrepareTranscodeResult::~PrepareTranscodeResult() = default;

namespace {

void RunJob(const std::shared_ptr<PrepareTranscodeResult::Job>& job, const TranscodeProgressHandler& progress,
            const CancellationToken& token) {
  // The atomic exchange lets one caller through, even from several threads. It stands outside the
  // try block so that a refused second call does not run Discard on the first run's output.
  if (job->used.exchange(true)) Fail(MF_E_INVALIDREQUEST, "The transcode has already run.");
  job->progress = progress;
  job->token = token;
  try {
    job->Run();
  } catch (...) {
    job->Discard();
    throw;
  }
}

}  // namespace

void PrepareTranscodeResult::Transcode(const TranscodeProgressHandler& progress, CancellationToken token) {
  if (!CanTranscode() || !job_) Fail(MF_E_INVALIDREQUEST, "The transcode was not prepared: " + message_);
  auto job = job_;
  RunJob(job, progress, token);
}

Task<void> PrepareTranscodeResult::TranscodeAsync(TranscodeProgressHandler progress, CancellationToken token) {
  // Reports the missing preparation through the task, so callers handle it in the same place as a
  // failure of the run itself.
  if (!CanTranscode() || !job_)
    return TaskFromException<void>(std::make_exception_ptr(
        PlatformError(MF_E_INVALIDREQUEST, "The transcode was not prepared: " + message_)));
  auto job = job_;  // the run keeps the job alive even when this result goes
  return RunTask([job, progress = std::move(progress), token] { RunJob(job, progress, token); });
}

// Shared by the file and stream-source paths; a null mss means file. The result is non-null even
// on failure, and job_ is set solely on success, so a refused job closes its source and codecs
// when this function ends.
Ref<PrepareTranscodeResult> MediaTranscoder::Prepare(const std::string& file, Ref<MediaStreamSource> mss,
                                                     const std::string& destination,
                                                     const MediaEncodingProfile& profile) {
  auto result = std::make_shared<PrepareTranscodeResult>();
  auto job = std::make_shared<PrepareTranscodeResult::Job>();
  job->destination = destination;
  job->profile = profile;
  job->algorithm = VideoProcessingAlgorithm;
  job->mss = std::move(mss);
  try {
    if (destination.empty()) Refuse(TranscodeFailureReason::Unknown, "No destination.");
    job->Prepare(file);
    result->reason_ = TranscodeFailureReason::None;
    result->job_ = std::move(job);
  } catch (const FailedPrepare& f) {
    // These refusals carry their own reason, whereas other exceptions below, such as running out
    // of memory, are reported as Unknown.
    result->reason_ = f.reason;
    result->message_ = f.message;
  } catch (const std::exception& e) {
    result->reason_ = TranscodeFailureReason::Unknown;
    result->message_ = e.what();
  }
  return result;
}

Ref<PrepareTranscodeResult> MediaTranscoder::PrepareFileTranscode(const std::string& source,
                                                                  const std::string& destination,
                                                                  const MediaEncodingProfile& profile) {
  return Prepare(source, nullptr, destination, profile);
}

Ref<PrepareTranscodeResult> MediaTranscoder::PrepareMediaStreamSourceTranscode(Ref<MediaStreamSource> source,
                                                                               const std::string& destination,
                                                                               const MediaEncodingProfile& profile) {
  // The result has no job, so Transcode and TranscodeAsync refuse it.
  if (!source) {
    auto r = std::make_shared<PrepareTranscodeResult>();
    r->message_ = "No source.";
    return r;
  }
  return Prepare({}, std::move(source), destination, profile);
}

Task<Ref<PrepareTranscodeResult>> MediaTranscoder::PrepareFileTranscodeAsync(std::string source,
                                                                            std::string destination,
                                                                            MediaEncodingProfile profile) {
  // The task works on a copy, so the caller may change or destroy the transcoder meanwhile. The
  // lambda is mutable because PrepareFileTranscode is not a const method.
  MediaTranscoder copy = *this;
  return RunTask([copy, source = std::move(source), destination = std::move(destination),
                  profile = std::move(profile)]() mutable {
    return copy.PrepareFileTranscode(source, destination, profile);
  });
}

Task<Ref<PrepareTranscodeResult>> MediaTranscoder::PrepareMediaStreamSourceTranscodeAsync(
    Ref<MediaStreamSource> source, std::string destination, MediaEncodingProfile profile) {
  MediaTranscoder copy = *this;
  return RunTask([copy, source = std::move(source), destination = std::move(destination),
                  profile = std::move(profile)]() mutable {
    return copy.PrepareMediaStreamSourceTranscode(source, destination, profile);
  });
}

}  // namespace vp::media
