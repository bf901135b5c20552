// Compressed H.264 providers: rewrite FFmpeg's packets into an Annex B byte
// stream (start codes, parameter sets in front of every key frame) for the
// player's own decoder.
#pragma once
#include "media/media_sample_provider.h"

// Packets with 4-byte length prefixes; parameter sets in an AVC decoder
// configuration record (MP4, MKV).
class H264AVCSampleProvider : public MediaSampleProvider {
 public:
  H264AVCSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext, AVCodecContext* codecContext);
  HRESULT WritePacketData(DataWriter* writer, AVPacket* packet, int slot) override;
  HRESULT WriteParameterSets(DataWriter* writer, int slot);
  HRESULT WriteNalUnits(DataWriter* writer, AVPacket* packet, int slot);
};

// Packets already in Annex B; the extra data holds the parameter sets as they are.
class H264SampleProvider : public MediaSampleProvider {
 public:
  H264SampleProvider(FFmpegReader* reader, AVFormatContext* formatContext, AVCodecContext* codecContext);
  HRESULT WritePacketData(DataWriter* writer, AVPacket* packet, int slot) override;
  HRESULT WriteExtraData(DataWriter* writer, int slot);
};
