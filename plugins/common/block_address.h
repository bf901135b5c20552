// The address of an application-owned parameter block, as the program writes it
// into the effect's "brightness" property: plain decimal text and nothing else.
// Both effect libraries read their block through this one parser.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/core/hresult.h"

namespace vp::plugins {

// Accepts only digits (no sign, no spaces, no prefix), a value that fits in 64
// bits, is not zero and is a multiple of `alignment`. Anything else gives
// E_INVALIDARG and leaves *address at 0.
template <class Char>
HRESULT ParseBlockAddress(std::basic_string_view<Char> text, std::uintptr_t alignment, std::uintptr_t* address) {
  if (!address) return E_POINTER;
  *address = 0;
  if (text.empty() || alignment == 0) return E_INVALIDARG;
  std::uint64_t value = 0;
  for (Char c : text) {
    if (c < Char('0') || c > Char('9')) return E_INVALIDARG;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - Char('0'));
    if (value > (UINT64_MAX - digit) / 10) return E_INVALIDARG;
    value = value * 10 + digit;
  }
  if (value == 0 || value > UINTPTR_MAX || value % alignment != 0) return E_INVALIDARG;
  *address = static_cast<std::uintptr_t>(value);
  return S_OK;
}

inline HRESULT ParseBlockAddress(std::wstring_view text, std::uintptr_t alignment, std::uintptr_t* address) {
  return ParseBlockAddress<wchar_t>(text, alignment, address);
}
inline HRESULT ParseBlockAddress(std::string_view text, std::uintptr_t alignment, std::uintptr_t* address) {
  return ParseBlockAddress<char>(text, alignment, address);
}

}  // namespace vp::plugins
