// What every one-in, one-out effect transform answers alike: one stream each
// way, no dynamic streams, no stream attributes of its own, and the input and
// output type calls routed to the effect's own AvailableType / SetType /
// CurrentType (which take `input` to tell the two sides apart).
#pragma once
#include <cstring>

#include "platform/core/com.h"
#include "platform/media/mft/mft.h"

namespace vp::plugins {

template <class Derived>
class SingleStreamTransform : public vp::ComObject<Derived, IMFTransform, IMediaExtension> {
 public:
  HRESULT GetStreamCount(DWORD* inputs, DWORD* outputs) override {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
  }
  HRESULT GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetInputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT GetOutputStreamAttributes(DWORD, IMFAttributes**) override { return E_NOTIMPL; }
  HRESULT DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT ProcessEvent(DWORD, IUnknown*) override { return E_NOTIMPL; }

  HRESULT GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    return Self().AvailableType(true, stream, index, type);
  }
  HRESULT GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) override {
    return Self().AvailableType(false, stream, index, type);
  }
  HRESULT SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) override {
    return Self().SetType(true, stream, type, flags);
  }
  HRESULT SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) override {
    return Self().SetType(false, stream, type, flags);
  }
  HRESULT GetInputCurrentType(DWORD stream, IMFMediaType** type) override { return Self().CurrentType(true, stream, type); }
  HRESULT GetOutputCurrentType(DWORD stream, IMFMediaType** type) override {
    return Self().CurrentType(false, stream, type);
  }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }
};

// The body of a plug-in's exported factory: checks the arguments, makes the
// transform of `classId` and hands it out as its IMFTransform. A transform
// with RuntimeClassInitialize is initialised first; nothing thrown escapes.
template <class Transform>
HRESULT CreateEffectTransform(const char* requestedClassId, const char* classId, const VpMediaHostApi* host,
                              IUnknown** effect) {
  if (!effect) return E_POINTER;
  *effect = nullptr;
  if (!requestedClassId || !host) return E_POINTER;
  if (std::strcmp(requestedClassId, classId) != 0) return MF_E_NOT_FOUND;
  try {
    auto* t = new Transform(host);
    if constexpr (requires { t->RuntimeClassInitialize(); }) {
      HRESULT hr = t->RuntimeClassInitialize();
      if (FAILED(hr)) {
        t->Release();
        return hr;
      }
    }
    *effect = static_cast<IMFTransform*>(t);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace vp::plugins
