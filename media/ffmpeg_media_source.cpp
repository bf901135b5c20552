/*
 * Opens a main media stream and optional further inputs through FFmpeg and feeds their samples to
 * the platform's MediaStreamSource, or, in frame mode, decodes single pictures after a seek.
 * CreateFromStream runs OpenStream, which calls InitStreams for each input it could open; the
 * first input supplies video, audio and duration, the later ones only subtitles and fonts. Each
 * input has a reader that passes packets to providers by stream index, and the readers share one
 * timing object. Playback then runs through OnStarting, which seeks and flushes, and
 * OnSampleRequested, which pulls from the chosen provider. Positions and durations count
 * 10,000,000 ticks a second.
 */
#include "media/ffmpeg_media_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "media/attached_fonts.h"
#include "media/h264_sample_providers.h"
#include "media/media_settings.h"
#include "media/subtitle_input.h"
#include "media/uncompressed_sample_providers.h"
#include "platform/core/text.h"
#include "platform/media/capabilities.h"
#include "platform/colour/colour.h"
#include "platform/core/trace.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

using namespace vp::media;

namespace {
// 0x20000 is 128 KiB; each input that is opened gets one buffer of this size for FFmpeg's reads.
constexpr int kIoBufferSize = 0x20000;
// 2 MiB less one byte. Later inputs up to this size are read into memory by OpenStream, so that
// their text can be changed before FFmpeg parses it.
constexpr std::int64_t kMaxMemoryCopy = 2'097'151;

// The dot is part of the result, so callers compare with L".srt": "Film.SRT" gives ".srt", and a
// name without a dot gives an empty string.
std::wstring LowerExtension(const std::wstring& name) {
  auto dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return L"";
  return vp::ToLower(name.substr(dot));
}

std::wstring Wide(const char* s) { return s ? vp::Utf8ToWide(s) : std::wstring(); }

// Clockwise degrees (0, 90, 180, 270) that turn the stream's pictures upright, from its display matrix.
std::uint32_t DisplayRotationOf(const AVStream* st) {
  std::size_t size = 0;
  const std::uint8_t* m = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix is nine 32-bit values, 36 bytes; missing or shorter side data counts as no
  // rotation.
  if (!m || size < 9 * sizeof(std::int32_t)) return 0;
  std::int32_t matrix[9];
  std::memcpy(matrix, m, sizeof matrix);
  const double ccw = av_display_rotation_get(matrix);  // counter-clockwise
  // FFmpeg returns NaN for a matrix that holds no usable rotation, and rounding a NaN would give
  // no defined number.
  if (!std::isfinite(ccw)) return 0;
  // The sign turns FFmpeg's counter-clockwise angle into clockwise quarter turns. An angle of 90
  // gives -1 here, and adding 4 below makes it 3, so 270; an angle of -90 gives 1, so 90.
  long quarter = std::lround(-ccw / 90.0) % 4;
  return static_cast<std::uint32_t>((quarter + 4) % 4) * 90;
}

// Replaces the first "\n <digit>" in the first 16 bytes of a SubRip file by "\n0<digit>".
void FixSrtHead(MemoryRandomAccessStream& m) {
  std::uint8_t head[16];
  m.Seek(0, SEEK_SET);
  std::int64_t n = m.Read(head, sizeof head);
  // A failed read (negative) and a head too short to hold a cue number and a time both leave the
  // file as it is.
  if (n < 11 || n > 16) return;
  // The loop starts at 1 and stops one byte early because each test looks at the byte before and
  // the byte after. "1\n 0:00:01" becomes "1\n00:00:01"; one byte replaces another, so the length
  // of the file does not change.
  for (std::int64_t p = 1; p + 1 < n; ++p) {
    if (head[p - 1] == '\n' && head[p] == ' ' && head[p + 1] >= '0' && head[p + 1] <= '9') {
      head[p] = '0';
      m.Seek(0, SEEK_SET);
      m.Write(head, n);
      break;
    }
  }
}

// The sides are tested before the product, which is taken in 64 bits. A size of 0 x 0, which a
// stream has when its header names none, passes here; the decoder's own max_pixels, set in
// OpenDecoder, then applies to the real pictures.
bool PictureSizeAllowed(std::int64_t w, std::int64_t h) {
  const MediaPipelineSettings& m = MediaSettings();
  return w >= 0 && h >= 0 && w <= m.maxVideoSide && h <= m.maxVideoSide && w * h <= m.maxVideoPixels;
}

// Whether a video stream goes to the player as it is (H.264 the platform
// decodes) unless the source is told to decode it.
bool HandsOnH264(AVCodecID codec, int profile, int bitsPerRawSample) {
  // Either sign of 10-bit content, the profile or the raw sample depth, is enough to keep the
  // stream with FFmpeg. CreateVideoProvider and the thread choice in InitStreams both ask this
  // function, so that they agree on who decodes.
  return codec == AV_CODEC_ID_H264 && profile != FF_PROFILE_H264_HIGH_10 && bitsPerRawSample != 10;
}

// Returns a context that the caller must free or put into codecContexts_, and tells through
// *opened whether a decoder runs in it. A codec without a decoder still yields a context with the
// stream's parameters, which is enough to hand compressed audio on. Null means that the context
// could not be made or filled.
AVCodecContext* OpenDecoder(AVStream* st, bool* opened, bool threads) {
  *opened = false;
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) {
    avcodec_free_context(&ctx);
    return nullptr;
  }
  // Gives the decoder the unit of the packet timestamps; a bare codec context does not know the
  // stream's time base.
  ctx->pkt_timebase = st->time_base;
  // Zero lets FFmpeg choose the number of threads; for video the value is replaced below.
  if (threads) ctx->thread_count = 0;
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Pictures above the limit are refused by the decoder itself, whatever
    // the stream's own headers claim later; a stream gets the frame threads
    // its pictures a second need (each holds pictures of its own).
    ctx->max_pixels = MediaSettings().maxVideoPixels.load();
    if (threads) {
      // The average rate comes first, the stream's base rate second; if neither is a valid
      // fraction, VideoDecodeThreads is given 0.
      const AVRational rate = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
      ctx->thread_count = vp::media::VideoDecodeThreads(ctx->width, ctx->height, rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0,
                                                        std::thread::hardware_concurrency(), vp::media::SampleBits(ctx->pix_fmt));
    }
    if (codec && vp::media::VideoDecoderLowDelay(codec->name)) ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  }
  // Threads, flags and the pixel limit are set above because the decoder takes up its threading
  // when it is opened.
  if (codec && avcodec_open2(ctx, codec, nullptr) >= 0) *opened = true;
  return ctx;
}
}  // namespace

// Replaces the container's duration by the measured d only if d is at least 60 s and the two
// differ by more than a twentieth of d. For d = 6,000,000,000 (10 min) the margin is 300,000,000
// (30 s): a container value of 620 s stays, one of 700 s gives way to d.
std::int64_t RepairedDuration(std::int64_t containerDuration, std::int64_t d) {
  if (d >= 600'000'000 && std::llabs(containerDuration - d) > 3 * (d / 60)) return d;
  return containerDuration;
}

// Grows by half a second while the time is about a second or less, then by half of itself, up to 3
// s. From 3,000,000 the steps are 8,000,000, 13,000,000, 19,500,000, 29,250,000 and 30,000,000.
std::int64_t GrownBufferTime(std::int64_t bufferTime) {
  if (bufferTime >= 30'000'000) return bufferTime;
  std::int64_t step = bufferTime < 10'000'002 ? 5'000'000 : bufferTime / 2;
  return std::min<std::int64_t>(bufferTime + step, 30'000'000);
}

// Fractions of a second are cut off and hours appear only if there are some: 37,250,000,000 ticks
// are 3725 s, shown as "1h 2m 5s"; a duration of 0 gives "0m 0s".
std::wstring DurationText(std::int64_t duration) {
  std::int64_t s = duration / 10'000'000;
  int h = static_cast<int>(s / 3600);
  int m = static_cast<int>((s - 3600LL * h) / 60);
  int sec = static_cast<int>(s % 60);
  if (h != 0) return vp::FormatWide(L"%dh %dm %ds", h, m, sec);
  return vp::FormatWide(L"%dm %ds", m, sec);
}

