// The shared widgets: text helpers, the backdrop's records, the base dialog
// over its host, the pointer light, the titled and band sliders and the band
// slider's thumb text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "controls/common/controls_common.h"
#include "platform/ui/root.h"
#include "appshared/localized.h"
#include "appshared/page_commands.h"

using namespace Quenda;
using namespace vp::ui;

namespace {

// The last argument 0 keeps a value that is already set, so a run can point the tests at other
// assets. As a static initialiser this happens before any test body runs.
const bool kAssets = [] {
  ::setenv("VORELPLAYER_ASSETS", VP_SOURCE_DIR "/assets", 0);
  return true;
}();

// Device facts with contracts 2..highest.
struct Contracts {
  // The facts hold for the whole process, so objects must be built while the wanted Contracts is
  // alive.
  explicit Contracts(int highest) {
    DeviceFacts f;
    f.highestContract = highest;
    SetDeviceFacts(f);
  }
  // This puts back the default facts, not those in force before. After an inner Contracts ends,
  // the level of an outer one no longer applies.
  ~Contracts() { SetDeviceFacts({}); }
};

}  // namespace

// ---- text helpers

TEST(ControlsCommonText, TrimWhitespaceCutsBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{" \t a b\r\n", "a b"}, {"\r\n", ""}, {"", ""}, {"x", "x"}, {"a \t b", "a \t b"}, {"\n\nab ", "ab"}};
  for (const auto& c : cases) {
    // Trimming changes the string in place, so every case works on its own copy. Whitespace
    // between other characters stays, as in "a \t b".
    std::string s = c.in;
    TrimWhitespace(s);
    EXPECT_EQ(s, c.out) << '"' << c.in << '"';
  }
}

TEST(ControlsCommonText, DefaultNumberTextHasNoTrailingZeros) {
  struct Case {
    double v;
    const wchar_t* text;
  } cases[] = {{0.1 + 0.05, L"0.15"}, {1.5, L"1.5"}, {5, L"5"}, {-12, L"-12"}, {0, L"0"}, {-0.0, L"0"},
               {100.25, L"100.25"}, {1.0 / 3, L"0.333333333333333"}};
  // Fifteen significant digits are shown. That hides the rounding error of 0.1 + 0.05, which is
  // not exactly 0.15 in a double, and cuts a third off after 15 digits. Negative zero loses its
  // sign.
  for (const auto& c : cases) EXPECT_EQ(DefaultNumberText(c.v), c.text) << c.v;
}

// ---- backdrop

TEST(ControlsCommonBackDrop, RecordsFollowTheParameters) {
  Contracts all(7);
  struct Case {
    float blur, radius, opacity;
    std::uint32_t colour;
    // Empty means that no blur may be made at all. This holds below 1, so 0.99 draws nothing while
    // 1 does. Larger amounts are capped, so 40 is drawn as 16.
    std::optional<double> drawnBlur;
    // The shadow falls by a quarter of its radius: 2.5 gives 0.625 and 16 gives 4. A radius of 2
    // is still too small for a shadow, so the value is empty there.
    std::optional<double> offsetY;
    // The shadow's colour is made opaque whatever alpha is given: 0x00FF0000 comes out as full
    // red. Its strength comes from the opacity alone.
    Color shadow;
  } cases[] = {
      {0.0f, 0.0f, 1.0f, 0xFF000000, std::nullopt, std::nullopt, {}},
      {40.0f, 0.0f, 1.0f, 0xFF000000, 16.0, std::nullopt, {}},
      {0.99f, 2.0f, 1.0f, 0xFF000000, std::nullopt, std::nullopt, {}},
      {1.0f, 2.5f, 0.6f, 0xFF000000, 1.0, 0.625, Color{255, 0, 0, 0}},
      {8.0f, 16.0f, 0.6f, 0x00FF0000, 8.0, 4.0, Color{255, 255, 0, 0}},
  };
  for (const auto& c : cases) {
    UcBackDrop b;
    BackDropParams p;
    p.blurAmount = c.blur;
    p.tintColor = 0x80112233;
    p.shadowRadius = c.radius;
    p.shadowOpacity = c.opacity;
    p.shadowColor = c.colour;
    b.Apply(p);
    const auto& comp = b.Composition();
    // The presence check must stop the test on a mismatch, because the optional is dereferenced
    // right after it.
    ASSERT_EQ(comp.Backdrop.has_value(), c.drawnBlur.has_value()) << c.blur;
    if (c.drawnBlur) {
      EXPECT_DOUBLE_EQ(comp.Backdrop->BlurAmount, *c.drawnBlur);
      EXPECT_EQ(comp.Backdrop->Tint.A, 0) << "the tint is never drawn";
    }
    ASSERT_EQ(comp.Shadow.has_value(), c.offsetY.has_value()) << c.radius;
    if (c.offsetY) {
      EXPECT_DOUBLE_EQ(comp.Shadow->OffsetX, 0);
      EXPECT_DOUBLE_EQ(comp.Shadow->OffsetY, *c.offsetY);
      EXPECT_DOUBLE_EQ(comp.Shadow->BlurRadius, c.radius);
      EXPECT_NEAR(comp.Shadow->Opacity, c.opacity, 1e-6);
      EXPECT_EQ(comp.Shadow->Color, c.shadow);
    }
    EXPECT_EQ(b.Params().tintColor, 0x80112233u);
    EXPECT_EQ(b.Params().blurAmount, c.blur) << "the parameters are kept as given";
  }
}

