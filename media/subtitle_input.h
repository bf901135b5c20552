// SubtitleInput: one input file opened with libavformat whose subtitle streams
// are decoded into SubtitleSampleProviders. It is the provider's packet reader
// (ISubtitlePacketReader) for external subtitle files (".srt", ".ass", ".ssa",
// ".smi", ...) and for the tools; it also lists the file's font attachments.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/subtitle_sample_provider.h"

class SubtitleInput : public ISubtitlePacketReader {
 public:
  SubtitleInput() = default;
  ~SubtitleInput() override;
  SubtitleInput(const SubtitleInput&) = delete;
  SubtitleInput& operator=(const SubtitleInput&) = delete;

  // Opens path and makes one provider per decodable subtitle stream. external
  // marks every provider as an external file's (decoded whole by DecodeAll).
  // codePageOption is the subtitle code-page option handed to the providers.
  HRESULT Open(const std::string& path, bool external, int codePageOption = 0);

  // Routes one packet: subtitle packets of mapped streams to their provider.
  int ReadPacket() override;
  // Decodes the whole input: afterwards every provider holds all its cues.
  void DecodeAll();

  // Maps a stream index to a provider (negative index: clears the map).
  void SetSubtitleProvider(int streamIndex, SubtitleSampleProvider* provider);

  // Stream index -> provider of the opened file.
  const std::map<int, SubtitleSampleProvider*>& Providers() const { return providers_; }
  AVFormatContext* FormatContext() const { return format_; }

 private:
  AVFormatContext* format_ = nullptr;
  std::vector<AVCodecContext*> decoders_;
  std::vector<std::unique_ptr<SubtitleSampleProvider>> owned_;
  std::map<int, SubtitleSampleProvider*> providers_;
};

// True for a plain-text subtitle file name (".srt", ".lrc"), whose cues never
// count as styled.
bool IsPlainTextSubtitleFile(const std::string& path);