// Adding 0.5 before the cut rounds to the nearest whole number: 127,500 bits a second give 128.
int KilobitsPerSecond(std::int64_t bitRate) {
  return static_cast<int>(static_cast<float>(bitRate) / 1000.0f + 0.5f);
}

// Chooses the average rate over the decoder's when the decoder reports more than 30 and the
// average lies above 10 and up to 30: 50/1 with an average of 25/1 announces 25/1. The decoder's
// fraction is divided in whole numbers, so 60000/1001 counts as 59 and 30000/1001 as 29, which
// keeps the decoder's rate.
AVRational AnnouncedFrameRate(AVRational dec, AVRational avgIn) {
  AVRational avgR = avgIn;
  if (avgR.den < 1) avgR.den = 1;
  float avg = (avgIn.num == 0 || avgIn.den == 0) ? 0.0f : static_cast<float>(avgR.num) / avgR.den;
  if (dec.num != 0 && dec.den != 0 && static_cast<double>(dec.num / dec.den) > 30.1 && avgIn.num > 1 &&
      avgIn.den != 0 && avg > 10.0f && avg <= 30.0f)
    return avgR;
  return dec;
}

// ---------------------------------------------------------------------------
// Construction and open

FFmpegMediaSource::FFmpegMediaSource(const FFmpegOpenOptions& opts) : options(opts) {
  timing.options = opts;
  timing.audioTimeOffset = 0;
  // Held back until the first start request that names a position; OnStarting takes it once and
  // clears it.
  pendingStartPosition = opts.StartPosition;
  // This level belongs to the FFmpeg library as a whole, so it silences the log for other users in
  // the process too.
  av_log_set_level(AV_LOG_QUIET);
}

// The order matters. The event handlers go first because they hold a bare this pointer, then the
// routes, which point at providers, then the providers, which use the codec contexts. Readers are
// dropped before the format contexts they read from.
FFmpegMediaSource::~FFmpegMediaSource() {
  if (destroyHook) {
    // An exception that left a destructor would end the program, so whatever the hook throws is
    // dropped here.
    try {
      destroyHook();
    } catch (...) {
    }
  }
  if (mediaStreamSource) {
    mediaStreamSource->Starting.Remove(startingToken);
    mediaStreamSource->SampleRequested.Remove(sampleRequestedToken);
    mediaStreamSource.reset();
  }
  for (auto& r : readers)
    if (r) r->ClearRoutes();
  videoProvider.reset();
  videoDescriptor.reset();
  audioProviders.clear();
  audioDescriptors.clear();
  subtitleProviders.clear();
  // videoCodecContext and audioCodecContext only point at entries of this list, so they must not
  // be freed on their own.
  for (AVCodecContext*& c : codecContexts_) avcodec_free_context(&c);
  for (int i = 0; i < kMaxInputs; ++i) {
    readers[i].reset();
    // With custom I/O, closing the input leaves the I/O context alone; it is freed below, after
    // the format context that uses it.
    if (formatContexts[i]) avformat_close_input(&formatContexts[i]);
    if (ioContexts[i]) {
      // The buffer is freed through the context and not through a saved pointer, because FFmpeg
      // may have replaced the one that OpenStream allocated.
      av_freep(&ioContexts[i]->buffer);
      avio_context_free(&ioContexts[i]);
    }
  }
  fonts_.reset();
}

std::shared_ptr<FFmpegMediaSource> FFmpegMediaSource::CreateFromStream(
    const std::vector<std::shared_ptr<IRandomAccessStream>>& streams, std::uint32_t count,
    const std::vector<std::wstring>& names, bool forceAudioDecode, bool forceVideoDecode,
    const FFmpegOpenOptions& options, HRESULT* result) {
  // On failure the shared pointer goes out of scope here, and the destructor releases whatever
  // OpenStream had set up by then. The caller gets null and, if it passed a result pointer, the
  // reason.
  auto source = std::make_shared<FFmpegMediaSource>(options);
  HRESULT hr = source->OpenStream(streams, count, names, forceAudioDecode, forceVideoDecode);
  if (result) *result = hr;
  if (FAILED(hr)) return nullptr;
  return source;
}

int FFmpegMediaSource::ReadStreamCallback(void* opaque, std::uint8_t* buffer, int size) {
  auto* s = static_cast<IRandomAccessStream*>(opaque);
  std::int64_t n = s->Read(buffer, size);
  if (n < 0) return -1;
  // FFmpeg expects the end of the data as AVERROR_EOF; a plain 0 is not a valid end mark for a
  // read callback.
  if (n == 0) return AVERROR_EOF;
  return static_cast<int>(n);
}

std::int64_t FFmpegMediaSource::SeekStreamCallback(void* opaque, std::int64_t offset, int whence) {
  auto* s = static_cast<IRandomAccessStream*>(opaque);
  // With this flag FFmpeg asks only for the length, so the read position must stay where it is.
  if (whence & AVSEEK_SIZE) return s->Size();
  // AVSEEK_FORCE is a hint from FFmpeg that may be mixed into whence; it is masked out so that the
  // stream sees a plain SEEK_ value.
  return s->Seek(offset, whence & ~AVSEEK_FORCE);
}

// The first input decides the result: if it can't be opened, the call fails. A later input that
// fails is skipped, and its slots in the arrays stay unused, so an index keeps meaning the same
// input throughout.
HRESULT FFmpegMediaSource::OpenStream(const std::vector<std::shared_ptr<IRandomAccessStream>>& streams,
                                      std::uint32_t count, const std::vector<std::wstring>& names,
                                      bool forceAudioDecode, bool forceVideoDecode) {
  if (count < 1 || streams.empty() || !streams[0]) return E_INVALIDARG;
  // Inputs beyond the arrays or the streams given are ignored.
  count = std::min<std::uint32_t>({count, static_cast<std::uint32_t>(streams.size()), kMaxInputs});
  for (std::uint32_t i = 0; i < count; ++i) {
    // A name is stored for each input, empty if none was given, so that sourceNames and
    // sourceExtensions can be indexed by input number.
    sourceNames.push_back(i < names.size() ? names[i] : std::wstring());
    sourceExtensions.push_back(LowerExtension(sourceNames.back()));
  }
  std::int64_t size0 = streams[0]->Size();
  mainStreamSize = size0 > 0 ? static_cast<std::uint64_t>(size0) : 0;
  sourceCount = count;
  HRESULT mainResult = E_FAIL;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!streams[i]) continue;
    sourceStreams[i] = streams[i];
    if (i >= 1) {
      std::int64_t size = streams[i]->Size();
      if (size >= 11 && size <= kMaxMemoryCopy) {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        streams[i]->Seek(0, SEEK_SET);
        std::int64_t got = 0;
        // A read may return less than was asked for, so it is repeated until the size is reached
        // or the stream ends or fails.
        while (got < size) {
          std::int64_t n = streams[i]->Read(bytes.data() + got, size - got);
          if (n <= 0) break;
          got += n;
        }
        // With fewer than 10 bytes the copy is dropped and the input is read from its own stream.
        if (got >= 10) {
          bytes.resize(static_cast<std::size_t>(got));
          if (const std::size_t dropped = DropSubtitleNulBytes(vp::WideToUtf8(sourceExtensions[i]), bytes))
            vp::TraceF("subtitle: %ls: %zu NUL bytes left out", sourceNames[i].c_str(), dropped);
          auto copy = std::make_shared<MemoryRandomAccessStream>(std::move(bytes));
          if (sourceExtensions[i] == L".srt") FixSrtHead(*copy);
          copy->Seek(0, SEEK_SET);
          sourceStreams[i] = copy;
        }
        // Copying moved the position of the caller's stream, so it is put back to the start
        // whether or not the copy is used.
        streams[i]->Seek(0, SEEK_SET);
      }
    }
    sourceStreams[i]->Seek(0, SEEK_SET);
    // The buffer must come from FFmpeg's allocator because FFmpeg may free or replace it itself.
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) {
      if (i == 0) return E_OUTOFMEMORY;
      continue;
    }
    // The context keeps a bare pointer to the stream; sourceStreams holds the reference that keeps
    // it alive until the destructor. The 0 and the null callback make it read-only.
    ioContexts[i] = avio_alloc_context(buffer, kIoBufferSize, 0, sourceStreams[i].get(), &ReadStreamCallback, nullptr,
                                       &SeekStreamCallback);
    if (!ioContexts[i]) {
      av_free(buffer);
      if (i == 0) return E_OUTOFMEMORY;
      continue;
    }
    AVFormatContext* F = avformat_alloc_context();
    if (!F) {
      if (i == 0) return E_OUTOFMEMORY;
      continue;
    }
    F->pb = ioContexts[i];
    F->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&F, "", nullptr, nullptr) < 0) {
      // FFmpeg frees the context of a failed open.
      if (i == 0) return E_FAIL;
      continue;
    }
    // Stored before InitStreams runs, so that the destructor closes the input even if that call
    // fails.
    formatContexts[i] = F;
    HRESULT hr = InitStreams(static_cast<int>(i), forceAudioDecode, forceVideoDecode);
    if (i == 0) {
      mainResult = hr;
      if (FAILED(hr)) return hr;
    }
  }
  // Prefers a simplified Chinese subtitle track, but only for a single input with at least two
  // tracks. The loop does not stop at a hit, so the last matching name wins; without a match the
  // earlier default stays.
  if (MediaSettings().simplifiedChineseUI && count == 1 && subtitleNames.size() >= 2) {
    for (std::size_t k = 0; k < subtitleNames.size(); ++k) {
      const std::wstring& n = subtitleNames[k];
      if (n.find(L"GB") != std::wstring::npos || n.find(L'\u7B80') != std::wstring::npos ||
          n.find(L"Simplified Chinese") != std::wstring::npos)
        defaultSubtitleIndex = static_cast<int>(k);
    }
  }
  return mainResult;
}

