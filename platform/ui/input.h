// Input event arguments of the element model: routed pointer, key, tap and drop events.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/ui/geometry.h"

namespace vp::ui {

class UIElement;

enum class PointerDeviceType { Touch = 0, Pen = 1, Mouse = 2 };

// Identifies a pointer without saying where it is; handlers pass it to CapturePointer.
struct Pointer {
  std::uint32_t PointerId = 1;
  // The ui:: qualifier is needed because the member has the same name as its type and hides it
  // inside the struct.
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Mouse;
  bool IsInContact = false;
};

struct PointerPointProperties {
  bool IsLeftButtonPressed = false;
  bool IsRightButtonPressed = false;
  bool IsMiddleButtonPressed = false;
  // Wheel delta, 120 per notch; positive away from the user.
  int MouseWheelDelta = 0;
  bool IsHorizontalMouseWheel = false;
};

// The state of one pointer at one moment. PointerId ties successive points together:
// GestureRecognizer looks up its contacts by it.
struct PointerPoint {
  Point Position;  // in root coordinates
  std::uint64_t Timestamp = 0;  // microseconds
  PointerPointProperties Properties;
  std::uint32_t PointerId = 1;
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Mouse;
  bool IsInContact = false;
};

// Modifier keys held during an event.
enum VirtualKeyModifiers : unsigned { VKM_None = 0, VKM_Control = 1, VKM_Menu = 2, VKM_Shift = 4, VKM_Windows = 8 };

// The virtual destructor lets derived arguments be destroyed through this base. OriginalSource is
// a plain pointer and does not keep the element alive.
class RoutedEventArgs {
 public:
  virtual ~RoutedEventArgs() = default;
  UIElement* OriginalSource = nullptr;
};

class PointerRoutedEventArgs : public RoutedEventArgs {
 public:
  ui::Pointer Pointer;
  // This member hides the type Point within the class, so the declarations below write ui::Point.
  PointerPoint Point;
  // May be empty, in which case Point stands alone. As the list ends with Point, a handler should
  // process one or the other; doing both would count the last position twice.
  std::vector<PointerPoint> Intermediate;  // oldest first, ends with Point
  // Bits of VirtualKeyModifiers combined with |; test one with &, since several may be set.
  unsigned KeyModifiers = VKM_None;
  bool Handled = false;
  // Position relative to an element (nullptr: the root).
  ui::Point GetPosition(const UIElement* relativeTo) const;
  PointerPoint GetCurrentPoint(const UIElement* relativeTo) const;
  std::vector<PointerPoint> GetIntermediatePoints(const UIElement* relativeTo) const;
};

// Windows virtual-key codes.
enum class VirtualKey : int {
  None = 0, Back = 8, Tab = 9, Enter = 13, Shift = 16, Control = 17, Menu = 18, Pause = 19,
  CapitalLock = 20, Escape = 27, Space = 32, PageUp = 33, PageDown = 34, End = 35, Home = 36,
  Left = 37, Up = 38, Right = 39, Down = 40, Insert = 45, Delete = 46,
  // Names without a value count on from the one before: Number0 to Number9 are 48 to 57, the
  // character codes of the digits.
  Number0 = 48, Number1, Number2, Number3, Number4, Number5, Number6, Number7, Number8, Number9,
  // A to Z run from 65 to 90, the codes of the capital letters.
  A = 65, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  LeftWindows = 91, NumberPad0 = 96, Multiply = 106, Add = 107, Subtract = 109, Decimal = 110,
  Divide = 111, F1 = 112, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  // The sided keys have values of their own, so a comparison with Shift does not match LeftShift
  // or RightShift.
  LeftShift = 160, RightShift = 161, LeftControl = 162, RightControl = 163, LeftMenu = 164,
  RightMenu = 165, GoBack = 166, VolumeMute = 173, VolumeDown = 174, VolumeUp = 175,
  MediaNext = 176, MediaPrevious = 177, MediaStop = 178, MediaPlayPause = 179,
  OemPlus = 187, OemComma = 188, OemMinus = 189, OemPeriod = 190
};

class KeyRoutedEventArgs : public RoutedEventArgs {
 public:
  VirtualKey Key = VirtualKey::None;
  unsigned KeyModifiers = VKM_None;
  bool IsRepeat = false;
  bool Handled = false;
};

class TappedRoutedEventArgs : public RoutedEventArgs {
 public:
  ui::PointerDeviceType PointerDeviceType = ui::PointerDeviceType::Mouse;
  Point Position;  // root coordinates
  bool Handled = false;
  ui::Point GetPosition(const UIElement* relativeTo) const;
};

class DragEventArgs : public RoutedEventArgs {
 public:
  std::vector<std::filesystem::path> Files;
  Point Position;
  bool Handled = false;
  bool Accepted = false;  // set by a DragOver handler to take the drop
};

// Has no Handled flag, unlike the pointer, key, tap and drag arguments.
class SizeChangedEventArgs : public RoutedEventArgs {
 public:
  Size PreviousSize;
  Size NewSize;
};

}  // namespace vp::ui
