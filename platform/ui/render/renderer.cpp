/*
 * Paints an element tree into a cairo image surface and repaints only the dirty rectangles. Render
 * matches the root to the surface, picks the theme, then clears each rectangle and walks the tree
 * from the top with Draw. Draw sets an element's matrix, wraps a faded or lit one in cairo groups,
 * has DrawSelf paint the element's own look, and goes on to its children. A blurred backdrop is
 * read from the surface and the groups still open, so groups_ must follow cairo's group stack
 * exactly. The working buffers and shadow masks are kept between frames.
 */
#include "platform/ui/render/renderer.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/controls.h"
#include "platform/ui/listview.h"
#include "platform/ui/text_layout.h"

namespace vp::ui {

namespace {

// Set at the start of each Render and read by the drawing functions, which must not run before
// that. It is shared by all renderers, so two Render calls must not overlap.
const ThemeColors* g_th = nullptr;

// Alpha multiplies the colour's own alpha: a colour with A 128 at 0.5 is drawn at about 0.25.
void SetColor(cairo_t* cr, Color c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, c.R / 255.0, c.G / 255.0, c.B / 255.0, c.A / 255.0 * alpha);
}

// Only adds the outline to the path; the caller fills, strokes or clips with it. The radius is
// held to half the shorter side, so the arcs of neighbouring corners never overlap.
void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  // Without a new sub-path, cairo would join the current point to the first arc with a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void FillRound(cairo_t* cr, Rect r, double radius, Color c) {
  if (c.A == 0) return;
  RoundRect(cr, r.X, r.Y, r.Width, r.Height, radius);
  SetColor(cr, c);
  cairo_fill(cr);
}
void StrokeRound(cairo_t* cr, Rect r, double radius, Color c, double width) {
  if (c.A == 0 || width <= 0) return;
  // Cairo strokes half the width to each side of the path, so the path moves in by half. A width
  // of 2 on a box from 0 to 100 runs the path from 1 to 99, and the line stays within the box.
  RoundRect(cr, r.X + width / 2, r.Y + width / 2, r.Width - width, r.Height - width, radius);
  SetColor(cr, c);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

// Text in a box: vertically centred when centre is set.
void DrawText(cairo_t* cr, const std::wstring& text, Rect box, Color c, double size, int weight = 400,
              TextAlignment align = TextAlignment::Left, bool centre = true) {
  if (text.empty()) return;
  TextStyle st;
  st.FontSize = size;
  st.FontWeight = weight;
  st.Alignment = align;
  st.Trimming = TextTrimming::CharacterEllipsis;
  Run run;
  run.Text = text;
  PangoLayout* l = BuildTextLayout(cr, {run}, st, box.Width);
  // Pango aligns lines against the layout's width, which it takes in its own units, so centred or
  // right-aligned text needs the box width set.
  if (align != TextAlignment::Left) pango_layout_set_width(l, int(box.Width * PANGO_SCALE));
  int w, h;
  pango_layout_get_pixel_size(l, &w, &h);
  SetColor(cr, c);
  cairo_new_path(cr);
  // A text 20 high in a box 40 high starts 10 below the top.
  cairo_move_to(cr, box.X, centre ? box.Y + (box.Height - h) / 2 : box.Y);
  pango_cairo_show_layout(cr, l);
  // The layout belongs to the caller of BuildTextLayout and is released here.
  g_object_unref(l);
}

// A designed code point through the icon table, or (iconChar) a character of the icon font as it is.
void DrawGlyph(cairo_t* cr, char32_t designed, Rect box, double size, Color c, bool iconChar = false) {
  if (!designed) return;
  char32_t g = iconChar ? designed : MapIconGlyph(designed);
  std::wstring s(1, wchar_t(g));
  PangoLayout* l = pango_cairo_create_layout(cr);
  PangoFontDescription* fd = pango_font_description_new();
  // A code point with no entry in the icon table is drawn with the text font.
  pango_font_description_set_family(fd, iconChar || HasIconMapping(designed) ? kIconFontFamily : kTextFontFamily);
  // An absolute size is in device units; the plain size call would take points and scale with the
  // font resolution.
  pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
  pango_layout_set_font_description(l, fd);
  pango_font_description_free(fd);
  std::string u = ToUtf8(s);
  pango_layout_set_text(l, u.c_str(), int(u.size()));
  int w, h;
  pango_layout_get_pixel_size(l, &w, &h);
  SetColor(cr, c);
  cairo_move_to(cr, box.X + (box.Width - w) / 2, box.Y + (box.Height - h) / 2);
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

// Blends all four channels, alpha too: t = 0 gives a and t = 1 gives b. A channel going from 200
// to 0 at 0.2 becomes 160. The difference y - x is taken as int, so it may be negative.
Color Mix(Color a, Color b, double t) {
  auto m = [t](std::uint8_t x, std::uint8_t y) { return std::uint8_t(std::lround(x + (y - x) * t)); };
  return {m(a.A, b.A), m(a.R, b.R), m(a.G, b.G), m(a.B, b.B)};
}

// A selected tile of a grid view shows its selection over its content (a
// picture fills the tile): an accent frame and a check mark in the top right
// corner. Rows of a list view show it beneath their content (DrawSelf).
void DrawTileSelection(cairo_t* cr, ListViewItem* item) {
  if (!item->IsSelected()) return;
  bool inGrid = false;
  // The item may sit below further elements inside the view, so all ancestors are searched and not
  // just the parent.
  for (UIElement* p = item->Parent(); p && !inGrid; p = p->Parent()) inGrid = p->Kind() == ElementKind::GridView;
  if (!inGrid) return;
  const double w = item->RenderSize().Width, h = item->RenderSize().Height;
  if (w < 12 || h < 12) return;
  StrokeRound(cr, {1.5, 1.5, w - 3, h - 3}, 2, g_th->Accent, 3);
  // A third of the shorter side, at most 22: a 60 x 90 tile gets a badge of 20, with its left edge
  // at 39.
  const double badge = std::min(22.0, std::min(w, h) / 3);
  FillRound(cr, {w - badge - 1, 1, badge, badge}, 0, g_th->Accent);
  // The last argument draws the code point as it is from the icon font, past the icon table.
  DrawGlyph(cr, 0xF12C, {w - badge - 1, 1, badge, badge}, badge * 0.8, g_th->AccentText, true);
}

}  // namespace

UIRenderer::UIRenderer() = default;
UIRenderer::~UIRenderer() {
  // The cairo surfaces are held as raw pointers, so they are released by hand, here and wherever
  // one is replaced.
  if (surface_) cairo_surface_destroy(surface_);
  for (ShadowMask& m : shadows_)
    if (m.surface) cairo_surface_destroy(m.surface);
}

// A drop shadow as the composition layer draws one: the shape (a rectangle
// with rounded corners) blurred with a Gaussian whose reach is the blur
// radius (deviation radius / 3), moved by the offset, in the shadow's colour
// at its opacity. The blurred shape of a size is kept for the next frames.
void UIRenderer::DrawShadow(cairo_t* cr, const DropShadow& s, Rect r, double radius) {
  if (s.Opacity <= 0 || r.Width <= 0 || r.Height <= 0) return;
  // The mask is larger than the shape by this much on each side, so the blur has room to fade out.
  // A 100 x 50 shape with blur radius 16 gets a 132 x 82 mask.
  const int reach = std::max(1, int(std::ceil(s.BlurRadius)));
  const int w = int(std::ceil(r.Width)) + 2 * reach, h = int(std::ceil(r.Height)) + 2 * reach;
  if (w > 8192 || h > 8192) return;
  ShadowMask* mask = nullptr;
  for (ShadowMask& m : shadows_)
    if (m.width == w && m.height == h && m.radius == radius && m.blur == s.BlurRadius) mask = &m;
  if (!mask) {
    // At most eight masks are kept. The one made first goes, however recently it was used, and its
    // surface must be released before the entry is erased.
    if (shadows_.size() >= 8) {
      if (shadows_.front().surface) cairo_surface_destroy(shadows_.front().surface);
      shadows_.erase(shadows_.begin());
    }
    ShadowMask m;
    m.width = w, m.height = h, m.radius = radius, m.blur = s.BlurRadius;
    m.pixels.assign(std::size_t(w) * h, 0);
    // The surface draws straight into m.pixels without a copy, so that buffer must neither be
    // resized nor freed while the surface exists.
    m.surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m.pixels.data()),
                                                    CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* mc = cairo_create(m.surface);
    // Sizes are rounded up so that they agree with the mask size, by which the cache finds the
    // entry again.
    RoundRect(mc, reach, reach, std::ceil(r.Width), std::ceil(r.Height), radius);
    cairo_set_source_rgba(mc, 1, 1, 1, 1);
    cairo_fill(mc);
    cairo_destroy(mc);
    // The blur writes to the pixels behind cairo's back: flush before it and mark dirty after it,
    // or cairo may work with stale contents.
    cairo_surface_flush(m.surface);
    if (s.BlurRadius > 0) render::GaussianBlur(m.pixels.data(), w, h, s.BlurRadius / 3.0, buffers_);
    cairo_surface_mark_dirty(m.surface);
    // Moved, not copied: a move passes the pixel buffer on at the same address, so the surface
    // still points at it. A copy would leave the surface on the old buffer.
    shadows_.push_back(std::move(m));
    mask = &shadows_.back();
  }
  cairo_save(cr);
  cairo_new_path(cr);
  // The mask holds coverage only and the colour is applied here, so shadows that differ just in
  // colour, opacity or offset share a mask. The colour's own alpha is not used.
  SetColor(cr, Color{255, s.Color.R, s.Color.G, s.Color.B}, std::clamp(s.Opacity, 0.0, 1.0));
  cairo_mask_surface(cr, mask->surface, r.X + s.OffsetX - reach, r.Y + s.OffsetY - reach);
  cairo_restore(cr);
}

