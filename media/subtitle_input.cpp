/*
 * Opens a subtitle file with FFmpeg and gives each subtitle stream that can be decoded its own
 * decoder and sample provider. Packets are then read one at a time and handed to the provider
 * registered under their stream index, either step by step or to the end of the input in one go.
 * Small text files with a few stray NUL bytes are cleaned into a member buffer first, and FFmpeg
 * reads that buffer through callbacks. Open must come first: without it there is no input to read.
 */
#include "media/subtitle_input.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/text.h"
#include "platform/core/trace.h"

namespace {

// Text subtitle files up to this size are read through memory, where their NUL
// bytes can be dropped.
constexpr std::size_t kMaxMemoryRead = std::size_t{16} << 20;
constexpr int kIoBufferSize = 32768;

std::string LowerExtension(const std::string& path) {
  std::size_t dot = path.find_last_of('.');
  std::size_t slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder, so "/a.b/film" has no extension, while
  // "/a/Film.SRT" gives ".srt" with its dot.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return vp::ToLowerAscii(path.substr(dot));
}

}  // namespace

bool IsPlainTextSubtitleFile(const std::string& path) {
  std::string ext = LowerExtension(path);
  return ext == ".srt" || ext == ".lrc";
}

std::size_t DropSubtitleNulBytes(const std::string& extension, std::vector<std::uint8_t>& bytes) {
  static const char* const kText[] = {".srt", ".ass", ".ssa", ".smi", ".lrc", ".vtt"};
  if (std::none_of(std::begin(kText), std::end(kText), [&](const char* e) { return extension == e; })) return 0;
  // With a UTF-16 byte order mark, zero bytes are halves of ordinary characters, and removing them
  // would ruin the text.
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) return 0;
  const std::size_t nuls = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), std::uint8_t{0}));
  // More than one NUL in eight is taken as part of the encoding and left alone: of 800 bytes, 100
  // NULs are dropped but 101 are kept. Zero tells the caller that the bytes are unchanged.
  if (nuls == 0 || nuls * 8 > bytes.size()) return 0;
  bytes.erase(std::remove(bytes.begin(), bytes.end(), std::uint8_t{0}), bytes.end());
  return nuls;
}

// Providers go first because they were given raw pointers to the decoders and the format context.
// The I/O context outlives the format that reads through it. Its buffer is freed through the
// context, since FFmpeg may have replaced the one first allocated.
SubtitleInput::~SubtitleInput() {
  providers_.clear();
  owned_.clear();
  for (AVCodecContext*& c : decoders_) avcodec_free_context(&c);
  if (format_) avformat_close_input(&format_);
  if (io_) av_freep(&io_->buffer);
  avio_context_free(&io_);
}

