/*
 * Serves bytes by position from a disk file, a memory buffer or an HTTP server, with the same
 * results for reading, seeking and failing. Read, Seek and Size hold the stream's mutex for the
 * whole call, so the position and the bytes taken there stay in step. For HTTP, opening fetches
 * the first block and usually learns the size from that answer; a later Seek only moves the
 * position, and Read requests a new block once the position lies outside the one in hand.
 */
#include "media/random_access_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/upnp/upnp.h"

std::shared_ptr<FileRandomAccessStream> FileRandomAccessStream::Open(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  return std::shared_ptr<FileRandomAccessStream>(new FileRandomAccessStream(f));
}

FileRandomAccessStream::~FileRandomAccessStream() {
  if (file_) std::fclose(file_);
}

std::int64_t FileRandomAccessStream::Read(std::uint8_t* buffer, std::int64_t size) {
  std::lock_guard<std::mutex> g(m_);
  if (size <= 0) return 0;
  std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size), file_);
  // A zero count means either the end or an error, and only the error flag tells them apart. It is
  // cleared so that a later read is not judged by this failure.
  if (n == 0 && std::ferror(file_)) {
    std::clearerr(file_);
    return -1;
  }
  return static_cast<std::int64_t>(n);
}

std::int64_t FileRandomAccessStream::Seek(std::int64_t offset, int whence) {
  std::lock_guard<std::mutex> g(m_);
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  if (fseeko(file_, static_cast<off_t>(offset), whence) != 0) return -1;
  return static_cast<std::int64_t>(ftello(file_));
}

// Measures by moving the file's one position to the end and back; the lock keeps a concurrent Read
// from starting at the end meanwhile.
std::int64_t FileRandomAccessStream::Size() {
  std::lock_guard<std::mutex> g(m_);
  off_t cur = ftello(file_);
  if (fseeko(file_, 0, SEEK_END) != 0) return -1;
  off_t end = ftello(file_);
  fseeko(file_, cur, SEEK_SET);
  return static_cast<std::int64_t>(end);
}

std::int64_t MemoryRandomAccessStream::Read(std::uint8_t* buffer, std::int64_t size) {
  std::lock_guard<std::mutex> g(m_);
  std::int64_t total = static_cast<std::int64_t>(bytes_.size());
  if (size <= 0 || pos_ >= total) return 0;
  std::int64_t n = std::min(size, total - pos_);
  std::memcpy(buffer, bytes_.data() + pos_, static_cast<std::size_t>(n));
  pos_ += n;
  return n;
}

std::int64_t MemoryRandomAccessStream::Seek(std::int64_t offset, int whence) {
  std::lock_guard<std::mutex> g(m_);
  // The -1 marks an unknown whence. A target past the end is accepted: Read then returns 0, and
  // Write fills the gap.
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : whence == SEEK_END
                                                                        ? static_cast<std::int64_t>(bytes_.size())
                                                                        : -1;
  if (base < 0) return -1;
  std::int64_t p = base + offset;
  if (p < 0) return -1;
  pos_ = p;
  return pos_;
}

std::int64_t MemoryRandomAccessStream::Size() {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<std::int64_t>(bytes_.size());
}

std::int64_t MemoryRandomAccessStream::Write(const std::uint8_t* data, std::int64_t size) {
  std::lock_guard<std::mutex> g(m_);
  if (size <= 0) return 0;
  std::size_t end = static_cast<std::size_t>(pos_ + size);
  // Growing fills any gap with zeros: with 4 bytes held and the position at 6, writing 3 makes 9
  // bytes, of which 4 and 5 are zero. A write inside the data overwrites and never shrinks it.
  if (end > bytes_.size()) bytes_.resize(end);
  std::memcpy(bytes_.data() + pos_, data, static_cast<std::size_t>(size));
  pos_ += size;
  return size;
}

void MemoryRandomAccessStream::SetSize(std::int64_t size) {
  std::lock_guard<std::mutex> g(m_);
  bytes_.resize(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)));
  if (pos_ > size) pos_ = size;
}

// ---- HttpRandomAccessStream

