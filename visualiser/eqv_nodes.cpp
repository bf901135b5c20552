/*
 * Fills the band and wave nodes from a style's JSON and carries feed levels through to the items
 * that draw them. ReadJsonKey copies members into params through key tables, then builds the item,
 * so until it has run there is no item and drawing does nothing. For bands the work is split:
 * UpdateBands takes a feed frame, pushes caps up, launches fireworks and stores the levels as
 * targets, while Animate eases the displayed bars towards those targets and lets the caps fall.
 * The two share the bands array and the item. The wave node keeps no such state and forwards feed
 * and draw calls to its item.
 */
#include "visualiser/eqv_nodes.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <variant>

#include "engine/particles/firework_library.h"
#include "engine/runtime/engine_globals.h"
#include "platform/core/random.h"
#include "services/json_setting.h"
#include "appshared/page_options.h"

namespace EQVisual {

namespace {

constexpr float kRandScale = 3.0517578125e-5f;  // 1 / 32768

// A firework list key: the list, its limit, the member names that hold a
// definition, the name the definitions are registered under, and whether the
// elements carry "cldFwDis".
struct ListKey {
  // The JSON member name that selects this list.
  const char* key;
  std::vector<EqvFireworkEntry>* list;
  std::size_t limit;
  std::string_view definitionMember;  // besides "fw" ("fw" again when none)
  const wchar_t* registeredName;
  bool distance;
};

// An array replaces the whole list, so an empty array clears it, while any other value leaves the
// list as it was. Elements past the limit are ignored and their definitions are not registered. If
// an element has both "fw" and the other definition member, both are registered and the one
// visited last supplies the id.
void ReadFireworkList(Json::Value& value, const ListKey& k) {
  if (!value.isArray()) return;
  k.list->clear();
  for (Json::ArrayIndex i = 0; i < value.size() && i < k.limit; ++i) {
    EqvFireworkEntry entry;
    ForEachJsonMember(value[i], [&](const std::string& m, Json::Value& v) {
      if (m == "ballN") {
        entry.ballN = v.asInt();
      } else if (k.distance && m == "cldFwDis") {
        entry.distance = v.asInt();
      } else if (m == "fw" || std::string_view(m) == k.definitionMember) {
        entry.id = Fireworks().AddDefinition(v, k.registeredName);
      }
    });
    // Pushed even when no member was recognised, so such an element still takes a place in the
    // list with the entry's default values.
    k.list->push_back(entry);
  }
}

// Elements 0..2 of an array as floats, missing ones 0; other values leave the default.
void ReadTriple(Json::Value& value, Triple* t) {
  if (!value.isArray()) return;
  // A short array is padded, not merged with the defaults: [2, 3] gives 2, 3, 0 even where the
  // default was 1, 1, 1.
  for (Json::ArrayIndex i = 0; i < 3; ++i) t->v[i] = i < value.size() ? value[i].asFloat() : 0.0f;
}

using Field = std::variant<float*, std::int32_t*, std::uint32_t*, Triple*, std::string*>;
// The pointer type held in the variant picks the conversion: a uint32 target is parsed from hex
// text, an int32 target is read as a number. Changing a parameter's type therefore changes how its
// key is read.
struct FieldKey {
  const char* key;
  Field field;
};

// Reads one member into the field its key names; false when the key is not in the table.
bool ReadField(const std::string& key, Json::Value& value, const FieldKey* table, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (key != table[i].key) continue;
    const Field& f = table[i].field;
    if (auto* p = std::get_if<float*>(&f)) {
      **p = value.asFloat();
    } else if (auto* q = std::get_if<std::int32_t*>(&f)) {
      **q = value.asInt();
    } else if (auto* h = std::get_if<std::uint32_t*>(&f)) {
      **h = ParseHexUInt(value.asString());
    } else if (auto* t = std::get_if<Triple*>(&f)) {
      ReadTriple(value, *t);
    } else if (auto* s = std::get_if<std::string*>(&f)) {
      **s = value.asString();
    }
    // True means the key was known, not that the value was usable; a Triple given something other
    // than an array stays unchanged.
    return true;
  }
  return false;
}

std::int32_t ScreenW() { return ZuEngine::Globals().screenWidth; }
std::int32_t ScreenH() { return ZuEngine::Globals().screenHeight; }

}  // namespace

