// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/CameraSourceFilter.h"

#include "devices/v4l2/V4l2Formats.h"

#include <platform/boundary.h>

#include <algorithm>

namespace platform {

CameraSourceFilter::CameraSourceFilter(const CLSID& clsid) : ComExtend(clsid, SourceKind::Live) {}

// ---- Properties --------------------------------------------------------------------------

HRESULT CameraSourceFilter::propertyRange(PropertyKind kind, LONG p, LONG* min, LONG* max, LONG* step, LONG* def,
                                          LONG* caps) {
  if (!min || !max || !step || !def || !caps) return E_POINTER;
  return controls().range(kind, p, *min, *max, *step, *def, *caps);
}

HRESULT CameraSourceFilter::propertySet(PropertyKind kind, LONG p, LONG value, LONG flags) {
  return controls().set(kind, p, value, flags);
}

HRESULT CameraSourceFilter::propertyGet(PropertyKind kind, LONG p, LONG* value, LONG* flags) {
  if (!value || !flags) return E_POINTER;
  return controls().get(kind, p, *value, *flags);
}

// ---- Video control -------------------------------------------------------------------------

HRESULT CameraSourceFilter::videoControlCaps(LONG& caps) {
  caps = controls().flipCaps();
  return S_OK;
}

HRESULT CameraSourceFilter::videoControlMode(LONG& mode) {
  mode = controls().flipMode();
  return S_OK;
}

HRESULT CameraSourceFilter::setVideoControlMode(LONG mode) { return controls().setFlipMode(mode); }

std::vector<REFERENCE_TIME> CameraSourceFilter::intervalsAt(const v4l2::Capability&, SIZE) const { return {}; }

const v4l2::Capability* CameraSourceFilter::capabilityAt(IPin* pin, LONG index, SIZE size) const {
  return ours(pin) ? v4l2::entryAt(capabilities(), index, size) : nullptr;
}

HRESULT CameraSourceFilter::GetCaps(IPin* pin, LONG* caps) {
  if (caps == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  return videoControlCaps(*caps);
}

HRESULT CameraSourceFilter::SetMode(IPin* pin, LONG mode) {
  if (!ours(pin)) return E_INVALIDARG;
  return setVideoControlMode(mode);
}

HRESULT CameraSourceFilter::GetMode(IPin* pin, LONG* mode) {
  if (mode == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  return videoControlMode(*mode);
}

HRESULT CameraSourceFilter::GetCurrentActualFrameRate(IPin* pin, LONGLONG* rate) {
  if (rate == nullptr) return E_POINTER;
  if (!ours(pin)) return E_INVALIDARG;
  return capturePin().currentActualFrameRate(*rate);
}

HRESULT CameraSourceFilter::GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE size, LONGLONG* rate) try {
  if (rate == nullptr) return E_POINTER;
  const v4l2::Capability* c = capabilityAt(pin, index, size);
  if (c == nullptr) return E_INVALIDARG;
  const auto list = intervalsAt(*c, size);
  *rate = list.empty() ? c->minInterval : *std::min_element(list.begin(), list.end());
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT CameraSourceFilter::GetFrameRateList(IPin* pin, LONG index, SIZE size, LONG* count, LONGLONG** rates) try {
  if (count == nullptr) return E_POINTER;
  const v4l2::Capability* c = capabilityAt(pin, index, size);
  if (c == nullptr) return E_INVALIDARG;
  const auto list = intervalsAt(*c, size);
  return CapturePin::frameRateList(list.empty() ? c->intervals : list, count, rates);
}
ORVEX_CATCH_HRESULT

// ---- Filter ------------------------------------------------------------------------------

HRESULT CameraSourceFilter::onStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (from == State_Stopped && to == State_Paused && deviceGone()) return HRESULT_DEVICE_NOT_CONNECTED;
  return S_OK;
}

}  // namespace platform
