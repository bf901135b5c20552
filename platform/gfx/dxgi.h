// DXGI-shaped types: formats, adapters, factories, the device's DXGI side and
// the swap chain of a panel. Our own declarations, with the documented values.
#pragma once
#include <cstdint>

#include "platform/core/com.h"

using UINT = std::uint32_t;
using INT = std::int32_t;
using UINT64 = std::uint64_t;
using BOOL = std::int32_t;
using FLOAT = float;
using SIZE_T = std::size_t;
using WCHAR = wchar_t;

// The numbers are fixed by DXGI, so the gaps belong to formats not declared here; a new entry
// takes its documented value, never the next free one.
enum DXGI_FORMAT : UINT {
  DXGI_FORMAT_UNKNOWN = 0,
  DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
  DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
  DXGI_FORMAT_R32G32B32A32_UINT = 3,
  DXGI_FORMAT_R32G32B32A32_SINT = 4,
  DXGI_FORMAT_R32G32B32_FLOAT = 6,
  DXGI_FORMAT_R32G32B32_UINT = 7,
  DXGI_FORMAT_R32G32B32_SINT = 8,
  DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
  DXGI_FORMAT_R16G16B16A16_UNORM = 11,
  DXGI_FORMAT_R16G16B16A16_SINT = 14,
  DXGI_FORMAT_R32G32_FLOAT = 16,
  DXGI_FORMAT_R32G32_UINT = 17,
  DXGI_FORMAT_R32G32_SINT = 18,
  // 64 bits per texel: 32 of float depth, 8 of stencil and 24 unused.
  DXGI_FORMAT_D32_FLOAT_S8X24_UINT = 20,
  DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
  DXGI_FORMAT_R8G8B8A8_UNORM = 28,
  DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
  DXGI_FORMAT_R8G8B8A8_UINT = 30,
  DXGI_FORMAT_R16G16_FLOAT = 34,
  DXGI_FORMAT_R16G16_UNORM = 35,
  DXGI_FORMAT_R16G16_SINT = 38,
  DXGI_FORMAT_R32_TYPELESS = 39,
  DXGI_FORMAT_D32_FLOAT = 40,
  DXGI_FORMAT_R32_FLOAT = 41,
  DXGI_FORMAT_R32_UINT = 42,
  DXGI_FORMAT_R32_SINT = 43,
  DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
  DXGI_FORMAT_R8G8_UNORM = 49,
  DXGI_FORMAT_R16_FLOAT = 54,
  DXGI_FORMAT_D16_UNORM = 55,
  DXGI_FORMAT_R16_UNORM = 56,
  DXGI_FORMAT_R16_UINT = 57,
  DXGI_FORMAT_R8_UNORM = 61,
  DXGI_FORMAT_B5G6R5_UNORM = 85,
  DXGI_FORMAT_B5G5R5A1_UNORM = 86,
  DXGI_FORMAT_B8G8R8A8_UNORM = 87,
  DXGI_FORMAT_B8G8R8X8_UNORM = 88,
  DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
  DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
};

// One sample at quality 0 means no multisampling, which flip-model swap chains require.
struct DXGI_SAMPLE_DESC {
  UINT Count = 1;
  UINT Quality = 0;
};

