/*
 * Draws a fixed set of named test pictures through the engine's Direct3D 11 driver and returns
 * each as BGRA pixels. RenderScene finds the scene function by name; the function makes its own
 * Host, which holds a panel and a driver, creates textures, calls beginScene, draws, and ends with
 * Host::Finish. Finish closes the frame, copies the screenshot into the Picture and, if a
 * ShowFrame callback is set, presents the frame and passes on the swap chain. Since every scene
 * has a new Host, driver state does not carry over from one scene to the next. A failure is
 * returned as false with a text in the error string.
 */
#include "tools/driver-gallery/scenes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <type_traits>

#include "engine/engine.h"
#include "platform/gfx/gfx.h"
#include "tools/common/engine_driver.h"

// The scene library's exported factories (not in its public headers).
namespace irr::io {
IFileSystem* createFileSystem();
}
namespace irr::scene {
// Declared by hand, so namespace and parameters must match the library's definition. C++ names
// encode both, and a difference shows up as an unresolved symbol at link time.
ISceneManager* createSceneManager(video::IVideoDriver* driver, io::IFileSystem* fs, gui::ICursorControl* cursor,
                                  gui::IGUIEnvironment* gui);
}

namespace vp::driver_gallery {
namespace {

using namespace irr;
using video::CD3D11Driver;
using video::SColor;

// The host's side of one scene: the panel and the driver made on its display
// block.
class Host {
 public:
  // The driver is dropped in the body, while host_ is still alive, because members are destroyed
  // only after the body has run. The display parameters are static to the driver class and are
  // cleared even when Start failed.
  ~Host() {
    if (driver_) driver_->drop();
    CD3D11Driver::ClearDisplayParams();
  }
  // Must succeed before any other method is used, since those use driver_ without a test. The
  // sizes are stored only once both the panel and the driver exist.
  bool Start(u32 w, u32 h, std::string* error) {
    if (!host_.MakePanel(w, h, vp::tool::HostLevels::kAny, true, error)) return false;
    driver_ = static_cast<CD3D11Driver*>(vp::tool::MakeDriver(host_, nullptr, error));
    if (!driver_) return false;
    width_ = w;
    height_ = h;
    return true;
  }
  // A borrowed pointer: Host keeps the reference and drops it, so callers must not.
  CD3D11Driver* Driver() const { return driver_; }
  u32 Width() const { return width_; }
  u32 Height() const { return height_; }

  // A point-sampled texture of the pixels (ARGB rows).
  video::ITexture* Texture(const char* name, u32 w, u32 h, const std::vector<std::uint32_t>& argb) {
    // argb must hold at least w * h values, row by row; pixel (x, y) is read from y * w + x.
    video::IImage* img = driver_->createImage(video::ECF_A8R8G8B8, core::dimension2d<u32>(w, h));
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) img->setPixel(x, y, SColor(argb[y * w + x]));
    video::ITexture* t = driver_->addTexture(name, img);
    // The image came from a create call, so this reference is ours to drop. The texture came from
    // an add call and belongs to the driver, which is why no scene drops it.
    img->drop();
    return t;
  }
  // A material drawing through one of the 2D techniques (0-based slot), point sampled.
  video::SMaterial Technique(u32 slot) const {
    video::SMaterial m;
    // The slot number is not itself a material type; twoDMaterialId turns it into the one this
    // driver uses. Textures are left for the caller to set.
    m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(driver_->twoDMaterialId(slot));
    for (auto& l : m.TextureLayer) {
      // Clamping keeps samples at the border from wrapping to the opposite side of the texture.
      l.TextureWrapU = l.TextureWrapV = video::ETC_CLAMP;
      l.BilinearFilter = false;
    }
    return m;
  }

  // Ends the frame, reads the screenshot and shows the frame.
  bool Finish(Picture* out, std::string* error, const ShowFrame& show) {
    // Must come last in a scene, after beginScene and all the draws, since the screenshot is taken
    // once the scene has ended.
    driver_->endScene();
    video::IImage* shot = driver_->createScreenShot();
    if (!shot) {
      *error = "the driver gave no screenshot";
      return false;
    }
    out->width = shot->getDimension().Width;
    out->height = shot->getDimension().Height;
    const auto* p = static_cast<const std::uint8_t*>(shot->lock());
    // Takes the rows as tightly packed with 4 bytes per pixel: a 256 x 40 picture copies 40960
    // bytes. The copy must be made before unlock, after which p may no longer be used.
    out->bgra.assign(p, p + size_t(out->width) * out->height * 4);
    shot->unlock();
    shot->drop();
    // Presented only after the pixels were copied, so the picture does not depend on what the back
    // buffer holds after Present. An empty callback skips this step.
    if (show) {
      host_.chain->Present(1, 0);
      show(host_.chain.Get(), width_, height_);
    }
    return true;
  }

