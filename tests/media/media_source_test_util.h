// Helpers of the media source tests: fixture paths, files made with the
// ffmpeg tool into a temporary folder, and opening a source over bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/ffmpeg_media_source.h"

namespace msstest {

inline std::string Fixture(const std::string& name) { return std::string(VP_FIXTURE_DIR) + "/" + name; }

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

inline std::filesystem::path TempDir() {
  static std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vp-mss-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Runs the ffmpeg tool once per output name; the path of the made file ("" on failure).
inline std::string MakeWithFfmpeg(const std::string& name, const std::string& args) {
  auto out = TempDir() / name;
  if (std::filesystem::exists(out)) return out.string();
  std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " '" + out.string() + "'";
  if (std::system(cmd.c_str()) != 0 || !std::filesystem::exists(out)) return "";
  return out.string();
}

inline std::shared_ptr<FFmpegMediaSource> OpenBytes(std::vector<std::uint8_t> bytes, const std::wstring& name,
                                                    FFmpegOpenOptions options = {}, bool decodeAudio = false,
                                                    bool decodeVideo = false, HRESULT* hr = nullptr) {
  auto s = std::make_shared<MemoryRandomAccessStream>(std::move(bytes));
  return FFmpegMediaSource::CreateFromStream({s}, 1, {name}, decodeAudio, decodeVideo, options, hr);
}

inline std::shared_ptr<FFmpegMediaSource> OpenFile(const std::string& path, FFmpegOpenOptions options = {},
                                                   bool decodeAudio = false, bool decodeVideo = false) {
  auto s = FileRandomAccessStream::Open(path);
  if (!s) return nullptr;
  return FFmpegMediaSource::CreateFromStream({s}, 1, {L"file"}, decodeAudio, decodeVideo, options);
}

}  // namespace msstest