TEST(ControlsCommonBackDrop, WithoutContract3NothingIsBuilt) {
  Contracts old(2);
  UcBackDrop b;
  // A blur of 8 and a radius of 16 are both drawn at contract 7, as the cases above show, so the
  // low contract alone is what suppresses them here. The parameters are stored all the same.
  b.Apply({8.0f, 0xFFFFFFFF, false, 16.0f, 0.6f, 0xFF000000});
  EXPECT_FALSE(b.Built());
  EXPECT_FALSE(b.Composition().Backdrop);
  EXPECT_FALSE(b.Composition().Shadow);
  EXPECT_EQ(b.Params().shadowRadius, 16.0f);
}

TEST(ControlsCommonBackDrop, DrawnAreaFollowsTheControlsSize) {
  Contracts all(7);
  auto host = vp::MakeRef<Grid>();
  auto b = vp::MakeRef<UcBackDrop>();
  host->Children().Append(b);
  b->Apply({8.0f, 0xFFFFFFFF, false, 16.0f, 0.6f, 0xFF000000});
  // Before any layout the sprite has a placeholder size of 16 by 16. It takes the control's real
  // size when UpdateLayout arranges it, and again after each resize.
  EXPECT_EQ(b->SpriteSize(), (Size{16, 16}));
  UIRoot root;
  root.SetContent(host);
  root.SetSize({300, 200});
  root.UpdateLayout();
  EXPECT_EQ(b->SpriteSize(), (Size{300, 200}));
  root.SetSize({120, 90});
  root.UpdateLayout();
  EXPECT_EQ(b->SpriteSize(), (Size{120, 90}));
}

// ---- base dialog

TEST(ControlsCommonBaseDialog, JoinsAndLeavesItsHost) {
  auto host = vp::MakeRef<Grid>();
  // With a child already in the host, finding the dialog at index 1 shows that it was added on top
  // and not put in front of the others.
  host->Children().Append(vp::MakeRef<Grid>());
  auto d = vp::MakeRef<UcBaseDialog>();
  d->Host = host;
  d->SetShown(true);
  d->SetShown(true);
  ASSERT_EQ(host->Children().Size(), 2u) << "shown twice: in the host once";
  EXPECT_EQ(host->Children().GetAt(1), d.get()) << "the topmost child";
  EXPECT_EQ(d->GetVisibility(), Visibility::Visible);
  d->SetShown(false);
  EXPECT_EQ(host->Children().Size(), 1u);
  EXPECT_EQ(d->GetVisibility(), Visibility::Collapsed);
  d->SetShown(false);  // not in the host: only collapsed
  EXPECT_EQ(host->Children().Size(), 1u);
  EXPECT_EQ(d->GetVisibility(), Visibility::Collapsed);
  d->SetShown(true);
  EXPECT_EQ(host->Children().GetAt(1), d.get()) << "shown again after hiding";
}

