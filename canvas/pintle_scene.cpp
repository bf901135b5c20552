// The canvas's life, scene and tools: construction, the scene nodes that show
// the painting (plain, tiled, or in the kaleidoscope ring), brush selection,
// the kaleidoscope, the state file, the per-frame animation and the online
// library pages.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "canvas/pintle.h"
#include "canvas/texture_util.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/runtime/mesh_transform.h"
#include "platform/core/path_text.h"
#include "platform/core/text.h"
#include "platform/storage/file_io.h"
#include "services/app_runtime_info.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "services/sys_util.h"
#include "services/text_helpers.h"

using namespace irr;

namespace {

using canvas_util::ClearTexture;
using canvas_util::Ext;

// The built-in presets: rotation word, rotsc, morph word, hue word, option bits.
struct Preset {
  // SelectBrush copies these fields unchanged into rotWord, rotsc, morphWord, hueWord and
  // optionBits.
  std::uint32_t rot;
  float rotsc;
  std::uint32_t morph, hue, options;
};
// Kept as a single bit so it can be joined with low values: kB28 | 1 is 0x10000001.
constexpr std::uint32_t kB28 = 1u << 28;
// The position in the table is the preset's index, so reordering rows changes what an index
// selects. SelectBrush tests against the literal 21, which must follow the table's length.
constexpr Preset kPresets[21] = {
    {0, 0, 0, 0x800, 0},          {0, 0, 0, 0x801, 0},          {kB28, 0, 0, 0x800, 0},
    {0, 0, 1, 0x801, 1},          {0, 0, 1, 0x800, 1},          {kB28, 0, 0, 0x801, 1},
    {kB28, 0, 1, 0x801, 1},       {kB28, 0, 1, 0x800, 1},       {1, 5, 1, 0x801, 1},
    {kB28, 0, 2, 0x801, 1},       {kB28, 0, 2, 0x800, 1},       {1, 5, 2, 0x801, 1},
    {kB28 | 1, 0, 3, 0x801, 1},   {kB28 | 1, 0, 3, 0x800, 1},   {1, 5, 3, 0x801, 1},
    {kB28, 0, 0x11, 0x800, 1},    {kB28, 0, 0x11, 0x801, 1},    {1, 5, 0x11, 0x801, 1},
    {kB28, 0, 0x11, 0x102, 1},    {1, 5, 0x11, 0x102, 1},       {kB28, 0, 0x11, 0x11, 1},
};

// Bytes 152..299 of the 560-byte record image: the 37 user options.
constexpr std::size_t kStateFileSize = 560;
constexpr std::size_t kUserOptionsOffset = 152;

// Appends to out without clearing it. The text is encoded byte by byte as UTF-8, so a space
// becomes %20 and é becomes %C3%A9. The loop variable is unsigned because a signed byte above 127
// would give a negative index into hex.
void PercentEncode(std::wstring& out, const std::wstring& text) {
  const std::string utf8 = vp::WideToUtf8(text);
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += wchar_t(c);
    } else {
      out += L'%';
      out += wchar_t(hex[c >> 4]);
      out += wchar_t(hex[c & 15]);
    }
  }
}

}  // namespace

// A function-local static is built on first use, so a factory can be registered even during static
// initialisation.
static PintleToolsFactory& ToolsFactory() {
  static PintleToolsFactory factory;
  return factory;
}

// Takes effect for canvases constructed afterwards; the constructor reads the factory once.
void SetPintleToolsFactory(PintleToolsFactory factory) { ToolsFactory() = std::move(factory); }

// One trend shared by the whole process, so pinch state carries over from one PinchMove call to
// the next, whichever canvas gets it.
PintlePinchTrend& PinchTrend() {
  static PintlePinchTrend trend;
  return trend;
}

