// A text that goes with the next message of a name (what failed, in words),
// for messages posted from any thread: set before HostMessage, taken (and
// cleared) by the message's handler; empty when none was set.
#pragma once
#include <string>

namespace Quenda::Common {

void SetMessageDetail(const std::wstring& name, std::wstring text);
std::wstring TakeMessageDetail(const std::wstring& name);

}  // namespace Quenda::Common
