// Pintle: the drawing canvas. This part holds what stroke rendering, brushes,
// painting files and the GPU effects read of it: the process-wide current
// canvas, its creation record, the current brush and its built-in flag, the
// live CanvasEffect, the painting "tqlrt", the ring targets, the stroke
// history, the animated flag and the animation phase; RenderStroke and the pens;
// reading and writing paintings. StrokeList is the stroke history.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "canvas/brush_library.h"
#include "canvas/canvas_effect.h"
#include "canvas/common/canvas_records.h"
#include "canvas/painting_file.h"
#include "engine/irr.h"

namespace irr::video {
class CD3D11Driver;
}

// What the art-font layer draws for the canvas: a text into a texture with a
// style (answering the text's layout width and height), and the lighting pass
// of a style applied once to a texture. Unset hooks draw nothing.
struct CanvasArtHooks {
  std::function<bool(irr::video::ITexture* target, const std::wstring& text, const FontStyle& style, float* width,
                     float* height)>
      drawText;
  std::function<bool(irr::video::ITexture* target, const FontStyle& style)> lighting;
  // The text drawn into the target with the style, answering its flattened
  // glyph outlines: one list of points (target pixels) per figure.
  std::function<bool(irr::video::ITexture* target, const std::wstring& text, const FontStyle& style,
                     std::vector<std::vector<StrokePoint>>& figures)>
      outlines;
};
void SetCanvasArtHooks(CanvasArtHooks hooks);
const CanvasArtHooks& GetCanvasArtHooks();

class Pintle;

// The stroke history of a canvas.
class StrokeList {
 public:
  explicit StrokeList(std::int32_t interval);
  ~StrokeList();
  StrokeList(const StrokeList&) = delete;
  StrokeList& operator=(const StrokeList&) = delete;

  void Add(const StrokeRecord& stroke);
  bool Undo();
  void Redraw(std::int32_t mode);
  void Clear();
  void CenterInCanvas(float width, float height);
  void SetRevealFactors(const float* levels, std::size_t count);
  void ClearRevealFactors();
  void RecomputeLength();

  std::vector<StrokeRecord> history;
  struct Snapshot {
    std::size_t strokes;
    irr::video::ITexture* texture;
  };
  std::deque<Snapshot> snapshots;
  bool allKaleido = false;
  std::int32_t interval = 0;
  float totalLength = 0.0f;
  float minX = 9999999.0f, maxX = 0.0f, minY = 9999999.0f, maxY = 0.0f;
  Pintle* canvas = nullptr;  // the owner (null: the current canvas)

 private:
  Pintle* Canvas() const;
  void DropSnapshot(const Snapshot& s);
};

// What the canvas asks of its tool layout (LoPintleMain implements it).
class IPintleTools {
 public:
  virtual ~IPintleTools() = default;
  virtual void setBrush(StrokeRecord* brush) = 0;
  virtual void syncBrushControls(bool drawSample) = 0;
  virtual void showImagePanel(bool image) = 0;
  // The text-style items the layout handed the canvas (none).
  virtual const std::vector<FontStyle>* textStyleItems() const = 0;
  virtual void selectTextTab() = 0;
  virtual void showTextWindow(bool show) = 0;
  virtual void drawStylePreview(const FontStyle& style) = 0;
  virtual void setBuilderStyle(const FontStyle& style) = 0;
  // Whether the text tab is current, and the text option (the text window shown).
  virtual bool textTabCurrent() const = 0;
  virtual bool textOption() const = 0;
  virtual void setKaleidoIndex(int index) = 0;
  virtual std::wstring textBrushCaption() const = 0;
  virtual bool toggleKaleido() = 0;
  virtual float brushScale() const = 0;
  virtual float textScale() const = 0;
  // Work that other threads left for the render thread (the canvas runs it at
  // the start of its frame, under the render lock).
  virtual void runPostedWork() {}
};
class Pintle;
// Makes the tool layout of a canvas whose record asks for one (none installed
// or a null answer: the canvas runs without tools).
using PintleToolsFactory = std::function<std::unique_ptr<IPintleTools>(Pintle* canvas)>;
void SetPintleToolsFactory(PintleToolsFactory factory);

