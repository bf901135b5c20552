// The engine runtime (folder engine/runtime/).
//   engine_library.h   FP_Lib, LibMainBase, LibInst: life cycle, frame, pacing;
//                      MakeEngineLib (the shell's IEngineLib), the stage and
//                      receiver factories
//   engine_globals.h   EngineGlobals, SetEngineFolderPaths and its consumers
//   device_winrt.h     CIrrDeviceWinRT, its cursor control, createDeviceEx
//   engine_timer.h     the timer with getRealTimeSeconds
//   engine_file_system.h  the file system rooted at the package folder
//   graphics_settings.h   "gsets.dat"
//   engine_util.h      Make2DCamera, JoinPathSegment, MakeDirectory, RemovePath,
//                      CopyEngineFile, SaveTextureImage, ApproachValue,
//                      AttachToAniOvlpLayer
//   lib_stage.h        LibStage with its message box, StylePackDownload
//   gui_port.h         what the engine needs of the GUI layer (SetGuiBinding)
#pragma once
#include "engine/runtime/device_winrt.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/engine_util.h"
#include "engine/runtime/graphics_settings.h"
#include "engine/runtime/gui_port.h"
#include "engine/runtime/lib_stage.h"
