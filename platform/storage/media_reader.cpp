// The storage layer's media module (libvp_storage_media.so, media_module.h):
// thumbnails and tags through FFmpeg, loaded only when the first one is read.
#include "platform/storage/media_module.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/core/text.h"
#include "platform/colour/colour.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace vp {

namespace {

// The largest picture a thumbnail is made from (pixels of the stored picture).
constexpr int kMaxPicturePixels = 1 << 27;
// A video's frame is taken a tenth into it, at most this far (microseconds).
constexpr std::int64_t kMaxFrameOffsetUs = 10'000'000;

class Deadline {
 public:
  explicit Deadline(const MediaReadLimits& limits)
      : end_(Clock::now() + std::max(limits.TimeLimit, std::chrono::milliseconds(0))), cancel_(limits.Cancel) {}
  bool Passed() const { return cancel_.IsCanceled() || Clock::now() >= end_; }
  int RemainingMs() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  }

 private:
  Clock::time_point end_;
  CancellationToken cancel_;
};

int InterruptCallback(void* opaque) { return static_cast<const Deadline*>(opaque)->Passed() ? 1 : 0; }

// Nested opens (playlists, references to other files, image patterns) are refused.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// One open file: our own reader over a non-blocking descriptor (a pipe that
// stalls is waited on with poll, only until the deadline) and the demuxer on it.
class Input {
 public:
  explicit Input(const Deadline& deadline) : deadline_(deadline) {}
  ~Input() {
    if (fmt_) avformat_close_input(&fmt_);
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool Open(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd_ < 0) return false;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    regular_ = S_ISREG(st.st_mode);
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) return false;
    io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &Input::Read, nullptr, regular_ ? &Input::Seek : nullptr);
    if (!io_) {
      av_free(buffer);
      return false;
    }
    if (!regular_) io_->seekable = 0;
    fmt_ = avformat_alloc_context();
    if (!fmt_) return false;
    fmt_->pb = io_;
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt_->interrupt_callback.callback = &InterruptCallback;
    fmt_->interrupt_callback.opaque = const_cast<Deadline*>(&deadline_);
    fmt_->io_open = &RefuseOpen;
    // The format is told by the content alone: with a name, an image file
    // would go to the demuxer that opens image files by name itself.
    if (avformat_open_input(&fmt_, "", nullptr, nullptr) < 0) {
      fmt_ = nullptr;  // freed by avformat_open_input
      return false;
    }
    return !deadline_.Passed();
  }

  AVFormatContext* Format() const { return fmt_; }

 private:
  static int Read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<Input*>(opaque);
    for (;;) {
      if (self->deadline_.Passed()) return AVERROR_EXIT;
      const ssize_t n = ::read(self->fd_, buf, static_cast<std::size_t>(size));
      if (n > 0) return static_cast<int>(n);
      if (n == 0) return AVERROR_EOF;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return AVERROR(errno);
      // Wake now and then to see a cancellation.
      pollfd p{self->fd_, POLLIN, 0};
      ::poll(&p, 1, std::min(self->deadline_.RemainingMs(), 100));
    }
  }
  static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<Input*>(opaque);
    if (whence & AVSEEK_SIZE) {
      struct stat st;
      return ::fstat(self->fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
    }
    whence &= ~AVSEEK_FORCE;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return AVERROR(EINVAL);
    const off_t r = ::lseek(self->fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? AVERROR(errno) : static_cast<std::int64_t>(r);
  }

  const Deadline& deadline_;
  int fd_ = -1;
  bool regular_ = false;
  AVIOContext* io_ = nullptr;
  AVFormatContext* fmt_ = nullptr;
};

struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

CodecPtr OpenDecoder(const AVStream* st) {
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) return nullptr;
  CodecPtr dec(avcodec_alloc_context3(codec));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) return nullptr;
  dec->pkt_timebase = st->time_base;
  dec->thread_count = 1;
  dec->max_pixels = kMaxPicturePixels;
  if (avcodec_open2(dec.get(), codec, nullptr) < 0) return nullptr;
  return dec;
}

bool IsAttachedPicture(const AVStream* st) {
  return (st->disposition & AV_DISPOSITION_ATTACHED_PIC) && st->attached_pic.data && st->attached_pic.size > 0;
}

// The attached picture: a front cover first, else the first one.
int FindCoverStream(const AVFormatContext* fmt) {
  int first = -1;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (!IsAttachedPicture(st)) continue;
    const AVDictionaryEntry* c = av_dict_get(st->metadata, "comment", nullptr, 0);
    if (c && EqualsNoCase(std::string_view(c->value), std::string_view("Cover (front)"))) return static_cast<int>(i);
    if (first < 0) first = static_cast<int>(i);
  }
  return first;
}

int FindVideoStream(const AVFormatContext* fmt) {
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return static_cast<int>(i);
  }
  return -1;
}

