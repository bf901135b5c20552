// The art-text layer's front door: styled text or styled subtitle runs drawn
// into a texture, a canvas bound to a texture for callers that drive it
// themselves, and a centre-cropped texture-to-texture copy. Render thread only,
// inside the render lock. The drawing entry points return 0 when nothing could
// be drawn (no target, the art canvas not initialised, a failed direct drawing)
// and 1 when drawn.
#pragma once
#include <memory>
#include <vector>

#include "artfont/art_canvas.h"
#include "artfont/d2d_canvas.h"
#include "artfont/common/font_style.h"
#include "media/subtitle_cue.h"

// Plain styles draw straight into the target; styles with glass, bevel light or
// a soft shadow draw through a temporary render target "rtx", the lighting pass
// and a composite copy. May set the style's iShadowType to 1 (a soft shadow).
int DrawToTexWithFontDW(const wchar_t* text, ID3D11Texture2D* target, FontStyle& style,
                        ArtTextMetrics* metrics = nullptr, IArtCanvas* canvas = nullptr);
// The same for a list of styled runs (temporary target "rtx2").
int DrawRunsToTexWithFontDW(const std::vector<ArtTextRun>& runs, ID3D11Texture2D* target, FontStyle& style,
                            ArtTextMetrics* metrics = nullptr);
// Straight onto the target, no lighting, no clearing (only the style's back colour).
int DrawToTexDirect(const wchar_t* text, ID3D11Texture2D* target, FontStyle& style, ArtTextMetrics* metrics = nullptr);
int DrawRunsDirect(const std::vector<ArtTextRun>& runs, ID3D11Texture2D* target, FontStyle& style,
                   ArtTextMetrics* metrics = nullptr);
// Binds the canvas to the target and renders the text; throws
// "DrawToTexWithFontDW !tex" for a null target.
HRESULT DrawCanvasToTex(ID3D11Texture2D* target, const wchar_t* text, IArtCanvas* canvas,
                        ArtTextMetrics* metrics = nullptr);
// A canvas on the texture that keeps a pointer to the style (which must outlive
// it); none for a null texture.
std::unique_ptr<IArtCanvas> CreateCanvasOnTexture(FontStyle* style, ID3D11Texture2D* texture);
// Copies the source into the destination, cropping the source's middle to the
// destination's aspect (no bars).
void DrawTextureFitted(irr::video::ITexture* destination, irr::video::ITexture* source);
// The source rectangle DrawTextureFitted takes (edges truncated to whole pixels).
D2D1_RECT_F FittedSourceRect(float sourceWidth, float sourceHeight, float destinationWidth, float destinationHeight);

// Gives the player stage its art-text drawing (the stage's drawing port); the
// other members of that port stay as they are.
void BindArtTextToStage();
