// The media transform ABI: what an effect plug-in implements and what the
// player's host offers it. A plug-in includes only this header (it pulls in
// the result codes and the COM-style base from platform/core, both header-only).
//
// A plug-in library exports one function:
//
//   extern "C" HRESULT VpMediaCreateEffect(const char* activatableClassId,
//                                          const VpMediaHostApi* host,
//                                          IUnknown** effect);
//
// It returns a new object (one reference) for a class id it implements, or
// MF_E_NOT_FOUND. The object answers IMFTransform and IMediaExtension. The host
// then calls IMediaExtension::SetProperties with the configuration set and
// drives IMFTransform:
//   1. type negotiation: GetInputAvailableType / SetInputType / SetOutputType
//      (audio: interleaved 32-bit float; video: MFVideoFormat_ARGB32 = BGRA8
//      bytes, rows of MF_MT_DEFAULT_STRIDE bytes);
//   2. MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, MFT_MESSAGE_NOTIFY_START_OF_STREAM;
//   3. per input sample: ProcessInput, then ProcessOutput until it returns
//      MF_E_TRANSFORM_NEED_MORE_INPUT (with one output buffer whose sample the
//      host supplies unless the stream info flags say MFT_OUTPUT_STREAM_PROVIDES_SAMPLES);
//   4. MFT_MESSAGE_COMMAND_FLUSH on a seek; MFT_MESSAGE_COMMAND_DRAIN at the end
//      of the stream followed by ProcessOutput until need-more-input;
//   5. MFT_MESSAGE_NOTIFY_END_STREAMING, then the last Release.
// Every call returns an HRESULT; nothing may be thrown across this boundary.
// Any failure other than need-more-input / not-accepting makes the host take
// the effect out of the chain (the media plays on without it).
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/core/com.h"
#include "platform/core/hresult.h"
#include "platform/gfx/d3d11.h"

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONG_PTR = std::uintptr_t;
using BOOL = int;
using HANDLE = void*;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// ---- attribute keys and media type values -------------------------------
inline constexpr GUID MF_MT_MAJOR_TYPE{0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
inline constexpr GUID MF_MT_SUBTYPE{0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
inline constexpr GUID MF_MT_ALL_SAMPLES_INDEPENDENT{0xc9173739, 0x5e56, 0x461c, {0xb7, 0x13, 0x46, 0xfb, 0x99, 0x5c, 0xb9, 0x5f}};
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS{0x37e48bf5, 0x645e, 0x4c5b, {0x89, 0xde, 0xad, 0xa9, 0xe2, 0x9b, 0x69, 0x6a}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND{0x5faeeae7, 0x0290, 0x4c31, {0x9e, 0x8a, 0xc5, 0x34, 0xf6, 0x8d, 0x9d, 0xba}};
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE{0xf2deb57f, 0x40fa, 0x4764, {0xaa, 0x33, 0xed, 0x4f, 0x2d, 0x1f, 0xf6, 0x69}};
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT{0x322de230, 0x9eeb, 0x43bd, {0xab, 0x7a, 0xff, 0x41, 0x22, 0x51, 0x54, 0x1d}};
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND{0x1aab75c8, 0xcfef, 0x451c, {0xab, 0x95, 0xac, 0x03, 0x4b, 0x8e, 0x17, 0x31}};
inline constexpr GUID MF_MT_FRAME_SIZE{0x1652c33d, 0xd6b2, 0x4012, {0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d}};
inline constexpr GUID MF_MT_FRAME_RATE{0xc459a2e8, 0x3d2c, 0x4e44, {0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0}};
inline constexpr GUID MF_MT_DEFAULT_STRIDE{0x644b4e48, 0x1e02, 0x4516, {0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6}};
inline constexpr GUID MF_MT_INTERLACE_MODE{0xe2724bb8, 0xe676, 0x4806, {0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4, 0x4c, 0xcd}};
inline constexpr GUID MF_SA_D3D_AWARE{0xeaa35c29, 0x775e, 0x488e, {0x9b, 0x61, 0xb3, 0x28, 0x3e, 0x49, 0x58, 0x3b}};
inline constexpr GUID MF_SA_D3D11_AWARE{0x206b4fc8, 0xfcf9, 0x4c51, {0xaf, 0xe3, 0x97, 0x64, 0x36, 0x9e, 0x33, 0xa0}};
inline constexpr GUID MF_SA_D3D11_BINDFLAGS{0xeacf97ad, 0x065c, 0x4408, {0xbe, 0xe3, 0xfd, 0xcb, 0xfd, 0x12, 0x8b, 0xe2}};
inline constexpr GUID MF_SA_D3D11_USAGE{0xe85fe442, 0x2ca3, 0x486e, {0xa9, 0xc7, 0x10, 0x9d, 0xda, 0x60, 0x98, 0x80}};
inline constexpr GUID MF_SA_BUFFERS_PER_SAMPLE{0x873c5171, 0x1e3d, 0x4e25, {0x98, 0x8d, 0xb4, 0x33, 0xce, 0x04, 0x19, 0x83}};

inline constexpr GUID MFMediaType_Audio{0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFMediaType_Video{0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_Float{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_PCM{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFVideoFormat_ARGB32{0x00000015, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFVideoFormat_NV12{0x3231564E, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

enum MFVideoInterlaceMode : UINT32 {
  MFVideoInterlace_Unknown = 0,
  MFVideoInterlace_Progressive = 2,
  MFVideoInterlace_FieldInterleavedUpperFirst = 3,
  MFVideoInterlace_FieldInterleavedLowerFirst = 4,
  MFVideoInterlace_FieldSingleUpper = 5,
  MFVideoInterlace_FieldSingleLower = 6,
  MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

// The bind and usage values the video effect puts on its allocator
// attributes are those of platform/gfx/d3d11.h (D3D11_BIND_*, D3D11_USAGE_*).

// ---- transform constants --------------------------------------------------
enum MFT_MESSAGE_TYPE : UINT32 {
  MFT_MESSAGE_COMMAND_FLUSH = 0,
  MFT_MESSAGE_COMMAND_DRAIN = 1,
  MFT_MESSAGE_SET_D3D_MANAGER = 2,
  MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
  MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
  MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
  MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};
inline constexpr DWORD MFT_SET_TYPE_TEST_ONLY = 0x1;
inline constexpr DWORD MFT_INPUT_STATUS_ACCEPT_DATA = 0x1;
inline constexpr DWORD MFT_OUTPUT_STATUS_SAMPLE_READY = 0x1;
inline constexpr DWORD MFT_OUTPUT_DATA_BUFFER_INCOMPLETE = 0x01000000;
inline constexpr DWORD MFT_INPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr DWORD MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr DWORD MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
inline constexpr DWORD MFT_INPUT_STREAM_PROCESSES_IN_PLACE = 0x800;
inline constexpr DWORD MFT_OUTPUT_STREAM_WHOLE_SAMPLES = 0x1;
inline constexpr DWORD MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER = 0x2;
inline constexpr DWORD MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE = 0x4;
inline constexpr DWORD MFT_OUTPUT_STREAM_PROVIDES_SAMPLES = 0x100;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_MAJOR_TYPES = 0x1;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_TYPES = 0x2;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_DATA = 0x4;
inline constexpr DWORD MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA = 0x8;
inline constexpr DWORD MF2DBuffer_LockFlags_Read = 0x1;
inline constexpr DWORD MF2DBuffer_LockFlags_Write = 0x2;
inline constexpr DWORD MF2DBuffer_LockFlags_ReadWrite = 0x3;

struct MFT_INPUT_STREAM_INFO {
  LONGLONG hnsMaxLatency;
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbMaxLookahead;
  DWORD cbAlignment;
};
struct MFT_OUTPUT_STREAM_INFO {
  DWORD dwFlags;
  DWORD cbSize;
  DWORD cbAlignment;
};

// ---- interfaces -------------------------------------------------------------
enum class MF_ATTRIBUTE_TYPE : UINT32 { UINT32 = 19, UINT64 = 21, DOUBLE = 5, GUID = 72, STRING = 31, BLOB = 4113, IUNKNOWN = 13 };

// Typed key/value store (keys are GUIDs). Missing keys give MF_E_ATTRIBUTENOTFOUND,
// a key of another type MF_E_INVALIDTYPE.
struct IMFAttributes : IUnknown {
  static constexpr IID Iid{0x2cd2d921, 0xc447, 0x44a7, {0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3}};
  virtual HRESULT GetItemType(const GUID& key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT GetUINT32(const GUID& key, UINT32* value) = 0;
  virtual HRESULT GetUINT64(const GUID& key, UINT64* value) = 0;
  virtual HRESULT GetDouble(const GUID& key, double* value) = 0;
  virtual HRESULT GetGUID(const GUID& key, GUID* value) = 0;
  virtual HRESULT GetUnknown(const GUID& key, REFIID iid, void** value) = 0;
  virtual HRESULT SetUINT32(const GUID& key, UINT32 value) = 0;
  virtual HRESULT SetUINT64(const GUID& key, UINT64 value) = 0;
  virtual HRESULT SetDouble(const GUID& key, double value) = 0;
  virtual HRESULT SetGUID(const GUID& key, const GUID& value) = 0;
  virtual HRESULT SetUnknown(const GUID& key, IUnknown* value) = 0;
  virtual HRESULT DeleteItem(const GUID& key) = 0;
  virtual HRESULT DeleteAllItems() = 0;
  virtual HRESULT GetCount(UINT32* count) = 0;
  // Copies every item into dest (replacing items with the same keys).
  virtual HRESULT CopyAllItems(IMFAttributes* dest) = 0;
  // *result = TRUE when both stores hold the same items.
  virtual HRESULT Compare(IMFAttributes* other, BOOL* result) = 0;
};

struct IMFMediaType : IMFAttributes {
  static constexpr IID Iid{0x44ae0fa8, 0xea31, 0x4109, {0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55}};
  virtual HRESULT GetMajorType(GUID* major) = 0;
  // S_OK when equal; S_FALSE with *flags telling which parts match.
  virtual HRESULT IsEqual(IMFMediaType* other, DWORD* flags) = 0;
};

// Contiguous bytes. Lock gives the data, the capacity and the valid length.
struct IMFMediaBuffer : IUnknown {
  static constexpr IID Iid{0x045fa593, 0x8799, 0x42b8, {0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07}};
  virtual HRESULT Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT Unlock() = 0;
  virtual HRESULT GetCurrentLength(DWORD* length) = 0;
  virtual HRESULT SetCurrentLength(DWORD length) = 0;  // above the capacity: E_INVALIDARG
  virtual HRESULT GetMaxLength(DWORD* length) = 0;
};

// A picture buffer: rows of `pitch` bytes from scan line 0.
struct IMF2DBuffer : IUnknown {
  static constexpr IID Iid{0x7dc9d5f9, 0x9ed9, 0x44ec, {0x9b, 0xbf, 0x06, 0x00, 0xbb, 0x58, 0x9f, 0xbb}};
  virtual HRESULT Lock2D(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT Unlock2D() = 0;
  virtual HRESULT GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
  virtual HRESULT IsContiguousFormat(BOOL* contiguous) = 0;
  virtual HRESULT GetContiguousLength(DWORD* length) = 0;
};
struct IMF2DBuffer2 : IMF2DBuffer {
  static constexpr IID Iid{0x33ae5ea6, 0x4316, 0x436f, {0x8d, 0xdd, 0xd7, 0x3d, 0x22, 0xf8, 0x29, 0xec}};
  virtual HRESULT Lock2DSize(DWORD lockFlags, BYTE** scanline0, LONG* pitch, BYTE** bufferStart,
                             DWORD* bufferLength) = 0;
};

// A buffer backed by a graphics surface (a texture of the gfx layer).
// GetResource answers the surface interface the gfx layer defines.
struct IMFDXGIBuffer : IUnknown {
  static constexpr IID Iid{0xe7174cfa, 0x1c9e, 0x48b1, {0x88, 0x66, 0x62, 0x62, 0x26, 0xbf, 0xc2, 0x58}};
  virtual HRESULT GetResource(REFIID iid, void** resource) = 0;
  virtual HRESULT GetSubresourceIndex(UINT32* index) = 0;
};

struct IMFSample : IMFAttributes {
  static constexpr IID Iid{0xc40a00f2, 0xb93a, 0x4d80, {0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4}};
  virtual HRESULT GetSampleTime(LONGLONG* time) = 0;  // MF_E_NO_SAMPLE_TIMESTAMP when unset
  virtual HRESULT SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT GetSampleDuration(LONGLONG* duration) = 0;  // MF_E_NO_SAMPLE_DURATION when unset
  virtual HRESULT SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT GetBufferCount(DWORD* count) = 0;
  virtual HRESULT GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  // One buffer: that buffer; several: a new buffer holding them all in order.
  virtual HRESULT ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT AddBuffer(IMFMediaBuffer* buffer) = 0;
  virtual HRESULT RemoveAllBuffers() = 0;
  virtual HRESULT GetTotalLength(DWORD* length) = 0;
};

struct MFT_OUTPUT_DATA_BUFFER {
  DWORD dwStreamID;
  IMFSample* pSample;
  DWORD dwStatus;
  IUnknown* pEvents;
};

struct IMFTransform : IUnknown {
  static constexpr IID Iid{0xbf94c121, 0x5b05, 0x4e6f, {0x80, 0x00, 0xba, 0x59, 0x89, 0x61, 0x41, 0x4d}};
  virtual HRESULT GetStreamLimits(DWORD* inMin, DWORD* inMax, DWORD* outMin, DWORD* outMax) = 0;
  virtual HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
  virtual HRESULT GetStreamIDs(DWORD inSize, DWORD* inIds, DWORD outSize, DWORD* outIds) = 0;
  virtual HRESULT GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) = 0;
  virtual HRESULT GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
  virtual HRESULT GetAttributes(IMFAttributes** attributes) = 0;
  virtual HRESULT GetInputStreamAttributes(DWORD stream, IMFAttributes** attributes) = 0;
  virtual HRESULT GetOutputStreamAttributes(DWORD stream, IMFAttributes** attributes) = 0;
  virtual HRESULT DeleteInputStream(DWORD stream) = 0;
  virtual HRESULT AddInputStreams(DWORD count, DWORD* ids) = 0;
  virtual HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
  virtual HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
  virtual HRESULT GetInputCurrentType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT GetOutputCurrentType(DWORD stream, IMFMediaType** type) = 0;
  virtual HRESULT GetInputStatus(DWORD stream, DWORD* flags) = 0;
  virtual HRESULT GetOutputStatus(DWORD* flags) = 0;
  virtual HRESULT SetOutputBounds(LONGLONG lower, LONGLONG upper) = 0;
  virtual HRESULT ProcessEvent(DWORD stream, IUnknown* event) = 0;
  virtual HRESULT ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
  virtual HRESULT ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) = 0;
  virtual HRESULT ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* outputs, DWORD* status) = 0;
};

// A boxed value of a property set. Strings stay valid while the value lives.
enum class PropertyType : UINT32 { Empty = 0, Int32 = 4, Int64 = 6, Double = 9, String = 18 };
struct IPropertyValue : IUnknown {
  static constexpr IID Iid{0x4bd682dd, 0x7554, 0x40e9, {0x9a, 0x9b, 0x82, 0x65, 0x4e, 0xde, 0x7e, 0x62}};
  virtual PropertyType Type() = 0;
  virtual HRESULT GetString(const wchar_t** value) = 0;  // E_ILLEGAL_METHOD_CALL... for other types: MF_E_INVALIDTYPE
  virtual HRESULT GetInt32(std::int32_t* value) = 0;
  virtual HRESULT GetInt64(std::int64_t* value) = 0;
  virtual HRESULT GetDouble(double* value) = 0;
};

// The map from strings to objects handed to IMediaExtension::SetProperties.
struct IPropertySet : IUnknown {
  static constexpr IID Iid{0x8a43ed9f, 0xf4e6, 0x4421, {0xac, 0xf9, 0x1d, 0xab, 0x29, 0x86, 0x82, 0x0c}};
  // MF_E_NOT_FOUND when the key is absent.
  virtual HRESULT Lookup(const wchar_t* key, IUnknown** value) = 0;
  virtual HRESULT Insert(const wchar_t* key, IUnknown* value, BOOL* replaced) = 0;
  virtual BOOL HasKey(const wchar_t* key) = 0;
  virtual HRESULT Remove(const wchar_t* key) = 0;
  virtual UINT32 Size() = 0;
};

struct IMediaExtension : IUnknown {
  static constexpr IID Iid{0x07650a86, 0x2f08, 0x4c36, {0xb7, 0x01, 0x7d, 0x7c, 0xba, 0x87, 0x33, 0x64}};
  virtual HRESULT SetProperties(IPropertySet* configuration) = 0;
};

// The device manager of the gfx layer (handed with MFT_MESSAGE_SET_D3D_MANAGER).
struct IMFDXGIDeviceManager : IUnknown {
  static constexpr IID Iid{0xeb533d5d, 0x2db6, 0x40f8, {0x97, 0xa9, 0x49, 0x46, 0x92, 0x01, 0x4f, 0x07}};
  virtual HRESULT OpenDeviceHandle(HANDLE* device) = 0;
  virtual HRESULT CloseDeviceHandle(HANDLE device) = 0;
  // MF_E_DXGI_NEW_VIDEO_DEVICE-like change is reported as E_HANDLE: reopen the handle.
  virtual HRESULT TestDevice(HANDLE device) = 0;
  virtual HRESULT GetVideoService(HANDLE device, REFIID iid, void** service) = 0;
  virtual HRESULT LockDevice(HANDLE device, REFIID iid, void** unknown, BOOL block) = 0;
  virtual HRESULT UnlockDevice(HANDLE device, BOOL saveState) = 0;
};

// Hands out output samples of one media type, recycling them when released.
struct IMFVideoSampleAllocatorEx : IUnknown {
  static constexpr IID Iid{0x545b3a48, 0x3283, 0x4f62, {0x86, 0x6f, 0xa6, 0x2d, 0x8f, 0x59, 0x8f, 0x9f}};
  virtual HRESULT SetDirectXManager(IUnknown* manager) = 0;
  virtual HRESULT InitializeSampleAllocatorEx(DWORD initialSamples, DWORD maximumSamples, IMFAttributes* attributes,
                                              IMFMediaType* type) = 0;
  // MF_E_SAMPLEALLOCATOR_EMPTY-like exhaustion is reported as MF_E_NOTACCEPTING.
  virtual HRESULT AllocateSample(IMFSample** sample) = 0;
  virtual HRESULT UninitializeSampleAllocator() = 0;
};

// ---- what the host offers a plug-in --------------------------------------------
extern "C" {
struct VpMediaHostApi {
  UINT32 version;  // 1
  HRESULT (*CreateAttributes)(IMFAttributes** attributes, UINT32 initialSize);
  HRESULT (*CreateMediaType)(IMFMediaType** type);
  HRESULT (*CreateSample)(IMFSample** sample);
  // A memory buffer that also answers IMF2DBuffer2 (one row of maxLength bytes
  // unless made by Create2DBuffer).
  HRESULT (*CreateMemoryBuffer)(DWORD maxLength, IMFMediaBuffer** buffer);
  HRESULT (*Create2DBuffer)(DWORD width, DWORD height, DWORD bytesPerPixel, IMFMediaBuffer** buffer);
  HRESULT (*CreateVideoSampleAllocatorEx)(REFIID iid, void** allocator);
  HRESULT (*CreatePropertySet)(IPropertySet** set);
  HRESULT (*CreateStringValue)(const wchar_t* text, IPropertyValue** value);
  // Copies `lines` rows of `widthBytes` bytes between strided images (negative strides allowed).
  HRESULT (*CopyImage)(BYTE* dest, LONG destStride, const BYTE* src, LONG srcStride, DWORD widthBytes, DWORD lines);
};

using VpMediaCreateEffectFn = HRESULT (*)(const char* activatableClassId, const VpMediaHostApi* host,
                                          IUnknown** effect);
}
inline constexpr const char* kVpMediaCreateEffectSymbol = "VpMediaCreateEffect";