// --- life ------------------------------------------------------------------------
Pintle::Pintle(const PintleInitRecord& init, video::IVideoDriver* driver, io::IFileSystem* fileSystem,
               scene::ISceneManager* scene)
    : history(std::int32_t(init.snapshotInterval)) {
  const auto started = std::chrono::steady_clock::now();
  history.canvas = this;
  record = init;
  // A device supplies all three interfaces, and the separate arguments are then ignored.
  if (record.device) {
    driver_ = record.device->getVideoDriver();
    fileSystem_ = record.device->getFileSystem();
    scene_ = record.device->getSceneManager();
  } else {
    driver_ = driver;
    fileSystem_ = fileSystem;
    scene_ = scene;
  }
  // The driver type is checked first because static_cast does no check of its own.
  if (driver_ && driver_->getDriverType() == video::EDT_DIRECT3D11) d3d_ = static_cast<video::CD3D11Driver*>(driver_);
  SetCurrent(this);
  clock = [] { return GetHiResSeconds(); };
  LoadBrushSet();
  GetBrushLibrary().Count();
  PintleGlobalFlag() = record.globalFlag != 0;
  // Must run before the tools are made: the factory receives this canvas, and by then its scene,
  // textures and brush are in place.
  CreateSceneNodes(init);
  HiResCounterBase.store(QueryHiResCounter());
  // Tools are optional. Without a layout or a registered factory tools_ stays empty, which is why
  // its uses elsewhere are guarded.
  if (record.toolLayout && ToolsFactory()) tools_ = ToolsFactory()(this);
  if (tools_) {
    tools_->setBrush(&brush);
    tools_->syncBrushControls(true);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  DebugLog("Pintle: canvas %ux%u made in %.1f ms", record.canvasWidth, record.canvasHeight, ms);
}

Pintle::~Pintle() {
  // The tools go first, since they were given this canvas and a pointer to its brush.
  tools_.reset();
  history.Clear();
  if (root_) {
    // remove() detaches the root from its parent, then drop() releases the reference taken by
    // grab() in CreateSceneNodes.
    root_->remove();
    root_->drop();
  }
  // The targets the canvas made go with it.
  if (driver_)
    for (video::ITexture* t : {painting_, scratch_[0], scratch_[1], ring_[0], ring_[1], strip_, rtText})
      if (t) driver_->removeTexture(t);
  // Another canvas may have become current since; its registration must survive this one.
  if (Current() == this) SetCurrent(nullptr);
}

// Copies the live fields into state_, one way only. Nothing updates state_ by itself, so a method
// that changes one of these fields has to call this before anything reads the state.
void Pintle::SyncState() {
  state_.canvasWidth = record.canvasWidth;
  state_.canvasHeight = record.canvasHeight;
  state_.kaleidoRadius = record.kaleidoRadius;
  state_.kaleidoReach = record.kaleidoReach;
  state_.dabBudget = record.dabBudget;
  state_.stroking = stroking;
  state_.animated = animated;
  state_.phase = phase;
  state_.builtInPens = builtIn;
  state_.currentPen = brush.head.pid;
  state_.textTileWidth = textEntry.tileWidth;
  state_.textTileHeight = textEntry.tileHeight;
  state_.textTexture = rtText;
  state_.textStyle = textEntry.style;
}

core::dimension2du Pintle::Screen() const {
  // An explicit size counts only when both sides are nonzero; next comes the driver's size, then
  // the view size in the record.
  if (screenWidth && screenHeight) return {screenWidth, screenHeight};
  if (driver_) return driver_->getScreenSize();
  return {record.viewWidth, record.viewHeight};
}

// --- scene -----------------------------------------------------------------------
scene::IMeshSceneNode* Pintle::AddPlaneNode(const char* meshName, u32 tiles, scene::ISceneNode* parent,
                                            video::E_MATERIAL_TYPE material) {
  if (!scene_) return nullptr;
  scene::IMeshCache* cache = scene_->getMeshCache();
  // Meshes are shared by name, and a cached one is used whatever tiles says. A caller that needs
  // another tile count under the same name must remove the old mesh first, as SetupTiles does.
  scene::IAnimatedMesh* animated = cache->getMeshByName(meshName);
  scene::IMesh* mesh = animated ? animated->getMesh(0) : nullptr;
  if (!mesh) {
    // The plane has tiles by tiles cells of one unit and repeats the texture once per cell.
    // Scaling the node by the canvas size therefore makes each cell exactly one canvas.
    mesh = scene_->getGeometryCreator()->createPlaneMesh(core::dimension2df(1.0f, 1.0f), core::dimension2du(tiles, tiles),
                                                         nullptr, core::dimension2df(f32(tiles), f32(tiles)));
    if (!mesh) return nullptr;
    // The plane lies in x-z; turned by -pi/2 about x it faces the camera with
    // the texture's top row at the top.
    core::matrix4 turn;
    turn.setRotationRadians(core::vector3df(-core::PI / 2, 0, 0));
    Quenda::TransformMeshPositions(mesh, turn);
    auto* am = new scene::SAnimatedMesh(mesh);
    // The animated mesh holds its own reference to the mesh, and the cache one to the animated
    // mesh, so both creation references are dropped here.
    mesh->drop();
    cache->addMesh(meshName, am);
    am->drop();
  }
  scene::IMeshSceneNode* node = scene_->addMeshSceneNode(mesh, parent);
  if (!node) return nullptr;
  node->setMaterialFlag(video::EMF_LIGHTING, false);
  node->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);
  node->setMaterialType(material);
  return node;
}

