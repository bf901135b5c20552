/*
 * Computes three built-in spectrum displays and turns level changes into particle launches and
 * forces. For each analysed frame UpdateBands first runs the base step, which refreshes band count
 * and saturation and handles the selection burst, then stores levels, builds geometry and launches
 * fireworks. Animate moves fade, burst and caps on by engine time, and Draw sends the vertex
 * arrays built by the other two. Hue phases, launch clocks and wind that must outlive one instance
 * sit in BuiltInState. Stage access goes through CurrentBuiltInStage, which a caller can replace.
 */
#include "visualiser/eqv_builtin.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/core/entry_points.h"
#include "engine/core/player_stage.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"
#include "appshared/page_options.h"
#include "visualiser/eqv_items.h"

namespace EQVisual {

using irr::core::vector3df;
using irr::video::S3DVertex;

namespace {

constexpr float kPi = 3.14159265358979f;

// Maps a draw of 0 to -1 and a draw of 32767 to 1.
float RandomSigned() { return 2.0f * (float(vp::Rand15()) / 32767.0f - 0.5f); }
float Random01() { return float(vp::Rand15()) / 32767.0f; }
// Multiplies in 64 bits so a large k cannot overflow. Dividing by 32768 keeps the result below k:
// a draw of 32767 with k = 8 gives 7.
int RandomBelow(int k) { return int(std::int64_t(vp::Rand15()) * k / 32768); }
float Time() { return ZuEngine::Globals().time; }
int ScreenW() { return ZuEngine::Globals().screenWidth; }
int ScreenH() { return ZuEngine::Globals().screenHeight; }
// The cap matters because 256 shifted by 24 would lose its top bit and turn into alpha 0.
std::uint32_t WithAlpha(std::uint32_t argb, std::uint32_t alpha) {
  return (argb & 0x00FFFFFFu) | (std::min<std::uint32_t>(alpha, 255u) << 24);
}
// Clamps before the cast, since converting a negative float to an unsigned integer is undefined.
std::uint32_t AlphaOf(float v) { return std::uint32_t(std::clamp(std::trunc(v), 0.0f, 255.0f)); }

// The running stage and its particle node.
class PlayerStageBuiltIn final : public IBuiltInStage {
 public:
  void LaunchFirework(int x, int y, float z, int kind, const vector3df* launch, std::uint32_t colour,
                      std::uint32_t tag) override {
    if (ZuEngine::PlayerStage* s = ZuEngine::CurrentPlayerStage()) s->LaunchFirework(x, y, z, kind, launch, colour, tag);
  }
  void ScreenToScenePoint(int kind, vector3df* launch) override {
    if (ZuEngine::PlayerStage* s = ZuEngine::CurrentPlayerStage()) s->ScreenToScenePoint(kind, launch);
  }
  void SetExtraForce(float x, float y, float z) override {
    if (ZuEngine::SnParticleGS* n = Node()) {
      n->extraForce[0] = x;
      n->extraForce[1] = y;
      n->extraForce[2] = z;
    }
  }
  void SetBandLevels(const float* levels, std::uint32_t count) override {
    if (ZuEngine::SnParticleGS* n = Node()) n->SetBandLevels(levels, count);
  }

