// SPDX-License-Identifier: LGPL-2.1-or-later
// Small questions the graph manager asks of pins and filters, with references handled.
#pragma once

#include <platform/comptr.h>
#include <platform/filters.h>

#include <utility>
#include <vector>

namespace platform::detail {

// The object's identity (its IUnknown), not referenced: valid while `object` lives.
IUnknown* identityOf(IUnknown* object);

std::vector<ComPtr<IPin>> pinsOf(IBaseFilter* filter);

// False when the pin does not answer.
bool directionOf(IPin* pin, PIN_DIRECTION& direction);

// The connected peer; null when the pin is not connected.
ComPtr<IPin> peerOf(IPin* pin);

// The filter that owns the pin; null when the pin does not say.
ComPtr<IBaseFilter> filterOf(IPin* pin);

// Pins of `filter` with that direction and no connection.
std::vector<ComPtr<IPin>> freePins(IBaseFilter* filter, PIN_DIRECTION direction);

// The distinct (major type, subtype) pairs a pin offers; empty when it offers none.
std::vector<std::pair<GUID, GUID>> offeredTypes(IPin* pin);

// The filters connected downstream of `filter` (through its connected output pins).
std::vector<ComPtr<IBaseFilter>> downstreamOf(IBaseFilter* filter);

// Disconnects every connected pin of `filter` and its peer.
void disconnectAll(IBaseFilter* filter);

}  // namespace platform::detail
