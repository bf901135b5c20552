// The wave items: particle sources along the wave, a ribbon or ring mesh with
// peak fireworks, and a screen-space outline. All run one common analysis of
// the frame first.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/driver/video_ext.h"
#include "engine/particles/firework_library.h"
#include "engine/particles/particle_records.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"
#include "appshared/page_options.h"
#include "visualiser/eqv_items.h"
#include "visualiser/eqv_nodes.h"

namespace EQVisual {

using irr::core::matrix4;
using irr::core::vector3df;
using irr::video::S3DVertex;

namespace {

constexpr float kPi = 3.14159265358979f;

float ScreenW() { return float(ZuEngine::Globals().screenWidth); }
float ScreenH() { return float(ZuEngine::Globals().screenHeight); }
// Divides a 15-bit number by its largest value, so both 0 and 1 can come up. Code that picks an
// array index must not use this directly.
float Random01() { return float(vp::Rand15()) / 32767.0f; }

// The count from the feed is clamped to the array size before it is used. The search starts at 0,
// so an empty frame or one with only negative levels gives 0.
float LargestLevel(const BandVInfo& f) {
  const int n = int(std::clamp<std::int64_t>(f.bandCount, 0, BandVInfo::kMaxBands));
  float m = 0;
  for (int i = 0; i < n; ++i) m = std::max(m, f.levels[i]);
  return m;
}

// The loudness of a frame as 128..255.
std::int32_t Loudness(const BandVInfo& f) {
  // Levels are held to 0..100 first. Level 50 gives 63.5 + 128, cut to 191.
  return std::int32_t(std::min(100.0f, std::max(0.0f, LargestLevel(f))) * 127.0f / 100.0f + 128.0f);
}

vector3df CameraOf(const EqvItemWave& item) { return ActiveCameraPosition(item.sceneManager, item.visualiser); }

}  // namespace

// ---- EqvItemWave ----

EqvItemWave::EqvItemWave(EqvNodeWave* n)
    : ZeSceneObj(n ? n->sceneManager : nullptr), node(n), visualiser(n ? n->owner : nullptr) {}

void EqvItemWave::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  if (const auto frame = feed.Frame()) Analyse(*frame);
}

// Shared first step of the derived items, which stop when it returns false. It fills the sample
// count, aspect, sizes and peak list. At least 16 samples are required, so the later divisions by
// n - 1 are sound; at most 256 are used, which the fixed buffers count on.
bool EqvItemWave::Analyse(const BandVInfo& f) {
  sampleCount = std::int32_t(std::clamp<std::int64_t>(f.waveCount, 0, 256));
  const int n = sampleCount;
  if (n < 16) return false;
  const float W = ScreenW(), H = ScreenH();
  // The longer axis is shrunk so that a circle in 0..1 screen units looks round: at 1920 by 1080,
  // aspectX is 0.5625 and aspectY 1.
  if (W < H) {
    aspectX = 1;
    aspectY = H > 0 ? W / H : 1.0f;
  } else {
    aspectX = W > 0 ? H / W : 1.0f;
    aspectY = 1;
  }
  switch (node->params.whMode) {
    case 1: sizeX = sizeY = sizeZ = W; break;
    case 2: sizeX = sizeY = sizeZ = H; break;
    case 3: sizeX = sizeY = sizeZ = std::min(W, H); break;
    default: sizeX = W, sizeY = H, sizeZ = W; break;
  }
  peakCount = 0;
  if (!node->params.waveTopFws.empty()) {
    const float* s = f.wave;
    // A peak must rise above both neighbours, and those in turn above the samples three places
    // out, which rejects one-sample jitter. Starting at 3 and stopping before n - 3 keeps those
    // reads inside the wave. After a hit the search jumps 6 samples, so one crest is not counted
    // twice.
    int i = 3;
    while (i < n - 3 && peakCount < 128) {
      if (s[i - 1] < s[i] && s[i + 1] < s[i] && s[i - 3] < s[i - 1] && s[i + 3] < s[i + 1]) {
        peaks[std::size_t(peakCount++)] = i;
        i += 6;
      } else {
        ++i;
      }
    }
  }
  return true;
}

