#include "platform/media/engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/core/trace.h"
#include "platform/core/text.h"
#include "platform/media/capabilities.h"
#include "platform/media/clocked_output.h"
#include "platform/media/mft/effect_chain.h"
#include "platform/media/rotation.h"
#include "platform/media/tempo.h"

namespace vp::media::detail {

// ---------------------------------------------------------------------------
// Internal structures

struct Session::Track {
  bool audio = false;
  int streamIndex = -1;  // file: FFmpeg stream index
  AVCodecParameters* par = nullptr;
  AVRational timeBase{1, 10'000'000};
  std::string codecName;
  Ref<IMediaStreamDescriptor> descriptor;  // stream source only
  std::string rawSubtype;                  // stream source: uncompressed subtype, else empty
  std::wstring name, language;
  int rotation = 0;  // video: clockwise degrees that turn the decoded pictures upright
  double frameRate = 0;  // video: frames a second (0: not known)
  VideoColour colour;    // video of a stream source: the tags its description carries
  ~Track() { avcodec_parameters_free(&par); }
};

struct Session::Unit {
  PacketPtr packet;
  Ref<MediaStreamSample> raw;  // uncompressed sample of a stream source
  int serial = 0;
  bool eos = false;
  bool flush = false;       // decoder reset; `track` (when set) becomes the slot's track
  Track* track = nullptr;
  TimeSpan target = 0;      // with flush: output before this time is dropped
  TimeSpan duration = 0;
};

struct Session::PacketQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Unit> units;
  TimeSpan buffered = 0;
};

struct Session::AudioChunk {
  std::vector<float> data;
  std::size_t frames = 0;
  std::size_t offset = 0;  // frames already played
  TimeSpan time = 0;
  double rate = 1.0;
  int serial = 0;
};

struct Session::Slot {
  bool audio = false;
  Track* track = nullptr;
  PacketQueue queue;
  CodecCtxPtr codec;
  SwrContext* swr = nullptr;
  int swrInRate = 0, swrInFormat = -1;
  AVChannelLayout swrInLayout{};
  double swrRate = 0;
  TimeSpan dropBefore = 0;
  TimeSpan nextTime = 0;  // running time of decoded audio
  std::atomic<bool> eosRequested{false};  // stream source: pulled its last sample
  std::atomic<bool> requestPending{false};  // stream source: a sample request is unanswered
  int pullSerial = -1;
  // Playback rates other than 1 keep their pitch: the sound goes through atempo.
  std::unique_ptr<TempoFilter> tempo;
  TimeSpan tempoTime = 0;   // media time of the filter's next output sample
  bool tempoFresh = true;   // nothing fed since the last reset
  int tempoSerial = -1;
  // Video: pictures decoded since the stream opened, and decoding errors met
  // before the first one. A stream that never gives a picture is given up.
  int pictures = 0;
  int errorsBeforePicture = 0;
  int lastError = 0;
  // Key pictures concealed over too little data, and whether a picture decoded whole.
  int unbackedPictures = 0;
  bool backedPicture = false;
  std::atomic<bool> givenUp{false};
  ~Slot() {
    swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
  }
};

namespace {

// Timestamps of consecutive sound blocks that differ by less than this are
// taken as continuous (rounding), not as a gap to fill with silence.
constexpr TimeSpan kUntimedGapTolerance = kTicksPerSecond / 500;
// A gap is written as silence up to this long, and never past the media's own
// duration: a longer one is a jump of the timestamps (a wrap, a spliced
// recording), not sound that is missing, and the sound goes on without it.
constexpr TimeSpan kMaxUntimedGap = 60 * kTicksPerSecond;
// A key picture must come with some data for its area: one byte for fewer than
// this many pixels (a flat grey 8192 x 8192 key picture takes 13 KB, one byte
// for 5,100 pixels). Before any picture has decoded whole, a key packet that
// holds less is not decoded (it would only be concealed), and nor is a picture
// the decoder concealed from less shown; such pictures show a size claim the
// stream's data does not back (a parameter set claiming 8192 x 8192 over slices
// of 2 KB), and after kUnbackedPictures of them the video stream is given up.
constexpr std::int64_t kMaxPixelsPerByte = 16384;
// The largest picture the stream probe decodes (4096 x 2304).
constexpr std::int64_t kMaxProbePixels = std::int64_t{4096} * 2304;
constexpr int kUnbackedPictures = 2;
// Decoded pictures waiting for their time (at least one is always let in):
// as many as cover kQueuedSpan of playing time (two at 30 frames a second,
// four at 60) and never fewer than two (a stream source's refill after
// buffering counts on two), within a count and a size. Every picture queued
// is one more the decoder's pool keeps for good (3 MiB at 1080p).
constexpr std::size_t kQueuedPictureBytes = std::size_t{96} << 20;
constexpr std::size_t kQueuedPictures = 8;
constexpr std::size_t kMinQueuedPictures = 2;
constexpr TimeSpan kQueuedSpan = 600'000;
// Decoding errors before a video stream's first picture after which it is
// given up (the stream fails from the start).
constexpr int kErrorsBeforeGivingUp = 24;

std::size_t PictureBytes(const VideoFrame& f) {
  const std::size_t px = static_cast<std::size_t>(std::max(0, f.Width)) * static_cast<std::size_t>(std::max(0, f.Height));
  switch (f.Format) {
    case FramePixelFormat::BGRA:
    case FramePixelFormat::Other: return px * 4;
    case FramePixelFormat::I420P10:
    case FramePixelFormat::P010: return px * 3;  // two bytes a sample
    default: return px * 3 / 2;
  }
}

std::wstring SizeText(int w, int h) { return std::to_wstring(w) + L"x" + std::to_wstring(h); }

TimeSpan ToTicks(std::int64_t v, AVRational tb) {
  if (v == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return av_rescale_q(v, tb, kTickBase);
}

std::wstring Widen(const std::string& s) { return vp::Utf8ToWide(s); }

std::wstring MetaValue(AVDictionary* d, const char* key) {
  AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? Widen(e->value) : std::wstring();
}

// Two bytes of an AAC-LC AudioSpecificConfig for a raw AAC stream without set-up data.
std::vector<std::uint8_t> MakeAacConfig(unsigned rate, unsigned channels) {
  static const unsigned rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  unsigned idx = 4;
  for (unsigned i = 0; i < 13; ++i)
    if (rates[i] == rate) idx = i;
  unsigned v = (2u << 11) | (idx << 7) | ((channels & 15u) << 3);
  return {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v & 0xFF)};
}

}  // namespace

std::string SubtypeForCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_AAC: return Subtypes::Aac;
    case AV_CODEC_ID_MP3: return Subtypes::Mp3;
    case AV_CODEC_ID_AC3: return Subtypes::Ac3;
    case AV_CODEC_ID_EAC3: return Subtypes::Eac3;
    case AV_CODEC_ID_FLAC: return Subtypes::Flac;
    case AV_CODEC_ID_H264: return Subtypes::H264;
    case AV_CODEC_ID_HEVC: return Subtypes::Hevc;
    case AV_CODEC_ID_MPEG4: return Subtypes::Mpeg4Part2;
    default: return {};
  }
}

AVCodecID CodecForSubtype(const std::string& s) {
  if (s == Subtypes::Aac || s == Subtypes::AacAdts) return AV_CODEC_ID_AAC;
  if (s == Subtypes::Mp3) return AV_CODEC_ID_MP3;
  if (s == Subtypes::Ac3) return AV_CODEC_ID_AC3;
  if (s == Subtypes::Eac3) return AV_CODEC_ID_EAC3;
  if (s == Subtypes::Flac) return AV_CODEC_ID_FLAC;
  if (s == Subtypes::H264) return AV_CODEC_ID_H264;
  if (s == Subtypes::Hevc) return AV_CODEC_ID_HEVC;
  if (s == Subtypes::Mpeg4Part2) return AV_CODEC_ID_MPEG4;
  return AV_CODEC_ID_NONE;
}

// ---------------------------------------------------------------------------
// Session

Session::Session(SessionSettings settings, SessionEvents events)
    : settings_(std::move(settings)), events_(std::move(events)),
      clock_(settings_.clock ? settings_.clock : &DefaultClock()) {}

Session::~Session() { Shutdown(); }

void Session::Shutdown() {
  if (!stop_ && opened_)
    TraceF("media: closed at %.3f s (%d late pictures not shown)", static_cast<double>(Position()) / kTicksPerSecond,
           droppedPictures_.load());
  if (stop_.exchange(true)) {
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
    return;
  }
  // Each wait's mutex is taken once before its notice, so that a thread that
  // looked at stop_ under the lock is already waiting and hears it: the reader
  // and the decoders wait without a time limit, and the device's pull waits
  // for as long as playback is paused (Stop below waits for that pull to return).
  {
    std::lock_guard<std::mutex> g(cmdM_);
  }
  cmdCv_.notify_all();
  {
    std::lock_guard<std::mutex> g(clockM_);
  }
  clockCv_.notify_all();
  for (Slot* s : {audio_.get(), video_.get()})
    if (s) {
      {
        std::lock_guard<std::mutex> g(s->queue.m);
      }
      s->queue.cv.notify_all();
    }
  if (output_) output_->Stop();
  if (reader_.joinable()) reader_.join();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  if (presenter_.joinable()) presenter_.join();
  if (output_) output_->Close();
  if (mss_) mss_->NotifyClosed(MediaStreamSourceClosedReason::Done);
  if (fmt_) avformat_close_input(&fmt_);
}

void Session::Fail(HRESULT hr, const std::wstring& msg) {
  failed_ = true;
  if (events_.failed) events_.failed(hr, msg);
}

