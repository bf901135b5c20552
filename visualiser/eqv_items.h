// The items that draw a node: a bar item for each band node, a wave item for
// each wave node, chosen by the style's kind texts. An item keeps no band data
// of its own: every frame it reads its node's levels, caps, hue phase, fade and
// keys and rewrites its vertex lists in place (made once, at construction).
#pragma once
#include <json/json.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/irr.h"
#include "appshared/eqv_feed.h"
#include "visualiser/eqv_scene.h"

namespace EQVisual {

class EqvNodeBand;
class EqvNodeWave;

// ---- bar items ----

class EqvItemBar : public ZuEngine::ZeSceneObj {
 public:
  explicit EqvItemBar(EqvNodeBand* node);
  virtual ~EqvItemBar() = default;
  // Rebuilds the geometry from the node (after the node moved its levels).
  virtual void Animate(float dt) = 0;
  // Draws what the scene manager does not draw.
  virtual void Draw() = 0;
  // A sink for one JSON value; no bar item uses it.
  virtual void ReadJsonValue(const Json::Value& /*value*/) {}
  // Adopts the node's current band count.
  virtual void SyncBandCount() = 0;
  // Launches a firework from the top of one bar; false when the item does not.
  virtual bool LaunchFromBar(int /*band*/, std::int32_t /*id*/, const irr::core::vector3df* /*launch*/,
                             std::uint32_t /*colour*/) {
    return false;
  }

  // ---- fields ----
  irr::scene::ISceneNode* sceneNode = nullptr;  // EqvItemBar2DSn only
  bool ownLaunch = false;                       // the 3D kinds
  EqvNodeBand* node;
  EQV* visualiser;
  std::int32_t bandCount = 0;
  std::int32_t gridRows = 100;
  bool ready = false;
  float bandStep = 0, heightScale = 0, halfGap = 0;
  // 2D kinds, only when the node's "gridMode" is above 0 at construction.
  std::vector<irr::video::S3DVertex> gridVertices;
  std::vector<irr::u16> gridIndices;

 protected:
  // Values every kind computes from the node each frame.
  float HueStep() const;
  float BarHalfGap(int n) const;
  float CapHalfGap(int n) const;
  std::uint32_t FlatAlpha() const;
  // Writes hue and luminance into the node's colour scratch and converts it (opaque).
  std::uint32_t Colour(float hue, float luminance) const;
  // The 2D kinds' grid: lists made at construction, laid out for the band count.
  void MakeGrid();
  void LayOutGrid();
  // Bar and cap colours of band i (the bit replacements applied).
  void CapColours(int i, std::uint32_t* upper, std::uint32_t* lower) const;
  void BarColours(int i, float topLuminance, float bottomLuminance, std::uint32_t* top, std::uint32_t* bottom) const;
  // The 2D material ("NullTexture", "Tech2DVertexAlpha") and the grid drawn with it.
  void SetFlatMaterial();
  void DrawGrid();
};

// Flat screen-space bars, caps and grid in normalised screen units.
class EqvItemBar2D : public EqvItemBar {
 public:
  explicit EqvItemBar2D(EqvNodeBand* node);
  void Animate(float dt) override;
  void Draw() override;
  void SyncBandCount() override;

  std::array<irr::video::S3DVertex, 128> barVertices;
  std::array<irr::video::S3DVertex, 128> capVertices;
  std::array<irr::u16, 192> quadIndices;
};

// The same bars and caps as one streamed mesh in the 3D scene.
class EqvItemBar2DSn : public EqvItemBar {
 public:
  explicit EqvItemBar2DSn(EqvNodeBand* node);
  ~EqvItemBar2DSn() override;
  void Animate(float dt) override;
  void Draw() override;
  void SyncBandCount() override;

  irr::scene::SMeshBuffer* buffer = nullptr;
  irr::scene::SMesh* mesh = nullptr;

 private:
  void Place();
};

// 32 lit cubes under one root; the subclass places each cube.
class EqvItemBar3D : public EqvItemBar {
 public:
  explicit EqvItemBar3D(EqvNodeBand* node);
  ~EqvItemBar3D() override;
  void Animate(float dt) override;
  void Draw() override {}
  void SyncBandCount() override;
  bool LaunchFromBar(int band, std::int32_t id, const irr::core::vector3df* launch, std::uint32_t colour) override;
  virtual void PlaceBar(int band, float level, irr::core::vector3df* position, irr::core::vector3df* scale,
                        irr::core::vector3df* spare) = 0;

  irr::scene::ISceneNode* root = nullptr;
  std::array<irr::scene::IMeshSceneNode*, 32> cubes{};
  float spinPhase = 0, pulse = 0;