 private:
  vp::tool::EngineHost host_;
  // Null until Start has made the driver; the destructor tests for that.
  CD3D11Driver* driver_ = nullptr;
  u32 width_ = 0, height_ = 0;
};

// w x h texels: red = step x column, green = step x row.
std::vector<std::uint32_t> Ramp(u32 w, u32 h, u32 step) {
  // Opaque, with blue 0. The largest column or row times step must stay within 255, or red would
  // run into alpha and green into red; the ramps used here peak at 7 * 32 = 224, 31 * 8 = 248 and
  // 63 * 4 = 252.
  std::vector<std::uint32_t> t(w * h);
  for (u32 y = 0; y < h; ++y)
    for (u32 x = 0; x < w; ++x) t[y * w + x] = 0xFF000000u | ((x * step) << 16) | ((y * step) << 8);
  return t;
}
std::vector<std::uint32_t> Checker(u32 side, u32 cell, std::uint32_t a, std::uint32_t b) {
  // The cell at the upper left gets b and its neighbours a. With cell 2, texel (2, 0) gives 1 + 0,
  // which is odd, so it takes a. cell must not be 0.
  std::vector<std::uint32_t> t(side * side);
  for (u32 y = 0; y < side; ++y)
    for (u32 x = 0; x < side; ++x) t[y * side + x] = ((x / cell) + (y / cell)) % 2 ? a : b;
  return t;
}

// A quad over the current viewport at z 0.5 facing the viewer (identity
// transforms), vertex colours top then bottom.
template <typename Vertex>
void DrawQuad(CD3D11Driver* d, SColor top, SColor bottom, video::E_VERTEX_TYPE type) {
  // Two triangles sharing the diagonal from corner 0 to corner 2. The corners run clockwise from
  // the upper left.
  const u16 idx[6] = {0, 1, 2, 0, 2, 3};
  const core::vector3df n(0, 0, -1);
  const f32 xy[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  Vertex v[4];
  for (int i = 0; i < 4; ++i) {
    v[i].Pos = core::vector3df(xy[i][0], xy[i][1], 0.5f);
    v[i].Normal = n;
    v[i].Color = i < 2 ? top : bottom;
    // Clip space y points up and texture v points down, so v is flipped: the upper left corner
    // gets (0, 0) and the lower right (1, 1).
    v[i].TCoords = core::vector2df(xy[i][0] > 0 ? 1.f : 0.f, xy[i][1] > 0 ? 0.f : 1.f);
    // Compiled only for the vertex type that has a second coordinate set; both layers then line up
    // texel for texel.
    if constexpr (std::is_same_v<Vertex, video::S3DVertex2TCoords>) v[i].TCoords2 = v[i].TCoords;
  }
  // type must name the layout of Vertex, because the driver reads the vertices through it. The 2
  // counts triangles, not indices.
  d->drawVertexPrimitiveList(v, 4, idx, 2, type, scene::EPT_TRIANGLES, video::EIT_16BIT);
}

// With all three matrices at identity, vertex positions are clip coordinates, so DrawQuad's -1 to
// 1 fills the current viewport.
void ResetTransforms(CD3D11Driver* d) {
  for (auto s : {video::ETS_WORLD, video::ETS_VIEW, video::ETS_PROJECTION}) d->setTransform(s, core::IdentityMatrix);
}

// The seven 2D techniques on 2 x 2 textures, each magnified to 32 x 32.
bool Techniques(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(256, 40, error)) return false;
  CD3D11Driver* d = h.Driver();
  video::ITexture* tex = h.Texture("texels", 2, 2, {0xFFE03010, 0xFF20C060, 0xFF808080, 0xFF4010F0});
  video::ITexture* base = h.Texture("base", 2, 2, std::vector<std::uint32_t>(4, 0xFF806040));
  video::ITexture* heights = h.Texture("map", 2, 2, {0xFF002000, 0xFFFF4000, 0xFF800000, 0xFFC01000});
  // These settings live in the driver's material renderer, not in the SMaterial, so they are set
  // once before the draws. The cast is unchecked: slots 5, 7 and 3 must be backed by a
  // CD3D11MrImageProcessing.
  for (u32 slot : {5u, 7u}) {
    auto* r = static_cast<video::CD3D11MrImageProcessing*>(d->getMaterialRenderer(d->twoDMaterialId(slot)));
    if (!r || !r->parameters()) {
      *error = "a colour technique has no parameter block";
      return false;
    }
    r->parameters()->hueShift = 0.25f;
    r->parameters()->saturationFactor = 0.5f;
    r->parameters()->lightnessFactor = 1.2f;
  }
  auto* nm = static_cast<video::CD3D11MrImageProcessing*>(d->getMaterialRenderer(d->twoDMaterialId(3)));
  if (!nm || !nm->parameters()) {
    *error = "the normal-map technique has no parameter block";
    return false;
  }
  nm->parameters()->offsetU = nm->parameters()->offsetV = 0.5f;
  nm->parameters()->highlightExponent = 2.0f;
  nm->parameters()->normalZ = -0.5f;
  nm->parameters()->lightDirection[0] = 0.0f;
  nm->parameters()->lightDirection[1] = 0.0f;
  nm->parameters()->lightDirection[2] = -1.0f;

  d->beginScene(true, true, SColor(0xFF202020));
  // The corners differ in colour and in alpha (0xFF, 0xC0, 0x80, 0xFF), so a technique that uses
  // the vertex colours shows a gradient across its tile.
  const SColor corners[4] = {SColor(0xFF80FF40), SColor(0xC0FF8040), SColor(0x804080FF), SColor(0xFFFFFFFF)};
  // Slot 4 is not drawn. The place of a tile comes from the index i, not from the slot, so the row
  // has no gap.
  const u32 slots[] = {0, 1, 2, 3, 5, 6, 7};
  for (u32 i = 0; i < 7; ++i) {
    video::SMaterial m = h.Technique(slots[i]);
    // Slot 3 reads two layers, the plain base colour and the map; the others read only the texel
    // texture.
    m.setTexture(0, slots[i] == 3 ? base : tex);
    if (slots[i] == 3) m.setTexture(1, heights);
    // Tiles of 32 with a gap of 4: the last one, i = 6, starts at 220 and ends at 252 of 256.
    const s32 x = 4 + s32(i) * 36;
    d->draw2DImageWithMaterial(m, core::recti(x, 4, x + 32, 36), core::recti(0, 0, 2, 2), nullptr, corners);
  }
  return h.Finish(out, error, show);
}

// A checker-textured cube with no light, one light and three lights.
bool LitCube(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(240, 100, error)) return false;
  CD3D11Driver* d = h.Driver();
  video::ITexture* checker = h.Texture("checker", 16, 16, Checker(16, 4, 0xFFFFFFFF, 0xFFC81E3C));
  io::IFileSystem* fs = io::createFileSystem();
  scene::ISceneManager* smgr = scene::createSceneManager(d, fs, nullptr, nullptr);
  // Without a scene manager the cube is null too, so one test covers both failures.
  scene::IMesh* cube = smgr ? smgr->getGeometryCreator()->createCubeMesh(core::vector3df(2, 2, 2)) : nullptr;
  // Failure is carried in ok instead of returning early, so that the drops at the end always run.
  bool ok = cube != nullptr;
  if (!ok) *error = "the scene library gave no cube mesh";
  if (ok) {
    d->beginScene(true, true, SColor(0xFF303848));
    core::matrix4 projection, view, world;
    // The aspect ratio 0.8 is that of one column, 80 x 100, not of the whole 240 x 100 target. It
    // must follow the viewports set below.
    projection.buildProjectionMatrixPerspectiveFovLH(core::PI / 3.0f, 0.8f, 0.5f, 100.0f);
    view.buildCameraLookAtMatrixLH(core::vector3df(2.6f, 2.4f, -3.6f), core::vector3df(0, 0, 0),
                                   core::vector3df(0, 1, 0));
    world.setRotationDegrees(core::vector3df(0, 20, 0));
    // Only the first light has an ambient colour, so the step from one light to three adds
    // directional shading without raising the ambient part.
    video::SLight lights[3];
    lights[0].Position = core::vector3df(4, 6, -6);
    lights[0].DiffuseColor = video::SColorf(1.0f, 0.95f, 0.85f);
    lights[0].AmbientColor = video::SColorf(0.25f, 0.25f, 0.3f);
    lights[1].Position = core::vector3df(-6, 1, -2);
    lights[1].DiffuseColor = video::SColorf(0.2f, 0.4f, 1.0f);
    lights[1].AmbientColor = video::SColorf(0, 0, 0);
    lights[2].Position = core::vector3df(6, -2, -1);
    lights[2].DiffuseColor = video::SColorf(0.8f, 0.3f, 0.1f);
    lights[2].AmbientColor = video::SColorf(0, 0, 0);
    const u32 counts[3] = {0, 1, 3};
    for (u32 i = 0; i < 3; ++i) {
      d->setViewPort(core::recti(s32(i) * 80, 0, s32(i + 1) * 80, 100));
      // Lights add up in the driver. Without this the third column would be lit by 1 + 3 = 4
      // lights instead of 3.
      d->deleteAllDynamicLights();
      for (u32 l = 0; l < counts[i]; ++l) d->addDynamicLight(lights[l]);
      d->setTransform(video::ETS_PROJECTION, projection);
      d->setTransform(video::ETS_VIEW, view);
      d->setTransform(video::ETS_WORLD, world);
      video::SMaterial m;
      m.Lighting = true;
      m.AmbientColor = SColor(255, 255, 255, 255);
      m.setTexture(0, checker);
      m.TextureLayer[0].BilinearFilter = false;
      d->setMaterial(m);
      // A mesh may consist of several buffers, so each is drawn with the material and matrices set
      // above.
      for (u32 b = 0; b < cube->getMeshBufferCount(); ++b) d->drawMeshBuffer(cube->getMeshBuffer(b));
    }
    // Back to the whole target before the frame is finished; the last column's viewport would
    // otherwise stay set.
    d->setViewPort(core::recti(0, 0, 240, 100));
    ok = h.Finish(out, error, show);
  }
  // Released after the frame and before h is destroyed at return, so the scene manager is let go
  // while the driver it was given still exists.
  if (cube) cube->drop();
  if (smgr) smgr->drop();
  if (fs) fs->drop();
  return ok;
}