// One touch of the engine's touch table: its pointer id and its current and
// previous position in screen pixels.
struct PintleTouch {
  std::int32_t id = 0;
  float x = 0, y = 0;
  float previousX = 0, previousY = 0;
};
// The engine's pointer state at one event: this event's pointer and the
// active touches.
struct PintlePointerState {
  std::int32_t pointerId = 0;
  std::vector<PintleTouch> touches;
};

// The pinch zoom's trend counter, dead zone and pan accumulator (process-wide).
struct PintlePinchTrend {
  std::int32_t counter = 0;
  float deadZone = 0.0f;
  irr::core::vector2df pan;
};
PintlePinchTrend& PinchTrend();
// The process-wide flag the creation record's global flag is copied to.
bool& PintleGlobalFlag();

class Pintle {
 public:
  // The driver, file system and scene manager come from the record's device;
  // without a device the given ones are used (tools and tests). Without a
  // driver the canvas keeps its records and files but draws nothing; without
  // a scene manager it makes no scene nodes.
  explicit Pintle(const PintleInitRecord& record, irr::video::IVideoDriver* driver = nullptr,
                  irr::io::IFileSystem* fileSystem = nullptr, irr::scene::ISceneManager* scene = nullptr);
  virtual ~Pintle();
  Pintle(const Pintle&) = delete;
  Pintle& operator=(const Pintle&) = delete;

  static Pintle* Current();

  // Per frame, then the pointer events of the frame.
  virtual void Update();
  virtual void ResetInput();
  // kind 0 move, 1 press, 2 release, 3 wheel (x is then the wheel delta);
  // x, y in screen pixels; event: the engine's pointer state (none: a mouse
  // with pointer id 0 and no touches).
  virtual void OnInput(std::int32_t button, std::int32_t kind, float x, float y, const PintlePointerState* event);

  // The scene.
  void CreateSceneNodes(const PintleInitRecord& record);
  void SetupTiles(bool seamless, std::uint32_t width, std::uint32_t height);
  void SetCanvasSize(std::uint32_t width, std::uint32_t height);
  void ResetView();
  void CreateKaleidoRing();
  // N = max(3, int(2 viewH / canvasH + 1), int(2 viewW / canvasW + 1)).
  static std::uint32_t TileRepeatCount(std::uint32_t viewWidth, std::uint32_t viewHeight, std::uint32_t canvasWidth,
                                       std::uint32_t canvasHeight);

  // Tools.
  bool SelectBrush(std::int32_t category, std::int32_t index, bool builtInPreset, std::int32_t pen, bool refreshUi);
  void SetKaleidoCenter(irr::core::vector2df point, bool showOutline);
  // The kaleidoscope off again, its centre kept: state 0, the ring hidden,
  // no outside tap pending, the first ring target cleared.
  void KaleidoscopeOff();
  void SetKaleidoSegments(std::int32_t count, std::int32_t pattern);
  void SetShape(std::uint32_t shape);
  void SelectTextBrush();
  void SetTextBrushStyle(const FontStyle& style, bool updateBuilder);
  void OpenBrushLibraryPage();
  void OpenArtFontLibraryPage();
  // The address of an online library page (empty: no address is configured).
  std::wstring LibraryPageUri(bool artFont) const;

  // The state file: "Pintle.dat" of the local folder (only read).
  void LoadCanvasState();
  // Takes the user options of a 560-byte record image; false for any other size.
  static bool ApplyCanvasState(PintleInitRecord& record, std::string_view bytes);

