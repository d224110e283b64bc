// SPDX-License-Identifier: LGPL-2.1-or-later
// OverlayBlender (CLSID_OverlayBlender): an in-place filter that draws a DIB section into
// every frame (IOverlayBitmap). The pixel work is OverlayComposer's; this file holds the
// control's state and the streaming side.
//
// One mutex guards the state and is held while a frame is drawn, so a control call returns
// only once no frame is being drawn with the old state (Hold and SetBitmap rely on it). The
// per-sample callback runs outside the lock, so it may call the control itself.
#include "filters/OverlayComposer.h"
#include "filters/StockClasses.h"
#include "gdi/DibPixels.h"

#include <platform/base/TransformInPlaceFilter.h>
#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/overlay.h>
#include <platform/sync.h>

namespace platform {

namespace {

using detail::FrameLayout;

// Draws a caller's bitmap into video samples as they pass through, changing the buffer itself. The
// control calls only record settings or hand the bitmap to composer_, and the conversion work
// waits until a frame is drawn. The frame layout comes from the input pin's type at the step from
// Stopped to Paused, and again from any sample that carries a new type. For each sample transform
// runs the callback first and draws afterwards, so the bitmap lies on top of whatever the callback
// wrote. A frame that cannot be drawn on still goes downstream.
class OverlayBlender final : public ComExtend<TransformInPlaceFilter, IOverlayBitmap> {
 public:
  OverlayBlender() : ComExtend(CLSID_OverlayBlender, InPlaceAccess::ReadWrite, L"Input", L"Output") {}

  HRESULT Hold(BOOL hold) override {
    MutexLock lock(mutex_);
    held_ = hold != FALSE;
    return S_OK;
  }

  HRESULT SetBitmap(HBITMAP bitmap, BYTE* bits, int bytesPerPixel) override {
    std::shared_ptr<gdi::DibPixels> pixels;
    // Two nulls skip the checks and leave pixels empty, which removes the current bitmap.
    if (bitmap != nullptr || bits != nullptr) {
      pixels = gdi::dibPixelsOf(bitmap);
      // The three arguments must agree: bits has to be the bitmap's own memory, and a 32-bit
      // bitmap needs bytesPerPixel 4. A refusal returns before the lock is taken, so the earlier
      // bitmap stays in use.
      if (!pixels || pixels->memory() != bits || pixels->bitsPerPixel() != bytesPerPixel * 8) {
        diag::write(diag::Level::Warning, "overlay", [&] {
          return std::string("SetBitmap refused: ") + (!pixels ? "not a DIB section"
                                                       : pixels->memory() != bits
                                                           ? "bits are not the bitmap's memory"
                                                           : "bytes per pixel differ from the bitmap's");
        });
        return E_INVALIDARG;
      }
    }
    MutexLock lock(mutex_);
    composer_.setSource(std::move(pixels));
    return S_OK;
  }

  HRESULT SetCallback(OverlaySampleCallback callback, void* context) override {
    MutexLock lock(mutex_);
    callback_ = callback;
    context_ = context;
    return S_OK;
  }

  HRESULT SetDropOutColor(DWORD color) override {
    MutexLock lock(mutex_);
    composer_.setDropOut(color);
    return S_OK;
  }

  HRESULT EnableOverlay(BOOL enable) override {
    MutexLock lock(mutex_);
    enabled_ = enable != FALSE;
    return S_OK;
  }

  HRESULT CanRender() override {
    FrameLayout layout;
    {
      // The pin's type is read under the filter lock, which this block gives back before mutex_ is
      // taken, so the two locks are not nested here.
      RecursiveLock lock(filterLock());
      if (!inputPin()->isConnected() || !FrameLayout::fromMediaType(inputPin()->mediaType(), layout)) return S_OK;
    }
    MutexLock lock(mutex_);
    return composer_.hasSource() && (layout.isRgb() || convert_) ? S_FALSE : S_OK;
  }