float EqvItemWave::SampleHue(int i, int n) const {
  const auto& o = Quenda::EqvOptions;
  // Integer arithmetic: an option of 50 gives a spread of 60 over the whole wave. Sample 128 of
  // 256 then adds 60 * 128 / 255 = 30, before the style's offset and the drift with time.
  const int step = o.eqvRbStpM.load() * 60 / 50;
  const WaveNodeParams& p = node->params;
  return float(n > 1 ? step * i / (n - 1) : 0) + p.hueOfs +
         ZuEngine::Globals().time * p.hueSpd * float(o.eqvRbSpdM.load()) / 20.0f;
}

// ---- EqvItemWaveFw ----

EqvItemWaveFw::EqvItemWaveFw(EqvNodeWave* n) : EqvItemWave(n) {
  if (sceneManager) root = sceneManager->addEmptySceneNode(nullptr, -1);
  // The items hold their nodes while they live (a scene cleared first leaves nothing dangling).
  if (root) root->grab();
  // With less than 1024 MB of video memory the item emits on every second analysed frame and
  // spaces its particles wider on larger screens.
  lowMemory = ZuEngine::Globals().videoMemoryMB < 1024;
}

EqvItemWaveFw::~EqvItemWaveFw() {
  if (root) {
    root->remove();
    root->drop();
  }
}

