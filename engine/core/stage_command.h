// A stage command as PostStageCommand queues it: a name and two integers.
#pragma once
#include <cstdint>
#include <string>

namespace ZuEngine {

struct StageCommand {
  std::wstring name;
  std::int64_t p1 = 0;
  std::int64_t p2 = 0;
};

}  // namespace ZuEngine