std::shared_ptr<HttpRandomAccessStream> HttpRandomAccessStream::Open(const std::string& url, std::string* error) {
  if (!vp::upnp::IsHttpOrHttps(url)) {
    if (error) *error = "not an http or https URL";
    return nullptr;
  }
  std::shared_ptr<HttpRandomAccessStream> s(new HttpRandomAccessStream(url));
  if (!s->Fetch(0, error)) return nullptr;
  return s;
}

// Replaces the block in hand with the one starting at the given offset, without touching the read
// position. The caller holds the mutex, except in Open, where no one else has the stream yet. On
// failure the old block stays valid.
bool HttpRandomAccessStream::Fetch(std::int64_t at, std::string* error) {
  vp::upnp::HttpRequestOptions o;
  o.connectTimeout = std::chrono::milliseconds(15000);
  o.totalTimeout = std::chrono::milliseconds(120000);
  o.maxBody = std::size_t(kBlockBytes);
  ++requests_;
  // Some servers (minidlna) refuse a range that ends past the file: until the size is
  // known the range is open-ended and the answer cut after one block.
  std::string range = "Range: bytes=" + std::to_string(at) + "-";
  // The last byte of an HTTP range is inclusive, hence the -1: with a size of 2500000, offset
  // 2097152 asks for bytes=2097152-2499999.
  if (size_ >= 0 && at < size_)
    range += std::to_string(std::min<std::int64_t>(at + kBlockBytes, size_) - 1);
  else
    o.cutAtMaxBody = true;
  vp::upnp::HttpAnswer a = vp::upnp::HttpRequest("GET", url_, {range}, {}, o);
  if (!a.error.empty()) {
    // No answer, or more than one block when one was asked for.
    if (error) *error = a.status ? "the server's answer is too large: " + a.error : "no answer: " + a.error;
    return false;
  }
  if (a.status == 206) {
    if (a.rangeTotal >= 0) size_ = a.rangeTotal;
  } else if (a.status == 200 && at == 0) {
    // The server sent the whole file (or its first block, when it ignored the range).
    size_ = a.contentLength >= 0 ? a.contentLength : std::int64_t(a.body.size());
  } else if (a.status == 416) {
    if (a.rangeTotal >= 0) size_ = a.rangeTotal;
    block_.clear();
    blockStart_ = at;
    return true;  // past the end: nothing to read
  } else {
    if (error)
      *error = a.status ? "the server answered " + std::to_string(a.status) : "no answer: " + a.error;
    return false;
  }
  if (size_ < 0 && a.contentLength >= 0 && a.status == 200) size_ = a.contentLength;
  block_.assign(a.body.begin(), a.body.end());
  blockStart_ = at;
  return true;
}

std::int64_t HttpRandomAccessStream::Read(std::uint8_t* buffer, std::int64_t size) {
  std::lock_guard<std::mutex> g(m_);
  if (size <= 0) return 0;
  std::int64_t done = 0;
  // A read may span blocks: 20 bytes from 1048570 take 6 from the first block, then 14 from a
  // fetch at 1048576. If that fetch fails, the 6 are returned, and -1 comes only from a call that
  // got nothing.
  while (done < size) {
    if (size_ >= 0 && pos_ >= size_) break;
    if (pos_ < blockStart_ || pos_ >= blockStart_ + std::int64_t(block_.size())) {
      if (!Fetch(pos_, nullptr)) return done ? done : -1;
      // An empty block leaves the position where it is, so without this exit the loop would
      // request the same offset again and again.
      if (block_.empty()) break;
    }
    std::int64_t off = pos_ - blockStart_;
    std::int64_t n = std::min<std::int64_t>(size - done, std::int64_t(block_.size()) - off);
    std::memcpy(buffer + done, block_.data() + off, std::size_t(n));
    done += n;
    pos_ += n;
  }
  return done;
}

std::int64_t HttpRandomAccessStream::Seek(std::int64_t offset, int whence) {
  std::lock_guard<std::mutex> g(m_);
  std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : size_;
  // The end is a usable base only once an answer has told the size.
  if (whence == SEEK_END && size_ < 0) return -1;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  std::int64_t p = base + offset;
  if (p < 0) return -1;
  pos_ = p;
  return pos_;
}

std::int64_t HttpRandomAccessStream::Size() {
  std::lock_guard<std::mutex> g(m_);
  return size_;
}
