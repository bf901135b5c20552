// The stage's visualiser feed: the built-in visualisers switched and fed, the
// wave fireworks, and the ink computations from the analysed audio.
#include "engine/stage/stage_feed.h"

#include <algorithm>
#include <cmath>

#include "engine/core/player_stage.h"
#include "engine/particles/firework_library.h"
#include "engine/particles/gs_particle_renderer.h"
#include "engine/runtime/engine_globals.h"
#include "engine/stage/stage_fireworks.h"
#include "engine/stage/stage_ink.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace ZuEngine {

AudioInkStroke MakeAudioInkStroke(const BandVInfo& frame, float audioLevel) {
  AudioInkStroke s;
  const bool loud = audioLevel > 10.0f;
  s.kind = loud ? 2 : 1;
  s.parameter = 0.12f + 0.05f * (loud ? 1.0f : 0.0f);
  s.flags |= 0x10u;
  // Clamped first: a level far out of range has no 16-bit value.
  const float p16 = std::clamp(audioLevel * -30.0f, -32768.0f, 32767.0f);
  s.parameter16 = std::int16_t(std::isnan(p16) ? 0.0f : p16);
  const std::int64_t n = std::clamp<std::int64_t>(frame.waveCount, 0, BandVInfo::kWaveSamples);
  float peak = 0;
  for (std::int64_t i = 0; i < n; i += 2) peak = std::max(peak, std::fabs(frame.wave[i]));
  s.colour = HslToSColor(irr::video::SColorHSL(std::max(0.0f, 120.0f - 120.0f * peak), 100, 50));
  s.points.reserve(std::size_t(n / 2 + 1));
  for (std::int64_t i = 0; i < n; i += 2)
    s.points.emplace_back(float(i), (0.5f - frame.wave[i] * 0.5f) * 512.0f);
  return s;
}

int BandInk::Step(const BandVInfo& frame) {
  const int n = int(std::clamp<std::int64_t>(frame.bandCount, 0, kBands));
  for (int i = 0; i < n; ++i) {
    target[std::size_t(i)] = frame.levels[i] / 100.0f * 0.99f;
    float& s = smoothed[std::size_t(i)];
    const float d = target[std::size_t(i)] - s;
    if (d > 0.01f) {
      s += std::max(0.01f, d * 0.75f);
      fallCounter = 0;
    } else if (d < -0.005f) {
      s += std::min(-0.005f, float(fallCounter) * d / 100.0f);
      if (fallCounter < 20) fallCounter += 2;
    } else {
      s = target[std::size_t(i)];
    }
  }
  return n;
}

namespace {

// The renderer's technique set, built on first use: set 1 the kaleidoscope's
// (variant 1, with the band pass), set 3 the extended one; 0 and 2 come with
// the renderer.
void SelectParticleTechnique(irr::video::IVideoDriver* driver, irr::u32 set) {
  if (!driver || particleMaterialId < 0) return;
  auto* r = dynamic_cast<CD3D11MrGsParticle*>(driver->getMaterialRenderer(irr::u32(particleMaterialId)));
  if (!r) return;
  if (auto* d3d = dynamic_cast<irr::video::CD3D11Driver*>(driver); d3d && !r->effectSets[set].built) {
    try {
      if (set == 1) r->BuildEffectSet(1, d3d->device(), 0, 1);
      else if (set == 3) r->BuildEffectSet(3, d3d->device(), 1, 0);
    } catch (...) {
      // A set whose programs do not build stays unbuilt; the current set stays.
      r->effectSets[set] = GsParticleEffectSet();
      return;
    }
  }
  r->SelectEffectSet(set);
}

// The style scene made again from the style waiting or current: the particle
// system made (again when the style added definitions), then the node the
// style asks for.
void RecreateStyleScene(PlayerStage& stage) {
  const auto& feed = Quenda::EqvFeed;
  if (std::int32_t(Fireworks().definitions.size()) > loadedDefinitionCount) stage.particles.particleSystemDone = false;
  stage.EnsureParticleSystem();
  stage.recreateVisualiser = 0;
  stage.particles.recreateVisualiser = false;
  if (!stage.visualiser) return;
  stage.visualiser->SetSceneManager(stage.sceneManager);
  stage.visualiser->visualiserIndex = stage.builtInIndex;
  stage.visualiser->InstallPendingStyle();
  stage.visualiser->LoadStyle(std::wstring(), feed);
  const bool kaleidoscope = (stage.visualiser->kaleidoCount >= 1 && stage.visualiser->kaleidoCount <= 36) ||
                            (stage.visualiser->targetVersion >= 300 && stage.visualiser->targetVersion <= 399);
  if (kaleidoscope) {
    // The node is made again with the style's bands (taking over the old
    // node's buffers), or goes when the kaleidoscope cannot run here.
    if (std::uint32_t(Globals().display.featureLevel) >= 0xB000u && particleSystemReady) {
      stage.CreateParticleNode(std::max(1, stage.visualiser->kaleidoCount));
      SelectParticleTechnique(stage.driver, 1);
    } else {
      if (stage.particles.particleNode) {
        stage.particles.particleNode->remove();
        stage.particles.particleNode = nullptr;
      }
      particleSystemReady = false;
    }
  } else if (particleSystemReady) {
    const irr::u32 set = Quenda::EqvOptions.eqvEngineId.load() == 1 ? 0 : 2;
    if (set == 2) stage.visualiser->rendererSwitch = 0;
    SelectParticleTechnique(stage.driver, stage.visualiser->rendererSwitch == 1 ? 3 : set);
  }
  SnParticleGS* node = stage.particles.particleNode;
  stage.visualiser->SetParticleNode(node);
  if (node) {
    stage.particles.titleFireworkPosition = -1;
    node->resetPending = true;
    node->ClearQueues();
    try {
      node->UploadEmitterTable();
    } catch (...) {
      // The table stays as it was; the node keeps running.
    }
    for (float& f : node->force) f = 0;
    for (float& f : node->pointerForce) f = 0;
    for (float& f : node->extraForce) f = 0;
  }
  if (Quenda::Common::PostStageCommand) Quenda::Common::PostStageCommand(L"InkFX", 0, 0);
}

}  // namespace