 protected:
  float BarX(int band) const;
  float BarHeight(float level) const;
};

// Cubes standing on the base line.
class EqvItemBar3D_BarLine : public EqvItemBar3D {
 public:
  using EqvItemBar3D::EqvItemBar3D;
  void PlaceBar(int band, float level, irr::core::vector3df* position, irr::core::vector3df* scale,
                irr::core::vector3df* spare) override;
};

// Cubes centred on the base line, as deep as they are high.
class EqvItemBar3D_SliceLine : public EqvItemBar3D {
 public:
  using EqvItemBar3D::EqvItemBar3D;
  void PlaceBar(int band, float level, irr::core::vector3df* position, irr::core::vector3df* scale,
                irr::core::vector3df* spare) override;
};

// ---- wave items ----

class EqvItemWave : public ZuEngine::ZeSceneObj {
 public:
  explicit EqvItemWave(EqvNodeWave* node);
  virtual ~EqvItemWave() = default;
  // The common analysis; every kind calls it first and then builds its output.
  virtual void UpdateBands(const Quenda::EqvFeedRecord& feed);
  virtual void AnimateHook() {}
  virtual void Draw() {}
  virtual void ReadJsonValue(const Json::Value& /*value*/) {}

  EqvNodeWave* node;
  EQV* visualiser;
  std::int32_t sampleCount = 512;
  float aspectX = 1, aspectY = 1;
  float sizeX = 0, sizeY = 0, sizeZ = 0;
  std::array<std::int32_t, 128> peaks{};
  std::int32_t peakCount = 0;

 protected:
  // The common analysis of a frame; false when the frame has fewer than 16 samples.
  bool Analyse(const BandVInfo& frame);
  // The straight wave's hue of sample i of n.
  float SampleHue(int i, int n) const;
};

// Particle sources along the wave, aimed at a target.
class EqvItemWaveFw : public EqvItemWave {
 public:
  explicit EqvItemWaveFw(EqvNodeWave* node);
  ~EqvItemWaveFw() override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;

  irr::scene::ISceneNode* root = nullptr;
  std::int32_t frameCounter = 1;
  bool lowMemory = false;
  // Particle sources emitted in the last frame (tools and tests).
  std::int32_t lastEmitted = 0;
};

// A ribbon mesh (straight or ring) with peak fireworks.
class EqvItemWaveMesh : public EqvItemWave {
 public:
  explicit EqvItemWaveMesh(EqvNodeWave* node);
  ~EqvItemWaveMesh() override;
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;

  irr::scene::SMeshBuffer* buffer = nullptr;
  irr::scene::SMesh* mesh = nullptr;
  irr::scene::IMeshSceneNode* meshNode = nullptr;
  irr::video::ITexture* alphaTexture = nullptr;
  std::int32_t waveType = 0;
  std::int32_t loudness = 0;
  std::int32_t layers = 1;
  // The vertex and index counts in use (the buffer's lists keep their full size).
  std::uint32_t vertexCount = 0, indexCount = 0;
  // The alpha of texel i of the 1024 x 1 texture.
  static std::uint8_t AlphaTexel(int i);
};

// A thin white outline about the screen centre, two line strips.
class EqvItemWaveLine : public EqvItemWave {
 public:
  explicit EqvItemWaveLine(EqvNodeWave* node);
  void UpdateBands(const Quenda::EqvFeedRecord& feed) override;
  void Draw() override;

  std::array<irr::video::S3DVertex, 1024> vertices;
  std::uint32_t loudnessAlpha = 0;
  std::int32_t drawCount = 0;
};

std::unique_ptr<EqvItemBar> CreateBarItem(const std::string& barType, const std::string& subType, EqvNodeBand* node);
std::unique_ptr<EqvItemWave> CreateWaveItem(const std::string& itemType, EqvNodeWave* node);

// ---- drawing helpers shared with the built-in visualisers ----

// The material id of a 2D technique of the driver ("Tech2DVertexAlpha", ...), -1 when none.
irr::s32 TechniqueMaterial(irr::video::IVideoDriver* driver, const char* name);
// Draws through the engine driver's dynamic buffers (another driver gets the
// library's primitive list, which draws nothing on the null driver).
void DrawDynamic(irr::video::IVideoDriver* driver, const irr::video::S3DVertex* vertices, irr::u32 vertexCount,
                 const irr::u16* indices, irr::u32 primitiveCount, irr::scene::E_PRIMITIVE_TYPE type);
// Quad list indices: quad q is 4q, 4q+1, 4q+2, 4q, 4q+2, 4q+3.
void FillQuadIndices(irr::u16* indices, std::size_t quads);
// One quad's four vertices: (x0, y0), (x1, y0) in the upper colour, (x1, y1), (x0, y1) in the lower.
void SetQuad(irr::video::S3DVertex* v, float x0, float y0, float x1, float y1, std::uint32_t upper,
             std::uint32_t lower);
// The active camera's position; without one the visualiser's (the stage's 2D camera).
irr::core::vector3df ActiveCameraPosition(irr::scene::ISceneManager* sceneManager, const EQV* visualiser);

}  // namespace EQVisual
