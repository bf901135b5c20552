// The scene library's exported factories that its public headers do not
// declare: the engine builds its device from them.
#pragma once
#include "engine/irr.h"

namespace irr {
class IOSOperator;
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
