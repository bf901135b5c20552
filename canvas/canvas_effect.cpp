/*
 * Collects the dabs of a brush stroke as quads, works out their rotation, size and colour phases
 * and draws them, or lays text along the stroke's path. A live effect runs BuildTechniques once,
 * then per stroke BeginStroke, AddDab, PrepareDabs or PrepareTextDabs, and DrawDabs or
 * DrawTextDabs. MakeCache copies the finished vertices into a buffer for DrawCached, which
 * refreshes the time terms, or DrawCachedText. Between BeginReplay and EndReplay, neighbouring
 * cached strokes with the same settings share one draw call. Technique ids, quad indices and the
 * replay list are process-wide.
 */
#include "canvas/canvas_effect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "canvas/pens.h"
#include "engine/driver/d3d11_driver.h"
#include "engine/driver/material_renderers.h"
#include "platform/core/random.h"
#include "services/text_helpers.h"

namespace vp::canvas {
// The technique programs (GLSL), built into the library from assets/shaders.
extern const char* const kCanvasEffectGlsl;
}  // namespace vp::canvas

using namespace irr;
using video::CD3D11Driver;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = 0.01745329f;

CanvasEffectState g_defaultState;
CanvasEffectState* g_state = nullptr;

// Process-wide: the technique ids and the shared quad index list.
std::int32_t g_techniqueIds[int(CanvasTechnique::Count)] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::vector<std::uint32_t> g_indices;

// The replaying forms of the four coloured dab techniques (FLNormal .. RotH).
constexpr int kReplayTechniques = 4;
// Indexed by CanvasTechnique, so these four must stay in the order of the first four techniques.
std::int32_t g_replayIds[kReplayTechniques] = {-1, -1, -1, -1};
const char* const kReplayNames[kReplayTechniques] = {"TechFLNormalRun", "TechRotRun", "TechFLNormalHRun",
                                                     "TechRotHRun"};

// The redraw in progress: its strokes in drawing order and the next one's place.
std::vector<StrokeRecord*> g_replay;
std::size_t g_replayNext = 0;
std::size_t g_cachedDraws = 0;

const char* const kTechniqueNames[int(CanvasTechnique::Count)] = {
    "TechFLNormal", "TechRot", "TechFLNormalH", "TechRotH", "TechRotModHue", "Tech2TexMul", "TechSpecularCover",
    "TechSpecularCoverRot"};

// Builds a program text as a header of defines plus the common source, and keeps it for reuse. A
// text is found again by its header, whose last line ends in a newline, so VS_ROT does not match
// VS_ROT_H. The texts sit behind unique_ptr so that the pointers handed out stay valid when the
// vector grows.
FxUtil::ShaderBlob Program(const char* name, bool replay = false) {
  static std::vector<std::unique_ptr<std::string>> texts;  // blobs live as long as the process
  std::string head = "#version 450 core\n";
  if (replay) head += "#define DAB_BATCH " + std::to_string(CanvasEffect::kReplayBatch) + "\n";
  head += std::string("#define ") + name + " 1\n";
  for (const auto& t : texts)
    if (t->compare(0, head.size(), head) == 0) return {t->c_str(), t->size()};
  auto s = std::make_unique<std::string>(head);
  *s += vp::canvas::kCanvasEffectGlsl;
  texts.push_back(std::move(s));
  return {texts.back()->c_str(), texts.back()->size()};
}

// Copies the bits instead of converting: 1 is stored as 0x00000001, not as 1.0f (0x3F800000).
void SetUint(float& slot, std::uint32_t v) { std::memcpy(&slot, &v, 4); }

// Output order is red, green, blue, alpha: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void ColourToFloats(std::uint32_t argb, float* out) {
  out[0] = float((argb >> 16) & 0xFF) / 255.0f;
  out[1] = float((argb >> 8) & 0xFF) / 255.0f;
  out[2] = float(argb & 0xFF) / 255.0f;
  out[3] = float(argb >> 24) / 255.0f;
}

// Angle in degrees from 0 up to but not including 360, with y turned round because it grows
// downwards on the canvas: (0, -1) gives 90. The last test catches a tiny negative angle that
// rounds to 360 when 360 is added.
double DirectionAngleOf(float x, float y) {
  double a = std::atan2(-double(y), double(x)) * 180.0 / 3.14159265358979323846;
  if (a < 0) a += 360.0;
  if (a >= 360.0) a -= 360.0;
  return a;
}

// Grows the shared list and keeps what is there; quad 1 gets 4, 5, 6, 4, 6, 7. Growing can move
// the storage, so callers must take g_indices.data() after this call.
void EnsureIndices(std::uint32_t quads) {
  if (g_indices.size() >= std::size_t(quads) * 6) return;
  const std::size_t from = g_indices.size() / 6;
  g_indices.resize(std::size_t(quads) * 6);
  for (std::size_t q = from; q < quads; ++q) {
    const std::uint32_t b = std::uint32_t(q * 4);
    const std::uint32_t idx[6] = {b, b + 1, b + 2, b, b + 2, b + 3};
    std::memcpy(&g_indices[q * 6], idx, sizeof idx);
  }
}

// The 24 bytes per quad are six 4-byte indices. The caller owns the returned buffer and must drop
// it.
video::IHardwareBuffer* MakeIndexBuffer(CD3D11Driver* driver, std::uint32_t quads, u32 access) {
  EnsureIndices(quads);
  return driver->createBuffer(2, access, quads * 24, 4, g_indices.data());
}

}  // namespace

CanvasEffectState& CurrentCanvasEffectState() { return g_state ? *g_state : g_defaultState; }
// The state is not owned: it must outlive its use here, and null goes back to the default state.
void SetCurrentCanvasEffectState(CanvasEffectState* state) { g_state = state; }

const char* CanvasTechniqueName(CanvasTechnique t) {
  const int i = int(t);
  return i >= 0 && i < int(CanvasTechnique::Count) ? kTechniqueNames[i] : "";
}

const char* KaleidoPattern(std::uint32_t index) {
  // The index is capped at 2, so a larger one gives the last pattern.
  static const char* const patterns[3] = {"111", "110", "110"};
  return patterns[std::min<std::uint32_t>(index, 2)];
}

std::int32_t CanvasEffect::TechniqueId(CanvasTechnique t) {
  const int i = int(t);
  return i >= 0 && i < int(CanvasTechnique::Count) ? g_techniqueIds[i] : -1;
}

// Forgets the ids without touching the driver. Until BuildTechniques fills them again TechniqueId
// gives -1, and SetupPass then sets no material.
void CanvasEffect::ResetTechniques() {
  std::fill(std::begin(g_techniqueIds), std::end(g_techniqueIds), -1);
  std::fill(std::begin(g_replayIds), std::end(g_replayIds), -1);
}

std::size_t CanvasEffect::CachedDrawCount() { return g_cachedDraws; }

namespace {
// Sum of cachedBytes_ over the living caches: the copying constructor adds its share and the
// destructor takes the same amount off.
std::atomic<std::size_t> g_allCachedBytes{0};
}  // namespace

std::size_t CanvasEffect::CachedBytesInAll() { return g_allCachedBytes.load(); }

// Works out the size before anything is allocated, so MakeCache can refuse early. 100 dab quads of
// 176 bytes, held twice, come to 35200 bytes, plus the recorded positions.
std::size_t CanvasEffect::CacheBytesFor(const CanvasEffect& live, const StrokeRecord& stroke) {
  std::size_t bytes = live.recorded_.size() * sizeof(StrokePoint);
  if (stroke.textStroke == 1) return bytes + live.text_.size() * sizeof(TextVertex);
  const std::size_t quads =
      std::min<std::size_t>(std::size_t(std::max(live.drawnCount_, 0)), live.usedList().size() / 4);
  // The vertex buffer and the replay copy of the same vertices.
  return bytes + 2 * quads * 4 * sizeof(DabVertex);
}