void EqvItemWaveFw::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  // Reset before any early return, so a skipped frame counts as having emitted nothing.
  lastEmitted = 0;
  const auto frame = feed.Frame();
  if (!frame || !Analyse(*frame)) return;
  const std::int32_t counter = frameCounter++;
  if (lowMemory && (counter & 1)) return;
  const WaveNodeParams& p = node->params;
  const float W = ScreenW(), H = ScreenH();
  float d = p.linePtcIntv;
  // The spacing grows with the screen area, from its plain value up to twice that: 800 by 450
  // gives 360000 / 230400, about 1.56 times.
  if (lowMemory) d *= std::clamp(W * H / 230400.0f, 1.0f, 2.0f);
  const vector3df cam = CameraOf(*this);
  const vector3df rootPos(W * p.pos.v[0], H * p.pos.v[1], 2 * std::fabs(cam.Z) * p.pos.v[2]);
  vector3df target(W * p.tgt.v[0], H * p.tgt.v[1], 2 * std::fabs(cam.Z) * p.tgt.v[2]);
  const auto& g = ZuEngine::Globals();
  if (g.pointerButtonDown && p.ptrLock != 0) {
    // The line from (0, 0, camera z) through the pointer meets the plane z = camera z x "ptrPlaneZ".
    const float planeZ = cam.Z * p.ptrPlaneZ;
    target.set(0, 0, 0);
    if (cam.Z != 0) {
      // Scales the pointer's position from z = 0 to the chosen plane. With the camera at z = -600
      // and ptrPlaneZ 0.5 the plane is at -300 and s is 0.5, so the target takes half the
      // pointer's x and y. A camera at z = 0 leaves the target at the origin.
      const float s = (planeZ - cam.Z) / -cam.Z;
      target.set(s * g.pointerScenePos[0], s * g.pointerScenePos[1], planeZ);
    }
  }
  matrix4 M;
  vector3df D = target - rootPos;
  if (root) {
    root->setPosition(rootPos);
    // The order matters: the direction is measured from the root's absolute position, so that must
    // be current first. The second update puts the new rotation into the matrix read just after
    // it. Without a root, the other branch builds the same kind of matrix by hand.
    root->updateAbsolutePosition();
    D = target - root->getAbsolutePosition();
    root->setRotation(D.getHorizontalAngle());
    root->updateAbsolutePosition();
    M = root->getAbsoluteTransformation();
  } else {
    M.setRotationDegrees(D.getHorizontalAngle());
    M.setTranslation(rootPos);
  }
  if (p.waveFws.empty() || !visualiser || !visualiser->particleNode) return;
  const FireworkLibrary& lib = Fireworks();
  // Only the first entry of waveFws is used, and of that firework only its first emitter record.
  // Both indices are checked against the library before use.
  const std::int32_t id = p.waveFws.front().id;
  if (id < 0 || std::size_t(id) >= lib.definitions.size()) return;
  const std::int32_t first = lib.definitions[std::size_t(id)].firstIndex;
  if (first < 0 || std::size_t(first) >= lib.records.size()) return;
  const EmitterRecord& emitter = lib.records[std::size_t(first)];
  const int n = sampleCount;
  const float peak = visualiser->wavePeak;
  const float sizeFactor = std::clamp(H / 600.0f, 0.5f, 1.0f);
  const float L = W * p.scl.v[0];
  const float k = p.vecTtMul + p.vecTtPeakMul * peak;
  const auto& o = Quenda::EqvOptions;
  // One hue for all particles of the frame. The firework's id stands where SampleHue has the
  // sample index, so different fireworks get different hues.
  const float hue = float((o.eqvRbStpM.load() * 60 / 50) * id / (n - 1)) + p.hueOfs +
                    g.time * p.hueSpd * float(o.eqvRbSpdM.load()) / 20.0f;
  const irr::video::SColor rgb(HslToArgb({hue, 100.0f, p.fwBaseCL + p.fwAddCL * peak}));
  // Runs from fwBaseCA at silence to full at a peak of 1: a base of 0.4 and a peak of 0.5 give
  // 0.7. The emitter's own alpha then scales it.
  const float alpha = (p.fwBaseCA + (1.0f - p.fwBaseCA) * peak) * emitter.color[3];

  FireworkLaunch base;
  base.emitterIndex = std::uint32_t(first);
  base.emitterWord = std::uint32_t(emitter.emcnt);
  base.size = sizeFactor;
  base.color[0] = float(rgb.getRed()) / 255.0f;
  base.color[1] = float(rgb.getGreen()) / 255.0f;
  base.color[2] = float(rgb.getBlue()) / 255.0f;
  base.color[3] = alpha;
  IEqvParticles* particles = visualiser->particleNode;
  // Copies the shared launch and fills in what differs per particle. The position goes through the
  // full matrix, while the peak direction is only rotated, since moving a direction would change
  // it. The speed towards the target grows with the distance D.
  auto emit = [&](const vector3df& local, const vector3df& peakDir) {
    vector3df position = local;
    M.transformVect(position);
    vector3df velocity = D * k;
    if (p.vecPeakMul != 0) {
      vector3df r = peakDir;
      M.rotateVect(r);
      velocity += r * p.vecPeakMul;
    }
    FireworkLaunch l = base;
    l.position[0] = position.X, l.position[1] = position.Y, l.position[2] = position.Z;
    l.velocity[0] = velocity.X, l.velocity[1] = velocity.Y, l.velocity[2] = velocity.Z;
    particles->Emit(l, false, true);
    ++lastEmitted;
  };
  const float waveCount = float(frame->waveCount);
  // All particles of the frame are emitted between the two SetBatch calls. Nothing in between
  // returns early, which keeps the pair matched.
  particles->SetBatch(true);
  if (!node->circle) {
    // The number of points follows from length over spacing, held to 50..512 and then to the
    // samples there are. With L = 1920 and d = 10 it is 192, so e is 190 and j runs from 1 to 188;
    // reading s[j + 1] stays inside that count.
    const float c = std::min(std::clamp(L / d, 50.0f, 512.0f), waveCount);
    const int e = int(c - 2);
    const float* s = (p.wavId == 1 && frame->channelWave) ? frame->channelWave.get() : frame->wave;
    for (int j = 1; j <= e - 2; ++j) {
      const float v = (s[j - 1] + s[j] + s[j + 1]) / 3.0f * H * p.scl.v[1] * p.wavHeight;
      emit(vector3df(float(j) * L / float(e - 2) - L / 2, v, 0), vector3df(0, v, 0));
    }
  } else {
    // The circle fits the shorter screen side and swells with the peak. At 1080 high, radiusBase
    // 0.5 and a peak of 0.5 give 540 * 0.75 = 405.
    const float R = float(int(std::min(W, H)) / 2) * (p.radiusBase + (1.0f - p.radiusBase) * peak);
    const float rx = R * p.scl.v[0], ry = R * p.scl.v[1];
    // At least 6 points, which makes e at least 4 and so keeps the divisor e - 3 at 1 or more.
    const float c = std::min(std::clamp(std::max(p.scl.v[0], p.scl.v[1]) * kPi * R / d, 6.0f, 512.0f), waveCount);
    const int e = int(c - 2);
    for (int j = 1; j <= e - 2; ++j) {
      const float a = float(j - 1) / float(e - 3) * kPi;
      const vector3df point(std::cos(a) * rx, std::sin(a) * ry, 0);
      emit(point, point);
      // Only the upper half is computed and each point is mirrored below. The first and last
      // points lie on the x axis, where the mirror would emit a second particle in the same place.
      if (j != 1 && j != e - 2) {
        const vector3df mirror(point.X, -point.Y, 0);
        emit(mirror, mirror);
      }
    }
  }
  particles->SetBatch(false);
}