// Lightmap multiply (left) and add (right) of a checker by a ramp.
bool Lightmap(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(136, 72, error)) return false;
  CD3D11Driver* d = h.Driver();
  video::ITexture* t0 = h.Texture("t0", 8, 8, Checker(8, 2, 0xFFC0A080, 0xFF406080));
  // The ramp has no blue, so the multiplied half loses the checker's blue while the added half
  // keeps it, which tells the two modes apart at a glance.
  video::ITexture* t1 = h.Texture("t1", 8, 8, Ramp(8, 8, 32));
  d->beginScene(true, true, SColor(0xFF000000));
  const video::E_MATERIAL_TYPE types[2] = {video::EMT_LIGHTMAP, video::EMT_LIGHTMAP_ADD};
  for (int i = 0; i < 2; ++i) {
    // Two 64 x 64 viewports, x 4 to 68 and x 72 to 136. Each quad fills its viewport, so an 8 x 8
    // texture is magnified eight times.
    d->setViewPort(core::recti(4 + i * 68, 4, 68 + i * 68, 68));
    ResetTransforms(d);
    video::SMaterial m;
    m.Lighting = false;
    m.MaterialType = types[i];
    m.setTexture(0, t0);
    m.setTexture(1, t1);
    m.TextureLayer[0].BilinearFilter = m.TextureLayer[1].BilinearFilter = false;
    d->setMaterial(m);
    // This vertex type is needed because the lightmap layer has its own coordinates. White vertex
    // colours leave the textures untinted.
    DrawQuad<video::S3DVertex2TCoords>(d, SColor(0xFFFFFFFF), SColor(0xFFFFFFFF), video::EVT_2TCOORDS);
  }
  d->setViewPort(core::recti(0, 0, 136, 72));
  return h.Finish(out, error, show);
}

