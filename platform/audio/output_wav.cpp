#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/output_paced.h"
#include "platform/core/trace.h"

namespace vp::audio {
namespace {

void PutU16(std::vector<unsigned char>& b, std::uint16_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xFF));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void PutU32(std::vector<unsigned char>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>((v >> (8 * i)) & 0xFF));
}
void PutTag(std::vector<unsigned char>& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}

// The files this process wrote and closed, with their format and sound bytes:
// a playback sink (paced) opened again on one of them in the same format
// carries it on, so one run's sound stays in one file whatever the player
// opens (each media it opens has an output of its own).
struct WrittenWav {
  int sampleRate = 0, channels = 0;
  bool pcm16 = false;
  std::uint64_t dataBytes = 0;
};
std::mutex g_writtenM;
std::map<std::string, WrittenWav> g_written;

// Writes interleaved float blocks as a RIFF/WAVE file; the header's lengths are
// filled in when the file is closed.
class WavOutput final : public PacedOutput {
 public:
  WavOutput(std::string path, bool pcm16, IClock* clock, bool untimed)
      : PacedOutput(clock, untimed), path_(std::move(path)), pcm16_(pcm16), carryOn_(!untimed) {}
  ~WavOutput() override { Close(); }

 protected:
  HRESULT OnOpen() override {
    dataBytes_ = 0;
    failed_ = false;
    reported_ = false;
    const AudioFormat f = Format();
    {
      std::lock_guard<std::mutex> g(g_writtenM);
      auto it = g_written.find(path_);
      if (carryOn_ && it != g_written.end() && it->second.sampleRate == f.sampleRate &&
          it->second.channels == f.channels && it->second.pcm16 == pcm16_) {
        // Only a file still as it was left is carried on.
        const long end = static_cast<long>(Header().size() + it->second.dataBytes);
        file_ = std::fopen(path_.c_str(), "r+b");
        if (file_ && std::fseek(file_, 0, SEEK_END) == 0 && std::ftell(file_) == end &&
            std::fseek(file_, end, SEEK_SET) == 0) {
          dataBytes_ = it->second.dataBytes;
          return S_OK;
        }
        if (file_) std::fclose(file_);
        file_ = nullptr;
      }
      g_written.erase(path_);
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) {
      const int err = errno;
      std::fprintf(stderr, "wav: cannot write the sound to '%s': %s\n", path_.c_str(), std::strerror(err));
      return E_ACCESSDENIED;
    }
    std::vector<unsigned char> h = Header();
    errno = 0;
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) Failed(errno);
    return S_OK;
  }

  void OnClose() override {
    if (!file_) return;
    std::vector<unsigned char> h = Header();
    errno = 0;
    if (std::fseek(file_, 0, SEEK_SET) != 0 || std::fwrite(h.data(), 1, h.size(), file_) != h.size()) Failed(errno);
    const bool closed = std::fclose(file_) == 0;
    if (!closed) Failed(errno);
    const bool ok = closed && !failed_;
    file_ = nullptr;
    const AudioFormat f = Format();
    std::lock_guard<std::mutex> g(g_writtenM);
    if (ok && dataBytes_ % 2 == 0 && dataBytes_ < 0xFFFFFFF0ull)
      g_written[path_] = WrittenWav{f.sampleRate, f.channels, pcm16_, dataBytes_};
    else
      g_written.erase(path_);
  }

  bool Write(const float* data, std::size_t frames) override {
    if (!file_ || failed_) return false;
    const std::size_t n = frames * static_cast<std::size_t>(Format().channels);
    if (pcm16_) {
      conv_.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        float v = data[i];
        if (!(v == v)) v = 0.0f;
        v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v);
        conv_[i] = static_cast<std::int16_t>(v * 32767.0f);
      }
      errno = 0;
      if (std::fwrite(conv_.data(), sizeof(std::int16_t), n, file_) != n) Failed(errno);
      else dataBytes_ += n * 2;
    } else {
      errno = 0;
      if (std::fwrite(data, sizeof(float), n, file_) != n) Failed(errno);
      else dataBytes_ += n * 4;
    }
    return !failed_;
  }

  // The first failure of the file is told in words (on stderr and in the
  // trace); the sound is not written further.
  void Failed(int err) {
    if (failed_ || reported_) {
      failed_ = true;
      return;
    }
    failed_ = reported_ = true;
    const std::string why = err ? std::strerror(err) : "write error";
    std::fprintf(stderr, "wav: cannot write the sound to '%s': %s\n", path_.c_str(), why.c_str());
    vp::TraceF("wav: cannot write the sound to '%s': %s", path_.c_str(), why.c_str());
  }

 private:
  std::vector<unsigned char> Header() const {
    const AudioFormat f = Format();
    const std::uint16_t bits = pcm16_ ? 16 : 32;
    const std::uint16_t align = static_cast<std::uint16_t>(f.channels * bits / 8);
    const std::uint32_t data = dataBytes_ > 0xFFFFFFF0ull ? 0xFFFFFFF0u : static_cast<std::uint32_t>(dataBytes_);
    std::vector<unsigned char> b;
    PutTag(b, "RIFF");
    PutU32(b, 4 + (8 + 16) + 8 + data + (data & 1));
    PutTag(b, "WAVE");
    PutTag(b, "fmt ");
    PutU32(b, 16);
    PutU16(b, pcm16_ ? 1 : 3);  // PCM or IEEE float
    PutU16(b, static_cast<std::uint16_t>(f.channels));
    PutU32(b, static_cast<std::uint32_t>(f.sampleRate));
    PutU32(b, static_cast<std::uint32_t>(f.sampleRate) * align);
    PutU16(b, align);
    PutU16(b, bits);
    PutTag(b, "data");
    PutU32(b, data);
    return b;
  }

  std::string path_;
  bool pcm16_;
  bool carryOn_;  // a playback sink: it carries on the file an earlier one of this process left
  std::FILE* file_ = nullptr;
  std::uint64_t dataBytes_ = 0;
  bool failed_ = false;
  bool reported_ = false;  // a failure of this file was told
  std::vector<std::int16_t> conv_;
};

}  // namespace

std::unique_ptr<IAudioOutput> CreateWavOutput(const std::string& path, bool pcm16, IClock* clock, bool untimed) {
  return std::make_unique<WavOutput>(path, pcm16, clock, untimed);
}

}  // namespace vp::audio
