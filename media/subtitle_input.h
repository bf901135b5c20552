// SubtitleInput: one input file opened with libavformat whose subtitle streams
// are decoded into SubtitleSampleProviders. It is the provider's packet reader
// (ISubtitlePacketReader) for external subtitle files (".srt", ".ass", ".ssa",
// ".smi", ...) and for the tools; it also lists the file's font attachments.
#pragma once
#include <cstddef>
#include <cstdint>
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
  static int ReadMemory(void* opaque, std::uint8_t* buffer, int size);
  static std::int64_t SeekMemory(void* opaque, std::int64_t offset, int whence);

  AVFormatContext* format_ = nullptr;
  AVIOContext* io_ = nullptr;  // over bytes_, when the file is read from memory
  std::vector<std::uint8_t> bytes_;
  std::size_t readAt_ = 0;
  std::vector<AVCodecContext*> decoders_;
  std::vector<std::unique_ptr<SubtitleSampleProvider>> owned_;
  std::map<int, SubtitleSampleProvider*> providers_;
};

// True for a plain-text subtitle file name (".srt", ".lrc"), whose cues never
// count as styled.
bool IsPlainTextSubtitleFile(const std::string& path);

// FFmpeg's text subtitle readers take a NUL byte for the end of the file, so a
// stray NUL in a cue would lose that cue and every one after it. In the bytes of
// a text subtitle file (".srt", ".ass", ".ssa", ".smi", ".lrc", ".vtt", by the
// lower-case extension given) such bytes are dropped: the text around them
// stays. A file with a UTF-16 byte-order mark, or with NULs in more than one
// byte of eight (UTF-16 without a mark), keeps its bytes. Returns how many
// were dropped.
std::size_t DropSubtitleNulBytes(const std::string& extension, std::vector<std::uint8_t>& bytes);
