/*
 * Connects the player stage's visualiser port to the EQV style scene in both directions. Calls
 * from the stage reach EQV through EqvStyleScene, and EQV's particle calls reach the stage's GPU
 * node through SnParticleBinding, which holds a plain pointer and does not own the node. The
 * port's public fields are copies of EQV state, so they are right only after a sync.
 * InstallVisualiserBinding has to run before the stage can make either kind of visualiser through
 * these factories.
 */
#include "visualiser/eqv_binding.h"

#include "engine/particles/particle_node.h"
#include "visualiser/eqv_builtin.h"
#include "visualiser/eqv_nodes.h"

namespace EQVisual {

void SnParticleBinding::Emit(const FireworkLaunch& launch, bool keepWhenBusy, bool priority) {
  node_->Emit(launch, keepWhenBusy, priority);
}
bool SnParticleBinding::IsVisible() const { return node_->isVisible(); }
// The node keeps no particle counters on the CPU: a burst needs room in its launch queue.
bool SnParticleBinding::HasFreeCapacity() const {
  return node_->normalQueue.size() < ZuEngine::SnParticleGS::kQueueCap;
}
void SnParticleBinding::SetGravity(float x, float y, float z) {
  node_->force[0] = x;
  node_->force[1] = y;
  node_->force[2] = z;
}
void SnParticleBinding::SetDecay(float decay) { node_->damping = decay; }
void SnParticleBinding::SetRotation(const irr::core::vector3df& degrees) { node_->setRotation(degrees); }
void SnParticleBinding::SetBandLevels(const float* levels, std::uint32_t count) { node_->SetBandLevels(levels, count); }
void SnParticleBinding::SetBatch(bool on) { node_->directInsert = on; }

EqvStyleScene::EqvStyleScene() { SyncFields(); }

// Copies EQV's values into the port's fields. With no nodes loaded the band count becomes 0, so
// front() is not called on an empty list.
void EqvStyleScene::SyncFields() {
  kaleidoCount = eqv_.kaleido;
  targetVersion = eqv_.tgtVer;
  rotating = eqv_.rotating;
  pointerFireworkDistance = eqv_.ptrFwDisDiv;
  firstNodeBandCount = eqv_.nodes.empty() ? 0 : eqv_.nodes.front()->bandCount;
}

bool EqvStyleScene::LoadStyle(const std::wstring& /*path*/, const Quenda::EqvFeedRecord& feed) {
  // The style comes from the installed archive's text or "style.eqvdef" in the local folder.
  eqv_.rebuild = 0;
  const bool ok = eqv_.LoadStyle(feed);
  // Runs after a failed load too, so the fields match whatever the scene now holds.
  SyncFields();
  return ok;
}

void EqvStyleScene::Clear() {
  eqv_.Clear();
  SyncFields();
}
void EqvStyleScene::Animate(float frameTime) { eqv_.Animate(frameTime); }
void EqvStyleScene::UpdateBands(const Quenda::EqvFeedRecord& feed) {
  eqv_.UpdateBands(feed);
  // The band count is the one port field refreshed per frame; the others wait for the next load or
  // clear.
  firstNodeBandCount = eqv_.nodes.empty() ? 0 : eqv_.nodes.front()->bandCount;
}
void EqvStyleScene::Draw() { eqv_.Draw(); }
std::uint32_t EqvStyleScene::GetThemeColor() const { return std::uint32_t(eqv_.GetThemeColor()); }
int EqvStyleScene::PickTouchFirework() const { return eqv_.PickTouchFirework(); }
void EqvStyleScene::InstallPendingStyle() { eqv_.styleLibrary.InstallStyle(std::wstring()); }
void EqvStyleScene::DownloadPending() { eqv_.styleLibrary.DownloadPending(); }

void EqvStyleScene::SetParticleNode(ZuEngine::SnParticleGS* node) {
  if (!node) {
    particles_.reset();
    eqv_.SetParticles(nullptr);
    return;
  }
  // The same node keeps its binding. For another node the assignment destroys the old binding, so
  // the scene must get the new pointer straight afterwards.
  if (!particles_ || particles_->Node() != node) particles_ = std::make_unique<SnParticleBinding>(node);
  eqv_.SetParticles(particles_.get());
}

void EqvStyleScene::SetSceneManager(irr::scene::ISceneManager* sceneManager) { eqv_.sceneManager = sceneManager; }
void EqvStyleScene::SetLight(irr::scene::ILightSceneNode* light) { eqv_.lightNode = light; }

void InstallVisualiserBinding() {
  // Starts from the current binding, so members other than the two factories set here keep their
  // values.
  ZuEngine::VisualiserBinding binding = ZuEngine::CurrentVisualiserBinding();
  binding.makeStyleScene = [] { return std::make_unique<EqvStyleScene>(); };
  binding.makeBuiltIn = [](int index, const Quenda::EqvFeedRecord& feed, irr::scene::ISceneManager* sceneManager) {
    return std::unique_ptr<ZuEngine::IBuiltInVisualiser>(EQRBase::Create(index, feed, sceneManager));
  };
  ZuEngine::SetVisualiserBinding(std::move(binding));
}

}  // namespace EQVisual
