// The GPU particle node: every firework of the stage lives in two stream
// buffers on the graphics card; each frame a stream-output pass ages, moves,
// rebirths and spawns particles from the queued launches and a drawing pass
// renders them as textured quads.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/driver/d3d11_driver.h"
#include "engine/particles/gs_particle_renderer.h"
#include "engine/particles/particle_records.h"

namespace ZuEngine {

// The style the clock picture is drawn with (the art-text interface's record).
struct PictureFontStyle {
  float fontSize = 88;
  int weight = 700;
  int field0 = 0;
  int field1 = 64;
};
// Draws text into a texture with the art-text renderer; installed by the
// art-font layer (none: the clock picture keeps its background only).
using DrawToTexWithFontDW = std::function<bool(irr::video::ITexture* target, const std::wstring& text,
                                               const PictureFontStyle& style)>;
void SetPictureTextDrawer(DrawToTexWithFontDW drawer);
bool PictureTextDrawerInstalled();

class SnParticleGS : public irr::scene::ISceneNode {
 public:
  static constexpr std::int32_t kDirectCapacity = 5088;
  static constexpr std::size_t kQueueCap = 102400;
  static constexpr std::uint32_t kSeedBytes = 16 * sizeof(ParticleVertex);
  // The band buffer holds what the band pass writes. It is made for a first
  // share of the particles (kBandStartVertices) and grows in steps of
  // kBandStepVertices when a band pass needed more than half of it, up to
  // six vertices per particle of the capacity (bandBufferLimit).
  static constexpr std::uint32_t kBandStartVertices = 6 * 8192;
  static constexpr std::uint32_t kBandStepVertices = 6 * 8192;

  // On the engine's driver with the particle renderer registered
  // (particleMaterialId); on another driver the node only queues. Throws
  // 33283 when a stream buffer cannot be made.
  // reuse: a node about to go whose GPU stream buffers of the same capacity
  // this one takes over instead of allocating its own, and its band buffer
  // when this node draws bands and the buffer is no larger than this node's
  // largest (a node without bands leaves it to go with the old node).
  SnParticleGS(irr::scene::ISceneNode* parent, irr::scene::ISceneManager* sceneManager, irr::s32 id,
               irr::s32 capacity, irr::s32 bandCount,
               SnParticleGS* reuse = nullptr);
  ~SnParticleGS() override;

  void Emit(const FireworkLaunch& launch, bool keepWhenBusy, bool priority);
  void SetBandLevels(const float* levels, std::uint32_t count);
  // Throws -23112 when the emitter buffer cannot be mapped.
  void UploadEmitterTable();
  void LoadParticleTextures();
  void LoadShapeTexture(const wchar_t* ignoredPath = nullptr);
  void LoadPictureImage(std::int32_t source, const std::wstring& path, const std::wstring& name);
  void LaunchPicture(std::int32_t definition);
  // Empties both launch queues.
  void ClearQueues() {
    normalQueue.clear();
    priorityQueue.clear();
  }

  void OnRegisterSceneNode() override;
  void OnAnimate(irr::u32 timeMs) override;
  void render() override;
  const irr::core::aabbox3d<irr::f32>& getBoundingBox() const override { return box_; }
  irr::u32 getMaterialCount() const override { return 1; }
  irr::video::SMaterial& getMaterial(irr::u32) override { return drawMaterial; }

  // The launches of the next frame (taken from the queues; also run by render).
  void TakeLaunches();
  // Particles written by the update pass of the last frame (seeds and
  // CPU-written particles not counted); -1 while statistics are off or none
  // have been read. Reading waits for the pass.
  void EnableStatistics(bool on) { statistics_ = on; }
  std::int64_t lastLiveCount() const { return lastLive_; }

  irr::video::SMaterial updateMaterial;
  irr::video::SMaterial drawMaterial;
  irr::video::IHardwareBuffer* seedBuffer = nullptr;
  irr::video::IHardwareBuffer* streamA = nullptr;
  irr::video::IHardwareBuffer* streamB = nullptr;
  irr::video::IHardwareBuffer* bandBuffer = nullptr;
  irr::video::ITexture* randomTexture = nullptr;
  irr::video::ITexture* pictureTexture = nullptr;
  irr::video::IImage* pictureImage = nullptr;
  irr::s32 capacity;
  irr::scene::ISceneManager* sceneManager;
  std::deque<FireworkLaunch> normalQueue, priorityQueue;
  float force[3] = {0, -10, 0};
  float pointerForce[3] = {0, 0, 0};
  // The built-in visualisers' steering (sway, burst, wind), added to the
  // gravity beside the pointer's pull; only the visualisers write it.
  float extraForce[3] = {0, 0, 0};
  // The node's transparent-sort mode (0: by distance to the camera; the stage
  // gives its node -100: it draws in the transparent pass, sorted by depth).
  std::int32_t sortMode = 0;
  float damping = 1.2f;
  bool resetPending = true;
  ParticleFrameBlock* frame = nullptr;
  CD3D11MrGsParticle* renderer = nullptr;
  float cameraPosition[3] = {0, 0, 0};
  float timeScale = 1.0f;
  bool textPassRequested = false;
  irr::s32 spawnLimit = 256;
  irr::s32 bandCount = 0;
  bool directInsert = false;
  irr::s32 directCount = 0;
  std::vector<ParticleVertex> directTable;

  // Vertices the band buffer holds now (0 without one) and at most.
  irr::u32 bandBufferVertices() const;
  irr::u32 bandBufferLimit() const { return irr::u32(capacity) * 6; }

  // The source the last drawing pass drew (tests read the particles back).
  irr::video::IHardwareBuffer* drawSource() const { return drawSource_; }

 private:
  void MakeStreams();
  // A band buffer of that many vertices; throws 33283 when it cannot be made.
  irr::video::IHardwareBuffer* MakeBandBuffer(irr::u32 vertices);
  // Grows the band buffer when the last band pass counted needed more than half of it.
  void FitBandBuffer();
  void DrawPass(irr::video::IHardwareBuffer* source);
  irr::video::CD3D11Driver* driver_;
  irr::core::aabbox3d<irr::f32> box_;
  irr::video::IHardwareBuffer* drawSource_ = nullptr;
  bool statistics_ = false;
  std::int64_t lastLive_ = -1;
  std::uint32_t passesSinceReset_ = 0;  // update passes since the last reset
  ID3D11Query* query_ = nullptr;
  ID3D11Query* bandQuery_ = nullptr;  // counts what a band pass wrote and needed
  bool bandQueryPending_ = false;
};

// The star-light picture counter of LoadParticleTextures (0..4).
extern int starLightCounter;

}  // namespace ZuEngine
