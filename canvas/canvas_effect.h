// CanvasEffect: turns the dabs the stroke renderer places into textured quads
// and draws them through the canvas's eight GPU techniques, animated by a
// 128-byte constant block (morph, rotation, hue cycle or two-colour blend, ring
// spin). It also draws kaleidoscope and wrap copies, image stamps and text
// ribbons, and its caching form replays a committed stroke from an immutable
// vertex buffer with the live constants.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "canvas/common/canvas_records.h"
#include "engine/irr.h"

namespace irr::video {
class CD3D11Driver;
class IHardwareBuffer;
}  // namespace irr::video
namespace FxUtil {
class DynamicConstantBuffer;
}  // namespace FxUtil

// What the effects read of the canvas that is current when they run.
struct CanvasEffectState {
  std::uint32_t canvasWidth = 512, canvasHeight = 512;
  std::int32_t kaleidoRadius = 256;
  std::uint32_t kaleidoReach = 1;
  std::uint32_t dabBudget = 10000;
  bool recordDabs = false;
  bool stroking = false;
  bool animated = false;
  float phase = 0.0f;            // the animation phase t
  bool builtInPens = false;      // the canvas's built-in pen set flag
  std::int32_t currentPen = 1;   // pid of the canvas's current brush
  std::int32_t textTileWidth = 0, textTileHeight = 0;
  irr::video::ITexture* textTexture = nullptr;  // "rtText"
  FontStyle textStyle;
};
// The state of the current canvas (a canvas-less default when none is current).
CanvasEffectState& CurrentCanvasEffectState();
void SetCurrentCanvasEffectState(CanvasEffectState* state);

// The techniques, in registration order.
enum class CanvasTechnique : int {
  FLNormal = 0,
  Rot,
  FLNormalH,
  RotH,
  RotModHue,
  TwoTexMul,
  SpecularCover,
  SpecularCoverRot,
  Count
};
const char* CanvasTechniqueName(CanvasTechnique t);

// The constant block: eight registers of four floats. c1.x, c3.x and c7.z hold
// 32-bit integers.
struct CanvasConstants {
  float c[8][4] = {};
};
static_assert(sizeof(CanvasConstants) == 128);

using DabVertex = irr::video::S3DVertex2TCoords;
using TextVertex = irr::video::S3DVertex;
static_assert(sizeof(DabVertex) == 44 && sizeof(TextVertex) == 36);

class CanvasEffect {
 public:
  // The live effect of a canvas on its driver (null: the lists only, nothing drawn).
  explicit CanvasEffect(irr::video::CD3D11Driver* driver);
  // The caching form: the stroke's dabs as the live effect drew them last.
  CanvasEffect(const CanvasEffect& live, StrokeRecord* stroke);
  // The caching form when it fits its budgets, else null: the stroke is then
  // drawn from its points at every redraw (a many-segment kaleidoscope stroke
  // would otherwise hold a hundred megabytes).
  static std::shared_ptr<CanvasEffect> MakeCache(const CanvasEffect& live, StrokeRecord* stroke);
  // The most one stroke's cache holds (its vertex buffer and the copy kept for
  // replays), and the most all caches of the process hold together.
  static constexpr std::size_t kStrokeCacheBudget = std::size_t{16} << 20;
  static constexpr std::size_t kAllCachesBudget = std::size_t{256} << 20;
  // The bytes a cache of the live effect's last stroke would hold.
  static std::size_t CacheBytesFor(const CanvasEffect& live, const StrokeRecord& stroke);
  // The bytes this cache holds, and all caches of the process together.
  std::size_t CachedBytes() const { return cachedBytes_; }
  static std::size_t CachedBytesInAll();
  ~CanvasEffect();
  CanvasEffect(const CanvasEffect&) = delete;
  CanvasEffect& operator=(const CanvasEffect&) = delete;

  void BuildTechniques();
  void BeginStroke(StrokeRecord* stroke, std::int32_t targetWidth, std::int32_t targetHeight, std::uint32_t penWidth,
                   std::uint32_t penHeight);
  void AddDab(float x, float y);
  void PrepareDabs();
  void SetupPass(irr::video::ITexture* texture, StrokeRecord* stroke);
  void DrawDabs(irr::video::ITexture* texture, StrokeRecord* stroke, bool redirected);
  void PrepareTextDabs();
  void DrawTextDabs();
  void DrawCached(irr::video::ITexture* texture, StrokeRecord* stroke);
  void DrawCachedText(StrokeRecord* stroke);

  // A redraw of the history replays runs of consecutive cached strokes that
  // share their pen, technique, filtering and blending in one draw, each
  // stroke's live constants in one array. Between BeginReplay and EndReplay
  // the strokes are drawn in the order given: a run's first stroke draws the
  // whole run, the others then draw nothing. Other draws stay as they are.
  static void BeginReplay(std::vector<StrokeRecord*> strokes);
  static void EndReplay();
  // The most strokes one replay draw holds.
  static constexpr std::size_t kReplayBatch = 256;
  // Draws of cached strokes since the process started (tests, benchmarks).
  static std::size_t CachedDrawCount();