// ---- EqvItemWaveMesh ----

std::uint8_t EqvItemWaveMesh::AlphaTexel(int i) {
  // A raised cosine: 0 at both ends of the texture and 254 near the middle.
  return std::uint8_t((0.5f - 0.5f * std::cos(2 * kPi * float(i) / 1023.0f)) * 255.0f);
}

EqvItemWaveMesh::EqvItemWaveMesh(EqvNodeWave* n) : EqvItemWave(n) {
  waveType = node->circle ? 1 : 0;
  // The ring is built from a left and a right half, so it needs twice the vertices of the flat
  // ribbon.
  layers = waveType == 1 ? 2 : 1;
  buffer = new irr::scene::SMeshBuffer();
  buffer->Vertices.set_used(2048);
  // Even and odd vertices are the two long edges of the strip. Their texture coordinates fall near
  // the transparent ends of the alpha texture, so the strip fades out towards both edges.
  for (irr::u32 i = 0; i < 2048; ++i)
    buffer->Vertices[i] = S3DVertex(0, 0, 0, 1, 1, 1, irr::video::SColor(0xFFFFFFFFu), (i & 1) ? 0.999f : 0.001f, 0);
  buffer->Indices.set_used(6144);
  // The loop below fills 1023 quads, 6138 indices. The last six stay 0 and form triangles without
  // area.
  std::memset(buffer->Indices.pointer(), 0, 6144 * sizeof(irr::u16));
  // Quad q joins vertex pair q with pair q + 1.
  for (irr::u32 q = 0; q + 1 < 1024; ++q) {
    irr::u16* x = buffer->Indices.pointer() + 6 * q;
    const auto b = irr::u16(2 * q);
    x[0] = b, x[1] = irr::u16(b + 3), x[2] = irr::u16(b + 1), x[3] = b, x[4] = irr::u16(b + 2), x[5] = irr::u16(b + 3);
  }
  buffer->setHardwareMappingHint(irr::scene::EHM_STREAM, irr::scene::EBT_VERTEX_AND_INDEX);
  mesh = new irr::scene::SMesh();
  mesh->addMeshBuffer(buffer);
  if (sceneManager) {
    meshNode = sceneManager->addMeshSceneNode(mesh, nullptr, -1, vector3df(0, 0, 0), vector3df(0, 0, 0),
                                              vector3df(1, 1, 1));
    if (meshNode) {
      meshNode->setAutomaticCulling(irr::scene::EAC_OFF);
      meshNode->grab();
    }
  }
  if (auto* d = dynamic_cast<irr::video::CNullDriver*>(driver)) {
    alphaTexture = d->addRenderTargetTexture(irr::core::dimension2d<irr::u32>(1024, 1), "rt",
                                             irr::video::ColorFormatFromCode(15), 1, 0, 1);
    if (alphaTexture) {
      if (auto* texels = static_cast<std::uint8_t*>(alphaTexture->lock())) {
        const irr::u32 pitch = alphaTexture->getPitch();
        // Stops at the end of the row if the texture came out narrower than asked; a pitch of 0
        // sets no such limit.
        for (int i = 0; i < 1024 && (pitch == 0 || irr::u32(i) * 4 < pitch); ++i) {
          const std::uint32_t v = (std::uint32_t(AlphaTexel(i)) << 24) | 0x00FFFFFFu;
          std::memcpy(texels + 4 * i, &v, 4);
        }
        alphaTexture->unlock();
      }
    }
  }
  if (meshNode) {
    for (irr::u32 i = 0; i < meshNode->getMaterialCount(); ++i) {
      irr::video::SMaterial& m = meshNode->getMaterial(i);
      m.setTexture(0, alphaTexture);
      m.Lighting = false;
      // The strip has no thickness and can be seen from either side.
      m.BackfaceCulling = false;
      m.MaterialType = irr::video::EMT_TRANSPARENT_ALPHA_CHANNEL;
    }
  }
}

// The node goes first, because its material still refers to the texture and the node to the mesh.
EqvItemWaveMesh::~EqvItemWaveMesh() {
  if (meshNode) {
    meshNode->remove();
    meshNode->drop();
  }
  // Several textures are named "rt": this one goes by pointer, so a rebuild leaks none.
  if (alphaTexture && driver) driver->removeTexture(alphaTexture);
  if (mesh) mesh->drop();
  if (buffer) buffer->drop();
}