 private:
  // Looked up again on each call rather than stored, so a stage that has been replaced or closed
  // leaves no stale node pointer here.
  static ZuEngine::SnParticleGS* Node() {
    ZuEngine::PlayerStage* s = ZuEngine::CurrentPlayerStage();
    return s ? s->particles.particleNode : nullptr;
  }
};

IBuiltInStage* g_stage = nullptr;

}  // namespace

void SetBuiltInStage(IBuiltInStage* stage) { g_stage = stage; }
IBuiltInStage& CurrentBuiltInStage() {
  static PlayerStageBuiltIn player;
  return g_stage ? *g_stage : player;
}

// With option 2 the lowest bit of the style generation decides, so the sway alternates from one
// style change to the next.
bool SwayOn(const Quenda::EqvFeedRecord& feed) {
  const int cld = Quenda::EqvOptions.eqvWavCld.load();
  return cld == 1 || (cld == 2 && (feed.styleGeneration.load() & 1) != 0);
}

BuiltInStatics& BuiltInState() {
  static BuiltInStatics s;
  return s;
}
void ResetBuiltInState() { BuiltInState() = BuiltInStatics{}; }

// ---- EQRBase ----

EQRBase::EQRBase(irr::scene::ISceneManager* sm) : ZeSceneObj(sm) {
  if (sceneManager) camera = sceneManager->getActiveCamera();
}

std::unique_ptr<EQRBase> EQRBase::Create(int index, const Quenda::EqvFeedRecord& feed,
                                         irr::scene::ISceneManager* sceneManager) {
  std::unique_ptr<EQRBase> v;
  if (index == 2)
    v = std::make_unique<EQRFireBall>(sceneManager);
  else if (index == 1 || index < 0)
    v = std::make_unique<EQRFireWork>(sceneManager);
  else
    v = std::make_unique<EQRBlueSnow>(sceneManager);
  // Without a frame the visualiser starts with 0 bands, and Draw then shows no bars until a frame
  // arrives. The upper clamp matches the 32-band arrays.
  const auto frame = feed.Frame();
  v->Init(frame ? int(std::clamp<std::int64_t>(frame->bandCount, 0, 32)) : 0);
  return v;
}

// The arrays are sized for 32 bands: 4 vertices and 6 indices each, giving 128 and 192. The wave's
// x positions are fixed here, so later frames write just Y and colour.
void EQRBase::Init(int n) {
  bandCount = n;
  const S3DVertex blank(0, 0, 0, 1, 1, 1, irr::video::SColor(0), 0, 0);
  barVertices.fill(blank);
  capVertices.fill(blank);
  FillQuadIndices(quadIndices.data(), 32);
  for (std::size_t k = 0; k < waveVertices.size(); ++k)
    waveVertices[k] = S3DVertex(float(k) / 512.0f, 0, 0, 1, 1, 1, irr::video::SColor(0xff303030u), 0, 0);
  bands.fill(Band{});
}

// Leaves hue and luminance changed as a side effect and uses the saturation last set by
// UpdateBands, so that must be current before colours are made.
std::uint32_t EQRBase::Colour(float h, float l) {
  hue = h;
  luminance = l;
  return HslToArgb({hue, saturation, luminance});
}

// Degrees of hue between neighbouring bands: an option value of 100 gives 12.
float EQRBase::HueStep() const { return float(Quenda::EqvOptions.eqvRbStpM.load()) * 12.0f / 100.0f; }

// Advances the hue by elapsed time and loudness; cubing lets loud bands dominate. Sixteen bands at
// level 50 sum to 2,000,000, which at option value 20 turns the hue 20 degrees per second. The
// result is wrapped at 360, and lastTime must belong to the same phase.
void EQRBase::StepPhase(const BandVInfo& f, float* phase, float* lastTime) {
  const int n = int(std::clamp<std::int64_t>(f.bandCount, 0, 32));
  float c = 0;
  for (int i = 0; i < n; ++i) c += f.levels[i] * f.levels[i] * f.levels[i];
  const float t = Time();
  *phase = std::fmod(*phase + (t - *lastTime) * c / 100000.0f * float(Quenda::EqvOptions.eqvRbSpdM.load()) / 20.0f,
                     360.0f);
  *lastTime = t;
}

float EQRBase::LevelSum(const BandVInfo& f) {
  const int n = int(std::clamp<std::int64_t>(f.bandCount, 0, 32));
  float s = 0;
  for (int i = 0; i < n; ++i) s += f.levels[i];
  return s;
}

float EQRBase::CameraZ() const { return ActiveCameraPosition(sceneManager, nullptr).Z; }

void EQRBase::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  if (const auto f = feed.Frame())
    if (f->bandCount >= 1 && f->bandCount <= 32) bandCount = int(f->bandCount);
  // Set afresh for each frame, which lets fire ball scale it down afterwards without the
  // reductions adding up.
  saturation = float(Quenda::EqvOptions.eqvBsColSP.load());
  // The feed is the page's process-wide record; the flag is cleared when the burst starts.
  auto& record = const_cast<Quenda::EqvFeedRecord&>(feed);
  if (record.selectionChanged.load() != 0) {
    record.selectionChanged.store(0);
    burstActive = true;
    burstStart = Time();
  } else {
    // Clears the force left by an earlier frame. A running burst writes its own force again in the
    // next Animate, and a derived class may set one after this call.
    CurrentBuiltInStage().SetExtraForce(0, 0, 0);
  }
}

