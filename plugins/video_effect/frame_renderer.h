// The seam between the transform shell (CInvert, on the transform ABI) and the
// graphics side (the device, its textures and CInvertModule). Neither side's
// headers reach the other: the shell sees devices and textures only as
// IUnknown, and the graphics side never sees a media buffer.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/core/com.h"
#include "platform/core/hresult.h"
#include "plugins/common/video_effect_params.h"

namespace vp::ve {

// One side of a frame: either a texture of the renderer's device (with its
// subresource), or, when `texture` is null, rows in CPU memory: `scanline0`
// is the top row, rows `pitch` bytes apart (negative for bottom-up images).
struct FrameSurface {
  IUnknown* texture = nullptr;
  std::uint32_t subresource = 0;
  std::uint8_t* scanline0 = nullptr;
  std::int32_t pitch = 0;
};

class FrameRenderer {
 public:
  virtual ~FrameRenderer() = default;

  // The interface ids a device manager and a graphics-surface buffer are asked for.
  virtual const IID& DeviceIid() const = 0;
  virtual const IID& TextureIid() const = 0;

  // A software device of the renderer's own (no device manager).
  virtual HRESULT CreateOwnDevice() = 0;
  // The device handed out by the pipeline's device manager (answers DeviceIid()).
  virtual HRESULT AdoptDevice(IUnknown* device) = 0;
  virtual bool HasDevice() const = 0;
  // The module's device resources, the device, its context and the frame textures.
  virtual void ReleaseDevice() = 0;

  // (Re)initialises the passes for frames of this size on the present device.
  virtual HRESULT InitializeModule(std::uint32_t width, std::uint32_t height) = 0;
  // Null detaches (the block's `changed` is emptied).
  virtual void AttachParams(VideoEffectParams* params) = 0;

  // True when `resource` is a texture that belongs to the present device.
  virtual bool IsOwnTexture(IUnknown* resource) const = 0;

  // Renders one frame: a CPU input is first uploaded, a CPU output read back.
  virtual HRESULT Render(const FrameSurface& input, const FrameSurface& output, std::int64_t sampleTime) = 0;
};

// Null when out of memory.
std::unique_ptr<FrameRenderer> CreateFrameRenderer() noexcept;

}  // namespace vp::ve