// A size below 1 becomes 1. An unchanged size keeps the surface and its picture; otherwise the new
// surface starts fully transparent and nothing is carried over.
void UIRenderer::Resize(int width, int height) {
  width = std::max(1, width);
  height = std::max(1, height);
  if (surface_ && width == width_ && height == height_) return;
  if (surface_) cairo_surface_destroy(surface_);
  surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  width_ = width;
  height_ = height;
}

int UIRenderer::Stride() const { return surface_ ? cairo_image_surface_get_stride(surface_) : 0; }
const std::uint8_t* UIRenderer::Pixels() const {
  if (!surface_) return nullptr;
  // Cairo may hold back drawing, so it is flushed before the bytes are read directly.
  cairo_surface_flush(surface_);
  return cairo_image_surface_get_data(surface_);
}
bool UIRenderer::SavePng(const std::string& path) const {
  return surface_ && cairo_surface_write_to_png(surface_, path.c_str()) == CAIRO_STATUS_SUCCESS;
}
// Gives 0 outside the surface, the same as for a fully transparent pixel. The bytes in memory are
// blue, green, red, alpha: 10, 20, 30, FF in hex read as FF302010. The colours are premultiplied.
std::uint32_t UIRenderer::PixelAt(int x, int y) const {
  if (!surface_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::uint8_t* p = Pixels() + std::size_t(y) * Stride() + std::size_t(x) * 4;
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Marks everything as dirty first, so that the normal path repaints the whole picture.
void UIRenderer::RenderAll(UIRoot& root) {
  root.InvalidateAll();
  Render(root);
}

std::vector<PixelRect> UIRenderer::Render(UIRoot& root) {
  // The root's size counts only for making the first surface; after that the surface decides. A
  // root 800.5 wide gives a surface of 800, and the next line then sets the root to 800.
  if (!surface_) Resize(int(root.GetSize().Width), int(root.GetSize().Height));
  if (root.GetSize().Width != width_ || root.GetSize().Height != height_) root.SetSize({double(width_), double(height_)});
  g_th = &ThemeColors::For(Theme == ElementTheme::Default ? CurrentTheme() : Theme);
  auto dirty = root.TakeDirtyRegion();
  // Counts drawn elements per dirty rectangle, so an element that meets two rectangles counts
  // twice.
  painted_ = 0;
  std::vector<PixelRect> out;
  if (dirty.empty()) return out;
  cairo_t* cr = cairo_create(surface_);
  for (const Rect& d : dirty) {
    PixelRect pr{int(d.X), int(d.Y), int(d.Width), int(d.Height)};
    out.push_back(pr);
    cairo_save(cr);
    cairo_rectangle(cr, pr.X, pr.Y, pr.Width, pr.Height);
    cairo_clip(cr);
    // Elements are blended over what is there, so the old pixels have to go first, or translucent
    // parts would grow denser with each repaint. The clip keeps the clearing within this
    // rectangle.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    Draw(cr, root.TopElement(), d, g_th->Text);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_mark_dirty(surface_);
  return out;
}

// The text colour fg is passed down: a control with a Foreground replaces it for itself and
// everything below. A collapsed or fully transparent element drops out with its whole subtree.
void UIRenderer::Draw(cairo_t* cr, UIElement* e, const Rect& clip, Color fg) {
  if (e->GetVisibility() == Visibility::Collapsed || e->Opacity() <= 0) return;
  if (auto* c = dynamic_cast<Control*>(e); c && c->Foreground) fg = *c->Foreground;
  // Comes after the Foreground test, so a disabled control is greyed even when it has a colour of
  // its own. A control inside it that sets its own Foreground still replaces the grey.
  if (auto* c = dynamic_cast<Control*>(e); c && !c->IsEnabled()) fg = g_th->Disabled;
  const bool group = e->Opacity() < 1;
  const bool lit = e->Composition().IsLit();
  cairo_save(cr);
  // The group target is only borrowed from cairo and is valid while the group is open, so pop
  // removes it from groups_ before it ends the group.
  auto push = [&] {
    cairo_push_group(cr);
    groups_.push_back(cairo_get_group_target(cr));
  };
  auto pop = [&](double alpha) {
    groups_.pop_back();
    cairo_pop_group_to_source(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
  };
  if (group) push();
  if (lit) push();  // lit inside the opacity group: the lights come before the fade
  Matrix m = e->TransformToRoot();
  cairo_matrix_t cm{m.M11, m.M12, m.M21, m.M22, m.OffsetX, m.OffsetY};
  // Replaces the matrix instead of adding to the parent's, because TransformToRoot already
  // contains the ancestors.
  cairo_set_matrix(cr, &cm);
  Rect bounds = e->lastDrawnBounds_.IsEmpty() ? e->BoundsInRoot() : e->lastDrawnBounds_;
  // A shadow can reach beyond the element's bounds, so an element with one is drawn even when the
  // bounds miss the clip. The test covers only the element's own look; children are always
  // visited, as they may lie outside their parent.
  if (bounds.Intersects(clip) || e->Composition().Shadow) {
    DrawSelf(cr, e, clip, fg);
    ++painted_;
  }
  // A second save, so that the clip of a scrolling element holds for its children only and is gone
  // before the tile selection and the group handling below.
  cairo_save(cr);
  if (e->Kind() == ElementKind::ScrollViewer || e->Kind() == ElementKind::ListView ||
      e->Kind() == ElementKind::GridView) {
    cairo_rectangle(cr, 0, 0, e->RenderSize().Width, e->RenderSize().Height);
    cairo_clip(cr);
  }
  for (UIElement* c : e->ChildrenInZOrder()) Draw(cr, c, clip, fg);
  cairo_restore(cr);
  // Drawn after the children, since it must lie over the tile's content.
  if (e->Kind() == ElementKind::ListViewItem) DrawTileSelection(cr, static_cast<ListViewItem*>(e));
  if (lit) {
    // The lights must change the group's pixels before the pop paints it onto the target below.
    LightGroup(groups_.back(), e);
    pop(1.0);
  }
  if (group) pop(e->Opacity());
  cairo_restore(cr);
}

// Leaves the blurred pixels in buffers_.pixels, in rows of at.Width without padding, and their
// place in root pixels in at. When nothing is visible it returns false and at stays unset.
bool UIRenderer::BlurBeneath(UIElement* e, const Rect& clip, double sigma, PixelRect& at) {
  const Rect b = e->BoundsInRoot().Intersect(clip).Intersect({0, 0, double(width_), double(height_)});
  // Rounded outward to whole pixels: an area from 10.4 to 20.2 covers 10 to 21, so 11 pixels.
  const int x0 = int(std::floor(b.X)), y0 = int(std::floor(b.Y));
  const int x1 = int(std::ceil(b.Right())), y1 = int(std::ceil(b.Bottom()));
  if (b.IsEmpty() || x1 <= x0 || y1 <= y0) return false;
  at = {x0, y0, x1 - x0, y1 - y0};
  auto& px = buffers_.pixels;
  // The buffer only grows, so it can be larger than the area; go by at, not by its size.
  if (px.size() < std::size_t(at.Width) * at.Height) px.resize(std::size_t(at.Width) * at.Height);
  // What lies beneath: the surface, then every group pushed so far over it.
  cairo_surface_flush(surface_);
  const int stride = cairo_image_surface_get_stride(surface_);
  const std::uint8_t* data = cairo_image_surface_get_data(surface_);
  for (int y = 0; y < at.Height; ++y)
    std::memcpy(&px[std::size_t(y) * at.Width], data + std::size_t(y0 + y) * stride + std::size_t(x0) * 4,
                std::size_t(at.Width) * 4);
  for (cairo_surface_t* g : groups_) {
    // The cairo_image functions below work on image surfaces only.
    if (cairo_surface_get_type(g) != CAIRO_SURFACE_TYPE_IMAGE) continue;
    cairo_surface_flush(g);
    double ox = 0, oy = 0;
    cairo_surface_get_device_offset(g, &ox, &oy);
    const int gw = cairo_image_surface_get_width(g), gh = cairo_image_surface_get_height(g);
    const int gs = cairo_image_surface_get_stride(g);
    const std::uint8_t* gd = cairo_image_surface_get_data(g);
    for (int y = 0; y < at.Height; ++y) {
      // A group covers just the clip at its push, and its device offset maps root pixels to its
      // own. For a group starting at y = 100 the offset is -100, so root row 130 is its row 30.
      // Places outside the group add nothing.
      const int gy = y0 + y + int(std::lround(oy));
      if (gy < 0 || gy >= gh) continue;
      for (int x = 0; x < at.Width; ++x) {
        const int gx = x0 + x + int(std::lround(ox));
        if (gx < 0 || gx >= gw) continue;
        std::uint32_t s;
        std::memcpy(&s, gd + std::size_t(gy) * gs + std::size_t(gx) * 4, 4);
        // The share of the lower pixel that shows through. Premultiplied colours blend as s + d *
        // keep / 255, with 127 added for rounding: s = 100 with alpha 155 over d = 200 gives 100 +
        // 78 = 178.
        const std::uint32_t keep = 255 - (s >> 24);
        if (keep == 255) continue;
        std::uint32_t& d = px[std::size_t(y) * at.Width + x];
        std::uint32_t o = 0;
        for (int c = 0; c < 32; c += 8)
          o |= std::min<std::uint32_t>(255, ((s >> c) & 255) + (((d >> c) & 255) * keep + 127) / 255) << c;
        d = o;
      }
    }
  }
  render::GaussianBlur(px.data(), at.Width, at.Height, sigma, buffers_);
  return true;
}

// Works on the finished group, so the element's shadow, its own look and its children are all lit
// together.
void UIRenderer::LightGroup(cairo_surface_t* g, UIElement* e) {
  if (cairo_surface_get_type(g) != CAIRO_SURFACE_TYPE_IMAGE) return;
  const auto& comp = e->Composition();
  // Stays black without an ambient light, so whatever the point lights do not reach turns black.
  double ambient[3] = {0, 0, 0};
  if (comp.AmbientLight) {
    const Color a = *comp.AmbientLight;
    ambient[0] = a.R / 255.0, ambient[1] = a.G / 255.0, ambient[2] = a.B / 255.0;
  }
  std::vector<render::LightAt> lights;
  const Matrix toRoot = e->TransformToRoot();
  for (const auto& l : comp.PointLights) {
    if (!l) continue;
    render::LightAt at;
    // A light's position is relative to the element, while ApplyLights works in root pixels. The
    // height is passed on without the transform.
    const Point p = toRoot.Apply(l->PositionIn(*e));
    at.X = p.X, at.Y = p.Y, at.Height = l->Height;
    // Red 204 at intensity 0.5 gives 0.4. With an ambient red of 51, which is 0.2, a pixel
    // straight below a light with attenuation 1 keeps 0.6 of its red.
    at.R = l->Color.R / 255.0 * l->Intensity, at.G = l->Color.G / 255.0 * l->Intensity;
    at.B = l->Color.B / 255.0 * l->Intensity;
    at.Constant = l->ConstantAttenuation, at.Linear = l->LinearAttenuation, at.Quadratic = l->QuadraticAttenuation;
    lights.push_back(at);
  }
  cairo_surface_flush(g);
  double ox = 0, oy = 0;
  cairo_surface_get_device_offset(g, &ox, &oy);
  // The negated device offset is the root position of the group's first pixel, which puts pixels
  // and lights in the same coordinates.
  render::ApplyLights(cairo_image_surface_get_data(g), cairo_image_surface_get_stride(g), -int(std::lround(ox)),
                      -int(std::lround(oy)), cairo_image_surface_get_width(g), cairo_image_surface_get_height(g),
                      ambient, lights);
  cairo_surface_mark_dirty(g);
}

// Paints in the element's own coordinates, with (0, 0) at its top left, as Draw has set the
// matrix. From the bottom up come the shadow, the blurred backdrop and the look for the kind. An
// element without area paints nothing here, though Draw still visits its children.
void UIRenderer::DrawSelf(cairo_t* cr, UIElement* e, const Rect& clip, Color fg) {
  const ThemeColors& th = *g_th;
  cairo_new_path(cr);
  double W = e->RenderSize().Width, H = e->RenderSize().Height;
  Rect all{0, 0, W, H};
  if (W <= 0 || H <= 0) return;
  const auto& comp = e->Composition();
  double radius = 0;
  // Only a Border rounds its shadow and backdrop; for other elements the radius stays 0.
  if (auto* b = dynamic_cast<Border*>(e)) radius = b->CornerRadius.TopLeft;
  // The backdrop is what lies beneath before the element's own shadow.
  PixelRect blurAt;
  const bool blurred = comp.Backdrop && comp.Backdrop->BlurAmount >= 0.5 &&
                       BlurBeneath(e, clip, comp.Backdrop->BlurAmount, blurAt);
  // May blur a new mask, but that uses only the scratch and sums buffers, so the backdrop waiting
  // in buffers_.pixels is not overwritten.
  if (comp.Shadow) DrawShadow(cr, *comp.Shadow, all, radius);
  if (blurred) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(buffers_.pixels.data()),
                                                             CAIRO_FORMAT_ARGB32, blurAt.Width, blurAt.Height,
                                                             blurAt.Width * 4);
    cairo_save(cr);
    cairo_new_path(cr);
    RoundRect(cr, 0, 0, W, H, radius);
    cairo_clip(cr);
    // The clip was made in the element's coordinates and stays in place. The blurred pixels are in
    // root coordinates, so the matrix is reset before they are painted.
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, s, blurAt.X, blurAt.Y);
    // The copy already contains what lies beneath, so it replaces the pixels; blending would let
    // the sharp picture show through where the copy is translucent.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(s);
  }
  auto* ctl = dynamic_cast<Control*>(e);
  // The first match wins: the accent, then the control's own background, then pressed, then hover.
  // A control with its own background therefore keeps that colour when hovered or pressed.
  auto controlFill = [&](bool accent) {
    if (accent) return e->IsPressedVisual() ? Mix(th.Accent, Color::Rgb(0), 0.2) : th.Accent;
    if (ctl && ctl->Background) return *ctl->Background;
    if (e->IsPressedVisual()) return th.ControlFillPressed;
    return e->IsPointerOver() ? th.ControlFillHover : th.ControlFill;
  };
  bool focused = e->HasFocus();

  // The casts below are unchecked and rely on Kind() alone, so a class may only return a kind
  // whose class it is or derives from. A new kind without a case gets the default look.
  switch (e->Kind()) {
    case ElementKind::Panel:
    case ElementKind::Grid:
    case ElementKind::StackPanel:
    case ElementKind::Canvas:
      if (auto* p = static_cast<Panel*>(e); p->Background()) FillRound(cr, all, 0, *p->Background());
      break;
    case ElementKind::Rectangle: {
      auto* r = static_cast<Rectangle*>(e);
      if (r->Fill) FillRound(cr, all, r->RadiusX, *r->Fill);
      break;
    }
    case ElementKind::Border: {
      auto* b = static_cast<Border*>(e);
      if (b->Background) FillRound(cr, all, radius, *b->Background);
      // One width for all sides, taken from the left one.
      if (b->BorderBrush) StrokeRound(cr, all, radius, *b->BorderBrush, b->BorderThickness.Left);
      break;
    }
    case ElementKind::UserControl:
    case ElementKind::Page:
    case ElementKind::Frame:
    case ElementKind::ContentControl:
      if (ctl && ctl->Background) FillRound(cr, all, 0, *ctl->Background);
      break;
    case ElementKind::TextBlock: {
      auto* t = static_cast<TextBlock*>(e);
      auto runs = t->EffectiveRuns();
      PangoLayout* l = BuildTextLayout(cr, runs, t->Style, W - t->Padding.H(), H - t->Padding.V());
      SetColor(cr, t->Foreground ? *t->Foreground : fg);
      cairo_move_to(cr, t->Padding.Left, t->Padding.Top);
      pango_cairo_show_layout(cr, l);
      g_object_unref(l);
      break;
    }
    case ElementKind::FontIcon: {
      auto* f = static_cast<FontIcon*>(e);
      DrawGlyph(cr, f->Glyph(), all, f->FontSize, f->Foreground ? *f->Foreground : fg);
      break;
    }
    case ElementKind::Button:
    case ElementKind::RepeatButton:
    case ElementKind::ToggleButton: {
      bool checked = e->Kind() == ElementKind::ToggleButton && static_cast<ToggleButton*>(e)->IsChecked() == true;
      FillRound(cr, all, 4, controlFill(checked));
      StrokeRound(cr, all, 4, focused ? th.Accent : th.Border, 1);
      break;
    }
    case ElementKind::AppBarButton: {
      auto* b = static_cast<AppBarButton*>(e);
      if (e->IsPointerOver() || e->IsPressedVisual()) FillRound(cr, all, 4, controlFill(false));
      // A label takes the bottom of the button: at height 60 the glyph is centred in the top 38
      // pixels and the label box runs from 36 to 56. Without one the glyph has the full height.
      bool label = !b->IsCompact && !b->Label().empty();
      DrawGlyph(cr, b->Glyph(), {0, 0, W, label ? H - 22 : H}, 20, fg, b->IconFontGlyph);
      if (label) DrawText(cr, b->Label(), {2, H - 24, W - 4, 20}, fg, 12, 400, TextAlignment::Center);
      break;
    }
    case ElementKind::CheckBox:
    case ElementKind::RadioButton: {
      auto* t = static_cast<ToggleButton*>(e);
      Rect box{0, (H - 20) / 2, 20, 20};
      bool radio = e->Kind() == ElementKind::RadioButton;
      std::optional<bool> v = t->IsChecked();
      if (radio) {
        cairo_new_path(cr);
        // Radius 9.5 plus half the line of 1 gives a circle exactly 20 wide.
        cairo_arc(cr, 10, H / 2, 9.5, 0, 2 * M_PI);
        SetColor(cr, v == true ? th.Accent : th.ControlFill);
        // Keeps the path, so the same circle can be outlined next.
        cairo_fill_preserve(cr);
        SetColor(cr, v == true ? th.Accent : th.TextSecondary);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        if (v == true) {
          cairo_new_path(cr);
          cairo_arc(cr, 10, H / 2, 4.5, 0, 2 * M_PI);
          SetColor(cr, th.AccentText);
          cairo_fill(cr);
        }
      } else {
        // The state can be empty for indeterminate, and an empty optional is unequal to false.
        // Such a box is filled like a checked one and then gets a dash in place of the tick.
        FillRound(cr, box, 3, v != false ? th.Accent : th.ControlFill);
        if (v == false) StrokeRound(cr, box, 3, th.TextSecondary, 1);
        SetColor(cr, th.AccentText);
        cairo_set_line_width(cr, 2);
        if (v == true) {
          cairo_move_to(cr, box.X + 5, box.Y + 10);
          cairo_line_to(cr, box.X + 8.5, box.Y + 14);
          cairo_line_to(cr, box.X + 15, box.Y + 6);
          cairo_stroke(cr);
        } else if (!v) {
          cairo_rectangle(cr, box.X + 5, box.Y + 9, 10, 2);
          cairo_fill(cr);
        }
      }
      break;
    }
    case ElementKind::ToggleSwitch: {
      auto* s = static_cast<ToggleSwitch*>(e);
      double top = 0;
      if (!s->Header.empty()) {
        DrawText(cr, s->Header, {0, 0, W, 20}, fg, s->FontSize, 400, TextAlignment::Left, false);
        top = 24;
      }
      Rect track{0, top + 6, 40, 20};
      FillRound(cr, track, 10, s->IsOn() ? th.Accent : th.ControlFill);
      if (!s->IsOn()) StrokeRound(cr, track, 10, th.TextSecondary, 1);
      cairo_new_path(cr);
      // The knob sits 10 from the left end of the 40 wide track when off and 10 from the right end
      // when on.
      cairo_arc(cr, s->IsOn() ? 30 : 10, top + 16, 6, 0, 2 * M_PI);
      SetColor(cr, s->IsOn() ? th.AccentText : th.TextSecondary);
      cairo_fill(cr);
      DrawText(cr, s->IsOn() ? s->OnContent : s->OffContent, {52, top, W - 52, 32}, fg, s->FontSize);
      break;
    }
    case ElementKind::Slider: {
      auto* s = static_cast<Slider*>(e);
      double range = s->Maximum() - s->Minimum();
      // An empty range puts the knob at the start instead of dividing by zero.
      double f = range > 0 ? (s->Value() - s->Minimum()) / range : 0;
      if (s->Orientation == Orientation::Horizontal) {
        // The track stops 8 short of each end, the knob's radius. With a range of 0 to 200, value
        // 50 and width 216, f is 0.25 and x is 8 + 50 = 58.
        double x = 8 + f * (W - 16);
        FillRound(cr, {8, H / 2 - 2, W - 16, 4}, 2, th.Border);
        FillRound(cr, {8, H / 2 - 2, x - 8, 4}, 2, th.Accent);
        cairo_new_path(cr);
        cairo_arc(cr, x, H / 2, 8, 0, 2 * M_PI);
      } else {
        // Counted from the bottom, since y grows downward: the minimum is at the lower end.
        double y = H - 8 - f * (H - 16);
        FillRound(cr, {W / 2 - 2, 8, 4, H - 16}, 2, th.Border);
        FillRound(cr, {W / 2 - 2, y, 4, H - 8 - y}, 2, th.Accent);
        cairo_new_path(cr);
        cairo_arc(cr, W / 2, y, 8, 0, 2 * M_PI);
      }
      // Fills and outlines the knob circle that either branch above has left in the path.
      SetColor(cr, th.SurfaceRaised);
      cairo_fill_preserve(cr);
      SetColor(cr, th.Accent);
      cairo_set_line_width(cr, 3);
      cairo_stroke(cr);
      break;
    }
    case ElementKind::ProgressBar: {
      auto* p = static_cast<ProgressBar*>(e);
      FillRound(cr, {0, H / 2 - 2, W, 4}, 2, th.Border);
      double range = p->Maximum() - p->Minimum();
      // Indeterminate shows a fixed piece from 30 to 60 percent of the width, whatever the value.
      // With an empty range only the track is drawn.
      if (p->IsIndeterminate)
        FillRound(cr, {W * 0.3, H / 2 - 2, W * 0.3, 4}, 2, th.Accent);
      else if (range > 0)
        FillRound(cr, {0, H / 2 - 2, W * (p->Value() - p->Minimum()) / range, 4}, 2, th.Accent);
      break;
    }
    case ElementKind::ProgressRing: {
      if (!static_cast<ProgressRing*>(e)->IsActive()) break;
      // Half the line width of 4 and one pixel more stay free around the ring. The arc covers
      // three quarters of a circle, clockwise from the top.
      double r = std::min(W, H) / 2 - 3;
      cairo_set_line_width(cr, 4);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      SetColor(cr, th.Accent);
      cairo_new_path(cr);
      cairo_arc(cr, W / 2, H / 2, r, -M_PI / 2, M_PI);
      cairo_stroke(cr);
      break;
    }
    case ElementKind::Image: {
      auto* img = static_cast<Image*>(e);
      auto& src = img->Source();
      if (!src) break;
      // Wraps the picture's own bytes without copying. Cairo asks for a mutable pointer, but the
      // surface serves only as a source here and is not written to.
      cairo_surface_t* s = cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(src->Pixels.data()),
                                                               CAIRO_FORMAT_ARGB32, src->Width, src->Height, src->Stride);
      Rect r = img->ImageRect();
      cairo_save(cr);
      // Keeps a picture rectangle that is larger than the element inside it.
      cairo_rectangle(cr, 0, 0, W, H);
      cairo_clip(cr);
      cairo_translate(cr, r.X, r.Y);
      cairo_scale(cr, r.Width / src->Width, r.Height / src->Height);
      cairo_set_source_surface(cr, s, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
      cairo_paint(cr);
      cairo_restore(cr);
      cairo_surface_destroy(s);
      break;
    }
    case ElementKind::TextBox: {
      auto* t = static_cast<TextBox*>(e);
      FillRound(cr, all, 4, t->Background ? *t->Background : th.ControlFill);
      StrokeRound(cr, all, 4, focused ? th.Accent : th.Border, focused ? 2 : 1);
      TextStyle st;
      st.FontSize = t->FontSize;
      Rect inner{t->Padding.Left, 0, W - t->Padding.H(), H};
      if (t->Text().empty()) {
        DrawText(cr, t->PlaceholderText, inner, th.TextSecondary, t->FontSize);
      } else {
        // The places of selection and caret are the widths of the text before them, so the
        // measuring style must match the one DrawText uses below.
        double x0 = inner.X + MeasureText(t->Text().substr(0, std::size_t(t->SelectionStart())), st).Width;
        double x1 = inner.X + MeasureText(t->Text().substr(0, std::size_t(t->SelectionStart() + t->SelectionLength())), st).Width;
        // Filled before the text is drawn, so the selected text stays readable on top.
        if (t->SelectionLength() > 0) FillRound(cr, {x0, 6, x1 - x0, H - 12}, 0, Mix(th.Accent, th.ControlFill, 0.3));
        DrawText(cr, t->Text(), inner, fg, t->FontSize);
      }
      if (focused) {
        double cx = inner.X + MeasureText(t->Text().substr(0, std::size_t(t->CaretIndex())), st).Width;
        FillRound(cr, {cx, 7, 1, H - 14}, 0, fg);
      }
      break;
    }
    case ElementKind::ComboBox: {
      auto* c = static_cast<ComboBox*>(e);
      FillRound(cr, all, 4, controlFill(false));
      StrokeRound(cr, all, 4, focused ? th.Accent : th.Border, 1);
      int i = c->SelectedIndex();
      // An index outside the list shows the placeholder, which also guards the item access below.
      bool none = i < 0 || i >= int(c->Items().size());
      DrawText(cr, none ? c->PlaceholderText : c->Items()[std::size_t(i)], {10, 0, W - 40, H},
               none ? th.TextSecondary : fg, c->FontSize);
      DrawGlyph(cr, 0xE011, {W - 32, 0, 28, H}, 16, fg);
      break;
    }
    case ElementKind::ListViewItem: {
      auto* it = static_cast<ListViewItem*>(e);
      // Selection goes before hover. The children are painted later, so this lies beneath the
      // row's content.
      if (it->IsSelected())
        FillRound(cr, {2, 2, W - 4, H - 4}, 4, Mix(th.Accent, th.Surface, 0.55));
      else if (e->IsPointerOver())
        FillRound(cr, {2, 2, W - 4, H - 4}, 4, th.ControlFillHover);
      if (it->IsSelected()) FillRound(cr, {2, H / 2 - 8, 3, 16}, 1.5, th.Accent);
      break;
    }
    case ElementKind::Pivot: {
      auto* p = static_cast<Pivot*>(e);
      auto rects = p->HeaderRects();
      for (std::size_t i = 0; i < rects.size(); ++i) {
        bool sel = int(i) == p->SelectedIndex();
        DrawText(cr, p->Header(i), rects[i], sel ? fg : th.TextSecondary, 18, sel ? 600 : 400);
        // The underline stops 16 short of the box's right edge, which leaves a gap to the next
        // header.
        if (sel) FillRound(cr, {rects[i].X, rects[i].Bottom() - 3, rects[i].Width - 16, 3}, 1.5, th.Accent);
      }
      break;
    }
    case ElementKind::ContentDialog: {
      auto* d = static_cast<ContentDialog*>(e);
      // The dialog spans its whole area with the smoke; the panel is a box within it, and the
      // dialog's children are painted over both afterwards.
      FillRound(cr, all, 0, th.Smoke);
      Rect p = d->PanelRect();
      DrawShadow(cr, DropShadow{16, 0, 4, 0.6}, p, 8);
      FillRound(cr, p, 8, th.SurfaceRaised);
      StrokeRound(cr, p, 8, th.Border, 1);
      DrawText(cr, d->Title, {p.X + 24, p.Y + 20, p.Width - 48, 32}, th.Text, 20, 600);
      for (auto& b : d->Buttons()) {
        // Only a primary button that is also the default one gets the accent colours.
        bool primary = b.Result == ContentDialogResult::Primary && d->DefaultButton == ContentDialogButton::Primary;
        FillRound(cr, b.Box, 4, primary ? th.Accent : th.ControlFill);
        StrokeRound(cr, b.Box, 4, th.Border, 1);
        DrawText(cr, b.Text, b.Box, primary ? th.AccentText : th.Text, 14, 400, TextAlignment::Center);
      }
      break;
    }
    case ElementKind::ToolTip:
      FillRound(cr, all, 4, ctl && ctl->Background ? *ctl->Background : th.SurfaceRaised);
      StrokeRound(cr, all, 4, th.Border, 1);
      break;
    // Kinds without a case, such as ScrollViewer, show just the background, if they are controls
    // and have one.
    default:
      if (ctl && ctl->Background) FillRound(cr, all, 0, *ctl->Background);
      break;
  }
}

}  // namespace vp::ui
