/*
 * Holds the rules that pick the platform's decoders or the FFmpeg stream source, plus small
 * helpers for file types and percentages. ChooseDecoder runs down an ordered list of early
 * returns, so the first rule that matches wins and moving one changes the outcome. Comparisons are
 * exact, so the type must already be lower-cased, which LowerFileType does for ASCII.
 */
#include "shell/page_decoder.h"

#include <algorithm>

namespace Quenda {

bool IsOneOf(const std::wstring& text, std::initializer_list<const wchar_t*> list) {
  return std::any_of(list.begin(), list.end(), [&](const wchar_t* e) { return text == e; });
}

namespace {

// Only a mobile device whose audio FFmpeg decodes is sent to the stream source.
DecoderChoice DeviceCheck(const DecoderChoiceInputs& in) {
  if (!in.isMobile) return DecoderChoice::Platform;
  if (!in.audioDecodedByFFmpeg) return DecoderChoice::Platform;
  return DecoderChoice::StreamSource;
}
}  // namespace

int ResumePercent(std::int64_t position, std::int64_t length) {
  if (length <= 0) return 0;
  // Adding 0.5 before truncation rounds: 2 of 3 gives 67.17, hence 67.
  return static_cast<int>(static_cast<double>(position) * 100.0 / static_cast<double>(length) + 0.5);
}

std::wstring LowerFileType(std::wstring type) {
  for (auto& c : type)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return type;
}

DecoderChoice ChooseDecoder(const DecoderChoiceInputs& in) {
  using D = DecoderChoice;
  const std::wstring& t = in.type;
  if (in.forceSystemPlayer) return D::Platform;
  if (in.forceStreamSource) return D::StreamSource;
  if (in.hasVideo && in.forceVideo) return D::StreamSource;
  if (in.videoSuppressed) return D::StreamSource;
  if (in.hardwareFirst && in.videoDecodedByFFmpeg) return D::Platform;
  if (IsOneOf(t, {L".wmv", L".wma", L".asf", L".3gp", L".3g2", L".mov"})) return D::Platform;
  if (t == L".ts" && !in.audioEffectAttached) return D::Platform;
  if (!in.hasVideo && !IsOneOf(t, {L".mp3", L".aac", L".ape", L".flac", L".ogg"})) return D::Platform;
  if (t == L".avi" && !in.cdcAVInosys && in.videoDecodedByFFmpeg && in.pixelFormatPresent) return DeviceCheck(in);
  if (t != L".mp4" && t != L".m4v") return D::StreamSource;
  if (in.cdcMP4nosys) return D::StreamSource;
  if (in.subtitleStreams > 0) return D::StreamSource;
  if (!in.videoDecodedByFFmpeg) return DeviceCheck(in);
  if (in.isMpeg4Part2) return DeviceCheck(in);
  if (!in.isHevc) return D::StreamSource;
  // An empty callback counts as level 0, which selects the stream source.
  const int level = in.featureLevel ? in.featureLevel() : 0;
  if (level < 0xC000) return D::StreamSource;
  return DeviceCheck(in);
}

}  // namespace Quenda