// Gives null when there is no stroke, when this cache alone would pass its own budget or when it
// would push the sum of all caches over theirs.
std::shared_ptr<CanvasEffect> CanvasEffect::MakeCache(const CanvasEffect& live, StrokeRecord* stroke) {
  if (!stroke) return nullptr;
  const std::size_t bytes = CacheBytesFor(live, *stroke);
  if (bytes > kStrokeCacheBudget || g_allCachedBytes.load() + bytes > kAllCachesBudget) return nullptr;
  return std::make_shared<CanvasEffect>(live, stroke);
}

// The list must be in the order in which DrawCached will be called, because DrawReplayRun searches
// forward from the last place found. The strokes are borrowed and must live until EndReplay.
void CanvasEffect::BeginReplay(std::vector<StrokeRecord*> strokes) {
  g_replay = std::move(strokes);
  g_replayNext = 0;
}

void CanvasEffect::EndReplay() {
  // A stroke covered by a run whose own DrawCached never came still carries the flag; left set, it
  // would swallow that stroke's next draw.
  for (StrokeRecord* s : g_replay)
    if (s && s->cache) s->cache->covered_ = false;
  g_replay.clear();
  g_replayNext = 0;
}

CanvasEffect::CanvasEffect(CD3D11Driver* driver) : driver_(driver) {
  for (auto& l : material_.TextureLayer) {
    l.TextureWrapU = l.TextureWrapV = video::ETC_CLAMP;
  }
  material_.Lighting = false;
  material_.ZBuffer = video::ECFN_NEVER;
  material_.ZWriteEnable = false;
  BuildTechniques();
}

// Makes a cache from a live effect: settings and constants are copied, the vertices go into a
// buffer of its own. Text and dab strokes fill different members, so a cache must be drawn by the
// method that fits its stroke.
CanvasEffect::CanvasEffect(const CanvasEffect& live, StrokeRecord* stroke)
    : driver_(live.driver_),
      material_(live.material_),
      targetW_(live.targetW_),
      targetH_(live.targetH_),
      halfPenW_(live.halfPenW_),
      halfPenH_(live.halfPenH_),
      dabColor_(live.dabColor_),
      lastPen_(live.lastPen_),
      lastSpecular_(live.lastSpecular_),
      stroke_(stroke),
      recorded_(live.recorded_),
      constants_(live.constants_),
      technique_(live.technique_),
      premultiply_(live.premultiply_) {
  textTileLimit = live.textTileLimit;
  if (stroke && stroke->textStroke == 1) {
    text_ = live.text_;
    if (text_.size() > 1 && stroke->text) {
      // Live coordinates count in a shared tile of 2048 by 128, while the stroke's own tile has
      // its own size. For a tile of 512 by 64 the factors are 4 and 2, so a live (0.25, 0.5)
      // becomes (1, 1).
      const float su = stroke->text->tileWidth > 0 ? 2048.0f / float(stroke->text->tileWidth) : 1.0f;
      const float sv = stroke->text->tileHeight > 0 ? 128.0f / float(stroke->text->tileHeight) : 1.0f;
      for (auto& v : text_) {
        v.TCoords.X *= su;
        v.TCoords.Y *= sv;
      }
    }
    if (driver_ && !text_.empty()) {
      vertexBuffer_ = driver_->createBuffer(1, 2, u32(text_.size() * sizeof(TextVertex)), sizeof(TextVertex),
                                            text_.data());
      // The vertices stay on this side only when no buffer could be made; DrawCachedText then
      // draws from them.
      if (vertexBuffer_) text_.clear();
    }
  } else {
    drawnCount_ = live.drawnCount_;
    const std::vector<DabVertex>& used = live.usedList();
    // Limited to the quads really present in the list, so that the buffer creation below cannot
    // read past its end.
    const std::size_t quads = std::min<std::size_t>(std::size_t(std::max(drawnCount_, 0)), used.size() / 4);
    drawnCount_ = std::int32_t(quads);
    if (driver_ && quads > 0)
      vertexBuffer_ = driver_->createBuffer(1, 2, u32(quads * 176), sizeof(DabVertex), used.data());
    // A copy is kept beside the buffer because DrawReplayRun joins the vertices of several caches
    // into one new buffer.
    if (vertexBuffer_) replayVertices_.assign(used.begin(), used.begin() + std::ptrdiff_t(quads * 4));
  }
  // What it holds: its vertex buffer, the vertices kept on this side and the recorded positions.
  cachedBytes_ = (vertexBuffer_ ? std::size_t(vertexBuffer_->getSize()) : 0) +
                 replayVertices_.size() * sizeof(DabVertex) + text_.size() * sizeof(TextVertex) +
                 recorded_.size() * sizeof(StrokePoint);
  g_allCachedBytes += cachedBytes_;
}

CanvasEffect::~CanvasEffect() {
  // Takes off exactly what the constructor added, so cachedBytes_ must not change in between.
  g_allCachedBytes -= cachedBytes_;
  if (vertexBuffer_) vertexBuffer_->drop();
  if (ownIndexBuffer_) ownIndexBuffer_->drop();
  if (runBuffer_) runBuffer_->drop();
  if (runIndexBuffer_) runIndexBuffer_->drop();
}

