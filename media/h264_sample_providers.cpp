/*
 * Writes compressed H.264 packets out as Annex B, into a pool slot or, for a negative slot, into
 * the DataWriter. Both WritePacketData versions follow one path: size and lock the slot, emit the
 * parameter sets if the packet is a key frame, emit the packet and unlock. The length-prefixed
 * version rebuilds sets and units behind start codes, while the other copies both unchanged.
 */
#include "media/h264_sample_providers.h"

namespace {
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

std::uint32_t Be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint64_t Be32(const std::uint8_t* p) {
  return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
}
}  // namespace

H264AVCSampleProvider::H264AVCSampleProvider(FFmpegReader* reader, AVFormatContext* formatContext,
                                             AVCodecContext* codecContext)
    : MediaSampleProvider(reader, formatContext, codecContext) {
  usesBufferPool = 1;
}

HRESULT H264AVCSampleProvider::WritePacketData(DataWriter* writer, AVPacket* packet, int slot) {
  if (slot >= 0) {
    std::size_t extra = codecContext && codecContext->extradata_size > 0 ? codecContext->extradata_size : 0;
    // Room must be reserved up front, because AppendToSlot cuts what does not fit. Start codes
    // replace 4-byte lengths one for one, and the sets need n + m + 8 bytes, less than the
    // record's own size.
    GrowSlot(slot, static_cast<std::size_t>(packet->size) + 256 + extra);
    LockSlot(slot);
  }
  HRESULT hr = S_OK;
  if (packet->flags & AV_PKT_FLAG_KEY) hr = WriteParameterSets(writer, slot);
  if (SUCCEEDED(hr)) hr = WriteNalUnits(writer, packet, slot);
  if (slot >= 0) UnlockSlot(slot);
  return hr;
}

HRESULT H264AVCSampleProvider::WriteParameterSets(DataWriter* writer, int slot) {
  if (!codecContext || !codecContext->extradata || codecContext->extradata_size < 8) return E_FAIL;
  const std::uint8_t* e = codecContext->extradata;
  std::uint64_t size = static_cast<std::uint64_t>(codecContext->extradata_size);
  // With n = 25 the first set fills bytes 8 to 32, byte 33 is a count that is skipped, bytes 34
  // and 35 hold m, and the second set starts at 36.
  std::uint64_t n = Be16(e + 6);
  if (size < n + 8) return E_FAIL;
  Emit(writer, slot, kStartCode, 4);
  Emit(writer, slot, e + 8, n);
  if (size < n + 11) return E_FAIL;
  std::uint64_t m = Be16(e + n + 9);
  if (size < n + 11 + m) return E_FAIL;
  Emit(writer, slot, kStartCode, 4);
  Emit(writer, slot, e + n + 11, m);
  return S_OK;
}

HRESULT H264AVCSampleProvider::WriteNalUnits(DataWriter* writer, AVPacket* packet, int slot) {
  if (packet->size < 0 || (packet->size > 0 && !packet->data)) return E_FAIL;
  const std::uint64_t size = static_cast<std::uint64_t>(packet->size);
  std::uint64_t pos = 0;
  while (pos < size) {
    if (size - pos < 4) return E_FAIL;
    std::uint64_t len = Be32(packet->data + pos);
    // Comparing with the bytes left avoids running past the packet: in a 9-byte packet a length of
    // 5 is accepted and 6 fails. Units emitted before a failure stay in the output.
    if (len > size - pos - 4) return E_FAIL;
    Emit(writer, slot, kStartCode, 4);
    Emit(writer, slot, packet->data + pos + 4, len);
    pos += 4 + len;
  }
  return S_OK;
}

H264SampleProvider::H264SampleProvider(FFmpegReader* reader, AVFormatContext* formatContext,
                                       AVCodecContext* codecContext)
    : MediaSampleProvider(reader, formatContext, codecContext) {
  usesBufferPool = 1;
}

HRESULT H264SampleProvider::WritePacketData(DataWriter* writer, AVPacket* packet, int slot) {
  if (slot >= 0) {
    std::size_t extra = codecContext && codecContext->extradata_size > 0 ? codecContext->extradata_size : 0;
    GrowSlot(slot, extra + static_cast<std::size_t>(packet->size > 0 ? packet->size : 0));
    LockSlot(slot);
  }
  if (packet->flags & AV_PKT_FLAG_KEY) {
    HRESULT hr = WriteExtraData(writer, slot);
    if (FAILED(hr)) {
      // The slot is already locked here, so the early return has to unlock it too.
      if (slot >= 0) UnlockSlot(slot);
      return hr;
    }
  }
  if (packet->size > 0 && packet->data) Emit(writer, slot, packet->data, static_cast<std::size_t>(packet->size));
  if (slot >= 0) UnlockSlot(slot);
  return S_OK;
}

HRESULT H264SampleProvider::WriteExtraData(DataWriter* writer, int slot) {
  if (!codecContext || !codecContext->extradata || codecContext->extradata_size <= 0) return E_FAIL;
  Emit(writer, slot, codecContext->extradata, static_cast<std::size_t>(codecContext->extradata_size));
  return S_OK;
}
