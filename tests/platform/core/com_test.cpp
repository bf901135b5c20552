// Reference counting of COM-style objects through QueryInterface and ComPtr.
#include <gtest/gtest.h>

#include "platform/core/com.h"

namespace {

struct IFoo : IUnknown {
  static constexpr IID Iid{0x1a2b3c4d, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual int Value() = 0;
};
struct IFooBase : IUnknown {  // answered by the object's own extra lookup
  static constexpr IID Iid{0x1a2b3c4d, 0x0001, 0x0003, {1, 2, 3, 4, 5, 6, 7, 8}};
};
struct IBar : IUnknown {
  static constexpr IID Iid{0x1a2b3c4d, 0x0001, 0x0004, {1, 2, 3, 4, 5, 6, 7, 8}};
};

// Counts living Foo objects, so the test can tell that the last Release really destroyed the
// object.
int g_alive = 0;

class Foo final : public vp::ComObject<Foo, IFoo> {
 public:
  Foo() { ++g_alive; }
  ~Foo() override { --g_alive; }
  int Value() override { return 7; }
  // Hands out the pointer without adding a reference. The count of 2 seen by the test shows that
  // QueryInterface adds it, so an AddRef here would leak the object.
  HRESULT QueryExtraInterface(REFIID iid, void** out) {
    if (iid == IFooBase::Iid) {
      *out = static_cast<IUnknown*>(static_cast<IFoo*>(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  // Reads the count through what Release returns: with one holder, AddRef makes it 2 and Release
  // reports 1.
  ULONG Count() {
    AddRef();
    return Release();
  }
};

}  // namespace

TEST(ComObject, EveryInterfaceHandedOutCarriesOneReference) {
  {
    auto foo = vp::MakeCom<Foo>();
    EXPECT_EQ(foo->Count(), 1u);
    struct Case {
      IID iid;
      HRESULT hr;
    } cases[] = {{IFoo::Iid, S_OK}, {IUnknown::Iid, S_OK}, {IFooBase::Iid, S_OK}, {IBar::Iid, E_NOINTERFACE}};
    for (const auto& c : cases) {
      // Starts as a non-null value, so that a refused query is seen to clear it.
      void* p = reinterpret_cast<void*>(1);
      EXPECT_EQ(foo->QueryInterface(c.iid, &p), c.hr);
      if (c.hr == S_OK) {
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(foo->Count(), 2u);
        // Gives back the reference that came with the query; otherwise the counts below would
        // drift.
        static_cast<IUnknown*>(p)->Release();
      } else {
        EXPECT_EQ(p, nullptr);
      }
      EXPECT_EQ(foo->Count(), 1u);
    }
    vp::ComPtr<IBar> bar;
    EXPECT_EQ(foo.As(&bar), E_NOINTERFACE);
    EXPECT_FALSE(bar);
  }
  EXPECT_EQ(g_alive, 0);
}
