// The player stage: the engine stage the page talks to. It owns what the
// engine shows over the video (visualiser, fireworks, subtitle and title art
// text, the art-font notepad, the ink canvas, screenshots), drains the pointer
// queue and the command queue at each update and draws the scene and the GUI.
// Everything runs on the render worker under the render lock, except
// PostCommand (any thread).
//
// The stage content (fireworks, art text, styled subtitles, the visualiser
// feed and ink) is declared here and defined in engine/stage/stage_content.cpp;
// until that content lands those operations do nothing beyond what their
// comments say.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <vector>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/stage_command.h"
#include "engine/particles/particle_stage.h"
#include "engine/runtime/lib_stage.h"
#include "engine/stage/art_text_port.h"
#include "engine/stage/canvas_port.h"
#include "engine/stage/stage_fireworks.h"
#include "engine/stage/stage_feed.h"
#include "engine/stage/visualiser_port.h"
#include "platform/core/sync.h"

struct SubtitleRenderState;  // media/subtitle_sample_provider.h

namespace ZuEngine {

class IXuiElement;
struct AssFrameMail;
class XuiPanel;
class XuiButton;

// A firework launch as the stage asks for it (pixels from the top left).
struct FireworkRequest {
  int x = 0, y = 0;
  float z = 0;
  int kind = 0;
  bool hasTarget = false;
  irr::core::vector3df target;
  std::uint32_t colour = 0;
  std::uint32_t tag = 0;
};

class PlayerStage : public LibStage {
 public:
  explicit PlayerStage(irr::IrrlichtDevice* device);
  ~PlayerStage() override;

  void Start() override;
  void Clear() override;
  void OnScreenResize() override;
  void SaveState() override;
  bool OnPointer(std::uint32_t pointerWord, std::uint32_t kind, std::int32_t x, std::int32_t y,
                 const irr::EngineInputEvent& position) override;
  void Update(float frameTime) override;
  // The ink canvas's frame: its input counter reset, the pointer events of the
  // frame handed to it, its update (only while it is shown).
  void UpdateInkInput(float frameTime);
  void Render() override;
  // 30 while the visualiser alone moves (no input for a quarter second, no canvas,
  // notepad or running subtitles), else 0 (every tick).
  float ContentFrameRate() const override;
  static constexpr float kVisualiserFrameRate = 30.0f;
  static constexpr float kInputSettleSeconds = 0.25f;
  // Does nothing with node events beyond showing them to nodeEventObserver.
  void OnNodeEvent(const irr::EngineInputEvent& event, irr::scene::ISceneNode* node, int argument) override;

  // ---- commands (stage_commands.cpp) ----
  // Any thread: queues the command for the next update. Returns 0.
  int PostCommand(const std::wstring& name, std::int64_t p1, std::int64_t p2);
  // Render worker: runs every queued command, also those the handlers post.
  void ProcessCommands();
  // Copies the preset numbered n (format "eqv\kldfw%d.eqvdat" or
  // "eqv\eqvxfw%d.eqvdat") over "DlStyleTemp.eqvdat" in the local folder, then
  // marks the visualiser for re-creation, turns the style scene on and applies
  // the feed. false (nothing changed) when the copy failed.
  bool LoadStylePreset(const wchar_t* format, int number);

  // ---- the pointer queue and the particle system ----
  void DrainPointerQueue();
  void EnsureParticleSystem();
  void CreateParticleNode(int bandCount);
  // Stores the selected item as the document's current id, copies the working
  // document over the saved one and writes it to "af.xml" in the local folder.
  void SaveArtFontDocument();