void Session::OpenFile(const std::string& path) {
  reader_ = std::thread([this, path] { ReaderFileMain(path); });
}

void Session::OpenStreamSource(Ref<MediaStreamSource> source) {
  mss_ = std::move(source);
  reader_ = std::thread([this] { ReaderMssMain(); });
}

std::vector<AudioTrackInfo> Session::AudioTracks() const {
  std::vector<AudioTrackInfo> out;
  if (!opened_) return out;
  for (int i : audioTracks_) out.push_back({tracks_[i]->name, tracks_[i]->language, tracks_[i]->codecName});
  return out;
}

HRESULT Session::OpenDecoder(Slot* slot) {
  slot->codec.reset();
  Track* t = slot->track;
  if (!t || !t->rawSubtype.empty()) return S_OK;
  const AVCodec* dec = avcodec_find_decoder(t->par->codec_id);
  if (!dec) return MF_E_INVALIDMEDIATYPE;
  CodecCtxPtr ctx(avcodec_alloc_context3(dec));
  if (!ctx) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(ctx.get(), t->par) < 0) return MF_E_INVALIDMEDIATYPE;
  ctx->pkt_timebase = t->timeBase;
  ctx->thread_count = 0;
  if (!t->audio) {
    ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The decoder refuses pictures above the limit, whatever the stream's
    // own headers claim later on; and each frame thread holds pictures of its
    // own, so a stream gets the threads its pictures a second need.
    const PlatformCapabilities caps = GetPlatformCapabilities();
    ctx->max_pixels = caps.maxPicturePixels;
    ctx->thread_count = VideoDecodeThreads(t->par->width, t->par->height, t->frameRate, std::thread::hardware_concurrency(),
                                           SampleBits(t->par->format));
    if (VideoDecoderLowDelay(dec->name)) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
  if (avcodec_open2(ctx.get(), dec, nullptr) < 0) return MF_E_INVALIDMEDIATYPE;
  slot->codec = std::move(ctx);
  return S_OK;
}

HRESULT Session::SetUpOutputs() {
  if (audio_) {
    AVCodecParameters* p = audio_->track->par;
    audio::AudioFormat want;
    want.sampleRate = p->sample_rate > 0 ? p->sample_rate : 48000;
    want.channels = std::clamp(p->ch_layout.nb_channels, 1, 2);
    output_ = settings_.audioOutputFactory ? settings_.audioOutputFactory() : nullptr;
    {
      auto pull = [this](float* out, std::size_t n) { return Pull(out, n); };
      HRESULT hr = output_ ? output_->OpenCounted(want, pull) : E_FAIL;
      if (FAILED(hr)) {
        TraceF("media: audio output failed to open (%s); playing without sound", HrHex(hr).c_str());
        audioOutputFailure_ = hr;
        // A silent sink paced by the clock keeps the audio clock (the master) running.
        output_ = CreateClockedAudioOutput(settings_.clock, settings_.untimed);
        if (FAILED(output_->OpenCounted(want, pull))) output_.reset();
      }
      if (output_) {
        outFormat_ = output_->Format();
        // Lockstep playback never waits in a pull while paused: its pulls are the clock.
        pullMayWait_ = output_->PullMayWait() && !settings_.untimed && !clock_->IsVirtual();
      }
    }
    if (!output_) outFormat_ = want;
  }
  return S_OK;
}

void Session::StartThreads() {
  {
    std::lock_guard<std::mutex> g(clockM_);
    audioDone_ = !audio_;
    videoDone_ = !video_;
    audioEos_ = videoEos_ = false;
    prerollPending_ = video_ != nullptr;
    RebaseWall(0);
  }
  for (Slot* s : {audio_.get(), video_.get()}) {
    if (!s) continue;
    workers_.emplace_back([this, s] { DecoderMain(s); });
    if (mss_) workers_.emplace_back([this, s] { PullMain(s); });
  }
  if (video_) presenter_ = std::thread([this] { PresenterMain(); });
  if (output_) output_->Start();
}

// ---------------------------------------------------------------------------
// File reader

void Session::ReaderFileMain(std::string path) {
  AVFormatContext* fmt = nullptr;
  int err = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);
  if (err < 0) {
    HRESULT hr = err == AVERROR(ENOENT) ? HR_FILE_NOT_FOUND : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    Fail(hr, L"The file cannot be opened: " + Widen(AvErrorText(err)));
    return;
  }
  fmt_ = fmt;
  PlatformCapabilities caps = GetPlatformCapabilities();
  {
    // The probe decodes a few pictures itself, and only pictures of a modest
    // size: a larger stream takes its size and format from its parameter sets,
    // and its pictures are decoded (and checked against its data) by the
    // decoder of the playback alone. A small file claiming huge pictures thus
    // costs no seconds and hundreds of MB before playback even starts.
    std::vector<AVDictionary*> probeOptions(fmt_->nb_streams, nullptr);
    for (auto& o : probeOptions) av_dict_set_int(&o, "max_pixels", std::min(caps.maxPicturePixels, kMaxProbePixels), 0);
    int probed = avformat_find_stream_info(fmt_, probeOptions.empty() ? nullptr : probeOptions.data());
    for (auto& o : probeOptions) av_dict_free(&o);
    if (probed < 0) {
      Fail(MF_E_INVALID_FILE_FORMAT, L"The file's streams cannot be read.");
      return;
    }
  }
  if (!caps.AcceptsContainer(fmt_->iformat->name)) {
    Fail(MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
         L"The container format is not supported: " + Widen(fmt_->iformat->name));
    return;
  }
  int bestVideo = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int bestAudio = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  int videoTrack = -1, audioTrack = -1;
  int unreadableAudio = 0;
  for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
    AVStream* st = fmt_->streams[i];
    st->discard = AVDISCARD_ALL;
    bool isAudio = st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    bool isVideo = st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                   !(st->disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (!isAudio && !isVideo) continue;
    if (isAudio && (st->codecpar->sample_rate <= 0 || st->codecpar->ch_layout.nb_channels <= 0)) {
      // The probe found no sample rate or channels (random bytes a weak probe took
      // for sound): nothing of it can be played.
      ++unreadableAudio;
      continue;
    }
    if (isVideo && static_cast<int>(i) != bestVideo) continue;
    auto t = std::make_unique<Track>();
    t->audio = isAudio;
    t->streamIndex = static_cast<int>(i);
    t->par = avcodec_parameters_alloc();
    avcodec_parameters_copy(t->par, st->codecpar);
    t->timeBase = st->time_base;
    t->codecName = avcodec_get_name(st->codecpar->codec_id);
    t->name = MetaValue(st->metadata, "title");
    t->language = MetaValue(st->metadata, "language");
    if (isVideo) {
      t->rotation = DisplayRotation(st);
      const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
      if (rate.num > 0 && rate.den > 0) t->frameRate = av_q2d(rate);
    }
    if (isAudio) {
      audioTracks_.push_back(static_cast<int>(tracks_.size()));
      if (static_cast<int>(i) == bestAudio) audioTrack = static_cast<int>(tracks_.size());
    } else {
      videoTrack = static_cast<int>(tracks_.size());
    }
    tracks_.push_back(std::move(t));
  }
  if (audioTrack < 0 && !audioTracks_.empty()) audioTrack = audioTracks_[0];
  if (videoTrack >= 0) {
    const AVCodecParameters* vp = tracks_[videoTrack]->par;
    if (!caps.AcceptsPictureSize(vp->width, vp->height)) {
      const std::wstring why = L"The video's picture size " + SizeText(vp->width, vp->height) + L" is above the limit.";
      if (audioTrack < 0) {
        Fail(MF_E_INVALIDMEDIATYPE, why);
        return;
      }
      TraceF("media: %ls Playing the sound only.", why.c_str());
      videoTrack = -1;
    }
  }
  if (audioTrack < 0 && videoTrack < 0) {
    Fail(MF_E_INVALID_FILE_FORMAT, unreadableAudio ? L"The file's sound has no sample rate or channels: it cannot be read."
                                                   : L"The file has no audio or video stream.");
    return;
  }
  for (int ti : {audioTrack, videoTrack}) {
    if (ti < 0) continue;
    const std::string& c = tracks_[ti]->codecName;
    if (!caps.AcceptsCodec(c) || !avcodec_find_decoder(tracks_[ti]->par->codec_id)) {
      Fail(MF_E_INVALIDMEDIATYPE, L"No decoder is available for the codec " + Widen(c) + L".");
      return;
    }
  }
  startOffset_ = fmt_->start_time != AV_NOPTS_VALUE ? av_rescale_q(fmt_->start_time, AV_TIME_BASE_Q, kTickBase) : 0;
  duration_ = fmt_->duration > 0 ? av_rescale_q(fmt_->duration, AV_TIME_BASE_Q, kTickBase) : 0;
  if (audioTrack >= 0) {
    audio_ = std::make_unique<Slot>();
    audio_->audio = true;
    audio_->track = tracks_[audioTrack].get();
    fmt_->streams[audio_->track->streamIndex]->discard = AVDISCARD_DEFAULT;
    for (std::size_t k = 0; k < audioTracks_.size(); ++k)
      if (audioTracks_[k] == audioTrack) selectedAudio_ = static_cast<int>(k);
  }
  if (videoTrack >= 0) {
    video_ = std::make_unique<Slot>();
    video_->track = tracks_[videoTrack].get();
    fmt_->streams[video_->track->streamIndex]->discard = AVDISCARD_DEFAULT;
    SetVideoSize(*video_->track);
  }
  for (Slot* s : {audio_.get(), video_.get()}) {
    if (!s) continue;
    HRESULT hr = OpenDecoder(s);
    if (FAILED(hr)) {
      Fail(hr, L"The decoder for " + Widen(s->track->codecName) + L" cannot be opened.");
      return;
    }
  }
  SetUpOutputs();
  StartThreads();
  opened_ = true;
  if (events_.opened) events_.opened();

  PacketPtr pkt(av_packet_alloc());
  int serial = serial_;
  Track* readAudio = audio_ ? audio_->track : nullptr;  // the decoder switches when it reaches the flush
  bool eof = false;
  while (!stop_) {
    std::optional<TimeSpan> seek;
    std::optional<int> sw;
    {
      std::unique_lock<std::mutex> l(cmdM_);
      cmdCv_.wait(l, [&] { return stop_ || seekRequest_ || switchRequest_ || (!eof && !EnoughBuffered()); });
      if (stop_) break;
      seek = std::exchange(seekRequest_, std::nullopt);
      sw = std::exchange(switchRequest_, std::nullopt);
    }
    Track* switchTo = nullptr;
    if (sw && audio_) {
      switchTo = tracks_[audioTracks_[*sw]].get();
      fmt_->streams[readAudio->streamIndex]->discard = AVDISCARD_ALL;
      fmt_->streams[switchTo->streamIndex]->discard = AVDISCARD_DEFAULT;
      readAudio = switchTo;
      if (!seek) seek = Position();
    }
    if (seek) {
      serial = serial_;
      TimeSpan target = *seek;
      std::int64_t ts = av_rescale_q(target + startOffset_, kTickBase, AV_TIME_BASE_Q);
      if (av_seek_frame(fmt_, -1, ts, AVSEEK_FLAG_BACKWARD) < 0) av_seek_frame(fmt_, -1, ts, 0);
      eof = false;
      for (Slot* s : {audio_.get(), video_.get()}) {
        if (!s) continue;
        Unit u;
        u.flush = true;
        u.serial = serial;
        u.target = target;
        if (s == audio_.get()) u.track = switchTo;
        PushUnit(s, std::move(u));
      }
      continue;
    }
    int r = av_read_frame(fmt_, pkt.get());
    if (r < 0) {
      if (r == AVERROR(EAGAIN)) continue;
      eof = true;
      for (Slot* s : {audio_.get(), video_.get()}) {
        if (!s) continue;
        Unit u;
        u.eos = true;
        u.serial = serial;
        PushUnit(s, std::move(u));
      }
      continue;
    }
    // The track read here, not the slot's: the decoder changes that one when it reaches a switch.
    Slot* target = nullptr;
    const Track* track = nullptr;
    if (readAudio && pkt->stream_index == readAudio->streamIndex) {
      target = audio_.get();
      track = readAudio;
    } else if (video_ && pkt->stream_index == video_->track->streamIndex) {
      target = video_.get();
      track = video_->track;
    }
    if (!target) {
      av_packet_unref(pkt.get());
      continue;
    }
    Unit u;
    u.packet.reset(av_packet_alloc());
    av_packet_move_ref(u.packet.get(), pkt.get());
    u.serial = serial;
    u.duration = ToTicks(u.packet->duration, track->timeBase);
    PushUnit(target, std::move(u));
  }
}