  HRESULT SetSinkType(int sinkType) override {
    MutexLock lock(mutex_);
    sinkType_ = sinkType >= OVERLAY_SINK_RGB32 && sinkType <= OVERLAY_SINK_Y8 ? sinkType : OVERLAY_SINK_RGB32;
    return S_OK;
  }

  HRESULT SetConversion(BOOL convert) override {
    MutexLock lock(mutex_);
    convert_ = convert != FALSE;
    return S_OK;
  }

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& mt) override {
    FrameLayout layout;
    // Uses the same parser as the streaming side, so a type with no usable layout, such as one
    // with zero width, is refused at connection.
    return FrameLayout::fromMediaType(mt, layout) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT transform(IMediaSample* sample) override try {
    AM_MEDIA_TYPE* changed = nullptr;
    // A sample returns S_OK here only when it carries a new type; S_FALSE means the format has not
    // changed, so the test must not be SUCCEEDED.
    if (sample->GetMediaType(&changed) == S_OK && changed != nullptr) {
      FrameLayout layout;
      const bool ok = FrameLayout::fromMediaType(*changed, layout);
      DeleteMediaType(changed);
      MutexLock lock(mutex_);
      // An empty layout leaves the composer unconfigured, so frames pass undrawn until a sample
      // brings a type that can be used.
      if (!ok || !composer_.configure(layout)) composer_.configure(FrameLayout{});
    }
    OverlaySampleCallback callback = nullptr;
    void* context = nullptr;
    {
      // Both values are copied under one lock, so the function and its context come from the same
      // SetCallback call.
      MutexLock lock(mutex_);
      callback = callback_;
      context = context_;
    }
    if (callback != nullptr) callback(context, sample);

    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
    const LONG length = sample->GetActualDataLength();
    MutexLock lock(mutex_);
    // Enable and hold are separate switches and both must allow drawing. Neither one drops the
    // bitmap, so drawing resumes without another SetBitmap.
    if (!enabled_ || held_ || !composer_.hasSource() || !composer_.configured()) return S_OK;
    if (!composer_.layout().isRgb() && !convert_) return S_OK;  // the bitmap is not in a YUV format
    // A negative length becomes 0, which blend treats as too short.
    composer_.blend(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    return S_OK;
  }
  ORVEX_CATCH_HRESULT

  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    if (from == State_Stopped && to == State_Paused) {
      FrameLayout layout;
      bool ok = false;
      {
        RecursiveLock lock(filterLock());
        ok = FrameLayout::fromMediaType(inputPin()->mediaType(), layout);
      }
      MutexLock lock(mutex_);
      // fromMediaType has already rejected sizes out of range, so a failure here means that the
      // buffers could not be allocated.
      if (ok && !composer_.configure(layout)) return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  Mutex mutex_;
  detail::OverlayComposer composer_ ORVEX_GUARDED_BY(mutex_);
  OverlaySampleCallback callback_ ORVEX_GUARDED_BY(mutex_) = nullptr;
  void* context_ ORVEX_GUARDED_BY(mutex_) = nullptr;
  bool enabled_ ORVEX_GUARDED_BY(mutex_) = true;
  bool held_ ORVEX_GUARDED_BY(mutex_) = false;
  bool convert_ ORVEX_GUARDED_BY(mutex_) = false;
  int sinkType_ ORVEX_GUARDED_BY(mutex_) = OVERLAY_SINK_RGB32;
};

}  // namespace

detail::BuiltinClass detail::overlayBlenderClass() {
  RegisteredPin in;
  // The registration names any video subtype; checkInputType narrows that to the layouts the
  // composer knows.
  in.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  RegisteredPin out;
  out.output = true;
  out.mediaTypes = {{MEDIATYPE_Video, GUID_NULL}};
  return {CLSID_OverlayBlender, L"Overlay Blender", engineFactory<OverlayBlender>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in, out}}};
}

}  // namespace platform
