// The records the particle node shares with its programs: a queued launch, a
// particle of the stream, the frame constants and the node's frame block that
// the renderer uploads from.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/particles/firework_library.h"

struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;

// 80 bytes, copied unchanged into the frame constants.
struct FireworkLaunch {
  std::uint32_t emitterIndex = 0;
  std::uint32_t emitterWord = 0;
  std::uint32_t flags = 0;
  std::uint32_t band = 255;
  float position[3] = {0, 0, 0};
  float size = 0;
  float velocity[3] = {0, 0, 0};
  std::uint32_t reserved0 = 0;
  float color[4] = {0, 0, 0, 0};
  float target[3] = {0, 0, 0};
  std::uint32_t reserved1 = 0;
};
static_assert(sizeof(FireworkLaunch) == 80);
static_assert(offsetof(FireworkLaunch, position) == 16 && offsetof(FireworkLaunch, size) == 28 &&
              offsetof(FireworkLaunch, velocity) == 32 && offsetof(FireworkLaunch, color) == 48 &&
              offsetof(FireworkLaunch, target) == 64);

// 96 bytes: the stream-output and input vertex of the particle programs.
struct ParticleVertex {
  float position[3] = {0, 0, 0};  // POSITION0
  float life = 0;                 // TEXCOORD0
  float velocity[3] = {0, 0, 0};  // TEXCOORD1
  std::uint32_t emitter = 0;      // TEXCOORD2
  float random[3] = {0, 0, 0};    // POSITION1: two uniform numbers and the size
  std::int32_t rebirth = 0;       // POSITION2
  float color[4] = {0, 0, 0, 0};  // COLOR0
  float target[3] = {0, 0, 0};    // TEXCOORD3
  float initialLife = 0;          // POSITION3
  std::uint32_t band = 0;         // TEXCOORD4
  float color1[3] = {0, 0, 0};    // COLOR1
};
static_assert(sizeof(ParticleVertex) == 96);
static_assert(offsetof(ParticleVertex, emitter) == 28 && offsetof(ParticleVertex, random) == 32 &&
              offsetof(ParticleVertex, rebirth) == 44 && offsetof(ParticleVertex, color) == 48 &&
              offsetof(ParticleVertex, target) == 64 && offsetof(ParticleVertex, initialLife) == 76 &&
              offsetof(ParticleVertex, band) == 80 && offsetof(ParticleVertex, color1) == 84);

// Constant buffer 0 of the particle programs (matrices transposed).
struct ParticleFrameConstants {
  float worldView[16];
  float world[16];
  float view[16];
  float projection[16];
  float zero256[16];
  float time;
  float frameTime;
  float random;
  std::int32_t bandCount;
  std::int32_t zero336;
  float acceleration[3];
  float damping;
  float zero356[3];
  float maxBandLevel;
  float zero372;
  float one376;
  float timeScale;
  std::int32_t launchCount;
  float cameraPosition[3];
  float pointer[3];
  float zero412;
  std::int32_t textIndices[3];
  std::int32_t zero428;
  float nearValue;
  float one436;
  float zero440[2];
  float boundsMin[4];
  float boundsMax[4];
  float bandLevels[32][4];
  FireworkLaunch launches[256];
};
static_assert(sizeof(ParticleFrameConstants) == 21472);
static_assert(offsetof(ParticleFrameConstants, projection) == 192 && offsetof(ParticleFrameConstants, time) == 320 &&
              offsetof(ParticleFrameConstants, bandCount) == 332 &&
              offsetof(ParticleFrameConstants, acceleration) == 340 && offsetof(ParticleFrameConstants, damping) == 352 &&
              offsetof(ParticleFrameConstants, maxBandLevel) == 368 && offsetof(ParticleFrameConstants, one376) == 376 &&
              offsetof(ParticleFrameConstants, launchCount) == 384 &&
              offsetof(ParticleFrameConstants, cameraPosition) == 388 && offsetof(ParticleFrameConstants, pointer) == 400 &&
              offsetof(ParticleFrameConstants, textIndices) == 416 && offsetof(ParticleFrameConstants, nearValue) == 432 &&
              offsetof(ParticleFrameConstants, one436) == 436 && offsetof(ParticleFrameConstants, boundsMin) == 448 &&
              offsetof(ParticleFrameConstants, boundsMax) == 464 && offsetof(ParticleFrameConstants, bandLevels) == 480 &&
              offsetof(ParticleFrameConstants, launches) == 992);

constexpr std::uint32_t kEmitterTableBytes = 32768;
constexpr std::uint32_t kEmitterTableSlots = kEmitterTableBytes / sizeof(EmitterRecord);

// The node's frame block: the constants, the emitter table image and what the
// renderer reads of the node.
struct alignas(16) ParticleFrameBlock {
  ParticleFrameConstants constants;
  EmitterRecord emitterTable[kEmitterTableSlots];
  std::uint32_t emitterTableBytes = 0;
  std::int32_t streamOutPass = 0;
  std::int32_t passMode = 0;
  bool constantsDirty = false;
  ID3D11Texture2D* particleTexture = nullptr;
  ID3D11ShaderResourceView* particleView = nullptr;
  ID3D11Texture2D* shapeTexture = nullptr;
  ID3D11ShaderResourceView* shapeView = nullptr;
};
static_assert(offsetof(ParticleFrameBlock, emitterTable) == 21472 &&
              offsetof(ParticleFrameBlock, emitterTableBytes) == 54240);