// Builds the name shown for a track, such as "Commentary [eng]"; a title without a language gives
// "Commentary []". The fallback format must take exactly one integer, the stream index.
std::wstring FFmpegMediaSource::StreamName(AVStream* st, const wchar_t* fallbackFormat, int sourceIndex) {
  const char* language = nullptr;
  const char* title = nullptr;
  AVDictionary* md = st->metadata;
  int entries = av_dict_count(md);
  const AVDictionaryEntry* only = entries == 1 ? av_dict_get(md, "", nullptr, AV_DICT_IGNORE_SUFFIX) : nullptr;
  // If language is the only tag, the stream counts as unnamed and gets the fallback below instead
  // of a name made of a language alone.
  if (!(only && std::strcmp(only->key, "language") == 0)) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(md, "", e, AV_DICT_IGNORE_SUFFIX))) {
      if (std::strcmp(e->key, "language") == 0) language = e->value;
      if (std::strcmp(e->key, "title") == 0) title = e->value;
    }
  }
  if (!language && !title) {
    // A track from a later input is better known by its file name than by a stream number, which
    // would often be 0.
    if (sourceIndex > 0 && static_cast<std::size_t>(sourceIndex) < sourceNames.size()) return sourceNames[sourceIndex];
    return vp::FormatWide(fallbackFormat, st->index);
  }
  std::wstring name = Wide(title) + L" [" + Wide(language) + L"]";
  if (name.size() > 255) name.resize(255);
  return name;
}

void FFmpegMediaSource::InitSubtitlesAndAttachments(int i, AVFormatContext* F) {
  // Tells the provider whether its cues are plain text. It starts from the file extension and is
  // then set by the codec: SubRip and text turn it on, ASS and SSA off. Another codec keeps the
  // value that the streams before it left.
  bool textFlag = sourceExtensions[i] == L".srt" || sourceExtensions[i] == L".lrc";
  const AVCodec* best = nullptr;
  bestSubtitleStream = av_find_best_stream(F, AVMEDIA_TYPE_SUBTITLE, -1, -1, &best, 0);
  // Without a decodable subtitle stream the fonts are not looked at either, since they serve only
  // the subtitles.
  if (bestSubtitleStream < 0 || !best) return;
  FFmpegReader* reader = readers[i].get();
  for (unsigned s = 0; s < F->nb_streams; ++s) {
    AVStream* st = F->streams[s];
    if (st->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      AVCodecID id = st->codecpar->codec_id;
      if (id == AV_CODEC_ID_SUBRIP || id == AV_CODEC_ID_TEXT) textFlag = true;
      if (id == AV_CODEC_ID_ASS || id == AV_CODEC_ID_SSA) textFlag = false;
      bool opened = false;
      AVCodecContext* ctx = OpenDecoder(st, &opened, false);
      if (!ctx) continue;
      if (!opened || !avcodec_find_decoder(id)) {
        // Freed at once: only contexts in codecContexts_ are released by the destructor, and this
        // one does not get there.
        avcodec_free_context(&ctx);
        continue;
      }
      codecContexts_.push_back(ctx);
      auto provider = std::make_unique<SubtitleSampleProvider>(reader, F, ctx);
      provider->external = i > 0;
      provider->SetStreamIndex(static_cast<int>(s));
      provider->plainTextOnly = textFlag ? 1 : 0;
      SubtitleSampleProvider* p = provider.get();
      subtitleProviders.push_back(std::move(provider));
      // subtitleProviders, subtitlePlainText and subtitleNames grow together, one entry per track,
      // because SelectSubtitleStream uses a single index for them.
      subtitlePlainText.push_back(textFlag ? 1 : 0);
      std::wstring name = StreamName(st, L"Unnamed Subtitle %d", i);
      subtitleNames.push_back(name);
      // Record 0 of streamInfo describes the container, so stream s has record s + 1. Later inputs
      // have no records.
      if (i == 0 && s + 1 < streamInfo.size()) streamInfo[s + 1].text = name;
      // The best stream of each input becomes the default in turn, so a subtitle file given as a
      // later input takes over from the main file's own track.
      if (static_cast<int>(s) == bestSubtitleStream) {
        defaultSubtitleIndex = static_cast<int>(subtitleProviders.size()) - 1;
        subtitleProvider = p;
      }
      reader->SetSubtitleProvider(static_cast<int>(s), p);
      // Tracks of later inputs are read right away, as no playback pulls their packets. In the
      // background the read is put off: pending makes GetSubtitleText do it at its first call.
      if (i > 0) {
        if (MediaSettings().appInBackground)
          p->pending = 1;
        else
          p->TakeNextSample();
      }
    } else if (st->codecpar->codec_type == AVMEDIA_TYPE_ATTACHMENT) {
      const AVDictionaryEntry* fn = av_dict_get(st->metadata, "filename", nullptr, AV_DICT_MATCH_CASE);
      if (!fn) continue;
      std::wstring fileName = Wide(fn->value);
      std::wstring ext = LowerExtension(fileName);
      if (ext != L".ttf" && ext != L".otf") continue;
      // The collection is made at the first font that needs it, so files without fonts cost
      // nothing.
      if (MediaSettings().sbtSdFFF && options.FontFactory && !fonts_)
        fonts_ = std::make_unique<AttachedFonts>(options.FontFactory);
      // FFmpeg delivers the content of an attachment as the stream's extradata.
      if (fonts_ && st->codecpar->extradata && st->codecpar->extradata_size > 0) {
        if (fonts_->AddFont(fn->value, "", st->codecpar->extradata,
                            static_cast<std::uint32_t>(st->codecpar->extradata_size))) {
          if (i == 0 && s + 1 < streamInfo.size()) streamInfo[s + 1].text = L"Font loaded: " + fileName;
        } else {
          // A font that can't be added clears the factory in the options; the collection made
          // above stays, and later fonts are still offered to it.
          options.FontFactory = nullptr;
        }
      }
    }
  }
  if (fonts_) fonts_->Publish();
}

