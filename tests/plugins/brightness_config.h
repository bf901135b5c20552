// The property set the effect plug-ins are configured with: "brightness"
// holding the given text (the parameter block's address in decimal, or a
// malformed value for the refusal cases).
#pragma once
#include <string>

#include "platform/media/mft/host.h"

namespace vp::plugins::testing {

inline vp::ComPtr<IPropertySet> BrightnessConfig(const std::wstring& value) {
  vp::ComPtr<IPropertySet> set = vp::media::mft::CreatePropertySet();
  vp::ComPtr<IPropertyValue> v = vp::media::mft::CreateStringValue(value);
  BOOL replaced = FALSE;
  set->Insert(L"brightness", v.Get(), &replaced);
  return set;
}

}  // namespace vp::plugins::testing