// Registers the programs with the driver or finds them again, then sizes the dab list and the
// shared indices for the budget. Without a driver just the lists are set up. A change of the
// budget needs this call again, since AddDab never goes past the list made here.
void CanvasEffect::BuildTechniques() {
  CanvasEffectState& st = CurrentCanvasEffectState();
  if (driver_) {
    const auto screen = driver_->getScreenSize();
    targetW_ = float(screen.Width);
    targetH_ = float(screen.Height);
    static const char* const vs[int(CanvasTechnique::Count)] = {"VS_FLNORMAL", "VS_ROT",  "VS_FLNORMAL_H",
                                                                "VS_ROT_H",    "VS_ROT",  "VS_2TEXMUL",
                                                                "VS_SPEC",     "VS_SPEC_ROT"};
    // The last name in the table stands for all eight: the loop registers it last, so finding it
    // means the others were added before.
    if (driver_->findMaterialRenderer("TechSpecularCoverRot") < 0) {
      static const char* const ps[int(CanvasTechnique::Count)] = {"PS_TEXCOLOR", "PS_TEXCOLOR", "PS_TEXCOLOR",
                                                                  "PS_TEXCOLOR", "PS_MODHUE",   "PS_2TEXMUL",
                                                                  "PS_SPEC",     "PS_SPEC"};
      for (int i = 0; i < int(CanvasTechnique::Count); ++i) {
        auto fx = std::make_shared<FxUtil::FxBase>(driver_->device());
        fx->CreateVertexShader(Program(vs[i]));
        fx->CreatePixelShader(Program(ps[i]));
        g_techniqueIds[i] = driver_->addImageProcessingMaterial(fx, kTechniqueNames[i]);
      }
    } else {
      for (int i = 0; i < int(CanvasTechnique::Count); ++i)
        g_techniqueIds[i] = driver_->findMaterialRenderer(kTechniqueNames[i]);
    }
    for (int i = 0; i < kReplayTechniques; ++i) {
      g_replayIds[i] = driver_->findMaterialRenderer(kReplayNames[i]);
      if (g_replayIds[i] >= 0) continue;
      auto fx = std::make_shared<FxUtil::FxBase>(driver_->device());
      // A replay form takes the vertex program of the technique with the same index, with the
      // batch define added; the pixel program is the one the four plain forms use.
      fx->CreateVertexShader(Program(vs[i], true));
      fx->CreatePixelShader(Program("PS_TEXCOLOR"));
      g_replayIds[i] = driver_->addImageProcessingMaterial(fx, kReplayNames[i]);
    }
  }
  const std::uint32_t budget = std::max<std::uint32_t>(st.dabBudget, 1);
  dabs_.assign(std::size_t(budget) * 4, DabVertex());
  copies_.clear();
  copies_.reserve(std::size_t(budget) * 4);
  HiResCounterBase = QueryHiResCounter();
  // Cleared first, because EnsureIndices only grows and a smaller budget would otherwise keep the
  // longer list.
  g_indices.clear();
  EnsureIndices(budget);
  recorded_.clear();
  static const float uv[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // The texture corners are written once here and stay for later strokes: AddDab and SetCorner set
  // the other vertex fields but not TCoords.
  for (std::size_t i = 0; i < dabs_.size(); ++i) dabs_[i].TCoords.set(uv[i % 4][0], uv[i % 4][1]);
}

// Resets what the last stroke left in counts, technique, text and constants. It must run before
// the first AddDab, which needs the stroke and the half pen size set here.
void CanvasEffect::BeginStroke(StrokeRecord* stroke, std::int32_t targetWidth, std::int32_t targetHeight,
                               std::uint32_t penWidth, std::uint32_t penHeight) {
  dabCount_ = 0;
  drawnCount_ = 0;
  targetW_ = float(targetWidth);
  targetH_ = float(targetHeight);
  halfPenW_ = float(penWidth) / 2.0f;
  halfPenH_ = float(penHeight) / 2.0f;
  stroke_ = stroke;
  dabColor_ = stroke ? stroke->head.color1 : 0xFFFFFFFFu;
  technique_ = CanvasTechnique::FLNormal;
  text_.clear();
  usedTextWidth_ = 0;
  // With recording off, the positions of an earlier stroke stay in the list.
  if (CurrentCanvasEffectState().recordDabs) recorded_.clear();
  constants_ = CanvasConstants();
  constants_.c[0][0] = targetW_;
  constants_.c[0][1] = targetH_;
  constants_.c[1][3] = 1.0f;
  constants_.c[2][0] = 0.0f;
  // The same pair as the default case of the morph switch in PrepareDabs, so a stroke without a
  // morph starts from it.
  constants_.c[2][1] = kPi / 2.0f;
  constants_.c[3][3] = 1.0f;
  constants_.c[6][1] = constants_.c[6][2] = 1.0f;
  constants_.c[7][0] = 1.0f;
  if (stroke) {
    ColourToFloats(stroke->head.color1, constants_.c[4]);
    ColourToFloats(stroke->head.color2, constants_.c[5]);
  }
  premultiply_ = false;
  batches_ = 0;
  usedCopies_ = false;
}

// The corner's place on the canvas is not worked out here. Pos holds the corner's signs and the
// half size, Normal the centre and the rotation, so later steps can move, turn or scale a dab by
// changing a single field in its four vertices. The corners run in the order of the texture
// corners set in BuildTechniques.
void CanvasEffect::SetCorner(DabVertex* q, float cx, float cy, float half, float rotation, float footprint) {
  static const float px[4] = {-1, 1, 1, -1}, py[4] = {-1, -1, 1, 1};
  for (int j = 0; j < 4; ++j) {
    q[j].Pos.set(px[j] * footprint, py[j], half);
    q[j].Normal.set(cx, cy, rotation);
  }
}

// Adds one dab at a canvas position unless it lies out of reach or the budget is full. The
// position is recorded before these tests, so the recorded list can be longer than the dab list.
void CanvasEffect::AddDab(float x, float y) {
  CanvasEffectState& st = CurrentCanvasEffectState();
  if (st.recordDabs) recorded_.push_back({x, y});
  if (!stroke_) return;
  const StrokeFileRecord& h = stroke_->head;
  if (h.IsKaleido()) {
    const float R = float(st.kaleidoRadius), q = float(st.kaleidoReach);
    // The distance is compared squared, so kaleidoReach scales the square: a reach of 4 allows
    // twice the radius. The position then moves into the ring target, whose centre is (R, R): with
    // R = 100 and a centre of (300, 200), the point (310, 200) becomes (110, 100).
    const float dx = x - h.kldCenterX, dy = y - h.kldCenterY;
    if (dx * dx + dy * dy > q * R * R) return;
    x += R - h.kldCenterX;
    y += R - h.kldCenterY;
  }
  if (!h.IsKaleido() && !h.IsWrap()) {
    // A margin of 64 pixels keeps dabs whose centre lies just outside the canvas. Wrapped strokes
    // skip the test because DrawDabs brings their dabs back inside.
    const float W = float(st.canvasWidth), H = float(st.canvasHeight);
    if (x < -64.0f || x > W + 64.0f || y < -64.0f || y > H + 64.0f) return;
  }
  // Tested against both limits, since the state's budget may have grown after the list was
  // allocated.
  if (std::uint32_t(dabCount_) >= std::min<std::uint32_t>(st.dabBudget, std::uint32_t(dabs_.size() / 4))) return;
  DabVertex* q = &dabs_[std::size_t(dabCount_) * 4];
  const float footprint = h.penFootprint <= 0.001f ? 1.0f : h.penFootprint;
  SetCorner(q, x, y, h.sizeScale * halfPenW_, 0.0f, footprint);
  std::uint32_t colour = h.color1;
  const PenRow* row = FindPenRow(st.currentPen, st.builtInPens);
  // A pen that takes no colour is drawn with white and keeps the alpha: 0x80FF0000 becomes
  // 0x80FFFFFF.
  if (row && !row->takesColor) colour = (colour & 0xFF000000u) | 0x00FFFFFFu;
  for (int j = 0; j < 4; ++j) {
    q[j].Color = video::SColor(colour);
    q[j].TCoords2.set(float(dabCount_), 0.0f);
  }
  ++dabCount_;
  ++stroke_->dabCount;
}

// Turns the raw dabs into their final form, after the last AddDab and before DrawDabs. The steps
// build on each other: rotation picks the technique that hue then swaps for its H form, and the
// morph rate feeds the hue rate. Call it once per stroke, since the morph step scales the dab
// sizes in place.
void CanvasEffect::PrepareDabs() {
  if (!stroke_) return;
  StrokeRecord& s = *stroke_;
  const StrokeFileRecord& h = s.head;
  const std::int32_t n = dabCount_;
  // Stored in tenths: 15 gives a factor of 1.5, and 0 means no change.
  const float k = h.divOvrrX10 == 0 ? 1.0f : float(h.divOvrrX10) / 10.0f;
  const float z = h.sizeScale;
  // 1. An image stamp: dab 0 becomes the whole stamp, turned towards dab 1.
  if (h.st == 10) {
    if (n < 2) {
      dabCount_ = 0;  // a stamp needs two points
      return;
    }
    // Index 4 is the first vertex of dab 1. The distance between the two centres becomes the half
    // size. A drag straight down has the direction 270, so the rotation is -360 degrees, which is
    // no turn; dabs after the second are ignored.
    const float dx = dabs_[4].Normal.X - dabs_[0].Normal.X, dy = dabs_[4].Normal.Y - dabs_[0].Normal.Y;
    const float half = std::sqrt(dx * dx + dy * dy);
    const float rot = -float(DirectionAngleOf(dx, dy) + 90.0) * kDegToRad;
    for (int j = 0; j < 4; ++j) {
      dabs_[j].Pos.Z = half;
      dabs_[j].Normal.Z = rot;
    }
    technique_ = CanvasTechnique::Rot;
    premultiply_ = false;
    dabCount_ = 1;
    return;
  }
  // 2.
  if (n < 2) return;
  // 3.
  premultiply_ = h.Pma();
  // 4. Rotation.
  if (h.rotWord != 0) {
    technique_ = CanvasTechnique::Rot;
    // The field runs from 0 to 15, so the amplitude runs from 1/16 to 1 and is never 0.
    const float a = float(h.RotAmp() + 1) / 16.0f;
    const float v = z != 0.0f ? h.rotsc / z / 360.0f * k : 0.0f;
    // Drawn once for the stroke, so its dabs share one random start. A fixed start counts in
    // 256ths of a turn: 64 is 90 degrees.
    const float start = h.RotRandomStart() ? 2.0f * kPi * float(vp::Rand15()) / 32767.0f
                                           : float(h.RotStart()) * 360.0f / 256.0f * kDegToRad;
    auto centre = [&](std::int32_t i) { return core::vector2df(dabs_[i * 4].Normal.X, dabs_[i * 4].Normal.Y); };
    for (std::int32_t i = 0; i < n; ++i) {
      float r = 0.0f;
      // Type 1 turns on steadily from dab to dab, type 2 swings to and fro by at most a full turn
      // times a.
      if (h.RotType() == 1) r = float(i) * v * 2.0f * a * kPi;
      if (h.RotType() == 2) r = std::sin(float(i) * v) * 2.0f * a * kPi;
      float p = 0.0f;
      if (h.RotPath()) {
        core::vector2df d;
        // The first dabs look ahead by up to four dabs, as the path between two close points is
        // unsteady; the later ones look back by one. With n = 3, dabs 0 and 1 both aim at dab 2,
        // and dab 2 takes its direction from dab 1.
        if (i < std::min(n - 1, 5))
          d = centre(i + std::min(n - i - 1, 4)) - centre(i);
        else
          d = centre(i) - centre(i - 1);
        p = std::atan2(d.Y, d.X);
        // Two dabs on the same spot also give 0, so the step to the next dab is tried. A path that
        // runs straight to the right gives 0 again, and nothing changes.
        if (p == 0.0f && i < n - 1) {
          const core::vector2df e = centre(i + 1) - centre(i);
          p = std::atan2(e.Y, e.X);
        }
      }
      // Odd dabs mirror the running rotation alone; the start angle and the path direction keep
      // their sign.
      const float sign = (h.RotSymmetry() && (i % 2) == 1) ? -1.0f : 1.0f;
      const float rot = sign * r + start + p;
      for (int j = 0; j < 4; ++j) dabs_[std::size_t(i) * 4 + j].Normal.Z = rot;
    }
  }
  // 5.
  s.morphRate = 1.0f;
  // The size comes from the field or, when that is 0, from the pen: 64 pixels give T = 4.
  std::uint32_t T = h.PpbtSize() != 0 ? h.PpbtSize() : s.penWidth / 16;
  if (T == 0) T = 1;  // a pen narrower than 16 px: the step formulas divide by T
  const float tl = float(h.MorphTLen() + 1) / 16.0f;
  // Shared by the morph and hue steps below. A MorphTLen of 15 makes tl 1, and with T = 4 the base
  // is 26.1 * 4 = 104.4; the 0.5 keeps it above zero for the divisions.
  const float base = (tl * tl * 256.0f * 0.1f + 0.5f) * float(T);
  // 6. Morph.
  if (h.MorphType() != 0) {
    SetUint(constants_.c[1][0], h.MorphType());
    switch (h.MorphType()) {
      case 1: constants_.c[2][0] = kPi; constants_.c[2][1] = 0.0f; break;
      case 2: constants_.c[2][0] = kPi / 2.0f; constants_.c[2][1] = 0.0f; break;
      case 3: constants_.c[2][0] = kPi / 2.0f; constants_.c[2][1] = kPi / 2.0f; break;
      default: constants_.c[2][0] = 0.0f; constants_.c[2][1] = kPi / 2.0f; break;
    }
    // The pads are sixteenths: a start and an end of 4 each give an offset of 0.25 and a length of
    // 0.5.
    constants_.c[1][2] = float(h.MorphPadStart()) / 16.0f;
    constants_.c[1][3] = 1.0f - float(h.MorphPadEnd()) / 16.0f - constants_.c[1][2];
    float b = z != 0.0f ? 0.1f / base / z * k : 0.0f;
    // A set MorphT spreads that number over the whole stroke, however long: 2 over 100 dabs is
    // 0.02 per dab.
    if (h.MorphT() != 0) b = float(h.MorphT()) / float(n);
    s.morphRate = h.SyncSpeed() ? 10.0f * b : 1.0f;
    for (std::int32_t i = 0; i < n; ++i) {
      // u runs from 0 at the first dab to 1 at the last. MorphTotal 1 and 3 grow the dabs along
      // the stroke, 2 and 4 shrink them, by a sine or in a straight line.
      const float u = n > 1 ? float(i) / float(n - 1) : 0.0f;
      float g = 1.0f;
      switch (h.MorphTotal()) {
        case 0: g = 1.0f; break;
        case 1: g = std::sin(u * kPi / 2.0f); break;
        case 2: g = std::sin((1.0f - u) * kPi / 2.0f); break;
        case 3: g = u; break;
        case 4: g = 1.0f - u; break;
        default: g = 1.0f; break;
      }
      for (int j = 0; j < 4; ++j) {
        DabVertex& d = dabs_[std::size_t(i) * 4 + j];
        // Replaces the dab's index, which AddDab had put there.
        d.TCoords2.X = b * float(i);
        if (h.MorphTotal() != 0) d.Pos.Z *= g;
      }
    }
  }
  // 7.
  s.hueRate = h.SyncSpeed() ? s.morphRate / float(h.HueTLen() + 1) : 1.0f;
  SetUint(constants_.c[3][0], 0);
  constants_.c[3][3] = 1.0f;
  // 8. Hue.
  if (h.HueType() != 0) {
    float hs = z != 0.0f ? 0.1f / base / z / float(h.HueTLen() + 1) * k : 0.0f;
    video::SColorHSL hsl;
    const video::SColor c1(h.color1);
    // White has no saturation, so a changing hue would not show; pure red at half luminance is
    // taken as the start instead.
    if (c1.getRed() == 255 && c1.getGreen() == 255 && c1.getBlue() == 255) {
      hsl.Hue = 0.0f;
      hsl.Saturation = 100.0f;
      hsl.Luminance = 50.0f;
    } else {
      hsl.fromRGB(video::SColorf(c1));
    }
    int hueT = int(h.HueT());
    if (h.HueTotal() == 1) {
      // Reversed hues run with a negative step.
      hs = -hs;
      hueT = -hueT;
    }
    if (hueT > 0) hs = float(hueT) / float(n);
    SetUint(constants_.c[3][0], h.HueType());
    if (h.HueType() == 1) hs /= 6.0f;
    if (h.HueType() == 2) hs /= 90.0f;
    const std::uint32_t vtx = h.HueVtxCol();
    for (std::int32_t i = 0; i < n; ++i)
      for (int j = 0; j < 4; ++j) {
        float phase = float(i) * hs;
        if (vtx != 0) {
          // Bit j of the mask belongs to corner j: a mask of 3 gives corners 0 and 1 the phase and
          // marks corners 2 and 3 with -1. With HueVtxColPure all dabs take the phase of the last
          // one.
          const float jj = h.HueVtxColPure() ? float(n - 1) : float(i);
          phase = (vtx >> j) & 1u ? jj * hs : -1.0f;
        }
        dabs_[std::size_t(i) * 4 + j].TCoords2.Y = phase;
      }
    switch (h.HueType()) {
      case 1:
      case 2:
        // Keeps the choice made in the rotation step: a turned dab gets RotH, an unturned one
        // FLNormalH.
        technique_ = technique_ == CanvasTechnique::Rot ? CanvasTechnique::RotH : CanvasTechnique::FLNormalH;
        constants_.c[3][3] = 1.0f;
        // The first three floats now hold hue, saturation and luminance from 0 to 1 in place of
        // the colour; the fourth keeps the alpha that BeginStroke set.
        constants_.c[4][0] = hsl.Hue / 360.0f;
        constants_.c[4][1] = hsl.Saturation / 100.0f;
        constants_.c[4][2] = hsl.Luminance / 100.0f;
        constants_.c[7][0] = premultiply_ ? constants_.c[4][3] : 1.0f;
        break;
      case 3: constants_.c[3][3] = kPi; break;
      case 4: constants_.c[3][3] = 2.0f * kPi; break;
      default: break;
    }
  }
}

// Rewrites the four constants that depend on the phase, leaving the vertices alone; this is how a
// cached stroke moves without a new buffer. The rates in s come from PrepareDabs.
void CanvasEffect::RefreshTimeTerms(const StrokeRecord& s) {
  const CanvasEffectState& st = CurrentCanvasEffectState();
  const float t = st.stroking ? 0.0f : st.phase;
  const StrokeFileRecord& h = s.head;
  constants_.c[0][2] = t * -2.0f * kPi * h.brushRotMul;
  constants_.c[0][3] = h.IsKaleido() ? t * -2.0f * kPi * h.ringSpin : 0.0f;
  constants_.c[1][1] = -(float(h.morphSpeedMul) * t * s.morphRate);
  // The speed multiplier of the hue is signed (audio strokes store negative values).
  float hue = -(float(std::int16_t(h.hueSpeedMul)) * t * s.hueRate);
  // The same divisor as in PrepareDabs, so the phase over time and the phase along the stroke stay
  // in one unit.
  if (h.HueType() == 1) hue /= 6.0f;
  constants_.c[3][2] = hue;
  // A stroke still being drawn stands still. The products above can come out as -0.0, so the terms
  // are set to plain 0.
  if (st.stroking) constants_.c[0][2] = constants_.c[0][3] = constants_.c[1][1] = constants_.c[3][2] = 0.0f;
}

// Readies the driver for one pass. The renderer gets the address of constants_, so the block
// should not change before the draw.
void CanvasEffect::SetupPass(video::ITexture* texture, StrokeRecord* stroke) {
  if (!texture || !stroke) return;
  video::SMaterial m;
  const std::int32_t id = PreparePass(texture, stroke, m);
  if (!driver_ || id < 0) return;
  if (auto* r = dynamic_cast<video::CD3D11MrImageProcessing*>(driver_->getMaterialRenderer(u32(id))))
    r->setCallerConstants(&constants_, sizeof constants_);
  driver_->setMaterial(m);
}

// Fills the material and this object's constants without touching the driver, which lets
// DrawReplayRun call it for strokes that never get a pass of their own. Returns the technique's
// id, or -1 when it is not registered.
std::int32_t CanvasEffect::PreparePass(video::ITexture* texture, StrokeRecord* stroke, video::SMaterial& m) {
  m = material_;
  m.setTexture(0, texture);
  for (auto& l : m.TextureLayer) l.TextureWrapU = l.TextureWrapV = video::ETC_CLAMP;
  CanvasTechnique tech = technique_;
  if (stroke->specularPass)
    tech = stroke->head.SpecSelfRote() ? CanvasTechnique::SpecularCoverRot : CanvasTechnique::SpecularCover;
  // Comes after the specular choice and overrides it. For these strokes hueWord is read as plain
  // degrees instead of packed fields: 480 gives 120 / 360, about 0.333.
  if (stroke->textStroke == 2 && stroke->head.hueWord != 0) tech = CanvasTechnique::RotModHue;
  const CanvasEffectState& st = CurrentCanvasEffectState();
  // An animated canvas stops at the bilinear level. Level 1 is bilinear and 2 is trilinear; at 0
  // or below only image strokes are filtered.
  const std::int32_t p = std::min(stroke->passCount, st.animated ? 1 : 2);
  m.TextureLayer[0].BilinearFilter = p == 1 || (p <= 0 && stroke->imageStroke == 1);
  m.TextureLayer[0].TrilinearFilter = p >= 2;
  constants_.c[0][0] = targetW_;
  constants_.c[0][1] = targetH_;
  RefreshTimeTerms(*stroke);
  SetUint(constants_.c[7][2], premultiply_ ? 1u : 0u);
  if (tech == CanvasTechnique::RotModHue) {
    constants_.c[6][0] = float(stroke->head.hueWord % 360) / 360.0f;
    constants_.c[6][1] = 1.0f;
    constants_.c[6][2] = 1.0f;
  }
  const std::int32_t id = TechniqueId(tech);
  if (id >= 0) m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(id);
  video::SetPremultipliedAlpha(m, premultiply_);
  return id;
}

// Whether this cache may join a run: it needs its buffer, its pen texture and a technique that has
// a replay form. Plain text, hue-shifted text, specular passes, kaleidoscopes and strokes with a
// SpecConst are left to their own draw.
bool CanvasEffect::Replayable(const StrokeRecord& s) const {
  return driver_ && vertexBuffer_ && lastPen_ && !replayVertices_.empty() && s.textStroke != 1 &&
         !(s.textStroke == 2 && s.head.hueWord != 0) && s.specularPass == 0 && !s.head.IsKaleido() &&
         s.head.SpecConst() == 0 && int(technique_) < kReplayTechniques && g_replayIds[int(technique_)] >= 0;
}

// A run is one draw with one material, so texture, technique, blending and filtering must agree.
// Colours and time terms may differ, as they travel in the constants of each stroke.
bool CanvasEffect::SameReplay(const CanvasEffect& o, const StrokeRecord& mine, const StrokeRecord& theirs) const {
  if (o.driver_ != driver_ || o.lastPen_ != lastPen_ || o.technique_ != technique_ ||
      o.premultiply_ != premultiply_ || !o.Replayable(theirs))
    return false;
  // The filtering the pass picks from the stroke.
  const std::int32_t cap = CurrentCanvasEffectState().animated ? 1 : 2;
  // Codes the filter as 0 for none, 1 for bilinear and 2 for trilinear. It follows the rule in
  // PreparePass, and the two must be changed together.
  auto filter = [&](const StrokeRecord& s) {
    const std::int32_t p = std::min(s.passCount, cap);
    return (p == 1 || (p <= 0 && s.imageStroke == 1) ? 1 : 0) + (p >= 2 ? 2 : 0);
  };
  return filter(mine) == filter(theirs);
}

// Draws this stroke together with the matching ones right after it. For A, B, C with the same
// settings, A's call draws all three and marks B and C as covered, and their own DrawCached calls
// then just clear the mark. False means nothing was drawn and the caller must draw the stroke
// alone.
bool CanvasEffect::DrawReplayRun(StrokeRecord* stroke) {
  // This stroke's place in the redraw (strokes that drew no cached dabs are passed over).
  std::size_t at = g_replayNext;
  while (at < g_replay.size() && g_replay[at] != stroke) ++at;
  if (at == g_replay.size()) return false;
  // Moved on even when the stroke cannot be replayed, so the search for the next one starts behind
  // it.
  g_replayNext = at + 1;
  if (!Replayable(*stroke)) return false;
  std::size_t end = at + 1;
  while (end < g_replay.size() && end - at < kReplayBatch) {
    StrokeRecord* next = g_replay[end];
    CanvasEffect* c = next && next->cache ? next->cache.get() : nullptr;
    // The first stroke that does not fit ends the run. Passing over it would draw later strokes
    // before it and change how they overlap.
    if (!c || c->covered_ || c == this || !SameReplay(*c, *stroke, *next)) break;
    bool twice = false;  // a cache that stands twice in one run would be drawn once
    for (std::size_t k = at + 1; k < end && !twice; ++k) twice = g_replay[k]->cache.get() == c;
    if (twice) break;
    ++end;
  }
  if (end - at < 2) return false;
  // The run's buffer, built again only when its caches change.
  const std::size_t n = end - at;
  // The caches are held weakly, so a run does not keep them alive, and one that has gone never
  // equals its successor, even at the same address.
  bool same = runBuffer_ && runOf_.size() == n;
  for (std::size_t k = 0; same && k < n; ++k) same = runOf_[k].lock() == g_replay[at + k]->cache;
  if (!same) {
    if (runBuffer_) runBuffer_->drop();
    runBuffer_ = nullptr;
    runOf_.clear();
    std::vector<DabVertex> all;
    for (std::size_t k = 0; k < n; ++k) {
      const StrokeRecord* s = g_replay[at + k];
      const CanvasEffect* c = k == 0 ? this : s->cache.get();
      runOf_.push_back(k == 0 ? std::weak_ptr<CanvasEffect>(stroke->cache) : std::weak_ptr<CanvasEffect>(s->cache));
      const std::size_t from = all.size();
      all.insert(all.end(), c->replayVertices_.begin(), c->replayVertices_.end());
      const u32 b = u32(k);
      // The vertex colour gives way to the stroke's place in the run; the colour itself travels in
      // the constants. A channel has 8 bits, so kReplayBatch must not pass 256.
      const video::SColor place(b, b, b, b);
      for (std::size_t v = from; v < all.size(); ++v) all[v].Color = place;
    }
    runBuffer_ = driver_->createBuffer(1, 2, u32(all.size() * sizeof(DabVertex)), sizeof(DabVertex), all.data());
    if (!runBuffer_) {
      runOf_.clear();
      return false;
    }
  }
  // Sized once for the largest run, so it fits any later one.
  if (!runConstants_)
    runConstants_ = std::make_unique<FxUtil::DynamicConstantBuffer>(driver_->device(),
                                                                    UINT(kReplayBatch * sizeof(CanvasConstants)));
  // Every stroke's live constants, as its own pass would set them.
  runData_.resize(n);
  video::SMaterial m;
  for (std::size_t k = 0; k < n; ++k) {
    StrokeRecord* s = g_replay[at + k];
    CanvasEffect* c = k == 0 ? this : s->cache.get();
    c->stroke_ = s;
    video::SMaterial own;
    // The first stroke's material serves the whole run. For the others only the refreshed
    // constants count, and the material is thrown away.
    c->PreparePass(c->lastPen_, s, k == 0 ? m : own);
    runData_[k] = c->constants_;
    if (k > 0) c->covered_ = true;
  }
  const std::int32_t id = g_replayIds[int(technique_)];
  // PreparePass chose the plain technique, so its replay form is put in before the material is
  // set.
  m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(id);
  if (auto* r = dynamic_cast<video::CD3D11MrImageProcessing*>(driver_->getMaterialRenderer(u32(id))))
    r->setCallerConstants(&constants_, sizeof constants_);
  driver_->setMaterial(m);
  runConstants_->update(driver_->context(), runData_.data(), UINT(n * sizeof(CanvasConstants)));
  ID3D11Buffer* cb = runConstants_->buffer();
  driver_->context()->VSSetConstantBuffers(2, 1, &cb);
  DrawBuffer(runBuffer_, runIndexBuffer_, video::EVT_2TCOORDS);
  // Unbinds the slot, so that later draws do not find the run's constants there.
  cb = nullptr;
  driver_->context()->VSSetConstantBuffers(2, 1, &cb);
  return true;
}

namespace {
// A view of quads in a vertex list. It owns nothing, so the list must not grow before DrawBatch
// has run.
struct Batch {
  const DabVertex* first;
  std::size_t quads;
};
}  // namespace

static void DrawBatch(CD3D11Driver* driver, const Batch& b) {
  if (!driver || b.quads == 0) return;
  EnsureIndices(u32(b.quads));
  driver->drawDynamicPrimitives(b.first, u32(b.quads * 4), g_indices.data(), u32(b.quads * 2), video::EVT_2TCOORDS,
                                scene::EPT_TRIANGLES, video::EIT_32BIT, false);
}

// Appends copies of a dab that reaches over an edge, moved by a whole canvas, and adds their
// number to count. On a canvas of 1000 by 800 with s = 20, a dab at (5, 790) gets copies at (1005,
// 790), (5, -10) and (1005, -10).
void CanvasEffect::WrapCopies(float x, float y, float s, const DabVertex* quad, std::vector<DabVertex>& out,
                              std::int32_t& count) const {
  const CanvasEffectState& st = CurrentCanvasEffectState();
  const float W = float(st.canvasWidth), H = float(st.canvasHeight);
  auto add = [&](float dx, float dy) {
    for (int j = 0; j < 4; ++j) {
      DabVertex v = quad[j];
      v.Normal.X += dx;
      v.Normal.Y += dy;
      out.push_back(v);
    }
    ++count;
  };
  const bool l = x <= s, r = x >= W - s, t = y <= s, b = y >= H - s;
  if (l) add(W, 0);
  if (r) add(-W, 0);
  if (t) add(0, H);
  if (b) add(0, -H);
  if (l && t) add(W, H);
  if (r && b) add(-W, -H);
  if (l && b) add(W, -H);
  if (r && t) add(-W, H);
}

// Draws the prepared dabs in one of three ways: as they are, with kaleidoscope copies when
// redirected, or with copies at the opposite edges for a wrapped stroke. Without a driver or
// texture the lists and counts are still built, ready for a cache.
void CanvasEffect::DrawDabs(video::ITexture* texture, StrokeRecord* stroke, bool redirected) {
  if (!stroke) return;
  stroke_ = stroke;
  // Remembered because DrawCached joins a run only with the same pen texture.
  if (stroke->specularPass)
    lastSpecular_ = texture;
  else
    lastPen_ = texture;
  if (dabCount_ <= 0) return;
  // The specular pass draws with white in c[4]. The stroke's own constants come back after the
  // draws, so that a cache or a later pass finds its colour again.
  const CanvasConstants saved = constants_;
  if (stroke->specularPass)
    for (float& v : constants_.c[4]) v = 1.0f;
  SetupPass(texture, stroke);
  const bool draw = texture && driver_;
  const CanvasEffectState& st = CurrentCanvasEffectState();
  const std::int32_t B = std::int32_t(std::max<std::uint32_t>(st.dabBudget, 1));
  const StrokeFileRecord& h = stroke->head;
  if (!h.IsWrap() && !redirected) {
    if (draw) DrawBatch(driver_, {dabs_.data(), std::size_t(dabCount_)});
    drawnCount_ = dabCount_;
    usedCopies_ = false;
  } else if (!h.IsWrap()) {
    // Kaleidoscope copies about the ring target's centre (R, R).
    const std::int32_t S = std::max<std::int32_t>(1, h.kldSegments);
    const float step = 2.0f * kPi / float(S), R = float(st.kaleidoRadius);
    const std::uint32_t pi = std::min<std::uint32_t>(h.kldPattern, 2);
    const char* pattern = KaleidoPattern(pi);
    const std::size_t plen = std::strlen(pattern);
    copies_.clear();
    std::size_t batchStart = 0;
    std::int32_t inBatch = 0;
    batches_ = 0;
    // Draws the copies gathered since the last flush. The start is kept as an index, as the list
    // may move in memory while it grows.
    auto flush = [&] {
      if (inBatch == 0) return;
      if (draw) DrawBatch(driver_, {copies_.data() + batchStart * 4, std::size_t(inBatch)});
      ++batches_;
      batchStart += std::size_t(inBatch);
      inBatch = 0;
    };
    for (std::int32_t i = 0; i < dabCount_; ++i) {
      // A batch ends before a dab whose copies would not all fit: no copy is lost.
      if (inBatch + S > B) flush();
      const DabVertex* q = &dabs_[std::size_t(i) * 4];
      copies_.insert(copies_.end(), q, q + 4);
      ++inBatch;
      for (std::int32_t c = 1; c < S; ++c) {
        // Pattern 0 draws every segment; the others use "110" and leave out segments 2, 5, 8 and
        // so on. Segment 0 is the dab itself and is always drawn.
        if (pi != 0 && pattern[std::size_t(c) % plen] != '1') continue;
        const float a = step * float(c), ca = std::cos(a), sa = std::sin(a);
        const float x = q[0].Normal.X - R, y = q[0].Normal.Y - R;
        for (int j = 0; j < 4; ++j) {
          DabVertex v = q[j];
          // Turns the centre about (R, R) and the dab by the same angle. With four segments and R
          // = 100, the dab at (150, 100) has its first copy at (100, 150).
          v.Normal.X = R + x * ca - y * sa;
          v.Normal.Y = R + x * sa + y * ca;
          v.Normal.Z += a;
          copies_.push_back(v);
        }
        ++inBatch;
      }
    }
    flush();
    // Every batch stays in the copy list, so a cache replays the whole stroke.
    copyCount_ = std::int32_t(copies_.size() / 4);
    drawnCount_ = copyCount_;
    usedCopies_ = true;
  } else {
    // Wrap: each dab inside the canvas, with copies at the opposite edges.
    const float W = float(st.canvasWidth), H = float(st.canvasHeight);
    copies_.clear();
    std::int32_t count = 0;
    std::vector<DabVertex> edge;
    for (std::int32_t i = 0; i < dabCount_; ++i) {
      DabVertex* q = &dabs_[std::size_t(i) * 4];
      // fmod keeps the sign: x = 1010 on a width of 1000 becomes 10, while -5 stays -5 and gets
      // its visible copy at 995 from WrapCopies.
      const float x = std::fmod(q[0].Normal.X, W), y = std::fmod(q[0].Normal.Y, H);
      for (int j = 0; j < 4; ++j) {
        q[j].Normal.X = x;
        q[j].Normal.Y = y;
      }
      edge.clear();
      std::int32_t extra = 0;
      WrapCopies(x, y, q[0].Pos.Z, q, edge, extra);
      if (count + 1 + extra > B) break;  // this dab and its copies would pass the budget
      copies_.insert(copies_.end(), q, q + 4);
      copies_.insert(copies_.end(), edge.begin(), edge.end());
      count += 1 + extra;
    }
    if (draw) DrawBatch(driver_, {copies_.data(), std::size_t(count)});
    copyCount_ = count;
    drawnCount_ = count;
    usedCopies_ = true;
  }
  if (stroke->specularPass) constants_ = saved;
}

// Lays a band of quads along the dab path, with the text tile running along it. It needs the dabs
// from AddDab and leaves text_ empty when fewer than three samples remain.
void CanvasEffect::PrepareTextDabs() {
  if (!stroke_) return;
  const CanvasEffectState& st = CurrentCanvasEffectState();
  const StrokeRecord& s = *stroke_;
  const float z = s.head.sizeScale;
  float h, w, vmax;
  if (s.text && s.text->tileCache) {
    const auto size = s.text->tileCache->getSize();
    h = float(size.Height);
    w = float(size.Width);
    vmax = 1.0f;
  } else {
    h = float(st.textTileHeight);
    w = 2048.0f;
    // The shared tile is 128 rows high but only textTileHeight of them are in use: 64 rows give a
    // vmax of 0.5.
    vmax = h / 128.0f;
    usedTextWidth_ = st.textTileWidth;
  }
  text_.clear();
  const float e = h * z / 2.0f;
  const std::int32_t n = dabCount_;
  if (n < 1) return;
  // A point of the path with the length walked since the sample before it.
  struct Sample {
    core::vector2df c;
    float len;
  };
  std::vector<Sample> samples;
  auto centre = [&](std::int32_t i) { return core::vector2df(dabs_[std::size_t(i) * 4].Normal.X, dabs_[std::size_t(i) * 4].Normal.Y); };
  samples.push_back({centre(0), 0.0f});
  float L = 0.0f;
  for (std::int32_t i = 1; i < n; ++i) {
    L += (centre(i) - centre(i - 1)).getLength();
    // Thins the dabs out, as steps under a pixel give no usable direction. With h * z = 64 the
    // first two gaps need more than 6.4 pixels; after that 1 pixel is enough, except at the last
    // dab but one. A dab passed over leaves its length in L for the next one.
    const bool take = L >= 1.0f && ((L > 0.001f * h * z && samples.size() > 2 && i < n - 2) || L > 0.1f * h * z ||
                                    i == n - 1);
    if (take) {
      samples.push_back({centre(i), L});
      L = 0.0f;
    }
  }
  const std::size_t m = samples.size();
  if (m < 3) return;
  std::vector<float> angle(m, 0.0f);
  for (std::size_t k = 1; k < m; ++k) {
    const core::vector2df d = samples[k].c - samples[k - 1].c;
    angle[k] = std::atan2(d.Y, d.X);
    // As in PrepareDabs, an angle of 0 is tried again with the step that follows.
    if (angle[k] == 0.0f && k + 1 < m) {
      const core::vector2df d2 = samples[k + 1].c - samples[k].c;
      angle[k] = std::atan2(d2.Y, d2.X);
    }
  }
  // The first sample has no step before it, so it takes the direction of the first step.
  angle[0] = angle[1];
  std::vector<float> U(m, 0.0f);
  // U is the length walked up to each sample. Divided by w * z it becomes the texture position: a
  // tile of 2048 at a scale of 0.5 is used up after 1024 pixels.
  for (std::size_t k = 1; k < m; ++k) U[k] = U[k - 1] + samples[k].len;
  const float scale = w * z != 0.0f ? 1.0f / (w * z) : 0.0f;
  // Carries the canvas size, not a direction.
  const core::vector3df normal(float(st.canvasWidth), float(st.canvasHeight), 0.0f);
  const video::SColor white(0xFFFFFFFFu);
  // A point half the band's height to one side of the path. For text running to the right a sign
  // of +1 is the lower side, which is why it gets vmax below. Neighbouring quads take their common
  // edge from the same sample, so the band has no gaps.
  auto edge = [&](std::size_t k, float sign) {
    const core::vector2df off(-std::sin(angle[k]) * e, std::cos(angle[k]) * e);
    const core::vector2df p = samples[k].c + off * sign;
    return core::vector3df(p.X, p.Y, 0.0f);
  };
  for (std::size_t k = 1; k < m; ++k) {
    const float u0 = U[k - 1] * scale, u1 = U[k] * scale;
    text_.emplace_back(edge(k - 1, 1.0f), normal, white, core::vector2df(u0, vmax));
    text_.emplace_back(edge(k - 1, -1.0f), normal, white, core::vector2df(u0, 0.0f));
    text_.emplace_back(edge(k, -1.0f), normal, white, core::vector2df(u1, 0.0f));
    text_.emplace_back(edge(k, 1.0f), normal, white, core::vector2df(u1, vmax));
  }
  // The tile width this stroke needs, raised to the next multiple of 8: a length of 100 at scale 1
  // gives 104, and so does 96 plus its 8 spare pixels, 13 times 8.
  const std::int32_t t = z != 0.0f ? (std::int32_t(U[m - 1] / z + 8.0f) / 8) * 8 : 0;
  usedTextWidth_ = std::min(usedTextWidth_, t);
}

video::SMaterial CanvasEffect::TextMaterial(const StrokeRecord* stroke) const {
  video::SMaterial m;
  m.Lighting = false;
  m.ZBuffer = video::ECFN_NEVER;
  m.ZWriteEnable = false;
  // The stroke's own tile comes first; without one the shared text texture is used.
  video::ITexture* tex = stroke && stroke->text && stroke->text->tileCache ? stroke->text->tileCache
                                                                           : CurrentCanvasEffectState().textTexture;
  m.setTexture(0, tex);
  for (auto& l : m.TextureLayer) l.TextureWrapU = l.TextureWrapV = video::ETC_CLAMP;
  if (driver_) {
    const s32 id = driver_->findMaterialRenderer("Tech2DAlpha");
    if (id >= 0) m.MaterialType = static_cast<video::E_MATERIAL_TYPE>(id);
  }
  return m;
}

// Draws the band from PrepareTextDabs. For a wrapped stroke it also replaces text_ by the quads
// with their copies, so a second call for the same text would copy the copies.
void CanvasEffect::DrawTextDabs() {
  if (text_.size() <= 3 || !stroke_) return;
  const bool draw = driver_ != nullptr;
  if (draw) driver_->setMaterial(TextMaterial(stroke_));
  const std::size_t quads = text_.size() / 4;
  // A quad can become at most nine: itself and the eight copies tested below.
  EnsureIndices(u32(quads * 9));
  if (!stroke_->head.IsWrap()) {
    if (draw)
      driver_->drawDynamicPrimitives(text_.data(), u32(text_.size()), g_indices.data(), u32(text_.size() / 2),
                                     video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_32BIT, false);
    return;
  }
  const CanvasEffectState& st = CurrentCanvasEffectState();
  const float W = float(st.canvasWidth), H = float(st.canvasHeight);
  const FontStyle& style = stroke_->text ? stroke_->text->style : st.textStyle;
  const float r = stroke_->head.sizeScale * style.fFontSize * 0.5f;
  copyCount_ = 0;
  textCopies_.clear();
  for (std::size_t q = 0; q < quads; ++q) {
    TextVertex* v = &text_[q * 4];
    // Corners 0 and 2 are opposite, so their middle is the quad's centre. All four corners move by
    // the same amount, which keeps a quad whole when it crosses an edge.
    const float cx = 0.5f * (v[0].Pos.X + v[2].Pos.X), cy = 0.5f * (v[0].Pos.Y + v[2].Pos.Y);
    const float dx = std::fmod(cx, W) - cx, dy = std::fmod(cy, H) - cy;
    for (int j = 0; j < 4; ++j) {
      v[j].Pos.X += dx;
      v[j].Pos.Y += dy;
    }
    const float x = cx + dx, y = cy + dy;
    auto add = [&](float ox, float oy) {
      for (int j = 0; j < 4; ++j) {
        TextVertex c = v[j];
        c.Pos.X += ox;
        c.Pos.Y += oy;
        textCopies_.push_back(c);
      }
    };
    add(0, 0);
    const bool l = x <= r, rr = x >= W - r, t = y <= r, b = y >= H - r;
    if (l) add(W, 0);
    if (rr) add(-W, 0);
    if (t) add(0, H);
    if (b) add(0, -H);
    if (l && t) add(W, H);
    if (rr && b) add(-W, -H);
    if (l && b) add(W, -H);
    if (rr && t) add(-W, H);
  }
  copyCount_ = std::int32_t(textCopies_.size() / 4);
  EnsureIndices(u32(copyCount_));
  if (draw)
    driver_->drawDynamicPrimitives(textCopies_.data(), u32(textCopies_.size()), g_indices.data(),
                                   u32(textCopies_.size() / 2), video::EVT_STANDARD, scene::EPT_TRIANGLES,
                                   video::EIT_32BIT, false);
  // text_ now holds what was drawn, so a cache made from this effect gets the wrapped quads too.
  std::swap(text_, textCopies_);
  textCopies_.clear();
}

// Redraws a cached stroke: nothing when a run has already drawn it, else as the head of a new run,
// else alone from its own buffer.
void CanvasEffect::DrawCached(video::ITexture* texture, StrokeRecord* stroke) {
  stroke_ = stroke;
  if (drawnCount_ <= 0 || !texture || !stroke) return;
  if (covered_ && stroke->specularPass == 0) {
    covered_ = false;  // drawn with its run
    return;
  }
  // A run draws its caches with lastPen_, so a different texture needs a pass of its own.
  if (!g_replay.empty() && stroke->specularPass == 0 && texture == lastPen_ && DrawReplayRun(stroke)) {
    ++g_cachedDraws;
    return;
  }
  SetupPass(texture, stroke);
  if (!driver_ || !vertexBuffer_) return;
  ++g_cachedDraws;
  DrawBuffer(vertexBuffer_, ownIndexBuffer_, video::EVT_2TCOORDS);
}

// Draws from the buffer, or from the vertices the constructor kept when it could not make one.
void CanvasEffect::DrawCachedText(StrokeRecord* stroke) {
  stroke_ = stroke;
  if (!driver_) return;
  driver_->setMaterial(TextMaterial(stroke));
  if (vertexBuffer_) {
    DrawBuffer(vertexBuffer_, ownIndexBuffer_, video::EVT_STANDARD);
  } else if (text_.size() > 3) {
    EnsureIndices(u32(text_.size() / 4));
    driver_->drawDynamicPrimitives(text_.data(), u32(text_.size()), g_indices.data(), u32(text_.size() / 2),
                                   video::EVT_STANDARD, scene::EPT_TRIANGLES, video::EIT_32BIT, false);
  }
}

// The quad count follows from the buffer's size: 1760 bytes at 44 per vertex are 10 quads, so 240
// bytes of indices. The index buffer is passed by reference so that a new one replaces the
// caller's member, which the destructor drops.
void CanvasEffect::DrawBuffer(video::IHardwareBuffer* vertices, video::IHardwareBuffer*& indices, u32 vertexType) {
  // A cache draws with an index buffer of its own quads: the shared one covers
  // the whole dab budget, which the graphics layer would walk at every draw.
  const u32 pitch = vertexType == video::EVT_2TCOORDS ? 44 : 36;
  const u32 quads = vertices->getSize() / pitch / 4;
  if (!indices || indices->getSize() != quads * 24) {
    if (indices) indices->drop();
    indices = MakeIndexBuffer(driver_, quads, 2);
  }
  driver_->drawDynamicBuffers(vertices, indices, vertexType, scene::EPT_TRIANGLES, video::EIT_32BIT, 0, 0);
}
