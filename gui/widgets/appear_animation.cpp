/*
 * Keeps per-widget animation state in process-wide side tables and advances it from the GUI's
 * frame-start event. A visibility change walks the widget tree and starts or detaches the enabled
 * widgets; each frame then moves their progress and marks their quads for drawing, and the quads
 * read that progress back to shift their vertices. The tables are keyed by raw address, so the
 * replacement widget types drop their entries in shutdownOverride. RegisterAppearAnimation has to
 * run before the widgets are created, since earlier ones keep the library's types. Nothing here
 * locks, so calls belong on the GUI's thread.
 */
#include "gui/widgets/appear_animation.h"

#include <MYGUI/MyGUI.h>
#include <MYGUI/MyGUI_RenderItem.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "gui/text/tag_edit_text.h"
#include "platform/core/random.h"
#include "platform/core/trace.h"

namespace MyGUI {

namespace {

// The tables live for the whole process (never destroyed): the GUI's own
// shutdown, which may run after static destruction began, still detaches its
// widgets through them.
std::unordered_map<const Widget*, AniState>& AniTable() {
  static auto* t = new std::unordered_map<const Widget*, AniState>();
  return *t;
}
std::unordered_map<const ILayerItem*, LayerItemState>& LayerTable() {
  static auto* t = new std::unordered_map<const ILayerItem*, LayerItemState>();
  return *t;
}
std::unordered_map<const Widget*, ListLineState>& ListTable() {
  static auto* t = new std::unordered_map<const Widget*, ListLineState>();
  return *t;
}
// The widgets whose frame step is attached, in the order they started.
std::vector<Widget*>& Running() {
  static auto* r = new std::vector<Widget*>();
  return *r;
}
// Mirrors SkinOwner: a part listed under a widget here has that widget as its value there.
// renderWithBounce and the part's destructor must change both maps together.
std::unordered_map<const Widget*, std::set<AniSkinPart*>>& SkinsOf() {
  static auto* t = new std::unordered_map<const Widget*, std::set<AniSkinPart*>>();
  return *t;
}
std::unordered_map<const AniSkinPart*, const Widget*>& SkinOwner() {
  static auto* t = new std::unordered_map<const AniSkinPart*, const Widget*>();
  return *t;
}

// Longest time in seconds that one step may count. After a stall of half a second progress still
// moves by only 3 * 0.033 = 0.099, so the bounce is not skipped.
constexpr float kMaxAniFrame = 0.033f;
constexpr float kMaxFadeFrame = 0.0667f;
// The cosine of this times s is zero at s = 0.2, 0.6 and 1, so the shift crosses rest twice and is
// back at rest just where the offset functions switch to 0.
constexpr float kFiveHalvesPi = 7.853982f;

// The flag mirrors membership in Running, so a widget stands there once however often it is
// attached.
void Attach(Widget* w, AniState& s) {
  if (s.mStepAttached) return;
  s.mStepAttached = true;
  Running().push_back(w);
}
void Detach(Widget* w, AniState& s) {
  if (!s.mStepAttached) return;
  s.mStepAttached = false;
  auto& r = Running();
  r.erase(std::remove(r.begin(), r.end(), w), r.end());
}

// The text part is laid out anew and every sub-skin drawn anew.
void Redraw(Widget* w) {
  RefreshSubSkins(w);
  if (auto* text = dynamic_cast<TagEditText*>(w->getSubWidgetText())) text->redraw();
}

// Acts on the change from hidden to visible, judged against mAniShown from the last check. That
// field begins as true, so a widget that was never checked while hidden does not animate. The
// lookup uses find, so widgets without animation gain no entry.
void CheckOne(Widget* w) {
  auto it = AniTable().find(w);
  if (it == AniTable().end() || !it->second.mAniEnable) return;
  AniState& s = it->second;
  const bool visible = w->getVisible() && w->getInheritedVisible();
  if (!s.mAniShown && visible) {
    AniStart(s);
    Attach(w, s);
    Redraw(w);
  }
  // Progress is left where it stopped; the next showing resets it in AniStart.
  if (!visible) Detach(w, s);
  s.mAniShown = visible;
}

// Children are visited because their inherited visibility changes with an ancestor although their
// own setVisible is not called.
void CheckTree(Widget* w) {
  CheckOne(w);
  for (size_t i = 0; i < w->getChildCount(); ++i) CheckTree(w->getChildAt(i));
}

ListBox* ListBoxAbove(Widget* w) {
  for (Widget* p = w->getParent(); p; p = p->getParent())
    if (auto* box = p->castType<ListBox>(false)) return box;
  return nullptr;
}

const ListLineState* FindListLines(const Widget* w) {
  auto it = ListTable().find(w);
  return it == ListTable().end() ? nullptr : &it->second;
}

// A sub-progress of -1 makes the quads draw unshifted; leaving it at 0 would keep them undrawn,
// since SkinBounceOffset(0) answers nullopt.
void SwitchOff(Widget* w) {
  AniState& s = AniOf(w);
  Detach(w, s);
  s.mAniEnable = false;
  s.mAniProgress = -1.0f;
  s.mSubProgress = -1.0f;
  s.mAniDelayBase = 0.0f;
  s.mAniDelayRange = 0.0f;
}

bool IsTrueText(const std::string& v) { return v == "True" || v == "true" || v == "1"; }

// The library's fade controller keeps its target and coefficient to itself
// (set through non-virtual setters by its callers); an explicit instantiation
// may name them, as access rules do not apply to the names it uses.
template <typename Tag, typename Tag::Type Member>
struct FadeField {
  // Instantiating the template defines this function, and argument-dependent lookup on the tag
  // finds it. It returns the pointer to the member given as template argument.
  friend typename Tag::Type FieldOf(Tag) { return Member; }
};
// Both members are floats with the same pointer type, so separate tag types are what keep the two
// FieldOf overloads apart.
struct FadeTarget {
  using Type = float ControllerFadeAlpha::*;
  friend Type FieldOf(FadeTarget);
};
struct FadeCoef {
  using Type = float ControllerFadeAlpha::*;
  friend Type FieldOf(FadeCoef);
};
template struct FadeField<FadeTarget, &ControllerFadeAlpha::mAlpha>;
template struct FadeField<FadeCoef, &ControllerFadeAlpha::mCoef>;

}  // namespace

// Inserts a default entry when there is none. The reference survives later insertions, as
// unordered_map does not move its elements, but ends when ForgetAni erases the entry.
AniState& AniOf(Widget* widget) { return AniTable()[widget]; }

const AniState* FindAni(const Widget* widget) {
  auto it = AniTable().find(widget);
  return it == AniTable().end() ? nullptr : &it->second;
}

LayerItemState& LayerItemOf(ILayerItem* item) { return LayerTable()[item]; }

void ForgetAni(Widget* widget) {
  auto it = AniTable().find(widget);
  if (it != AniTable().end()) {
    // Must come before the erase: the attached flag lives in the entry, and without this step
    // Running would keep a pointer to a dead widget.
    Detach(widget, it->second);
    AniTable().erase(it);
  }
  // The cast can change the address, as ILayerItem is one of several bases, so the key has to be
  // formed as in LayerItemOf.
  LayerTable().erase(static_cast<ILayerItem*>(widget));
  ListTable().erase(widget);
}

// With AniButton's base of 0 and range of 0.3, a random 16384 gives a delay of 0.15 s. Progress 0
// also means "not drawn", so the skin stays hidden until the delay has run out.
void AniStart(AniState& s) {
  s.mAniProgress = 0.0f;
  s.mAniDelay = s.mAniDelayBase + s.mAniDelayRange * float(vp::Rand15()) / 32768.0f;
  s.mSubProgress = 0.0f;
}

bool AniStep(AniState& s, float t, bool rootRttAnimating) {
  const float dt = std::min(t, kMaxAniFrame);
  // While the root draws through its texture the delay runs at a fifth of its speed and progress
  // holds, so the bounce waits for that animation to end.
  if (rootRttAnimating) {
    if (s.mAniDelay > 0.0f) s.mAniDelay -= 0.2f * dt;
    return false;
  }
  // A remainder of up to 0.03 s is dropped. A delay of 0.1 s at 0.02 s a frame waits four frames
  // (0.08, 0.06, 0.04, 0.02) and moves on the fifth.
  if (s.mAniDelay > 0.03f) {
    s.mAniDelay -= dt;
    return false;
  }
  // Three units a second: the whole run takes a third of a second, about 20 frames at 60 a second.
  s.mAniProgress = std::min(s.mAniProgress + 3.0f * dt, 1.0f);
  s.mSubProgress = s.mAniProgress;
  return true;
}

// A cosine whose height halves with each fifth of s. The factor 1.15 brings the skin to rest at p
// of about 0.87, before the run ends. At p = 0.1, s is 0.115 and the shift is about 0.026.
std::optional<float> SkinBounceOffset(float p) {
  if (p < 0.0f) return 0.0f;
  const float s = 1.15f * p;
  if (s <= 0.0f) return std::nullopt;
  if (s >= 1.0f) return 0.0f;
  return 0.0625f * std::pow(0.5f, 5.0f * s) * std::cos(kFiveHalvesPi * s);
}

std::optional<float> GlyphBounceOffset(float p) {
  if (p < 0.0f) return 0.0f;
  // The lag of 0.15 keeps glyphs undrawn until p is about 0.13, so text follows its skin, and s
  // reaches 1 exactly at p = 1.
  const float s = 1.15f * p - 0.15f;
  if (s <= 0.0f) return std::nullopt;
  if (s >= 1.0f) return 0.0f;
  return 0.04f * std::pow(0.5f, 5.0f * s) * std::cos(kFiveHalvesPi * s);
}

void AniVisibilityChanged(Widget* widget) {
  if (widget) CheckTree(widget);
}

void AniFrame(float frameTime) {
  // A copy: a step may detach itself.
  const std::vector<Widget*> running = Running();
  for (Widget* w : running) {
    // The copied list may name a widget that an earlier step detached or destroyed. The address is
    // looked up before it is dereferenced, so such a widget is passed over.
    auto it = AniTable().find(w);
    if (it == AniTable().end() || !it->second.mStepAttached) continue;
    AniState& s = it->second;
    Widget* root = w;
    while (root->getParent()) root = root->getParent();
    auto li = LayerTable().find(static_cast<ILayerItem*>(root));
    const bool rtt = li != LayerTable().end() && li->second.mRttAnimating;
    if (!AniStep(s, frameTime, rtt)) continue;
    Redraw(w);
    // Progress 1 gives a shift of 0, so the redraw just requested shows the resting place and no
    // further step is needed.
    if (s.mAniProgress >= 1.0f) {
      s.mSubProgress = 1.0f;
      Detach(w, s);
    }
  }
  // Shots and scripted input wait on this: every button stands where it will stay.
  if (!running.empty() && Running().empty()) vp::TraceLine("gui: appear animations ended");
}

size_t AniRunning() { return Running().size(); }

// Rising alpha moves by the remaining distance plus 0.22, so it slows down yet still arrives;
// falling alpha moves linearly. With c = 3 and t = 0.02, going from 0.5 to 1 gives 0.5 + 0.72 *
// 0.06 = 0.5432, and from 0.5 to 0 gives 0.44. A step that would reach or pass the target lands on
// it and ends the fade. With c = 0 a fade that has not arrived never ends.
float FadeAlphaStep(float a, float target, float c, float t, bool* ended) {
  const float dt = t > kMaxFadeFrame ? kMaxFadeFrame : t;
  *ended = false;
  if (target > a) {
    const float next = a + (target + 0.22f - a) * dt * c;
    if (next < target) return next;
  } else if (target < a) {
    const float next = a - dt * c;
    if (next > target) return next;
  }
  *ended = true;
  return target;
}

bool AniFadeAlpha::addTime(Widget* widget, float time) {
  const float target = this->*FieldOf(FadeTarget{}), coef = this->*FieldOf(FadeCoef{});
  const float alpha = widget->getAlpha();
  bool ended = false;
  const float next = FadeAlphaStep(alpha, target, coef, time, &ended);
  if (!ended) {
    if (next != alpha) widget->setAlpha(next);
    eventUpdateAction(widget, this);
    return true;
  }
  // The final alpha is set before the post action, so its listeners see the finished state.
  // Answering false lets the controller manager drop this controller.
  widget->setAlpha(next);
  eventPostAction(widget, this);
  return false;
}

// The item's size minus the text part's is the margin kept around the text. Text 100x20, part
// 80x18 and item 90x24 give a width of 100 + 5 + 90 - 80 = 115 and a height of 29 - 18 + 24 = 35.
IntSize MenuItemContentSize(const IntSize& text, const IntSize& part, const IntSize& item) {
  const int h = int(float(text.height) * 1.2f + 5.0f) - part.height + item.height;
  const int w = text.width + 5 + item.width - part.width;
  return {w, h};
}

ListLineState& ListLinesOf(Widget* w) { return ListTable()[w]; }

void PrepareListLines(Widget* list, int mode) {
  auto* box = list ? list->castType<ListBox>(false) : nullptr;
  if (!box) return;
  // Ends at the first index for which the list box has no line widget, so scrolled-out items are
  // not counted.
  for (size_t i = 0;; ++i) {
    Widget* line = box->getWidgetByIndex(i);
    if (!line) break;
    if (mode == 2) {
      AniState& s = AniOf(line);
      s.mAniEnable = true;
      s.mAniDelayRange = 0.0f;
      // Set before the line is shown, because AniStart reads it then. The line at index 4 starts
      // 0.125 s after the first.
      s.mAniDelayBase = float(i) * 0.03125f;
      // Hiding records mAniShown as false, so the showing below counts as a change and starts the
      // animation even on a line that was already visible.
      line->setVisible(false);
    } else {
      SwitchOff(line);
    }
    line->setVisible(true);
  }
}

// ---------------------------------------------------------------- AniButton

void AniButton::initialiseOverride() {
  Button::initialiseOverride();
  AniState& s = AniOf(this);
  if (ListBox* box = ListBoxAbove(this)) {
    // A list line: no animation of its own; the list's line font when it sets one.
    SwitchOff(this);
    if (const ListLineState* lines = FindListLines(box); lines && lines->mLineFontOverride)
      setFontName(lines->mLineFontName);
  } else {
    s.mAniEnable = true;
    // Each showing draws a new delay below 0.3 s, so neighbouring buttons pop in at different
    // moments.
    s.mAniDelayRange = 0.3f;
  }
}

void AniButton::shutdownOverride() {
  // The entries must go before the address can be reused, or a new widget there would inherit this
  // one's state.
  ForgetAni(this);
  Button::shutdownOverride();
}

void AniButton::setVisible(bool value) {
  // The base call comes first because the check reads the new visibility.
  Button::setVisible(value);
  AniVisibilityChanged(this);
}

void AniButton::setPropertyOverride(const std::string& key, const std::string& value) {
  if (key == "FontName") {
    // The skin's font of a list line gives way to the list's line font.
    const ListBox* box = ListBoxAbove(this);
    const ListLineState* lines = box ? FindListLines(box) : nullptr;
    Button::setPropertyOverride(key, lines && lines->mLineFontOverride ? lines->mLineFontName : value);
    return;
  }
  if (key != "StateSelected") {
    Button::setPropertyOverride(key, value);
    return;
  }
  if (IsTrueText(value)) {
    setStateSelected(true);
    // A second handler would flip the state twice per click and cancel itself out. Setting the
    // property to false later only clears the state; the button remains a toggle.
    if (!mToggleInstalled) {
      mToggleInstalled = true;
      eventMouseButtonClick += newDelegate(this, &AniButton::notifyToggle);
    }
  } else {
    setStateSelected(false);
  }
  // This key does not go through Button::setPropertyOverride, so the change event is raised here.
  eventChangeProperty(this, key, value);
}

void AniButton::notifyToggle(Widget*) { setStateSelected(!getStateSelected()); }

// ---------------------------------------------------------------- AniWidget

void AniWidget::setVisible(bool value) {
  Widget::setVisible(value);
  AniVisibilityChanged(this);
}

void AniWidget::shutdownOverride() {
  ForgetAni(this);
  Widget::shutdownOverride();
}

void AniWindow::setVisible(bool value) {
  Window::setVisible(value);
  AniVisibilityChanged(this);
}

void AniWindow::shutdownOverride() {
  ForgetAni(this);
  Window::shutdownOverride();
}

// ---------------------------------------------------------------- AniListBox

void AniListBox::initialiseOverride() {
  ListBox::initialiseOverride();
  // Ahead of the combo box's own handler, so its listeners see the caption.
  if (getParent() && getParent()->isType<ComboBox>())
    eventListChangePosition += newDelegate(this, &AniListBox::notifyFollow);
}

void AniListBox::shutdownOverride() {
  ForgetAni(this);
  ListBox::shutdownOverride();
}

void AniListBox::setVisible(bool value) {
  // Read before the base call, after which a list being opened already counts as visible.
  const bool opening = value && !getVisible();
  ListBox::setVisible(value);
  AniVisibilityChanged(this);
  if (!opening || !getParent() || !getParent()->isType<ComboBox>()) return;
  // A drop-down opening: its lines laid out again from the first, cascading in.
  ListLineState& lines = ListLinesOf(this);
  lines.mLineAniMode = 2;
  PrepareListLines(this, lines.mLineAniMode);
  lines.mLineAniMode = 0;
}

void AniListBox::notifyFollow(ListBox*, size_t position) {
  auto* combo = getParent() ? getParent()->castType<ComboBox>(false) : nullptr;
  const ListLineState* state = combo ? FindListLines(combo) : nullptr;
  // The rule is stored under the combo box, not under this list. The bound also turns away
  // ITEM_NONE, the largest size_t, sent when nothing is selected.
  if (state && state->mCaptionFollowsList && position < getItemCount()) combo->setCaption(getItemNameAt(position));
}

void AniComboBox::shutdownOverride() {
  ForgetAni(this);
  ComboBox::shutdownOverride();
}

// ---------------------------------------------------------------- AniSubSkin

AniSkinPart::~AniSkinPart() {
  auto it = SkinOwner().find(this);
  if (it == SkinOwner().end()) return;
  auto s = SkinsOf().find(it->second);
  if (s != SkinsOf().end()) {
    s->second.erase(this);
    if (s->second.empty()) SkinsOf().erase(s);
  }
  SkinOwner().erase(it);
}

// The owner is learnt while drawing, so RefreshSubSkins reaches a part only after its first call
// here. If the owner changes, the part moves from the old widget's set to the new one's.
void AniSkinPart::renderWithBounce(const ICroppedRectangle* parent, RenderItem* item, void (*draw)(void*), void* self) {
  auto* owner = dynamic_cast<const Widget*>(parent);
  if (owner) {
    const Widget*& own = SkinOwner()[this];
    if (own != owner) {
      if (own) SkinsOf()[own].erase(this);
      own = owner;
      SkinsOf()[owner].insert(this);
    }
  }
  const AniState* s = owner ? FindAni(owner) : nullptr;
  const float p = s ? s->mSubProgress : -1.0f;
  if (p < 0.0f || !item) {
    draw(self);
    return;
  }
  const std::optional<float> dy = SkinBounceOffset(p);
  // Leaving without drawing is what hides the quad during the start delay.
  if (!dy) return;
  // The buffer position before and after draw() bounds the vertices it wrote, so only this quad is
  // shifted; if it wrote none, the loop does nothing.
  Vertex* first = item->getCurrentVertexBuffer();
  draw(self);
  Vertex* end = item->getCurrentVertexBuffer();
  for (Vertex* v = first; v < end; ++v) v->y += *dy;
}

void AniSubSkin::doRender() {
  // The qualified call avoids virtual dispatch, which would lead back here without end. The void
  // pointer must be made from an AniSubSkin*, as the AniSkinPart base lies at another address.
  renderWithBounce(mCroppedParent, mRenderItem, [](void* p) { static_cast<AniSubSkin*>(p)->SubSkin::doRender(); },
                   this);
}
void AniSubSkin::refresh() {
  if (mNode && mRenderItem) mNode->outOfDate(mRenderItem);
}
void AniMainSkin::doRender() {
  renderWithBounce(mCroppedParent, mRenderItem, [](void* p) { static_cast<AniMainSkin*>(p)->MainSkin::doRender(); },
                   this);
}
void AniMainSkin::refresh() {
  if (mNode && mRenderItem) mNode->outOfDate(mRenderItem);
}

void RefreshSubSkins(Widget* widget) {
  auto it = SkinsOf().find(widget);
  if (it == SkinsOf().end()) return;
  for (AniSkinPart* s : it->second) s->refresh();
}

// ---------------------------------------------------------------- registration

namespace {
void FrameHook(float t) { AniFrame(t); }
}  // namespace

// Needs the Gui and the widget, sub-widget, controller and factory managers to exist already.
void RegisterAppearAnimation() {
  FactoryManager& f = FactoryManager::getInstance();
  const std::string& widgets = WidgetManager::getInstance().getCategoryName();
  const std::string& skins = SubWidgetManager::getInstance().getCategoryName();
  for (const char* name : {"Widget", "Button", "Window", "ListBox", "ComboBox"})
    if (f.isFactoryExist(widgets, name)) f.unregisterFactory(widgets, name);
  for (const char* name : {"SubSkin", "MainSkin"})
    if (f.isFactoryExist(skins, name)) f.unregisterFactory(skins, name);
  f.registerFactory<AniWidget>(widgets, "Widget");
  f.registerFactory<AniButton>(widgets, "Button");
  f.registerFactory<AniWindow>(widgets, "Window");
  f.registerFactory<AniListBox>(widgets, "ListBox");
  f.registerFactory<AniComboBox>(widgets, "ComboBox");
  const std::string& controllers = ControllerManager::getInstance().getCategoryName();
  const std::string& fade = ControllerFadeAlpha::getClassTypeName();
  if (f.isFactoryExist(controllers, fade)) f.unregisterFactory(controllers, fade);
  f.registerFactory<AniFadeAlpha>(controllers, fade);
  f.registerFactory<AniSubSkin>(skins, "SubSkin");
  f.registerFactory<AniMainSkin>(skins, "MainSkin");
  Gui::getInstance().eventFrameStart += newDelegate(&FrameHook);
}

void UnregisterAppearAnimation() {
  // A newly made delegate matches the registered one because it wraps the same function. The Gui
  // may already be gone, hence the pointer form.
  if (Gui* g = Gui::getInstancePtr()) g->eventFrameStart -= newDelegate(&FrameHook);
  Running().clear();
}

}  // namespace MyGUI
