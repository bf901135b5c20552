// The scene library's exported factories that its public headers do not
// declare: the engine builds its device from them.
#pragma once
#include "engine/irr.h"

namespace irr {
class IOSOperator;
namespace os {
// The library's own clock: the scene manager's drawAll hands its time to
// every node's OnAnimate. The engine's device keeps it on its own timer.
class Timer {
 public:
  static void setTime(u32 time);
  static u32 getTime();
};
}  // namespace os
namespace io {
IFileSystem* createFileSystem();
IReadFile* createReadFile(const io::path& fileName);
}  // namespace io
namespace gui {
IGUIEnvironment* createGUIEnvironment(io::IFileSystem* fs, video::IVideoDriver* driver, IOSOperator* op);
}  // namespace gui
namespace scene {
ISceneManager* createSceneManager(video::IVideoDriver* driver, io::IFileSystem* fs, gui::ICursorControl* cursor,
                                  gui::IGUIEnvironment* gui);
}  // namespace scene
}  // namespace irr