// The count is clamped to 32 because the band node's arrays have 32 elements; creation keeps the
// unclamped value.
EqvNode::EqvNode(const EqvNodeCreation& c)
    : ZeSceneObj(c.sceneManager), creation(c), bandCount(std::clamp(c.bandCount, 0, 32)), owner(c.owner) {
  // Taken once here, so this pointer does not follow a later change of the active camera.
  if (sceneManager) camera = sceneManager->getActiveCamera();
}

// ---- band node ----

EqvNodeBand::EqvNodeBand(const EqvNodeCreation& c) : EqvNode(c) {}
EqvNodeBand::~EqvNodeBand() = default;

// Keys that are absent keep their current values. The tables are local because they point into
// this particular node's members.
void EqvNodeBand::ReadJsonKey(Json::Value object) {
  BarNodeParams& p = params;
  const FieldKey table[] = {
      {"pos", &p.pos},
      {"scl", &p.scl},
      {"sclAdd", &p.sclAdd},
      {"rtt", &p.rtt},
      {"barWidth", &p.barWidth},
      {"barHeight", &p.barHeight},
      {"downBar", &p.downBar},
      {"cvrWidth", &p.cvrWidth},
      {"cvrHW", &p.cvrHW},
      {"baseVYOnH", &p.baseVYOnH},
      {"baseColor", &p.baseColor},
      {"baseColorVal1", &p.baseColorVal1},
      {"baseColorVal2", &p.baseColorVal2},
      {"cvrColor", &p.cvrColor},
      {"cvrColorVal1", &p.cvrColorVal1},
      {"cvrColorVal2", &p.cvrColorVal2},
      {"bandUpMul", &p.bandUpMul},
      {"bandDnMul", &p.bandDnMul},
      {"cvrUpMul", &p.cvrUpMul},
      {"cvrGMul", &p.cvrGMul},
      {"cvrFwBaseMulY", &p.cvrFwBaseMulY},
      {"cvrFwSpdMulY", &p.cvrFwSpdMulY},
      {"defAlphaMul", &p.defAlphaMul},
      {"alphaAddMul", &p.alphaAddMul},
      {"colStepMul", &p.colStepMul},
      {"colSpdMul", &p.colSpdMul},
      {"barTopBaseCL", &p.barTopBaseCL},
      {"barTopCLam", &p.barTopCLam},
      {"barBotCLam", &p.barBotCLam},
      {"gridMode", &p.gridMode},
      {"gridHW", &p.gridHW},
      {"bigFwThrhd", &p.bigFwThrhd},
      {"bigFwMode", &p.bigFwMode},
      {"timeFwMs", &p.timeFwMs},
      {"upFwBigMs", &p.upFwBigMs},
      {"upFwThrhd", &p.upFwThrhd},
      {"upFwSkip", &p.upFwSkip},
      {"upSpdYOnVal", &p.upSpdYOnVal},
      {"upColAOnVal", &p.upColAOnVal},
      {"itYScStart", &p.itYScStart},
      {"itYScAdd", &p.itYScAdd},
      {"rttMode", &p.rttMode},
      {"barType", &barType},
      {"subType", &subType},
  };
  const ListKey lists[] = {
      {"cldFws", &p.cldFws, 8, "cldFw", L"bandCldFw", true},
      {"cldFwsBig", &p.cldFwsBig, 8, "cldFw", L"bandCldFw", true},
      {"upFws", &p.upFws, 8, "upFw", L"bandUpFw", false},
      {"upFwsBig", &p.upFwsBig, 8, "upFw", L"bandUpFw", false},
      {"timeFws", &p.timeFws, 17, "fw", L"bandTimeFw", false},
  };
  ForEachJsonMember(object, [&](const std::string& key, Json::Value& value) {
    if (ReadField(key, value, table, std::size(table))) return;
    for (const ListKey& l : lists) {
      if (key == l.key) ReadFireworkList(value, l);
    }
  });
  // With a rate of at most 1, Animate cannot carry a bar past its target, and the lower bound
  // keeps every bar moving.
  p.bandUpMul = std::clamp(p.bandUpMul, 0.1f, 1.0f);
  p.bandDnMul = std::clamp(p.bandDnMul, 0.1f, 1.0f);
  // Destroys the old item before the new one is built, so the two never exist together. The new
  // item comes last because its constructor may read the params set above.
  item.reset();
  item = CreateBarItem(barType, subType, this);
}