  // Input and live strokes.
  irr::core::vector2df ScreenToCanvas(float x, float y) const;
  // The root's position (scene units) and uniform scale.
  irr::core::vector2df ViewPosition() const;
  float ViewScale() const;
  void SetView(irr::core::vector2df position, float scale);
  void StrokeFromPoints(const float* xs, const float* ys, std::size_t count);
  // The outline text: the glyph outlines of the text at the font size become
  // strokes of the ordinary brush (the second slot), a figure cut at
  // kOutlineFigurePoints points. Returns the number of figures drawn.
  std::size_t DrawOutlineText(const std::wstring& text, float fontSize);
  static constexpr std::size_t kOutlineFigurePoints = 10240;
  void BeginStroke(irr::core::vector2df point);
  void ContinueStroke(irr::core::vector2df point);
  void DrawGuideStroke(irr::core::vector2df point);
  void EndStroke(irr::core::vector2df point);
  void ApplyBrushToStroke(StrokeRecord& stroke);
  // Drops the live points and stops the live stroke (nothing is drawn).
  void DropLiveStroke();
  // Empties the engine's table of active touches (through clearTouchTable),
  // so touches whose release went elsewhere (a text field taking the focus)
  // no longer count as held.
  void ClearTouchTable();
  std::function<void()> clearTouchTable;

  // Stroke rendering (target none: the painting).
  bool RenderStroke(StrokeRecord& stroke, irr::video::ITexture* target = nullptr);
  irr::video::ITexture* GetPenTexture(StrokeRecord& stroke);
  irr::video::ITexture* GetSpecularTexture(StrokeRecord& stroke, irr::video::ITexture* pen);
  void AddLineDabs(irr::core::vector2df from, irr::core::vector2df to, std::uint32_t count);
  void AddBezierDabs(irr::core::vector2df p0, irr::core::vector2df p1, irr::core::vector2df p2,
                     irr::core::vector2df p3, std::uint32_t count);
  static float BezierLength(irr::core::vector2df p0, irr::core::vector2df p1, irr::core::vector2df p2,
                            irr::core::vector2df p3);
  // Places the stroke's dabs on the live effect (the placement of RenderStroke
  // without pens and draws). Returns the drawn length.
  float PlaceDabs(StrokeRecord& stroke, std::uint32_t targetWidth, std::uint32_t targetHeight, std::uint32_t penWidth,
                  std::uint32_t penHeight);

  // Brushes.
  static bool LoadBrushLibrary(BrushLoader& loader, StrokeRecord& target, const std::string& path);
  void LoadBrushSet();
  BrushLoader MakeLoader();

  // Paintings.
  static bool WritePainting(StrokeList& list, const std::wstring& path);
  static bool ReadPainting(StrokeList& list, const std::wstring& path, std::uint8_t* headerOut, bool deferDraw);
  // The same from bytes already read (the reader's shared part).
  static bool ReadPaintingBytes(StrokeList& list, std::string_view bytes, std::uint8_t* headerOut, bool deferDraw);
  void MakeTileCache(CanvasEffect& effect, TextBrushEntry& entry);
  bool SetTextBrush(const std::wstring* text, const FontStyle* style, bool force);

  // Redraws the painting from the history (mode < 0: all; n >= 0: the first n).
  void ClearCanvas(std::int32_t mode);

  // The painting and the ring targets.
  irr::video::ITexture* painting() const { return painting_; }
  irr::video::ITexture* ringTarget(int i) const { return ring_[i & 1]; }
  irr::video::ITexture* liveTarget() const { return scratch_[0]; }
  irr::video::ITexture* patternStrip() const { return strip_; }
  irr::video::IVideoDriver* driver() const { return driver_; }
  irr::io::IFileSystem* fileSystem() const { return fileSystem_; }
  irr::scene::ISceneManager* sceneManager() const { return scene_; }
  CanvasEffect& effect() { return *effect_; }
  CanvasEffectState& effectState() { return state_; }
  IPintleTools* toolLayout() const { return tools_.get(); }

  // Scene nodes (none without a scene manager).
  irr::scene::ISceneNode* root() const { return root_; }
  irr::scene::ISceneNode* paintingTile() const { return tileNode_[0]; }
  irr::scene::ISceneNode* liveTile() const { return tileNode_[1]; }
  irr::scene::ISceneNode* gridNode() const { return grid_; }
  irr::scene::ISceneNode* ringGroup() const { return ringGroup_; }
  irr::scene::ISceneNode* centreNode() const { return centre_; }
  irr::scene::ISceneNode* ringOutline() const { return outline_; }
  irr::scene::ISceneNode* segmentGroup() const { return segmentGroup_; }
  irr::scene::ISceneNode* segmentNode(int i) const { return i >= 0 && i < kMaxSegments ? segments_[i] : nullptr; }

