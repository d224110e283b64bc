// SPDX-License-Identifier: LGPL-2.1-or-later
#include "graph/manager/PinUtils.h"

#include <algorithm>

namespace platform::detail {

// Walks filter connections through pins and turns failed COM calls into null, false, or a list
// that is empty or stops early, so callers never see an HRESULT. The queries over a whole filter
// start from pinsOf, which collects counted references first; the loops then ask directionOf,
// peerOf and filterOf about each pin. Nothing is cached, so each call reads the connections as
// they are then. identityOf stands apart: it returns a borrowed pointer that serves for comparing
// objects.
IUnknown* identityOf(IUnknown* object) {
  if (object == nullptr) return nullptr;
  ComPtr<IUnknown> unknown;
  if (FAILED(object->QueryInterface(IID_IUnknown, unknown.putVoid()))) return object;
  return unknown.get();  // the object outlives this reference: the caller holds one
}

std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  ComPtr<IEnumPins> pinEnum;
  if (filter == nullptr || FAILED(filter->EnumPins(pinEnum.put())) || !pinEnum) return pins;
  for (;;) {
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pinEnum->Next(1, &pin, &fetched) != S_OK || fetched != 1 || pin == nullptr) break;
    // Next handed over a counted reference; adopt takes it without adding another, which would
    // leak the pin.
    pins.push_back(ComPtr<IPin>::adopt(pin));
  }
  return pins;
}

bool directionOf(IPin* pin, PIN_DIRECTION& direction) {
  return pin != nullptr && SUCCEEDED(pin->QueryDirection(&direction));
}

ComPtr<IPin> peerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin == nullptr || pin->ConnectedTo(peer.put()) != S_OK) peer.reset();
  return peer;
}

ComPtr<IBaseFilter> filterOf(IPin* pin) {
  PIN_INFO info{};
  if (pin == nullptr || FAILED(pin->QueryPinInfo(&info))) return nullptr;
  // QueryPinInfo returns pFilter already referenced, so it is adopted too.
  return ComPtr<IBaseFilter>::adopt(info.pFilter);
}

std::vector<ComPtr<IPin>> freePins(IBaseFilter* filter, PIN_DIRECTION direction) {
  std::vector<ComPtr<IPin>> result;
  for (ComPtr<IPin>& pin : pinsOf(filter)) {
    PIN_DIRECTION dir;
    if (directionOf(pin.get(), dir) && dir == direction && !peerOf(pin.get())) result.push_back(std::move(pin));
  }
  return result;
}

std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* pin) {
  std::vector<std::pair<GUID, GUID>> types;
  ComPtr<IEnumMediaTypes> typeEnum;
  if (pin == nullptr || FAILED(pin->EnumMediaTypes(typeEnum.put())) || !typeEnum) return types;
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    if (typeEnum->Next(1, &mt, &fetched) != S_OK || fetched != 1 || mt == nullptr) break;
    std::pair<GUID, GUID> pair{mt->majortype, mt->subtype};
    DeleteMediaType(mt);
    // A linear search drops repeats and keeps the pin's own order: offers A, B, A give A, B.
    if (std::find(types.begin(), types.end(), pair) == types.end()) types.push_back(pair);
  }
  return types;
}

// A filter reached through two output pins is listed twice.
std::vector<ComPtr<IBaseFilter>> downstreamOf(IBaseFilter* filter) {
  std::vector<ComPtr<IBaseFilter>> result;
  for (ComPtr<IPin>& pin : pinsOf(filter)) {
    PIN_DIRECTION dir;
    if (!directionOf(pin.get(), dir) || dir != PINDIR_OUTPUT) continue;
    if (ComPtr<IPin> peer = peerOf(pin.get())) {
      if (ComPtr<IBaseFilter> next = filterOf(peer.get())) result.push_back(std::move(next));
    }
  }
  return result;
}

void disconnectAll(IBaseFilter* filter) {
  for (ComPtr<IPin>& pin : pinsOf(filter)) {
    // The peer is fetched before either side disconnects, since afterwards the pin can no longer
    // name it.
    if (ComPtr<IPin> peer = peerOf(pin.get())) {
      peer->Disconnect();
      pin->Disconnect();
    }
  }
}

}  // namespace platform::detail
