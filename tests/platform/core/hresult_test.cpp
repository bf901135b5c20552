/*
 * Checks the way from an HRESULT to text and to a C++ exception, and back from an exception to a
 * code. A failing code is thrown as a PlatformError that carries it, and HrFromCurrentException
 * turns whatever is being handled into a code again. The tests share no state.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/core/hresult.h"

namespace vp {
namespace {

TEST(HResult, DocumentedValuesAndHex) {
  struct Case {
    HRESULT hr;
    const char* hex;
  };
  const Case cases[] = {
      {S_OK, "00000000"},          {E_FAIL, "80004005"},
      {E_INVALIDARG, "80070057"},  {E_OUTOFMEMORY, "8007000E"},
      {E_NOTIMPL, "80004001"},     {E_POINTER, "80004003"},
      {E_UNEXPECTED, "8000FFFF"},  {E_ACCESSDENIED, "80070005"},
      {E_BOUNDS, "8000000B"},      {E_ABORT, "80004004"},
      {MF_E_NOTACCEPTING, "C00D36B5"}, {MF_E_TRANSFORM_NEED_MORE_INPUT, "C00D6D72"},
      {MF_E_INVALIDSTREAMNUMBER, "C00D36B3"}, {MF_E_TRANSFORM_TYPE_NOT_SET, "C00D6D60"},
      {MF_E_INVALIDMEDIATYPE, "C00D36B4"}, {MF_E_NO_MORE_TYPES, "C00D36B9"},
  };
  for (const auto& c : cases) EXPECT_EQ(HrHex(c.hr), c.hex);
  EXPECT_TRUE(FAILED(E_FAIL));
  // S_FALSE is a success code other than S_OK, so success cannot be tested by comparing with S_OK.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  // A Win32 error goes into the low bits of 0x80070000, so 5 gives 80070005, while 0 has to stay
  // S_OK.
  EXPECT_EQ(HRESULT_FROM_WIN32(5), E_ACCESSDENIED);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(HResult, ThrowIfFailedCarriesTheCode) {
  EXPECT_NO_THROW(ThrowIfFailed(S_FALSE));
  try {
    ThrowIfFailed(E_INVALIDARG);
    FAIL() << "no throw";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.Code(), E_INVALIDARG);
    EXPECT_NE(std::string(e.what()).find("80070057"), std::string::npos);
  }
}

TEST(HResult, DxFailureText) {
  EXPECT_NO_THROW(ThrowIfFailedDx(S_OK));
  try {
    ThrowIfFailedDx(DXGI_ERROR_DEVICE_REMOVED);
    FAIL() << "no throw";
  } catch (const PlatformError& e) {
    EXPECT_STREQ(e.what(), "Failure with HRESULT of 887A0005");
    EXPECT_EQ(e.Code(), DXGI_ERROR_DEVICE_REMOVED);
  }
}

TEST(HResult, FromCurrentException) {
  auto codeOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      // The call has to be made inside the handler, where the exception is still current.
      return HrFromCurrentException();
    }
    return S_OK;
  };
  EXPECT_EQ(codeOf([] { throw PlatformError(MF_E_NOTACCEPTING); }), MF_E_NOTACCEPTING);
  EXPECT_EQ(codeOf([] { throw std::bad_alloc(); }), E_OUTOFMEMORY);
  EXPECT_EQ(codeOf([] { throw std::runtime_error("x"); }), E_FAIL);
  EXPECT_EQ(codeOf([] { throw 42; }), E_FAIL);
  EXPECT_EQ(HrFromCurrentException(), S_OK);  // nothing in flight
}

}  // namespace
}  // namespace vp
