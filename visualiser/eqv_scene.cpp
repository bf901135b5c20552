/*
 * Turns a JSON style into a list of visualiser nodes, feeds them the analyser's frames and sends
 * fireworks to the particle node. LoadStyle empties the scene, parses the text and passes each
 * top-level key to ReadStyleKey, which fills the style fields and has BuildNode create the nodes.
 * After that, UpdateBands works out the level statistics before the nodes see the frame, while
 * Animate advances the rotation and renews the burst allowance that LaunchFireworkAt uses up.
 * Launches from screen coordinates are first projected into the scene and then take the same path
 * as direct ones. The stage is reached through one shared set of callbacks, and style choices that
 * others need go out through Quenda::EqvOptions.
 */
#include "visualiser/eqv_scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine/particles/firework_library.h"
#include "engine/particles/particle_records.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/graphics_settings.h"
#include "platform/core/clock.h"
#include "platform/core/path_text.h"
#include "platform/core/random.h"
#include "platform/core/sync.h"
#include "platform/core/trace.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"
#include "visualiser/eqv_nodes.h"

namespace EQVisual {

namespace {

// One set for the whole program, with no callback bound until SetEqvStageServices runs. Test a
// member before calling it, because calling an empty std::function throws.
EqvStageServices& Services() {
  static EqvStageServices s;
  return s;
}

float Rand01() { return float(vp::Rand15()) / 32767.0f; }

// A style file read whole (at most the style text limit); false when it cannot be read.
bool ReadStyleFile(const std::wstring& path, std::string* text) {
  std::ifstream f(vp::PathFromWide(path), std::ios::binary);
  if (!f) return false;
  text->assign(EqvStyleLibrary::kMaxStyleText, '\0');
  f.read(text->data(), std::streamsize(text->size()));
  text->resize(std::size_t(f.gcount()));
  if (!f.eof() && f.gcount() == std::streamsize(EqvStyleLibrary::kMaxStyleText)) {
    vp::TraceLine("EQV: style.eqvdef is larger than 1 MiB");
    return false;
  }
  // The style text ends at its first zero byte; whatever follows in the file is ignored.
  const std::size_t zero = text->find('\0');
  if (zero != std::string::npos) text->resize(zero);
  return true;
}

irr::video::SColorf ToColourF(std::uint32_t argb) {
  // This is 1/255, so a channel byte of 0x80 (128) becomes about 0.502.
  constexpr float k = 0.003921569f;
  return irr::video::SColorf(float((argb >> 16) & 0xFF) * k, float((argb >> 8) & 0xFF) * k, float(argb & 0xFF) * k,
                             float((argb >> 24) & 0xFF) * k);
}

// The HSL form has no alpha, which is why FromHsl takes it as a separate argument.
HslColour ToHsl(const irr::video::SColorf& c) {
  irr::video::SColorHSL h;
  h.fromRGB(c);
  return {h.Hue, h.Saturation, h.Luminance};
}

irr::video::SColorf FromHsl(HslColour c, float alpha) {
  c.hue = std::fmod(c.hue, 360.0f);
  // fmod keeps the sign of its input, so a hue of -30 is still -30 here and becomes 330. The hue
  // shifts in LaunchFireworkAt can leave the range at either end.
  if (c.hue < 0) c.hue += 360.0f;
  irr::video::SColorHSL h(c.hue, c.saturation, c.luminance);
  irr::video::SColorf out;
  h.toRGB(out);
  out.a = alpha;
  return out;
}

}  // namespace

// Replaces the whole set at once: a member left empty in the new set becomes unbound even if it
// was bound before.
void SetEqvStageServices(EqvStageServices services) { Services() = std::move(services); }
const EqvStageServices& CurrentEqvStageServices() { return Services(); }

std::uint64_t TickCount64() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(vp::DefaultClock().Now()).count());
}

std::uint32_t HslToArgb(const HslColour& c) {
  const irr::video::SColorf f = FromHsl(c, 1.0f);
  // The clamp comes before the cast because converting a negative float to an unsigned integer is
  // undefined. A channel of 0.5 gives floor(128.0) = 128.
  auto byte = [](float v) { return std::uint32_t(std::clamp(std::floor(v * 255.0f + 0.5f), 0.0f, 255.0f)); };
  return 0xFF000000u | (byte(f.r) << 16) | (byte(f.g) << 8) | byte(f.b);
}

// Through this link the library stores an installed style's text in the scene and marks it for
// rebuilding.
EQV::EQV() { styleLibrary.owner = this; }