// Compares each new level with two older values: the cap for cap fireworks and the previous target
// for rising fireworks. Both must be read before they are overwritten.
void EqvNodeBand::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  const auto frame = feed.Frame();
  if (!frame) return;
  irr::core::matrix4 transformStore;
  const irr::core::matrix4* transform = nullptr;
  if (item) {
    if (irr::scene::ISceneNode* own = item->sceneNode) {
      // Irrlicht otherwise refreshes the absolute transformation only as it walks the scene, so
      // without this call the launches could use a stale matrix.
      own->updateAbsolutePosition();
      transformStore = own->getAbsoluteTransformation();
      transform = &transformStore;
    }
  }
  // A count outside 1 to 32 is ignored and the old one stays, which keeps all band indices inside
  // the arrays. The flag stays set until there is an item to tell.
  if (frame->bandCount >= 1 && frame->bandCount <= 32 && frame->bandCount != bandCount) {
    bandCount = std::int32_t(frame->bandCount);
    bandCountChanged = true;
  }
  const int N = bandCount;
  const auto& o = Quenda::EqvOptions;
  const float saturation = float(o.eqvBsColSP.load());
  scratch = {1.0f, saturation, 50.0f};
  const float t = ZuEngine::Globals().time;
  // Advances by elapsed time, not by number of feeds, and fmod keeps the phase within one turn.
  huePhase = std::fmod(huePhase + (t - hueTime) * owner->cubeSum / 100000.0f * float(o.eqvRbSpdM.load()) *
                                      params.colSpdMul / 20.0f,
                       360.0f);
  hueTime = t;
  // Degrees of hue between neighbouring bands: a setting of 100 gives 12, so band 5 lies 60
  // degrees from band 0.
  const float step = float(o.eqvRbStpM.load()) * 12.0f / 100.0f;
  // Must stay ahead of the divisions and remainders by N below.
  if (N <= 0) return;
  themeColour = {float(N / 2) * step + huePhase, saturation, 50.0f};

  const int W = ScreenW(), H = ScreenH();
  const float P = float(H) * params.barHeight;
  const float V = params.baseVYOnH != 0 ? float(H) : 1000.0f;
  const bool selfLaunch = item && item->ownLaunch;
  const int Y0 = transform ? H / 2 : H;
  for (int i = 0; i < N; ++i) {
    // The starting band moves on by one each frame, so the time firework, whose single timer goes
    // to the first band that qualifies, does not always favour band 0. With N = 20 and startBand =
    // 19 the order is 19, 0, 1 and so on to 18.
    const int k = (startBand + i) % N;
    EqvBand& b = bands[k];
    const float L = frame->levels[k];
    scratch.hue = float(k) * step + huePhase;
    std::uint32_t c = HslToArgb(scratch);
    const float rel = float(k) / float(N);
    // Whole levels the bar jumped above its cap, truncated: cap 40 and level 46.7 give 6. It is
    // taken before the cap is raised, and the time firework test below uses it too.
    const int di = int(L - b.cap);
    if (L > b.cap) {
      // The larger speed wins, so a small push never slows a cap that is already flying up.
      b.capSpeed = L > 1 ? std::max(b.capSpeed, (L - b.cap) * params.cvrUpMul) : 0.0f;
      b.cap = L;
      if (L > 2 && di >= 1 && !selfLaunch && !noFireworks) {
        const std::vector<EqvFireworkEntry>* list = &params.cldFws;
        // Mode 0 judges by the size of the jump, mode 1 by the level itself, and any other mode
        // never picks the big list.
        const bool big = (params.bigFwMode == 0 && di > params.bigFwThrhd) ||
                         (params.bigFwMode == 1 && L > float(params.bigFwThrhd));
        if (big && !params.cldFwsBig.empty()) list = &params.cldFwsBig;
        const irr::core::vector3df launch(0, float(di) * params.cvrFwSpdMulY + V * params.cvrFwBaseMulY, 0);
        for (const EqvFireworkEntry& e : *list) {
          if (e.id < 1) continue;
          if (e.distance <= 1) {
            owner->LaunchAtScreenPoint((float(k) + 0.5f) * float(W) / float(N), float(H) - (L + 1) * P / 100.0f, 0,
                                       e.id, transform, &launch, c, k, rel, std::min(e.ballN, 7));
          } else {
            // Spreads n + 1 launches across the bar, both edges included. With W = 1920, N = 32
            // and a distance of 10, the bar is 60 wide, n is 6 and seven launches go out.
            const int n = std::min((W / N) / e.distance, 16);
            // A distance wider than the bar gives n = 0: nothing to spread.
            if (n <= 0) continue;
            for (int j = 0; j <= n; ++j) {
              owner->LaunchAtScreenPoint((float(j) / float(n) + float(k)) * float(W) / float(N),
                                         float(Y0) - (L + 1) * P / 100.0f, 0, e.id, transform, &launch, c, k, rel, 0);
            }
          }
        }
      }
    }
    const float rise = L - b.target;
    // skip counts the frames since this band last passed here. With upFwSkip = 3, three frames
    // must go by and the fourth may launch.
    if (rise > float(params.upFwThrhd) && skip[k] >= params.upFwSkip) {
      const float x = (float(k) + 0.5f) * float(W) / float(N);
      const float y = float(Y0) - L * P / 100.0f;
      const float factor = params.upSpdYOnVal > 0.001f ? params.upSpdYOnVal * L / 100.0f : 1.0f;
      const irr::core::vector3df launch(0, factor * V, 0);
      if (params.upColAOnVal > 0.001f) {
        const float alpha = float(c >> 24);
        // Scales alpha between full and level-dependent: upColAOnVal 0.5 at level 40 gives 0.2 +
        // 0.5 = 0.7, so an alpha of 255 becomes 178.
        const std::uint32_t a = std::uint32_t(
            std::min(int((L / 100.0f * params.upColAOnVal + 1.0f - params.upColAOnVal) * alpha), 255));
        c = (c & 0x00FFFFFFu) | (std::uint32_t(std::max<int>(int(a), 0)) << 24);
      }
      const std::uint64_t now = TickCount64();
      // A strong jump replaces the normal rising firework with a random one elsewhere on screen:
      // level 28 with a jump of 6 passes, level 24 with the same jump does not.
      if (!params.timeFws.empty() && now - lastTimeFirework > std::uint64_t(std::max(params.timeFwMs, 0)) &&
          float(di) + L > 30 && di > 5) {
        lastTimeFirework = now;
        // Scales the draw to the list: 16384 with 17 entries gives 8.5, hence index 8.
        const std::size_t index =
            std::min(std::size_t(float(vp::Rand15()) * float(params.timeFws.size()) * kRandScale),
                     params.timeFws.size() - 1);
        const irr::core::vector3df cam = owner->CameraPosition();
        const float spread = float(int(std::max(1050.0f, cam.getLength() - 550.0f)));
        // Depth starts 550 in front of the camera's Z. For a camera at (0, 0, -1000) the spread is
        // 1050, so depths run from -450 up to just under 600.
        const float depth = cam.Z + 550.0f + float(int(float(vp::Rand15()) * spread * kRandScale));
        const float x2 = float(int(float(vp::Rand15()) * float(W) * kRandScale));
        const float y2 = float(vp::Rand15()) / 32767.0f * 0.7f * P;
        if (!selfLaunch && !noFireworks) {
          const EqvFireworkEntry& e = params.timeFws[index];
          owner->LaunchAtScreenPoint(x2, y2, depth, e.id, transform, &launch, c, k, rel, std::min(e.ballN, 12));
        }
      } else {
        const std::vector<EqvFireworkEntry>* list = &params.upFws;
        const bool big = (params.bigFwMode == 0 && rise > float(params.bigFwThrhd)) ||
                         (params.bigFwMode == 1 && L > float(params.bigFwThrhd));
        // Each band has its own timer for big launches; until it runs out, the band uses the
        // ordinary list.
        if (big && !params.upFwsBig.empty() && now - b.lastBigUpTime > std::uint64_t(std::max(params.upFwBigMs, 0))) {
          list = &params.upFwsBig;
          b.lastBigUpTime = now;
        }
        if (!noFireworks) {
          for (const EqvFireworkEntry& e : *list) {
            if (selfLaunch) {
              item->LaunchFromBar(k, e.id, &launch, c);
            } else {
              owner->LaunchAtScreenPoint(x, y, 0, e.id, transform, &launch, c, k, rel, std::min(e.ballN, 7));
            }
          }
        }
      }
      skip[k] = 0;
    } else {
      ++skip[k];
    }
  }
  // Stored only after the loop, since rise needs the previous frame's levels.
  for (int k = 0; k < N; ++k) bands[k].target = frame->levels[k];
  if (bandCountChanged && item) {
    item->SyncBandCount();
    bandCountChanged = false;
  }
  startBand = (startBand + 1) % N;
  // Caps and targets start at 0, so the first frame would look like a jump in every sounding band.
  // That frame only sets the state, and launches begin with the next one.
  noFireworks = false;
}