void Pintle::CreateSceneNodes(const PintleInitRecord& init) {
  record = init;
  // Has to follow the copy of init, which would otherwise overwrite the options just read from the
  // file.
  LoadCanvasState();
  brush.head.st = 0;
  brush.head.ringSpin = 0.0f;
  SyncState();
  effect_ = std::make_unique<CanvasEffect>(d3d_);
  if (scene_) {
    root_ = scene_->addEmptySceneNode(nullptr);
    root_->setName("TqlKaleidoRoot");
    root_->grab();  // the canvas keeps its root until it goes
    plainTile_[0] = AddPlaneNode("msTile", 1, root_, video::EMT_SOLID);
    plainTile_[1] = AddPlaneNode("msTile", 1, root_, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
    // The overlay gets its own depth, since two planes at the same z would compete for the same
    // pixels.
    if (plainTile_[1]) plainTile_[1]->setPosition(core::vector3df(0, 0, -1));
    for (scene::ISceneNode* n : plainTile_)
      if (n) n->setVisible(false);
  }
  // Needs the root and the plain tiles made above. It also sets the display size that
  // CreateKaleidoRing uses below.
  SetupTiles(record.seamless != 0, record.canvasWidth, record.canvasHeight);
  if (driver_) {
    rtText = driver_->addRenderTargetTexture(core::dimension2du(2048, 128), "rtText", video::ECF_A8R8G8B8);
    ClearTexture(rtText);
  }
  brush.head.ResetBrushPart();
  CreateKaleidoRing();
  SyncState();
}

// Enough repeats to span about twice the view in both directions, and at least 3. A 1920x1080 view
// over a 256x256 canvas gives 9 for the height and 16 for the width, so 16. The zero test avoids a
// division by zero.
std::uint32_t Pintle::TileRepeatCount(std::uint32_t vw, std::uint32_t vh, std::uint32_t cw, std::uint32_t ch) {
  if (cw == 0 || ch == 0) return 3;
  const auto a = std::uint32_t(2.0 * double(vh) / double(ch) + 1.0);
  const auto b = std::uint32_t(2.0 * double(vw) / double(cw) + 1.0);
  return std::max<std::uint32_t>({3u, a, b});
}

void Pintle::SetupTiles(bool seamless, std::uint32_t width, std::uint32_t height) {
  // The current nodes are hidden before tileNode_ is pointed elsewhere, so tiles of the old mode
  // don't remain on screen.
  for (scene::ISceneNode* n : tileNode_)
    if (n) n->setVisible(false);
  record.canvasWidth = width;
  record.canvasHeight = height;
  record.seamless = seamless ? 1 : 0;
  if (seamless) {
    record.tileWidth = width;
    record.tileHeight = height;
    tileRepeat = TileRepeatCount(record.viewWidth, record.viewHeight, width, height);
    if (scene_) {
      char name[48];
      std::snprintf(name, sizeof name, "msTileSL%u%u", width, height);
      // The name holds the canvas size but not the repeat count, which also depends on the view. A
      // cached mesh could have the wrong number of cells, so it is discarded.
      if (scene::IAnimatedMesh* old = scene_->getMeshCache()->getMeshByName(name)) scene_->getMeshCache()->removeMesh(old);
      for (int i = 0; i < 2; ++i)
        if (tileNode_[i] && tileNode_[i] != plainTile_[i]) tileNode_[i]->remove();
      tileNode_[0] = AddPlaneNode(name, tileRepeat, root_, video::EMT_SOLID);
      tileNode_[1] = AddPlaneNode(name, tileRepeat, root_, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
      if (tileNode_[1]) tileNode_[1]->setPosition(core::vector3df(0, 0, -1));
      if (grid_) {
        grid_->remove();
        grid_ = nullptr;
      }
      if (record.grid) {
        if (scene::IAnimatedMesh* old = scene_->getMeshCache()->getMeshByName("msGrid"))
          scene_->getMeshCache()->removeMesh(old);
        scene::IMeshSceneNode* g = AddPlaneNode("msGrid", tileRepeat, root_, video::EMT_SOLID);
        if (g) {
          g->setMaterialFlag(video::EMF_WIREFRAME, true);
          if (driver_) g->setMaterialTexture(0, driver_->getTexture("NullTexture"));
          // Depth -2 sets the grid apart from the painting at 0 and the overlay at -1.
          g->setPosition(core::vector3df(0, 0, -2));
          grid_ = g;
        }
      }
    }
  } else {
    tileRepeat = 1;
    tileNode_[0] = plainTile_[0];
    tileNode_[1] = plainTile_[1];
  }
  for (scene::ISceneNode* n : tileNode_)
    if (n) n->setVisible(true);
  if (root_) root_->setScale(core::vector3df(record.displayScale, record.displayScale, record.displayScale));
  // Comes last because it works from tileRepeat and tileNode_: the display size, the node scales
  // and the textures depend on them.
  SetCanvasSize(width, height);
}

void Pintle::SetCanvasSize(std::uint32_t width, std::uint32_t height) {
  // Sizes below 2 are refused before any target, node or view is touched.
  if (width < 2 || height < 2) return;
  record.canvasWidth = width;
  record.canvasHeight = height;
  if (driver_) {
    const core::dimension2du size(width, height);
    // The three targets are made once and later resized in place, so the pointers held by
    // materials and members stay the same.
    if (!painting_) {
      painting_ = driver_->addRenderTargetTexture(size, "tqlrt", video::ECF_A8R8G8B8);
      scratch_[0] = driver_->addRenderTargetTexture(size, "rt", video::ECF_A8R8G8B8);
      scratch_[1] = driver_->addRenderTargetTexture(size, "rt", video::ECF_A8R8G8B8);
    } else if (painting_->getSize() != size) {
      for (video::ITexture* t : {painting_, scratch_[0], scratch_[1]})
        if (video::ITextureExt* e = Ext(t)) e->resize(width, height);
    }
    for (video::ITexture* t : {painting_, scratch_[0], scratch_[1]}) ClearTexture(t);
  }
  // The size of the whole tiled surface: a 256-wide canvas repeated 16 times is 4096 wide.
  // ScreenToCanvas and the ring's origin build on it.
  displayWidth = width * tileRepeat;
  displayHeight = height * tileRepeat;
  const core::vector3df scale(f32(width), f32(height), 1.0f);
  for (int i = 0; i < 2; ++i) {
    if (!tileNode_[i]) continue;
    // The first tile shows the painting, the second the guide that DrawGuideStroke renders into
    // scratch_[0].
    tileNode_[i]->setMaterialTexture(0, i == 0 ? painting_ : scratch_[0]);
    tileNode_[i]->setScale(scale);
  }
  if (grid_) grid_->setScale(scale);
  SyncState();
  // A new size also empties the stroke history and ends the kaleidoscope, through the reset.
  ResetView();
}

void Pintle::ResetView() {
  history.Clear();
  SetView({0, 0}, record.displayScale);
  if (ringGroup_) {
    // Puts the group's origin at the display's top left corner, so children can use canvas
    // coordinates with y negated. On an 800x600 display the origin is (-400, 300), and canvas
    // point (100, 50) lands at (-300, 250).
    ringGroup_->setPosition(core::vector3df(-f32(displayWidth) / 2, f32(displayHeight) / 2, -1));
    ringGroup_->setVisible(false);
  }
  kaleidoState = 0;
  // Lets a press outside the ring leave the kaleidoscope again after KaleidoscopeOff turned that
  // off.
  outsideTap = true;
  ClearTexture(ring_[0]);
  ClearCanvas(-1);
}

void Pintle::CreateKaleidoRing() {
  // At least 1, so the ring textures and the disc never get a zero size.
  const std::int32_t r = std::max(record.kaleidoRadius, 1);
  if (scene_) {
    ringGroup_ = scene_->addEmptySceneNode(root_);
    ringGroup_->setPosition(core::vector3df(-f32(displayWidth) / 2, f32(displayHeight) / 2, -1));
    ringGroup_->setVisible(false);
    scene::IMeshSceneNode* disc = AddPlaneNode("mskld", 1, ringGroup_, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
    centre_ = disc;
    // The mesh is one unit wide, so the scale is the diameter: a radius of 150 gives 300, matching
    // the ring textures.
    if (disc) disc->setScale(core::vector3df(f32(2 * r), f32(2 * r), 1));
    if (centre_) {
      if (scene::IAnimatedMesh* ring = scene_->getMesh("res/kldRing.obj")) {
        // The disc node's scale would stretch the outline: it hangs under an
        // unscaled node at the centre.
        scene::ISceneNode* holder = scene_->addEmptySceneNode(ringGroup_);
        scene::IMeshSceneNode* o = scene_->addMeshSceneNode(ring->getMesh(0), holder);
        if (o) {
          // Scales in proportion to the radius, with factor 1 at 50: a radius of 150 gives 3.
          o->setScale(core::vector3df(f32(r) / 50.0f, f32(r) / 50.0f, f32(r) / 50.0f));
          o->setMaterialFlag(video::EMF_LIGHTING, false);
          o->setMaterialFlag(video::EMF_BACK_FACE_CULLING, false);
          o->setPosition(core::vector3df(0, 0, -3.5f));
        }
        outline_ = holder;
      }
      // With an outline, the segments hang under its holder and move with it. SetKaleidoCenter has
      // to tell this group from the outline when it hides the latter.
      segmentGroup_ = scene_->addEmptySceneNode(outline_ ? outline_ : ringGroup_);
    }
  }
  if (driver_) {
    strip_ = driver_->addRenderTargetTexture(core::dimension2du(16, 512), "rt", video::ECF_A8R8G8B8);
    const u32 ring = u32(2 * r);
    ring_[0] = driver_->addRenderTargetTexture(core::dimension2du(ring, ring), "rt", video::ECF_A8R8G8B8);
    ring_[1] = driver_->addRenderTargetTexture(core::dimension2du(ring, ring), "rt", video::ECF_A8R8G8B8);
    ClearTexture(ring_[0]);
    ClearTexture(ring_[1]);
    // Done while the segment group is still empty; the segments made below get ring_[1] instead of
    // the strip.
    if (outline_)
      for (scene::ISceneNode* c : outline_->getChildren()) c->setMaterialTexture(0, strip_);
    if (centre_) centre_->setMaterialTexture(0, ring_[0]);
  }
  segmentCount = std::int32_t(record.ringSegments);
  // The node array holds kMaxSegments, so no more are made, though segmentCount keeps the
  // requested number. Entries never made stay null and are skipped later.
  const int made = std::min<int>(kMaxSegments, std::int32_t(record.ringSegments));
  for (int i = 0; i < made && segmentGroup_; ++i) {
    scene::IMeshSceneNode* s = AddPlaneNode("mskld", 1, segmentGroup_, video::EMT_TRANSPARENT_ALPHA_CHANNEL);
    if (!s) break;
    s->setID(37100 + i);
    s->setScale(core::vector3df(f32(2 * r), f32(2 * r), 1));
    s->setPosition(core::vector3df(0, 0, -0.02f * f32(i)));
    // All segments share one texture; their rotation alone turns a single guide into the full
    // pattern.
    s->setMaterialTexture(0, ring_[1]);
    s->setVisible(false);
    segments_[i] = s;
  }
  // The outline holder and the segments follow the centre node.
  if (centre_ && outline_) outline_->setPosition(centre_->getPosition());
}

// --- kaleidoscope ----------------------------------------------------------------
void Pintle::SetKaleidoCenter(core::vector2df point, bool showOutline) {
  DropLiveStroke();
  kaleidoCenter = point;
  kaleidoState = 2;
  SetKaleidoSegments(segmentCount, 0);
  if (outline_)
    for (scene::ISceneNode* c : outline_->getChildren())
      if (c != segmentGroup_) c->setVisible(showOutline);
}

// The segment count and the centre are kept, so a later SetKaleidoCenter starts with the same
// count.
void Pintle::KaleidoscopeOff() {
  DropLiveStroke();
  kaleidoState = 0;
  outsideTap = false;
  if (ringGroup_) ringGroup_->setVisible(false);
  ClearTexture(ring_[0]);
}

void Pintle::SetKaleidoSegments(std::int32_t count, std::int32_t pattern) {
  // Stored even while the kaleidoscope is off; SetKaleidoCenter applies it when a centre is
  // placed.
  segmentCount = count;
  if (kaleidoState != 2) return;
  // A pattern outside 0 to 2 becomes the nearest valid one, so the lookup and the stored value
  // stay in range.
  const std::uint32_t index = std::uint32_t(std::clamp(pattern, 0, 2));
  brush.head.kldPattern = std::uint16_t(index);
  const char* p = KaleidoPattern(index);
  patternLength = std::int32_t(std::strlen(p));
  for (int i = 0; i < kMaxSegments; ++i) {
    scene::ISceneNode* s = segments_[i];
    if (!s) continue;
    // Also guards the divisions by count further down.
    if (i >= count || count <= 0) {
      s->setVisible(false);
      continue;
    }
    // Index 0 shows all segments. The others repeat their pattern string around the ring, so a
    // string of "10" would show segments 0, 2, 4 and so on. Such a string must not be empty, since
    // its length is the divisor.
    const bool on = index == 0 || p[i % patternLength] == '1';
    s->setVisible(on);
    // Spreads the segments evenly: with a count of 6, segment 1 turns by -60 degrees and segment 5
    // by -300.
    s->setRotation(core::vector3df(0, 0, -f32(i) * 360.0f / f32(count)));
    // Gives each segment a depth of its own between -2.1 and -3.1, so overlapping transparent
    // planes don't share one.
    s->setPosition(core::vector3df(0, 0, -2.1f - f32(i) / f32(count)));
  }
  if (ringGroup_) ringGroup_->setVisible(true);
  // Y is negated because the ring group starts at the top left corner and the scene's y grows
  // upwards.
  const core::vector3df at(kaleidoCenter.X, -kaleidoCenter.Y, 0);
  if (centre_) centre_->setPosition(at);
  if (outline_) outline_->setPosition(at);
  DrawPatternStrip();
}

// Draws the texture worn by the ring's outline: a grey strip with a white line at each segment
// border. With 6 segments the integer division puts lines at 0, 85, 170, 256, 341, 426 and 512.
void Pintle::DrawPatternStrip() {
  if (!driver_ || !strip_) return;
  ClearTexture(strip_, video::SColor(0xC0C0C0C0u));
  // Leaves a plain strip and avoids dividing by zero.
  if (segmentCount <= 0) return;
  driver_->setRenderTarget(strip_, false, false);
  for (std::int32_t j = 0; j <= segmentCount; ++j) {
    const s32 y = s32(j * 512 / segmentCount);
    driver_->draw2DLine(core::position2di(0, y), core::position2di(16, y), video::SColor(0xFFFFFFFFu));
  }
  driver_->setRenderTarget(nullptr, false, false);
}

// --- brushes ---------------------------------------------------------------------
bool Pintle::SelectBrush(std::int32_t category, std::int32_t index, bool builtInPreset, std::int32_t pen,
                         bool refreshUi) {
  brush.textStroke = 0;
  if (!builtInPreset) {
    BrushLibrary& lib = GetBrushLibrary();
    // The index is checked against the count of its own category, and only after the category has
    // proved valid.
    if (category < 0 || category >= BrushLibrary::kCategories || index < 0 || index >= lib.counts[category])
      return false;
    const StrokeFileRecord& e = lib.entries[category][index];
    brush.head.CopyBrushPart(e);
    if (record.libraryOptions) {
      if (kaleidoState == 0) brush.head.ringSpin = 0.0f;
      brush.head.brushRotMul = e.brushRotMul;
      brush.head.morphSpeedMul = e.morphSpeedMul;
      brush.head.hueSpeedMul = e.hueSpeedMul;
      // Takes just the sync bit from the library entry and keeps the other flags, such as wrap,
      // which belong to the canvas rather than the brush.
      brush.head.strokeFlags = std::uint8_t((brush.head.strokeFlags & ~StrokeFileRecord::kFlagSyncSpeed) |
                                            (e.strokeFlags & StrokeFileRecord::kFlagSyncSpeed));
    }
    builtIn = false;
  } else if (index < 0 || index >= 21) {
    brush.head.ResetBrushPart();
    builtIn = false;
  } else {
    const Preset& p = kPresets[index];
    // Clears the leading kBrushBytes of the head and leaves the rest as it was. This relies on the
    // brush fields standing first in a plain record.
    std::memset(static_cast<void*>(&brush.head), 0, StrokeFileRecord::kBrushBytes);
    brush.head.pid = pen;
    brush.head.rotWord = p.rot;
    brush.head.rotsc = p.rotsc;
    brush.head.morphWord = p.morph;
    brush.head.hueWord = p.hue;
    brush.head.optionBits = p.options;
    builtIn = true;
  }
  if (refreshUi && tools_) {
    tools_->setBrush(&brush);
    tools_->syncBrushControls(true);
  }
  // Slot 0 remembers the last brush that isn't text. ApplyBrushToStroke returns to it when text
  // mode ends.
  brushSlots[0] = brush;
  if (brush.head.st == 10) SetShape(0);
  SyncState();
  return true;
}

void Pintle::SetShape(std::uint32_t shape) {
  brush.head.st = shape;
  // With textStroke 2 the stroke becomes an image stroke, and the hue word and the three speeds
  // are zeroed. Other modes only lose the image mark and keep those values.
  if (brush.textStroke == 2) {
    brush.imageStroke = 1;
    brush.head.hueWord = 0;
    brush.head.brushRotMul = 0.0f;
    brush.head.morphSpeedMul = 0;
    brush.head.hueSpeedMul = 0;
  } else {
    brush.imageStroke = 0;
  }
  if (tools_) {
    tools_->showImagePanel(brush.textStroke == 2);
    tools_->syncBrushControls(true);
  }
}

void Pintle::SelectTextBrush() {
  brush.textStroke = 1;
  if (!tools_) return;
  const std::vector<FontStyle>* items = tools_->textStyleItems();
  // The style at index 1 is the one used, so a list with fewer than two entries can't supply it.
  // textStroke is already 1 by then and stays so.
  if (!items || items->size() < 2) return;
  tools_->selectTextTab();
  SetTextBrushStyle((*items)[1], true);
  tools_->syncBrushControls(true);
  brush.imageStroke = 0;
  if (brush.head.st == 10)
    SetShape(0);
  else
    tools_->syncBrushControls(true);
}

void Pintle::SetTextBrushStyle(const FontStyle& style, bool updateBuilder) {
  // The argument can refer into the tools' own list, as it does from SelectTextBrush. The copy
  // stays valid whatever the calls below do to that list.
  const FontStyle copy = style;
  SetTextBrush(nullptr, &copy, false);
  lastText.clear();
  if (tools_) {
    tools_->drawStylePreview(copy);
    tools_->syncBrushControls(true);
    if (updateBuilder) tools_->setBuilderStyle(copy);
  }
}

// --- state file ------------------------------------------------------------------
bool Pintle::ApplyCanvasState(PintleInitRecord& rec, std::string_view bytes) {
  // Only the exact size is accepted, so the fixed offsets below stay within the data. On false,
  // rec is unchanged.
  if (bytes.size() != kStateFileSize) return false;
  for (std::size_t i = 0; i < rec.userOptions.size(); ++i) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data()) + kUserOptionsOffset + 4 * i;
    // The words are put together byte by byte, lowest first, which works for any host byte order
    // or alignment. Bytes 2C 01 00 00 give 300.
    rec.userOptions[i] = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
                         std::uint32_t(b[3]) << 24;
  }
  // Option 4 can only switch stroke caching off; a nonzero value leaves the caller's setting.
  if (rec.userOptions[4] == 0) rec.cacheStrokes = 0;
  return true;
}

// A missing agent, an unreadable file or a wrong size leaves the record's options as they came
// from init.
void Pintle::LoadCanvasState() {
  IFileAgent* agent = GetFileAgent();
  if (!agent) return;
  const std::wstring path = agent->LocalPathBuffer(L"Pintle.dat");
  std::string bytes;
  // One byte more than the image: a longer file reads as too long.
  bool read = false;
  if (fileSystem_) {
    if (io::IReadFile* f = fileSystem_->createAndOpenFile(vp::WideToUtf8(path).c_str())) {
      const long size = f->getSize();
      if (size >= 0 && size <= long(kStateFileSize) + 1) {
        bytes.assign(std::size_t(size), '\0');
        // An empty file counts as read and then fails the size test; a short read counts as a
        // failure.
        read = size == 0 || f->read(bytes.data(), u32(size)) == s32(size);
      }
      f->drop();
    }
  } else {
    read = SUCCEEDED(vp::ReadFileBytes(vp::PathFromWide(path), bytes, kStateFileSize + 1));
  }
  if (read && ApplyCanvasState(record, bytes)) storedRecord.userOptions = record.userOptions;
}

// --- per frame -------------------------------------------------------------------
void Pintle::Update() {
  if (tools_) tools_->runPostedWork();
  // Text mode works with a single segment. Once the count is 1 this test fails, so the controls
  // aren't refreshed again on each frame.
  if (tools_ && tools_->textTabCurrent() && tools_->textOption() && segmentCount >= 2) {
    SetKaleidoSegments(1, 0);
    tools_->setKaleidoIndex(0);
    tools_->syncBrushControls(true);
  }
  // The animation pauses during a stroke, so the painting isn't redrawn under the live guide.
  if (animated && !stroking) {
    // The clock is in seconds: 30 seconds at a phaseSpeed of 2 give a phase of 1.
    phase = clock() / 60.0f * phaseSpeed;
    SyncState();
    ClearCanvas(-1);
  } else if ((!animated && wasAnimated_) || std::fabs(phase) > 0.1f) {
    phase = 0.0f;
    SyncState();
    ClearCanvas(-1);
  }
  wasAnimated_ = animated;
}

// --- online pages ----------------------------------------------------------------
std::wstring Pintle::LibraryPageUri(bool artFont) const {
  std::wstring base;
  if (GlobalSettings) {
    const Json::Value& v = (*GlobalSettings)["pintleLibBaseUrl"];
    // A setting of another type is ignored, which leaves the base empty and the result with it;
    // callers take an empty address to mean no page.
    if (v.isString()) base = vp::Utf8ToWide(v.asString());
  }
  if (base.empty()) return {};
  std::wstring uri = base;
  // A base that already has a query is extended with an ampersand instead of starting a second
  // one.
  uri += base.find(L'?') == std::wstring::npos ? L'?' : L'&';
  uri += L"sch=";
  // The suffix joins the name before encoding, so both form one value, and characters such as & in
  // the name can't split the query.
  PercentEncode(uri, record.name + (artFont ? L"af" : L""));
  uri += artFont ? L"&flt=t&dx=" : L"&flt=d&d=";
  PercentEncode(uri, L"I" + g_AppRuntimeInfo.LinkTag);
  return uri;
}

void Pintle::OpenBrushLibraryPage() {
  const std::wstring uri = LibraryPageUri(false);
  // Without a configured address there is neither a launch nor a message.
  if (uri.empty()) return;
  if (vp::QoSysUtil* sys = vp::GetSysUtil()) sys->LaunchUri(uri);
  if (record.timedMessage) record.timedMessage(L"Opening browser to library... (better use IE)", 5.0f);
}

void Pintle::OpenArtFontLibraryPage() {
  const std::wstring uri = LibraryPageUri(true);
  if (uri.empty()) return;
  if (vp::QoSysUtil* sys = vp::GetSysUtil()) sys->LaunchUri(uri);
  if (record.timedMessage) record.timedMessage(L"Opening browser to library... (better use IE)", 5.0f);
}