void EQRBase::Animate(float) {
  // Fade starts at 1 and gains 2 per call, so it lands exactly on 255 after 127 calls. It depends
  // on the call count, not on time.
  if (fade < 255) fade += 2;
  const float t = Time();
  if (burstActive) {
    // The burst force starts at the screen height and follows a quarter cosine to 0 over 2.5
    // seconds. On a screen 1080 high it is about 764 at half time.
    if (t - burstStart <= 2.5f) {
      CurrentBuiltInStage().SetExtraForce(0, std::cos((t - burstStart) / 2.5f * kPi / 2) * float(ScreenH()), 0);
    } else {
      burstActive = false;
    }
  }
  float ones[32];
  std::fill(std::begin(ones), std::end(ones), 1.0f);
  CurrentBuiltInStage().SetBandLevels(ones, std::uint32_t(std::clamp(bandCount, 0, 32)));
}

void EQRBase::Draw() {
  if (!driver) return;
  irr::video::SMaterial m;
  m.setTexture(0, driver->findTexture("NullTexture"));
  m.Lighting = false;
  // A line strip needs at least two points.
  if (waveCount > 1) {
    const irr::s32 id = TechniqueMaterial(driver, "Tech2DVertexColor");
    if (id >= 0) m.MaterialType = irr::video::E_MATERIAL_TYPE(id);
    driver->setMaterial(m);
    DrawDynamic(driver, waveVertices.data(), irr::u32(waveCount), nullptr, 0, irr::scene::EPT_LINE_STRIP);
  }
  if (bandCount <= 0) return;
  // The material is shared with the wave, so a negative id here leaves the type that was set
  // before.
  const irr::s32 id = TechniqueMaterial(driver, "Tech2DVertexAlpha");
  if (id >= 0) m.MaterialType = irr::video::E_MATERIAL_TYPE(id);
  driver->setMaterial(m);
  const auto n = irr::u32(bandCount);
  // Each band takes 4 vertices and 2 triangles, so 16 bands draw 64 vertices and 32 triangles.
  DrawDynamic(driver, barVertices.data(), 4 * n, quadIndices.data(), 2 * n, irr::scene::EPT_TRIANGLES);
  DrawDynamic(driver, capVertices.data(), 4 * n, quadIndices.data(), 2 * n, irr::scene::EPT_TRIANGLES);
}

// ---- EQRBlueSnow ----