// The nodes were given a plain pointer to this scene, so the list is dropped while the other
// members still exist.
EQV::~EQV() { nodes.clear(); }

// Restores the defaults before a new style is read, so that a key the new style omits does not
// keep the previous style's value.
void EQV::ResetStyleValues() {
  tgtVer = 100;
  std::fill(std::begin(baseGravity), std::end(baseGravity), 0.0f);
  dcrPw = 0.9f;
  std::fill(std::begin(rotationBase), std::end(rotationBase), 0.0f);
  std::fill(std::begin(rotationSpeed), std::end(rotationSpeed), 0.0f);
  overrideBandCount = 0;
  kaleido = 0;
  ptrFw0Pct = 1.0f;
  ptrFwDisDiv = 5.0f;
}

// The ring, its index, its count and its sum are reset together, because the running mean in
// UpdateBands relies on the sum matching the ring's contents.
void EQV::Clear() {
  nodes.clear();
  wavePeak = 0;
  std::fill(std::begin(peakRing), std::end(peakRing), 0.0f);
  peakIndex = peakCount = 0;
  peakSum = 0;
}

bool EQV::LoadStyle(const Quenda::EqvFeedRecord& feed) {
  // The old scene goes before anything is read, so a style that cannot be parsed leaves no nodes
  // behind.
  Clear();
  auto mutex = std::make_shared<vp::NamedMutex>("mutex_EqvNodeFile");
  ZeJsonSetting store;
  store.SetMutex(mutex);
  const std::wstring path = GetFileAgent()->LocalPath(L"style.eqvdef");
  bool parsed = false;
  // Installed text takes precedence over the file; text of 10 bytes or fewer counts as none.
  if (styleText.size() > 10) {
    parsed = store.LoadFromText(styleText);
  } else {
    std::string text;
    bool read;
    {
      // The named mutex is held for the file read only and is released before the text is parsed.
      std::lock_guard<vp::NamedMutex> g(*mutex);
      read = ReadStyleFile(path, &text);
    }
    parsed = read && store.LoadFromText(text);
  }
  if (!parsed) return false;

  ResetStyleValues();
  pointerFireworks.clear();
  styleFlags = 1;
  std::fill(std::begin(rotationAngles), std::end(rotationAngles), 0.0f);
  // Ends the previous style's band override; ReadStyleKey sets it again if the new style has a
  // valid one.
  Quenda::EqvOptions.bandCountOverride = 0;
  try {
    ForEachJsonMember(store.root, [&](const std::string& key, Json::Value& value) { ReadStyleKey(key, value, feed); });
  } catch (const std::exception& e) {
    // A value the JSON library cannot convert or a definition the firework
    // library refuses: the style is unreadable.
    vp::TraceLine(std::string("EQV: the style cannot be read: ") + e.what());
    Clear();
    Quenda::EqvOptions.styleFlags = 1;
    return false;
  }
  Quenda::EqvOptions.styleFlags = std::int32_t(styleFlags);

  // A base tilt alone also counts as rotating: Animate then has to hand the tilt to the particle
  // node, even though the angles stay at 0.
  rotating = 0;
  if (rotationSpeed[0] != 0 || rotationSpeed[1] != 0 || rotationSpeed[2] != 0) {
    rotating = 1;
    std::copy(std::begin(rotationSpeed), std::end(rotationSpeed), rotationSpeedInUse);
  } else {
    std::fill(std::begin(rotationSpeedInUse), std::end(rotationSpeedInUse), 0.0f);
  }
  if (rotationBase[0] != 0 || rotationBase[1] != 0 || rotationBase[2] != 0) {
    rotating = 1;
    std::copy(std::begin(rotationBase), std::end(rotationBase), rotationBaseInUse);
  } else {
    std::fill(std::begin(rotationBaseInUse), std::end(rotationBaseInUse), 0.0f);
  }
  // Kaleidoscope styles are raised to 300 before the device check below, so they need the higher
  // feature level even when the style gives a lower tgtVer.
  if (kaleido >= 1 && tgtVer < 300) tgtVer = 300;
  // 0xB000 is Direct3D's value for feature level 11_0. Styles with tgtVer below 200 skip this
  // check.
  if (tgtVer >= 200 && std::uint32_t(ZuEngine::Globals().display.featureLevel) < 0xB000u) {
    Quenda::Common::HostMessage(L"EqvNeedFL11", 0, 0);  // nothing while unbound
    return false;
  }
  vp::TraceF("EQV: style loaded (%zu nodes)", nodes.size());
  return true;
}