TEST(ControlsCommonBaseDialog, WithoutAHostOnlyTheVisibilityChanges) {
  auto d = vp::MakeRef<UcBaseDialog>();
  d->SetShown(true);
  EXPECT_EQ(d->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(d->Parent(), nullptr);
  d->SetShown(false);
  EXPECT_EQ(d->GetVisibility(), Visibility::Collapsed);
  {
    auto gone = vp::MakeRef<Grid>();
    // The dialog does not keep its host alive, so the grid ends with this block and the dialog is
    // left pointing at nothing.
    d->Host = gone;
  }
  d->SetShown(true);  // a host that is gone counts as none
  EXPECT_EQ(d->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(std::wstring(d->DefaultStyleKey()), L"Quenda.UcBaseDialog");
  EXPECT_EQ(std::wstring(TcBackDrop().DefaultStyleKey()), L"Quenda.TcBackDrop");
}

// TcBackDrop's default style: stretched over its container, out of hit
// testing, a blur of what lies beneath and its template's dimming layer; the
// confirmation dialog stands on one, and taps beside its panel still reach it.
TEST(ControlsCommonBackDrop, TheTemplatedBackdropLooksAsItsStyleSays) {
  Contracts all(7);
  TcBackDrop b;
  const TcBackDropStyle& style = GenericStyles::BackDrop();
  ASSERT_TRUE(b.Composition().Backdrop);
  EXPECT_DOUBLE_EQ(b.Composition().Backdrop->BlurAmount, style.blurAmount);
  // A blur below 1 would not be drawn at all, so the style has to ask for at least that much.
  EXPECT_GE(style.blurAmount, 1.0);
  ASSERT_NE(b.TemplateRoot(), nullptr);
  // The dimming belongs to the template and not to the composition, so it is still there when blur
  // is not available.
  EXPECT_EQ(b.TemplateRoot()->Background(), style.smoke);
  EXPECT_FALSE(b.IsHitTestVisible());
  EXPECT_FALSE(b.IsFocusable());
  EXPECT_EQ(b.GetHorizontalAlignment(), HorizontalAlignment::Stretch);
  EXPECT_EQ(b.GetVerticalAlignment(), VerticalAlignment::Stretch);
  {
    Contracts old(2);
    TcBackDrop flat;
    EXPECT_FALSE(flat.Composition().Backdrop) << "without composition: the dimming alone";
    EXPECT_NE(flat.TemplateRoot(), nullptr);
  }

  UIRoot root;
  auto d = vp::MakeRef<UcConfirmDialog>();
  root.SetContent(d);
  root.SetSize({400, 300});
  d->Show(L"Saved.");
  root.UpdateLayout();
  EXPECT_EQ(d->BackDrop().Parent(), &d->TapArea());
  EXPECT_EQ(d->TapArea().Children().GetAt(0), &d->BackDrop()) << "beneath the panel";
  EXPECT_EQ(d->BackDrop().BoundsInRoot(), (Rect{0, 0, 400, 300})) << "over the whole dialog";
  root.TakeDirtyRegion();
  ASSERT_EQ(root.BackdropRegions().size(), 1u);
  EXPECT_EQ(root.BackdropRegions()[0].Bounds, (Rect{0, 0, 400, 300}));
  EXPECT_EQ(root.HitTest({5, 5}), &d->TapArea()) << "a tap beside the panel reaches the dialog";
}

// ---- confirmation overlay

TEST(ControlsCommonConfirm, ShowsTheTextAndClosesOnOk) {
  UIRoot root;
  auto d = vp::MakeRef<UcConfirmDialog>();
  // Starting collapsed means that Show itself has to make the dialog visible.
  d->SetVisibility(Visibility::Collapsed);
  root.SetContent(d);
  root.SetSize({400, 300});
  d->Show(L"Saved.");
  root.UpdateLayout();
  EXPECT_EQ(d->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(d->MessageText().Text(), L"Saved.");
  EXPECT_EQ(d->OkButton().ContentText(), GetLocalizedString(L"a_OK"));
  // The check above ties the button to the localized string, and this one pins its text, so a
  // lookup that failed on both sides would still be caught.
  EXPECT_EQ(d->OkButton().ContentText(), L"OK");
  EXPECT_EQ(d->MessageText().Margin(), Thickness(20, 0, 20, 0));
  root.SetSize({320, 300});
  root.UpdateLayout();
  EXPECT_EQ(d->MessageText().Margin(), Thickness(10, 0, 10, 0)) << "320 is not wider than 320";

  // A tap beside the panel draws attention and keeps the dialog open.
  TappedRoutedEventArgs tap;
  // The event is raised by hand with the tap area itself as its source, as for a tap that lands
  // beside the panel and not on something inside it.
  tap.OriginalSource = &d->TapArea();
  d->TapArea().Tapped(&d->TapArea(), tap);
  EXPECT_EQ(d->AttentionStoryboard().GetCurrentState(), ClockState::Active);
  EXPECT_EQ(d->GetVisibility(), Visibility::Visible);
  d->OkButton().PerformClick();
  EXPECT_EQ(d->GetVisibility(), Visibility::Collapsed);
}

// ---- pointer light

TEST(ControlsCommonLight, LevelsAreGreyBytesWithAndWithoutContract5) {
  struct Case {
    int contract;
    float ambient, point;
    // Levels become bytes by cutting off, not rounding: 0.5 × 255 = 127.5 gives 127, and 0.65 ×
    // 255 = 165.75 gives 165. Levels of 1.2 and -0.3 end up as 255 and 0.
    std::uint8_t a, p;
    // From contract 5 on, the light has intensity and quadratic attenuation: the intensity is the
    // point level as given, even -0.3, and the attenuation is 0.5. At contract 4 they read 1 and
    // 0, and the grey byte alone carries the level.
    float intensity, quadratic;
  } cases[] = {
      {7, 0.5f, 1.0f, 127, 255, 1.0f, 0.5f}, {4, 0.5f, 1.0f, 127, 255, 1.0f, 0.0f},
      {7, 0.65f, 0.5f, 165, 127, 0.5f, 0.5f}, {4, 0.65f, 0.5f, 165, 127, 1.0f, 0.0f},
      {7, 1.2f, -0.3f, 255, 0, -0.3f, 0.5f},  // out of range: clamped before the byte conversion
  };
  for (const auto& c : cases) {
    Contracts facts(c.contract);
    auto source = vp::MakeRef<Grid>();
    UIFXParent light(source, c.ambient, c.point, 150);
    ASSERT_TRUE(light.HasLight());
    EXPECT_EQ(light.AmbientGrey(), c.a) << c.contract << " " << c.ambient;
    EXPECT_EQ(light.PointGrey(), c.p) << c.contract << " " << c.point;
    EXPECT_FLOAT_EQ(light.Intensity(), c.intensity);
    EXPECT_FLOAT_EQ(light.QuadraticAttenuation(), c.quadratic);
    EXPECT_EQ(light.LightPosition(), (std::array<float, 3>{0, 0, 150}));
  }
}

TEST(ControlsCommonLight, TargetsStartStopAndCloseOnce) {
  Contracts all(7);
  auto source = vp::MakeRef<Grid>();
  auto a = vp::MakeRef<Grid>(), b = vp::MakeRef<Grid>();
  UIFXParent light(source, 0.5f, 1.0f, 150);
  light.Stop();  // no targets: nothing happens
  light.Start(a);
  light.Start(b);
  light.Start(a);
  // Starting a second time on the same target adds nothing, so three calls leave two targets, and
  // a carries a single light.
  EXPECT_EQ(light.TargetCount(), 2u);
  ASSERT_EQ(a->Composition().PointLights.size(), 1u);
  EXPECT_EQ(a->Composition().AmbientLight, (Color{255, 127, 127, 127}));
  light.SetLightPosition({100, 100});
  ASSERT_EQ(a->Composition().PointLights.size(), 1u) << "moved, not added";
  EXPECT_EQ(light.LightPosition(), (std::array<float, 3>{100, 100, 150}));
  light.SetLevels(0.1f, 0.2f);
  // New levels reach the targets that are already lit: 0.1 × 255 = 25.5 is cut to 25.
  EXPECT_EQ(b->Composition().AmbientLight, (Color{255, 25, 25, 25}));
  // Stop takes the light off every target but keeps the light itself, so Start works again
  // afterwards. Close is final: it clears the targets too, and later calls do nothing.
  light.Stop();
  EXPECT_EQ(light.TargetCount(), 0u);
  EXPECT_TRUE(a->Composition().PointLights.empty());
  EXPECT_FALSE(a->Composition().AmbientLight);
  light.Start(b);  // lit again after Stop
  EXPECT_EQ(b->Composition().PointLights.size(), 1u);
  light.Close();
  EXPECT_TRUE(light.IsClosed());
  EXPECT_FALSE(light.HasLight());
  EXPECT_TRUE(b->Composition().PointLights.empty());
  light.Close();  // the second close does nothing
  light.Start(a);
  light.SetLevels(1, 1);
  EXPECT_TRUE(a->Composition().PointLights.empty());
}

TEST(ControlsCommonLight, PointerMovesOverTheSourceMoveTheLight) {
  Contracts all(7);
  UIRoot root;
  auto source = vp::MakeRef<Grid>();
  source->SetBackground(Color{255, 20, 20, 20});
  source->SetMargin(Thickness(50, 40, 0, 0));
  root.SetContent(source);
  root.SetSize({400, 300});
  root.UpdateLayout();
  UIFXParent light(source, 0.5f, 1.0f, 150);
  PointerPoint pt;
  pt.Position = {80, 60};
  root.PointerMove(pt);
  // The margin puts the source at (50, 40) in the root, so a pointer at (80, 60) becomes (80 - 50,
  // 60 - 40) = (30, 20). The height stays 150.
  EXPECT_EQ(light.LightPosition(), (std::array<float, 3>{30, 20, 150})) << "in the source's coordinates, no target";
  auto target = vp::MakeRef<Grid>();
  source->Children().Append(target);
  root.UpdateLayout();
  // The target is lit after the pointer moved, so it has to take over the stored position without
  // waiting for another move.
  light.Start(target);
  ASSERT_EQ(target->Composition().PointLights.size(), 1u);
  const auto& drawn = *target->Composition().PointLights[0];
  EXPECT_EQ(drawn.PositionIn(*target), (Point{30, 20}));
  EXPECT_EQ(drawn.Height, 150);
  EXPECT_EQ(drawn.QuadraticAttenuation, 0.5);
  EXPECT_EQ(drawn.Color, (Color{255, 255, 255, 255}));
  // The target moves inside the source: the light stays where the pointer was.
  target->SetMargin(Thickness(10, 5, 0, 0));
  root.UpdateLayout();
  // PositionIn works from where the target lies now. Its margin moved it by (10, 5) inside the
  // source, so the same light is at (30 - 10, 20 - 5) = (20, 15) for it.
  EXPECT_EQ(drawn.PositionIn(*target), (Point{20, 15}));
}

TEST(ControlsCommonLight, WithoutContract3NothingIsMade) {
  Contracts old(2);
  auto source = vp::MakeRef<Grid>(), target = vp::MakeRef<Grid>();
  UIFXParent light(source, 0.5f, 1.0f, 150);
  EXPECT_FALSE(light.HasLight());
  // The calls below must do no harm without a light. Start does not even record the target, which
  // is why the count stays 0.
  light.Start(target);
  light.SetLightPosition({1, 2});
  light.SetLevels(1, 1);
  EXPECT_TRUE(target->Composition().PointLights.empty());
  EXPECT_EQ(light.TargetCount(), 0u);
  light.Close();
  EXPECT_TRUE(light.IsClosed());
}

// ---- titled slider

TEST(ControlsCommonSlider, ValueTextTailFormatterAndCallbackOrder) {
  UcTitleValueSlider s;
  // The range comes first because values are limited to it; set later, it could change a value
  // already given.
  s.SetMinimum(-12);
  s.SetMaximum(12);
  s.SetValueTail(L" dB");
  s.SetValue(1.5);  // no callback: only the text
  EXPECT_EQ(s.ValueText().Text(), L"1.5 dB");
  s.SetValueTail(L" Hz");
  EXPECT_EQ(s.ValueText().Text(), L"1.5 Hz") << "a new tail shows at once";

  std::vector<std::pair<double, double>> calls;
  s.ValueChangedCallback = [&](double n, double o) { calls.emplace_back(n, o); };
  s.SetValue(-3);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], (std::pair<double, double>{-3, 1.5})) << "(new, old)";
  s.SetValue(-3);  // unchanged: no call
  EXPECT_EQ(calls.size(), 1u);

  // Assigning the formatter is a plain store and refreshes nothing. Once used, it supplies the
  // whole text, so the tail " Hz" is gone from "[-6]".
  s.ValueFormatter = [](double v) { return L"[" + DefaultNumberText(v * 2) + L"]"; };
  EXPECT_EQ(s.ValueText().Text(), L"-3 Hz") << "the formatter is used from the next update";
  s.UpdateValueText();
  EXPECT_EQ(s.ValueText().Text(), L"[-6]");
  s.SetValue(20);  // clamped to the maximum
  EXPECT_EQ(s.ValueText().Text(), L"[24]");
  // The callback gets the value after clamping, so setting 20 reports 12, and the formatter above
  // doubles that same 12 to 24.
  EXPECT_EQ(calls.back(), (std::pair<double, double>{12, -3}));
}

TEST(ControlsCommonSlider, PropertiesAndRangeLabels) {
  UcTitleValueSlider s;
  s.SetTitle(L"Window");
  s.SetStepFrequency(0.5);
  s.SetIsThumbToolTipEnabled(false);
  EXPECT_EQ(s.Title(), L"Window");
  EXPECT_EQ(s.StepFrequency(), 0.5);
  EXPECT_FALSE(s.InnerSlider().IsThumbToolTipEnabled);
  // Counting from the size before the call keeps the check independent of what else the panel
  // holds.
  const std::size_t before = s.LayoutPanel().Children().Size();
  s.AddRangeLabels(L"Smoother", L"Faster");
  ASSERT_EQ(s.LayoutPanel().Children().Size(), before + 2);
  auto* first = dynamic_cast<TextBlock*>(s.LayoutPanel().Children().GetAt(0));
  auto* second = dynamic_cast<TextBlock*>(s.LayoutPanel().Children().GetAt(1));
  ASSERT_TRUE(first && second);
  // Each is inserted at position 0: the max label ends first, both behind the slider.
  EXPECT_EQ(first->Text(), L"Faster");
  EXPECT_EQ(second->Text(), L"Smoother");
  EXPECT_EQ(first->GetHorizontalAlignment(), HorizontalAlignment::Right);
  EXPECT_EQ(second->GetHorizontalAlignment(), HorizontalAlignment::Left);
  for (auto* t : {first, second}) {
    EXPECT_EQ(t->Style.FontSize, 10);
    EXPECT_EQ(t->Opacity(), 0.5);
    EXPECT_EQ(t->GetVerticalAlignment(), VerticalAlignment::Bottom);
  }
}

// ---- band slider

namespace {
struct Owner : IEqSliderOwner {
  std::vector<int> kinds;
  // Recording every argument shows both how often the slider calls its owner and with which kind.
  void ApplySettings(int kind) override { kinds.push_back(kind); }
};
}  // namespace

TEST(ControlsCommonEQSlider, RangeColoursAndMode) {
  UcEQSlider s;
  s.SetRange(-12, 12, 0.5);
  EXPECT_EQ(s.InnerSlider().Minimum(), -12);
  EXPECT_EQ(s.InnerSlider().Maximum(), 12);
  EXPECT_EQ(s.InnerSlider().StepFrequency, 0.5);
  // Minimum and maximum may not cross while they change. Going down to -50..-20, the new maximum
  // lies below the old minimum of -12, so the minimum has to move first; going up to 150..200 it
  // is the other way round. One fixed order would fail in one of the two cases.
  s.SetRange(-50, -20, 1);  // wholly below the old range
  EXPECT_EQ(s.InnerSlider().Minimum(), -50);
  EXPECT_EQ(s.InnerSlider().Maximum(), -20);
  s.SetRange(150, 200, 1);  // wholly above it
  EXPECT_EQ(s.InnerSlider().Minimum(), 150);
  EXPECT_EQ(s.InnerSlider().Maximum(), 200);
  // The value is not left outside the new range but is pulled up to its minimum.
  EXPECT_EQ(s.GetValue(), 150);

  s.SetActive(false);
  EXPECT_FALSE(s.InnerSlider().IsEnabled());
  EXPECT_EQ(s.TitleText().Foreground, (Color{255, 64, 64, 64}));
  s.SetActive(true);
  EXPECT_TRUE(s.InnerSlider().IsEnabled());
  EXPECT_EQ(s.TitleText().Foreground, (Color{255, 255, 255, 255}));

  EXPECT_EQ(s.ValueFormatMode(), 0);
  EXPECT_EQ(s.ThumbText(75), L"75");
  // The mode was 0 before, so the converter is still null after 2. Mode 1 is the one that installs
  // a converter, and thumb texts then change from plain numbers to percentages: 75 gives (75 - 50)
  // × 2 = 50%.
  s.SetValueFormatMode(2);
  EXPECT_EQ(s.ThumbToolTipConverter(), nullptr) << "other modes are only kept";
  s.SetValueFormatMode(1);
  ASSERT_NE(s.ThumbToolTipConverter(), nullptr);
  EXPECT_EQ(s.ThumbText(75), L"\U0001F53C50%");
}

TEST(ControlsCommonEQSlider, OwnerIsCalledWith8OnlyWhileSetAndAlive) {
  UcEQSlider s;
  s.SetRange(-12, 12, 0.5);
  s.SetValue(1);  // no owner: nothing
  auto owner = std::make_shared<Owner>();
  s.SetOwner(owner);
  s.SetValue(2);
  s.SetValue(2);  // unchanged: no change event
  s.SetValue(-3);
  // Two calls for four changes of value: 1 came before there was an owner, and the second 2
  // changed nothing. The list is read here because the owner is gone after the next line.
  EXPECT_EQ(owner->kinds, (std::vector<int>{8, 8}));
  owner.reset();  // the panel is gone
  // The slider does not keep its owner alive, so it has to notice that the owner is gone. The
  // value still changes, just without a call.
  s.SetValue(4);
  EXPECT_EQ(s.GetValue(), 4);
}

TEST(ControlsCommonS2Formatter, ThumbTexts) {
  struct Case {
    double v;
    const wchar_t* text;
  } cases[] = {{0, L"MIN"},   {1, L"MIN"},  {1.9, L"MIN"}, {2, L"\U0001F53D96%"}, {25, L"\U0001F53D50%"},
               {49, L"\U0001F53D2%"}, {50, L"\U0001F53C0%"}, {75, L"\U0001F53C50%"}, {99, L"\U0001F53C98%"},
               {99.9, L"\U0001F53C98%"}, {100, L"MAX"}, {250, L"MAX"}, {-1e12, L"MIN"}, {1e12, L"MAX"}};
  S2Formatter f;
  // The value is first cut to a whole number, and its distance from 50 is doubled: 2 gives 96%, 25
  // gives 50%, and 99.9 counts as 99 and gives 98%. Below 2 the text is MIN, so 1.9 is too, and
  // from 100 on it is MAX. Values like 1e12 do not fit a 32-bit int, so they must be limited
  // before any such conversion.
  for (const auto& c : cases) EXPECT_EQ(f.Convert(c.v), c.text) << c.v;
  // The texts are for display only: converting back yields nothing.
  EXPECT_FALSE(f.ConvertBack(L"MAX"));
}