FramePtr DecodeCover(const AVStream* st, const Deadline& deadline) {
  CodecPtr dec = OpenDecoder(st);
  FramePtr frame(av_frame_alloc());
  PacketPtr pkt(av_packet_alloc());
  if (!dec || !frame || !pkt || av_packet_ref(pkt.get(), &st->attached_pic) < 0) return nullptr;
  if (avcodec_send_packet(dec.get(), pkt.get()) < 0) return nullptr;
  avcodec_send_packet(dec.get(), nullptr);
  if (deadline.Passed() || avcodec_receive_frame(dec.get(), frame.get()) < 0) return nullptr;
  return frame;
}

// The first frame at or after a tenth of the video (at most 10 s in); the last
// frame when the stream ends before that.
FramePtr DecodeVideoFrame(AVFormatContext* fmt, int index, const Deadline& deadline) {
  AVStream* st = fmt->streams[index];
  CodecPtr dec = OpenDecoder(st);
  FramePtr frame(av_frame_alloc()), kept;
  PacketPtr pkt(av_packet_alloc());
  if (!dec || !frame || !pkt) return nullptr;

  std::int64_t target = AV_NOPTS_VALUE;
  if (fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE) {
    const std::int64_t offsetUs = std::min(fmt->duration / 10, kMaxFrameOffsetUs);
    if (offsetUs > 0) {
      target = av_rescale_q(offsetUs, AV_TIME_BASE_Q, st->time_base);
      if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
      // A file that cannot seek is read from where it is.
      if (av_seek_frame(fmt, index, target, AVSEEK_FLAG_BACKWARD) < 0) target = AV_NOPTS_VALUE;
      else avcodec_flush_buffers(dec.get());
    }
  }

  auto take = [&]() -> bool {  // true once the frame to keep is there
    for (;;) {
      const int r = avcodec_receive_frame(dec.get(), frame.get());
      if (r < 0) return false;
      const std::int64_t pts = frame->best_effort_timestamp;
      kept = std::move(frame);
      frame.reset(av_frame_alloc());
      if (!frame) return true;
      if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target) return true;
    }
  };
  // Until a packet at or after the target comes, pictures no other refers to
  // are not decoded: each of them would be dropped, and they cost time and
  // pictures in flight (a 4K picture is 12 to 25 MB). (A stream that ends
  // before the target gives its last decoded picture.)
  if (target != AV_NOPTS_VALUE) dec->skip_frame = AVDISCARD_NONREF;
  while (!deadline.Passed()) {
    const int r = av_read_frame(fmt, pkt.get());
    if (r < 0) break;
    if (pkt->stream_index == index) {
      if (dec->skip_frame != AVDISCARD_DEFAULT && (pkt->pts == AV_NOPTS_VALUE || pkt->pts >= target))
        dec->skip_frame = AVDISCARD_DEFAULT;
      const int s = avcodec_send_packet(dec.get(), pkt.get());
      av_packet_unref(pkt.get());
      if (s < 0 && s != AVERROR(EAGAIN)) continue;
      if (take()) {
        if (deadline.Passed()) return nullptr;
        return kept;
      }
    } else {
      av_packet_unref(pkt.get());
    }
  }
  if (deadline.Passed()) return nullptr;
  avcodec_send_packet(dec.get(), nullptr);
  take();
  return kept;
}

// EXIF orientation 1..8 of a decoded picture: its "Orientation" tag, else the
// display matrix of the frame or of its stream.
int OrientationFromMatrix(const std::int32_t* m) {
  const bool mirrored = (static_cast<std::int64_t>(m[0]) * m[4] - static_cast<std::int64_t>(m[1]) * m[3]) < 0;
  const double ccw = av_display_rotation_get(m);
  if (!std::isfinite(ccw)) return 1;
  const int cw = ((-static_cast<int>(std::lround(ccw)) % 360) + 360) % 360;
  if (!mirrored) return cw == 90 ? 6 : cw == 180 ? 3 : cw == 270 ? 8 : 1;
  return cw == 90 ? 7 : cw == 180 ? 4 : cw == 270 ? 5 : 2;
}

int OrientationOf(const AVFrame* f, const AVStream* st) {
  if (const AVDictionaryEntry* e = av_dict_get(f->metadata, "Orientation", nullptr, 0)) {
    const int v = std::atoi(e->value);
    if (v >= 1 && v <= 8) return v;
  }
  if (const AVFrameSideData* sd = av_frame_get_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX))
    if (sd->size >= 9 * sizeof(std::int32_t)) return OrientationFromMatrix(reinterpret_cast<const std::int32_t*>(sd->data));
  std::size_t size = 0;
  if (const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size))
    if (size >= 9 * sizeof(std::int32_t)) return OrientationFromMatrix(reinterpret_cast<const std::int32_t*>(m));
  return 1;
}


// Through the player's own colour conversion (the stream's matrix, range and
// transfer: a thumbnail has the colours the window shows).
bool ScaleToBgra(const AVFrame* f, int w, int h, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(w) * h * 4);
  return vp::media::ConvertFrameToBgra(f, vp::media::ColourOf(f), w, h, out.data(), w * 4);
}