// Handles one top-level key; unknown keys are ignored. A value that JsonCpp cannot convert throws,
// and LoadStyle catches that and drops the whole style.
void EQV::ReadStyleKey(const std::string& key, Json::Value& value, const Quenda::EqvFeedRecord& feed) {
  struct FloatKey {
    const char* name;
    float* target;
  };
  const FloatKey floats[] = {
      {"baseGX", &baseGravity[0]},   {"baseGY", &baseGravity[1]},   {"baseGZ", &baseGravity[2]},
      {"dcrPw", &dcrPw},             {"rttBaseX", &rotationBase[0]}, {"rttBaseY", &rotationBase[1]},
      {"rttBaseZ", &rotationBase[2]}, {"rttSpdX", &rotationSpeed[0]}, {"rttSpdY", &rotationSpeed[1]},
      {"rttSpdZ", &rotationSpeed[2]}, {"ptrFw0Pct", &ptrFw0Pct},      {"ptrFwDisDiv", &ptrFwDisDiv},
  };
  for (const FloatKey& f : floats) {
    if (key == f.name) {
      *f.target = value.asFloat();
      return;
    }
  }
  if (key == "tgtVer") {
    tgtVer = value.asInt();
  } else if (key == "kaleido") {
    kaleido = value.asInt();
  } else if (key == "overrideBandCount") {
    overrideBandCount = value.asInt();
    // An override of 0 or 33, for example, is out of range and leaves the analyser's own count in
    // force.
    if (overrideBandCount >= 1 && overrideBandCount <= 32) {
      Quenda::EqvOptions.bandCountOverride = overrideBandCount;
      // The current frame is changed too, so nodes built after this key get the new count from
      // BuildNode.
      if (auto frame = feed.Frame()) frame->bandCount = overrideBandCount;
    }
  } else if (key == "Nodes") {
    if (!value.isArray()) return;
    for (Json::Value& element : value) BuildNode(element, feed);
  } else if (key == "ptrFws") {
    if (!value.isArray()) return;
    // Entries past the 17th are ignored, and their definitions are not added to the firework
    // library.
    for (Json::ArrayIndex i = 0; i < value.size() && i < kMaxPointerFireworks; ++i) {
      PointerFireworkEntry entry;
      ForEachJsonMember(value[i], [&](const std::string& k, Json::Value& v) {
        if (k == "ballN") {
          entry.ballN = v.asInt();
        } else if (k == "fw") {
          // The id is the index that the firework library returns. An entry without "fw" keeps id
          // 0, which UpdateBands treats as no pointer firework.
          entry.id = std::uint32_t(Fireworks().AddDefinition(v, L"ptrFw"));
        }
      });
      pointerFireworks.push_back(entry);
    }
  }
}

// Scans the element for "nodeType" and then gives the node the whole element, so the other keys
// may stand before or after the type. Any type other than the two below creates nothing.
void EQV::BuildNode(Json::Value& element, const Quenda::EqvFeedRecord& feed) {
  ForEachJsonMember(element, [&](const std::string& key, Json::Value& value) {
    if (key != "nodeType") return;
    const std::string type = value.asString();
    EqvNodeCreation creation;
    // The count is limited to 0 to 32; without a frame the creation record keeps its default.
    if (auto frame = feed.Frame()) creation.bandCount = std::int32_t(std::clamp<std::int64_t>(frame->bandCount, 0, 32));
    creation.owner = this;
    creation.sceneManager = sceneManager;
    std::shared_ptr<EqvNode> node;
    if (type == "BarNode") {
      node = std::make_shared<EqvNodeBand>(creation);
    } else if (type == "WaveNode") {
      node = std::make_shared<EqvNodeWave>(creation);
    } else {
      return;
    }
    node->ReadJsonKey(element);
    nodes.push_back(std::move(node));
  });
}