  // The time terms of the constant block for the stroke (0 while stroking).
  void RefreshTimeTerms(const StrokeRecord& stroke);

  // Read access (tests, tools, the canvas).
  std::int32_t dabCount() const { return dabCount_; }
  std::int32_t copyCount() const { return copyCount_; }
  std::int32_t drawnCount() const { return drawnCount_; }
  const std::vector<DabVertex>& dabList() const { return dabs_; }
  const std::vector<DabVertex>& copyList() const { return copies_; }
  const std::vector<DabVertex>& usedList() const { return usedCopies_ ? copies_ : dabs_; }
  const std::vector<TextVertex>& textList() const { return text_; }
  const std::vector<StrokePoint>& recordedPositions() const { return recorded_; }
  const CanvasConstants& constants() const { return constants_; }
  CanvasTechnique technique() const { return technique_; }
  std::int32_t usedTextWidth() const { return usedTextWidth_; }
  irr::video::ITexture* lastPenTexture() const { return lastPen_; }
  irr::video::ITexture* lastSpecularTexture() const { return lastSpecular_; }
  bool hasVertexBuffer() const { return vertexBuffer_ != nullptr; }
  // Dab batches drawn by the last kaleidoscope draw (every batch is kept for the cache).
  std::size_t batchCount() const { return batches_; }
  // The text tile limit the painting reader sets (2048).
  std::int32_t textTileLimit = 2048;
  // The material id of a technique (-1 before the techniques exist).
  static std::int32_t TechniqueId(CanvasTechnique t);
  // Forgets the process-wide techniques (a new driver; tests).
  static void ResetTechniques();

 private:
  void SetCorner(DabVertex* quad, float cx, float cy, float half, float rotation, float footprint);
  void WrapCopies(float x, float y, float s, const DabVertex* quad, std::vector<DabVertex>& out,
                  std::int32_t& count) const;
  irr::video::SMaterial TextMaterial(const StrokeRecord* stroke) const;
  void DrawBuffer(irr::video::IHardwareBuffer* vertices, irr::video::IHardwareBuffer*& indices, irr::u32 vertexType);
  // The material and live constants of a pass; the technique's id (-1: not drawn).
  std::int32_t PreparePass(irr::video::ITexture* texture, StrokeRecord* stroke, irr::video::SMaterial& m);
  // Whether the stroke's cached dabs can join a replay run, and with what.
  bool Replayable(const StrokeRecord& stroke) const;
  bool SameReplay(const CanvasEffect& other, const StrokeRecord& mine, const StrokeRecord& theirs) const;
  // Draws the replay run starting at this cache's stroke; false: draw alone.
  bool DrawReplayRun(StrokeRecord* stroke);

  irr::video::CD3D11Driver* driver_ = nullptr;
  std::int32_t dabCount_ = 0, copyCount_ = 0, drawnCount_ = 0;
  irr::video::SMaterial material_;
  float targetW_ = 0, targetH_ = 0, halfPenW_ = 0, halfPenH_ = 0;
  std::uint32_t dabColor_ = 0xFFFFFFFFu;
  irr::video::IHardwareBuffer* vertexBuffer_ = nullptr;
  irr::video::IHardwareBuffer* ownIndexBuffer_ = nullptr;
  irr::video::ITexture* lastPen_ = nullptr;
  irr::video::ITexture* lastSpecular_ = nullptr;
  StrokeRecord* stroke_ = nullptr;
  std::vector<DabVertex> dabs_, copies_;
  bool usedCopies_ = false;
  std::vector<TextVertex> text_, textCopies_;
  std::vector<StrokePoint> recorded_;
  std::int32_t usedTextWidth_ = 0;
  CanvasConstants constants_;
  CanvasTechnique technique_ = CanvasTechnique::FLNormal;
  bool premultiply_ = false;
  std::size_t batches_ = 0;
  // Replay of runs: the cache's dabs, the run this cache's stroke leads (the
  // caches it was built from, its buffers, the constants of its strokes).
  std::vector<DabVertex> replayVertices_;
  bool covered_ = false;
  std::vector<std::weak_ptr<CanvasEffect>> runOf_;
  irr::video::IHardwareBuffer* runBuffer_ = nullptr;
  irr::video::IHardwareBuffer* runIndexBuffer_ = nullptr;
  std::unique_ptr<FxUtil::DynamicConstantBuffer> runConstants_;
  std::vector<CanvasConstants> runData_;
  std::size_t cachedBytes_ = 0;  // counted in the process's total while this cache lives
};

// The stroke's mirror pattern string by index ("111", "110", "110").
const char* KaleidoPattern(std::uint32_t index);
