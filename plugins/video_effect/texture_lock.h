// Maps one subresource of a texture through the immediate context for as
// long as the lock lives.
#pragma once
#include "platform/gfx/d3d11.h"

namespace vp::ve {

// The context and texture are raw pointers with no reference taken, so both must outlive the lock:
// the destructor may still unmap through them.
class TextureLock {
 public:
  TextureLock(ID3D11DeviceContext* context, ID3D11Texture2D* texture, UINT subresource = 0)
      : context_(context), texture_(texture), subresource_(subresource) {}
  ~TextureLock() { Unmap(); }
  TextureLock(const TextureLock&) = delete;
  TextureLock& operator=(const TextureLock&) = delete;

  HRESULT Map(D3D11_MAP type) {
    if (!context_ || !texture_) return E_POINTER;
    // One mapping at a time: a second Map would overwrite data_ while the first mapping is still
    // open.
    if (mapped_) return MF_E_INVALIDREQUEST;
    HRESULT hr = context_->Map(texture_, subresource_, type, 0, &data_);
    mapped_ = SUCCEEDED(hr);
    return hr;
  }
  void Unmap() {
    if (!mapped_) return;
    context_->Unmap(texture_, subresource_);
    mapped_ = false;
    // After this Data() is null and RowPitch() is 0, so stale addresses are not handed out.
    data_ = {};
  }

  std::uint8_t* Data() const { return static_cast<std::uint8_t*>(data_.pData); }
  UINT RowPitch() const { return data_.RowPitch; }

 private:
  ID3D11DeviceContext* context_;
  ID3D11Texture2D* texture_;
  UINT subresource_;
  D3D11_MAPPED_SUBRESOURCE data_{};
  bool mapped_ = false;
};

}  // namespace vp::ve
