#include "plugins/video_effect/video_buffer_lock.h"

#include <cstdlib>

namespace vp::ve {

namespace {

// Widening to 64 bits before negating keeps the most negative LONG from overflowing.
std::uint64_t Magnitude(LONG v) { return v < 0 ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v); }

// Bytes spanned by `height` rows of `rowBytes` at `pitch`.
std::uint64_t Span(LONG pitch, DWORD rowBytes, DWORD height) {
  // The last row counts without its padding: 3 rows of 100 bytes at pitch 128 span 2 * 128 + 100 =
  // 356 bytes.
  return height == 0 ? 0 : Magnitude(pitch) * (height - 1) + rowBytes;
}

}  // namespace

VideoBufferLock::VideoBufferLock(IMFMediaBuffer* buffer) : buffer_(buffer) {
  if (!buffer_) return;
  // The richer interface first: it is also the plain 2D one.
  vp::ComPtr<IMF2DBuffer2> buffer2D2;
  if (SUCCEEDED(buffer_->QueryInterface(IMF2DBuffer2::Iid, reinterpret_cast<void**>(buffer2D2.GetAddressOf()))) &&
      buffer2D2) {
    buffer2D2_ = buffer2D2;
    buffer2D_ = buffer2D2;
  } else {
    buffer_->QueryInterface(IMF2DBuffer::Iid, reinterpret_cast<void**>(buffer2D_.GetAddressOf()));
  }
}

HRESULT VideoBufferLock::Lock(DWORD lockFlags, DWORD rowBytes, DWORD height, LONG defaultStride, BYTE** scanline0,
                              LONG* pitch) {
  if (!scanline0 || !pitch) return E_POINTER;
  *scanline0 = nullptr;
  *pitch = 0;
  if (!buffer_) return E_POINTER;
  if (locked_ != Kind::None) return MF_E_INVALIDREQUEST;
  HRESULT hr;

  // A 2D view is used when its rows hold the picture; a buffer whose 2D view is
  // one long row (a plain memory buffer) is laid out with the default stride.
  if (IMF2DBuffer2* buffer2D2 = buffer2D2_.Get()) {
    BYTE* scan0 = nullptr;
    BYTE* start = nullptr;
    LONG p = 0;
    DWORD length = 0;
    if (SUCCEEDED(hr = buffer2D2->Lock2DSize(lockFlags, &scan0, &p, &start, &length))) {
      locked_ = Kind::TwoD;
      // A pitch narrower than a row ends the call; the flat lock is not tried.
      if (Magnitude(p) < rowBytes) {
        Unlock();
        return MF_E_BUFFERTOOSMALL;
      }
      const std::uint64_t span = Span(p, rowBytes, height);
      // With a negative pitch the last row is the lowest in memory. For scan0 - start = 256, pitch
      // -128 and 3 rows, first is 256 - 128 * 2 = 0, just inside the buffer.
      const std::int64_t first = p < 0 ? std::int64_t(scan0 - start) - std::int64_t(Magnitude(p)) * (height - 1)
                                       : std::int64_t(scan0 - start);
      if (height <= 1 || (first >= 0 && std::uint64_t(first) + span <= length)) {
        *scanline0 = scan0;
        *pitch = p;
        return S_OK;
      }
      // The 2D lock must be released before the flat attempt, since locked_ can remember just one
      // kind.
      Unlock();
    }
  } else if (buffer2D_) {
    BYTE* scan0 = nullptr;
    LONG p = 0;
    DWORD contiguous = 0;
    if (SUCCEEDED(buffer2D_->GetContiguousLength(&contiguous)) && SUCCEEDED(hr = buffer2D_->Lock2D(&scan0, &p))) {
      locked_ = Kind::TwoD;
      if (Magnitude(p) < rowBytes) {
        Unlock();
        return MF_E_BUFFERTOOSMALL;
      }
      if (height <= 1 || Span(p, rowBytes, height) <= contiguous) {
        *scanline0 = scan0;
        *pitch = p;
        return S_OK;
      }
      Unlock();
    }
  }

  // A flat lock with the default stride.
  const LONG stride = defaultStride != 0 ? defaultStride : static_cast<LONG>(rowBytes);
  if (Magnitude(stride) < rowBytes) return MF_E_BUFFERTOOSMALL;
  BYTE* data = nullptr;
  DWORD maxLength = 0, currentLength = 0;
  if (FAILED(hr = buffer_->Lock(&data, &maxLength, &currentLength))) return hr;
  locked_ = Kind::Flat;
  if (!data || Span(stride, rowBytes, height) > maxLength) {
    Unlock();
    return MF_E_BUFFERTOOSMALL;
  }
  *scanline0 = stride < 0 && height > 0 ? data + Magnitude(stride) * (height - 1) : data;
  *pitch = stride;
  return S_OK;
}

// Does nothing when no lock is open, so the destructor may follow an explicit Unlock.
void VideoBufferLock::Unlock() {
  if (locked_ == Kind::TwoD && buffer2D_) buffer2D_->Unlock2D();
  if (locked_ == Kind::Flat && buffer_) buffer_->Unlock();
  locked_ = Kind::None;
}

}  // namespace vp::ve