void EQV::Animate(float dt) {
  // While a rebuild is pending, neither the rotation nor the nodes move, and the burst allowance
  // is not renewed.
  if (rebuild) return;
  burstCounter = 0;
  if (particleNode && rotating) {
    const auto& services = CurrentEqvStageServices();
    const float start = services.rotationRampStart ? services.rotationRampStart() : 0.0f;
    // The speed grows linearly over the first 5 seconds: 2.5 seconds after the start f is 0.5, and
    // from 5 seconds on it stays 1.
    const float f = std::min(std::max(0.0f, ZuEngine::Globals().time - start) / 5.0f, 1.0f);
    irr::core::vector3df r;
    float* out[3] = {&r.X, &r.Y, &r.Z};
    for (int i = 0; i < 3; ++i) {
      float a = rotationAngles[i] + rotationSpeedInUse[i] * dt * f;
      // Keeps the accumulated angle within -180 to 180 degrees, so it does not grow and lose float
      // precision. An angle of 179 that advances by 3 gives 182 and is stored as -178.
      a = std::fmod(a, 360.0f);
      if (a > 180.0f) {
        a -= 360.0f;
      } else if (a < -180.0f) {
        a += 360.0f;
      }
      // Only the moving part is stored; the base tilt is added to the output alone, otherwise it
      // would accumulate with every frame.
      rotationAngles[i] = a;
      *out[i] = rotationBaseInUse[i] + a;
    }
    particleNode->SetRotation(r);
  }
  for (auto& node : nodes) node->Animate(dt);
}

// Returns the mean wave peak. Without a frame it returns the last mean and leaves the statistics
// and nodes untouched.
float EQV::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  const auto frame = feed.Frame();
  if (!frame) return meanPeak;
  bandCount = std::int32_t(std::clamp<std::int64_t>(frame->bandCount, 0, 32));
  float peak = 0;
  // Looks at even indexes only, up to 254. A count of zero or less leaves the peak at 0.
  const std::int64_t waveEnd = std::min<std::int64_t>(std::min<std::int64_t>(frame->waveCount, 256), 512);
  for (std::int64_t i = 0; i < waveEnd; i += 2) peak = std::max(peak, frame->wave[i]);
  wavePeak = peak;
  // The value about to be overwritten is saved, because once 15 peaks are stored it must leave the
  // running sum. On the 16th frame the index is back at 0 and the first frame's peak drops out;
  // before that, the mean divides by the number of frames seen so far.
  const float old = peakRing[peakIndex];
  peakRing[peakIndex] = peak;
  peakIndex = (peakIndex + 1) % 15;
  peakSum += peak;
  if (peakCount >= 15) {
    peakSum -= old;
  } else {
    ++peakCount;
  }
  meanPeak = peakSum / float(peakCount);

  float S = 0, cubes = 0;
  for (int k = 0; k < bandCount; ++k) {
    S += frame->levels[k];
    cubes += powf(frame->levels[k], 3.0f);
  }
  levelSum = S;
  cubeSum = cubes;
  // The nodes update after the sums are stored, so a node that reads them from its owner sees this
  // frame's values.
  for (auto& node : nodes) node->UpdateBands(feed);
  if (particleNode) {
    particleNode->SetGravity(baseGravity[0], baseGravity[1], baseGravity[2]);
    particleNode->SetDecay(dcrPw);
  }
  const float P = previousLevelSum;
  // Launches when the level sum rises more than 3 percent above the last frame's: from 10 it must
  // pass 10.3, and after silence any positive sum is enough. It is limited to styles without a
  // kaleidoscope and to picks that return 0.
  if (kaleido == 0 && bandCount > 0 && double(S) > 1.03 * double(P) && PickTouchFirework() == 0) {
    const float N = float(bandCount);
    // The launch height grows with the average level and with the square of the jump. With 10
    // bands, S = 5 and P = 4, a is 7.5, d is 0.15 and b is 0.0675, so h is about 27.76.
    const float a = S / N * 15.0f;
    const float d = (S - P) * 1.5f / N;
    const float b = 3.0f * d * d;
    const float h = float((double(a) + 270.0 + double(b)) * 0.1);
    const irr::core::vector3df launch(0, h, 0);
    const auto& services = CurrentEqvStageServices();
    if (services.screenToScenePoint) services.screenToScenePoint(9, &launch);
  }
  previousCubeSum = cubeSum;
  previousLevelSum = S;
  previousMeanPeak = meanPeak;
  return meanPeak;
}

void EQV::Draw() {
  for (auto& node : nodes) node->Draw();
}

// Picks between the first two entries only; later ones are never chosen here. With two or more
// entries, ptrFw0Pct is the chance of the first, so 0.7 picks it about 70 percent of the time.
int EQV::PickTouchFirework() const {
  if (pointerFireworks.empty()) return 0;
  if (pointerFireworks.size() == 1) return int(pointerFireworks[0].id);
  if (double(ptrFw0Pct) > double(vp::Rand15()) / 32767.0) return int(pointerFireworks[0].id);
  return int(pointerFireworks[1].id);
}

