// SPDX-License-Identifier: LGPL-2.1-or-later
// BasePin: what input and output pins share — identity, connection state, the connection
// media type, the media-type list and QueryAccept. Its AddRef and Release are the filter's.
//
// A pin never sees a malformed media type (isWellFormedMediaType): the engine refuses those
// before checkMediaType is called. Connection state changes only while the filter is
// stopped, so streaming code reads it without the lock.
#pragma once

#include <platform/base/OwnedMediaType.h>
#include <platform/comobject.h>
#include <platform/export.h>
#include <platform/filters.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace platform {

class BaseFilter;

class BasePin : public DelegatingComObject<IPin> {
 public:
  BasePin(BaseFilter* filter, std::wstring name, PIN_DIRECTION direction);
  ~BasePin() override;

  // IPin. Connect is for output pins and ReceiveConnection for input pins (the other
  // direction answers VFW_E_INVALID_DIRECTION). Disconnect: S_FALSE when not connected,
  // VFW_E_NOT_STOPPED unless the filter is stopped. ConnectedTo and ConnectionMediaType:
  // VFW_E_NOT_CONNECTED (out-parameter nulled/zeroed). QueryAccept: S_OK or S_FALSE.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;

  BaseFilter* filter() const noexcept { return filter_; }
  const std::wstring& name() const noexcept { return name_; }
  PIN_DIRECTION direction() const noexcept { return direction_; }
  bool isConnected() const noexcept { return static_cast<bool>(connected_); }
  // The peer (borrowed), null when not connected.
  IPin* peer() const noexcept { return connected_.get(); }
  // The connection type; all GUID_NULL when not connected.
  const AM_MEDIA_TYPE& mediaType() const noexcept { return mt_.get(); }

 protected:
  // ---- What a pin decides -------------------------------------------------------------
  // S_OK when the pin can work with `mt` (complete or, for QueryAccept, whatever is asked).
  virtual HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) = 0;
  // The pin's preferred types, from position 0 on: S_OK with `mt` filled, S_FALSE past the
  // end. The default offers none.
  virtual HRESULT getMediaType(ULONG position, OwnedMediaType& mt);
  // The connection type has been chosen (or changed in-stream) and is now mediaType(); a
  // failure refuses it. The default accepts.
  virtual HRESULT setMediaType(const AM_MEDIA_TYPE& mt);
  // First check of a connection with `peer`, before any type is tried. The default
  // refuses a peer of the same direction (VFW_E_INVALID_DIRECTION).
  virtual HRESULT checkConnect(IPin* peer);
  // The type is agreed; finish the connection (output pins agree on the allocator here). A
  // failure undoes the connection.
  virtual HRESULT completeConnect(IPin* peer);
  // The connection goes away.
  virtual void breakConnect();
  // The filter goes from Stopped to Paused / back to Stopped.
  virtual HRESULT active();
  virtual void inactive();

  // Sets the connection; for the connection code of the derived pins.
  void setConnection(IPin* peer, const AM_MEDIA_TYPE& mt);
  void clearConnection();

 private:
  friend class BaseFilter;
  friend class BaseOutputPin;
  friend class BaseInputPin;

  BaseFilter* const filter_;
  const std::wstring name_;
  const PIN_DIRECTION direction_;
  ComPtr<IPin> connected_;
  OwnedMediaType mt_;
};

}  // namespace platform

ORVEX_PUBLIC_END
