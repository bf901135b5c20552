// Which decoders play an opened file: the platform's own decoders on the raw
// file stream, or the FFmpeg stream source's samples. One function of a record
// of everything the choice looks at, so that every rule can be tested alone.
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

namespace Quenda {

enum class DecoderChoice { Platform, StreamSource };

struct DecoderChoiceInputs {
  std::wstring type;  // lower-cased file type with the dot (".mp4")
  // Options.
  bool forceSystemPlayer = false;
  bool cdcMP4nosys = false;
  bool cdcAVInosys = false;
  // Page state.
  bool forceStreamSource = false;
  bool hardwareFirst = false;
  bool forceVideo = false;  // ("softVideoDecode" or the software retry) and not hardware first
  bool audioEffectAttached = false;
  // What the stream source found.
  bool hasVideo = false;
  bool videoDecodedByFFmpeg = false;
  bool audioDecodedByFFmpeg = false;
  bool videoSuppressed = false;  // dropped by the audio-only mode
  bool pixelFormatPresent = true;
  bool isMpeg4Part2 = false;
  bool isHevc = false;
  int subtitleStreams = 0;
  // Device.
  bool isMobile = false;
  // The graphics device's feature level (0xC000 = 12.0); asked only for HEVC,
  // which may start the scene first.
  std::function<int()> featureLevel;
};

DecoderChoice ChooseDecoder(const DecoderChoiceInputs& in);

// The remembered position in per cent of the length, rounded (0 without a length).
int ResumePercent(std::int64_t position, std::int64_t length);

// The text equals one of the list (file types, schemes; exact comparison).
bool IsOneOf(const std::wstring& text, std::initializer_list<const wchar_t*> list);

// Lower-cases ASCII letters of a file type.
std::wstring LowerFileType(std::wstring type);

}  // namespace Quenda