  // ---- the stage content (engine/stage/stage_content.cpp) ----
  // Launches one firework of the kind (0..23; others 13) at pixels (x, y) from
  // the top left at depth z, keeping its place on screen, when fireworks are on
  // and the point is on the screen. velocity: none gives (0, 1000, 0); band:
  // 255 for none. Calls fireworkObserver first.
  void LaunchFirework(int x, int y, float z, int kind, const irr::core::vector3df* velocity, std::uint32_t colour,
                      std::uint32_t band);
  // A launch at a point of the particle node's space; definition >= 1
  // replaces the kind's definition.
  void LaunchFireworkAtScenePoint(float x, float y, float z, int kind, const irr::core::vector3df* velocity,
                                  std::uint32_t colour, std::uint32_t ignored, int definition);
  // A definition at a point (no perspective), queued when the node is busy.
  void LaunchDefinitionAt(float x, float y, float z, int definition, std::uint32_t colour);
  // A launch of the kind at the last pointer position (velocity, when given,
  // is taken into the node's space in place).
  void ScreenToScenePoint(int kind, irr::core::vector3df* velocity);
  // The pointer tracking: one queued pointer position with its code (0x100
  // moved, 0x700 moved while pressed, 0x701 pressed, 0x1000 touch trail;
  // x = -10000 the pointer left).
  void TrackPointer(std::uint32_t code, float x, float y);
  // Hands the picture of the source (1: album art, else our own picture) to the node.
  void LoadFireworkImage();
  // The wave fireworks of the active built-in visualiser from the feed's frame.
  void LaunchWaveFireworks(const Quenda::EqvFeedRecord& feed);
  // The art-font special effect (1..5) along the outlines of an element whose
  // mesh node is at node's absolute position, of w x h pixels.
  void LaunchOutlineFireworks(int effect, const OutlineList& outlines, irr::scene::ISceneNode* node, float w, float h,
                              std::uint32_t colour);
  void SetTitleText(const std::wstring& text);
  void ShowSubtitleText(const std::wstring& text);
  // Takes the record and draws its due cues at once (every one of them).
  void SetAssFrame(SubtitleRenderState* state);
  // Each frame: takes a record posted since the last (PostAssFrame) and draws
  // its due cues that have no rectangle yet; true when there was one.
  bool TakePostedAssFrame();
  void TakeAssFrame(AssFrameMail mail);
  void BuildDueAssRects();
  void ClearAssRects();
  // Hands the styled-subtitle elements a media position (100-ns units).
  void UpdateAssRects(std::int64_t position);
  // Lays the subtitle panel out for the size (records the size until the content lands).
  void EnsureSubtitlePanel(int width, int height);
  void PlaceFontBuilderPanel();
  void UpdateCustomTextFont();
  void UseNormalTextStyle();
  void RenderArtFontButtons();
  void RenderTitleText();
  void RunTitleFireworks();
  void SetFireworkImage(std::int64_t source);
  void LaunchImageFirework();
  // Applies the process-wide feed (the style scene or a built-in visualiser, ink).
  void ApplyEqvFeed();
  // Shows the ink canvas with a painting (none: the feed's sample painting).
  void ShowInkCanvas(const std::wstring* painting);
  // Makes the glass tile of the ink mode once; null until the content lands.
  irr::scene::ISceneNode* EnsureGlassTile();
  // Makes the notepad on first use (hidden) when the art-font layer is bound.
  void EnsureNotepad();
  IFontBuilderPanel* GetFontBuilderPanel(bool create);
  void OnFontBuilderApply(int apply);
  void OnArtFontDownloaded(int a, int b);
  // The subtitle style: the selected art-font item (item 0 when none) sized
  // and placed for the screen, and its special effect made pending.
  void ApplySubtitleStyle();
  // The subtitle button's fade step and its shown step.
  void SubtitleFadeStep(IXuiElement* element);
  void SubtitleShown(IXuiElement* element);
  // The subtitle effect is on (the particle node is then shown).
  bool SubtitleEffectOn() const { return subtitleEffectOn != 0; }