// Each blending fixed-function material over the same background, the
// quad's alpha running from opaque (top) to clear (bottom).
bool Blends(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(256, 40, error)) return false;
  CD3D11Driver* d = h.Driver();
  d->beginScene(true, true, SColor(255, 51, 102, 153));
  // EMT_SOLID does not blend, so the first tile shows the quad's plain colour to compare the
  // others with.
  const video::E_MATERIAL_TYPE types[] = {
      video::EMT_SOLID, video::EMT_TRANSPARENT_ADD_COLOR, video::EMT_TRANSPARENT_ALPHA_CHANNEL,
      video::EMT_TRANSPARENT_ALPHA_CHANNEL_REF, video::EMT_TRANSPARENT_VERTEX_ALPHA,
      video::EMT_TRANSPARENT_REFLECTION_2_LAYER, video::EMT_ONETEXTURE_BLEND};
  for (s32 i = 0; i < 7; ++i) {
    d->setViewPort(core::recti(4 + i * 36, 4, 36 + i * 36, 36));
    ResetTransforms(d);
    video::SMaterial m;
    m.Lighting = false;
    m.MaterialType = types[i];
    d->setMaterial(m);
    // Top and bottom share one colour and differ only in alpha, so a change down the tile comes
    // from alpha. A material that mixes by vertex alpha gives, at half alpha, a red of about (204
    // + 51) / 2 = 128 over this background.
    DrawQuad<video::S3DVertex>(d, SColor(255, 204, 102, 51), SColor(0, 204, 102, 51), video::EVT_STANDARD);
  }
  d->setViewPort(core::recti(0, 0, 256, 40));
  return h.Finish(out, error, show);
}