// Sets up one opened input. Later inputs stop after their subtitles and fonts; the main one goes
// on to video, audio, duration and the MediaStreamSource. Video comes before audio because
// CreateAudioProvider looks at bestVideoStream.
HRESULT FFmpegMediaSource::InitStreams(int i, bool forceAudioDecode, bool forceVideoDecode) {
  AVFormatContext* F = formatContexts[i];
  {
    // The probe decodes a few pictures itself: it keeps to the size limit too.
    std::vector<AVDictionary*> probeOptions(F->nb_streams, nullptr);
    // FFmpeg takes one dictionary per stream known at the call, so the list is sized before
    // probing, which may itself add streams.
    for (auto& o : probeOptions) av_dict_set_int(&o, "max_pixels", MediaSettings().maxVideoPixels.load(), 0);
    int probed = avformat_find_stream_info(F, probeOptions.empty() ? nullptr : probeOptions.data());
    for (auto& o : probeOptions) av_dict_free(&o);
    // A failed probe is tolerated as long as the container named some streams; their decoders are
    // tried below.
    if (probed < 0 && F->nb_streams == 0) return E_FAIL;
  }
  // Sized after probing, when the number of streams is known, and before the subtitle setup writes
  // names into the records.
  if (i == 0) streamInfo.resize(F->nb_streams + 1);
  readers[i] = std::make_unique<FFmpegReader>(F, &timing);
  if (!options.FrameMode) InitSubtitlesAndAttachments(i, F);
  if (i > 0) return S_OK;

  timing.lastVideoPts = 0;
  timing.lastVideoTime = 0;
  mainReader = readers[0].get();
  if (!mainReader) return E_FAIL;
  HRESULT hr = S_OK;
  bool videoOk = false, audioOk = false;

  // Video.
  const AVCodec* vcodec = nullptr;
  bestVideoStream = av_find_best_stream(F, AVMEDIA_TYPE_VIDEO, -1, -1, &vcodec, 0);
  if (bestVideoStream >= 0 && vcodec) {
    AVStream* st = F->streams[bestVideoStream];
    // A cover picture is stored as a video stream but must not become the playing video or the
    // reference for seeking.
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
      bestVideoStream = AVERROR_STREAM_NOT_FOUND;
    } else if (options.NoVideo) {
      bestVideoStream = AVERROR_STREAM_NOT_FOUND;
      videoSuppressed = 1;
    } else if (!PictureSizeAllowed(st->codecpar->width, st->codecpar->height)) {
      // A picture this large is refused before anything of it is allocated;
      // the sound (if any) still plays.
      vp::TraceF("media source: the video's picture size %dx%d is above the limit", st->codecpar->width,
                 st->codecpar->height);
      bestVideoStream = AVERROR_STREAM_NOT_FOUND;
      hr = MF_E_INVALIDMEDIATYPE;
    } else {
      bool opened = false;
      // Frame threads only where this source decodes the playing video: H.264
      // it hands on as it is never reaches its decoder, and a preview decodes
      // one picture after each seek, for which frame threads would only hold
      // pictures of their own and add latency.
      const AVCodecParameters* par = st->codecpar;
      const bool decodes = forceVideoDecode || options.FrameMode ||
                           !HandsOnH264(par->codec_id, par->profile, par->bits_per_raw_sample);
      videoCodecContext = OpenDecoder(st, &opened, decodes && !options.FrameMode);
      if (videoCodecContext) codecContexts_.push_back(videoCodecContext);
      if (!opened) {
        // The context stays in codecContexts_ and is freed there; only the shortcut is cleared, so
        // that other code doesn't use a decoder that isn't open.
        videoCodecContext = nullptr;
        hr = E_FAIL;
      } else {
        // Rounded up to an even number, since NV12 and P010 share one colour sample among 2 x 2
        // pixels: 1919 becomes 1920, and 1920 stays.
        videoWidth = (videoCodecContext->width + 1) & ~1;
        videoHeight = (videoCodecContext->height + 1) & ~1;
        // The preview always decodes: it shows pictures itself.
        hr = CreateVideoProvider(forceVideoDecode || options.FrameMode);
        if (SUCCEEDED(hr)) {
          videoProvider->SetStreamIndex(bestVideoStream);
          streamInfo[bestVideoStream + 1].decodedByFFmpeg = videoProvider->decodedByFFmpeg;
          if (options.FrameMode) {
            videoProvider->reductionFactor = videoCodecContext->width >= 1920 ? 4 : 2;
            // A second, non-owning view of videoProvider. The cast succeeds because frame mode
            // forces decoding; it must be cleared whenever videoProvider is.
            frameProvider = dynamic_cast<UncompressedVideoSampleProvider*>(videoProvider.get());
          }
          hr = videoProvider->InitResources();
          if (SUCCEEDED(hr)) {
            // Packets are routed only once the provider's resources exist, so a provider that
            // failed and is dropped leaves no pointer in the reader.
            mainReader->SetVideoRoute(bestVideoStream, videoProvider.get());
            videoOk = true;
          } else {
            videoProvider.reset();
            videoDescriptor.reset();
            frameProvider = nullptr;
          }
        }
      }
    }
  } else if (bestVideoStream >= 0) {
    bestVideoStream = AVERROR_STREAM_NOT_FOUND;
  }

  // Audio.
  if (!options.FrameMode) {
    const AVCodec* acodec = nullptr;
    bestAudioStream = av_find_best_stream(F, AVMEDIA_TYPE_AUDIO, -1, -1, &acodec, 0);
    if (bestAudioStream >= 0 || F->nb_streams > 0) {
      // Sets up each audio stream and not just the best one, so that SelectAudioStream can switch
      // without opening anything.
      for (unsigned s = 0; s < F->nb_streams && bestAudioStream != AVERROR_STREAM_NOT_FOUND; ++s) {
        AVStream* st = F->streams[s];
        if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        bool opened = false;
        audioCodecContext = OpenDecoder(st, &opened, false);
        if (!audioCodecContext) continue;
        codecContexts_.push_back(audioCodecContext);
        // A decoder that exists but won't open rules the stream out. If there is no decoder, the
        // stream goes on, since CreateAudioProvider may still hand it on compressed.
        if (!opened && avcodec_find_decoder(st->codecpar->codec_id)) {
          hr = E_FAIL;
          continue;
        }
        HRESULT ahr = CreateAudioProvider(forceAudioDecode);
        if (FAILED(ahr)) {
          pendingAudioProvider_.reset();
          audioDescriptor.reset();
          audioSetupFailed = 1;
          hr = ahr;
          continue;
        }
        pendingAudioProvider_->SetStreamIndex(static_cast<int>(s));
        ahr = pendingAudioProvider_->InitResources();
        streamInfo[s + 1].decodedByFFmpeg = pendingAudioProvider_->decodedByFFmpeg;
        if (FAILED(ahr)) {
          pendingAudioProvider_.reset();
          audioDescriptor.reset();
          hr = ahr;
          continue;
        }
        pendingAudioProvider_->descriptor = audioDescriptor;
        MediaSampleProvider* p = pendingAudioProvider_.get();
        audioProviders.push_back(std::move(pendingAudioProvider_));
        audioDescriptors.push_back(audioDescriptor);
        audioNames.push_back(StreamName(st, L"Unnamed Audio %d", 0));
        // If FFmpeg named no best stream, the first one set up with at least one channel is taken.
        bool choose = static_cast<int>(s) == bestAudioStream ||
                      (bestAudioStream < 0 && !audioProvider && st->codecpar->ch_layout.nb_channels >= 1);
        if (choose) {
          currentAudioIndex = static_cast<int>(audioProviders.size()) - 1;
          audioProvider = p;
          mainReader->SetAudioRoute(static_cast<int>(s), p);
        }
        // A usable audio stream clears earlier errors, including one from the video, so that a
        // file can play with sound alone.
        hr = S_OK;
      }
      // CreateAudioProvider left the descriptor of the last stream tried here; OnSampleRequested
      // needs the chosen one to recognise audio requests.
      audioDescriptor = audioProvider ? audioProvider->descriptor : nullptr;
      audioOk = audioProvider != nullptr;
    }
  }
  if (!videoOk && !audioOk) return FAILED(hr) ? hr : E_FAIL;

  // Duration, repaired from the last video timestamp where the container's is doubtful.
  duration = F->duration > 0 ? av_rescale(F->duration, 10'000'000, AV_TIME_BASE) : 0;
  RepairDuration(F);

  // The first timestamp of the reference stream.
  int ref = ReferenceStream();
  // Done after RepairDuration, which moves the reader to the end and back. OnStarting and Seek
  // later use the first timestamp as the zero point of positions.
  if (ref >= 0) mainReader->ReadUntilStream(ref, 1000);

  // Frame mode has no MediaStreamSource; its callers use Seek and GetCurrentFrameBitmap.
  if (options.FrameMode) return hr;

  if (videoDescriptor) {
    mediaStreamSource = MakeRef<MediaStreamSource>(videoDescriptor);
    for (auto& d : audioDescriptors) mediaStreamSource->AddStreamDescriptor(d);
  } else if (!audioDescriptors.empty()) {
    mediaStreamSource = MakeRef<MediaStreamSource>(audioDescriptors[0]);
    for (std::size_t k = 1; k < audioDescriptors.size(); ++k) mediaStreamSource->AddStreamDescriptor(audioDescriptors[k]);
  } else {
    return E_FAIL;
  }
  mediaStreamSource->MaxSupportedPlaybackRate = 8.0;
  if (duration > 0) {
    mediaStreamSource->Duration = duration;
    mediaStreamSource->CanSeek = true;
  } else {
    // Without a known duration the source is left without seeking and gets no buffer time.
    mediaStreamSource->SetBufferTime(0);
  }
  ConfigureBuffering();
  startingToken = mediaStreamSource->Starting.Add(
      [this](MediaStreamSource* s, MediaStreamSourceStartingRequest* r) { OnStarting(s, r); });
  sampleRequestedToken = mediaStreamSource->SampleRequested.Add(
      [this](MediaStreamSource* s, MediaStreamSourceSampleRequest* r) { OnSampleRequested(s, r); });
  return S_OK;
}