bool Session::EnoughBuffered() {
  // Read on while any active stream has little queued (so one full queue never
  // starves the other), up to a hard cap.
  std::size_t total = 0;
  bool anyLow = false;
  for (Slot* s : {audio_.get(), video_.get()}) {
    if (!s) continue;
    std::lock_guard<std::mutex> g(s->queue.m);
    total += s->queue.units.size();
    if (s->queue.units.size() < 24 && s->queue.buffered < kTicksPerSecond) anyLow = true;
  }
  return !anyLow || total > 2000;
}

void Session::PushUnit(Slot* slot, Unit&& u) {
  std::lock_guard<std::mutex> g(slot->queue.m);
  if (u.flush) {
    // A stream change still queued must survive a later flush.
    for (auto& q : slot->queue.units)
      if (q.flush && q.track && !u.track) u.track = q.track;
    slot->queue.units.clear();
    slot->queue.buffered = 0;
  }
  slot->queue.buffered += u.duration;
  slot->queue.units.push_back(std::move(u));
  slot->queue.cv.notify_all();
}

// ---------------------------------------------------------------------------
// Stream source reader: answers Starting; the pull threads request samples.

void Session::ReaderMssMain() {
  auto stopFn = [this] { return stop_.load(); };
  Ref<IMediaStreamDescriptor> audioDesc, videoDesc;
  for (auto& d : mss_->Descriptors()) {
    auto t = std::make_unique<Track>();
    t->descriptor = d;
    t->name = d->Name;
    t->language = d->Language;
    t->par = avcodec_parameters_alloc();
    t->timeBase = kTickBase;
    if (d->Kind() == MediaStreamKind::Audio) {
      auto& p = static_cast<AudioStreamDescriptor&>(*d).EncodingProperties();
      t->audio = true;
      t->par->codec_type = AVMEDIA_TYPE_AUDIO;
      t->par->sample_rate = static_cast<int>(p.SampleRate);
      av_channel_layout_default(&t->par->ch_layout, static_cast<int>(std::max(1u, p.ChannelCount)));
      if (p.Subtype == Subtypes::Float || p.Subtype == Subtypes::Pcm) {
        if (p.Subtype == Subtypes::Pcm && p.BitsPerSample != 16) {
          Fail(MF_E_INVALIDMEDIATYPE, L"Only 16-bit integer PCM is supported.");
          return;
        }
        t->rawSubtype = p.Subtype;
        t->codecName = p.Subtype == Subtypes::Float ? "pcm_f32le" : "pcm_s16le";
      } else {
        t->par->codec_id = CodecForSubtype(p.Subtype);
        std::vector<std::uint8_t> extra = p.FormatUserData;
        if (extra.empty() && p.Subtype == Subtypes::Aac) extra = MakeAacConfig(p.SampleRate, p.ChannelCount);
        if (!extra.empty()) {
          t->par->extradata = static_cast<std::uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
          std::memcpy(t->par->extradata, extra.data(), extra.size());
          t->par->extradata_size = static_cast<int>(extra.size());
        }
        t->codecName = avcodec_get_name(t->par->codec_id);
      }
      if (t->rawSubtype.empty() && t->par->codec_id == AV_CODEC_ID_NONE) {
        Fail(MF_E_INVALIDMEDIATYPE, L"Unsupported audio subtype " + Widen(p.Subtype) + L".");
        return;
      }
      audioTracks_.push_back(static_cast<int>(tracks_.size()));
      if (!audioDesc && d->IsSelected) audioDesc = d;
    } else {
      auto& p = static_cast<VideoStreamDescriptor&>(*d).EncodingProperties();
      t->par->codec_type = AVMEDIA_TYPE_VIDEO;
      if (!GetPlatformCapabilities().AcceptsPictureSize(p.Width, p.Height)) {
        Fail(MF_E_INVALIDMEDIATYPE, L"The video's picture size " + SizeText(static_cast<int>(p.Width), static_cast<int>(p.Height)) +
                                        L" is above the limit.");
        return;
      }
      t->par->width = static_cast<int>(p.Width);
      t->par->height = static_cast<int>(p.Height);
      t->rotation = p.Rotation % 90 == 0 ? static_cast<int>(p.Rotation % 360) : 0;
      t->colour = p.Colour;
      if (p.FrameRate.Numerator > 0 && p.FrameRate.Denominator > 0)
        t->frameRate = static_cast<double>(p.FrameRate.Numerator) / p.FrameRate.Denominator;
      if (p.Subtype == Subtypes::Nv12 || p.Subtype == Subtypes::P010 || p.Subtype == Subtypes::Bgra8 ||
          p.Subtype == Subtypes::Iyuv) {
        t->rawSubtype = p.Subtype;
        t->codecName = p.Subtype;
        if (p.Width == 0 || p.Height == 0) {
          Fail(MF_E_INVALIDMEDIATYPE, L"An uncompressed video stream needs its frame size.");
          return;
        }
      } else {
        t->par->codec_id = CodecForSubtype(p.Subtype);
        if (t->par->codec_id == AV_CODEC_ID_NONE) {
          Fail(MF_E_INVALIDMEDIATYPE, L"Unsupported video subtype " + Widen(p.Subtype) + L".");
          return;
        }
        if (!p.FormatUserData.empty()) {
          t->par->extradata =
              static_cast<std::uint8_t*>(av_mallocz(p.FormatUserData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
          std::memcpy(t->par->extradata, p.FormatUserData.data(), p.FormatUserData.size());
          t->par->extradata_size = static_cast<int>(p.FormatUserData.size());
        }
        t->codecName = avcodec_get_name(t->par->codec_id);
      }
      if (!videoDesc) videoDesc = d;
    }
    tracks_.push_back(std::move(t));
  }
  if (!audioDesc && !audioTracks_.empty()) audioDesc = tracks_[audioTracks_[0]]->descriptor;
  if (!audioDesc && !videoDesc) {
    Fail(MF_E_INVALIDREQUEST, L"The stream source has no streams.");
    return;
  }
  duration_ = mss_->Duration;
  for (auto& t : tracks_) {
    if (t->descriptor == audioDesc) {
      audio_ = std::make_unique<Slot>();
      audio_->audio = true;
      audio_->track = t.get();
    } else if (t->descriptor == videoDesc) {
      video_ = std::make_unique<Slot>();
      video_->track = t.get();
      SetVideoSize(*t);
    }
  }
  for (std::size_t k = 0; k < audioTracks_.size(); ++k)
    if (audio_ && tracks_[audioTracks_[k]].get() == audio_->track) selectedAudio_ = static_cast<int>(k);
  for (Slot* s : {audio_.get(), video_.get()}) {
    if (!s) continue;
    HRESULT hr = OpenDecoder(s);
    if (FAILED(hr)) {
      Fail(hr, L"No decoder is available for the codec " + Widen(s->track->codecName) + L".");
      return;
    }
  }
  // The first Starting request: from the beginning.
  TimeSpan actual = 0;
  HRESULT hr = mss_->RequestStart(std::optional<TimeSpan>(0), &actual, stopFn);
  if (FAILED(hr)) {
    if (!stop_) Fail(hr, L"The stream source failed to start.");
    return;
  }
  SetUpOutputs();
  for (Slot* s : {audio_.get(), video_.get()}) {
    if (!s) continue;
    Unit u;
    u.flush = true;
    u.serial = serial_;
    u.target = actual;
    PushUnit(s, std::move(u));
    s->pullSerial = serial_;
  }
  {
    std::lock_guard<std::mutex> g(clockM_);
    audioClock_ = actual;
  }
  StartThreads();
  {
    std::lock_guard<std::mutex> g(clockM_);
    RebaseWall(actual);
  }
  opened_ = true;
  if (events_.opened) events_.opened();

  while (!stop_) {
    std::optional<TimeSpan> seek;
    std::optional<int> sw;
    {
      std::unique_lock<std::mutex> l(cmdM_);
      cmdCv_.wait(l, [&] { return stop_ || seekRequest_ || switchRequest_; });
      if (stop_) break;
      seek = std::exchange(seekRequest_, std::nullopt);
      sw = std::exchange(switchRequest_, std::nullopt);
    }
    int serial = serial_;
    Track* newAudio = nullptr;
    if (sw && audio_) {
      newAudio = tracks_[audioTracks_[*sw]].get();
      HRESULT shr = mss_->RequestSwitch(audio_->track->descriptor, newAudio->descriptor, stopFn);
      if (FAILED(shr)) {
        TraceF("media: stream switch refused (%s)", HrHex(shr).c_str());
        newAudio = nullptr;
      }
      if (!seek) seek = Position();
    }
    if (!seek) continue;
    TimeSpan start = *seek;
    hr = mss_->RequestStart(start, &actual, stopFn);
    if (FAILED(hr)) {
      if (!stop_) Fail(hr, L"The stream source failed to seek.");
      return;
    }
    for (Slot* s : {audio_.get(), video_.get()}) {
      if (!s) continue;
      Unit u;
      u.flush = true;
      u.serial = serial;
      u.target = *seek;
      if (s == audio_.get() && newAudio) u.track = newAudio;
      {
        std::lock_guard<std::mutex> g(s->queue.m);
        s->eosRequested = false;
        s->pullSerial = serial;
        if (u.track) s->track = u.track;  // the pull thread asks for the new stream from now on
      }
      PushUnit(s, std::move(u));
    }
  }
}

void Session::PullMain(Slot* slot) {
  auto stopFn = [this] { return stop_.load(); };
  while (!stop_) {
    Ref<IMediaStreamDescriptor> desc;
    int serial;
    {
      std::unique_lock<std::mutex> l(slot->queue.m);
      // Prefetch depth: the source's buffer time (at least two samples ahead).
      // Uncompressed pictures are two ahead only: each is a whole picture,
      // and the presenter's queue holds those due next already.
      const bool pictures = !slot->audio && !slot->track->rawSubtype.empty();
      auto wantsMore = [&] {
        const TimeSpan depth = pictures ? 0 : std::max<TimeSpan>(mss_->BufferTime(), 0);
        return slot->queue.units.size() < 2 || slot->queue.buffered < depth;
      };
      slot->queue.cv.wait_for(l, std::chrono::milliseconds(50), [&] {
        if (stop_) return true;
        if (slot->eosRequested || slot->pullSerial != serial_) return false;
        return wantsMore();
      });
      if (stop_) break;
      if (slot->eosRequested || slot->pullSerial != serial_) continue;
      if (!wantsMore()) continue;
      desc = slot->track->descriptor;
      serial = slot->pullSerial;
    }
    Ref<MediaStreamSample> sample;
    slot->requestPending = true;
    HRESULT hr = mss_->RequestSample(desc, &sample, stopFn);
    slot->requestPending = false;
    if (stop_) break;
    if (serial != serial_) continue;  // a seek happened meanwhile: the answer belongs to the old position
    Unit u;
    u.serial = serial;
    if (FAILED(hr) || !sample) {
      if (FAILED(hr)) TraceF("media: sample request failed (%s); the stream ends", HrHex(hr).c_str());
      u.eos = true;
      slot->eosRequested = true;
    } else if (!slot->track->rawSubtype.empty()) {
      u.raw = sample;
      u.duration = sample->Duration;
    } else {
      Ref<MediaBuffer> b = sample->Buffer();
      u.packet.reset(av_packet_alloc());
      if (b && b->Length() > 0) {
        av_new_packet(u.packet.get(), static_cast<int>(b->Length()));
        std::memcpy(u.packet->data, b->Data(), b->Length());
      }
      u.packet->pts = sample->Timestamp;
      u.packet->dts = sample->DecodeTimestamp ? sample->DecodeTimestamp : sample->Timestamp;
      u.packet->duration = sample->Duration;
      if (sample->KeyFrame) u.packet->flags |= AV_PKT_FLAG_KEY;
      u.duration = sample->Duration;
      sample->MarkProcessed();
    }
    PushUnit(slot, std::move(u));
  }
}

// ---------------------------------------------------------------------------
// Decoding

void Session::DecoderMain(Slot* slot) {
  FramePtr frame(av_frame_alloc());
  int serial = mss_ ? -1 : serial_.load();
  bool configured = !mss_;  // a stream source starts with a flush at the actual start position
  while (!stop_) {
    Unit u;
    {
      std::unique_lock<std::mutex> l(slot->queue.m);
      slot->queue.cv.wait(l, [&] { return stop_ || !slot->queue.units.empty(); });
      if (stop_) break;
      u = std::move(slot->queue.units.front());
      slot->queue.units.pop_front();
      slot->queue.buffered -= u.duration;
    }
    cmdCv_.notify_all();  // the reader may read on
    if (mss_) slot->queue.cv.notify_all();
    if (u.flush) {
      serial = u.serial;
      configured = true;
      if (u.track && u.track != slot->track) {
        slot->track = u.track;
        if (FAILED(OpenDecoder(slot))) TraceF("media: decoder for the new stream failed to open");
      } else if (slot->codec) {
        avcodec_flush_buffers(slot->codec.get());
      }
      slot->dropBefore = u.target;
      slot->nextTime = u.target;
      if (!slot->audio) {
        // A new position starts with every picture decoded.
        latePictures_ = 0;
        skippingPictures_ = false;
        if (slot->codec) slot->codec->skip_frame = AVDISCARD_DEFAULT;
      }
      if (slot->audio && slot->tempo) {
        slot->tempo->Reset();
        slot->tempoFresh = true;
      }
      if (slot->audio) {
        std::lock_guard<std::mutex> g(fxM_);
        if (audioFx_) audioFx_->Flush();
      } else {
        std::lock_guard<std::mutex> g(fxM_);
        if (videoFx_) videoFx_->Flush();
      }
      continue;
    }
    if (!configured || u.serial != serial_ || u.serial != serial) continue;
    const bool givenUp = !slot->audio && slot->givenUp;
    if (givenUp && !u.eos) continue;  // a video stream without pictures is not decoded further
    if (u.eos) {
      if (slot->codec && !givenUp) {
        Decode(slot, nullptr, frame.get(), serial);
        avcodec_flush_buffers(slot->codec.get());
      }
      // Input ended and the decoder is drained: a video stream that never
      // gave a picture will not give one.
      if (!slot->audio && slot->pictures == 0 && serial == serial_ && !stop_) GiveUpVideo(slot, slot->lastError);
      if (slot->audio) DrainTempo(slot, serial);
      if (slot->audio) {
        std::vector<PcmBlock> tail;
        {
          std::lock_guard<std::mutex> g(fxM_);
          if (audioFx_) tail = audioFx_->DrainAudio();
        }
        for (auto& b : tail) {
          AudioChunk c;
          c.frames = b.data.size() / std::max(1, b.channels);
          c.data = std::move(b.data);
          c.time = slot->nextTime;
          c.rate = rate_;
          c.serial = serial;
          slot->nextTime += static_cast<TimeSpan>(c.frames * kTicksPerSecond * c.rate / outFormat_.sampleRate);
          std::lock_guard<std::mutex> g(clockM_);
          audioRingFrames_ += c.frames;
          audioRing_.push_back(std::move(c));
        }
      }
      std::lock_guard<std::mutex> g(clockM_);
      if (serial == serial_) (slot->audio ? audioEos_ : videoEos_) = true;
      clockCv_.notify_all();
      continue;
    }
    if (u.raw) {
      // Uncompressed sample: wrap its bytes in a frame without copying; the
      // sample stays alive (and unprocessed) while the picture is held.
      Ref<MediaBuffer> b = u.raw->Buffer();
      if (!b) continue;
      FramePtr f(av_frame_alloc());
      auto* keep = new Ref<MediaStreamSample>(u.raw);
      f->buf[0] = av_buffer_create(
          b->Data(), static_cast<int>(b->Length()),
          [](void* opaque, std::uint8_t*) {
            auto* s = static_cast<Ref<MediaStreamSample>*>(opaque);
            (*s)->MarkProcessed();
            delete s;
          },
          keep, AV_BUFFER_FLAG_READONLY);
      f->pts = u.raw->Timestamp;
      f->pkt_duration = u.raw->Duration;
      const std::string& st = slot->track->rawSubtype;
      if (slot->audio) {
        int ch = slot->track->par->ch_layout.nb_channels;
        int bps = st == Subtypes::Float ? 4 : 2;
        f->format = st == Subtypes::Float ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
        f->sample_rate = slot->track->par->sample_rate;
        av_channel_layout_copy(&f->ch_layout, &slot->track->par->ch_layout);
        f->nb_samples = static_cast<int>(b->Length() / static_cast<std::size_t>(ch * bps));
        f->data[0] = b->Data();
        f->extended_data = f->data;
        f->linesize[0] = static_cast<int>(b->Length());
        DecodeAudioFrame(slot, f.get(), serial);
      } else {
        int w = slot->track->par->width, h = slot->track->par->height;
        f->width = w;
        f->height = h;
        AVPixelFormat pf = st == Subtypes::Nv12 ? AV_PIX_FMT_NV12 : st == Subtypes::P010 ? AV_PIX_FMT_P010LE
                         : st == Subtypes::Iyuv ? AV_PIX_FMT_YUV420P
                                                                                           : AV_PIX_FMT_BGRA;
        f->format = pf;
        if (static_cast<std::size_t>(av_image_get_buffer_size(pf, w, h, 1)) > b->Length()) continue;
        av_image_fill_arrays(f->data, f->linesize, b->Data(), pf, w, h, 1);
        DecodeVideoFrame(slot, f.get(), serial);
      }
      continue;
    }
    if (!slot->codec || !u.packet) continue;
    if (!slot->audio && !PacketBacked(slot, u.packet.get())) continue;
    Decode(slot, u.packet.get(), frame.get(), serial);
  }
}

void Session::Decode(Slot* slot, AVPacket* packet, AVFrame* frame, int serial) {
  AVCodecContext* ctx = slot->codec.get();
  const bool drain = packet == nullptr;
  // libdav1d can answer EAGAIN to sending and to receiving at once while its
  // worker threads are busy: it is then waited for (briefly) instead of the
  // packet being dropped, or at the end of input the pictures still inside.
  constexpr int kMaxWaits = 2000;  // of about 1 ms each
  constexpr int kMaxErrors = 64;
  bool sent = false;
  int waits = 0, errors = 0;
  if (!slot->audio && packet) {
    // Before an accurate seek's target, a picture no other refers to is not
    // decoded at all: it would only be dropped, and the refill up to the
    // target then takes half the work. Nor while the pictures are behind.
    const bool skip = skippingPictures_ || PacketBeforeTarget(slot, packet);
    const AVDiscard want = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
    if (ctx->skip_frame != want) ctx->skip_frame = want;
  }
  for (;;) {
    if (!sent) {
      int r = avcodec_send_packet(ctx, packet);
      if (r != AVERROR(EAGAIN)) {
        sent = true;
        if (r < 0 && r != AVERROR_EOF) {
          NoteDecodeError(slot, r);
          if (!drain) return;  // a damaged packet is skipped
        }
      }
    }
    bool got = false;
    for (;;) {
      if (stop_ || serial != serial_) return;
      int r = avcodec_receive_frame(ctx, frame);
      if (r == AVERROR_EOF) return;
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) {
        NoteDecodeError(slot, r);
        if (++errors > kMaxErrors || (!slot->audio && slot->givenUp)) return;
        continue;
      }
      got = true;
      if (slot->audio) DecodeAudioFrame(slot, frame, serial);
      else DecodeVideoFrame(slot, frame, serial);
      av_frame_unref(frame);
    }
    if (sent && !drain) return;  // everything taken: the decoder wants more input
    if (got) {
      waits = 0;
      continue;
    }
    if (++waits > kMaxWaits) {
      TraceF("media: the %s decoder neither takes input nor gives output; going on without it",
             slot->track->codecName.c_str());
      return;
    }
    if (waits > 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else std::this_thread::yield();
  }
}

bool Session::PacketBeforeTarget(const Slot* slot, const AVPacket* p) const {
  if (slot->dropBefore <= 0 || p->pts == AV_NOPTS_VALUE) return false;
  const TimeSpan t = ToTicks(p->pts, slot->track->timeBase) - (mss_ ? 0 : startOffset_);
  TimeSpan dur = p->duration > 0 ? ToTicks(p->duration, slot->track->timeBase) : 0;
  // Without its own duration a picture lasts a frame of the stream's rate, or
  // (rate not known either) is kept unless it ends a second before the target.
  if (dur <= 0)
    dur = slot->track->frameRate > 0 ? static_cast<TimeSpan>(kTicksPerSecond / slot->track->frameRate) : kTicksPerSecond;
  return t + dur <= slot->dropBefore;
}

void Session::NoteDecodeError(Slot* slot, int err) {
  slot->lastError = err;
  if (slot->audio || slot->pictures > 0) return;
  if (++slot->errorsBeforePicture >= kErrorsBeforeGivingUp) GiveUpVideo(slot, err);
}

void Session::GiveUpVideo(Slot* slot, int err, const std::wstring& reason) {
  if (slot->audio || slot->givenUp.exchange(true)) return;
  std::wstring why = reason.empty() ? L"The video stream gives no picture" : reason;
  if (err < 0) why += L" (" + Widen(AvErrorText(err)) + L")";
  why += L".";
  // Without sound there is nothing left to play: the session fails, and it
  // fails before the presenter hears of the stream's end, so it never ends too.
  if (!audio_) Fail(MF_E_INVALID_FILE_FORMAT, why);
  {
    std::lock_guard<std::mutex> g(clockM_);
    // Nothing more comes: the presenter finishes the stream, so playback can end.
    videoEos_ = true;
    prerollPending_ = false;
    clockCv_.notify_all();
  }
  if (!audio_) return;
  TraceF("media: %ls Playing the sound only.", why.c_str());
}

void Session::DrainTempo(Slot* slot, int serial) {
  if (!slot->tempo || !slot->tempo->Configured() || slot->tempoFresh || slot->tempoSerial != serial) return;
  std::vector<float> out;
  slot->tempo->Drain(&out);
  slot->tempoFresh = true;
  EmitTempoOutput(slot, std::move(out), slot->tempo->Rate(), serial);
}

void Session::EmitTempoOutput(Slot* slot, std::vector<float>&& data, double rate, int serial) {
  const int outCh = outFormat_.channels, outRate = outFormat_.sampleRate;
  if (data.empty()) return;
  AudioChunk c;
  c.frames = data.size() / static_cast<std::size_t>(outCh);
  c.data = std::move(data);
  c.time = slot->tempoTime;
  c.rate = rate;
  c.serial = serial;
  slot->tempoTime += static_cast<TimeSpan>(c.frames * kTicksPerSecond * rate / outRate);
  EmitAudio(std::move(c), serial);
}

void Session::DecodeAudioFrame(Slot* slot, AVFrame* f, int serial) {
  double rate = rate_;
  int outRate = outFormat_.sampleRate, outCh = outFormat_.channels;
  TimeSpan t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  if (t != AV_NOPTS_VALUE) {
    t = ToTicks(t, slot->track->timeBase) - (mss_ ? 0 : startOffset_);
  } else {
    t = slot->nextTime;
  }
  // Tempo stage: rebuilt when the rate changes (what the old one held is played
  // first) or a new serial starts.
  if (slot->tempo && slot->tempoSerial != serial) {
    slot->tempo->Reset();
    slot->tempoFresh = true;
  }
  if (slot->tempo && slot->tempo->Configured() && slot->tempo->Rate() != rate) {
    DrainTempo(slot, serial);
    slot->tempo->Reset();
  }
  bool useTempo = false;
  if (rate != 1.0) {
    if (!slot->tempo) slot->tempo = std::make_unique<TempoFilter>();
    if (!slot->tempo->Configured() || slot->tempo->Channels() != outCh || slot->tempo->SampleRate() != outRate) {
      if (!slot->tempo->Configure(outCh, outRate, rate)) TraceF("media: atempo graph failed; resampling instead");
      slot->tempoFresh = true;
    }
    slot->tempoSerial = serial;
    useTempo = slot->tempo->Configured();
  }
  // Without the tempo stage the rate is done by resampling (the pitch follows it).
  const double resampleRate = useTempo ? 1.0 : rate;
  if (!slot->swr || slot->swrInRate != f->sample_rate || slot->swrInFormat != f->format ||
      av_channel_layout_compare(&slot->swrInLayout, &f->ch_layout) != 0 || slot->swrRate != resampleRate) {
    swr_free(&slot->swr);
    AVChannelLayout outLayout;
    av_channel_layout_default(&outLayout, outCh);
    // Resampled so that `resampleRate` seconds of media play in one second.
    int playRate = std::max(1, static_cast<int>(std::lround(outRate / resampleRate)));
    if (swr_alloc_set_opts2(&slot->swr, &outLayout, AV_SAMPLE_FMT_FLT, playRate, &f->ch_layout,
                            static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0 ||
        swr_init(slot->swr) < 0) {
      swr_free(&slot->swr);
      return;
    }
    slot->swrInRate = f->sample_rate;
    slot->swrInFormat = f->format;
    av_channel_layout_uninit(&slot->swrInLayout);
    av_channel_layout_copy(&slot->swrInLayout, &f->ch_layout);
    slot->swrRate = resampleRate;
  }
  int maxOut = swr_get_out_samples(slot->swr, f->nb_samples);
  if (maxOut <= 0) return;
  AudioChunk c;
  c.data.resize(static_cast<std::size_t>(maxOut) * outCh);
  std::uint8_t* outp = reinterpret_cast<std::uint8_t*>(c.data.data());
  int got = swr_convert(slot->swr, &outp, maxOut, const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
  if (got <= 0) return;
  c.frames = static_cast<std::size_t>(got);
  c.data.resize(c.frames * outCh);
  c.time = t;
  c.rate = resampleRate;
  c.serial = serial;
  TimeSpan span = static_cast<TimeSpan>(c.frames * kTicksPerSecond * resampleRate / outRate);
  slot->nextTime = t + span;
  // Accurate seek: drop what lies before the target, trimming the chunk that holds it.
  if (t + span <= slot->dropBefore) return;
  if (t < slot->dropBefore) {
    std::size_t skip =
        static_cast<std::size_t>((slot->dropBefore - t) * outRate / (kTicksPerSecond * resampleRate));
    skip = std::min(skip, c.frames);
    c.data.erase(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(skip * outCh));
    c.frames -= skip;
    c.time = slot->dropBefore;
  }
  if (useTempo) {
    if (slot->tempoFresh) {
      slot->tempoTime = c.time;
      slot->tempoFresh = false;
    }
    std::vector<float> out;
    if (!slot->tempo->Process(c.data.data(), c.frames, &out)) return;
    EmitTempoOutput(slot, std::move(out), rate, serial);
    return;
  }
  EmitAudio(std::move(c), serial);
}

void Session::EmitAudio(AudioChunk&& c, int serial) {
  const int outRate = outFormat_.sampleRate, outCh = outFormat_.channels;
  const double rate = c.rate;
  std::vector<AudioChunk> chunks;
  {
    std::lock_guard<std::mutex> g(fxM_);
    if (audioFx_ && !audioFx_->Empty()) {
      PcmBlock in{std::move(c.data), outCh, outRate, c.time};
      for (auto& b : audioFx_->ProcessAudio(std::move(in))) {
        AudioChunk o;
        o.frames = b.data.size() / outCh;
        o.data = std::move(b.data);
        o.time = b.time;
        o.rate = rate;
        o.serial = serial;
        chunks.push_back(std::move(o));
      }
    } else {
      chunks.push_back(std::move(c));
    }
  }
  std::unique_lock<std::mutex> l(clockM_);
  // Keep about half a second of sound decoded ahead.
  clockCv_.wait(l, [&] {
    return stop_ || serial != serial_ || audioRingFrames_ < static_cast<std::size_t>(outRate / 2);
  });
  if (stop_ || serial != serial_) return;
  for (auto& ch : chunks) {
    audioRingFrames_ += ch.frames;
    audioRing_.push_back(std::move(ch));
  }
  if (seeking_ && (!video_ || video_->givenUp)) {
    seeking_ = false;
    l.unlock();
    if (events_.seekCompleted) events_.seekCompleted();
    l.lock();
  }
  clockCv_.notify_all();
}

bool Session::PictureTooLate(TimeSpan t, TimeSpan dur, int serial) {
  // Behind by this much the decoder skips the pictures no other refers to; it
  // decodes every one again once it is this close.
  constexpr TimeSpan kSkipFrom = 4'000'000, kSkipUntil = 1'000'000;
  // A late picture is still shown after this many in a row were not.
  constexpr int kMostDroppedInRow = 12;
  TimeSpan late = 0;
  {
    std::lock_guard<std::mutex> g(clockM_);
    // Only a running clock leaves pictures behind: not while paused, seeking,
    // prerolling, stepping or buffering, nor without sound (the wall clock
    // then waits for the pictures).
    if (serial != serial_ || !playing_ || seeking_ || prerollPending_ || stepRequests_ > 0 || buffering_ ||
        settings_.untimed || clock_->IsVirtual() || !audio_ || audioDone_)
      return false;
    late = MasterClock() - (t + dur);
  }
  if (!skippingPictures_ && late > kSkipFrom) {
    skippingPictures_ = true;
    TraceF("media: the pictures are %.1f s behind the sound; skipping the pictures nothing refers to",
           static_cast<double>(late) / kTicksPerSecond);
  } else if (skippingPictures_ && late < kSkipUntil) {
    skippingPictures_ = false;
    TraceLine("media: the pictures caught up with the sound");
  }
  if (late <= 0 || latePictures_ >= kMostDroppedInRow) {
    latePictures_ = 0;
    return false;
  }
  ++latePictures_;
  ++droppedPictures_;
  return true;
}

void Session::SetVideoSize(const Track& t) {
  const bool quarterTurn = t.rotation == 90 || t.rotation == 270;
  videoWidth_ = static_cast<unsigned>(quarterTurn ? t.par->height : t.par->width);
  videoHeight_ = static_cast<unsigned>(quarterTurn ? t.par->width : t.par->height);
}

bool Session::UnbackedPicture(Slot* slot, int width, int height, int bytes) {
  if (++slot->unbackedPictures < kUnbackedPictures) return false;
  TraceF("media: %d key pictures of %dx%d from %d bytes each or less; the size is not backed by the stream",
         slot->unbackedPictures, width, height, bytes);
  GiveUpVideo(slot, 0, L"The video stream's pictures (" + SizeText(width, height) + L") are far larger than its data");
  return true;
}

bool Session::PacketBacked(Slot* slot, const AVPacket* p) {
  if (slot->backedPicture || slot->givenUp || !(p->flags & AV_PKT_FLAG_KEY)) return true;
  const AVCodecContext* c = slot->codec.get();
  const std::int64_t area = static_cast<std::int64_t>(std::max(c->width, 0)) * std::max(c->height, 0);
  if (static_cast<std::int64_t>(p->size) * kMaxPixelsPerByte >= area) return true;
  // Not decoded: a picture this size from so few bytes would only be concealed.
  UnbackedPicture(slot, c->width, c->height, p->size);
  return false;
}

bool Session::PictureBacked(Slot* slot, const AVFrame* f) {
  if (slot->backedPicture) return true;
  if (!(f->decode_error_flags & FF_DECODE_ERROR_CONCEALMENT_ACTIVE)) {
    slot->backedPicture = true;
    return true;
  }
  const std::int64_t area = static_cast<std::int64_t>(std::max(f->width, 0)) * std::max(f->height, 0);
  if (!f->key_frame || f->pkt_size < 0 || static_cast<std::int64_t>(f->pkt_size) * kMaxPixelsPerByte >= area)
    return true;
  return !UnbackedPicture(slot, f->width, f->height, f->pkt_size);
}

void Session::DecodeVideoFrame(Slot* slot, AVFrame* f, int serial) {
  if (!PictureBacked(slot, f)) return;
  ++slot->pictures;
  // A picture stored on its side is turned upright before anything sees it.
  FramePtr turned;
  if (slot->track->rotation) {
    turned = RotateFrame(f, slot->track->rotation);
    if (turned) f = turned.get();
  }
  TimeSpan t = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : f->pts;
  t = t != AV_NOPTS_VALUE ? ToTicks(t, slot->track->timeBase) - (mss_ ? 0 : startOffset_) : slot->nextTime;
  TimeSpan dur = f->pkt_duration > 0 ? ToTicks(f->pkt_duration, slot->track->timeBase) : 0;
  if (dur <= 0) {
    AVRational fr = fmt_ ? fmt_->streams[slot->track->streamIndex]->avg_frame_rate : AVRational{0, 1};
    dur = fr.num > 0 ? av_rescale_q(1, av_inv_q(fr), kTickBase) : 400'000;
  }
  slot->nextTime = t + dur;
  // Accurate seek: a frame that ends before the target is decoded but not shown.
  if (t + dur <= slot->dropBefore) return;
  if (PictureTooLate(t, dur, serial)) return;
  auto vf = MakeRef<VideoFrame>();
  // The decoder's tags; pictures of a stream source come untagged, their
  // stream's description has them.
  const VideoColour colour = slot->track->rawSubtype.empty() ? ColourOf(f) : slot->track->colour;
  {
    std::lock_guard<std::mutex> g(fxM_);
    if (videoFx_ && !videoFx_->Empty()) {
      BgraImage img;
      img.width = f->width;
      img.height = f->height;
      img.time = t;
      img.duration = dur;
      img.pixels.resize(static_cast<std::size_t>(f->width) * f->height * 4);
      VideoFrame tmp;
      tmp.Width = f->width;
      tmp.Height = f->height;
      tmp.Colour = colour;
      FramePtr ref(av_frame_clone(f));
      tmp.holder = std::shared_ptr<AVFrame>(ref.release(), [](AVFrame* p) { av_frame_free(&p); });
      tmp.ConvertToBgra(img.pixels.data(), f->width * 4);
      auto outs = videoFx_->ProcessVideo(std::move(img));
      if (outs.empty()) return;
      auto px = std::make_shared<BgraImage>(std::move(outs.front()));
      vf->Width = px->width;
      vf->Height = px->height;
      vf->Format = FramePixelFormat::BGRA;
      vf->Planes[0] = px->pixels.data();
      vf->Strides[0] = px->width * 4;
      vf->holder = px;
    }
  }
  if (!vf->holder) {
    AVFrame* ref = av_frame_clone(f);
    if (!ref) return;
    vf->Width = ref->width;
    vf->Height = ref->height;
    switch (ref->format) {
      case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: vf->Format = FramePixelFormat::I420; break;
      case AV_PIX_FMT_NV12: vf->Format = FramePixelFormat::NV12; break;
      case AV_PIX_FMT_YUV420P10LE: vf->Format = FramePixelFormat::I420P10; break;
      case AV_PIX_FMT_P010LE: vf->Format = FramePixelFormat::P010; break;
      case AV_PIX_FMT_BGRA: vf->Format = FramePixelFormat::BGRA; break;
      default: vf->Format = FramePixelFormat::Other; break;
    }
    for (int i = 0; i < 4; ++i) {
      vf->Planes[i] = ref->data[i];
      vf->Strides[i] = ref->linesize[i];
    }
    vf->holder = std::shared_ptr<AVFrame>(ref, [](AVFrame* p) { av_frame_free(&p); });
  }
  vf->Time = t;
  vf->Duration = dur;
  vf->Colour = colour;
  if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
    vf->PixelAspectRatio = {static_cast<std::uint32_t>(f->sample_aspect_ratio.num),
                            static_cast<std::uint32_t>(f->sample_aspect_ratio.den)};
  std::unique_lock<std::mutex> l(clockM_);
  // Bounded in bytes as well as in count: a few large pictures are a lot of memory.
  const std::size_t bytes = PictureBytes(*vf);
  clockCv_.wait(l, [&] {
    if (stop_ || serial != serial_ || videoQueue_.empty()) return true;
    if (videoQueue_.size() >= kQueuedPictures) return false;
    std::size_t queued = bytes;
    TimeSpan span = 0;
    for (const auto& q : videoQueue_) {
      queued += PictureBytes(*q);
      span += std::max<TimeSpan>(q->Duration, 1);
    }
    return queued <= kQueuedPictureBytes && (videoQueue_.size() < kMinQueuedPictures || span < kQueuedSpan);
  });
  if (stop_ || serial != serial_) return;
  videoQueue_.push_back(std::move(vf));
  videoQueueSerial_.push_back(serial);
  clockCv_.notify_all();
}

// ---------------------------------------------------------------------------
// Presentation

void Session::RebaseWall(TimeSpan media) {
  wallBaseMedia_ = media;
  wallBase_ = clock_->Now();
}

TimeSpan Session::MasterClock() const {
  if (audio_ && !audioDone_) return audioClock_;
  if (!playing_ || buffering_) return wallBaseMedia_;
  vp::Duration d = clock_->Now() - wallBase_;
  return wallBaseMedia_ + static_cast<TimeSpan>(d.count() / 100 * rate_.load());
}

TimeSpan Session::Position() const {
  std::lock_guard<std::mutex> g(clockM_);
  if (seeking_) return seekTarget_;
  if (!opened_) return 0;  // the reader is still setting the streams up
  TimeSpan p = MasterClock();
  if (!audio_ && lastShown_ >= 0 && !playing_) p = std::max(p, lastShown_);
  if (duration_ > 0) p = std::min(p, duration_);
  return std::max<TimeSpan>(p, 0);
}

std::size_t Session::Pull(float* out, std::size_t frames) {
  const int ch = outFormat_.channels;
  std::fill(out, out + frames * ch, 0.0f);
  std::unique_lock<std::mutex> l(clockM_);
  ReportBuffering(UpdateBuffering(), l);
  if (settings_.untimed && audioDone_ && playing_ && !seeking_) {
    // An untimed sink has had the last sample: it is not fed silence as fast as
    // it pulls (gigabytes of it) while the end reaches the player.
    clockCv_.wait_for(l, std::chrono::milliseconds(100), [&] { return stop_ || !audioDone_ || seeking_; });
    return 0;
  }
  // With a virtual clock or an untimed sink the output waits for the decoder,
  // so what is heard does not depend on thread timing.
  const bool lockstep = clock_->IsVirtual() || settings_.untimed;
  // The sound waits for the first picture (at the start and after a seek), so
  // the clock starts with it and that picture is shown at its own time: a
  // timed output plays silence meanwhile, a lockstep one waits.
  if (lockstep && prerollPending_ && playing_ && !audioDone_)
    clockCv_.wait_for(l, std::chrono::seconds(5), [&] { return stop_ || !prerollPending_ || !playing_; });
  if (!playing_ && !stop_ && pullMayWait_) {
    // Paused on a sound device (or a sink paced by the real clock): its thread
    // sleeps here instead of taking a block of silence a hundred times a
    // second, and plays on the moment playback resumes. Play and Shutdown
    // notify under the lock, so the wait needs no time limit.
    clockCv_.wait(l, [&] { return playing_ || stop_; });
    if (stop_) return 0;
    ReportBuffering(UpdateBuffering(), l);
  }
  if (!playing_ || audioDone_ || seeking_ || buffering_ || prerollPending_) return 0;
  double vol = muted_ ? 0.0 : volume_.load();
  double bal = balance_;
  float gl = static_cast<float>(vol * std::min(1.0, 1.0 - bal));
  float gr = static_cast<float>(vol * std::min(1.0, 1.0 + bal));
  TimeSpan before = audioClock_;
  const int pullSerial = serial_;
  std::size_t filled = 0;
  while (filled < frames && !stop_) {
    while (!audioRing_.empty() && audioRing_.front().serial != serial_) {
      audioRingFrames_ -= audioRing_.front().frames - audioRing_.front().offset;
      audioRing_.pop_front();
    }
    if (audioRing_.empty()) {
      if (audioEos_) {
        audioDone_ = true;
        RebaseWall(audioClock_);
        break;
      }
      if (!lockstep) {  // underrun: silence, the clock holds
        ReportBuffering(UpdateBuffering(), l);
        break;
      }
      // Wait for the decoder; a stream source that does not answer makes it buffering.
      auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      bool got = false;
      while (!got && std::chrono::steady_clock::now() < waitUntil) {
        got = clockCv_.wait_for(l, std::chrono::milliseconds(20),
                                [&] { return stop_ || !audioRing_.empty() || audioEos_; });
        if (!got) {
          ReportBuffering(UpdateBuffering(), l);
          if (buffering_) break;
        }
      }
      if (!got || !playing_ || seeking_ || buffering_) break;
      continue;
    }
    AudioChunk& c = audioRing_.front();
    if (settings_.untimed && c.offset == 0) {
      // Untimed, silence stands only for a gap in the media's own timestamps.
      const TimeSpan gap = c.time - audioClock_;
      const bool pastTheEnd = duration_ > 0 && c.time > duration_ + kTicksPerSecond;
      if (gap > kMaxUntimedGap || (gap > kUntimedGapTolerance && pastTheEnd)) {
        TraceF("media: the sound's timestamps jump %.3f s ahead at %.3f s; no silence is written for the jump",
               static_cast<double>(gap) / kTicksPerSecond, static_cast<double>(audioClock_) / kTicksPerSecond);
        audioClock_ = c.time;
        continue;
      }
      if (gap > kUntimedGapTolerance) {
        const auto gapFrames = static_cast<std::size_t>(
            static_cast<double>(gap) * outFormat_.sampleRate / (kTicksPerSecond * std::max(0.01, c.rate)));
        const std::size_t n = std::min(frames - filled, std::max<std::size_t>(gapFrames, 1));
        filled += n;  // already zeros
        audioClock_ = gapFrames <= n ? c.time
                                     : audioClock_ + static_cast<TimeSpan>(n * kTicksPerSecond * c.rate /
                                                                           outFormat_.sampleRate);
        continue;
      }
    }
    std::size_t n = std::min(frames - filled, c.frames - c.offset);
    const float* src = c.data.data() + c.offset * ch;
    float* dst = out + filled * ch;
    for (std::size_t i = 0; i < n; ++i) {
      if (ch == 2) {
        dst[2 * i] = src[2 * i] * gl;
        dst[2 * i + 1] = src[2 * i + 1] * gr;
      } else {
        for (int k = 0; k < ch; ++k) dst[i * ch + k] = src[i * ch + k] * static_cast<float>(vol);
      }
    }
    c.offset += n;
    filled += n;
    audioRingFrames_ -= n;
    audioClock_ = c.time + static_cast<TimeSpan>(c.offset * kTicksPerSecond * c.rate / outFormat_.sampleRate);
    if (c.offset >= c.frames) audioRing_.pop_front();
  }
  TimeSpan after = audioClock_;
  clockCv_.notify_all();
  if (lockstep && video_ && !settings_.untimed) {
    // Let the presenter show every picture that is due before more sound plays.
    clockCv_.wait_for(l, std::chrono::seconds(5), [&] {
      if (stop_ || serial_ != pullSerial || !playing_ || videoDone_ || buffering_) return true;
      if (presenting_) return false;  // a due picture is taken but not yet handed out
      if (videoQueue_.empty()) return videoEos_;
      return videoQueue_.front()->Time > audioClock_;
    });
  }
  bool done = audioDone_;
  l.unlock();
  if (after != before && events_.positionAdvanced) events_.positionAdvanced(before, after);
  if (done) CheckEnded();
  return filled;
}

void Session::PresenterMain() {
  while (!stop_) {
    Ref<VideoFrame> frame;
    bool preroll = false;
    {
      std::unique_lock<std::mutex> l(clockM_);
      for (;;) {
        if (stop_) return;
        ReportBuffering(UpdateBuffering(), l);
        while (!videoQueue_.empty() && videoQueueSerial_.front() != serial_) {
          videoQueue_.pop_front();
          videoQueueSerial_.pop_front();
          clockCv_.notify_all();
        }
        if (videoQueue_.empty()) {
          if (videoEos_ && !videoDone_) {
            // No picture is left to come (also none to preroll after a seek past the last one).
            prerollPending_ = false;
            videoDone_ = true;
            if (!audio_ || audioDone_) RebaseWall(std::max(lastShown_, MasterClock()));
            // A seek that found no picture is complete all the same.
            const bool seekDone = seeking_;
            seeking_ = false;
            if (seekDone && audio_) audioClock_ = std::max(seekTarget_, audioClock_);
            l.unlock();
            clockCv_.notify_all();
            if (seekDone && events_.seekCompleted) events_.seekCompleted();
            CheckEnded();
            l.lock();
            continue;
          }
          // Paused, a picture, the end, a seek, play or stop notifies; playing,
          // a stream source's lateness is looked at on a timer.
          if (!playing_ && !buffering_) clockCv_.wait(l);
          else clockCv_.wait_for(l, std::chrono::milliseconds(mss_ && playing_ ? 20 : 100));
          continue;
        }
        const Ref<VideoFrame>& f = videoQueue_.front();
        if (prerollPending_ || stepRequests_ > 0) {
          preroll = prerollPending_;
          if (!preroll) --stepRequests_;
          prerollPending_ = false;
          break;
        }
        if (settings_.untimed) break;
        if (!playing_ || seeking_ || buffering_) {
          // Paused, the next picture waits for play, a step, a seek or stop, each
          // of which notifies under the lock: no time limit.
          const bool resting = !playing_ && !seeking_ && !buffering_;
          if (resting) clockCv_.wait(l);
          else clockCv_.wait_for(l, std::chrono::milliseconds(buffering_ ? 20 : 100));
          continue;
        }
        TimeSpan now = MasterClock();
        if (f->Time <= now) {
          // Late: when the next picture is due as well, this one is dropped.
          if (videoQueue_.size() > 1 && videoQueueSerial_[1] == serial_ && videoQueue_[1]->Time <= now) {
            videoQueue_.pop_front();
            videoQueueSerial_.pop_front();
            clockCv_.notify_all();
            continue;
          }
          break;
        }
        if (audio_ && !audioDone_) {
          clockCv_.wait_for(l, std::chrono::milliseconds(20));
        } else {
          TimeSpan wait = static_cast<TimeSpan>((f->Time - now) / std::max(0.01, rate_.load()));
          vp::Duration d = std::min<vp::Duration>(vp::Duration(wait * 100), std::chrono::milliseconds(10));
          l.unlock();
          clock_->SleepFor(d);
          l.lock();
        }
      }
      frame = videoQueue_.front();
      videoQueue_.pop_front();
      videoQueueSerial_.pop_front();
      TimeSpan before = lastShown_ < 0 ? frame->Time : lastShown_;
      lastShown_ = frame->Time;
      if (!firstPictureTold_) {
        firstPictureTold_ = true;
        TraceF("media: first picture %.3f s, clock %.3f s", static_cast<double>(frame->Time) / kTicksPerSecond,
               static_cast<double>(MasterClock()) / kTicksPerSecond);
      }
      if (!audio_ && (!playing_ || preroll)) RebaseWall(frame->Time);
      bool seekDone = seeking_;
      seeking_ = false;
      if (seekDone && audio_) audioClock_ = std::max(seekTarget_, audioClock_);
      presenting_ = true;
      l.unlock();
      if (settings_.present) settings_.present(frame);
      l.lock();
      presenting_ = false;
      l.unlock();
      clockCv_.notify_all();
      if (seekDone && events_.seekCompleted) events_.seekCompleted();
      if (!audio_ && events_.positionAdvanced && frame->Time > before) events_.positionAdvanced(before, frame->Time);
    }
  }
}

bool Session::SourceStarved(Slot* slot) {
  if (!slot || slot->eosRequested || !slot->requestPending) return false;
  std::lock_guard<std::mutex> g(slot->queue.m);
  return slot->queue.units.empty();
}

int Session::UpdateBuffering() {
  // How long a stream source may leave playback without data before it counts as buffering.
  constexpr auto kGrace = std::chrono::milliseconds(200);
  if (!mss_ || !opened_) return 0;
  if (buffering_) {
    bool refilled = true;
    if (audio_ && !audioDone_)
      refilled = audioEos_ || audio_->eosRequested ||
                 audioRingFrames_ >= static_cast<std::size_t>(std::max(1, outFormat_.sampleRate / 4));
    if (refilled && video_ && !videoDone_)
      refilled = videoEos_ || video_->eosRequested || videoQueue_.size() >= 2;
    if (!playing_ || seeking_ || stop_ || refilled) {
      buffering_ = false;
      starvedSince_.reset();
      RebaseWall(wallBaseMedia_);
      return -1;
    }
    return 0;
  }
  bool starved = false;
  if (playing_ && !seeking_ && !prerollPending_) {
    if (audio_ && !audioDone_ && !audioEos_ && audioRingFrames_ == 0 && SourceStarved(audio_.get())) starved = true;
    if (video_ && !videoDone_ && !videoEos_ && videoQueue_.empty() && SourceStarved(video_.get())) starved = true;
  }
  if (!starved) {
    starvedSince_.reset();
    return 0;
  }
  auto now = std::chrono::steady_clock::now();
  if (!starvedSince_) starvedSince_ = now;
  if (now - *starvedSince_ < kGrace) return 0;
  TimeSpan pos = MasterClock();
  buffering_ = true;
  RebaseWall(pos);
  return 1;
}

void Session::ReportBuffering(int change, std::unique_lock<std::mutex>& l) {
  if (change == 0) return;
  clockCv_.notify_all();
  if (!events_.buffering) return;
  l.unlock();
  events_.buffering(change > 0);
  l.lock();
}

bool Session::Buffering() const {
  std::lock_guard<std::mutex> g(clockM_);
  return buffering_;
}

void Session::CheckEnded() {
  int serial;
  {
    std::lock_guard<std::mutex> g(clockM_);
    if (!audioDone_ || !videoDone_ || endedSerial_ == serial_ || failed_) return;
    endedSerial_ = serial_;
    serial = serial_;
  }
  (void)serial;
  ended_ = true;
  playing_ = false;
  if (events_.ended) events_.ended();
}

// ---------------------------------------------------------------------------
// Commands

void Session::SetPlaying(bool playing) {
  std::lock_guard<std::mutex> g(clockM_);
  if (playing_ == playing) return;
  TimeSpan now = MasterClock();
  playing_ = playing;
  RebaseWall(now);
  clockCv_.notify_all();
}

void Session::Seek(TimeSpan t) {
  if (!opened_) return;
  if (duration_ > 0) t = std::min(t, duration_);
  t = std::max<TimeSpan>(t, 0);
  TraceF("media: seek to %.3f s", static_cast<double>(t) / kTicksPerSecond);
  {
    std::lock_guard<std::mutex> g(clockM_);
    ++serial_;
    audioRing_.clear();
    audioRingFrames_ = 0;
    videoQueue_.clear();
    videoQueueSerial_.clear();
    audioEos_ = videoEos_ = false;
    audioDone_ = !audio_;
    // A video stream that was given up stays done.
    const bool videoGone = !video_ || video_->givenUp;
    videoDone_ = videoGone;
    audioClock_ = t;
    seekTarget_ = t;
    seeking_ = true;
    prerollPending_ = !videoGone;
    lastShown_ = -1;
    endedSerial_ = -1;
    ended_ = false;
    RebaseWall(t);
    clockCv_.notify_all();
  }
  for (Slot* s : {audio_.get(), video_.get()})
    if (s) s->queue.cv.notify_all();
  {
    std::lock_guard<std::mutex> g(cmdM_);
    seekRequest_ = t;
    cmdCv_.notify_all();
  }
  if (settings_.withdraw && video_) {
    // A picture of the old position the window has not drawn yet is not
    // drawn: drawing it would hold the window (and take the CPU from the
    // refill) just when the new position's picture is due. The presenter
    // takes no picture of the old position any more; one it is handing out
    // now is waited for, so that nothing of the old position comes after.
    {
      std::unique_lock<std::mutex> l(clockM_);
      clockCv_.wait(l, [&] { return !presenting_ || stop_; });
    }
    settings_.withdraw();
  }
}

void Session::SelectAudioTrack(int index) {
  if (!opened_ || !audio_ || index < 0 || index >= static_cast<int>(audioTracks_.size()) ||
      index == selectedAudio_)
    return;
  TimeSpan pos = Position();
  selectedAudio_ = index;
  Seek(pos);
  std::lock_guard<std::mutex> g(cmdM_);
  switchRequest_ = index;
  cmdCv_.notify_all();
}

void Session::StepForward() {
  std::lock_guard<std::mutex> g(clockM_);
  if (playing_) return;
  ++stepRequests_;
  clockCv_.notify_all();
}

void Session::StepBackward() {
  if (!video_ || playing_) return;
  TimeSpan dur;
  {
    std::lock_guard<std::mutex> g(clockM_);
    dur = 400'000;
    if (lastShown_ < 0) return;
    dur = std::max<TimeSpan>(1, video_->nextTime - lastShown_);
    dur = std::min<TimeSpan>(dur, 1'000'000);
    dur = lastShown_ - dur;
  }
  Seek(std::max<TimeSpan>(0, dur));
}

void Session::SetRate(double r) {
  std::lock_guard<std::mutex> g(clockM_);
  TimeSpan now = MasterClock();
  rate_ = r;
  RebaseWall(now);
}

void Session::SetVolume(double v, double balance, bool muted) {
  volume_ = v;
  balance_ = balance;
  muted_ = muted;
}

void Session::SetEffects(std::shared_ptr<EffectChain> audioFx, std::shared_ptr<EffectChain> videoFx) {
  std::lock_guard<std::mutex> g(fxM_);
  audioFx_ = std::move(audioFx);
  videoFx_ = std::move(videoFx);
}

}  // namespace vp::media::detail