void EqvItemWaveMesh::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  const auto frame = feed.Frame();
  if (!frame || !Analyse(*frame)) return;
  const int n = sampleCount;
  const WaveNodeParams& p = node->params;
  vertexCount = std::uint32_t(n * layers * 2);
  // The ring at n = 256 has 1024 vertices and 3060 indices: 510 quads joining 511 vertex pairs.
  // Both arrays were made larger in the constructor, so changing the used size keeps the index
  // pattern in place.
  indexCount = std::uint32_t(6 * layers * n - 12);
  buffer->Vertices.set_used(vertexCount);
  buffer->Indices.set_used(indexCount);
  loudness = Loudness(*frame);
  // Integer division turns the loudness of 128..255 into a saturation of 50..100.
  const float saturation = float(loudness * 100 / 255);
  if (meshNode) meshNode->setPosition(vector3df(p.pos.v[0] * sizeX, p.pos.v[1] * sizeY, p.pos.v[2] * sizeZ));
  const float* s = frame->wave;
  S3DVertex* v = buffer->Vertices.pointer();
  if (waveType == 1) {
    for (int i = 0; i < n; ++i) {
      // phi goes from the top of the ring to its bottom, and a sample moves the radius of 0.2 by
      // 0.02 per unit.
      const float f = float(i) / float(n - 1), phi = kPi * f, r = 0.2f + 0.02f * s[i];
      const irr::video::SColor left(HslToArgb({float(180 * i / (n - 1)), saturation, 50}));
      // The right half runs from hue 360 at the top to 180 at the bottom and the left from 0 to
      // 180, so the colours meet without a seam at both ends.
      const irr::video::SColor right(HslToArgb({(2 - f) * 180.0f, saturation, 50}));
      v[2 * i].Pos.set(-std::sin(phi) * r, std::cos(phi) * r, 0);
      v[2 * i + 1].Pos.set(-std::sin(phi) * r, std::cos(phi) * r, -100);
      v[2 * i].Color = v[2 * i + 1].Color = left;
      // The right half is stored backwards, so the strip goes down the left side and up the right.
      // With n = 256, i = 0 lands at vertex 1020 and i = 255 at 510, the very pair where the left
      // half ends.
      const int k = 4 * n - 2 * i - 4;
      v[k].Pos.set(std::sin(phi) * r, std::cos(phi) * r, 0);
      v[k + 1].Pos.set(std::sin(phi) * r, std::cos(phi) * r, -100);
      v[k].Color = v[k + 1].Color = right;
    }
    // One scale on all axes keeps the ring round, whatever whMode says.
    if (meshNode) meshNode->setScale(vector3df(ScreenH(), ScreenH(), ScreenH()));
    buffer->setDirty(irr::scene::EBT_VERTEX);
    return;
  }
  for (int i = 0; i < n; ++i) {
    const float u = float(i) / float(n - 1);
    const float luminance = 25.0f + 25.0f * (0.5f + 0.5f * s[i]);
    // The alpha falls to 0 at both ends of the ribbon, so it fades out instead of being cut off.
    const auto alpha = std::uint32_t((0.5f - 0.5f * std::cos(2 * kPi * u)) * 255.0f);
    const irr::video::SColor c((HslToArgb({SampleHue(i, n), saturation, luminance}) & 0x00FFFFFFu) | (alpha << 24));
    v[2 * i].Pos.set(u - 0.5f, s[i] * p.wavHeight, 0.5f);
    v[2 * i + 1].Pos.set(u - 0.5f, s[i] * p.wavHeight, -0.5f);
    v[2 * i].Color = v[2 * i + 1].Color = c;
  }
  matrix4 M;
  if (meshNode) {
    meshNode->setScale(vector3df(p.scl.v[0] * sizeX, p.scl.v[1] * sizeY, p.scl.v[2] * sizeZ));
    // The matrix is needed right away to place fireworks, and the new position and scale reach it
    // only through this update.
    meshNode->updateAbsolutePosition();
    M = meshNode->getAbsoluteTransformation();
  }
  if (!p.waveTopFws.empty() && visualiser) {
    for (int k = 0; k < peakCount; ++k) {
      const int at = peaks[std::size_t(k)];
      const float value = s[at];
      if (value <= p.hiMinVal) continue;
      const S3DVertex& vx = v[2 * at];
      // A random place across the ribbon's width, which is one unit in the mesh's own space.
      const float z = Random01() - 0.5f;
      // Combines the fade across the width, the fade along the ribbon and the height of the peak,
      // so that fireworks do not start where the ribbon is nearly invisible. In the middle, an
      // alpha of 200 and a value of 0.5 give 100. Peaks that pass are then thinned by chance
      // through hiGenRate.
      const int strength = int((0.5f - 0.5f * std::cos(2 * kPi * (z + 0.5f))) * float(vx.Color.getAlpha()) * value);
      if (strength <= 7 || Random01() > p.hiGenRate) continue;
      vector3df position(vx.Pos.X, vx.Pos.Y * p.wavFwYmul, z);
      M.transformVect(position);
      const vector3df launch(0, 1000.0f * value, 0);
      const std::uint32_t colour = HslToArgb({SampleHue(at, n), 100.0f, std::clamp(50.0f * value, 10.0f, 90.0f)});
      // Dividing by 32768 rather than 32767 keeps the largest random number below the list size:
      // with 3 entries it gives 2.99, cut to 2. The min guards against rounding.
      const std::size_t pick = std::min(std::size_t(float(vp::Rand15()) * float(p.waveTopFws.size()) / 32768.0f),
                                        p.waveTopFws.size() - 1);
      visualiser->LaunchFireworkAt(position, p.waveTopFws[pick].id, &launch, colour, 255, 0, 0);
    }
  }
  buffer->setDirty(irr::scene::EBT_VERTEX);
}

