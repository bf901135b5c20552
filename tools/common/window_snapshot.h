// A tool's window drawn whole by its software renderer and written as a PNG
// file: prints "snapshot: FILE", or the reason it could not be written.
#pragma once
#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/window/window.h"
#include "tools/common/cli.h"

namespace vp::tool {

inline bool WriteWindowSnapshot(const char* tool, vp::window::AppWindow& window, const std::string& file) {
  window.Renderer().RenderAll(window.Root());
  if (!window.Renderer().SavePng(file)) {
    PrintFailure(tool, "write the snapshot", file, WriteError(errno));
    return false;
  }
  std::printf("snapshot: %s\n", file.c_str());
  return true;
}

}  // namespace vp::tool