void EqvNodeBand::Animate(float dt) {
  const int N = bandCount;
  if (N <= 0) return;
  // Starts at 1 and steps by 2, so it lands exactly on 255 after 127 calls.
  if (fade < 255) fade += 2;
  // The clamp keeps the pull negative whatever the scene's gravity, so caps always come down: a
  // gravity of -30 with cvrGMul 1.5 gives -46.5.
  const float g = std::min(std::max((owner->baseGravity[1] - 1.0f) * params.cvrGMul, -100.0f), -20.0f);
  for (int k = 0; k < N; ++k) {
    EqvBand& b = bands[k];
    b.capSpeed += g * dt;
    b.cap += b.capSpeed * dt;
    if (b.cap < b.display) b.cap = b.display;
    if (b.cap < 0) {
      b.cap = 0;
      b.capSpeed = 0;
    }
  }
  scratch.luminance = 70;
  for (int k = 0; k < N; ++k) {
    EqvBand& b = bands[k];
    const float d = b.target - b.display;
    // A bar rises by a fraction of the gap: 40 below its target at 0.75 it gains 30, then 7.5.
    // Gaps from -0.5 to 1 snap shut, so bars do not creep forever.
    if (d > 1) {
      b.display += d * params.bandUpMul;
      fallCounter = 0;
    } else if (d >= -0.5f) {
      b.display = b.target;
    } else {
      // Falls speed up with fallCounter, from nothing to a fifth of the gap per call at 20. The
      // counter is shared by the whole node, so a rising band resets it for the bands after it.
      // The minimum step of 0.5 cannot overshoot, as the gap here is larger than that.
      if (fallCounter > 0) b.display += std::min(d * params.bandDnMul * float(fallCounter) / 100.0f, -0.5f);
      if (fallCounter < 20) fallCounter += 2;
    }
  }
  if (item) item->Animate(dt);
  if (owner->particleNode) {
    float levels[32];
    // The particle node takes levels as 0 to 1, so displays above 100 are cut off.
    for (int k = 0; k < 32; ++k) levels[k] = std::clamp(bands[k].display / 100.0f, 0.0f, 1.0f);
    owner->particleNode->SetBandLevels(levels, std::uint32_t(std::min(N, 32)));
  }
}