  // ---- fields ----
  std::unique_ptr<IStageNotepad> notepad;
  std::unique_ptr<IFontBuilderPanel> fontBuilder;
  irr::scene::ILightSceneNode* light = nullptr;
  std::int32_t selectedArtFontItem = -1;
  std::uint8_t subtitleEffectOn = 0;
  std::wstring subtitleText;
  int subtitlePanelWidth = 0, subtitlePanelHeight = 0;
  std::unique_ptr<FontStyle> defaultStyle;
  std::unique_ptr<StylePackDownload> stylePack;
  NotepadDocument savedDocument;
  NotepadDocument workingDocument;
  std::wstring dictationText = L"Tap the mic icon to let me dictate.\n\nCortana & DirectX";
  std::uint32_t ready = 0;
  std::wstring titleText = L"Vorel Player";
  std::int32_t titleCountdown = -1;
  float titleFloat = -100.0f;
  std::uint8_t titleRedraw = 0;
  std::uint8_t audioInk = 0;
  std::unique_ptr<IInkCanvas> inkCanvas;
  // Pointer events for the ink canvas while it is shown, taken by the next update
  // (they arrive from the input worker, the canvas draws on the render thread).
  std::vector<irr::EngineInputEvent> inkInput;
  std::unique_ptr<IStyleScene> visualiser;
  std::array<std::unique_ptr<IBuiltInVisualiser>, 16> builtInVisualisers;
  std::int32_t builtInIndex = -1;
  std::uint8_t recreateVisualiser = 0;
  // The styled-subtitle clock.
  std::uint8_t subtitleClockOn = 0, subtitleClockRunning = 0;
  double subtitleRate = 1.0;
  std::int64_t subtitlePosition = 0;
  double subtitleClockTime = 0;
  irr::scene::ISceneNode* glassTile = nullptr;
  std::uint8_t screenshotPending = 0;
  PlayerStageParticles particles;
  std::deque<StageCommand> commands;  // under commandLock
  vp::CriticalSection commandLock{2000};
  std::uint32_t lastStyleSceneMode = 0;
  std::uint32_t pointerMoves = 0;
  std::uint32_t pointerDown = 0;
  std::uint32_t customTextRefresh = 0;
  float previousTrail[2] = {-1.0f, -1.0f};
  float lastMediaCheckTime = 0;
  std::int64_t fireworkImageSource = 0;
  std::uint8_t fireworkImagePending = 0;
  // Pointer tracking: the last pointer position, the down position, the time
  // of the last trail step and whether a pointer is present.
  float lastPointer[2] = {0, 0};
  float downPointer[2] = {0, 0};
  float lastTrailTime = 0;
  std::uint8_t pointerPresent = 0;
  // The title firework: the drawn title (the columns fly into place), the
  // target it is drawn in, the fitted size and kind of the run, finished runs.
  irr::video::IImage* titleImage = nullptr;
  irr::video::ITexture* titleTarget = nullptr;
  float titleFit[2] = {-1.0f, -1.0f};
  int titleKind = 20;
  int titleFinished = 0;
  float lastTitleRender = -1000.0f;
  float lastImageFirework = -1000.0f;
  // The subtitle panel: its render target, style, button and the outlines of
  // the last line drawn.
  std::unique_ptr<FontStyle> subtitleStyle;
  irr::video::ITexture* subtitleTarget = nullptr;
  XuiPanel* subtitlePanel = nullptr;
  XuiButton* subtitleButton = nullptr;
  OutlineList subtitleOutlines;
  std::int32_t notepadFontSize = 40;
  // The pending art-font special effect (index 1..5) and the outline redraw flag.
  int pendingEffect = 0;
  std::uint8_t effectPending = 0;
  std::uint8_t outlineRedraw = 0;
  // The ink modes: the band-ink state, the analysed frame it last stepped
  // with (each frame steps it once, however often the feed is applied), the
  // last audio-ink stroke, and whether the feed has been applied once.
  BandInk bandInk;
  std::shared_ptr<const BandVInfo> bandInkFrame;
  AudioInkStroke lastAudioInk;
  std::uint8_t feedApplied = 0;

  // Tools and tests: sees every firework the stage launches (before the launch),
  // every pointer the queue hands on, and every command the stage runs.
  std::function<void(const FireworkRequest&)> fireworkObserver;
  std::function<void(std::uint32_t pointerId, float x, float y)> pointerObserver;
  std::function<void(const StageCommand&)> commandObserver;
  std::function<void(const irr::EngineInputEvent&, irr::scene::ISceneNode*)> nodeEventObserver;

 private:
  void RunCommand(const StageCommand& command);
  void TakeScreenshots();
};

// Binds PostStageCommand to the stage; unbinding (only the stage's own
// binding) waits for a post in flight, so none reaches a cleared stage.
void BindStageCommands(PlayerStage* stage);
void UnbindStageCommands(PlayerStage* stage);

// Whether the platform's API contract 3 is present (the host sets it; on by default).
// The engine's GUI resources, loaded on the first need (the notepad's, a pack's).
void EnsureGuiResources();
void SetApiContract3Present(bool present);
bool ApiContract3Present();

// The program's stage (what the stage factory makes): a PlayerStage.
std::unique_ptr<LibStage> MakePlayerStage(irr::IrrlichtDevice* device);

}  // namespace ZuEngine
