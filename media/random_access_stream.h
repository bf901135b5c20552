// The byte streams a media source reads through: the caller's random-access
// stream (a file, an in-memory copy, a file on a media server, a test's bytes). The source reads them
// through FFmpeg's custom I/O callbacks and never opens a path itself.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/hresult.h"

class IRandomAccessStream {
 public:
  virtual ~IRandomAccessStream() = default;
  // Reads up to size bytes at the current position; the count read (0 at the end), or -1 on error.
  virtual std::int64_t Read(std::uint8_t* buffer, std::int64_t size) = 0;
  // Moves the position (whence: SEEK_SET, SEEK_CUR, SEEK_END); the new position or -1.
  virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
  // Size in bytes, or -1 when unknown.
  virtual std::int64_t Size() = 0;
};

// A read-only file.
class FileRandomAccessStream final : public IRandomAccessStream {
 public:
  static std::shared_ptr<FileRandomAccessStream> Open(const std::string& path);
  ~FileRandomAccessStream() override;
  std::int64_t Read(std::uint8_t* buffer, std::int64_t size) override;
  std::int64_t Seek(std::int64_t offset, int whence) override;
  std::int64_t Size() override;

 private:
  explicit FileRandomAccessStream(std::FILE* f) : file_(f) {}
  std::FILE* file_;
  std::mutex m_;
};

// Bytes in memory (also writable, for the in-memory copies of small external files).
class MemoryRandomAccessStream final : public IRandomAccessStream {
 public:
  MemoryRandomAccessStream() = default;
  explicit MemoryRandomAccessStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Read(std::uint8_t* buffer, std::int64_t size) override;
  std::int64_t Seek(std::int64_t offset, int whence) override;
  std::int64_t Size() override;
  // Writes at the current position, growing the stream; the count written.
  std::int64_t Write(const std::uint8_t* data, std::int64_t size);
  void SetSize(std::int64_t size);
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::int64_t pos_ = 0;
  std::mutex m_;
};

// A file on another machine, read by ranged HTTP GETs of 1 MiB (the block in
// hand is kept). Only http and https; only 2xx answers count (206 for a range,
// or 200 with the whole file when it fits in one block). The size comes from
// Content-Range, else Content-Length. Each request has a connect time-out of
// 15 s and a whole-request time-out of 120 s.
class HttpRandomAccessStream final : public IRandomAccessStream {
 public:
  static constexpr std::int64_t kBlockBytes = 1 << 20;
  // The first block is read here; null when it cannot be (error says why).
  static std::shared_ptr<HttpRandomAccessStream> Open(const std::string& url, std::string* error = nullptr);
  std::int64_t Read(std::uint8_t* buffer, std::int64_t size) override;
  std::int64_t Seek(std::int64_t offset, int whence) override;
  std::int64_t Size() override;
  // Ranged requests made so far.
  int RequestCount() const { return requests_; }

 private:
  explicit HttpRandomAccessStream(std::string url) : url_(std::move(url)) {}
  bool Fetch(std::int64_t at, std::string* error);
  std::string url_;
  std::int64_t size_ = -1, pos_ = 0;
  std::int64_t blockStart_ = 0;
  std::vector<std::uint8_t> block_;
  int requests_ = 0;
  std::mutex m_;
};