  static constexpr int kMaxSegments = 30;

  // The state the other canvas parts read and set.
  PintleInitRecord record;
  PintleInitRecord storedRecord;
  StrokeRecord brush;        // the current brush (its points: the live stroke)
  StrokeRecord brushSlots[3];
  bool builtIn = false;      // the built-in preset flag
  bool animated = false;
  bool stroking = false;
  float phase = 0.0f, phaseSpeed = 1.0f;
  FontStyle textStyle;
  TextBrushEntry textEntry;
  std::string lastText;
  irr::video::ITexture* rtText = nullptr;
  // The five callables the canvas keeps for its owner (never called here).
  std::function<void()> callables[5];

  // Kaleidoscope: 0 off, 1 waiting for the centre tap, 2 on.
  std::int32_t kaleidoState = 0;
  std::int32_t segmentCount = 30;
  std::int32_t patternLength = 3;
  irr::core::vector2df kaleidoCenter;
  bool outsideTap = true;
  // Input.
  std::int32_t activeId = -2;
  bool panning = false;
  irr::core::vector2df lastPan;
  std::uint32_t liveRenders = 0;  // guides drawn this frame
  // View.
  std::uint32_t displayWidth = 512, displayHeight = 512;
  std::uint32_t tileRepeat = 1;
  // The screen in pixels (0: the driver's screen size).
  std::uint32_t screenWidth = 0, screenHeight = 0;
  // What the animation phase is taken from (seconds; GetHiResSeconds by default).
  std::function<float()> clock;
  // Whole redraws (ClearCanvas) and text-brush drawings made so far.
  std::uint32_t redrawCount = 0;
  std::uint32_t textDrawCount = 0;

 private:
  static void SetCurrent(Pintle* canvas);
  void SyncState();
  void BindTarget(irr::video::ITexture* target);
  void ReleaseTarget();
  irr::core::dimension2du Screen() const;
  void DrawPatternStrip();
  void StopLiveStroke();
  void PinchMove(const PintleTouch& self, const PintleTouch& other);
  irr::core::vector2df viewPosition_;
  float viewScale_ = 1.0f;
  irr::scene::IMeshSceneNode* AddPlaneNode(const char* meshName, irr::u32 tiles, irr::scene::ISceneNode* parent,
                                           irr::video::E_MATERIAL_TYPE material);
  bool redrawing_ = false;
  bool wasAnimated_ = false;
  irr::video::IVideoDriver* driver_ = nullptr;
  irr::video::CD3D11Driver* d3d_ = nullptr;
  irr::io::IFileSystem* fileSystem_ = nullptr;
  irr::scene::ISceneManager* scene_ = nullptr;
  irr::video::ITexture* painting_ = nullptr;
  irr::video::ITexture* scratch_[2] = {nullptr, nullptr};
  irr::video::ITexture* ring_[2] = {nullptr, nullptr};
  irr::video::ITexture* strip_ = nullptr;
  irr::scene::ISceneNode* root_ = nullptr;
  irr::scene::ISceneNode* tileNode_[2] = {nullptr, nullptr};
  irr::scene::ISceneNode* plainTile_[2] = {nullptr, nullptr};
  irr::scene::ISceneNode* grid_ = nullptr;
  irr::scene::ISceneNode* ringGroup_ = nullptr;
  irr::scene::ISceneNode* centre_ = nullptr;
  irr::scene::ISceneNode* outline_ = nullptr;
  irr::scene::ISceneNode* segmentGroup_ = nullptr;
  irr::scene::ISceneNode* segments_[kMaxSegments] = {};
  CanvasEffectState state_;
  std::unique_ptr<CanvasEffect> effect_;
  std::unique_ptr<IPintleTools> tools_;

 public:
  StrokeList history;  // after the effect: its caches go first
};
