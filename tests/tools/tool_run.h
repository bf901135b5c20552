// Running one of our tools from a test: an argument vector (no shell) with the
// tool's standard output written to a file, and the PNG files it writes read
// back through the engine's image loader.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/device/image_loader_wic.h"
#include "engine/runtime/irr_factories.h"

extern char** environ;

namespace vp::tool_test {

// The tool's exit code; -1 when it did not start or did not exit normally.
inline int RunTool(const std::vector<std::string>& args, const std::string& outFile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The picture of a PNG file (the caller drops it); null when the file is
// missing or not a picture.
inline irr::video::IImage* LoadPng(const std::string& path) {
  irr::io::IReadFile* file = irr::io::createReadFile(path.c_str());
  if (!file) return nullptr;
  irr::video::IImageLoader* loader = irr::video::createImageLoaderWIC();
  irr::video::IImage* image = loader->loadImage(file);
  loader->drop();
  file->drop();
  return image;
}

}  // namespace vp::tool_test