// ---- EqvItemWaveLine ----

EqvItemWaveLine::EqvItemWaveLine(EqvNodeWave* n) : EqvItemWave(n) {
  vertices.fill(S3DVertex(0, 0, 0, 1, 1, 1, irr::video::SColor(0xFFFFFFFFu), 0, 0));
}

void EqvItemWaveLine::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  const auto frame = feed.Frame();
  if (!frame || !Analyse(*frame)) return;
  const int n = sampleCount;
  // The loudness serves directly as alpha, so the outline is about half transparent in silence and
  // solid at level 100.
  loudnessAlpha = std::uint32_t(Loudness(*frame));
  const irr::video::SColor c((loudnessAlpha << 24) | 0x00FFFFFFu);
  const float* s = frame->wave;
  for (int i = 0; i < n; ++i) {
    const float phi = kPi * float(i) / float(n - 1), r = 0.2f + 0.02f * s[i];
    // The first n vertices are the right half and the next n the left. Both use the same samples,
    // so the outline is symmetric and its halves meet where sin(phi) is 0.
    vertices[std::size_t(i)].Pos.set(0.5f + std::sin(phi) * r * aspectX, 0.5f + std::cos(phi) * r * aspectY, 0);
    vertices[std::size_t(n + i)].Pos.set(0.5f - std::sin(phi) * r * aspectX, 0.5f + std::cos(phi) * r * aspectY, 0);
    vertices[std::size_t(i)].Color = vertices[std::size_t(n + i)].Color = c;
  }
  // Set only once the vertices are complete. A frame that is missing or too short leaves the last
  // outline on screen.
  drawCount = n;
}

void EqvItemWaveLine::Draw() {
  if (!driver || drawCount < 2) return;
  irr::video::SMaterial m;
  const irr::s32 id = TechniqueMaterial(driver, "Tech2DVertexColor");
  if (id >= 0) m.MaterialType = irr::video::E_MATERIAL_TYPE(id);
  m.Lighting = false;
  driver->setMaterial(m);
  const auto n = irr::u32(drawCount);
  // Two separate strips: a single one would add a line from the end of the first half back across
  // to the start of the second.
  DrawDynamic(driver, vertices.data(), n, nullptr, 0, irr::scene::EPT_LINE_STRIP);
  DrawDynamic(driver, vertices.data() + n, n, nullptr, 0, irr::scene::EPT_LINE_STRIP);
}

// Any name other than the two tested gives the outline. The node must exist, as the mesh item
// reads it while being built.
std::unique_ptr<EqvItemWave> CreateWaveItem(const std::string& itemType, EqvNodeWave* node) {
  if (itemType == "eiwFw") return std::make_unique<EqvItemWaveFw>(node);
  if (itemType == "eiwMesh") return std::make_unique<EqvItemWaveMesh>(node);
  return std::make_unique<EqvItemWaveLine>(node);
}

}  // namespace EQVisual
