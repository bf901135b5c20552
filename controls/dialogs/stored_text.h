// A text member of the local settings store ("lcglobal.jss"); empty when the
// store, the key or a text value is missing. UI thread.
#pragma once
#include <string>

#include "services/json_setting.h"

namespace Quenda {

inline std::string StoredSettingText(const char* key) {
  if (!GlobalSettings || !GlobalSettings->root.isObject()) return {};
  const Json::Value* v = GlobalSettings->root.find(key, key + std::char_traits<char>::length(key));
  return v && v->isString() ? v->asString() : std::string();
}

}  // namespace Quenda
