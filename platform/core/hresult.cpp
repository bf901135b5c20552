#include "platform/core/hresult.h"

#include <cstdio>
#include <exception>
#include <new>
#include <system_error>

namespace vp {

std::string HrHex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  return buf;
}

PlatformError::PlatformError(HRESULT hr) : std::runtime_error("platform error 0x" + HrHex(hr)), hr_(hr) {}

PlatformError::PlatformError(HRESULT hr, const std::string& what) : std::runtime_error(what), hr_(hr) {}

void ThrowIfFailedDx(HRESULT hr) {
  if (FAILED(hr)) throw PlatformError(hr, "Failure with HRESULT of " + HrHex(hr));
}

HRESULT HrFromCurrentException() noexcept {
  std::exception_ptr e = std::current_exception();
  if (!e) return S_OK;
  try {
    std::rethrow_exception(e);
  } catch (const PlatformError& pe) {
    return pe.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  } catch (const std::out_of_range&) {
    return E_BOUNDS;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace vp
