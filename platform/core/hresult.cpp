/*
 * Moves failures between three forms: HRESULT values, C++ exceptions and errno numbers, and turns
 * codes into text for people. A failed code becomes a PlatformError when it is thrown, and
 * HrFromCurrentException gets the same code back at a boundary that must return an HRESULT. Errors
 * from the C library enter through HrFromErrno, which maps them to codes that the text table
 * mostly shares with the other layers. HrHex supplies the digits for the messages built here.
 * Nothing here keeps mutable state, so there is no order of calls to respect.
 */
#include "platform/core/hresult.h"

#include <cerrno>

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

#include "platform/core/hresult_text.h"

namespace vp {

// Gives exactly eight upper-case digits, zero-padded and without a "0x" prefix, so callers add the
// prefix where they want one. For example, E_FAIL gives "80004005" and S_OK gives "00000000".
std::string HrHex(HRESULT hr) {
  char buf[16];
  // Failure codes have the top bit set; the casts to unsigned match what %X expects. Eight digits
  // and the terminator take 9 of the 16 bytes.
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return buf;
}

// The code is kept beside the message, so a handler can recover it without parsing text.
PlatformError::PlatformError(HRESULT hr) : std::runtime_error("platform error 0x" + HrHex(hr)), hr_(hr) {}

PlatformError::PlatformError(HRESULT hr, const std::string& what) : std::runtime_error(what), hr_(hr) {}

// Throws on failure codes only: a success code other than S_OK, such as S_FALSE, passes silently.
// The message carries the digits without "0x", unlike the one-argument PlatformError.
void ThrowIfFailedDx(HRESULT hr) {
  if (FAILED(hr)) throw PlatformError(hr, "Failure with HRESULT of " + HrHex(hr));
}

// Call it from inside a catch block. It rethrows the exception being handled and sorts it by type,
// and the final catch-all keeps anything from escaping this noexcept function.
HRESULT HrFromCurrentException() noexcept {
  std::exception_ptr e = std::current_exception();
  // No exception is being handled, so there is no failure to report.
  if (!e) return S_OK;
  try {
    std::rethrow_exception(e);
  } catch (const PlatformError& pe) {
    // The original code survives the trip through the exception unchanged.
    return pe.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  } catch (const std::out_of_range&) {
    // This is what a failed at() on a standard container throws.
    return E_BOUNDS;
  } catch (...) {
    // Everything else ends here, std::system_error and plain std::runtime_error included; their
    // message and error number are lost.
    return E_FAIL;
  }
}

namespace {

// One row of the lookup table. The text is a string literal, so pointers to it stay valid for the
// whole run.
struct HrEntry {
  HRESULT hr;
  const char* text;
};

// Every code the layers return, in words.
constexpr HrEntry kHrTexts[] = {
    {E_NOTIMPL, "not implemented"},
    {E_NOINTERFACE, "interface not supported"},
    {E_POINTER, "null pointer"},
    {E_ABORT, "aborted"},
    {E_FAIL, "unspecified failure"},
    {E_UNEXPECTED, "unexpected failure"},
    {E_PENDING, "not finished yet"},
    {E_BOUNDS, "out of bounds"},
    {E_CHANGED_STATE, "the object changed state"},
    {E_ILLEGAL_STATE_CHANGE, "state change not allowed"},
    {E_ILLEGAL_METHOD_CALL, "call not allowed now"},
    {E_ACCESSDENIED, "access denied"},
    {E_HANDLE, "invalid handle"},
    {E_OUTOFMEMORY, "out of memory"},
    {E_INVALIDARG, "invalid argument"},
    {E_NOT_VALID_STATE, "not in a valid state"},
    {E_NOT_SUFFICIENT_BUFFER, "buffer too small"},
    {HR_FILE_NOT_FOUND, "file not found"},
    {HR_PATH_NOT_FOUND, "folder not found"},
    {HR_HANDLE_EOF, "end of file"},
    {HR_FILE_EXISTS, "file exists"},
    {HR_DISK_FULL, "disk full"},
    {HR_ALREADY_EXISTS, "already exists"},
    {HR_CANCELLED, "cancelled"},
    {HR_TIMEOUT, "timed out"},
    {HR_INVALID_DATA, "invalid data"},
    {HRESULT_FROM_WIN32(1), "invalid function"},
    {HRESULT_FROM_WIN32(0x1F), "device not working"},
    {HRESULT_FROM_WIN32(0x20), "file in use"},
    {HRESULT_FROM_WIN32(0x7B), "invalid file name"},
    {HRESULT_FROM_WIN32(0x459), "no Unicode translation"},
    {MF_E_PLATFORM_NOT_INITIALIZED, "media platform not started"},
    {MF_E_BUFFERTOOSMALL, "buffer too small"},
    {MF_E_INVALIDREQUEST, "invalid request"},
    {MF_E_INVALIDSTREAMNUMBER, "invalid stream number"},
    {MF_E_INVALIDMEDIATYPE, "media type not accepted"},
    {MF_E_NOTACCEPTING, "not accepting input now"},
    {MF_E_NOT_INITIALIZED, "not initialised"},
    {MF_E_UNSUPPORTED_REPRESENTATION, "representation not supported"},
    {MF_E_NO_MORE_TYPES, "no more media types"},
    {MF_E_UNSUPPORTED_SERVICE, "service not supported"},
    {MF_E_UNEXPECTED, "unexpected media failure"},
    {MF_E_INVALIDNAME, "invalid name"},
    {MF_E_INVALIDTYPE, "invalid type"},
    {MF_E_INVALID_FILE_FORMAT, "not a media file it can read"},
    {MF_E_INVALIDINDEX, "invalid index"},
    {MF_E_INVALID_TIMESTAMP, "invalid timestamp"},
    {MF_E_UNSUPPORTED_SCHEME, "address scheme not supported"},
    {MF_E_UNSUPPORTED_BYTESTREAM_TYPE, "file type not supported"},
    {MF_E_UNSUPPORTED_TIME_FORMAT, "time format not supported"},
    {MF_E_NO_SAMPLE_TIMESTAMP, "sample without a timestamp"},
    {MF_E_NO_SAMPLE_DURATION, "sample without a duration"},
    {MF_E_INVALID_STREAM_DATA, "damaged stream data"},
    {MF_E_NOT_FOUND, "not found"},
    {MF_E_ATTRIBUTENOTFOUND, "attribute not found"},
    {MF_E_PROPERTY_TYPE_NOT_ALLOWED, "property type not allowed"},
    {MF_E_END_OF_STREAM, "end of stream"},
    {MF_E_SHUTDOWN, "already shut down"},
    {MF_E_TRANSFORM_TYPE_NOT_SET, "transform type not set"},
    {MF_E_TRANSFORM_STREAM_CHANGE, "stream format changed"},
    {MF_E_TRANSFORM_INPUT_REMAINING, "input still pending"},
    {MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_OUTPUT_MEDIATYPE, "not possible for the output type"},
    {MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_INPUT_MEDIATYPE, "not possible for the input type"},
    {MF_E_TRANSFORM_NOT_POSSIBLE_FOR_CURRENT_MEDIATYPE_COMBINATION, "not possible for these types"},
    {MF_E_TRANSFORM_NEED_MORE_INPUT, "needs more input"},
    {MF_E_TRANSFORM_CANNOT_CHANGE_MEDIATYPE_WHILE_PROCESSING, "cannot change type while processing"},
    {MF_E_UNSUPPORTED_D3D_TYPE, "graphics type not supported"},
    {MF_E_TRANSFORM_ASYNC_LOCKED, "transform locked"},
    {MakeHr(0xC00D36E5), "operation not supported"},
    {MakeHr(0xC00D36FA), "media source stopped"},
    {MakeHr(0xC00D5212), "no decoder for this media"},
    {DXGI_ERROR_INVALID_CALL, "invalid graphics call"},
    {DXGI_ERROR_NOT_FOUND, "not found"},
    {DXGI_ERROR_MORE_DATA, "buffer too small"},
    {DXGI_ERROR_UNSUPPORTED, "not supported by the graphics device"},
    {DXGI_ERROR_DEVICE_REMOVED, "graphics device removed"},
    {DXGI_ERROR_DEVICE_HUNG, "graphics device hung"},
    {DXGI_ERROR_DEVICE_RESET, "graphics device reset"},
    {DXGI_ERROR_WAS_STILL_DRAWING, "graphics device still drawing"},
    {DXGI_ERROR_DRIVER_INTERNAL_ERROR, "graphics driver failure"},
    {D2DERR_RECREATE_TARGET, "drawing target lost"},
    {MakeHr(0x88985000), "font file not readable"},
    {MakeHr(0x80000019), "operation not started"},
};

}  // namespace

// The result is never null and must not be freed. The table is searched linearly from the top, so
// if a code were listed twice the first row would win.
const char* HrText(HRESULT hr) {
  // Covers every success code, not just S_OK, so the table needs failure rows only.
  if (SUCCEEDED(hr)) return "no error";
  for (const HrEntry& e : kHrTexts)
    if (e.hr == hr) return e.text;
  // An unlisted code gets this generic word; HrMessage still shows its number.
  return "error";
}

// For example, E_POINTER gives "null pointer (0x80004003)".
std::string HrMessage(HRESULT hr) { return std::string(HrText(hr)) + " (0x" + HrHex(hr) + ")"; }

// Takes the errno value as an argument and does not read errno itself, so the caller should save
// it before another library call can change it. Values must be positive as errno holds them: a
// negated one such as -ENOENT falls through to E_FAIL.
HRESULT HrFromErrno(int err) {
  switch (err) {
    case 0: return S_OK;
    case ENOENT: return HR_FILE_NOT_FOUND;
    // Reported when a component used as a folder is not one. A missing parent folder normally
    // gives ENOENT, and so the file-not-found code above.
    case ENOTDIR: return HR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    // Opening a folder as if it were a file is reported as access denied, as Windows does.
    case EISDIR: return E_ACCESSDENIED;
    case EEXIST: return HR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return HR_DISK_FULL;
    case ENOMEM:
    case EFBIG: return E_OUTOFMEMORY;
    case ENAMETOOLONG:
    case EINVAL: return E_INVALIDARG;
    case ETIMEDOUT: return HR_TIMEOUT;
    // HrText words this code as "file in use".
    case EBUSY: return HRESULT_FROM_WIN32(0x20);
    case ECANCELED: return HR_CANCELLED;
    case EIO: return HRESULT_FROM_WIN32(0x1F);
  }
  // Any errno not listed above, such as EAGAIN, becomes the unspecified failure, never success.
  return E_FAIL;
}

}  // namespace vp
