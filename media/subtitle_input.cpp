#include "media/subtitle_input.h"

#include "platform/core/text.h"

namespace {

std::string LowerExtension(const std::string& path) {
  std::size_t dot = path.find_last_of('.');
  std::size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return vp::ToLowerAscii(path.substr(dot));
}

}  // namespace

bool IsPlainTextSubtitleFile(const std::string& path) {
  std::string ext = LowerExtension(path);
  return ext == ".srt" || ext == ".lrc";
}

SubtitleInput::~SubtitleInput() {
  providers_.clear();
  owned_.clear();
  for (AVCodecContext*& c : decoders_) avcodec_free_context(&c);
  if (format_) avformat_close_input(&format_);
}

HRESULT SubtitleInput::Open(const std::string& path, bool external, int codePageOption) {
  if (format_) return E_ILLEGAL_METHOD_CALL;
  if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) {
    format_ = nullptr;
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
    SetSubtitleProvider(static_cast<int>(i), provider.get());
    owned_.push_back(std::move(provider));
  }
  return providers_.empty() ? MF_E_INVALIDMEDIATYPE : S_OK;
}

void SubtitleInput::SetSubtitleProvider(int streamIndex, SubtitleSampleProvider* provider) {
  if (streamIndex < 0) {
    providers_.clear();
    return;
  }
  if (!provider) return;
  providers_[streamIndex] = provider;
  provider->SetStreamIndex(streamIndex);
}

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
  while (ReadPacket() >= 0) {
  }
  for (auto& p : owned_) p->endOfInput = 1;
}
