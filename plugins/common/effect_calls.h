// Pieces both effect transforms' calls are made of: the guard that keeps
// anything thrown inside from leaving the library, and the reading of the
// application's parameter block address from the "brightness" property.
#pragma once
#include <cstdint>
#include <new>
#include <string_view>

#include "platform/core/com.h"
#include "platform/media/mft/mft.h"
#include "plugins/common/block_address.h"

namespace vp::plugins {

// Runs `f`; out of memory gives E_OUTOFMEMORY, anything else thrown E_UNEXPECTED.
template <class F>
HRESULT Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// The block address in the configuration's "brightness" string (see
// ParseBlockAddress); a missing entry, another value type or a bad text gives
// E_INVALIDARG.
inline HRESULT ReadBlockAddress(IPropertySet* configuration, std::uintptr_t alignment, std::uintptr_t* address) {
  vp::ComPtr<IUnknown> item;
  if (FAILED(configuration->Lookup(L"brightness", item.GetAddressOf())) || !item) return E_INVALIDARG;
  vp::ComPtr<IPropertyValue> value;
  if (FAILED(item.As(&value)) || !value) return E_INVALIDARG;
  const wchar_t* text = nullptr;
  if (value->Type() != PropertyType::String || FAILED(value->GetString(&text)) || !text) return E_INVALIDARG;
  if (FAILED(ParseBlockAddress(std::wstring_view(text), alignment, address))) return E_INVALIDARG;
  return S_OK;
}

}  // namespace vp::plugins