void PlayerStage::ApplyEqvFeed() {
  auto& feed = Quenda::EqvFeed;
  const int cld = Quenda::EqvOptions.eqvWavCld.load();
  const bool waveColourCycle = cld == 1 || (cld == 2 && (feed.styleGeneration.load() & 1) != 0);
  const int previous = builtInIndex;
  builtInIndex = std::clamp(feed.visualiserId.load(), 0, int(builtInVisualisers.size()) - 1);
  audioInk = feed.waveFeed.load() != 0 ? 1 : 0;
  const std::shared_ptr<const BandVInfo> frame = feed.Frame();
  if (audioInk) {
    builtInIndex = 0;
    CreateInkCanvas(*this);
    if (frame) lastAudioInk = MakeAudioInkStroke(*frame, feed.waveMode.load());
    if (inkCanvas) {
      if (irr::scene::ISceneNode* node = inkCanvas->DisplayNode()) {
        node->setVisible(true);
        node->setRotation(irr::core::vector3df(0, 0, 0));
      }
      if (frame) DrawAudioInk(*this);
    }
    return;
  }
  if (inkCanvas && feed.stageOwned.load() == 0)
    if (irr::scene::ISceneNode* node = inkCanvas->DisplayNode()) node->setVisible(false);
  // A painting follows each analysed frame once: the feed is applied again on
  // other occasions (a panel closing, options changing) with the frame it
  // already showed, which would go on moving a painting while the music is
  // paused or over.
  if (feed.stageOwned.load() != 0 && frame && frame != bandInkFrame) {
    bandInkFrame = frame;
    const int bands = bandInk.Step(*frame);
    if (inkCanvas) {
      inkCanvas->SetRevealFactors(bandInk.smoothed.data(), std::size_t(bands));
      inkCanvas->ClearCanvas(32);
    }
  }
  particles.particleVisibilityDirty = true;
  if (feed.active.load() == 0) return;

  const std::uint32_t styleMode = Quenda::EqvOptions.styleScene.load() != 0 ? 1 : 0;
  if (styleMode) {
    if (recreateVisualiser || particles.recreateVisualiser) RecreateStyleScene(*this);
    if (visualiser) visualiser->UpdateBands(feed);
  } else {
    if (lastStyleSceneMode != 0) {
      if (visualiser) {
        visualiser->Clear();
        visualiser->kaleidoCount = 0;
      }
      particles.titleFireworkPosition = -1;
      particles.particleSystemDone = false;
      EnsureParticleSystem();
    }
    auto& slot = builtInVisualisers[std::size_t(builtInIndex)];
    const VisualiserBinding& b = CurrentVisualiserBinding();
    if (!slot && frame && b.makeBuiltIn) slot = b.makeBuiltIn(builtInIndex, feed, sceneManager);
    if (slot) {
      if (builtInIndex != previous) {
        if (previous >= 0 && previous < int(builtInVisualisers.size()) && builtInVisualisers[std::size_t(previous)])
          builtInVisualisers[std::size_t(previous)]->Deactivate();
        slot->Activate();
      }
      slot->UpdateBands(feed);
    }
    if (waveColourCycle) LaunchWaveFireworks(feed);
  }
  lastStyleSceneMode = styleMode;
  feedApplied = 1;
}

}  // namespace ZuEngine