void EQRBlueSnow::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  // Must come first: it sets the band count and saturation used below and clears the extra force
  // that the sway may then set.
  EQRBase::UpdateBands(feed);
  const auto f = feed.Frame();
  if (!f || bandCount <= 0) return;
  const int N = bandCount, W = ScreenW(), H = ScreenH();
  heightScale = 0.01f;
  hue = 1;
  luminance = 50;
  barStep = 1.0f / float(N);
  StepPhase(*f, &huePhase, &lastPhaseTime);
  const float Ls = LevelSum(*f);
  waveCount = int(std::clamp<std::int64_t>(f->waveCount, 0, 512));
  // The wave brightens with the average level and stops at alpha 60: an average of 20 gives 32 +
  // 16 = 48.
  const std::uint32_t waveColour = WithAlpha(0xFFFFFFFFu, AlphaOf(std::min(60.0f, (Ls * 160.0f / float(N)) / 100.0f + 16.0f)));
  for (int k = 0; k < waveCount; ++k) {
    // A sample of 1 lands at the top of the screen, 0 in the middle and -1 at the bottom.
    waveVertices[std::size_t(k)].Pos.Y = 0.5f - f->wave[k] * 0.5f;
    waveVertices[std::size_t(k)].Color = irr::video::SColor(waveColour);
  }
  IBuiltInStage& stage = CurrentBuiltInStage();
  const int bandW = W / N;
  // At least one step, so narrow bands never divide by zero.
  const int k = std::max(1, bandW < 160 ? bandW / 10 : 16);
  // A screen 1920 wide with 16 bands has 120 pixels per band, giving k = 12 and m = 10. Both loops
  // include their end value, so they launch 13 and 11 fireworks.
  const int m = std::max(1, bandW < 100 ? bandW / 10 : 10);
  const float z = std::min(0.0f, CameraZ() + 2000.0f);
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    const float L = f->levels[i];
    if (L > b.cap) {
      const float c = b.cap;
      // A jump throws the cap upwards at 3.5 times its size per second, but does not slow a cap
      // already moving faster. Near silence it gets no speed.
      b.capSpeed = L <= 1 ? 0.0f : std::max(b.capSpeed, (L - c) * 3.5f);
      b.cap = L;
      const int rise = int(L - c);
      if (L > 2 && rise >= 1) {
        const vector3df launch(0, 700.0f + 50.0f * float(rise), 0);
        for (int j = 0; j <= k; ++j)
          stage.LaunchFirework(int((float(j) / float(k) + float(i)) * float(W) / float(N)),
                               int(float(H) * (1.0f - (L + 1.0f) / 100.0f)), z, 8, &launch, 0xFFFFFFFFu,
                               std::uint32_t(j));
      }
    }
    // Fires when the band reaches 100, not while it stays there; latest still holds the previous
    // frame's level until the end of the loop body.
    if (L >= 100 && b.latest < 100) {
      const float spread = (0.5f + 0.2f * RandomSigned()) * float(H / 10);
      for (int j = 0; j <= m; ++j) {
        // Subtracting m / 2 spreads the launches to both sides: with m = 10 the factor runs from
        // -5 to 5.
        const vector3df launch(float(j - m / 2) * spread * 0.5f, -2.7f * spread, -0.1f * spread);
        stage.LaunchFirework(int((float(j) / float(m) + float(i)) * float(W) / float(N)), 0, 0, 9, &launch,
                             0xFFFFFFFFu, 255);
      }
    }
    b.latest = L;
  }
  // Counts as a beat when the sum is over 3 percent above the previous frame's. With 16 bands
  // going from 800 to 960, d is 30 and the launch speed is 1500 + 1500 + 1350 = 4350. levelSum
  // must be updated after this test.
  if (Ls > 1.03f * levelSum) {
    const float d = (Ls - levelSum) * 3.0f / float(N);
    vector3df launch(0, (Ls / float(N)) * 25.0f + 1500.0f + d * d * 1.5f, 0);
    stage.ScreenToScenePoint(18, &launch);
  }
  float cubes = 0;
  for (int i = 0; i < N; ++i) cubes += f->levels[i] * f->levels[i] * f->levels[i];
  cubeSum = cubes;
  levelSum = Ls;

  if (SwayOn(feed) && Ls > 0.1f) {
    BuiltInStatics& s = BuiltInState();
    // One sine cycle takes about 37 seconds. Wind blows only where the sine passes the threshold,
    // and subtracting the threshold makes the force grow from 0 at that edge instead of jumping.
    const float v = std::sin(0.17f * Time());
    bool active = true;
    float shifted = v;
    if (v > s.threshold) {
      shifted = v - s.threshold;
    } else if (v < -s.threshold) {
      shifted = v + s.threshold;
    } else {
      active = false;
    }
    const float force = s.gain * shifted * -32.0f;
    // A negative product means the sine has changed sign since wind was stored. That is when the
    // next gust gets a random direction and a gain from the loudness: an average level of 50 gives
    // 45 + 10 = 55.
    if (s.wind * force < 0) {
      s.wind = force;
      s.direction = RandomSigned() > 0 ? 1.0f : -1.0f;
      s.gain = Ls * 0.9f / float(N) + 10.0f;
    }
    if (active) {
      s.wind = force;
      stage.SetExtraForce(s.direction * force, 0, 0);
    } else {
      // Picks a new threshold between 0.775 and 0.925 once, as a gust ends, so gusts differ in
      // length.
      if (s.swayWasActive) s.threshold = 0.85f + 0.075f * RandomSigned();
      stage.SetExtraForce(0, 0, 0);
    }
    s.swayWasActive = active;
  }
}

