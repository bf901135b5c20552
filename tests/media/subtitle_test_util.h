// Helpers of the subtitle tests: decoder contexts with an ASS script header,
// packets, and temporary subtitle files.
#pragma once
#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace subtest {

// A header with two styles; libass puts its own "Default" style first, so the
// script's styles get indexes 1 ("Main") and 2 ("Other").
inline const char* kHeader =
    "[Script Info]\nScriptType: v4.00+\nPlayResX: 640\nPlayResY: 360\n\n"
    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
    "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
    "MarginL, MarginR, MarginV, Encoding\n"
    "Style: Main,DejaVu Sans,20,&H80FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,10,1\n"
    "Style: Other,DejaVu Sans,24,&H0000FFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,8,10,10,10,1\n\n"
    "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// A context that only carries a script header and a codec id (not opened).
struct HeaderContext {
  explicit HeaderContext(const std::string& header = kHeader, AVCodecID id = AV_CODEC_ID_ASS) {
    ctx = avcodec_alloc_context3(nullptr);
    ctx->codec_id = id;
    ctx->subtitle_header = static_cast<uint8_t*>(av_mallocz(header.size() + 1));
    memcpy(ctx->subtitle_header, header.data(), header.size());
    ctx->subtitle_header_size = static_cast<int>(header.size());
  }
  ~HeaderContext() { avcodec_free_context(&ctx); }
  AVCodecContext* ctx;
};

// An opened ASS decoder (time base 1 ms) whose script header is given.
struct AssDecoder {
  explicit AssDecoder(const std::string& header = kHeader) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_ASS);
    ctx = avcodec_alloc_context3(codec);
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, header.data(), header.size());
    ctx->extradata_size = static_cast<int>(header.size());
    ctx->time_base = AVRational{1, 1000};
    ctx->pkt_timebase = AVRational{1, 1000};
    avcodec_open2(ctx, codec, nullptr);
  }
  ~AssDecoder() { avcodec_free_context(&ctx); }
  AVCodecContext* ctx;
};

// A packet of the event text "ReadOrder,Layer,Style,..." at pts/duration in ms.
struct Packet {
  Packet(const std::string& data, int64_t ptsMs, int64_t durMs, int64_t pos) {
    pkt = av_packet_alloc();
    av_new_packet(pkt, static_cast<int>(data.size()));
    memcpy(pkt->data, data.data(), data.size());
    pkt->pts = pkt->dts = ptsMs;
    pkt->duration = durMs;
    pkt->pos = pos;
  }
  ~Packet() { av_packet_free(&pkt); }
  AVPacket* pkt;
};

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/vp-subs-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string path;
};

}  // namespace subtest
