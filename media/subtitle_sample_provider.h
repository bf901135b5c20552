// Subtitle sample provider: decodes the packets of one subtitle stream (embedded
// or an external file) into timed cues kept in a map ordered by start, and
// answers the page's text requests (GetCueText) and the styled drawing's cue
// collection (FlushCues).
//
// Packet seam. The provider is fed in two ways, both through the stream
// source's reader:
//   * DecodePacket(packet): the reader hands every packet of a stream mapped to
//     this provider to it as soon as the demultiplexer meets it;
//   * QueuePacket(packet) + TakeNextSample(): packets queued for the provider
//     are decoded when the source asks it for a sample (it never gives one);
//     TakeNextSample calls ISubtitlePacketReader::ReadPacket until the input is
//     exhausted for an external file, so that all its cues exist afterwards.
// SubtitleInput (subtitle_input.h) is the reader used for external files and
// by the tools until the FFmpeg stream source takes this role for all inputs.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "media/ass_converter.h"
#include "media/subtitle_cue.h"
#include "platform/core/hresult.h"
#include "platform/core/sync.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

class SubtitleSampleProvider;

// The reader side of the packet seam.
class ISubtitlePacketReader {
 public:
  virtual ~ISubtitlePacketReader() = default;
  // Reads the next packet of the input and routes it (subtitle packets of mapped
  // streams go to their provider's DecodePacket). Negative: end of input or error.
  virtual int ReadPacket() = 0;
};

// What the page fills from the current subtitle provider and hands to the
// engine's subtitle drawing after each FlushCues.
struct SubtitleRenderState {
  SubtitleSampleProvider* owner = nullptr;
  std::int64_t time = 0;  // 100 ns
  double rate = 1.0;
  std::uint32_t mode = 0;
  std::uint8_t pageFlag = 0;
  std::uint8_t changed = 1;  // styles of track must be taken again
  ass_track* track = nullptr;
  std::map<int, SubtitleCue> styleCues;             // rebuilt by GetCueText
  std::map<std::int64_t, SubtitleCue> flushedCues;  // rebuilt by FlushCues
};

// Windows code pages by the subtitle code-page option (0: the system's ANSI page).
inline constexpr int CodePageTable[15] = {0,    874,  932,  936,  949,  950,  1250, 1251,
                                          1252, 1253, 1254, 1255, 1256, 1257, 1258};

class SubtitleSampleProvider {
 public:
  // reader may be null (packets then come only through DecodePacket).
  SubtitleSampleProvider(ISubtitlePacketReader* reader, AVFormatContext* formatContext,
                         AVCodecContext* codecContext);
  virtual ~SubtitleSampleProvider();
  SubtitleSampleProvider(const SubtitleSampleProvider&) = delete;
  SubtitleSampleProvider& operator=(const SubtitleSampleProvider&) = delete;

  // Never gives a sample (returns false); decodes what is left of the input.
  virtual bool TakeNextSample();
  // S_OK when a cue was stored (or an equal start was already there), E_FAIL otherwise.
  virtual HRESULT DecodePacket(const AVPacket* packet);
  void SetStreamIndex(int index);
  int StreamIndex() const { return streamIndex; }
  // Takes over the packet's payload reference; the packet is left blank.
  void QueuePacket(AVPacket* packet);
  // Releases every queued packet (cues stay).
  void Flush();

  std::wstring GetCueText(std::int64_t time);
  void FlushCues(std::int64_t time);

  // A copy of the cue table, for tools and tests.
  std::map<std::int64_t, SubtitleCue> Cues();
  std::size_t CueCount();

  // Set by the source.
  std::uint8_t external = 0;
  std::uint8_t pending = 0;
  std::uint8_t hasStyledCues = 0;
  std::uint8_t plainTextOnly = 0;
  std::uint8_t endOfInput = 0;
  // The subtitle code-page option (index into CodePageTable); set by the source
  // from the settings before decoding.
  int codePageOption = 0;

  SubtitleRenderState renderState;

 private:
  bool PopPacket(AVPacket* out);
  std::wstring RecodeText(const AVPacket* packet) const;

  ISubtitlePacketReader* reader_;
  AVFormatContext* formatContext_;
  AVCodecContext* codecContext_;
  int streamIndex = -1;

  std::deque<AVPacket*> packets_;
  vp::CriticalSection queueLock_{2000};

  std::map<std::int64_t, SubtitleCue> cues_;
  vp::CriticalSection cueLock_{2000};
  std::wstring textBuffer_;
  std::int64_t lastPacketStart_ = -1;
  std::int64_t lastPacketPos_ = -1;
  std::uint32_t duplicateCount_ = 0;
  AVSubtitle subtitle_{};
  bool haveSubtitle_ = false;
  AssConverterState assState_;
};