void EQRBlueSnow::Animate(float dt) {
  EQRBase::Animate(dt);
  const int N = bandCount;
  if (N <= 0) return;
  const float S = HueStep();
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    // The cap moves like a thrown body. A jump of 20 gives speed 70, which carries it about 35
    // levels higher in one second before it falls back.
    b.capSpeed -= 70.0f * dt;
    b.cap += b.capSpeed * dt;
    // The cap rests on the drawn bar, which can lag behind the latest level.
    if (b.cap < b.display) b.cap = b.display;
    if (b.cap < 0) {
      b.cap = 0;
      b.capSpeed = 0;
    }
    const std::uint32_t c = Colour(float(i) * S + huePhase + 180.0f, 70.0f);
    const float x0 = float(i) * barStep, y0 = 1.0f - b.cap * heightScale;
    SetQuad(&capVertices[std::size_t(4 * i)], x0, y0 - heightScale, x0 + barStep, y0, c, c);
  }
  bool falling = false;
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    // The bar closes three quarters of a gap above 1, at least 1 per call: a gap of 20 moves it by
    // 15. From -0.5 to 1 it snaps to the level.
    const float d = b.latest - b.display;
    if (d > 1) {
      b.display += std::max(1.0f, d * 0.75f);
      fallCounter = 0;
    } else if (d >= -0.5f) {
      b.display = b.latest;
    } else {
      // Falls speed up with the shared counter, and a rise in some band resets it for all. At
      // counter 20 a gap of -40 drops the bar by 8; the drop is at least 0.5, and at counter 0 the
      // bar holds.
      if (fallCounter > 0) b.display += std::min(float(fallCounter) * d / 100.0f, -0.5f);
      falling = true;
    }
    const float e = b.display, h = float(i) * S + huePhase;
    const std::uint32_t bottom = WithAlpha(Colour(h, e * 0.397f + 33.0f), fade);
    const std::uint32_t top = WithAlpha(Colour(h, e * 0.22f + 33.0f), fade);
    const float x0 = float(i) * barStep + 0.025f / float(N);
    SetQuad(&barVertices[std::size_t(4 * i)], x0, 1.0f - e * heightScale, x0 + barStep - 0.05f / float(N), 1.0f, top,
            bottom);
  }
  if (falling && fallCounter < 20) fallCounter += 2;
}

// ---- EQRFireWork ----

