// The 3D engine (folder engine/).
//   driver/video_ext.h     the engine's additions to the scene library's video
//                          interfaces, colour-format codes, the null driver
//   driver/d3d11_driver.h  the video driver on platform/gfx: SetDisplayParams,
//                          createDirectX11Driver, CD3D11Texture,
//                          CD3D11HardwareBuffer, CD3D11VertexDeclaration
//   device/image_loader_wic.h  the picture loader (PNG, JPEG, BMP, TGA, DDS)
//   runtime/runtime.h      the engine library, device, globals and stage base
//   core/player_stage.h    PlayerStage with its command queue (vp_engine_stage)
//   core/entry_points.h    the page's entry points (EngineSetSubtitleText, ...)
//   core/lib_evt_rcv.h     the event receiver's routing and the key table
//   stage/scene_node_ext.h the added node fields, node events, NodeBase, the
//                          follow-spline rotation animator
//   stage/xui.h            XuiPanel and XuiButton
//   stage/art_text_port.h, stage/visualiser_port.h, stage/canvas_port.h
//                          what the stage needs of the art-font layer, the
//                          visualiser and the drawing canvas (their bindings)
#pragma once
#include "engine/device/image_loader_wic.h"
#include "engine/driver/d3d11_driver.h"
