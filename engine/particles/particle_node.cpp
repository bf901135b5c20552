/*
 * Runs a particle system whose particles live in GPU buffers and are moved by captured draw calls.
 * Each frame reads streamA, writes the survivors and new launches to streamB and swaps the two;
 * then it draws streamA, or the band copies made from it. Both streams begin with 16 seed
 * vertices, from which the shader starts queued launches. Emit fills the queues or a table of
 * ready vertices, and TakeLaunches moves a frame's share into the shader constants.
 * UploadEmitterTable has to run before render does anything, since it finds the renderer, and
 * again whenever the firework library changes.
 */
#include "engine/particles/particle_node.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"
#include "platform/core/trace.h"
#include "services/image_helpers.h"

namespace ZuEngine {

using namespace irr;
using namespace irr::video;

// Shared by all nodes; it cycles through 0 to 4 as LoadParticleTextures reloads.
int starLightCounter = 0;

namespace {

// A function-local static, so a drawer can be installed at any time, even during static
// initialisation.
DrawToTexWithFontDW& PictureTextDrawer() {
  static DrawToTexWithFontDW drawer;
  return drawer;
}

float Rand01() { return float(vp::Rand15()) / 32767.0f; }

// The 16 seed vertices: each handles every 16th launch of a frame.
void FillSeeds(ParticleVertex* seeds) {
  for (int k = 0; k < 16; ++k) {
    ParticleVertex& s = seeds[k];
    s = ParticleVertex{};
    s.color[0] = s.color[1] = s.color[2] = s.color[3] = 1.0f;
    // The seeds carry -1 to -16, so each one can be told from the others.
    s.rebirth = -(k + 1);
  }
  const float p1[5][3] = {{1.1f, 0, 1}, {2.2f, 0.2f, 2}, {3.3f, 0.4f, 3}, {4.4f, 0.6f, 4}, {5.5f, 0.8f, 5}};
  const int row[16] = {0, 1, 2, 3, 4, 2, 3, 4, 2, 1, 2, 3, 4, 2, 3, 4};
  // Five rows are spread over the 16 seeds by index: seed 5 takes row 2, {3.3, 0.4, 3}.
  for (int k = 0; k < 16; ++k) std::memcpy(seeds[k].random, p1[row[k]], sizeof p1[0]);
  seeds[0].velocity[0] = 1000.0f;
}

void Transposed(const core::matrix4& m, float out[16]) { std::memcpy(out, m.getTransposed().pointer(), 64); }

template <class T>
void Drop(T*& p) {
  if (p) p->drop();
  p = nullptr;
}
template <class T>
void Release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

void SetPictureTextDrawer(DrawToTexWithFontDW drawer) { PictureTextDrawer() = std::move(drawer); }
bool PictureTextDrawerInstalled() { return static_cast<bool>(PictureTextDrawer()); }

// The capacity is at least 32 vertices, 16 of which the seeds take. Members that need a GPU are
// made only when the manager's video driver is the engine's own.
SnParticleGS::SnParticleGS(scene::ISceneNode* parent, scene::ISceneManager* mgr, s32 id, s32 capacityIn,
                           s32 bandCountIn, SnParticleGS* reuse)
    : ISceneNode(parent, mgr, id, core::vector3df(0, 0, 0), core::vector3df(0, 0, 0), core::vector3df(1, 1, 1)),
      capacity(std::max(capacityIn, 32)),
      sceneManager(mgr),
      bandCount(std::clamp(bandCountIn, 0, 36)),
      driver_(dynamic_cast<CD3D11Driver*>(mgr ? mgr->getVideoDriver() : nullptr)),
      box_(-10000, -10000, -10000, 10000, 10000, 10000) {
  frame = new ParticleFrameBlock{};
  frame->constants.one436 = 1.0f;
  directTable.resize(kDirectCapacity);
  updateMaterial.MaterialType = static_cast<E_MATERIAL_TYPE>(particleMaterialId);
  drawMaterial.MaterialType = static_cast<E_MATERIAL_TYPE>(particleMaterialId);
  // Without the engine's driver the node only queues (nothing reaches a GPU).
  if (!driver_) return;
  ParticleVertex seeds[16];
  FillSeeds(seeds);
  seedBuffer = driver_->createBuffer(3, 1, kSeedBytes, sizeof(ParticleVertex), seeds);
  // Buffers of this size take long to allocate (they are cleared): the
  // node this one replaces hands its own over when they fit.
  if (reuse && reuse != this && reuse->driver_ == driver_) {
    // Swapping hands this node's null pointers to the old one, so its destructor does not drop the
    // buffers a second time and its render returns early without streams. Only an equal capacity
    // fits, because MakeStreams would replace any other size.
    if (reuse->capacity == capacity) {
      std::swap(streamA, reuse->streamA);
      std::swap(streamB, reuse->streamB);
    }
    if (bandCount > 0 && reuse->bandBuffer &&
        reuse->bandBuffer->getSize() <= bandBufferLimit() * sizeof(ParticleVertex))
      std::swap(bandBuffer, reuse->bandBuffer);
    reuse->resetPending = true;
  }
  // Makes only what was not taken over. The band buffer starts small, and FitBandBuffer enlarges
  // it once the need has been measured.
  MakeStreams();
  if (bandCount > 0 && !bandBuffer) bandBuffer = MakeBandBuffer(std::min(kBandStartVertices, bandBufferLimit()));

  // Random values in [-1, 1) in every component.
  vp::SeedRand15(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()));
  // 1024 texels of four floats, hence the row size of 1024 * 16 bytes given below.
  std::vector<float> random(4096);
  for (float& v : random) v = float(vp::Rand15() % 10000 - 5000) / 5000.0f;
  D3D11_TEXTURE2D_DESC td{};
  td.Width = 1024;
  td.Height = 1;
  td.MipLevels = td.ArraySize = 1;
  td.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  td.SampleDesc.Count = 1;
  td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  D3D11_SUBRESOURCE_DATA init{random.data(), 1024 * 16, 0};
  ID3D11Texture2D* tex = nullptr;
  if (driver_->device() && SUCCEEDED(driver_->device()->CreateTexture2D(&td, &init, &tex)) && tex) {
    randomTexture = new CD3D11Texture(driver_, "RandomTexture", tex, false);
    // Returns the reference from creation; the wrapper has to hold its own.
    tex->Release();
  }
  // OnRender binds these two layers to geometry slots 0 and 1 in the capturing passes.
  updateMaterial.setTexture(0, randomTexture);
  updateMaterial.setTexture(1, driver_->getTexture("res/rainbow128x2.png"));
  LoadParticleTextures();
  LoadShapeTexture();
}

// pictureTexture is not dropped here because the driver's texture cache owns it.
SnParticleGS::~SnParticleGS() {
  Drop(randomTexture);
  Drop(pictureImage);
  Drop(seedBuffer);
  Drop(streamA);
  Drop(streamB);
  Drop(bandBuffer);
  Release(query_);
  Release(bandQuery_);
  if (frame) {
    Release(frame->particleView);
    Release(frame->particleTexture);
    Release(frame->shapeView);
    Release(frame->shapeTexture);
  }
  // Another node may have put its own block there since. Only a pointer to this block is cleared,
  // before the block is deleted.
  if (renderer && renderer->frameSource == frame) renderer->frameSource = nullptr;
  delete frame;
}

void SnParticleGS::MakeStreams() {
  // A reset starts both streams again from the seeds, which the reset pass
  // writes at their front and marks as their whole content: buffers of the
  // right size are kept, the others made.
  const u32 bytes = u32(capacity) * sizeof(ParticleVertex);
  for (IHardwareBuffer** stream : {&streamA, &streamB}) {
    // Drop also nulls the pointer, so if createBuffer throws, no released buffer is left behind.
    if (*stream && (*stream)->getSize() == bytes) continue;
    Drop(*stream);
    *stream = driver_->createBuffer(3, 1, bytes, sizeof(ParticleVertex), nullptr);
  }
}

IHardwareBuffer* SnParticleGS::MakeBandBuffer(u32 vertices) {
  return driver_->createBuffer(3, 1, vertices * u32(sizeof(ParticleVertex)), sizeof(ParticleVertex), nullptr);
}

u32 SnParticleGS::bandBufferVertices() const {
  return bandBuffer ? bandBuffer->getSize() / u32(sizeof(ParticleVertex)) : 0;
}

// Enlarges the band buffer from the measured need of an earlier band pass. It runs before the next
// band pass, so a new buffer is filled in the same frame.
void SnParticleGS::FitBandBuffer() {
  ID3D11DeviceContext* ctx = driver_->context();
  if (!ctx) return;
  if (!bandQuery_ && driver_->device()) {
    D3D11_QUERY_DESC qd{D3D11_QUERY_SO_STATISTICS, 0};
    driver_->device()->CreateQuery(&qd, &bandQuery_);
  }
  if (!bandQuery_ || !bandQueryPending_) return;
  // The count of an earlier pass, once it is there: the frame never waits for it.
  D3D11_QUERY_DATA_SO_STATISTICS s{};
  // Any answer but S_OK leaves the query pending, to be asked again next frame.
  if (ctx->GetData(bandQuery_, &s, sizeof s, 0) != S_OK) return;
  bandQueryPending_ = false;
  // Counts what the pass wanted to write, including what found no room, so one reading is enough
  // even after an overflow.
  const std::uint64_t needed = s.PrimitivesStorageNeeded;  // points: one vertex each
  const u32 have = bandBufferVertices(), limit = bandBufferLimit();
  // Aims at twice the need, so that growth is rare. The buffer is not shrunk.
  if (needed * 2 <= have || have >= limit) return;
  // Rounds up to whole steps: a need of 1.2 steps doubles to 2.4 and gives 3, capped by the limit
  // in the next line.
  const std::uint64_t steps = (needed * 2 + kBandStepVertices - 1) / kBandStepVertices;
  const u32 want = u32(std::min<std::uint64_t>(limit, steps * kBandStepVertices));
  try {
    // The new buffer is made before the old one goes, so a failure leaves the old one usable.
    IHardwareBuffer* grown = MakeBandBuffer(want);
    Drop(bandBuffer);
    bandBuffer = grown;
  } catch (int) {
    // The buffer there is stays: the copies beyond its end are not drawn.
  }
}

// Has two routes. With directInsert the finished vertex is computed here and render copies it
// behind the seeds; otherwise, or when the table is full or the emitter index is out of range, the
// launch is queued for the shader.
void SnParticleGS::Emit(const FireworkLaunch& launch, bool keepWhenBusy, bool priority) {
  const FireworkLibrary& lib = Fireworks();
  if (directInsert && directCount < kDirectCapacity && launch.emitterIndex < lib.records.size()) {
    const EmitterRecord& r = lib.records[launch.emitterIndex];
    ParticleVertex& p = directTable[std::size_t(directCount++)];
    p = ParticleVertex{};
    std::memcpy(p.position, launch.position, sizeof p.position);
    p.emitter = launch.emitterIndex;
    p.random[0] = Rand01();
    p.random[1] = Rand01();
    p.random[2] = launch.size;
    p.rebirth = r.rebth;
    std::memcpy(p.color, r.color, sizeof p.color);
    std::memcpy(p.target, launch.target, sizeof p.target);
    float s = r.spd;
    // This bit makes the speed proportional to the launch size.
    if (r.cflag & 0x40000u) s *= launch.size;
    // The low byte of gmode selects how the velocity is made.
    const std::uint32_t t = r.gmode & 0xFF;
    if (t == 16) {
      // The angle is -pi, so the sine is almost 0 and the cosine -1: the particle moves along
      // negative z at speed s.
      p.velocity[0] = std::sin(-float(M_PI)) * r.spd;
      p.velocity[2] = std::cos(-float(M_PI)) * s;
    } else if (t == 17 || t == 18 || t == 32 || t == 33 || t == 48) {
      // No computed velocity for the moving types.
    } else {
      // A random direction brought to length 1. A zero vector is left as it is, which avoids a
      // division by zero. The launch's own velocity is added, scaled by spr.
      float d[3] = {2 * Rand01() - 1, 2 * Rand01() - 1, 2 * Rand01() - 1};
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      for (int i = 0; i < 3; ++i) {
        if (len > 0) d[i] /= len;
        p.velocity[i] = d[i] * s + launch.velocity[i] * r.spr;
      }
    }
    // Values 256 and 512 take the colour from the launch instead of the record. 256 multiplies
    // both alphas, 512 uses the record's alpha alone.
    const std::uint32_t c = r.cflag & 0xFFE;
    if (c == 256 || c == 512) {
      std::memcpy(p.color, launch.color, 3 * sizeof(float));
      p.color[3] = c == 256 ? launch.color[3] * r.color[3] : r.color[3];
    }
    // Spreads the life evenly around life0 by up to life1 either way; the floor keeps it above
    // zero.
    const float life = std::max(r.life0 + r.life1 * (2 * Rand01() - 1), 0.00001f);
    p.life = life;
    p.initialLife = life;
    return;
  }
  // Beyond this cap every launch is discarded, priority ones too, since only the normal queue is
  // measured.
  if (normalQueue.size() > kQueueCap) return;
  // Up to this length anything is accepted. With a spawnLimit of 100 the queue grows to 101, after
  // which only launches with keepWhenBusy get in. The priority flag matters only then; before
  // that, priority launches join the normal queue.
  if (normalQueue.size() <= std::size_t(std::max(spawnLimit, 0))) {
    normalQueue.push_back(launch);
  } else if (keepWhenBusy) {
    (priority ? priorityQueue : normalQueue).push_back(launch);
  }
}

// Uses at most 32 levels. Entries past count keep their former values, while the maximum covers
// only the levels given and is 0 for a null pointer.
void SnParticleGS::SetBandLevels(const float* levels, std::uint32_t count) {
  const std::uint32_t n = std::min<std::uint32_t>(levels ? count : 0, 32);
  float mx = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    frame->constants.bandLevels[i][0] = levels[i];
    mx = std::max(mx, levels[i]);
  }
  frame->constants.maxBandLevel = mx;
}