// Every primitive type from a small index list (16 x 16 layouts drawn at
// twice the size), and a line strip of count 0 without indices.
bool Primitives(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(220, 76, error)) return false;
  CD3D11Driver* d = h.Driver();
  using V = core::vector2df;
  // One tile: its vertices in a 16 x 16 layout, the indices (empty for a draw without them) and
  // the count, which goes to the driver unchanged.
  struct Case {
    scene::E_PRIMITIVE_TYPE type;
    std::vector<V> vertices;
    std::vector<u16> indices;
    u32 primitives;
  };
  // The counts do not follow one rule across the types: EPT_LINES passes 4 with four indices, the
  // first line strip passes 2 with four, and the last strip passes 0. Changing one changes what is
  // asked of the driver.
  const std::vector<Case> cases = {
      {scene::EPT_POINTS, {V(2.5f, 2.5f), V(9.5f, 5.5f), V(5.5f, 12.5f)}, {}, 3},
      {scene::EPT_LINES, {V(1, 4.5f), V(15, 4.5f), V(1, 9.5f), V(15, 9.5f)}, {0, 1, 2, 3}, 4},
      {scene::EPT_LINE_STRIP, {V(1, 2.5f), V(14.5f, 2.5f), V(14.5f, 8), V(14.5f, 15)}, {0, 1, 2, 3}, 2},
      {scene::EPT_LINE_LOOP, {V(2.5f, 2.5f), V(12.5f, 2.5f), V(12.5f, 12.5f)}, {0, 1, 2}, 3},
      {scene::EPT_TRIANGLE_STRIP, {V(0, 0), V(16, 0), V(0, 8), V(16, 8)}, {0, 1, 2, 3}, 2},
      {scene::EPT_TRIANGLE_FAN, {V(0, 0), V(16, 0), V(16, 16), V(0, 16)}, {0, 1, 2, 3}, 2},
      {scene::EPT_TRIANGLES, {V(0, 0), V(16, 0), V(0, 16)}, {0, 1, 2}, 1},
      {scene::EPT_QUADS, {V(0, 0), V(8, 0), V(8, 16), V(0, 16)}, {0, 1, 2, 3}, 1},
      {scene::EPT_QUAD_STRIP, {V(0, 8), V(0, 0), V(8, 8), V(8, 0), V(16, 8), V(16, 0)}, {0, 1, 2, 3, 4, 5}, 2},
      {scene::EPT_POLYGON, {V(0, 0), V(16, 0), V(16, 16), V(0, 16)}, {0, 1, 2, 3}, 4},
      {scene::EPT_LINE_STRIP, {V(2.5f, 2.5f), V(12.5f, 2.5f), V(12.5f, 12.5f), V(3.5f, 9.5f)}, {}, 0},
  };
  const SColor colours[] = {SColor(0xFFFFFFFF), SColor(0xFFFF6060), SColor(0xFF60FF60), SColor(0xFF6080FF),
                            SColor(0xFFFFE040), SColor(0xFF40E0E0)};
  d->beginScene(true, true, SColor(0xFF000000));
  for (size_t i = 0; i < cases.size(); ++i) {
    // Six tiles to a row, 36 apart. Case 6 starts the second row at (4, 40), and the last, case
    // 10, is at (148, 40).
    const f32 ox = 4.f + f32(i % 6) * 36.f, oy = 4.f + f32(i / 6) * 36.f;
    d->draw2DRectangle(SColor(0xFF303030), core::recti(s32(ox), s32(oy), s32(ox) + 32, s32(oy) + 32));
    // Set after the backdrop rectangle and before the primitives, which are drawn with the current
    // material.
    d->setMaterial(h.Technique(2));
    std::vector<video::S3DVertex> v;
    // Doubling alone would move a centre onto an edge. With the origin at 4, 2.5 becomes 4 + 5 +
    // 0.5 = 9.5, again a centre, while the whole number 16 becomes 36 and stays an edge.
    for (const V& p : cases[i].vertices) {
      // Twice the size; a pixel centre stays a pixel centre.
      auto at = [](f32 o, f32 c) { return o + 2 * c + (c != f32(s32(c)) ? 0.5f : 0.f); };
      // The three values after the position fill the normal, and here they carry 220 and 76, the
      // target size given to Start. The two places must change together.
      v.emplace_back(at(ox, p.X), at(oy, p.Y), 0, 220.f, 76.f, 0, colours[i % 6], 0, 0);
    }
    // An empty index list is passed as a null pointer, which asks for a draw straight from the
    // vertex order.
    d->drawDynamicPrimitives(v.data(), u32(v.size()), cases[i].indices.empty() ? nullptr : cases[i].indices.data(),
                             cases[i].primitives, video::EVT_STANDARD, cases[i].type, video::EIT_16BIT, false);
  }
  return h.Finish(out, error, show);
}

