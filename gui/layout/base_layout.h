// Base of every in-engine panel: loads one layout file under a prefix of its
// own, finds its root widget ("_Main" or "Root") and binds member fields to
// named widgets. A widget of the wrong class is replaced by an invisible
// stand-by widget; a missing one stops the construction with the library's exception.
#pragma once
#include <MYGUI/MyGUI_Widget.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wraps {

class BaseLayout;

// The field attributes of one wrapper class: (binder, widget name) pairs in
// declaration order.
template <class Owner>
class FieldAttributes {
 public:
  struct Field {
    std::function<bool(Owner*, MyGUI::Widget*)> store;  // false: the widget is of another class
    std::string className;
    std::function<void(Owner*, MyGUI::Widget*)> storeFake;
    std::string name;
  };
  template <class T>
  void add(T* Owner::*member, const std::string& name) {
    Field f;
    f.store = [member](Owner* o, MyGUI::Widget* w) {
      T* cast = w ? w->castType<T>(false) : nullptr;
      if (!cast) return false;
      o->*member = cast;
      return true;
    };
    f.className = T::getClassTypeName();
    f.storeFake = [member](Owner* o, MyGUI::Widget* w) { o->*member = static_cast<T*>(w); };
    f.name = name;
    mFields.push_back(std::move(f));
  }
  const std::vector<Field>& fields() const { return mFields; }

 private:
  std::vector<Field> mFields;
};

// Per class: the layout file (LayoutAttribute<Owner>::name) and the fields,
// which Owner::declareLayoutFields(FieldAttributes<Owner>&) declares once.
template <class Owner>
struct LayoutAttribute {
  static std::string& name() {
    static std::string n;
    return n;
  }
  static FieldAttributes<Owner>& fields() {
    static FieldAttributes<Owner> f;
    static std::once_flag once;
    std::call_once(once, [] { Owner::declareLayoutFields(f); });
    return f;
  }
};

// At namespace scope beside the class: its layout file, set at program start.
#define VP_GUI_LAYOUT(Class, File) \
  static const bool vp_gui_layout_##Class = (::wraps::LayoutAttribute<Class>::name() = (File), true)

class BaseLayout {
 public:
  BaseLayout() = default;
  BaseLayout(const std::string& layout, MyGUI::Widget* parent = nullptr) { initialise(layout, parent); }
  BaseLayout(const BaseLayout&) = delete;
  BaseLayout& operator=(const BaseLayout&) = delete;
  virtual ~BaseLayout() { shutdown(); }

  void initialise(const std::string& layout, MyGUI::Widget* parent = nullptr);
  void shutdown();

  template <class Owner>
  void initialiseByAttributes(Owner* owner, MyGUI::Widget* parent = nullptr) {
    initialise(LayoutAttribute<Owner>::name(), parent);
    for (const auto& f : LayoutAttribute<Owner>::fields().fields()) {
      MyGUI::Widget* w = findOrThrow(f.name);
      if (!f.store(owner, w)) f.storeFake(owner, createFakeWidget(f.className, mMainWidget));
    }
  }

  template <class T>
  void assignWidget(T*& widget, const std::string& name) {
    MyGUI::Widget* w = findOrThrow(name);
    widget = w->castType<T>(false);
    if (!widget) widget = static_cast<T*>(createFakeWidget(T::getClassTypeName(), mMainWidget));
  }

  MyGUI::Widget* createFakeWidget(const std::string& className, MyGUI::Widget* parent);

  MyGUI::Widget* mainWidget() const { return mMainWidget; }
  const std::string& prefix() const { return mPrefix; }
  const std::string& layoutName() const { return mLayoutName; }
  const MyGUI::VectorWidgetPtr& rootWidgets() const { return mListWindowRoot; }

 protected:
  MyGUI::Widget* findOrThrow(const std::string& name);

  MyGUI::Widget* mMainWidget = nullptr;
  std::string mPrefix;
  std::string mLayoutName;
  MyGUI::VectorWidgetPtr mListWindowRoot;
};

// Places a widget by its "SnapTo" user string (an alignment) inside its parent.
void snapToParent(MyGUI::Widget* widget);

}  // namespace wraps
