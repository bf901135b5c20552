/*
 * Decodes the packets of one subtitle stream into cues keyed by start time in 100 ns ticks, and
 * looks them up by playing time. Packets reach DecodePacket straight from the reader or through
 * packets_, which TakeNextSample drains. The queue and the cue table have a lock each, so text can
 * be looked up while packets are being queued. The decoder, subtitle_, textBuffer_ and the
 * duplicate counters are under neither lock, so decoding calls must come one at a time. GetCueText
 * and FlushCues also leave the cues they find in renderState.
 */
#include "media/subtitle_sample_provider.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/core/text.h"

namespace {

constexpr std::size_t kRecodeBytes = 1024;

bool IsTrimmed(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

std::wstring Trim(const std::wstring& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && IsTrimmed(s[a])) ++a;
  while (b > a && IsTrimmed(s[b - 1])) --b;
  return s.substr(a, b - a);
}

// v * num / den is seconds, times 10,000,000 gives ticks: 1500 in a 1/1000 time base is 1.5 s, or
// 15,000,000.
std::int64_t ToTicks(std::int64_t v, AVRational tb) {
  if (tb.den == 0) return 0;
  double t = static_cast<double>(v) * tb.num / tb.den * 10000000.0;
  // Out-of-range values (bogus timestamps) are clamped rather than overflowing.
  constexpr double kMax = 9.2e18;
  if (!(t == t)) return 0;
  t = std::clamp(t, -kMax, kMax);
  return static_cast<std::int64_t>(t);
}

}  // namespace

SubtitleSampleProvider::SubtitleSampleProvider(ISubtitlePacketReader* reader, AVFormatContext* formatContext,
                                               AVCodecContext* codecContext)
    : reader_(reader), formatContext_(formatContext), codecContext_(codecContext) {
  renderState.owner = this;
  renderState.track = assState_.track;
}

SubtitleSampleProvider::~SubtitleSampleProvider() {
  Flush();
  if (haveSubtitle_) avsubtitle_free(&subtitle_);
}

void SubtitleSampleProvider::SetStreamIndex(int index) {
  if (!codecContext_ || index < 0 ||
      (formatContext_ && index >= static_cast<int>(formatContext_->nb_streams))) {
    streamIndex = -1;
  } else {
    streamIndex = index;
  }
}

// Moves the payload instead of copying it. If no packet can be allocated, the caller's packet
// keeps its data and nothing is queued.
void SubtitleSampleProvider::QueuePacket(AVPacket* packet) {
  AVPacket* copy = av_packet_alloc();
  if (!copy) return;
  av_packet_move_ref(copy, packet);
  std::lock_guard<vp::CriticalSection> lock(queueLock_);
  packets_.push_back(copy);
}

// out must be blank on entry, because av_packet_move_ref overwrites it without releasing what it
// held; TakeNextSample unrefs its packet after each decode for that reason.
bool SubtitleSampleProvider::PopPacket(AVPacket* out) {
  AVPacket* p = nullptr;
  {
    std::lock_guard<vp::CriticalSection> lock(queueLock_);
    if (packets_.empty()) return false;
    p = packets_.front();
    packets_.pop_front();
  }
  av_packet_move_ref(out, p);
  av_packet_free(&p);
  return true;
}

void SubtitleSampleProvider::Flush() {
  std::lock_guard<vp::CriticalSection> lock(queueLock_);
  for (AVPacket* p : packets_) av_packet_free(&p);
  packets_.clear();
}

// An external file is read to its end before anything queued is decoded; otherwise reading goes on
// just until the queue holds a packet. Then the whole queue is decoded in one go.
bool SubtitleSampleProvider::TakeNextSample() {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  for (;;) {
    bool stop = false;
    for (;;) {
      bool queueEmpty;
      {
        std::lock_guard<vp::CriticalSection> lock(queueLock_);
        queueEmpty = packets_.empty();
      }
      if (!((external && !endOfInput) || queueEmpty)) break;
      if (!reader_ || reader_->ReadPacket() < 0) {
        endOfInput = 1;
        std::lock_guard<vp::CriticalSection> lock(queueLock_);
        // Packets still queued when the input ends are decoded before returning; only an empty
        // queue stops the request here.
        if (packets_.empty()) stop = true;
        break;
      }
    }
    if (stop) break;
    bool any = false;
    while (PopPacket(packet)) {
      DecodePacket(packet);
      any = true;
      av_packet_unref(packet);
    }
    // The last decoded packet ends the request, whatever its result.
    if (any) break;
  }
  av_packet_free(&packet);
  return false;
}

