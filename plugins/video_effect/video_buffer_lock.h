// Locks a media buffer as a picture: scan line 0 and the pitch between rows.
// Prefers the 2D buffer interface with size and flags, then the plain 2D
// interface, then a flat lock laid out with the default stride (a negative
// stride is a bottom-up picture: scan line 0 is the last row in memory).
#pragma once
#include "platform/media/mft/mft.h"

namespace vp::ve {

class VideoBufferLock {
 public:
  explicit VideoBufferLock(IMFMediaBuffer* buffer);
  ~VideoBufferLock() { Unlock(); }
  VideoBufferLock(const VideoBufferLock&) = delete;
  VideoBufferLock& operator=(const VideoBufferLock&) = delete;

  // `rowBytes` is the bytes of one visible row, `height` the rows, `defaultStride`
  // the type's stride. A buffer too short or with a pitch below `rowBytes`
  // gives MF_E_BUFFERTOOSMALL.
  HRESULT Lock(DWORD lockFlags, DWORD rowBytes, DWORD height, LONG defaultStride, BYTE** scanline0, LONG* pitch);
  void Unlock();

 private:
  vp::ComPtr<IMFMediaBuffer> buffer_;
  vp::ComPtr<IMF2DBuffer> buffer2D_;
  vp::ComPtr<IMF2DBuffer2> buffer2D2_;
  enum class Kind { None, TwoD, Flat } locked_ = Kind::None;
};

}  // namespace vp::ve