// Sets the starting buffer time: 0.3 s for video, or for sound that starts at a saved position.
// Large video decoded by FFmpeg on a weak device gets 0 and loses adaptive buffering, for example
// 1920 x 1080 while the battery is discharging.
void FFmpegMediaSource::ConfigureBuffering() {
  MediaPipelineSettings& st = MediaSettings();
  if (videoProvider) {
    mediaStreamSource->SetBufferTime(3'000'000);
    bool big = videoWidth > 1280 || videoHeight > 800 || !st.useArtFont ||
               ((is10BitH264 || isHevc) && (videoWidth >= 1280 || videoHeight >= 720 || videoWidth < 10));
    bool weakDevice = st.touchScreenPresent || !st.useArtFont || st.batteryDischarging;
    if (videoDecodedByFFmpeg && big && weakDevice) {
      bufferTime = 0;
      mediaStreamSource->SetBufferTime(0);
      adaptiveBufferingOff = 1;
    }
  } else if (pendingStartPosition > 0) {
    mediaStreamSource->SetBufferTime(3'000'000);
  }
  // Read back from the source, so that later growth starts from the value actually in force.
  bufferTime = mediaStreamSource->BufferTime();
}

void FFmpegMediaSource::RepairDuration(AVFormatContext* F) {
  // The scan is worth its reads only for a duration that is unknown or above 75 s, and only if
  // there is a video stream to measure.
  if (!(duration > 750'000'000 || duration <= 0) || bestVideoStream < 0 || MediaSettings().forceSystemPlayer) return;
  AVStream* st = F->streams[bestVideoStream];
  int entries = avformat_index_get_entries_count(st);
  // Limits the repair to streams whose index has 1 to 9 entries.
  if (entries < 1 || entries > 9) return;
  // For an unknown duration the target is 1,000,000 s in FFmpeg's microseconds, chosen to lie
  // beyond the end of ordinary files.
  std::int64_t target = F->duration > 0 ? F->duration : 1'000'000'000'000LL;
  if (mainReader->Seek(-1, target, AVSEEK_FLAG_ANY) < 0) return;
  // The largest video timestamp after the seek point.
  std::int64_t last = AV_NOPTS_VALUE;
  // The bound keeps the scan short if the seek lands far from the end; the largest timestamp among
  // the packets read is used then.
  for (int n = 0; n < 2000; ++n) {
    if (mainReader->ReadPacket() < 0) break;
    std::int64_t dts = mainReader->CurrentDts(bestVideoStream);
    if (dts != AV_NOPTS_VALUE && (last == AV_NOPTS_VALUE || dts > last)) last = dts;
  }
  // The scan queued packets from the end of the file in the providers. They must go before the
  // reader returns to the start, or playback would begin with them.
  if (videoProvider) videoProvider->Flush();
  for (auto& a : audioProviders) a->Flush();
  mainReader->Seek(-1, F->start_time != AV_NOPTS_VALUE ? F->start_time : 0, AVSEEK_FLAG_BACKWARD);
  if (last != AV_NOPTS_VALUE && last > 0) duration = RepairedDuration(duration, TicksFromStreamTime(last, st->time_base));
}

// The stream whose timestamps define positions and seek targets, video before audio. The index
// alone isn't enough: it stays set when the video's decoder or provider failed, so the provider is
// tested too.
int FFmpegMediaSource::ReferenceStream() const {
  if (bestVideoStream >= 0 && videoProvider) return bestVideoStream;
  if (bestAudioStream >= 0 && audioProvider) return audioProvider->StreamIndex();
  return -1;
}

// ---------------------------------------------------------------------------
// Descriptors and providers

Ref<IMediaStreamDescriptor> FFmpegMediaSource::AudioDescriptor() const { return audioDescriptor; }

// Leaves its results in audioDescriptor and pendingAudioProvider_, from where InitStreams moves
// them into the lists. AAC, MP3, AC-3 and E-AC-3 are handed on compressed unless decoding is
// forced; the rest is decoded to float samples.
HRESULT FFmpegMediaSource::CreateAudioProvider(bool force) {
  AVCodecContext* c = audioCodecContext;
  if (!c) return E_FAIL;
  AVCodecID id = c->codec_id;
  std::uint32_t rate = static_cast<std::uint32_t>(std::max(c->sample_rate, 0));
  std::uint32_t ch = static_cast<std::uint32_t>(std::max(c->ch_layout.nb_channels, 0));
  std::uint32_t br = static_cast<std::uint32_t>(c->bit_rate);
  AudioEncodingProperties props;
  std::unique_ptr<MediaSampleProvider> provider;
  // Profiles below 2 are AAC Main and LC, and FFmpeg's negative value for an unknown profile
  // passes as well. Other profiles are handed on only if there is no video stream.
  if (id == AV_CODEC_ID_AAC && !force && (c->profile < 2 || bestVideoStream == AVERROR_STREAM_NOT_FOUND)) {
    bool hasExtra = c->extradata && c->extradata_size > 0;
    // With extradata the packets are raw AAC and the decoder needs that configuration; without it
    // the stream is described as ADTS, where each frame carries its own header.
    props = hasExtra ? AudioEncodingProperties::CreateAac(rate, ch, br)
                     : AudioEncodingProperties::CreateAacAdts(rate, ch, br);
    if (hasExtra) props.FormatUserData.assign(c->extradata, c->extradata + c->extradata_size);
    provider = std::make_unique<MediaSampleProvider>(mainReader, formatContexts[0], c);
  } else if ((id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) && !force) {
    props = AudioEncodingProperties::CreateMp3(rate, ch, br);
    if (id == AV_CODEC_ID_AC3) props.Subtype = Subtypes::Ac3;
    if (id == AV_CODEC_ID_EAC3) props.Subtype = Subtypes::Eac3;
    provider = std::make_unique<MediaSampleProvider>(mainReader, formatContexts[0], c);
  } else {
    // Contexts whose codec has no decoder end here, because this branch must decode.
    if (!avcodec_is_open(c)) return E_FAIL;
    props = AudioEncodingProperties::CreatePcm(rate, ch, 32);
    props.Subtype = Subtypes::Float;
    provider = std::make_unique<UncompressedAudioSampleProvider>(mainReader, formatContexts[0], c);
    provider->decodedByFFmpeg = 1;
    audioDecodedByFFmpeg = 1;
  }
  audioDescriptor = MakeRef<AudioStreamDescriptor>(props);
  pendingAudioProvider_ = std::move(provider);
  if (!audioDescriptor || !pendingAudioProvider_) return E_OUTOFMEMORY;
  return S_OK;
}