// The 0xFF alpha sets the sign bit, so real colours are negative as well; a result below zero does
// not by itself mean an empty scene.
std::int32_t EQV::GetThemeColor() const {
  if (nodes.empty()) return -1;
  return std::int32_t(HslToArgb(nodes.front()->themeColour));
}

irr::core::vector3df EQV::CameraPosition() const {
  if (sceneManager) {
    if (irr::scene::ICameraSceneNode* cam = sceneManager->getActiveCamera()) return cam->getPosition();
  }
  const float* c = ZuEngine::Globals().camera2D;
  return irr::core::vector3df(c[0], c[1], c[2]);
}

// Converts a pixel position, with y pointing down, into a scene point and launches there. Points
// outside the screen are dropped; points exactly on its edge are kept.
void EQV::LaunchAtScreenPoint(float x, float y, float z, std::int32_t id, const irr::core::matrix4* transform,
                              const irr::core::vector3df* launch, std::uint32_t colour, std::int32_t band,
                              float hueParameter, std::int32_t count) {
  const float W = float(ZuEngine::Globals().screenWidth), H = float(ZuEngine::Globals().screenHeight);
  if (x < 0 || x > W || y < 0 || y > H || W <= 0 || H <= 0) return;
  irr::core::vector3df point;
  if (transform) {
    // With a transform, the screen maps to a square from -0.5 to 0.5 with y pointing up, which the
    // matrix then places in the scene.
    const double u = double(x) / double(W) - 0.5;
    const double v = 0.5 - double(y) / double(H);
    point = irr::core::vector3df(float(u), float(v), 0);
    transform->transformVect(point);
  } else {
    // c is the camera's distance from the plane z = 0, where one pixel equals one unit. Scaling by
    // (c + z) / c keeps the point under the same pixel at other depths: with c = 1000 and z =
    // 1000, a pixel 320 right of the centre lands at x = 640.
    const float c = -CameraPosition().Z;
    if (c == 0) return;
    point = irr::core::vector3df((x - W / 2) * (c + z) / c, (H / 2 - y) * (c + z) / c, z);
  }
  LaunchFireworkAt(point, id, launch, colour, band, hueParameter, count);
}