void EQRFireWork::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  EQRBase::UpdateBands(feed);
  const auto f = feed.Frame();
  if (!f || bandCount <= 0) return;
  BuiltInStatics& s = BuiltInState();
  // Starting both clocks at the present time stops the first hue step from covering the whole
  // running time, and holds back the first large firework for 3 seconds.
  if (!s.fwStarted) {
    s.fwStarted = true;
    s.fwPhaseTime = Time();
    s.fwClock = TickCount64();
  }
  const int N = bandCount, W = ScreenW(), H = ScreenH();
  heightScale = 0.01f;
  barStep = 1.0f / float(N);
  // Half the bar's width: 3 percent of a band, but no less than one pixel, so many bands on a
  // narrow screen stay visible.
  const float w = float(W) * 0.03f / float(N) < 1 ? 1.0f / float(W) : 0.03f / float(N);
  StepPhase(*f, &s.fwPhase, &s.fwPhaseTime);
  const float S = HueStep();
  IBuiltInStage& stage = CurrentBuiltInStage();
  const float z = std::min(0.0f, CameraZ() + 2000.0f);
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    float L = f->levels[i];
    const float p = b.latest;
    // From 80, a drop to 40 is shown as 60 and a drop to 68 as 72; a drop to 75 is taken as it is.
    const int d = int(L - p);
    // A steep drop is halved; a smaller one falls by at most 8 (one rule or the other).
    if (d < -16)
      L = p + float(d / 2);
    else if (d < -8)
      L = p - 8;
    const float h = float(i) * S + s.fwPhase;
    const std::uint32_t c50 = WithAlpha(Colour(h, 50), fade);
    const std::uint32_t c20 = Colour(h, 20);
    const std::uint32_t trailTop = WithAlpha(c20, AlphaOf(L * 255.0f / 100.0f));
    const int x = int(float(W) * (float(i) + 0.5f) / float(N));
    const int y = int(float(H) * (1.0f - L / 100.0f));
    if (L > b.cap) {
      b.capSpeed = L <= 1 ? 0.0f : std::max(b.capSpeed, L - b.cap);
      b.cap = L;
      if (d > 15) {
        stage.LaunchFirework(x, y, 0, 10, nullptr, c20, 255);
        stage.LaunchFirework(x, y, 0, 12, nullptr, 0xFFFFFFFFu, 255);
        stage.LaunchFirework(x, y, 0, 14, nullptr, 0xFFFFFFFFu, 255);
      }
    }
    if (L > p + 2) {
      const std::uint64_t now = TickCount64();
      // The clock is shared by the bands, so at most one large firework starts per 3 seconds. A
      // rise from 15 to 40 qualifies, since 25 + 40 is over 60. Other rises launch from the bar
      // top.
      if (now - s.fwClock >= 3000 && float(d) + L > 60 && d > 10) {
        s.fwClock = now;
        const int kind = RandomBelow(8);
        const int sx = RandomBelow(W);
        const int sy = int(0.7f * float(H) * Random01());
        const float sz = CameraZ() + 600.0f + float(RandomBelow(1050));
        stage.LaunchFirework(sx, sy, sz, kind, nullptr, c20, 255);
      } else {
        stage.LaunchFirework(x, y, z, 13, nullptr, c20, 255);
      }
    }
    // Stores the limited level, so a steep drop continues from there in the next frame.
    b.latest = L;
    const float centre = float(i) * barStep + 0.5f / float(N);
    SetQuad(&barVertices[std::size_t(4 * i)], centre - w, 1.0f - L * heightScale, centre + w, 1.0f, trailTop, c50);
  }
  const float Ls = LevelSum(*f);
  if (Ls > 1.03f * levelSum) {
    // Same beat test as blue snow with a gentler launch: 800 to 960 over 16 bands gives 900 + 500
    // + 1200 = 2600.
    const float d2 = 2.0f * (Ls - levelSum) / float(N);
    vector3df launch(0, (Ls / float(N)) * 15.0f + 500.0f + d2 * d2 * 3.0f, 0);
    stage.ScreenToScenePoint(19, &launch);
  }
  levelSum = Ls;
}

void EQRFireWork::Animate(float dt) {
  EQRBase::Animate(dt);
  const int N = bandCount;
  if (N <= 0) return;
  const float S = HueStep(), t = Time();
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    b.capSpeed -= 50.0f * dt;
    b.cap += b.capSpeed * dt;
    if (b.cap < 0) {
      b.cap = 0;
      b.capSpeed = 0;
    }
    // The cap hue follows engine time, not the music, and goes once round the wheel in 6 seconds.
    const std::uint32_t c = WithAlpha(Colour(float(i) * S + t * 60.0f, 70), fade);
    const float x0 = float(i) * barStep + 0.25f / float(N), y0 = 1.0f - b.cap * heightScale;
    SetQuad(&capVertices[std::size_t(4 * i)], x0, y0 - heightScale * 0.5f, x0 + barStep - 0.5f / float(N), y0, c, c);
  }
}

// ---- EQRFireBall ----