Ref<StorageItemThumbnail> MakeThumbnail(const AVFrame* f, const AVStream* st, std::uint32_t size) {
  if (f->width <= 0 || f->height <= 0) return nullptr;
  const int orientation = OrientationOf(f, st);
  const bool swap = orientation >= 5 && orientation <= 8;
  // The stored picture's width as shown (non-square pixels widened or narrowed).
  AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : st->codecpar->sample_aspect_ratio;
  double storedW = f->width;
  if (sar.num > 0 && sar.den > 0) storedW = f->width * av_q2d(sar);
  const double upW = swap ? f->height : storedW, upH = swap ? storedW : f->height;
  const double scale = std::min(1.0, static_cast<double>(size) / std::max(upW, upH));
  const int tw = std::max(1, static_cast<int>(std::lround(upW * scale)));
  const int th = std::max(1, static_cast<int>(std::lround(upH * scale)));
  const int sw = swap ? th : tw, sh = swap ? tw : th;
  std::vector<std::uint8_t> scaled;
  if (!ScaleToBgra(f, sw, sh, scaled)) return nullptr;
  auto t = MakeRef<StorageItemThumbnail>();
  t->Pixels = OrientBgra(scaled, sw, sh, orientation, &t->Width, &t->Height);
  t->Stride = t->Width * 4;
  t->OriginalWidth = std::max(1, static_cast<int>(std::lround(upW)));
  t->OriginalHeight = std::max(1, static_cast<int>(std::lround(upH)));
  return t;
}

bool CoverFirst(ThumbnailMode mode) { return mode != ThumbnailMode::VideosView && mode != ThumbnailMode::PicturesView; }

Ref<StorageItemThumbnail> ReadThumbnailImpl(const fs::path& path, ThumbnailMode mode, std::uint32_t size,
                                            const MediaReadLimits& limits) {
  if (size == 0) return nullptr;
  Deadline deadline(limits);
  Input in(deadline);
  if (!in.Open(path)) return nullptr;
  AVFormatContext* fmt = in.Format();
  const int cover = FindCoverStream(fmt);
  if (cover >= 0 && CoverFirst(mode)) {
    if (FramePtr f = DecodeCover(fmt->streams[cover], deadline))
      if (auto t = MakeThumbnail(f.get(), fmt->streams[cover], size)) return t;
  }
  if (deadline.Passed()) return nullptr;
  int video = FindVideoStream(fmt);
  if (video >= 0) {
    if (avformat_find_stream_info(fmt, nullptr) < 0 || deadline.Passed()) return nullptr;
    video = FindVideoStream(fmt);
  }
  if (video >= 0) {
    if (FramePtr f = DecodeVideoFrame(fmt, video, deadline))
      if (auto t = MakeThumbnail(f.get(), fmt->streams[video], size)) return t;
  }
  if (cover >= 0 && !CoverFirst(mode) && !deadline.Passed()) {
    if (FramePtr f = DecodeCover(fmt->streams[cover], deadline)) return MakeThumbnail(f.get(), fmt->streams[cover], size);
  }
  return nullptr;
}

std::wstring Tag(const AVDictionary* dict, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(dict, key, nullptr, 0);  // keys match in any case
  return e && e->value ? Utf8ToWide(e->value) : std::wstring();
}

MusicProperties ReadMusicPropertiesImpl(const fs::path& path, const MediaReadLimits& limits) {
  MusicProperties props;
  Deadline deadline(limits);
  Input in(deadline);
  if (!in.Open(path)) return props;
  const AVFormatContext* fmt = in.Format();

  const AVStream* audio = nullptr;
  bool hasVideo = false;
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    const AVStream* st = fmt->streams[i];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && !audio) audio = st;
    if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      hasVideo = true;
  }
  // Some containers (Ogg) keep a song's tags on its stream; a video's stream
  // tags name the track, not the media.
  const AVDictionary* streamTags = audio && !hasVideo ? audio->metadata : nullptr;
  auto read = [&](const char* key) {
    std::wstring v = Tag(fmt->metadata, key);
    if (v.empty() && streamTags) v = Tag(streamTags, key);
    return v;
  };
  props.Title = read("title");
  props.Artist = read("artist");
  props.Album = read("album");
  {
    std::wstring track = read("track");
    long n = 0;
    for (wchar_t c : track) {
      if (c < L'0' || c > L'9' || n > 100000) break;
      n = n * 10 + (c - L'0');
    }
    props.TrackNumber = static_cast<int>(n);
  }

  // Only what the header told: no packets are read for the duration.
  constexpr AVRational kTicks = {1, 10'000'000};
  if (audio && audio->duration > 0 && audio->duration != AV_NOPTS_VALUE)
    props.Duration = av_rescale_q(audio->duration, audio->time_base, kTicks);
  else if (fmt->duration > 0 && fmt->duration != AV_NOPTS_VALUE)
    props.Duration = av_rescale_q(fmt->duration, AV_TIME_BASE_Q, kTicks);
  if (deadline.Passed()) return MusicProperties{};
  return props;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const storage_media::Functions* vp_storage_media_functions() {
  static const storage_media::Functions functions{VP_STORAGE_MEDIA_INTERFACE, &ReadThumbnailImpl,
                                                  &ReadMusicPropertiesImpl};
  return &functions;
}

}  // namespace vp