// The position form clipped at its clip (its area shown darker), a source
// with right < left and an image left of the clip (nothing), and the
// destination-rectangle form, which ignores the clip.
bool Clip(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(208, 72, error)) return false;
  CD3D11Driver* d = h.Driver();
  video::ITexture* tex = h.Texture("ramp", 32, 32, Ramp(32, 32, 8));
  d->beginScene(true, true, SColor(0xFF000000));
  for (s32 i = 0; i < 3; ++i) {
    const s32 ox = 4 + i * 68, oy = 4;
    d->draw2DRectangle(SColor(255, 0, 0, 200), core::recti(ox, oy, ox + 64, oy + 64));
    // A 32 x 32 area inside the 64 x 64 tile, 12 in from the left and top.
    const core::recti clip(ox + 12, oy + 12, ox + 44, oy + 44);
    d->draw2DRectangle(SColor(255, 0, 0, 110), clip);
    if (i == 0) {
      // The image would cover 4 to 36 within the tile and the clip starts at 12, so a 24 x 24 part
      // shows, beginning at texel (8, 8).
      d->draw2DImage(tex, core::position2di(ox + 4, oy + 4), core::recti(0, 0, 32, 32), &clip);
    } else if (i == 1) {
      d->draw2DImage(tex, core::position2di(ox + 4, oy + 4), core::recti(24, 0, 8, 32));
      // Here ox is 72, so the image spans x 32 to 64, left of the clip that starts at 84. If it
      // were drawn it would land on the first tile and be easy to see.
      d->draw2DImage(tex, core::position2di(ox - 40, oy + 10), core::recti(0, 0, 32, 32), &clip);
    } else {
      // The 32 x 32 source is stretched to 56 x 56, larger than the clip on all sides, so the part
      // outside the darker area shows that the clip has no effect.
      d->draw2DImage(tex, core::recti(ox + 4, oy + 4, ox + 60, oy + 60), core::recti(0, 0, 32, 32), &clip);
    }
  }
  return h.Finish(out, error, show);
}