void EQRFireBall::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  EQRBase::UpdateBands(feed);
  const auto f = feed.Frame();
  if (!f || bandCount <= 0) return;
  BuiltInStatics& s = BuiltInState();
  if (!s.fbStarted) {
    s.fbStarted = true;
    s.fbPhaseTime = Time();
  }
  const int N = bandCount, W = ScreenW(), H = ScreenH();
  saturation *= 0.67f;
  barStep = 1.0f / float(N);
  StepPhase(*f, &s.fbPhase, &s.fbPhaseTime);
  // The next ball must start more than this many pixels from the last one: a fifth of the width,
  // at most 100.
  const float gap = std::min(float(W) * 0.2f, 100.0f);
  const std::uint64_t now = TickCount64();
  struct Point {
    float x, y;
  };
  std::vector<Point> candidates;
  const float S = HueStep();
  IBuiltInStage& stage = CurrentBuiltInStage();
  for (int i = 0; i < N; ++i) {
    Band& b = bands[std::size_t(i)];
    // Levels are scaled to 60 percent, so a full band's bar reaches 0.6 of the screen height. The
    // thresholds below apply to the scaled value.
    const float L = f->levels[i] * 0.6f, p = b.latest, q = b.before;
    const float cx = (float(i) + 0.5f) * float(W) / float(N);
    const float h = float(i) * S + s.fbPhase;
    const std::uint32_t c10 = WithAlpha(Colour(h, 10), AlphaOf(L * 255.0f / 100.0f));
    const std::uint32_t c50 = WithAlpha(Colour(h, 50), fade);
    if (L > p) {
      b.capSpeed = 0;
      if (now - s.fbClock > 300 && L > q && L > 10 && L - p > 2 && std::fabs(s.fbLastX - cx) > gap)
        candidates.push_back({cx, (0.9f - L / 100.0f) * float(H)});
    }
    if (L - p > 2) {
      // Limiting the rise to 30 bounds the launch: on a screen 1080 high the vertical part is at
      // most 1728.
      const float r = std::min(L - p, 30.0f);
      const vector3df launch(float(W) * RandomSigned() / 100.0f, float(H) * (r + 10.0f) / 25.0f, 30);
      stage.LaunchFirework(int(cx), int(float(H) * (1.0f - L / 100.0f)), 0, 15, &launch, Colour(h, 50),
                           std::uint32_t(i));
    }
    // The older level must be saved before latest is overwritten; the candidate test compares
    // against both.
    b.before = p;
    b.latest = L;
    const float x0 = float(i) * barStep + 0.43f / float(N);
    SetQuad(&barVertices[std::size_t(4 * i)], x0, 1.0f - L * 0.01f, x0 + barStep - 0.86f / float(N), 1.0f, c50, c10);
  }
  // Of the bands that qualified, one is drawn at random, and its time and position restrict the
  // next choice.
  if (!candidates.empty()) {
    s.fbClock = now;
    const Point& c = candidates[std::size_t(RandomBelow(int(candidates.size())))];
    s.fbLastX = c.x;
    const vector3df launch(0, 0, -0.5f * float(H));
    stage.LaunchFirework(int(c.x), int(c.y), 0, 11, &launch, Colour(s.fbPhase, 50), 255);
  }
  const float Ls = LevelSum(*f);
  if (!SwayOn(feed)) {
    waveCount = int(std::clamp<std::int64_t>(f->waveCount, 0, 512));
    const std::uint32_t c = WithAlpha(Colour(S * float(N) * 0.5f + s.fbPhase + 180.0f, 60),
                                      AlphaOf(std::min(128.0f, (Ls * 1000.0f / float(N)) / 100.0f + 32.0f)));
    for (int k = 0; k < waveCount; ++k) {
      waveVertices[std::size_t(k)].Pos.Y = 0.3f - f->wave[k] * 0.3f;
      waveVertices[std::size_t(k)].Color = irr::video::SColor(c);
    }
  } else {
    // A count of 0 makes Draw leave out the wave while the sway is on.
    waveCount = 0;
  }
  if (Ls > 1.03f * levelSum) {
    const float d = (Ls - levelSum) * 3.0f / float(N);
    vector3df launch(0, ((Ls / float(N)) * 15.0f + 500.0f + d * d * 3.0f) / 10.0f, 0);
    stage.ScreenToScenePoint(9, &launch);
  }
  // A constant downward force of 50 applies throughout. For part of each cycle of about 17 seconds
  // a sideways wind joins it, starting from 0 at the sine threshold and reaching about 2475 at an
  // average level of 50.
  const float a = 0.37f * Time();
  if (std::sin(a) >= 0.67f)
    stage.SetExtraForce((std::sin(a) - 0.67f) * Ls / float(N) * 150.0f, -50, std::cos(a) * Ls / float(N) * 10.0f);
  else
    stage.SetExtraForce(0, -50, 0);
  levelSum = Ls;
}

}  // namespace EQVisual