void SnParticleGS::UploadEmitterTable() {
  // Living particles and queued launches refer to emitters by index, which would point at other
  // records in the new table. Both are therefore discarded, even without a driver.
  resetPending = true;
  ClearQueues();
  if (!driver_) return;
  // Looked up again each time, because the material id may have changed since construction.
  renderer = particleMaterialId >= 0 ? dynamic_cast<CD3D11MrGsParticle*>(driver_->getMaterialRenderer(u32(particleMaterialId)))
                                     : nullptr;
  updateMaterial.MaterialType = static_cast<E_MATERIAL_TYPE>(particleMaterialId);
  drawMaterial.MaterialType = static_cast<E_MATERIAL_TYPE>(particleMaterialId);
  const FireworkLibrary& lib = Fireworks();
  const std::size_t n = std::min<std::size_t>(lib.records.size(), kEmitterTableSlots);
  frame->emitterTableBytes = u32(lib.recordCount) * sizeof(EmitterRecord);
  // Clears the slots behind the copied records, so none of the former table remains.
  std::memset(static_cast<void*>(frame->emitterTable), 0, kEmitterTableBytes);
  if (n) std::memcpy(static_cast<void*>(frame->emitterTable), lib.records.data(), n * sizeof(EmitterRecord));
  if (!renderer) return;
  // The renderer follows one block at a time: the node that uploaded last.
  renderer->frameSource = frame;
  D3D11_MAPPED_SUBRESOURCE m{};
  ID3D11DeviceContext* ctx = driver_->context();
  if (!ctx || FAILED(ctx->Map(renderer->emitterBuffer(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) throw -23112;
  // The whole table is written because WRITE_DISCARD leaves the former contents undefined.
  std::memcpy(m.pData, frame->emitterTable, kEmitterTableBytes);
  ctx->Unmap(renderer->emitterBuffer(), 0);
}

void SnParticleGS::LoadParticleTextures() {
  if (!driver_) return;
  // The first load uses the fixed star light; each reload takes the next of five. Counter 3 loads
  // ptr03.png and moves to 4, and 4 goes back to 0.
  const bool reload = frame->particleTexture && frame->particleView;
  std::string starLight = "res/ptastarlight.png";
  if (reload) {
    Release(frame->particleView);
    Release(frame->particleTexture);
    char name[64];
    std::snprintf(name, sizeof name, "res/fw/knllight/ptr0%d.png", starLightCounter);
    starLight = name;
    starLightCounter = (starLightCounter + 1) % 5;
  }
  // The order is significant: each picture's position here is its position in the texture array.
  const std::string paths[8] = {"res/pt1.dds", "res/fireball.png", "res/ptheart.dds", "res/ptstar1.dds",
                                "res/ptball.png", starLight, "res/ptsnow.png", "res/ptball.png"};
  IImage* images[8] = {};
  for (int i = 0; i < 8; ++i) images[i] = driver_->createImageFromFile(paths[i].c_str());
  driver_->createTextureArray(images, 8, 0, 0, true, &frame->particleTexture, &frame->particleView);
  for (IImage*& i : images) Drop(i);
}

void SnParticleGS::LoadShapeTexture(const wchar_t*) {
  if (!driver_) return;
  // The picture is read once and shared by all nodes for the life of the process. Each call only
  // rebuilds this node's texture from it, and the name passed in is not used.
  static IImage* const shape = [this] { return driver_->createImageFromFile("res/s0.png"); }();
  IImage* images[1] = {shape};
  Release(frame->shapeView);
  Release(frame->shapeTexture);
  if (shape) driver_->createTextureArray(images, 1, 0, 0, false, &frame->shapeTexture, &frame->shapeView);
}

// Prepares the picture LaunchPicture samples. A source above 0 forces a fresh read of the file,
// and source 0 writes the current time over a copy.
void SnParticleGS::LoadPictureImage(std::int32_t source, const std::wstring& path, const std::wstring&) {
  if (!driver_) return;
  const io::path p(path.c_str());
  if (source > 0)
    if (ITexture* cached = driver_->findTexture(p)) driver_->removeTexture(cached);
  ITexture* picture = driver_->getTexture(p);
  // Released before anything can fail, so after an early return LaunchPicture finds no image and
  // does nothing.
  Drop(pictureImage);
  if (source == 0 && picture) {
    // One clock texture at a time: the previous "rt" goes first.
    if (pictureTexture && pictureTexture != picture && pictureTexture->getName().getPath() == "rt")
      driver_->removeTexture(pictureTexture);
    // The time is drawn on a render target, so the cached picture itself stays without it.
    ITexture* rt = driver_->addRenderTargetTexture(picture->getSize(), "rt", ECF_A8R8G8B8);
    if (auto* ext = dynamic_cast<ITextureExt*>(picture); ext && rt) ext->copyTo(rt);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // The re-entrant form fills a local structure rather than the C library's shared one.
    localtime_r(&now, &local);
    wchar_t text[16];
    std::swprintf(text, 16, L"%02d:%02d", local.tm_hour, local.tm_min);
    if (rt && PictureTextDrawer()) PictureTextDrawer()(rt, text, PictureFontStyle{});
    if (rt) picture = rt;
  }
  pictureTexture = picture;
  if (!pictureTexture) return;
  // Reads the pixels back into system memory, where getPixel can reach them. Bytes in BGRA order
  // are what A8R8G8B8 looks like on a little-endian machine.
  auto* capture = dynamic_cast<ITextureCapture*>(pictureTexture);
  CapturedImage img;
  if (!capture || FAILED(capture->CaptureBgra(img)) || !img.width || !img.height) return;
  auto* image = new CEngineImage(ECF_A8R8G8B8, core::dimension2d<u32>(img.width, img.height));
  // Copies no more than the smaller of the two sizes, so neither buffer is overrun.
  std::memcpy(image->lock(), img.bgra.data(), std::min<std::size_t>(img.bgra.size(), image->getImageDataSizeInBytes()));
  pictureImage = image;
}

// Sends one particle to the place of each sampled pixel that is not transparent, so that together
// they form the picture.
void SnParticleGS::LaunchPicture(std::int32_t definition) {
  const FireworkLibrary& lib = Fireworks();
  if (!pictureImage || definition < 0 || std::size_t(definition) >= lib.definitions.size()) return;
  const std::int32_t first = lib.definitions[std::size_t(definition)].firstIndex;
  if (first < 0 || first >= lib.recordCount) return;
  const EngineGlobals& g = Globals();
  const float W = float(g.screenWidth), H = float(g.screenHeight);
  const s32 w = s32(pictureImage->getDimension().Width), h = s32(pictureImage->getDimension().Height);
  // Limits the number of particles: 640x480 is sampled every 5 pixels, giving 128 by 96 points,
  // while pictures up to 300 on both sides use every second pixel.
  const s32 step = (w > 300 || h > 300) ? std::max(std::max(w, h) / 128, 1) : 2;
  const float m = std::min(W, H);
  // About 30 % of the shorter screen side, at least 128 but not wider than that side. On 1920x1080
  // this is 324, and a 640x480 picture becomes 243 high.
  float dw = std::min(m, std::clamp(0.3f * m, 128.0f, 2048.0f));
  float dh = float(h) * dw / float(w);
  // Pictures taller than half the screen are scaled down with their proportions kept: at twice the
  // width, 324x648 on a screen 1080 high becomes 270x540.
  if (dh > 256 && dh > H / 2) {
    dw = H * dw * 0.5f / dh;
    dh = H / 2;
  }
  const float pitch = dh / float(h);
  // A random centre, limited so that the picture stays on the screen. The inner max keeps the
  // upper limit from falling below the lower one, which std::clamp requires, when the picture
  // exceeds the screen.
  const float cx = std::clamp(0.6f * W * (Rand01() - 0.5f), -(W - dw) / 2, std::max(-(W - dw) / 2, (W - dw) / 2));
  const float cy = std::clamp(0.2f * H * (Rand01() - 0.5f) + 0.25f * H, -(H - dh) / 2, std::max(-(H - dh) / 2, (H - dh) / 2));
  const float camZ = std::abs(g.camera2D[2]);
  int launched = 0;
  for (s32 y = 0; y < h; y += step) {
    for (s32 x = 0; x < w; x += step) {
      const SColor px = pictureImage->getPixel(u32(x), u32(y));
      // Alpha 0 and 1 count as transparent.
      if (px.getAlpha() <= 1) continue;
      FireworkLaunch l;
      l.emitterIndex = u32(first);
      l.emitterWord = u32(lib.records[std::size_t(first)].emcnt);
      l.band = 255;
      l.position[0] = 2 * W * (2 * Rand01() - 1);
      // All particles start above the screen, between 2 and 6 screen heights up, and fly to their
      // targets from there.
      l.position[1] = 2 * H * (2 * Rand01() + 1);
      l.position[2] = camZ * (2 * Rand01() + 1);
      // Half the distance between neighbouring samples on the screen: 324 / 128 * 0.5 is about
      // 1.27.
      l.size = dw / (float(w) / float(step)) * 0.5f;
      l.color[0] = px.getRed() / 255.0f;
      l.color[1] = px.getGreen() / 255.0f;
      l.color[2] = px.getBlue() / 255.0f;
      l.color[3] = px.getAlpha() / 255.0f;
      l.target[0] = cx - float(w) * pitch / 2 + float(x) * pitch;
      // Picture rows run downwards and the scene's y axis upwards, hence the subtraction.
      l.target[1] = cy + dh / 2 - float(y) * pitch;
      // Kept even when the queue is busy, since dropped launches would leave holes in the picture.
      Emit(l, true, true);
      ++launched;
    }
  }
  // Where the picture forms, in the screen's pixels from its top left.
  vp::TraceF("particles: picture firework of %d particles gathers at %.0f,%.0f %.0fx%.0f", launched,
             W / 2 + cx - dw / 2, H / 2 - cy - dh / 2, dw, dh);
}

void SnParticleGS::OnRegisterSceneNode() {
  // A hidden node asks for a reset, so it starts with an empty scene when shown again.
  if (IsVisible)
    SceneManager->registerNodeForRendering(this, sortMode != 0 ? scene::ESNRP_TRANSPARENT : scene::ESNRP_AUTOMATIC);
  else
    resetPending = true;
}

void SnParticleGS::OnAnimate(u32) {
  if (IsVisible) updateAbsolutePosition();
}

// Priority launches get at most half the frame's places, so a large picture cannot hold up the
// normal queue. With a limit of 100, 80 priority and 30 normal launches waiting, 50 and 30 are
// taken; the rest stay queued.
void SnParticleGS::TakeLaunches() {
  ParticleFrameConstants& c = frame->constants;
  const s32 limit = std::min(std::max(spawnLimit, 0), 256);
  s32 n = 0;
  while (!priorityQueue.empty() && n < limit / 2) {
    c.launches[n++] = priorityQueue.front();
    priorityQueue.pop_front();
  }
  while (!normalQueue.empty() && n < limit) {
    c.launches[n++] = normalQueue.front();
    normalQueue.pop_front();
  }
  c.launchCount = n;
}

// Order matters throughout: a reset if pending, the frame's constants, the optional text pass, the
// update pass, the optional band copies, then drawing. Each pass sets passMode and constantsDirty
// before its draw call, since OnRender reads them there.
void SnParticleGS::render() {
  if (!driver_ || !renderer || !streamA || !streamB || particleVertexType < 0) return;
  const u32 vt = u32(particleVertexType);
  ParticleFrameConstants& c = frame->constants;
  renderer->UpdateMatrices();
  if (scene::ICameraSceneNode* cam = SceneManager->getActiveCamera()) {
    const core::vector3df p = cam->getAbsolutePosition();
    cameraPosition[0] = p.X;
    cameraPosition[1] = p.Y;
    cameraPosition[2] = p.Z;
  }
  driver_->setMaterial(updateMaterial);
  frame->streamOutPass = 1;
  frame->passMode = 0;
  frame->constantsDirty = true;

  if (resetPending) {
    resetPending = false;
    MakeStreams();
    c.launchCount = 0;
    streamB->copyFrom(seedBuffer, 0, 0, kSeedBytes);
    streamA->copyFrom(seedBuffer, 0, 0, kSeedBytes);
    // The graphics layer counts a target's front bytes once a capture starts:
    // one pass over the seeds without launches writes nothing and marks both.
    for (IHardwareBuffer* target : {streamA, streamB}) {
      driver_->setStreamOutputTarget(target, kSeedBytes);
      frame->constantsDirty = true;
      driver_->drawHardwareBuffers(seedBuffer, nullptr, vt, scene::EPT_POINTS, EIT_16BIT, 0);
    }
    std::swap(streamA, streamB);
    // Ready vertices belong to the scene being thrown away. The frame ends here with nothing
    // drawn; simulation starts with the next one.
    directCount = 0;
    passesSinceReset_ = 0;
    lastLive_ = 0;
    drawSource_ = nullptr;
    return;
  }

  const EngineGlobals& g = Globals();
  const float dt = g.frameTime;
  c.time = g.time;
  c.frameTime = dt;
  c.random = float(vp::Rand15() % 10000 - 5000) / 5000.0f;
  c.bandCount = bandCount;
  const float screenScale = float(g.screenHeight) / 600.0f;
  // Forces are meant for a screen 600 high, so at 1200 they double. Multiplied by the frame time
  // they become a change of velocity.
  for (int i = 0; i < 3; ++i) c.acceleration[i] = (force[i] + pointerForce[i] + extraForce[i]) * screenScale * dt;
  // Compounds the damping over the frame time: dt 0.02 with damping 2 gives 1 - 0.98 * 0.98 =
  // 0.0396.
  c.damping = std::clamp(1.0f - std::pow(1.0f - dt, damping), 0.0f, 1.0f);
  c.timeScale = timeScale;
  std::memcpy(c.cameraPosition, cameraPosition, sizeof cameraPosition);
  std::memcpy(c.pointer, g.pointerScenePos, sizeof c.pointer);
  // A tenth of the camera distance, at least 100: a camera at z -2000 gives 200.
  c.nearValue = std::max(100.0f, std::abs(cameraPosition[2]) / 10.0f);
  const float halfW = float(g.screenWidth / 2), halfH = float(g.screenHeight / 2);
  // The volume is the screen around the origin and half the camera distance in depth: a camera at
  // z -1000 gives -500 to 500.
  const float bmin[4] = {-halfW, -halfH, 0.5f * cameraPosition[2], 0};
  const float bmax[4] = {halfW, halfH, -0.5f * cameraPosition[2], 0};
  std::memcpy(c.boundsMin, bmin, sizeof bmin);
  std::memcpy(c.boundsMax, bmax, sizeof bmax);
  TakeLaunches();

  const FireworkLibrary& lib = Fireworks();
  if (textPassRequested) {
    textPassRequested = false;
    // Straight after a reset nothing lives to move yet: the pass is left out,
    // and the launches of this first pass stay (they seed the fresh scene).
    if (passesSinceReset_ > 0 && 0 < lib.textMoveStart && lib.textMoveStart < lib.textMoveEnd && lib.textMoveEnd < lib.recordCount &&
        0 < lib.textConvertStart && lib.textConvertStart < lib.recordCount) {
      c.textIndices[0] = lib.textMoveStart;
      c.textIndices[1] = lib.textMoveEnd;
      c.textIndices[2] = lib.textConvertStart;
      frame->passMode = 1;
      frame->constantsDirty = true;
      // Capture starts behind the seeds, which the earlier reset put at the front of both streams
      // and which must not be overwritten.
      driver_->setStreamOutputTarget(streamB, kSeedBytes);
      driver_->drawAuto(streamA, vt, scene::EPT_POINTS, 0);
      // The converted particles become the input of the update pass. Queued launches and those
      // already taken for this frame are discarded with the old scene.
      std::swap(streamA, streamB);
      ClearQueues();
      c.launchCount = 0;
    }
  }

  u32 outputOffset = kSeedBytes;
  if (directCount > 0) {
    // Ready vertices that do not fit in the stream are dropped.
    const u32 room = (streamB->getSize() - kSeedBytes) / sizeof(ParticleVertex);
    const u32 n = std::min(u32(directCount), room);
    streamB->update(directTable.data(), kSeedBytes, n * sizeof(ParticleVertex));
    // Capture continues after the copied vertices: 10 of them behind the 16 seeds make it start at
    // vertex 26.
    outputOffset = (n + 16) * sizeof(ParticleVertex);
    directCount = 0;
  }

  frame->passMode = 0;
  frame->constantsDirty = true;
  driver_->setStreamOutputTarget(streamB, outputOffset);
  ID3D11DeviceContext* ctx = driver_->context();
  if (statistics_ && !query_ && driver_->device()) {
    D3D11_QUERY_DESC qd{D3D11_QUERY_SO_STATISTICS, 0};
    driver_->device()->CreateQuery(&qd, &query_);
  }
  const bool counting = statistics_ && query_ && ctx;
  if (counting) ctx->Begin(query_);
  driver_->drawAuto(streamA, vt, scene::EPT_POINTS, 0);
  if (counting) {
    ctx->End(query_);
    D3D11_QUERY_DATA_SO_STATISTICS s{};
    HRESULT hr;
    // Waits for the GPU, which costs frame time, and happens only with statistics_ on.
    while ((hr = ctx->GetData(query_, &s, sizeof s, 0)) == S_FALSE) {
    }
    // Counts what this pass captured; vertices copied from the direct table are not included.
    if (hr == S_OK) lastLive_ = std::int64_t(s.NumPrimitivesWritten);
  }
  // From here streamA holds the newest state, both for the passes below and for the next frame.
  std::swap(streamA, streamB);
  ++passesSinceReset_;
  IHardwareBuffer* source = streamA;

  if (bandCount > 0 && bandBuffer) {
    FitBandBuffer();
    frame->passMode = 2;
    frame->constantsDirty = true;
    // The copies serve drawing only, so they start at offset 0 without seeds and the streams are
    // not swapped.
    driver_->setStreamOutputTarget(bandBuffer, 0);
    // Beginning the query again would lose a result not yet collected, so measuring pauses while
    // one is pending.
    const bool measuring = bandQuery_ && ctx && !bandQueryPending_;
    if (measuring) ctx->Begin(bandQuery_);
    driver_->drawAuto(streamA, vt, scene::EPT_POINTS, 0);
    if (measuring) {
      ctx->End(bandQuery_);
      bandQueryPending_ = true;
    }
    source = bandBuffer;
  }
  DrawPass(source);
}

void SnParticleGS::DrawPass(IHardwareBuffer* source) {
  ParticleFrameConstants& c = frame->constants;
  // Switches OnRender to the drawing programs. passMode stays as the last pass left it and selects
  // the blending.
  frame->streamOutPass = 0;
  driver_->setMaterial(drawMaterial);
  driver_->setTransform(ETS_WORLD, AbsoluteTransformation);
  Transposed(AbsoluteTransformation, c.world);
  Transposed(renderer->view(), c.view);
  // The product applies the world matrix first, then the view; all three are transposed for the
  // shader.
  Transposed(renderer->view() * AbsoluteTransformation, c.worldView);
  // The drawing pass reads this frame's matrices.
  frame->constantsDirty = true;
  drawSource_ = source;
  // The GPU itself knows how many vertices were captured, so no particle count has to come back to
  // the CPU.
  driver_->drawAuto(source, u32(particleVertexType), scene::EPT_POINTS, 0);
}

}  // namespace ZuEngine