namespace {
// The colour tags the uncompressed pictures carry: the stream's own, with the
// range they have after the conversion to NV12 (the JPEG formats' full range
// becomes limited there) and the mastering display's peak.
VideoColour StreamColour(const AVStream* st, int pixelFormat) {
  const AVCodecParameters* c = st->codecpar;
  VideoColour colour;
  colour.matrix = c->color_space;
  colour.primaries = c->color_primaries;
  colour.transfer = c->color_trc;
  colour.range = IsFullRangeFormat(pixelFormat) ? AVCOL_RANGE_MPEG : c->color_range;
  size_t size = 0;
  if (const std::uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      sd && size >= sizeof(AVMasteringDisplayMetadata)) {
    const auto* md = reinterpret_cast<const AVMasteringDisplayMetadata*>(sd);
    // The denominator is tested because the peak is stored as a fraction. If no peak comes from
    // here, the content light level below is the second choice.
    if (md->has_luminance && md->max_luminance.den > 0) colour.peakNits = static_cast<float>(av_q2d(md->max_luminance));
  }
  if (colour.peakNits <= 0)
    if (const std::uint8_t* sd = av_stream_get_side_data(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
        sd && size >= sizeof(AVContentLightMetadata)) {
      const auto* cll = reinterpret_cast<const AVContentLightMetadata*>(sd);
      if (cll->MaxCLL > 0) colour.peakNits = static_cast<float>(cll->MaxCLL);
    }
  return colour;
}
}  // namespace

HRESULT FFmpegMediaSource::CreateVideoProvider(bool force) {
  AVCodecContext* c = videoCodecContext;
  AVStream* st = formatContexts[0]->streams[bestVideoStream];
  videoCodecTag = c->codec_tag;
  videoCodecTagText.clear();
  // The tag holds its first character in the lowest byte: 0x31637661 gives "avc1".
  for (int b = 0; b < 4; ++b) videoCodecTagText.push_back(static_cast<wchar_t>((videoCodecTag >> (8 * b)) & 0xFF));
  if (c->codec_id == AV_CODEC_ID_MPEG4) isMpeg4Part2 = 1;
  // An extradata block that begins with 1 is the MP4 form of the H.264 configuration, whose
  // packets carry lengths before the units; the other form uses start codes. This selects the
  // provider and sets lengthPrefixed below.
  bool avcc = c->codec_id == AV_CODEC_ID_H264 && c->extradata && c->extradata_size > 0 && c->extradata[0] == 1;
  VideoEncodingProperties props;
  if (!force && HandsOnH264(c->codec_id, c->profile, c->bits_per_raw_sample)) {
    props = VideoEncodingProperties::CreateH264();
    props.ProfileId = c->profile;
    props.Width = static_cast<std::uint32_t>(c->width);
    props.Height = static_cast<std::uint32_t>(c->height);
    if (avcc)
      videoProvider = std::make_unique<H264AVCSampleProvider>(mainReader, formatContexts[0], c);
    else
      videoProvider = std::make_unique<H264SampleProvider>(mainReader, formatContexts[0], c);
    videoProvider->usesBufferPool = 1;
    videoDecodedByFFmpeg = 0;
  } else {
    if (c->codec_id == AV_CODEC_ID_H264 && c->bits_per_raw_sample == 10) is10BitH264 = 1;
    if (c->pix_fmt == AV_PIX_FMT_NONE) {
      // The output format and the provider are both chosen from the pixel format, so an unknown
      // one is taken as 8-bit 4:2:0 and marked as guessed.
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      pixelFormatGuessed = 1;
    }
    if (c->codec_id == AV_CODEC_ID_HEVC) isHevc = 1;
    // Pictures of more than 8 bits a sample (10-bit HDR among them) keep their depth.
    props = VideoEncodingProperties::CreateUncompressed(UncompressedVideoSampleProvider::DeepSamples(c->pix_fmt) ? Subtypes::P010 : Subtypes::Nv12,
                                                        static_cast<std::uint32_t>(videoWidth),
                                                        static_cast<std::uint32_t>(videoHeight));
    videoProvider = std::make_unique<UncompressedVideoSampleProvider>(
        mainReader, formatContexts[0], c, static_cast<std::uint32_t>(videoWidth),
        static_cast<std::uint32_t>(videoHeight));
    videoDecodedByFFmpeg = 1;
    // FFmpeg gives 0 as the numerator when the pixel shape is unknown; the default of the
    // properties then stays.
    if (c->sample_aspect_ratio.num > 0 && c->sample_aspect_ratio.den != 0)
      props.PixelAspectRatio = {static_cast<std::uint32_t>(c->sample_aspect_ratio.num),
                                static_cast<std::uint32_t>(c->sample_aspect_ratio.den)};
    props.Colour = StreamColour(st, c->pix_fmt);
  }
  // The decoder's frame rate (the stream's real base rate when the decoder has none yet).
  AVRational decRate = c->framerate.num ? c->framerate : st->r_frame_rate;
  AVRational rate = AnnouncedFrameRate(decRate, st->avg_frame_rate);
  props.FrameRate = {static_cast<std::uint32_t>(std::max(rate.num, 0)), static_cast<std::uint32_t>(std::max(rate.den, 0))};
  frameRateNumerator = static_cast<float>(props.FrameRate.Numerator);
  // A denominator of 0 becomes 1, so that an unknown rate gives 0 frames a second and not a
  // division by zero.
  frameRateDenominator = props.FrameRate.Denominator ? static_cast<float>(props.FrameRate.Denominator) : 1.0f;
  frameRate = frameRateNumerator / frameRateDenominator;
  videoProvider->frameRate = frameRate;
  props.Bitrate = static_cast<std::uint32_t>(c->bit_rate);
  props.Rotation = DisplayRotationOf(st);
  videoDescriptor = MakeRef<VideoStreamDescriptor>(props);
  videoProvider->descriptor = videoDescriptor;
  if (avcc) videoProvider->lengthPrefixed = 1;
  if (!videoDescriptor || !videoProvider) return E_OUTOFMEMORY;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Starting and sample requests

void FFmpegMediaSource::OnStarting(MediaStreamSource*, MediaStreamSourceStartingRequest* request) {
  // Held for the whole start. The audio and video take locks are acquired inside it, in the same
  // order as in SelectAudioStream; the reverse order elsewhere could deadlock.
  std::lock_guard<vp::CriticalSection> g(lock_);
  bufferingEvents = 0;
  MediaSettings().DecodeLagScore = 0;
  // No position means to go on from where playback stands, so nothing is sought or flushed.
  if (!request->StartPosition) {
    request->SetActualStartPosition(lastPosition);
    started = 1;
    return;
  }
  std::int64_t p = *request->StartPosition;
  // Read and cleared in one step, so that the start position from the options replaces only one
  // request.
  std::int64_t pending = pendingStartPosition.exchange(0);
  if (pending > 0) p = pending;
  // A position past the end starts at the end (the streams then end at once).
  if (duration > 0 && p > duration) p = duration;
  if (p < 0) p = 0;
  int ref = ReferenceStream();
  if (ref < 0) {
    lastPosition = p;
    request->SetActualStartPosition(p);
    started = 1;
    return;
  }
  AVRational tb = formatContexts[0]->streams[ref]->time_base;
  lastPosition = p;
  std::int64_t first = mainReader->FirstDts(ref);
  // Some streams don't begin at 0. A first timestamp above 99 is taken as the zero point, while a
  // smaller or missing one counts as 0.
  timing.startDts = first != AV_NOPTS_VALUE && first > 99 ? first : 0;
  std::int64_t target = timing.startDts + StreamTimeFromTicks(p, tb);
  if (p + 30'000'000 > duration) MediaSettings().SeekDirectionHint = 0;
  // The backward seek lands at or before the target, where decoding can start; the plain seek is
  // tried if that fails.
  bool seeked = mainReader->Seek(ref, target, AVSEEK_FLAG_BACKWARD) >= 0 || mainReader->Seek(ref, target, 0) >= 0;
  if (seeked) {
    {
      // Waits for a sample being taken to finish, then drops queued packets and decoder state from
      // the old position, which would otherwise mix with the new one.
      std::lock_guard<std::mutex> a(audioTake_);
      if (audioProvider) audioProvider->Flush();
      if (audioCodecContext && avcodec_is_open(audioCodecContext)) avcodec_flush_buffers(audioCodecContext);
      for (auto& ap : audioProviders)
        if (ap.get() != audioProvider) ap->Flush();
    }
    {
      std::lock_guard<std::mutex> v(videoTake_);
      if (videoProvider) videoProvider->Flush();
      if (videoCodecContext && avcodec_is_open(videoCodecContext)) avcodec_flush_buffers(videoCodecContext);
    }
    std::int64_t cur = mainReader->ReadUntilStream(ref, 2000);
    if (target < 1 || cur != AV_NOPTS_VALUE) {
      // With a time base of 1/1000, startDts 1000 and p = 50,000,000, the target is 6000. If the
      // seek lands on 5000, a is 4000 units, or 40,000,000, and playback starts at 4 s.
      std::int64_t a = cur != AV_NOPTS_VALUE ? TicksFromStreamTime(cur - timing.startDts, tb) : 0;
      // A landing at exactly 0 is believed only for requests below 20 s; otherwise the requested
      // position stays.
      if (a > 0 || (a == 0 && p >= 1 && p < 200'000'000)) lastPosition = a;
    } else if (videoProvider) {
      std::lock_guard<std::mutex> v(videoTake_);
      // No timestamp was found, so one sample is taken just to learn its time. The second seek and
      // the flushes then bring the stream back, so that playback gets that sample again.
      auto sample = videoProvider->TakeNextSample();
      lastPosition = timing.lastVideoTime.load();
      mainReader->Seek(ref, target, AVSEEK_FLAG_BACKWARD);
      videoProvider->Flush();
      if (videoCodecContext && avcodec_is_open(videoCodecContext)) avcodec_flush_buffers(videoCodecContext);
    }
  }
  if (mediaStreamSource) bufferTime = mediaStreamSource->BufferTime();
  // Reports where the stream really starts, which may lie before the requested position.
  request->SetActualStartPosition(lastPosition);
  started = 1;
}

void FFmpegMediaSource::OnSampleRequested(MediaStreamSource*, MediaStreamSourceSampleRequest* request) {
  Ref<MediaStreamSample> sample;
  MediaSampleProvider* audio = nullptr;
  Ref<IMediaStreamDescriptor> audioDesc;
  {
    // Held only to copy the selection. Taking a sample can last long, and keeping this lock would
    // hold up starts and track changes.
    std::lock_guard<vp::CriticalSection> g(lock_);
    audio = audioProvider;
    audioDesc = audioDescriptor;
  }
  if (audio && request->StreamDescriptor && request->StreamDescriptor == audioDesc) {
    std::lock_guard<std::mutex> a(audioTake_);
    // Read again under the take lock, because SelectAudioStream may have switched the provider
    // since the copy was made.
    sample = audioProvider ? audioProvider->TakeNextSample() : nullptr;
  } else if (videoProvider && request->StreamDescriptor && request->StreamDescriptor == videoDescriptor) {
    std::lock_guard<std::mutex> v(videoTake_);
    sample = videoProvider->TakeNextSample();
    if (sample) lastPosition = videoProvider->lastSampleTime.load();
  }
  // A sample stamped after the end ends the stream.
  if (sample && duration > 0 && sample->Timestamp > duration) sample = nullptr;
  // A null sample tells the platform that this stream has ended.
  request->Sample = sample;
}

// ---------------------------------------------------------------------------
// Streams, subtitles, buffering

void FFmpegMediaSource::SelectSubtitleStream(std::uint32_t index) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  // An index outside the lists is the way to switch subtitles off; the previous choice is kept but
  // not shown.
  if (index < subtitleNames.size() && index < subtitleProviders.size()) {
    subtitlesOn = 1;
    defaultSubtitleIndex = static_cast<int>(index);
    subtitleProvider = subtitleProviders[index].get();
    subtitleProvider->renderState.changed = 1;
    bestSubtitleStream = subtitleProvider->StreamIndex();
  } else {
    subtitlesOn = 0;
  }
}

std::wstring FFmpegMediaSource::GetSubtitleText(std::int64_t time, bool flush) {
  if (!subtitlesOn || !subtitleProvider) return L"";
  if (subtitleProvider->pending) {
    // Cleared before the read, so the read put off by InitSubtitlesAndAttachments happens once.
    subtitleProvider->pending = 0;
    subtitleProvider->TakeNextSample();
  }
  // A flush call only discards cues around the given time and returns no text.
  if (!flush) return subtitleProvider->GetCueText(time);
  subtitleProvider->FlushCues(time);
  return L"";
}

void FFmpegMediaSource::SelectAudioStream(std::uint32_t index) {
  std::lock_guard<vp::CriticalSection> g(lock_);
  // The take lock keeps OnSampleRequested from pulling while the provider changes. It is acquired
  // after lock_, as in OnStarting.
  std::lock_guard<std::mutex> a(audioTake_);
  if (index >= audioNames.size() || index >= audioProviders.size()) return;
  currentAudioIndex = static_cast<int>(index);
  audioProvider = audioProviders[index].get();
  audioDescriptor = audioProvider->descriptor;
  bestAudioStream = audioProvider->StreamIndex();
  // Sends the reader's audio packets to the new provider; without this it would wait for packets
  // that still go to the old one.
  audioProvider->Reader()->SetAudioRoute(bestAudioStream, audioProvider);
  audioProvider->SetStreamIndex(bestAudioStream);
}

void FFmpegMediaSource::ResetBufferTime() {
  if (!mediaStreamSource) return;
  if (adaptiveBufferingOff) {
    mediaStreamSource->SetBufferTime(0);
  } else {
    mediaStreamSource->SetBufferTime(3'000'000);
    bufferTime = mediaStreamSource->BufferTime();
  }
}

// Called for each counted stall of video that is handed on compressed. Once adaptive buffering is
// off, it only sets the time to 0 again.
void FFmpegMediaSource::GrowBufferTime() {
  if (adaptiveBufferingOff) {
    if (mediaStreamSource) mediaStreamSource->SetBufferTime(0);
    return;
  }
  if (bufferTime >= 30'000'000) return;
  bufferTime = GrownBufferTime(bufferTime);
  if (mediaStreamSource) mediaStreamSource->SetBufferTime(bufferTime);
}

void FFmpegMediaSource::OnPlayerBuffering() {
  if (adaptiveBufferingOff) return;
  std::int64_t pos = lastPosition;
  // Stalls within 0.3 s of the last counted position are taken as the same one and ignored.
  if (std::llabs(pos - lastBufferingPosition) <= 3'000'000) return;
  lastBufferingPosition = pos;
  ++bufferingEvents;
  if (!videoDecodedByFFmpeg) {
    GrowBufferTime();
    return;
  }
  // When FFmpeg decodes, the first two stalls are let pass unless the lag score has reached 21.
  // After that the buffer goes to 0 and adaptive buffering stays off. OnStarting sets the count
  // back to 0, so stalls add up only since the last start.
  if (bufferingEvents < 3 && MediaSettings().DecodeLagScore < 21) return;
  adaptiveBufferingOff = 1;
  bufferTime = 0;
  if (mediaStreamSource) mediaStreamSource->SetBufferTime(0);
}

// ---------------------------------------------------------------------------
// Frame mode

bool FFmpegMediaSource::Seek(std::int64_t time, int mode) {
  if (!frameProvider) return false;
  // In mode 1 a request less than 1 s from the last landing is refused, as it would mostly show
  // the same picture.
  if (mode == 1 && std::llabs(lastSeekPosition - time) < 10'000'000) return false;
  frameProvider->seekMode = mode;
  int ref = ReferenceStream();
  if (ref < 0) return false;
  AVRational tb = formatContexts[0]->streams[ref]->time_base;
  std::int64_t first = mainReader->FirstDts(ref);
  timing.startDts = first != AV_NOPTS_VALUE && first > 99 ? first : 0;
  std::int64_t target = timing.startDts + StreamTimeFromTicks(time, tb);
  std::int64_t back = target;
  if (mode == 2) {
    // Mode 2 wants to land at least half a second before the requested time, but not before the
    // start.
    back = timing.startDts + StreamTimeFromTicks(std::max<std::int64_t>(time - 5'000'000, 0), tb);
    std::int64_t last = frameProvider->lastDecodedPts;
    // If the last decoded picture is at most 2 s behind the target, decoding simply continues:
    // from 10 s to 11.5 s needs no seek, while going back to 9 s does. A last timestamp of 0
    // counts as nothing decoded yet.
    if (last != 0 && target - last >= 0 && target - last <= StreamTimeFromTicks(20'000'000, tb))
      return frameProvider->DecodeUntil(ref, time);
  }
  int flags = mode == 1 ? MediaSettings().SeekDirectionHint.load() : AVSEEK_FLAG_BACKWARD;
  // Packets read to find where a seek landed stay queued: they are the ones to decode.
  int first_result = mainReader->Seek(ref, target, flags);
  frameProvider->Flush();
  bool further = false;
  if (flags == AVSEEK_FLAG_BACKWARD && mode == 2 && first_result != 0) {
    // Steps the target back by 0.5 s, at most ten times, until the reader lands at or before back.
    // Each new seek flushes the packets queued from the landing before it.
    for (int k = 0; k < 10; ++k) {
      std::int64_t cur = mainReader->ReadUntilStream(ref, 2000);
      if (cur == AV_NOPTS_VALUE || cur <= back) break;
      target -= StreamTimeFromTicks(5'000'000, tb);
      further = true;
      int r = mainReader->Seek(ref, target, AVSEEK_FLAG_BACKWARD);
      frameProvider->Flush();
      if (r < 0) break;
    }
  }
  if (!further && first_result < 0) return false;
  std::int64_t cur = mainReader->ReadUntilStream(ref, 2000);
  std::int64_t landed = cur != AV_NOPTS_VALUE ? TicksFromStreamTime(cur - timing.startDts, tb) : time;
  // The same landing as last time would give the picture already shown, so the packets just queued
  // are dropped and nothing is decoded.
  if (mode == 1 && cur != AV_NOPTS_VALUE && landed == lastSeekPosition) {
    frameProvider->Flush();
    return false;
  }
  lastSeekPosition = landed;
  // The decoder still holds pictures from the old position; they must go before the first packet
  // from the new one.
  if (videoCodecContext) avcodec_flush_buffers(videoCodecContext);
  if (mode == 1) {
    bool ok = frameProvider->DecodeOneFrame();
    // Leftover packets and decoder state are cleared, so that the next seek starts empty.
    frameProvider->Flush();
    if (videoCodecContext) avcodec_flush_buffers(videoCodecContext);
    return ok;
  }
  if (mode == 2) return frameProvider->DecodeUntil(ref, time);
  return true;
}

std::shared_ptr<FrameBitmap> FFmpegMediaSource::GetCurrentFrameBitmap() {
  if (!frameProvider) return nullptr;
  PoolSlot slot = frameProvider->SlotInfo(0);
  if (!slot.buffer || slot.width == 0 || slot.height == 0) return nullptr;
  auto bitmap = std::make_shared<FrameBitmap>();
  bitmap->width = slot.width;
  bitmap->height = slot.height;
  // Four bytes a pixel, limited to what the buffer holds. The pixels are copied, so the bitmap
  // stays as it is when the slot is used for the next picture.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(slot.width) * slot.height * 4, slot.buffer->Length());
  bitmap->pixels.assign(slot.buffer->Data(), slot.buffer->Data() + n);
  return bitmap;
}

// ---------------------------------------------------------------------------
// Media information

bool FFmpegMediaSource::GetMediaInfoText() {
  // The texts are built at the first call and kept; later calls return at once.
  if (infoBuilt) return true;
  AVFormatContext* F = formatContexts[0];
  if (!F || streamInfo.empty()) {
    infoBuilt = 1;
    return true;
  }
  auto metadataLines = [](AVDictionary* md, std::wstring& text, FFmpegMediaSource* self, bool container) {
    const AVDictionaryEntry* e = nullptr;
    while ((e = av_dict_get(md, "", e, AV_DICT_IGNORE_SUFFIX))) {
      std::wstring value = Wide(e->value);
      text += vp::Utf8ToWide(std::string("\n") + e->key + ": ") + value;
      // Only the container's tags set the title, artist and album of the source; the same tags on
      // a stream appear just in its text.
      if (!container) continue;
      if (std::strcmp(e->key, "title") == 0) self->mediaTitle = value;
      if (std::strcmp(e->key, "artist") == 0) self->mediaArtist = value;
      if (std::strcmp(e->key, "album") == 0) self->mediaAlbum = value;
    }
  };
  streamInfo[0].title = L"GENERAL";
  // Uses the repaired duration and not the container's own.
  std::wstring general = vp::FormatWide(L"Bitrate: \t%d kbps\nDuration: \t%ls\n", KilobitsPerSecond(F->bit_rate),
                                        DurationText(duration).c_str());
  metadataLines(F->metadata, general, this, true);
  streamInfo[0].text = general;
  for (unsigned i = 0; i < F->nb_streams && i + 1 < streamInfo.size(); ++i) {
    AVStream* st = F->streams[i];
    StreamInfoRecord& rec = streamInfo[i + 1];
    std::wstring k = std::to_wstring(i + 1);
    const AVCodecDescriptor* desc = avcodec_descriptor_get(st->codecpar->codec_id);
    std::wstring codecName = desc && desc->long_name ? Wide(desc->long_name)
                                                     : L"[Unknown to this FFmpeg lite build (avcodec DLL)]";
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        rec.title = L"Stream " + k + L": Video";
        rec.text = vp::FormatWide(L"Codec:   \t%ls\nBitrate: \t%d kbps\nResolution: \t%dx%d\nFrame Rate: \t%f\n",
                                  codecName.c_str(), KilobitsPerSecond(st->codecpar->bit_rate), st->codecpar->width,
                                  st->codecpar->height,
                                  static_cast<double>(frameRateNumerator) / static_cast<double>(frameRateDenominator));
        {
          // The conversion the pictures are shown with.
          const ColourConversion colour =
              ConversionFor(StreamColour(st, AV_PIX_FMT_NONE), st->codecpar->width, st->codecpar->height,
                            IsFullRangeFormat(st->codecpar->format));
          rec.text += L"Colour: \t" + Wide(colour.name.c_str()) + L"\n";
          vp::TraceF("media info: colour %s", colour.name.c_str());
        }
        metadataLines(st->metadata, rec.text, this, false);
        break;
      case AVMEDIA_TYPE_AUDIO:
        rec.title = L"Stream " + k + L": Audio";
        rec.text = vp::FormatWide(L"Codec:   \t%ls\nBitrate: \t%d kbps\n", codecName.c_str(),
                                  KilobitsPerSecond(st->codecpar->bit_rate));
        metadataLines(st->metadata, rec.text, this, false);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        // Only the title is set: the text already holds the track name from
        // InitSubtitlesAndAttachments. The same goes for attachments, whose text names a loaded
        // font.
        rec.title = L"Stream " + k + L": Subtitle";
        break;
      case AVMEDIA_TYPE_ATTACHMENT:
        rec.title = L"Stream " + k + L": Attachment";
        break;
      default:
        rec.title = L"Stream " + k + L": Unknown";
        break;
    }
  }
  infoBuilt = 1;
  return true;
}
