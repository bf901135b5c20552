// Result codes in words, for what a tool or the program prints: a short text
// from one table of the codes the layers use, with the code after it.
#pragma once
#include <string>

#include "platform/core/hresult.h"

namespace vp {

// A short lower-case text for the code ("file not found"); "error" for a code
// the table does not hold, "no error" for a success code.
const char* HrText(HRESULT hr);

// The text with the code after it: "file not found (0x80070002)".
std::string HrMessage(HRESULT hr);

}  // namespace vp
