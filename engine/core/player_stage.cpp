/*
 * Runs the player's stage: Start builds the scene, light, documents and panels and then publishes
 * the stage, Update and Render do the work of a frame, and Clear withdraws it. Pointer input comes
 * from the event receiver through OnPointer and from posted events in a locked queue that Update
 * drains. Update handles input and commands first, then particles, title, subtitles and the active
 * visualiser; Render draws the visualiser, the scene over it and the GUI last. Requests from the
 * page arrive as flags in shared Quenda state, which Update takes over and clears.
 */
#include "engine/core/player_stage.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "artfont/common/font_style.h"
#include "engine/core/entry_points.h"
#include "engine/core/lib_evt_rcv.h"
#include "engine/core/stage_draw.h"
#include "engine/runtime/engine_globals.h"
#include "engine/runtime/engine_library.h"
#include "engine/runtime/engine_util.h"
#include "engine/runtime/gui_port.h"
#include "engine/stage/scene_node_ext.h"
#include "platform/core/text.h"
#include "services/file_agent.h"
#include "services/json_setting.h"
#include "appshared/engine_lib.h"
#include "appshared/eqv_feed.h"
#include "appshared/page_options.h"
#include "appshared/window_data.h"

namespace ZuEngine {

using namespace irr;

namespace {
// Gates the visualiser's downloads in Update; true until SetApiContract3Present says otherwise.
std::atomic<bool> g_apiContract3{true};
}  // namespace

void SetApiContract3Present(bool present) { g_apiContract3 = present; }
bool ApiContract3Present() { return g_apiContract3; }

PlayerStage::PlayerStage(IrrlichtDevice* d)
    : LibStage(d),
      defaultStyle(std::make_unique<FontStyle>()),
      savedDocument(MakeNotepadDocument()),
      workingDocument(MakeNotepadDocument()),
      particles(d ? d->getSceneManager() : nullptr, d ? d->getFileSystem() : nullptr,
                [](const std::wstring& text) {
                  // The library is looked up when a message is shown, not when the stage is built,
                  // so no pointer to it is kept.
                  if (FP_Lib* lib = CurrentLib()) lib->ShowHostMessageBox(text);
                }) {
  visualiser = MakeStyleScene();
}

PlayerStage::~PlayerStage() {
  // These two images are reference counted, and the stage gives back its own reference.
  if (titleImage) titleImage->drop();
  if (glassTile) glassTile->drop();
  // Repeats the withdrawal done in Clear, for a stage destroyed without it. The comparison leaves
  // a newer stage's registration alone.
  if (CurrentPlayerStage() == this) SetCurrentPlayerStage(nullptr);
  UnbindStageCommands(this);
}

void PlayerStage::Start() {
  EngineGlobals& g = Globals();
  LibStage::Start();
  BindStageCommands(this);
  if (sceneManager) {
    // Clearing the scene removes its nodes, so the cached particle node and camera pointers must
    // be reset before anything uses them. Make2DCamera then builds a fresh camera.
    sceneManager->clear();
    particles.particleNode = nullptr;
    camera2D = nullptr;
    Make2DCamera(sceneManager, &camera2D, 1.0f);
    // The light's radius equals the camera's distance from the plane z = 0; a camera at z = -540
    // gives 540.
    const float radius = camera2D ? std::fabs(camera2D->getPosition().Z) : 0.0f;
    light = sceneManager->addLightSceneNode(nullptr, core::vector3df(0, 0, -float(g.screenHeight)),
                                            video::SColorf(1, 1, 1, 1), radius, -1);
    if (light) {
      video::SLight& data = light->getLightData();
      data.AmbientColor = video::SColorf(0.2f, 0.2f, 0.2f, 1.0f);
      data.DiffuseColor = video::SColorf(0.8f, 0.8f, 0.8f, 1.0f);
      data.SpecularColor = video::SColorf(0.5f, 0.5f, 0.5f, 1.0f);
    }
    // The player's scene takes part in pointer picking (its XUI panels).
    if (auto* receiver = dynamic_cast<LibEvtRcv*>(device ? device->getEventReceiver() : nullptr))
      receiver->AddTouchScene(sceneManager);
  }
  if (visualiser) {
    // The visualiser gets the new light here, since a light from an earlier Start went with the
    // cleared scene.
    visualiser->SetSceneManager(sceneManager);
    visualiser->SetLight(light);
  }
  // The notepad document: the package's template when the local one is missing.
  IFileAgent* agent = GetFileAgent();
  io::IFileSystem* fs = device ? device->getFileSystem() : nullptr;
  const std::wstring local = agent ? agent->LocalPath(L"af.xml") : std::wstring();
  if (fs && !local.empty()) {
    const io::path localPath(vp::WideToUtf8(local).c_str());
    // Runs before the load below, so a first start reads the copied template. An existing local
    // file is never overwritten.
    if (!fs->existFile(localPath)) CopyEngineFile(fs, "res/appdata/notepad/af.xml", localPath);
  }
  workingDocument.itemCount = 3;
  workingDocument.fontsize = 40;
  workingDocument.reserved = 0;
  // Both documents begin with the defaults, which therefore stand when no loader is bound or there
  // is no local path. The loader fills savedDocument, and the working copy is taken from it
  // afterwards.
  savedDocument = workingDocument;
  const ArtTextBinding& art = CurrentArtTextBinding();
  if (art.loadDocument && !local.empty()) art.loadDocument(savedDocument, vp::WideToUtf8(local));
  workingDocument = savedDocument;
  selectedArtFontItem = savedDocument.curId;
  OnScreenResize();
  stylePack = std::make_unique<StylePackDownload>();
  stylePack->onDone = [this](int a, int b) { OnArtFontDownloaded(a, b); };
  particleSystemReady = false;
  for (auto& slot : builtInVisualisers) slot.reset();
  // Published near the end, when the camera, documents and panels exist, because entry points may
  // find the stage from here on. Those that take the render lock also test ready, which is set
  // last.
  SetCurrentPlayerStage(this);
  ready = 1;
}

void PlayerStage::Clear() {
  // The pointer goes first, so entry points that look it up from now on find no stage while the
  // rest is taken down.
  if (CurrentPlayerStage() == this) SetCurrentPlayerStage(nullptr);
  // A command posted after this never reaches the stage.
  UnbindStageCommands(this);
  ClearAssRects();
}

void PlayerStage::OnScreenResize() {
  const EngineGlobals& g = Globals();
  Make2DCamera(sceneManager, &camera2D, 1.0f);
  const int vw = int(g.viewWidth), vh = int(g.viewHeight);
  if (notepad) {
    notepad->SetRootCoord(0, 0, vw, vh);
    // The tool strip shows only with 10 units to spare: a strip ending at 600 needs a view at
    // least 610 wide.
    notepad->SetToolStripVisible(vw >= notepad->ToolStripRight() + 10);
    PlaceFontBuilderPanel();
  }
  // The subtitle panel takes a fifth of the view's height: 216 of 1080.
  EnsureSubtitlePanel(vw, vh / 5);
  if (inkCanvas && Quenda::EqvFeed.stageOwned.load() == 0)
    if (scene::ISceneNode* node = inkCanvas->DisplayNode())
      node->setScale(core::vector3df(float(g.screenWidth) / 512.0f, float(g.screenHeight) / 512.0f, 1.0f));
}

void PlayerStage::SaveState() {
  if (Globals().settings) Globals().settings->Save();
  // Word wrap lives in the notepad control, so it is read back before the document is written.
  if (notepad) workingDocument.wordwrap = notepad->WordWrap() ? 1 : 0;
  SaveArtFontDocument();
}

void PlayerStage::SaveArtFontDocument() {
  // The selection is kept outside the document and has to be copied in before saving; Start
  // restores it from curId. The saved copy in memory is updated even when no writer is bound.
  workingDocument.curId = selectedArtFontItem;
  savedDocument = workingDocument;
  const ArtTextBinding& art = CurrentArtTextBinding();
  IFileAgent* agent = GetFileAgent();
  if (art.saveDocument && agent) art.saveDocument(savedDocument, agent->LocalPath(L"af.xml"));
}

bool PlayerStage::OnPointer(std::uint32_t, std::uint32_t kind, std::int32_t, std::int32_t,
                            const irr::EngineInputEvent& event) {
  // The shown ink canvas paints with the pointer; a long backlog keeps its newest events.
  if (inkCanvas && Quenda::EqvFeed.stageOwned.load() != 0 && event.mouse.type == 1) {
    // At 4096 waiting events the oldest 1024 go, which leaves 3072 plus the new one.
    if (inkInput.size() >= 4096) inkInput.erase(inkInput.begin(), inkInput.begin() + 1024);
    inkInput.push_back(event);
  }
  // Kind 0 is a move, 1 a press and 2 a release; pointerMoves thus counts the moves since the last
  // press. The result is always false, so the stage watches pointers without consuming them.
  if (kind == 0) {
    ++pointerMoves;
  } else if (kind == 1) {
    pointerMoves = 0;
    pointerDown = 1;
  } else if (kind == 2) {
    pointerDown = 0;
  }
  return false;
}

void PlayerStage::UpdateInkInput(float frameTime) {
  std::vector<irr::EngineInputEvent> events;
  // The swap empties the queue even when the canvas cannot take input, so old strokes are not
  // replayed once it can. Events that arrive during the loop wait for the next frame.
  events.swap(inkInput);
  if (!inkCanvas || Quenda::EqvFeed.stageOwned.load() == 0) return;
  // At most one live guide a frame, however many moves arrived.
  inkCanvas->ResetInput();
  for (const auto& e : events) inkCanvas->OnInput(e);
  inkCanvas->Update(frameTime);
}

void PlayerStage::OnNodeEvent(const irr::EngineInputEvent& event, scene::ISceneNode* node, int) {
  if (nodeEventObserver) nodeEventObserver(event, node);
}

void PlayerStage::DrainPointerQueue() {
  FP_Lib* lib = CurrentLib();
  if (!lib) return;
  for (;;) {
    ZuEngine::EngineInputEvent e;
    {
      // The lock covers taking one event and is released before the observer and TrackPointer run,
      // so a thread posting events does not wait for them. Events posted meanwhile are handled in
      // the same pass.
      std::lock_guard<vp::CriticalSection> g(lib->inputLock);
      if (lib->pointerEvents.empty()) break;
      e = lib->pointerEvents.front();
      lib->pointerEvents.pop_front();
    }
    if (e.kind != 1) continue;
    if (pointerObserver) pointerObserver(e.pointerId, e.x, e.y);
    TrackPointer(e.pointerId, e.x, e.y);
  }
}

void PlayerStage::EnsureParticleSystem() {
  particles.EnsureParticleSystem();
  // The firework image needs the particle node, so a request made earlier stays pending until the
  // node exists.
  if (fireworkImagePending && particles.particleNode) LoadFireworkImage();
}
void PlayerStage::CreateParticleNode(int bandCount) { particles.CreateParticleNode(bandCount); }

void PlayerStage::Update(float frameTime) {
  EngineGlobals& g = Globals();
  LibStage::Update(frameTime);
  Quenda::StageFps = driver ? float(driver->getFPS()) : 0.0f;
  DrainPointerQueue();
  ProcessCommands();
  UpdateInkInput(frameTime);

  // Particle visibility, resets, the media-opened request, the title.
  const bool resync = Quenda::RenderLoopResync.exchange(false);
  // The resync flag is cleared by reading it, so it is stored in a member that survives if the
  // visibility branch comes first this frame.
  if (resync) particleResetRequest = true;
  // One branch of this chain runs per frame. The media-opened flag is cleared only when its branch
  // is reached, so a request behind a visibility change or reset waits for a later frame.
  if (particles.particleVisibilityDirty && particles.particleNode) {
    particles.particleVisibilityDirty = false;
    const bool visible = PlayerStageParticles::WantsVisible(SubtitleEffectOn());
    const bool changed = visible != particles.particleNode->isVisible();
    particles.particleNode->setVisible(visible);
    if (changed) particles.Reset();
  } else if (particleResetRequest) {
    particles.Reset();
  } else if (Quenda::MediaOpenedRequest.exchange(false)) {
    titleFloat = -100.0f;
    if (particles.particleNode) particles.particleNode->textPassRequested = true;
    // A position below 0 turns the title fireworks off, because the last branch needs 0 or more.
    if (particles.titleFireworkPosition > 0) particles.titleFireworkPosition = -1;
  } else if (titleCountdown > 0) {
    // A countdown of 3 renders the title on the third frame that gets here; -1 then marks it as
    // done and lets the fireworks branch run.
    if (--titleCountdown == 0) {
      titleCountdown = -1;
      RenderTitleText();
    }
  } else {
    if (particles.titleFireworkPosition >= 0) RunTitleFireworks();
  }

  // Styled subtitles: the page's latest record and the due cues not drawn yet;
  // then they follow the media clock for up to a second.
  TakePostedAssFrame();
  if (subtitleClockOn && subtitleClockRunning && device && device->getTimer()) {
    const double t = double(device->getTimer()->getTime()) / 1000.0 - subtitleClockTime;
    // Extrapolates the media position in 100-ns units from the last clock report: half a second
    // later at rate 2 adds 10000000 units, one second of media. With no newer report the subtitles
    // stop advancing after a second.
    if (t >= 0.0 && t < 1.0) UpdateAssRects(subtitlePosition + std::int64_t(t * subtitleRate * 10000000.0));
  }

  Quenda::StageAnimating = particles.particleNode && particles.particleNode->isVisible() &&
                           particles.particleNode->lastLiveCount() > 0;

  const auto& feed = Quenda::EqvFeed;
  if (particleSystemReady && particles.particleNode) {
    std::copy(g.camera2D, g.camera2D + 3, particles.particleNode->cameraPosition);
    if (ApiContract3Present() && feed.fireworksOn.load() != 0 && visualiser) visualiser->DownloadPending();
  }

  const ArtTextBinding& art = CurrentArtTextBinding();
  std::wstring packName;
  // Polled every frame once the pack object exists; a true result carries the pack's name, which
  // the message shows.
  if (stylePack && art.downloadStylePack && art.downloadStylePack(*stylePack, &packName)) {
    Quenda::Common::HostMessage(L"AFEditor", 0, 0);
    ShowMessage(L"Downloading style ... [" + packName + L"]", -1.0f);
  }

  // The request stays set until the GUI is active, so a refresh asked for too early is not lost.
  if (customTextRefresh && g.guiActive) {
    customTextRefresh = 0;
    UpdateCustomTextFont();
  }

  const bool active = feed.active.load() != 0;
  if (audioInk) {
    // At speed factor 1 the animation time grows by 1 every 60 seconds. This branch comes first,
    // so audio ink keeps both kinds of visualiser from being animated.
    if (inkCanvas) inkCanvas->animationTime = g.time / 60.0f * inkCanvas->speedFactor;
  } else if (Quenda::EqvOptions.styleScene.load() != 0 && active) {
    // The style scene wins over a built-in visualiser. Render repeats the same choice, and the two
    // must agree, or one would be animated while the other is drawn.
    if (visualiser) visualiser->Animate(frameTime);
  } else if (active && builtInIndex >= 0 && builtInIndex < int(builtInVisualisers.size()) &&
             builtInVisualisers[size_t(builtInIndex)]) {
    builtInVisualisers[size_t(builtInIndex)]->Animate(frameTime);
    if (particles.particleNode) particles.particleNode->setRotation(core::vector3df(0, 0, 0));
  }
}

float PlayerStage::ContentFrameRate() const {
  // With the visualiser as the scene, what moves is the analysed music (at most
  // 30 frames a second, taken on every second pass of the render loop) and the
  // particles and bars it drives, which step with the frame time: 30 pictures
  // a second, the engine's 30 pacing, show all of it. Input, the ink canvas,
  // the notepad and running subtitles keep the display's pace.
  const auto& feed = Quenda::EqvFeed;
  // A result of 0 means no limit of its own: the display's pace applies.
  if (feed.active.load() == 0 || feed.stageOwned.load() != 0 || feed.waveFeed.load() != 0 || audioInk) return 0.0f;
  const EngineGlobals& g = Globals();
  // The receiver sets lastInputTime for keys, presses, releases and the wheel but not for plain
  // moves, so hovering alone does not raise the rate. A held button does.
  if (g.pointerButtonDown || g.time - g.lastInputTime < kInputSettleSeconds) return 0.0f;
  if (subtitleClockOn || (notepad && notepad->RootVisible())) return 0.0f;
  return kVisualiserFrameRate;
}

void PlayerStage::Render() {
  EngineGlobals& g = Globals();
  // Returns drawing to the frame buffer, in case an earlier pass left a texture as the target;
  // both clear flags are false, so nothing is erased.
  if (driver) driver->setRenderTarget(static_cast<video::ITexture*>(nullptr), false, false, video::SColor(0));
  const bool active = Quenda::EqvFeed.active.load() != 0;
  if (Quenda::EqvOptions.styleScene.load() != 0 && active) {
    if (visualiser) visualiser->Draw();
  } else if (active && builtInIndex >= 0 && builtInIndex < int(builtInVisualisers.size()) &&
             builtInVisualisers[size_t(builtInIndex)]) {
    builtInVisualisers[size_t(builtInIndex)]->Draw();
  }
  if (sceneManager) DrawSceneSorted(sceneManager, device && device->getTimer() ? device->getTimer()->getTime() : 0);
  if (g.guiActive && g.guiPlatform && notepad && notepad->RootVisible()) g.guiPlatform->DrawOneFrame();
  // Taken last, so that the picture includes the visualiser, the scene and the GUI.
  if (screenshotPending) {
    screenshotPending = 0;
    TakeScreenshots();
  }
}

void PlayerStage::TakeScreenshots() {
  IFileAgent* agent = GetFileAgent();
  if (!driver || !agent) return;
  video::IImage* image = driver->createScreenShot();
  if (!image) return;
  video::ITexture* shot = driver->addTexture("ttx", image);
  if (shot) {
    SaveTextureImage(shot, agent->LocalPath(L"screen.png"), false);
    const core::dimension2d<u32> size = image->getDimension();
    // Integer halves: 1920 x 1080 becomes 960 x 540. If this texture cannot be made, the full-size
    // picture has already been saved.
    video::ITexture* half = driver->addRenderTargetTexture(core::dimension2d<u32>(size.Width / 2, size.Height / 2), "rt",
                                                           video::ECF_A8R8G8B8);
    if (half) {
      DrawTextureFitted(driver, half, shot);
      SaveTextureImage(half, agent->LocalPath(L"screen50p.png"), false);
      driver->removeTexture(half);
    }
    // The driver owns its textures, so they are removed through it. The screenshot image belongs
    // to the caller and is released with drop, even when no texture could be made from it.
    driver->removeTexture(shot);
  }
  image->drop();
}

std::unique_ptr<LibStage> MakePlayerStage(IrrlichtDevice* device) { return std::make_unique<PlayerStage>(device); }
std::unique_ptr<LibStage> MakeProgramStage(IrrlichtDevice* device) { return MakePlayerStage(device); }

}  // namespace ZuEngine
