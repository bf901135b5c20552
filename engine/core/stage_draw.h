// Drawing one texture into another, scaled to fit and centred (the half-size
// screenshot, the art layer's previews).
#pragma once
#include "engine/irr.h"

namespace ZuEngine {

// Clears the target, draws the source into it scaled to fit (aspect kept,
// centred) and sets the driver's render target back to what it was. Nothing
// without a driver, a target or a source.
void DrawTextureFitted(irr::video::IVideoDriver* driver, irr::video::ITexture* target, irr::video::ITexture* source);

}  // namespace ZuEngine