void EqvNodeBand::Draw() {
  if (item) item->Draw();
}

// ---- wave node ----

EqvNodeWave::EqvNodeWave(const EqvNodeCreation& c) : EqvNode(c) {}
EqvNodeWave::~EqvNodeWave() = default;

// Works like the band node's reader, with waveType held in locals until all members are read.
void EqvNodeWave::ReadJsonKey(Json::Value object) {
  WaveNodeParams& p = params;
  std::string waveType;
  bool waveTypeGiven = false;
  const FieldKey table[] = {
      {"pos", &p.pos},
      {"scl", &p.scl},
      {"rtt", &p.rtt},
      {"tgt", &p.tgt},
      {"whMode", &p.whMode},
      {"wavId", &p.wavId},
      {"wavHeight", &p.wavHeight},
      {"wavFwYmul", &p.wavFwYmul},
      {"vecTtMul", &p.vecTtMul},
      {"vecTtPeakMul", &p.vecTtPeakMul},
      {"vecPeakMul", &p.vecPeakMul},
      {"hueOfs", &p.hueOfs},
      {"hueSpd", &p.hueSpd},
      {"fwBaseCL", &p.fwBaseCL},
      {"fwAddCL", &p.fwAddCL},
      {"fwBaseCA", &p.fwBaseCA},
      {"hiMinVal", &p.hiMinVal},
      {"hiGenRate", &p.hiGenRate},
      {"radiusBase", &p.radiusBase},
      {"linePtcIntv", &p.linePtcIntv},
      {"ptrPlaneZ", &p.ptrPlaneZ},
      {"ptrLock", &p.ptrLock},
      {"itemType", &itemType},
  };
  const ListKey lists[] = {
      {"waveTopFws", &p.waveTopFws, 17, "fw", L"waveTopFws", false},
      {"waveFws", &p.waveFws, 17, "fw", L"waveFws", false},
  };
  ForEachJsonMember(object, [&](const std::string& key, Json::Value& value) {
    if (ReadField(key, value, table, std::size(table))) return;
    if (key == "waveType") {
      waveType = value.asString();
      waveTypeGiven = true;
      return;
    }
    for (const ListKey& l : lists) {
      if (key == l.key) ReadFireworkList(value, l);
    }
  });
  // Without the key the shape stays as it was; any text other than "ewtCircle" selects the
  // straight wave. It is set before the item is created.
  if (waveTypeGiven) circle = waveType == "ewtCircle";
  if (p.hiMinVal < 0) p.hiMinVal = 0;
  if (p.linePtcIntv < 1) p.linePtcIntv = 1.0f;
  // Bit value 2 asks the analyser for the second run of samples (set once,
  // however many wave nodes ask).
  if (p.wavId == 1 && owner) owner->styleFlags |= 2u;
  item.reset();
  item = CreateWaveItem(itemType, this);
}

void EqvNodeWave::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  // The feed goes on unchecked, so a feed without a frame is the item's to handle.
  if (item) item->UpdateBands(feed);
}

void EqvNodeWave::Draw() {
  if (item) item->Draw();
}

}  // namespace EQVisual
