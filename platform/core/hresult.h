// Result codes of platform calls, with the documented Windows values so that
// callers and plug-ins can compare them, and the exception that carries one.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

using HRESULT = std::int32_t;

// Codes are written as unsigned hex because a failing one does not fit a positive int32_t; the
// cast keeps the 32 bits, so 0x80004005 becomes a negative number. Being constexpr, it lets the
// codes below serve as case labels.
constexpr HRESULT MakeHr(std::uint32_t v) { return static_cast<HRESULT>(v); }
// The severity bit of a result is the sign bit of this signed type, so the sign alone decides.
// Positive codes count as success too, which makes a comparison with S_OK a narrower test than
// this one.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Takes a raw Win32 error number, not a value that is already an HRESULT: only the low 16 bits
// survive. Zero is kept apart because it means no error, and the OR would turn it into the failure
// 0x80070000.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t e) {
  // Puts the failure bit and facility 7 (Win32) above the error number: 2 gives 0x80070002, which
  // equals HR_FILE_NOT_FOUND.
  return e == 0 ? 0 : static_cast<HRESULT>((e & 0x0000FFFFu) | 0x80070000u);
}

// General
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHr(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHr(0x80004002);
constexpr HRESULT E_POINTER = MakeHr(0x80004003);
constexpr HRESULT E_ABORT = MakeHr(0x80004004);
constexpr HRESULT E_FAIL = MakeHr(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHr(0x8000FFFF);
constexpr HRESULT E_PENDING = MakeHr(0x8000000A);
constexpr HRESULT E_BOUNDS = MakeHr(0x8000000B);
constexpr HRESULT E_CHANGED_STATE = MakeHr(0x8000000C);
constexpr HRESULT E_ILLEGAL_STATE_CHANGE = MakeHr(0x8000000D);
constexpr HRESULT E_ILLEGAL_METHOD_CALL = MakeHr(0x8000000E);
// From here to E_NOT_SUFFICIENT_BUFFER the codes are wrapped Win32 errors as well, e.g. 5 here and
// 87 (0x57) for E_INVALIDARG, so HRESULT_FROM_WIN32 of those numbers compares equal to them.
constexpr HRESULT E_ACCESSDENIED = MakeHr(0x80070005);
constexpr HRESULT E_HANDLE = MakeHr(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057);
constexpr HRESULT E_NOT_VALID_STATE = MakeHr(0x8007139F);
constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = MakeHr(0x8007007A);

// Win32 errors wrapped as results
constexpr HRESULT HR_FILE_NOT_FOUND = MakeHr(0x80070002);
constexpr HRESULT HR_PATH_NOT_FOUND = MakeHr(0x80070003);
constexpr HRESULT HR_HANDLE_EOF = MakeHr(0x80070026);
constexpr HRESULT HR_FILE_EXISTS = MakeHr(0x80070050);
constexpr HRESULT HR_DISK_FULL = MakeHr(0x80070070);
// Win32 error 183, a different value from error 80 in HR_FILE_EXISTS; code that accepts an
// existing object may have to test for both.
constexpr HRESULT HR_ALREADY_EXISTS = MakeHr(0x800700B7);
// Win32 error 1223. E_ABORT is a separate value, so a test for one does not catch the other.
constexpr HRESULT HR_CANCELLED = MakeHr(0x800704C7);
constexpr HRESULT HR_TIMEOUT = MakeHr(0x800705B4);
constexpr HRESULT HR_INVALID_DATA = MakeHr(0x8007000D);

// Media Foundation
constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = MakeHr(0xC00D36B0);
constexpr HRESULT MF_E_BUFFERTOOSMALL = MakeHr(0xC00D36B1);
constexpr HRESULT MF_E_INVALIDREQUEST = MakeHr(0xC00D36B2);
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = MakeHr(0xC00D36B3);
constexpr HRESULT MF_E_INVALIDMEDIATYPE = MakeHr(0xC00D36B4);
constexpr HRESULT MF_E_NOTACCEPTING = MakeHr(0xC00D36B5);
constexpr HRESULT MF_E_NOT_INITIALIZED = MakeHr(0xC00D36B6);
constexpr HRESULT MF_E_UNSUPPORTED_REPRESENTATION = MakeHr(0xC00D36B7);
// Marks the normal end when media types are enumerated by index: a loop over them stops here
// instead of treating it as a fault.
constexpr HRESULT MF_E_NO_MORE_TYPES = MakeHr(0xC00D36B9);
constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = MakeHr(0xC00D36BA);
constexpr HRESULT MF_E_UNEXPECTED = MakeHr(0xC00D36BB);
constexpr HRESULT MF_E_INVALIDNAME = MakeHr(0xC00D36BC);
constexpr HRESULT MF_E_INVALIDTYPE = MakeHr(0xC00D36BD);
constexpr HRESULT MF_E_INVALID_FILE_FORMAT = MakeHr(0xC00D36BE);
constexpr HRESULT MF_E_INVALIDINDEX = MakeHr(0xC00D36BF);
constexpr HRESULT MF_E_INVALID_TIMESTAMP = MakeHr(0xC00D36C0);
constexpr HRESULT MF_E_UNSUPPORTED_SCHEME = MakeHr(0xC00D36C3);
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = MakeHr(0xC00D36C4);
constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = MakeHr(0xC00D36C5);
constexpr HRESULT MF_E_NO_SAMPLE_TIMESTAMP = MakeHr(0xC00D36C8);
constexpr HRESULT MF_E_NO_SAMPLE_DURATION = MakeHr(0xC00D36C9);
constexpr HRESULT MF_E_INVALID_STREAM_DATA = MakeHr(0xC00D36CB);
constexpr HRESULT MF_E_NOT_FOUND = MakeHr(0xC00D36D5);
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = MakeHr(0xC00D36E6);
constexpr HRESULT MF_E_PROPERTY_TYPE_NOT_ALLOWED = MakeHr(0xC00D36E7);
constexpr HRESULT MF_E_END_OF_STREAM = MakeHr(0xC00D3E84);
constexpr HRESULT MF_E_SHUTDOWN = MakeHr(0xC00D3E85);
constexpr HRESULT MF_E_TRANSFORM_TYPE_NOT_SET = MakeHr(0xC00D6D60);
// A transform's ProcessOutput gives this when its output format has changed; the caller must
// negotiate the output type again before it goes on.
constexpr HRESULT MF_E_TRANSFORM_STREAM_CHANGE = MakeHr(0xC00D6D61);
constexpr HRESULT MF_E_TRANSFORM_INPUT_REMAINING = MakeHr(0xC00D6D62);
constexpr HRESULT MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_OUTPUT_MEDIATYPE = MakeHr(0xC00D6D6D);
constexpr HRESULT MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_INPUT_MEDIATYPE = MakeHr(0xC00D6D6E);
constexpr HRESULT MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_MEDIATYPE_COMBINATION = MakeHr(0xC00D6D6F);
// Negative, yet part of a transform's normal flow: ProcessOutput has nothing to give until
// ProcessInput gets more data. Test for it before ThrowIfFailed, which would throw.
constexpr HRESULT MF_E_TRANSFORM_NEED_MORE_INPUT = MakeHr(0xC00D6D72);
constexpr HRESULT MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING = MakeHr(0xC00D6D74);
constexpr HRESULT MF_E_UNSUPPORTED_D3D_TYPE = MakeHr(0xC00D6D76);
constexpr HRESULT MF_E_TRANSFORM_ASYNC_LOCKED = MakeHr(0xC00D6D77);

// DXGI and Direct2D
constexpr HRESULT DXGI_ERROR_INVALID_CALL = MakeHr(0x887A0001);
constexpr HRESULT DXGI_ERROR_NOT_FOUND = MakeHr(0x887A0002);
constexpr HRESULT DXGI_ERROR_MORE_DATA = MakeHr(0x887A0003);
constexpr HRESULT DXGI_ERROR_UNSUPPORTED = MakeHr(0x887A0004);
// The Direct3D device is lost for good: it and the resources made from it have to be created
// again, so repeating the call does not help.
constexpr HRESULT DXGI_ERROR_DEVICE_REMOVED = MakeHr(0x887A0005);
constexpr HRESULT DXGI_ERROR_DEVICE_HUNG = MakeHr(0x887A0006);
constexpr HRESULT DXGI_ERROR_DEVICE_RESET = MakeHr(0x887A0007);
// Transient, unlike the device errors above: the GPU was still busy and the call may be repeated
// later.
constexpr HRESULT DXGI_ERROR_WAS_STILL_DRAWING = MakeHr(0x887A000A);
constexpr HRESULT DXGI_ERROR_DRIVER_INTERNAL_ERROR = MakeHr(0x887A0020);
// Direct2D's sign of a lost device, typically from EndDraw: the render target and its
// device-dependent resources must be rebuilt.
constexpr HRESULT D2DERR_RECREATE_TARGET = MakeHr(0x8899000C);

namespace vp {

// Upper-case eight-digit hex of a result, e.g. "80004005".
std::string HrHex(HRESULT hr);

// A failed platform call seen from the UI side.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(HRESULT hr);
  PlatformError(HRESULT hr, const std::string& what);
  HRESULT Code() const noexcept { return hr_; }

 private:
  HRESULT hr_;
};

// Throws PlatformError when hr failed.
inline void ThrowIfFailed(HRESULT hr) {
  // S_OK and S_FALSE both return normally, so a caller that must tell them apart has to look at hr
  // itself.
  if (FAILED(hr)) throw PlatformError(hr);
}

// Direct3D set-up helpers: throws with the text "Failure with HRESULT of %08X".
void ThrowIfFailedDx(HRESULT hr);

// The result code carried by the exception in flight (E_FAIL for foreign ones).
HRESULT HrFromCurrentException() noexcept;
// The code of an errno value (ENOENT: HR_FILE_NOT_FOUND, EACCES: E_ACCESSDENIED...).
HRESULT HrFromErrno(int err);

}  // namespace vp