void EQV::LaunchFireworkAt(const irr::core::vector3df& position, std::int32_t id, const irr::core::vector3df* launch,
                           std::uint32_t colour, std::int32_t band, float hueParameter, std::int32_t count) {
  if (!Quenda::EqvFeed.fireworksOn.load()) return;
  const auto& services = CurrentEqvStageServices();
  // A bound callback replaces the graphics record's switch; the two are not combined.
  const bool switches = services.fireworksOn ? services.fireworksOn()
                                             : ZuEngine::GraphicsSettingsRecord().fireworksOn != 0;
  if (!switches || !particleNode || !particleNode->IsVisible()) return;
  const FireworkLibrary& lib = Fireworks();
  // The id leads to a definition and that to its first emitter record. Both indexes are checked,
  // so an unknown id launches nothing.
  if (id < 0 || std::size_t(id) >= lib.definitions.size()) return;
  const std::int32_t first = lib.definitions[std::size_t(id)].firstIndex;
  if (first < 0 || first >= lib.recordCount || std::size_t(first) >= lib.records.size()) return;
  const EmitterRecord& emitter = lib.records[std::size_t(first)];

  // One record serves the whole launch; the burst below rewrites only its colour and velocity
  // between emits.
  FireworkLaunch record;
  record.emitterIndex = std::uint32_t(first);
  record.emitterWord = std::uint32_t(emitter.emcnt);
  record.flags = 0;
  record.band = std::uint32_t(band);
  record.position[0] = position.X;
  record.position[1] = position.Y;
  record.position[2] = position.Z;
  const float W = float(ZuEngine::Globals().screenWidth), H = float(ZuEngine::Globals().screenHeight);
  // Sizes are relative to a 720-pixel short side: 1920 x 1080 gives 1.5, and anything from 1440 up
  // stays at 2.
  record.size = std::clamp(std::min(W, H) / 720.0f, 0.5f, 2.0f);
  const irr::core::vector3df v = launch ? *launch : irr::core::vector3df(0, 1000, 0);
  record.velocity[0] = v.X;
  record.velocity[1] = v.Y;
  record.velocity[2] = v.Z;

  const irr::video::SColorf given = ToColourF(colour);
  const irr::video::SColorf own(emitter.color[0], emitter.color[1], emitter.color[2], emitter.color[3]);
  irr::video::SColorf c = given;
  // Bits 12 to 14 of mflag choose how the caller's colour and the emitter's own are combined. Mode
  // 0 uses the caller's colour with its alpha; the others take the emitter's alpha.
  const std::uint32_t mode = (emitter.mflag >> 12) & 7;
  // A random hue shift between -30 and +30 degrees.
  auto randomShift = [] { return (2.0f * (Rand01() - 0.5f)) * 30.0f; };
  switch (mode) {
    case 0:
      break;
    case 2: {
      HslColour h = ToHsl(given);
      h.hue += randomShift();
      c = FromHsl(h, own.a);
      break;
    }
    case 3: {
      HslColour h = ToHsl(own);
      // A hueParameter from 0 to 1 maps to a shift from -30 to +30 degrees, and 0.5 leaves the hue
      // alone.
      h.hue += hueParameter * 60.0f - 30.0f;
      c = FromHsl(h, own.a);
      break;
    }
    case 4: {
      HslColour h = ToHsl(given);
      h.hue += hueParameter * 60.0f - 30.0f;
      c = FromHsl(h, own.a);
      break;
    }
    case 7: {
      // Takes the hue from the caller but keeps the emitter's saturation and luminance.
      HslColour h = ToHsl(own);
      h.hue = ToHsl(given).hue;
      c = FromHsl(h, own.a);
      break;
    }
    default: {  // 1, 5, 6
      HslColour h = ToHsl(own);
      h.hue += randomShift();
      c = FromHsl(h, own.a);
      break;
    }
  }
  auto setColour = [&](const irr::video::SColorf& col) {
    record.color[0] = col.r;
    record.color[1] = col.g;
    record.color[2] = col.b;
    record.color[3] = col.a;
  };
  setColour(c);

  try {
    // Only counts from 6 to 18 produce a burst; any other count emits a single firework with the
    // colour and velocity set above.
    if (count < 6 || count > 18) {
      particleNode->Emit(record, false, true);
      return;
    }
    // At most 16 bursts start between two Animate calls, which reset the counter. Each one is
    // costly: n = 6 emits 2 + 5 x 6 = 32 records and n = 12 emits 2 + 11 x 12 = 134.
    if (burstCounter >= kMaxBurstsPerFrame || !particleNode->HasFreeCapacity()) return;
    ++burstCounter;
    // Counts from 13 to 18 give the same burst as 12.
    const int n = std::min(count, 12);
    const HslColour givenHsl = ToHsl(given);
    const double time = double(ZuEngine::Globals().time);
    for (int i = 0; i <= n; ++i) {
      HslColour h = givenHsl;
      // The hue moves 60 degrees from the first ring to the last, starting at the caller's colour
      // rather than the mode's. With n = 12 each ring adds 5 degrees.
      h.hue += float((i * 60) / n);
      setColour(FromHsl(h, given.a));
      const double t = 2.0 * (double(i) / double(n) - 0.5);
      // Averages equal-area spacing (asin) with equal-angle spacing, so the rings are neither too
      // dense nor too sparse near the poles. For t = 0.5 these are 30 and 45 degrees, giving 37.5;
      // t = -1 and t = 1 land exactly on the poles.
      const double latitude = (std::asin(t) + t * M_PI / 2.0) / 2.0;
      // Odd rings are turned by half a step, so their directions fall between those of the
      // neighbouring rings.
      const double ringOffset = (i % 2) ? 0.5 / double(n) : 0.0;
      // At a pole every longitude gives the same direction, so one record is enough there.
      const int m = (i == 0 || i == n) ? 1 : n;
      for (int j = 0; j < m; ++j) {
        // The time term turns the whole pattern once every 10 seconds, so successive bursts do not
        // repeat the same directions.
        const double longitude = 2.0 * M_PI * (double(j) / double(n) - 0.5 + ringOffset + time / 10.0);
        record.velocity[0] = float(std::cos(latitude) * std::cos(longitude) * 1000.0);
        record.velocity[1] = float(-std::sin(latitude) * 1000.0);
        record.velocity[2] = float(std::cos(latitude) * std::sin(longitude) * 1000.0);
        particleNode->Emit(record, true, false);
      }
    }
  } catch (...) {
    // A failing emit ends the burst quietly.
  }
}

}  // namespace EQVisual