// Looks at no more than 1023 bytes and stops at the first NUL. Option 2 picks CP932; option 0 or
// one outside 0..14 picks the system's ANSI page, which also serves when the conversion fails.
std::wstring SubtitleSampleProvider::RecodeText(const AVPacket* packet) const {
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(packet->size), kRecodeBytes - 1);
  std::string bytes(reinterpret_cast<const char*>(packet->data), n);
  bytes.resize(strnlen(bytes.c_str(), n));  // the buffer is read as zero-terminated text
  int cp = codePageOption >= 0 && codePageOption <= 14 ? CodePageTable[codePageOption] : 0;
  std::wstring out;
  std::string name = cp == 0 ? vp::AnsiCodePage() : "CP" + std::to_string(cp);
  if (!vp::CodePageToWide(bytes, name, out)) out = vp::AnsiToWide(bytes);
  return out;
}

HRESULT SubtitleSampleProvider::DecodePacket(const AVPacket* packet) {
  if (!packet || !codecContext_) return E_FAIL;
  SubtitleCue cue;
  // Each packet starts from empty text, so a picture subtitle never repeats the
  // previous packet's words.
  textBuffer_.clear();

  AVRational tb = codecContext_->time_base;
  if (tb.num <= 0 || tb.den <= 0) tb = codecContext_->pkt_timebase;
  std::int64_t start = packet->pts == AV_NOPTS_VALUE ? 0 : ToTicks(packet->pts, tb);
  std::int64_t end = start + ToTicks(packet->duration, tb);
  // Cues are keyed by start, so different packets with one start are moved apart by a tick each:
  // three at 50,000,000 become 50,000,000, 50,000,001 and 50,000,002. The file position tells them
  // from the same packet read twice, which keeps its start and adds no second cue.
  if (start == lastPacketStart_ && packet->pos != lastPacketPos_) {
    ++duplicateCount_;
    start = lastPacketStart_ + duplicateCount_;
  } else {
    lastPacketStart_ = start;
    duplicateCount_ = 0;
  }
  lastPacketPos_ = packet->pos;
  cue.start = start;
  cue.end = end;

  // avcodec_decode_subtitle2 overwrites the structure, so the previous result must be released
  // first.
  if (haveSubtitle_) {
    avsubtitle_free(&subtitle_);
    haveSubtitle_ = false;
  }
  int got = 0;
  int ret = packet->size > 0 ? avcodec_decode_subtitle2(codecContext_, &subtitle_, &got, const_cast<AVPacket*>(packet)) : -1;
  haveSubtitle_ = got != 0;
  bool decoded = ret >= 0 && got;
  bool keepRecoded = false;
  if (ret < 0) {
    // FFmpeg 5.1 clears the got-subtitle flag when it rejects a text as invalid
    // UTF-8, so that case is told by its error code from a text-subtitle decoder.
    const AVCodecDescriptor* desc = avcodec_descriptor_get(codecContext_->codec_id);
    bool rejectedText = ret == AVERROR_INVALIDDATA && desc && (desc->props & AV_CODEC_PROP_TEXT_SUB);
    if (packet->size < 1 || (!got && !rejectedText)) {
      if (haveSubtitle_) {
        avsubtitle_free(&subtitle_);
        haveSubtitle_ = false;
      }
      return E_FAIL;
    }
    // The decoder rejected the text as invalid UTF-8: read it in the chosen code page.
    if (haveSubtitle_) {
      avsubtitle_free(&subtitle_);
      haveSubtitle_ = false;
    }
    textBuffer_ = RecodeText(packet);
    std::string utf8 = vp::WideToUtf8(textBuffer_);
    AVPacket* copy = av_packet_alloc();
    if (copy && av_new_packet(copy, static_cast<int>(utf8.size())) == 0) {
      // av_new_packet has reset the fields, so the times are copied after it; copying them does
      // not touch the new payload or its size.
      av_packet_copy_props(copy, packet);
      std::memcpy(copy->data, utf8.data(), utf8.size());
      got = 0;
      ret = avcodec_decode_subtitle2(codecContext_, &subtitle_, &got, copy);
      haveSubtitle_ = got != 0;
      decoded = ret >= 0 && got;
    } else {
      ret = -1;
    }
    av_packet_free(&copy);
    // With the second try failed too, the recoded text itself becomes the cue.
    if (ret < 0) keepRecoded = true;
  }

  if (!keepRecoded) {
    textBuffer_.clear();
    // Just the first rectangle is used. A picture, or a packet with a missing or negative time,
    // still stores a cue, with empty text.
    if (decoded && packet->pts != AV_NOPTS_VALUE && packet->pts >= 0 && subtitle_.num_rects > 0 &&
        subtitle_.rects && subtitle_.rects[0]) {
      const AVSubtitleRect* rect = subtitle_.rects[0];
      if (rect->type == SUBTITLE_ASS && rect->ass) {
        ConvertAssEvent(assState_, rect->ass, cue, codecContext_, textBuffer_, &renderState);
        if (!plainTextOnly) hasStyledCues = 1;
        cue.scriptColours = plainTextOnly ? 0 : 1;
      } else if (rect->type == SUBTITLE_TEXT && rect->text) {
        textBuffer_ = vp::Utf8ToWide(rect->text);
      }
    }
  }

  cue.text = Trim(textBuffer_);
  if (cue.runs.size() == 1 && cue.runs[0].kind == 0 && cue.plain) cue.runs.clear();

  std::lock_guard<vp::CriticalSection> lock(cueLock_);
  cue.ordinal = static_cast<std::uint32_t>(cues_.size());
  cues_.try_emplace(cue.start, std::move(cue));
  return S_OK;
}