HRESULT SubtitleInput::Open(const std::string& path, bool external, int codePageOption) {
  if (format_) return E_ILLEGAL_METHOD_CALL;
  // A text subtitle file with NUL bytes is read from memory without them.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > 0 && size <= kMaxMemoryRead) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const std::size_t dropped = DropSubtitleNulBytes(LowerExtension(path), bytes)) {
      vp::TraceF("subtitle: %s: %zu NUL bytes left out", path.c_str(), dropped);
      // The callbacks read this member for as long as packets are demuxed, so the bytes must
      // outlive this call.
      bytes_ = std::move(bytes);
      auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
      io_ = buffer ? avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadMemory, nullptr, &SeekMemory) : nullptr;
      if (!io_) {
        av_free(buffer);
        return E_OUTOFMEMORY;
      }
      format_ = avformat_alloc_context();
      if (!format_) return E_OUTOFMEMORY;
      format_->pb = io_;
      // Marks the I/O context as the caller's, so closing the format leaves it for the destructor
      // to free.
      format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
  }
  // The path is passed even when the bytes come from memory, as its extension helps FFmpeg to
  // recognise the format.
  if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) {
    format_ = nullptr;  // FFmpeg frees the context of a failed open
    return MF_E_INVALID_FILE_FORMAT;
  }
  // Missing stream details are not fatal: subtitle streams are described by their headers.
  avformat_find_stream_info(format_, nullptr);
  bool plainFile = IsPlainTextSubtitleFile(path);
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    AVStream* st = format_->streams[i];
    if (st->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) continue;
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) continue;
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    if (!ctx) return E_OUTOFMEMORY;
    // Stored before the steps that can fail, so the destructor also frees a decoder whose stream
    // is then skipped. One unusable stream does not stop the others.
    decoders_.push_back(ctx);
    if (avcodec_parameters_to_context(ctx, st->codecpar) < 0) continue;
    ctx->time_base = st->time_base;
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) continue;
    auto provider = std::make_unique<SubtitleSampleProvider>(this, format_, ctx);
    provider->external = external ? 1 : 0;
    provider->codePageOption = codePageOption;
    provider->plainTextOnly =
        (plainFile || st->codecpar->codec_id == AV_CODEC_ID_SUBRIP || st->codecpar->codec_id == AV_CODEC_ID_SRT) ? 1 : 0;
    // The key is the index in the file, counting video and audio streams too, because packets
    // carry that same number.
    SetSubtitleProvider(static_cast<int>(i), provider.get());
    owned_.push_back(std::move(provider));
  }
  return providers_.empty() ? MF_E_INVALIDMEDIATYPE : S_OK;
}

int SubtitleInput::ReadMemory(void* opaque, std::uint8_t* buffer, int size) {
  auto* self = static_cast<SubtitleInput*>(opaque);
  const std::size_t left = self->bytes_.size() - std::min(self->readAt_, self->bytes_.size());
  const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
  // FFmpeg expects the end as this error code, not as a count of zero.
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, self->bytes_.data() + self->readAt_, n);
  self->readAt_ += n;
  return static_cast<int>(n);
}

std::int64_t SubtitleInput::SeekMemory(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<SubtitleInput*>(opaque);
  const auto size = static_cast<std::int64_t>(self->bytes_.size());
  // The force bit can be combined with any whence and would spoil the comparisons below. A size
  // query is answered without moving the position.
  whence &= ~AVSEEK_FORCE;
  if (whence == AVSEEK_SIZE) return size;
  std::int64_t at = whence == SEEK_CUR ? static_cast<std::int64_t>(self->readAt_) + offset
                    : whence == SEEK_END ? size + offset
                                         : offset;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  // The exact end is a valid target, and the next read there reports the end of the file.
  if (at < 0 || at > size) return -1;
  self->readAt_ = static_cast<std::size_t>(at);
  return at;
}

void SubtitleInput::SetSubtitleProvider(int streamIndex, SubtitleSampleProvider* provider) {
  // A negative index unregisters all providers, so packets are still read but no longer decoded;
  // the owned providers live on.
  if (streamIndex < 0) {
    providers_.clear();
    return;
  }
  if (!provider) return;
  providers_[streamIndex] = provider;
  provider->SetStreamIndex(streamIndex);
}

// Returns FFmpeg's read result, so a packet of a stream without a provider also counts as success.
// The packet is freed before returning and is the provider's only during the call.
int SubtitleInput::ReadPacket() {
  if (!format_) return AVERROR_EOF;
  AVPacket* packet = av_packet_alloc();
  if (!packet) return AVERROR(ENOMEM);
  int ret = av_read_frame(format_, packet);
  if (ret >= 0 && !providers_.empty()) {
    auto it = providers_.find(packet->stream_index);
    if (it != providers_.end()) it->second->DecodePacket(packet);
  }
  av_packet_free(&packet);
  return ret;
}

void SubtitleInput::DecodeAll() {
  // An external file's provider reads to the end of the input in one request.
  if (!owned_.empty() && owned_.front()->external) owned_.front()->TakeNextSample();
  // Any negative result ends the loop, a read error as well as the end of the file.
  while (ReadPacket() >= 0) {
  }
  for (auto& p : owned_) p->endOfInput = 1;
}
