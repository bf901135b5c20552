// Draws an element tree with Cairo and Pango into a premultiplied BGRA surface
// (Cairo ARGB32), redrawing only the dirty region the tree reports.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/render/effects.h"
#include "platform/ui/resources.h"
#include "platform/ui/root.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace vp::ui {

struct PixelRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const PixelRect&) const = default;
};

class UIRenderer {
 public:
  UIRenderer();
  ~UIRenderer();
  UIRenderer(const UIRenderer&) = delete;
  UIRenderer& operator=(const UIRenderer&) = delete;

  // Sets the surface size (cleared; the next Render draws everything).
  void Resize(int width, int height);
  // Lays the tree out at the surface size, draws what changed and returns the
  // redrawn rectangles (empty when nothing changed). Pixels outside any element
  // stay transparent, so the layer can sit above video.
  std::vector<PixelRect> Render(UIRoot& root);
  // Redraws everything.
  void RenderAll(UIRoot& root);

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Stride() const;
  // Premultiplied BGRA rows, Stride() bytes apart.
  const std::uint8_t* Pixels() const;
  // Writes the surface as PNG; false on failure.
  bool SavePng(const std::string& path) const;
  // Pixel as 0xAARRGGBB (premultiplied).
  std::uint32_t PixelAt(int x, int y) const;

  ElementTheme Theme = ElementTheme::Default;  // Default: the current theme
  // Frames drawn and elements painted in the last Render.
  int ElementsPainted() const { return painted_; }

 private:
  void Draw(cairo_t* cr, UIElement* e, const Rect& clip, Color fg);
  void DrawSelf(cairo_t* cr, UIElement* e, const Rect& clip, Color fg);
  // Blurs what is drawn beneath the element's rectangle (inside clip) into
  // the effect buffers; false when nothing of it is inside.
  bool BlurBeneath(UIElement* e, const Rect& clip, double sigma, PixelRect& at);
  // Lights the pixels of a pushed group (the element and its subtree).
  void LightGroup(cairo_surface_t* group, UIElement* e);
  // The drop shadow of the rectangle r (corner radius radius), in the element's coordinates.
  void DrawShadow(cairo_t* cr, const DropShadow& s, Rect r, double radius);
  // Blurred shapes of the shadows drawn lately, by size, corner and blur.
  struct ShadowMask {
    int width = 0, height = 0;
    double radius = 0, blur = 0;
    std::vector<std::uint32_t> pixels;
    cairo_surface_t* surface = nullptr;
  };
  std::vector<ShadowMask> shadows_;
  cairo_surface_t* surface_ = nullptr;
  std::vector<cairo_surface_t*> groups_;  // groups pushed while drawing, innermost last
  render::EffectBuffers buffers_;
  int width_ = 0, height_ = 0;
  int painted_ = 0;
};

}  // namespace vp::ui