// Both ends are exclusive here: a cue from 100 to 200 gives nothing at 100 or 200. A cue with a
// style index is joined by up to two cues before it that are still running, one per style index,
// the later cue winning.
std::wstring SubtitleSampleProvider::GetCueText(std::int64_t t) {
  std::lock_guard<vp::CriticalSection> lock(cueLock_);
  if (cues_.empty()) return {};
  auto it = cues_.upper_bound(t);
  if (it == cues_.begin()) return {};
  --it;
  renderState.styleCues.clear();
  const SubtitleCue& c = it->second;
  if (!(c.start < t && t < c.end)) return {};
  if (c.styleIndex < 0) return c.text;
  renderState.styleCues.try_emplace(c.styleIndex, c);
  auto prev = it;
  for (int k = 0; k < 2 && prev != cues_.begin(); ++k) {
    --prev;
    if (prev->second.end > t) renderState.styleCues.try_emplace(prev->second.styleIndex, prev->second);
  }
  std::wstring out;
  for (auto r = renderState.styleCues.rbegin(); r != renderState.styleCues.rend(); ++r) {
    if (!out.empty() || r != renderState.styleCues.rbegin()) out += L'\n';
    out += r->second.text;
  }
  return out;
}

// Unlike GetCueText, both ends count as showing for the latest cue, and results are keyed by
// start, so cues that share a style are all kept.
void SubtitleSampleProvider::FlushCues(std::int64_t t) {
  std::lock_guard<vp::CriticalSection> lock(cueLock_);
  if (cues_.empty()) return;
  auto it = cues_.upper_bound(t);
  if (it == cues_.begin()) return;
  --it;
  renderState.flushedCues.clear();
  const SubtitleCue& c = it->second;
  if (c.start <= t && t <= c.end && c.styleIndex >= 0) renderState.flushedCues.try_emplace(c.start, c);
  // Earlier cues still showing: the one just before is always looked at; after
  // that, the first cue that has ended stops the walk.
  int step = 0;
  for (auto prev = it; prev != cues_.begin();) {
    --prev;
    ++step;
    if (prev->second.end > t) {
      renderState.flushedCues.try_emplace(prev->first, prev->second);
    } else if (step >= 2) {
      break;
    }
  }
}

std::map<std::int64_t, SubtitleCue> SubtitleSampleProvider::Cues() {
  std::lock_guard<vp::CriticalSection> lock(cueLock_);
  return cues_;
}

std::size_t SubtitleSampleProvider::CueCount() {
  std::lock_guard<vp::CriticalSection> lock(cueLock_);
  return cues_.size();
}
