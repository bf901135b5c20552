// The bar items: flat 2D bars with caps and grid, the same as a streamed mesh
// in the scene, and the two kinds of lit cube bars.
#include <algorithm>
#include <cmath>

#include "engine/driver/d3d11_driver.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_util.h"
#include "appshared/page_options.h"
#include "visualiser/eqv_items.h"
#include "visualiser/eqv_nodes.h"

namespace EQVisual {

using irr::core::vector3df;
using irr::video::S3DVertex;

namespace {

float ScreenW() { return float(ZuEngine::Globals().screenWidth); }
float ScreenH() { return float(ZuEngine::Globals().screenHeight); }

vector3df CameraOf(const EqvItemBar& item) { return ActiveCameraPosition(item.sceneManager, item.visualiser); }

// The node's "pos" in screen units, the depth by the camera's distance.
vector3df NodePlace(const EqvItemBar& item) {
  // The first two parts of the place are fractions of the screen, so 0.5 at a width of 1920 gives
  // 960. The depth is a multiple of the camera's distance from z = 0, whichever side the camera is
  // on.
  const Triple& p = item.node->params.pos;
  return vector3df(ScreenW() * p.v[0], ScreenH() * p.v[1], std::fabs(CameraOf(item).Z) * p.v[2]);
}

void SetAllMaterials(irr::scene::ISceneNode* n, bool lighting) {
  for (irr::u32 i = 0; i < n->getMaterialCount(); ++i) {
    irr::video::SMaterial& m = n->getMaterial(i);
    m.MaterialType = irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL;
    m.Lighting = lighting;
  }
}

}  // namespace

// ---- drawing helpers ----

void SetQuad(S3DVertex* v, float x0, float y0, float x1, float y1, std::uint32_t upper, std::uint32_t lower) {
  // The corners go round the quad: (x0, y0), (x1, y0), (x1, y1), (x0, y1). FillQuadIndices relies
  // on this order. The upper colour goes to the y0 edge, whether y grows up or down. Normals and
  // texture coordinates keep what the vertices held before.
  v[0].Pos.set(x0, y0, 0);
  v[1].Pos.set(x1, y0, 0);
  v[2].Pos.set(x1, y1, 0);
  v[3].Pos.set(x0, y1, 0);
  v[0].Color = v[1].Color = irr::video::SColor(upper);
  v[2].Color = v[3].Color = irr::video::SColor(lower);
}

// The scene's active camera comes first, then the visualiser's own camera, then the global 2D
// camera, so a caller gets a position even when it has neither a scene nor a visualiser.
vector3df ActiveCameraPosition(irr::scene::ISceneManager* sceneManager, const EQV* visualiser) {
  if (sceneManager)
    if (irr::scene::ICameraSceneNode* cam = sceneManager->getActiveCamera()) return cam->getPosition();
  if (visualiser) return visualiser->CameraPosition();
  const float* c = ZuEngine::Globals().camera2D;
  return vector3df(c[0], c[1], c[2]);
}

// Each quad becomes two triangles sharing the diagonal from corner 0 to corner 2; quad 1 gives 4,
// 5, 6 and 4, 6, 7. The array must have room for 6 indices per quad, and 16-bit indices limit one
// array to 16384 quads.
void FillQuadIndices(irr::u16* indices, std::size_t quads) {
  for (std::size_t q = 0; q < quads; ++q) {
    const auto b = irr::u16(4 * q);
    irr::u16* i = indices + 6 * q;
    i[0] = b, i[1] = irr::u16(b + 1), i[2] = irr::u16(b + 2), i[3] = b, i[4] = irr::u16(b + 2),
    i[5] = irr::u16(b + 3);
  }
}

// Gives -1 when the driver is null or not built on CNullDriver. Callers test for a negative id and
// then keep the material's default type.
irr::s32 TechniqueMaterial(irr::video::IVideoDriver* driver, const char* name) {
  auto* d = dynamic_cast<irr::video::CNullDriver*>(driver);
  return d ? d->findMaterialRenderer(name) : -1;
}

void DrawDynamic(irr::video::IVideoDriver* driver, const S3DVertex* vertices, irr::u32 vertexCount,
                 const irr::u16* indices, irr::u32 primitiveCount, irr::scene::E_PRIMITIVE_TYPE type) {
  // This check lets the callers pass a null driver or an empty shape without testing first.
  if (!driver || vertexCount == 0) return;
  if (auto* d = dynamic_cast<irr::video::CD3D11Driver*>(driver)) {
    d->drawDynamicPrimitives(vertices, vertexCount, indices, primitiveCount, irr::video::EVT_STANDARD, type,
                             irr::video::EIT_16BIT, false);
    return;
  }
  driver->drawVertexPrimitiveList(vertices, vertexCount, indices, primitiveCount, irr::video::EVT_STANDARD, type,
                                  irr::video::EIT_16BIT);
}

// ---- EqvItemBar ----

EqvItemBar::EqvItemBar(EqvNodeBand* n)
    : ZeSceneObj(n ? n->sceneManager : nullptr), node(n), visualiser(n ? n->owner : nullptr) {}

// The hue distance between neighbouring bands. With the option at 50 and colStepMul at 1 it is 50
// * 12 / 100 = 6, so band 10 lies 60 further round than band 0.
float EqvItemBar::HueStep() const {
  return float(Quenda::EqvOptions.eqvRbStpM.load()) * 12.0f * node->params.colStepMul / 100.0f;
}

// Half the gap between two bars, as a fraction of the screen width. The whole gap is cut to whole
// pixels, is at least one pixel, and takes at most 98% of a slot before that one-pixel minimum
// applies. At 1920 wide with 32 bands and barWidth 0.75 it is 0.25 / 32 * 1920 = 15 pixels, so the
// result is 7.5 / 1920.
float EqvItemBar::BarHalfGap(int n) const {
  const float W = ScreenW();
  if (W <= 0 || n <= 0) return 0;
  const float g = std::trunc(std::max(1.0f, std::min(1.0f - node->params.barWidth, 0.98f) / float(n) * W));
  return g * 0.5f / W;
}

// Unlike the bars, caps have no one-pixel minimum: a cvrWidth of 1 gives no gap, so neighbouring
// caps touch.
float EqvItemBar::CapHalfGap(int n) const {
  const float W = ScreenW();
  if (W <= 0 || n <= 0) return 0;
  return std::trunc((1.0f - node->params.cvrWidth) / float(n) * W) * 0.5f / W;
}

// Adding 0.5 before cutting rounds to the nearest whole: a fade of 255 with defAlphaMul 0.5 gives
// 127.5 + 0.5 = 128. The clamp keeps the value within one byte, because BarColours shifts it into
// the top one.
std::uint32_t EqvItemBar::FlatAlpha() const {
  const float a = std::trunc(float(node->fade) * node->params.defAlphaMul + 0.5f);
  return std::uint32_t(std::clamp(a, 0.0f, 255.0f));
}

// Writes into the node's shared scratch colour even though the method is const. Only hue and
// luminance are replaced; anything else the scratch holds goes into the result as it stands.
std::uint32_t EqvItemBar::Colour(float hue, float luminance) const {
  node->scratch.hue = hue;
  node->scratch.luminance = luminance;
  return HslToArgb(node->scratch);
}

// Caps take the hue opposite their bar, 180 further round, at a fixed luminance of 70. Bit 1 of
// cvrColor swaps in the style's own upper colour and bit 2 its lower one, independently of each
// other.
void EqvItemBar::CapColours(int i, std::uint32_t* upper, std::uint32_t* lower) const {
  const BarNodeParams& p = node->params;
  const std::uint32_t c = Colour(float(i) * HueStep() + node->huePhase + 180.0f, 70.0f);
  *upper = (p.cvrColor & 1u) ? p.cvrColorVal1 : c;
  *lower = (p.cvrColor & 2u) ? p.cvrColorVal2 : c;
}

// Bits 1 and 2 of baseColor choose the style's fixed top and bottom colours, which keep their own
// alpha and so ignore the fade. A computed colour keeps only its red, green and blue and takes its
// alpha from FlatAlpha.
void EqvItemBar::BarColours(int i, float topLuminance, float bottomLuminance, std::uint32_t* top,
                            std::uint32_t* bottom) const {
  const BarNodeParams& p = node->params;
  const float hue = float(i) * HueStep() + node->huePhase;
  const std::uint32_t a = FlatAlpha() << 24;
  *top = (p.baseColor & 1u) ? p.baseColorVal1 : ((Colour(hue, topLuminance) & 0x00FFFFFFu) | a);
  *bottom = (p.baseColor & 2u) ? p.baseColorVal2 : ((Colour(hue, bottomLuminance) & 0x00FFFFFFu) | a);
}

void EqvItemBar::MakeGrid() {
  if (node->params.gridMode <= 0) return;
  // Room for 100 rows of one quad each. LayOutGrid limits itself to 99 steps plus the closing
  // line, so it never writes past this. With the grid off the vertices stay empty, which is what
  // the other grid methods test.
  gridVertices.assign(400, S3DVertex(0, 0, 0, 1, 1, 1, irr::video::SColor(0xFF000000u), 0, 0));
  gridIndices.resize(600);
  FillQuadIndices(gridIndices.data(), 100);
}

void EqvItemBar::LayOutGrid() {
  if (gridVertices.empty() || bandCount <= 0) return;
  const int W = ZuEngine::Globals().screenWidth, H = ZuEngine::Globals().screenHeight;
  // The slot width is an integer division, so 1920 over 7 bands counts as 274 pixels before gridHW
  // scales it to a cell height.
  const float cell = float(W / bandCount) * node->params.gridHW;
  // A cell taller than the screen, or none at all, leaves one row (styles are
  // downloaded: their numbers are not trusted to divide by).
  const float rows = cell > 0 ? std::min(float(H) / cell, 99.0f) : 0.0f;
  const float whole = std::trunc(rows);
  // One line more than there are cells, so that both screen edges get one. With H = 1080 and a
  // cell of 60 there are 18 cells, 19 lines and a step of 60, from y = 0 to y = 1080. The step is
  // stretched so that a whole number of cells fills the height.
  gridRows = whole >= 1 ? int(whole) + 1 : 1;
  const float step = whole >= 1 ? float(H) / whole : float(H);
  // Lines are as thick as the gap between bars, but at least one pixel and at most 2% of the
  // screen width before the cut to whole pixels. The next line holds them to half a step, so that
  // dense rows do not merge into a solid block.
  float width = std::trunc(std::max(1.0f, std::min((1.0f - node->params.barWidth) / float(bandCount), 0.02f) * float(W)));
  if (step * 0.5f < width) width = std::trunc(step * 0.5f);
  for (int j = 0; j < gridRows; ++j) {
    S3DVertex* v = &gridVertices[std::size_t(4 * j)];
    const float y = float(j) * step;
    SetQuad(v, 0, y - width / 2, float(W), y + width / 2, 0xFF000000u, 0xFF000000u);
    // Grid positions are in pixels, while the 2D bars run from 0 to 1 with a normal of (1, 1, 1).
    // The normal thus holds the extent that each set of positions is measured in.
    for (int k = 0; k < 4; ++k) v[k].Normal.set(float(W), float(H), 1);
  }
}

// Must run before the flat draws of a frame, since DrawDynamic sets no material itself. The caller
// must already have checked the driver.
void EqvItemBar::SetFlatMaterial() {
  irr::video::SMaterial m;
  m.setTexture(0, driver->findTexture("NullTexture"));
  const irr::s32 id = TechniqueMaterial(driver, "Tech2DVertexAlpha");
  if (id >= 0) m.MaterialType = irr::video::E_MATERIAL_TYPE(id);
  m.Lighting = false;
  driver->setMaterial(m);
}

void EqvItemBar::DrawGrid() {
  if (gridVertices.empty() || node->params.gridMode <= 0 || gridRows <= 0) return;
  DrawDynamic(driver, gridVertices.data(), irr::u32(4 * gridRows), gridIndices.data(), irr::u32(2 * gridRows),
              irr::scene::EPT_TRIANGLES);
}

// ---- EqvItemBar2D ----

EqvItemBar2D::EqvItemBar2D(EqvNodeBand* n) : EqvItemBar(n) {
  const S3DVertex v(0, 0, 0, 1, 1, 1, irr::video::SColor(0xFFFFFFFFu), 0, 0);
  barVertices.fill(v);
  capVertices.fill(v);
  // One index list serves both bars and caps, since each set starts at its own vertex 0. It covers
  // 32 quads, so the item can draw at most 32 bands.
  FillQuadIndices(quadIndices.data(), 32);
  MakeGrid();
}

// Has to run whenever the node's band count changes: Animate does nothing while the two counts
// differ. The grid is laid out again because its cell height comes from the slot width.
void EqvItemBar2D::SyncBandCount() {
  bandCount = node->bandCount;
  LayOutGrid();
}

void EqvItemBar2D::Animate(float) {
  const int N = node->bandCount;
  if (N <= 0 || bandCount != N) return;
  const float W = ScreenW(), H = ScreenH();
  bandStep = 1.0f / float(N);
  heightScale = node->params.barHeight * 0.01f;
  const float capGap = CapHalfGap(N), barGap = BarHalfGap(N);
  // cvrHW is the cap's height relative to the slot width in pixels, so the result must be turned
  // back into a fraction of the screen height. With 60-pixel slots, cvrHW 0.18 and H = 1080 it is
  // 10.8 / 1080 = 0.01.
  const float t = H > 0 ? bandStep * node->params.cvrHW * W / H : 0.0f;
  for (int i = 0; i < N; ++i) {
    const EqvBand& b = node->bands[i];
    std::uint32_t upper, lower;
    CapColours(i, &upper, &lower);
    // Here y runs from 0 at the top to 1 at the bottom, so heights are subtracted from 1. With
    // barHeight 0.8 a cap level of 50 gives 1 - 50 * 0.008 = 0.6, and the cap lies just above that
    // line.
    const float y0 = 1.0f - b.cap * heightScale;
    const float cx0 = float(i) * bandStep + capGap;
    SetQuad(&capVertices[std::size_t(4 * i)], cx0, y0 - t, cx0 + bandStep - 2 * capGap, y0, upper, lower);
    const float L = b.display;
    std::uint32_t top, bottom;
    // Louder bars are brighter: both ends start at luminance 33, and at level 100 the top reaches
    // 55 and the bottom 72.7.
    BarColours(i, L * 0.22f + 33.0f, L * 0.397f + 33.0f, &top, &bottom);
    const float bx0 = float(i) * bandStep + barGap;
    SetQuad(&barVertices[std::size_t(4 * i)], bx0, 1.0f - L * heightScale, bx0 + bandStep - 2 * barGap, 1.0f, top,
            bottom);
  }
}

void EqvItemBar2D::Draw() {
  if (!driver || bandCount <= 0) return;
  SetFlatMaterial();
  const auto n = irr::u32(bandCount);
  DrawDynamic(driver, barVertices.data(), 4 * n, quadIndices.data(), 2 * n, irr::scene::EPT_TRIANGLES);
  // The grid goes over the bars and cuts them into segments; the caps are drawn after it and stay
  // whole.
  DrawGrid();
  DrawDynamic(driver, capVertices.data(), 4 * n, quadIndices.data(), 2 * n, irr::scene::EPT_TRIANGLES);
}

// ---- EqvItemBar2DSn ----

EqvItemBar2DSn::EqvItemBar2DSn(EqvNodeBand* n) : EqvItemBar(n) {
  // Comes before the scene check, because the grid is drawn through the driver and needs no scene.
  MakeGrid();
  if (!sceneManager) return;
  buffer = new irr::scene::SMeshBuffer();
  // 64 quads: the first 32 are bars and the other 32 are caps. Animate depends on this split.
  buffer->Vertices.set_used(256);
  for (irr::u32 i = 0; i < 256; ++i)
    buffer->Vertices[i] = S3DVertex(0, 0, 0, 0, 0, -1, irr::video::SColor(0xFFFFFFFFu), 0, 1);
  const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (irr::u32 q = 0; q < 32; ++q)
    for (irr::u32 k = 0; k < 4; ++k) buffer->Vertices[4 * q + k].TCoords.set(uv[k][0], uv[k][1]);
  buffer->Indices.set_used(384);
  FillQuadIndices(buffer->Indices.pointer(), 64);
  buffer->setHardwareMappingHint(irr::scene::EHM_STREAM, irr::scene::EBT_VERTEX_AND_INDEX);
  buffer->recalculateBoundingBox();
  mesh = new irr::scene::SMesh();
  mesh->addMeshBuffer(buffer);
  mesh->recalculateBoundingBox();
  irr::scene::IMeshSceneNode* m = sceneManager->addMeshSceneNode(mesh, nullptr, -1);
  if (!m) return;
  // The box is never recomputed as the bars move: the node is never culled.
  m->setAutomaticCulling(irr::scene::EAC_OFF);
  SetAllMaterials(m, false);
  // Held while the item lives, so a scene cleared first leaves the item nothing dangling.
  m->grab();
  sceneNode = m;
  Place();
}

// The node is taken out of the scene before the reference held here is dropped. The mesh and
// buffer were made with new, so this item gives up its own reference to each.
EqvItemBar2DSn::~EqvItemBar2DSn() {
  if (sceneNode) {
    sceneNode->remove();
    sceneNode->drop();
  }
  if (mesh) mesh->drop();
  if (buffer) buffer->drop();
}

void EqvItemBar2DSn::Place() {
  const Triple& s = node->params.scl;
  // The mesh is one unit wide, and the node's scale turns it into pixels. Animate calls this each
  // time, so a change of screen size or style takes effect on the next frame.
  sceneNode->setScale(vector3df(ScreenW() * s.v[0], ScreenH() * s.v[1], 1));
  sceneNode->setPosition(NodePlace(*this));
}

void EqvItemBar2DSn::SyncBandCount() {
  bandCount = node->bandCount;
  LayOutGrid();
}

void EqvItemBar2DSn::Animate(float) {
  const int N = node->bandCount;
  if (N <= 0 || bandCount != N || !sceneNode) return;
  Place();
  sceneNode->setRotation(vector3df(30, 30, 30));
  const BarNodeParams& p = node->params;
  const float W = ScreenW(), H = ScreenH();
  bandStep = 1.0f / float(N);
  heightScale = p.barHeight * 0.01f;
  const float capGap = CapHalfGap(N), barGap = BarHalfGap(N);
  const float t = H > 0 ? bandStep * p.cvrHW * W / H : 0.0f;
  S3DVertex* v = buffer->Vertices.pointer();
  for (int i = 0; i < N; ++i) {
    const EqvBand& b = node->bands[i];
    std::uint32_t upper, lower;
    CapColours(i, &upper, &lower);
    // In the scene y grows upward and x is centred on the node, hence no subtraction from 1 and
    // the -0.5 in the left edges. The cap's upper edge is therefore y0 + t.
    const float y0 = b.cap * heightScale;
    const float cx0 = float(i) * bandStep - 0.5f + capGap;
    SetQuad(v + 4 * (32 + i), cx0, y0 + t, cx0 + bandStep - 2 * capGap, y0, upper, lower);
    const float L = b.display;
    std::uint32_t top, bottom;
    BarColours(i, L * p.barTopCLam + p.barTopBaseCL, L * p.barBotCLam + p.barTopBaseCL, &top, &bottom);
    const float h = L * heightScale;
    const float bx0 = float(i) * bandStep - 0.5f + barGap;
    // A non-zero downBar mirrors the bar below the base line, doubling its length; otherwise it
    // ends at 0.
    SetQuad(v + 4 * i, bx0, h, bx0 + bandStep - 2 * barGap, p.downBar != 0 ? -h : 0.0f, top, bottom);
  }
  // The engine uploads a hardware-mapped buffer again only after it is marked as changed; without
  // this the bars would freeze. The indices stay as built, so only the vertices are marked.
  buffer->setDirty(irr::scene::EBT_VERTEX);
}

// The scene draws the bars and caps as part of the mesh node, which leaves only the grid to draw
// here.
void EqvItemBar2DSn::Draw() {
  if (!driver || gridVertices.empty() || node->params.gridMode <= 0 || bandCount <= 0) return;
  SetFlatMaterial();
  DrawGrid();
}

// ---- EqvItemBar3D ----

EqvItemBar3D::EqvItemBar3D(EqvNodeBand* n) : EqvItemBar(n) {
  ownLaunch = true;
  if (!sceneManager) return;
  root = sceneManager->addEmptySceneNode(nullptr, -1);
  if (root) root->grab();
  // Without the cube mesh the item has no cubes: it draws and launches nothing.
  irr::scene::IAnimatedMesh* cube = sceneManager->getMesh("res/cube.obj");
  if (!root || !cube) return;
  for (auto& c : cubes) {
    c = sceneManager->addMeshSceneNode(cube, root, -1, vector3df(0, 0, 0), vector3df(0, 0, 0), vector3df(1, 1, 1));
    if (!c) continue;
    for (irr::u32 i = 0; i < c->getMaterialCount(); ++i)
      c->getMaterial(i).MaterialType = irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL;
    // A cube stays hidden until Animate has given it a place and a colour.
    c->setVisible(false);
  }
}

EqvItemBar3D::~EqvItemBar3D() {
  if (root) {
    // The cubes are children of the root and are not held separately, so they leave with it; their
    // pointers must not be used after this.
    root->removeAll();
    root->remove();
    root->drop();
  }
}

void EqvItemBar3D::SyncBandCount() { bandCount = node->bandCount; }

// Spreads the bar centres from edge to edge: of five bands, band 0 sits at -W / 2, band 1 at -W /
// 4 and band 4 at W / 2. A single band goes to the centre, which also avoids a division by zero.
float EqvItemBar3D::BarX(int band) const {
  const int N = bandCount;
  return N >= 2 ? (float(band) / float(N - 1) - 0.5f) * ScreenW() : 0.0f;
}

// itYScStart is the share of the screen height at silence and itYScAdd what level 100 adds. With
// 0.1 and 0.5, level 50 at H = 1080 gives 0.35 * 1080 = 378.
float EqvItemBar3D::BarHeight(float level) const {
  return (level / 100.0f * node->params.itYScAdd + node->params.itYScStart) * ScreenH();
}

void EqvItemBar3D::Animate(float dt) {
  const int N = node->bandCount;
  if (N <= 0 || bandCount != N || !root) return;
  const BarNodeParams& p = node->params;
  const float mean = visualiser ? visualiser->meanPeak : 0.0f;
  spinPhase += mean;
  const vector3df cam = CameraOf(*this);
  if (visualiser && visualiser->lightNode) visualiser->lightNode->setPosition(cam + vector3df(0, ScreenH(), 0));
  root->setPosition(NodePlace(*this));
  const float t = ZuEngine::Globals().time;
  // Mode 1 turns steadily, rtt counting full turns per unit of time. Mode 11 spins with the
  // accumulated loudness and sways 30 degrees either way over 20 units of time. Other modes leave
  // the rotation alone.
  if (p.rttMode == 1) {
    root->setRotation(vector3df(t * 360 * p.rtt.v[0], t * 360 * p.rtt.v[1], t * 360 * p.rtt.v[2]));
  } else if (p.rttMode == 11) {
    root->setRotation(vector3df(spinPhase, 30.0f * std::sin(0.1f * irr::core::PI * t), 0));
  }
  ZuEngine::ApproachValue(&pulse, mean, 2 * dt, 0.001f, 0);
  root->setScale(vector3df(pulse * p.sclAdd.v[0] + p.scl.v[0], pulse * p.sclAdd.v[1] + p.scl.v[1],
                           pulse * p.sclAdd.v[2] + p.scl.v[2]));
  // bandStep and halfGap must be set before the loop, because the slice layout's PlaceBar reads
  // them.
  bandStep = 1.0f / float(N);
  halfGap = BarHalfGap(N);
  const float S = HueStep();
  for (int i = 0; i < 32; ++i) {
    irr::scene::IMeshSceneNode* c = cubes[std::size_t(i)];
    if (!c) continue;
    if (i < N) {
      const float L = node->bands[i].display;
      std::uint32_t colour = p.baseColorVal1;
      if (!(p.baseColor & 1u)) {
        // The alpha rises with the level up to 100. With defAlphaMul 0.25, alphaAddMul 0.5, level
        // 50 and a fade of 255 it is 0.5 * 255 + 0.5 = 128.
        const float a = std::trunc((std::min(100.0f, L) * p.alphaAddMul / 100.0f + p.defAlphaMul) * float(node->fade) +
                                   0.5f);
        colour = (Colour(float(i) * S + node->huePhase, L * p.barTopCLam + p.barTopBaseCL) & 0x00FFFFFFu) |
                 (std::uint32_t(std::clamp(a, 0.0f, 255.0f)) << 24);
      }
      vector3df position, scale, spare(0, 0, 0);
      PlaceBar(i, L, &position, &scale, &spare);
      c->setPosition(position);
      c->setScale(scale);
      const irr::video::SColor sc(colour);
      for (irr::u32 m = 0; m < c->getMaterialCount(); ++m) c->getMaterial(m).DiffuseColor = sc;
      // Giving the first material the same ambient and emissive colour lets the cube show its hue
      // even where the light does not reach.
      if (c->getMaterialCount() > 0) {
        c->getMaterial(0).AmbientColor = sc;
        c->getMaterial(0).EmissiveColor = sc;
      }
    }
    c->setVisible(i < N);
  }
  ready = true;
}

bool EqvItemBar3D::LaunchFromBar(int band, std::int32_t id, const vector3df* launch, std::uint32_t colour) {
  if (!ready || band < 0 || band >= 32 || !cubes[std::size_t(band)] || !visualiser) return false;
  // Animate changes only relative transforms. The root is updated first because a cube's absolute
  // position is built from its parent's; in the other order the firework could start from an old
  // place.
  root->updateAbsolutePosition();
  irr::scene::IMeshSceneNode* c = cubes[std::size_t(band)];
  c->updateAbsolutePosition();
  const float rel = bandCount > 0 ? float(band) / float(bandCount) : 0.0f;
  visualiser->LaunchFireworkAt(c->getAbsolutePosition(), id, launch, colour, band, rel, 0);
  return true;
}

void EqvItemBar3D_BarLine::PlaceBar(int band, float level, vector3df* position, vector3df* scale, vector3df*) {
  // Each cube takes 90% of a slot, leaving a tenth as gap. Raising it by half its height keeps its
  // foot at y = 0 if the mesh is a unit cube about its origin.
  const float h = BarHeight(level), w = 0.9f * ScreenW() / float(std::max(bandCount, 1));
  position->set(BarX(band), h / 2, 0);
  scale->set(w, h, w);
}

void EqvItemBar3D_SliceLine::PlaceBar(int band, float level, vector3df* position, vector3df* scale, vector3df*) {
  // The slice stays centred on y = 0 and grows in height and depth together, so the level shows as
  // thickness, not as a rising top.
  const float h = BarHeight(level);
  position->set(BarX(band), 0, 0);
  scale->set(ScreenW() * (bandStep - 2 * halfGap), h, h);
}

// Unknown names do not fail: any other subtype of eib3D gives the slices, and any other bar type
// the flat bars. The node must exist, since the flat items read its params while being built.
std::unique_ptr<EqvItemBar> CreateBarItem(const std::string& barType, const std::string& subType, EqvNodeBand* node) {
  if (barType == "eib3D") {
    if (subType == "eibLine") return std::make_unique<EqvItemBar3D_BarLine>(node);
    return std::make_unique<EqvItemBar3D_SliceLine>(node);
  }
  if (barType == "eib2DS") return std::make_unique<EqvItemBar2DSn>(node);
  return std::make_unique<EqvItemBar2D>(node);
}

}  // namespace EQVisual