// A white disc fading out, premultiplied, over a checker: drawn as
// premultiplied (left, no dark fringe) and as straight alpha (right).
bool Premultiplied(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(136, 72, error)) return false;
  CD3D11Driver* d = h.Driver();
  std::vector<std::uint32_t> disc(16 * 16);
  for (u32 y = 0; y < 16; ++y)
    for (u32 x = 0; x < 16; ++x) {
      const f32 dx = f32(x) - 7.5f, dy = f32(y) - 7.5f;
      // Coverage falls with the squared distance from the centre at 7.5. Texel (7, 7) gets 1 - 0.5
      // / 64, which makes alpha 253; a corner gets 1 - 112.5 / 64, below 0, and is clamped to
      // clear.
      const f32 cover = std::clamp(1.0f - (dx * dx + dy * dy) / 64.0f, 0.0f, 1.0f);
      const std::uint32_t a = std::uint32_t(cover * 255.0f + 0.5f);
      // White times alpha is alpha itself, so all four bytes are equal: half coverage is
      // 0x80808080.
      disc[y * 16 + x] = (a << 24) | (a << 16) | (a << 8) | a;
    }
  video::ITexture* tex = h.Texture("disc", 16, 16, disc);
  d->beginScene(true, true, SColor(0xFF000000));
  for (s32 i = 0; i < 2; ++i) {
    const s32 ox = 4 + i * 68, oy = 4;
    for (s32 y = 0; y < 8; ++y)
      for (s32 x = 0; x < 8; ++x)
        d->draw2DRectangle((x + y) % 2 ? SColor(0xFFB0B0B0) : SColor(0xFF606060),
                           core::recti(ox + x * 8, oy + y * 8, ox + x * 8 + 8, oy + y * 8 + 8));
    // The flag sits in the driver's own 2D material and stays until changed, so it is set for each
    // half. Drawn as straight alpha, a texel of 128 is multiplied by its alpha again and adds only
    // about 64, which gives the dark fringe.
    video::SetPremultipliedAlpha(d->getMaterial2D(), i == 0);
    d->draw2DImage(tex, core::recti(ox + 8, oy + 8, ox + 56, oy + 56), core::recti(0, 0, 16, 16));
  }
  video::SetPremultipliedAlpha(d->getMaterial2D(), false);
  return h.Finish(out, error, show);
}

// A 64 x 64 ramp tiled 3 x 3 at (-10, -10): the missing upper-left part comes
// back at the lower right. On 256 x 256 the driver drew on a 512 x 512 target
// first, so the wrap follows the current target.
bool Tiled(u32 side, Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(side, side, error)) return false;
  CD3D11Driver* d = h.Driver();
  video::ITexture* tex = h.Texture("tile", 64, 64, Ramp(64, 64, 4));
  if (side != 512) {
    video::ITexture* rt =
        d->addRenderTargetTexture(core::dimension2d<u32>(512, 512), "rt512", video::ECF_UNKNOWN, 1, 0, 1);
    // The target is bound only if it was made; either failure ends the scene before its frame
    // begins.
    if (!rt || !d->setRenderTarget(rt, true, false, SColor(0))) {
      *error = "the 512 x 512 render target could not be made";
      return false;
    }
    d->setMaterial(video::SMaterial());
    d->draw2DImageTiled3x3(tex, core::position2di(-10, -10));
    // Drawing returns to the frame's own target before the texture is removed, so it is not
    // removed while bound. The cast names the texture overload for the null argument.
    d->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false);
    d->removeTexture(rt);
  }
  d->beginScene(true, true, SColor(0));
  d->setMaterial(video::SMaterial());
  // Three tiles of 64 span -10 to 182. The ten columns left of 0 return at the far edge of the
  // current target: x = -10 appears at 502 on a side of 512 and at 246 on 256.
  d->draw2DImageTiled3x3(tex, core::position2di(-10, -10));
  return h.Finish(out, error, show);
}

