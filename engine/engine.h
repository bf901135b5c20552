// The 3D engine (folder engine/).
//   driver/video_ext.h     the engine's additions to the scene library's video
//                          interfaces, colour-format codes, the null driver
//   driver/d3d11_driver.h  the video driver on platform/gfx: SetDisplayParams,
//                          createDirectX11Driver, CD3D11Texture,
//                          CD3D11HardwareBuffer, CD3D11VertexDeclaration
//   device/image_loader_wic.h  the picture loader (PNG, JPEG, BMP, TGA, DDS)
#pragma once
#include "engine/device/image_loader_wic.h"
#include "engine/driver/d3d11_driver.h"