struct LUID {
  std::uint32_t LowPart = 0;
  std::int32_t HighPart = 0;
};
// Both halves must match. Two default LUIDs compare equal, so an adapter description nobody filled
// in matches another such one.
inline bool operator==(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

struct DXGI_ADAPTER_DESC1 {
  WCHAR Description[128] = {};
  UINT VendorId = 0;
  UINT DeviceId = 0;
  UINT SubSysId = 0;
  UINT Revision = 0;
  SIZE_T DedicatedVideoMemory = 0;
  SIZE_T DedicatedSystemMemory = 0;
  SIZE_T SharedSystemMemory = 0;
  LUID AdapterLuid;
  UINT Flags = 0;
};
using DXGI_ADAPTER_DESC = DXGI_ADAPTER_DESC1;
// A bit within DXGI_ADAPTER_DESC1::Flags, so test it with & rather than ==.
constexpr UINT DXGI_ADAPTER_FLAG_SOFTWARE = 2;

enum DXGI_USAGE : UINT {
  DXGI_USAGE_SHADER_INPUT = 0x10,
  DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20,
};
enum DXGI_SCALING : UINT { DXGI_SCALING_STRETCH = 0, DXGI_SCALING_NONE = 1, DXGI_SCALING_ASPECT_RATIO_STRETCH = 2 };
// The values are not consecutive: 2 is skipped, and the two flip-model effects are 3 and 4.
enum DXGI_SWAP_EFFECT : UINT {
  DXGI_SWAP_EFFECT_DISCARD = 0,
  DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
  DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
  DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};
// For half-transparent white, premultiplied pixels hold (0.5, 0.5, 0.5, 0.5) and straight ones (1,
// 1, 1, 0.5).
enum DXGI_ALPHA_MODE : UINT {
  DXGI_ALPHA_MODE_UNSPECIFIED = 0,
  DXGI_ALPHA_MODE_PREMULTIPLIED = 1,
  DXGI_ALPHA_MODE_STRAIGHT = 2,
  DXGI_ALPHA_MODE_IGNORE = 3,
};
// From IDENTITY on, degrees are (value - 1) * 90, so ROTATE270 = 4 gives 270. UNSPECIFIED = 0
// falls outside that formula and needs its own case.
enum DXGI_MODE_ROTATION : UINT {
  DXGI_MODE_ROTATION_UNSPECIFIED = 0,
  DXGI_MODE_ROTATION_IDENTITY = 1,
  DXGI_MODE_ROTATION_ROTATE90 = 2,
  DXGI_MODE_ROTATION_ROTATE180 = 3,
  DXGI_MODE_ROTATION_ROTATE270 = 4,
};

// The defaults describe an opaque, double-buffered BGRA flip chain. Width and Height start at 0,
// so the creator has to fill them in for a composition chain, which has no window to take a size
// from.
struct DXGI_SWAP_CHAIN_DESC1 {
  UINT Width = 0;
  UINT Height = 0;
  DXGI_FORMAT Format = DXGI_FORMAT_B8G8R8A8_UNORM;
  BOOL Stereo = 0;
  DXGI_SAMPLE_DESC SampleDesc;
  // A plain UINT because usages are bits that combine: SHADER_INPUT | RENDER_TARGET_OUTPUT is
  // 0x30, which is no enumerator of DXGI_USAGE.
  UINT BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  // Flip-model effects need at least two buffers, so this may not drop to 1 while SwapEffect is a
  // flip mode.
  UINT BufferCount = 2;
  DXGI_SCALING Scaling = DXGI_SCALING_STRETCH;
  DXGI_SWAP_EFFECT SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  DXGI_ALPHA_MODE AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  UINT Flags = 0;
};

// Row-major 3x2 affine matrix: x' = x*_11 + y*_21 + _31, y' = x*_12 + y*_22 + _32.
struct DXGI_MATRIX_3X2_F {
  // The defaults form the identity. With _11 = _22 = 0.5 and _31 = 10, the point (200, 100) maps
  // to (110, 50): scaling comes first, then the offset.
  FLOAT _11 = 1, _12 = 0, _21 = 0, _22 = 1, _31 = 0, _32 = 0;
};

// The defaults, no dirty rectangles and no scroll, mean that the whole frame is presented as
// changed.
struct DXGI_PRESENT_PARAMETERS {
  UINT DirtyRectsCount = 0;
  void* pDirtyRects = nullptr;
  void* pScrollRect = nullptr;
  void* pScrollOffset = nullptr;
};

struct IDXGIObject : IUnknown {
  // Each interface below declares its own Iid, hiding this one. A derived interface that left it
  // out would still compile but would silently identify itself as IDXGIObject.
  static constexpr IID Iid{0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
  virtual HRESULT GetParent(REFIID iid, void** parent) = 0;
};

struct IDXGIFactory2;

struct IDXGIAdapter1 : IDXGIObject {
  static constexpr IID Iid{0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
  virtual HRESULT GetDesc1(DXGI_ADAPTER_DESC1* desc) = 0;
  // Not virtual: DXGI_ADAPTER_DESC is the same type as DXGI_ADAPTER_DESC1, so implementations
  // override GetDesc1 alone and both calls give the same result.
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) { return GetDesc1(desc); }
};
using IDXGIAdapter = IDXGIAdapter1;

// The DXGI face of a Direct3D device (IDXGIDevice3 in one interface).
struct IDXGIDevice3 : IDXGIObject {
  // IDXGIDevice is an alias of this type, so a query written with either name asks for this same
  // ID.
  static constexpr IID Iid{0x6007896c, 0x3244, 0x4afd, {0xbf, 0x18, 0xa6, 0xd3, 0xbe, 0xda, 0x50, 0x23}};
  virtual HRESULT GetAdapter(IDXGIAdapter** adapter) = 0;
  virtual HRESULT SetMaximumFrameLatency(UINT latency) = 0;
  virtual HRESULT GetMaximumFrameLatency(UINT* latency) = 0;
  virtual void Trim() = 0;
};
using IDXGIDevice = IDXGIDevice3;

struct IDXGISwapChain1 : IDXGIObject {
  static constexpr IID Iid{0x790a45f7, 0x0d42, 0x4876, {0x98, 0x3a, 0x0a, 0x55, 0xcf, 0xe6, 0xf4, 0xaa}};
  virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
  virtual HRESULT Present1(UINT syncInterval, UINT flags, const DXGI_PRESENT_PARAMETERS* params) = 0;
  // Buffer 0 is always the buffer to draw into next.
  virtual HRESULT GetBuffer(UINT buffer, REFIID iid, void** surface) = 0;
  // DXGI expects every reference to the old buffers to be released before this call. A count of 0
  // or DXGI_FORMAT_UNKNOWN keeps the current value.
  virtual HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) = 0;
  virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
  virtual HRESULT SetRotation(DXGI_MODE_ROTATION rotation) = 0;
  virtual HRESULT GetRotation(DXGI_MODE_ROTATION* rotation) = 0;
  // IDXGISwapChain2: the transform from buffer pixels to panel pixels.
  virtual HRESULT SetMatrixTransform(const DXGI_MATRIX_3X2_F* matrix) = 0;
  virtual HRESULT GetMatrixTransform(DXGI_MATRIX_3X2_F* matrix) = 0;
};
using IDXGISwapChain = IDXGISwapChain1;
using IDXGISwapChain3 = IDXGISwapChain1;

struct IDXGIFactory2 : IDXGIObject {
  static constexpr IID Iid{0x50c83a1c, 0xe072, 0x4c48, {0x87, 0xb0, 0x36, 0x30, 0xfa, 0x36, 0xa6, 0xd0}};
  // Adapters are numbered from 0; callers walk upwards until the call fails.
  virtual HRESULT EnumAdapters1(UINT index, IDXGIAdapter1** adapter) = 0;
  // device: the ID3D11Device the chain draws with.
  virtual HRESULT CreateSwapChainForComposition(IUnknown* device, const DXGI_SWAP_CHAIN_DESC1* desc,
                                                IUnknown* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};
using IDXGIFactory1 = IDXGIFactory2;

// The top bit is clear, so this is a success code: a check for failure lets it through, and
// callers must compare against it explicitly.
constexpr HRESULT DXGI_STATUS_OCCLUDED = 0x087A0001;

HRESULT CreateDXGIFactory1(REFIID iid, void** factory);