// The interface's outline and batch draws: a rectangle outline, polygons of
// 3, 4 and 12 corners, the indexed image batch (glyphs of one strip, with
// kerning), and a 3D triangle and box under a perspective camera.
bool Outlines(Picture* out, std::string* error, const ShowFrame& show) {
  Host h;
  if (!h.Start(240, 80, error)) return false;
  CD3D11Driver* d = h.Driver();
  // A strip of four 8 x 8 cells: red, green, blue, white.
  std::vector<std::uint32_t> strip(32 * 8);
  const std::uint32_t cells[4] = {0xFFFF4040u, 0xFF40FF40u, 0xFF4060FFu, 0xFFFFFFFFu};
  // The first column of every cell and the top row are black, so the cell borders can be seen in
  // the output. Elsewhere x / 8 picks the colour: x = 17 gives cell 2, blue.
  for (u32 y = 0; y < 8; ++y)
    for (u32 x = 0; x < 32; ++x) strip[y * 32 + x] = (x % 8 == 0 || y == 0) ? 0xFF000000u : cells[x / 8];
  video::ITexture* tex = h.Texture("strip", 32, 8, strip);
  d->beginScene(true, true, SColor(0xFF000000));
  d->draw2DRectangleOutline(core::recti(4, 4, 36, 36), SColor(0xFFFFFF00));
  d->draw2DRectangleOutline(core::recti(10, 10, 30, 30), SColor(0xFF00FFFF));
  d->draw2DPolygon(core::position2di(56, 20), 14, SColor(0xFFFF6060), 3);
  d->draw2DPolygon(core::position2di(90, 20), 14, SColor(0xFF60FF60), 4);
  d->draw2DPolygon(core::position2di(124, 20), 14, SColor(0xFF6080FF), 12);
  core::array<core::recti> sources;
  for (s32 i = 0; i < 4; ++i) sources.push_back(core::recti(i * 8, 0, i * 8 + 8, 8));
  core::array<s32> indices;
  for (s32 i : {3, 0, 1, 2, 2, 1, 9, 0}) indices.push_back(i);  // 9 is no cell: skipped
  // The indices start with 3, 0, 1, 2, so the row begins white, red, green, blue. The 2 is the
  // kerning, and the null pointer means no clip.
  d->draw2DImageBatch(tex, core::position2di(4, 48), sources, indices, 2, nullptr, SColor(0xFFFFFFFF), true);
  core::matrix4 projection, view;
  // The aspect ratio is that of the whole 240 x 80 target, since this scene sets no viewport of
  // its own.
  projection.buildProjectionMatrixPerspectiveFovLH(core::PI / 3.0f, 240.0f / 80.0f, 0.5f, 100.0f);
  view.buildCameraLookAtMatrixLH(core::vector3df(0, 1.2f, -6), core::vector3df(0, 0, 0), core::vector3df(0, 1, 0));
  d->setTransform(video::ETS_PROJECTION, projection);
  d->setTransform(video::ETS_VIEW, view);
  d->setTransform(video::ETS_WORLD, core::IdentityMatrix);
  video::SMaterial lines;
  lines.Lighting = false;
  d->setMaterial(lines);
  // Triangle and box lie at positive x, so they fall in the right half of the picture, clear of
  // the glyph row at the left.
  d->draw3DTriangle(core::triangle3df(core::vector3df(1.6f, -1, 0), core::vector3df(3.2f, -1, 0),
                                      core::vector3df(2.4f, 1.2f, 0)),
                    SColor(0xFFFF80FF));
  d->draw3DBox(core::aabbox3df(4.2f, -1, -0.8f, 5.8f, 0.6f, 0.8f), SColor(0xFFFFC040));
  return h.Finish(out, error, show);
}

}  // namespace

// Callers render in this order. Every name needs an entry in RenderScene's table, or its lookup
// fails; a scene found only in the table is not listed. The list is static, so the reference stays
// valid.
const std::vector<std::string>& SceneNames() {
  static const std::vector<std::string> names = {"techniques", "lit-cube", "lightmap",     "blends",       "primitives",
                                                 "clip",       "premultiplied", "tiled3x3-512", "tiled3x3-256", "outlines"};
  return names;
}

bool RenderScene(const std::string& name, Picture* out, std::string* error, const ShowFrame& show) {
  using Scene = bool (*)(Picture*, std::string*, const ShowFrame&);
  // Plain function pointers. Lambdas without captures convert to them, which lets Tiled, with its
  // extra side argument, appear as two scenes.
  static const std::map<std::string, Scene> scenes = {
      {"techniques", Techniques},
      {"lit-cube", LitCube},
      {"lightmap", Lightmap},
      {"blends", Blends},
      {"primitives", Primitives},
      {"clip", Clip},
      {"premultiplied", Premultiplied},
      {"tiled3x3-512", [](Picture* p, std::string* e, const ShowFrame& s) { return Tiled(512, p, e, s); }},
      {"tiled3x3-256", [](Picture* p, std::string* e, const ShowFrame& s) { return Tiled(256, p, e, s); }},
      {"outlines", Outlines},
  };
  auto it = scenes.find(name);
  // An unknown name leaves the caller's Picture untouched.
  if (it == scenes.end()) {
    *error = "no scene named '" + name + "'";
    return false;
  }
  *out = Picture();
  // The Picture was emptied just before, and Finish fills it only once a screenshot exists, so a
  // failed scene leaves no pixels of an earlier one.
  return it->second(out, error, show);
}

}  // namespace vp::driver_gallery
