// SPDX-License-Identifier: LGPL-2.1-or-later
// Device-control interfaces of capture filters: image (proc amp) and camera properties,
// video control (flip, trigger, frame rates), analogue decoder, crossbar, kernel-streaming
// pin mediums, external transport, and the private driver property sets the library reads
// through IKsPropertySet.
#pragma once

#include <platform/capture.h>
#include <platform/export.h>
#include <platform/registry.h>

#include <cstddef>

ORVEX_PUBLIC_BEGIN

// ---- Image and camera properties --------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMVideoProcAmp, 0xC6E13360, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);
ORVEX_DEFINE_GUID(IID_IAMCameraControl, 0xC6E13370, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Properties by VideoProcAmpProperty number; flags are VideoProcAmp_Flags_Auto / _Manual.
// E_PROP_ID_UNSUPPORTED for a property the device lacks, E_INVALIDARG for a value out of
// range or off the step.
struct IAMVideoProcAmp : IUnknown {
  ORVEX_INTERFACE(IAMVideoProcAmp, IUnknown)
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                           LONG* capsFlags) = 0;
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// Properties by CameraControlProperty number; flags are CameraControl_Flags_Auto / _Manual.
struct IAMCameraControl : IUnknown {
  ORVEX_INTERFACE(IAMCameraControl, IUnknown)
  virtual HRESULT GetRange(LONG property, LONG* min, LONG* max, LONG* steppingDelta, LONG* defaultValue,
                           LONG* capsFlags) = 0;
  virtual HRESULT Set(LONG property, LONG value, LONG flags) = 0;
  virtual HRESULT Get(LONG property, LONG* value, LONG* flags) = 0;
};

// ---- Video control ----------------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMVideoControl, 0x6A2E0670, 0x28E4, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Per pin: VideoControlFlags caps and mode (setting the Trigger bit fires one trigger), frame
// rates as frame intervals in 100 ns.
struct IAMVideoControl : IUnknown {
  ORVEX_INTERFACE(IAMVideoControl, IUnknown)
  virtual HRESULT GetCaps(IPin* pin, LONG* capsFlags) = 0;
  virtual HRESULT SetMode(IPin* pin, LONG mode) = 0;
  virtual HRESULT GetMode(IPin* pin, LONG* mode) = 0;
  // The mean frame interval delivered lately; VFW_E_NOT_RUNNING before frames flowed.
  virtual HRESULT GetCurrentActualFrameRate(IPin* pin, LONGLONG* actualFrameRate) = 0;
  virtual HRESULT GetMaxAvailableFrameRate(IPin* pin, LONG index, SIZE dimensions, LONGLONG* maxFrameRate) = 0;
  // The intervals of capability `index` at `dimensions`, CoTaskMemAlloc'ed (null `frameRates`:
  // the count only).
  virtual HRESULT GetFrameRateList(IPin* pin, LONG index, SIZE dimensions, LONG* listSize, LONGLONG** frameRates) = 0;
};

// ---- Dropped frames -----------------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Frames of a capture pin since its stream started: the ones lost (missed by the device, or
// malformed and not delivered) and the ones delivered.
struct IAMDroppedFrames : IUnknown {
  ORVEX_INTERFACE(IAMDroppedFrames, IUnknown)
  virtual HRESULT GetNumDropped(LONG* dropped) = 0;
  virtual HRESULT GetNumNotDropped(LONG* notDropped) = 0;
  // The numbers of the latest dropped frames, up to `size` of them (at most the pin's
  // history); `copied` receives how many were written.
  virtual HRESULT GetDroppedInfo(LONG size, LONG* frames, LONG* copied) = 0;
  // The mean size in bytes of the delivered frames.
  virtual HRESULT GetAverageFrameSize(LONG* averageSize) = 0;
};

// ---- Analogue video decoder -------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMAnalogVideoDecoder, 0xC6E13350, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89,
                  0x56);

// Video norms as AnalogVideoStandard bits.
struct IAMAnalogVideoDecoder : IUnknown {
  ORVEX_INTERFACE(IAMAnalogVideoDecoder, IUnknown)
  virtual HRESULT get_AvailableTVFormats(LONG* standards) = 0;
  virtual HRESULT put_TVFormat(LONG standard) = 0;
  virtual HRESULT get_TVFormat(LONG* standard) = 0;
  virtual HRESULT get_HorizontalLocked(LONG* locked) = 0;
  virtual HRESULT put_VCRHorizontalLocking(LONG vcrLocking) = 0;
  virtual HRESULT get_VCRHorizontalLocking(LONG* vcrLocking) = 0;
  virtual HRESULT get_NumberOfLines(LONG* lines) = 0;
  virtual HRESULT put_OutputEnable(LONG enable) = 0;
  virtual HRESULT get_OutputEnable(LONG* enable) = 0;
};

// ---- Crossbar ---------------------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMCrossbar, 0xC6E13380, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// Routes physical inputs (PhysicalConnectorType) to outputs.
struct IAMCrossbar : IUnknown {
  ORVEX_INTERFACE(IAMCrossbar, IUnknown)
  virtual HRESULT get_PinCounts(LONG* outputPinCount, LONG* inputPinCount) = 0;
  virtual HRESULT CanRoute(LONG outputPinIndex, LONG inputPinIndex) = 0;
  virtual HRESULT Route(LONG outputPinIndex, LONG inputPinIndex) = 0;
  virtual HRESULT get_IsRoutedTo(LONG outputPinIndex, LONG* inputPinIndex) = 0;
  virtual HRESULT get_CrossbarPinInfo(BOOL isInputPin, LONG pinIndex, LONG* pinIndexRelated, LONG* physicalType) = 0;
};

// ---- Kernel-streaming pin mediums -------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IKsPin, 0xB61178D1, 0xA2D9, 0x11CF, 0x9E, 0x53, 0x00, 0xAA, 0x00, 0xA2, 0x16, 0xA1);

// A counted list: this header, then Count items, Size bytes in all (CoTaskMemAlloc'ed).
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;
using KSPIN_MEDIUM = REGPINMEDIUM;

// The part of the kernel-streaming pin the library uses: the mediums that tie a capture pin
// to its crossbar.
struct IKsPin : IUnknown {
  ORVEX_INTERFACE(IKsPin, IUnknown)
  virtual HRESULT KsQueryMediums(PKSMULTIPLE_ITEM* mediumList) = 0;
  virtual HRESULT KsQueryInterfaces(PKSMULTIPLE_ITEM* interfaceList) = 0;
};

// ---- External transport -----------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMExtTransport, 0xA03CD5F0, 0x3045, 0x11CF, 0x8C, 0x44, 0x00, 0xAA, 0x00, 0x6B, 0x68, 0x14);

// The transport (tape) of a device: its mode (play, stop, ...) and state.
struct IAMExtTransport : IUnknown {
  ORVEX_INTERFACE(IAMExtTransport, IUnknown)
  virtual HRESULT GetCapability(LONG capability, LONG* value, double* doubleValue) = 0;
  virtual HRESULT put_MediaState(LONG state) = 0;
  virtual HRESULT get_MediaState(LONG* state) = 0;
  virtual HRESULT put_LocalControl(LONG state) = 0;
  virtual HRESULT get_LocalControl(LONG* state) = 0;
  virtual HRESULT GetStatus(LONG statusItem, LONG* value) = 0;
  virtual HRESULT put_Mode(LONG mode) = 0;
  virtual HRESULT get_Mode(LONG* mode) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
};

// ---- Private driver property sets (IKsPropertySet of the filter) ------------------------
// Every record starts with room for a 24-byte property header the driver ignores; the
// caller passes the same record as instance and property data. Integers are little-endian.
// The structs below are the records byte for byte (offsets checked at the end).

// Item 1000 of the serial-number set.
ORVEX_DEFINE_GUID(PROPSETID_OrvexSerialNumber, 0xC44A1A1F, 0x0A38, 0x11D2, 0x83, 0x28, 0x00, 0x60, 0x97, 0xBA, 0x83,
                  0xAB);
enum : DWORD { ORVEX_SERIAL_NUMBER_ITEM = 1000 };
struct ORVEX_SERIAL_NUMBER_RECORD {
  BYTE header[24];
  DWORD serialNumber;
  BYTE reserved[4];
};

// Items 100 and 101 of the device-info set: a value and NUL-ended 8-bit text after it.
ORVEX_DEFINE_GUID(PROPSETID_OrvexDeviceInfo, 0x17B1576B, 0x4B1B, 0x4E5B, 0xA6, 0x77, 0xEA, 0x9F, 0x62, 0x03, 0x37,
                  0x27);
enum : DWORD { ORVEX_DEVICE_INFO_ITEM_100 = 100, ORVEX_DEVICE_INFO_ITEM_101 = 101 };
// The 64-bit value of item 101 sits at offset 24, which is not 8-aligned in a packed view:
// the fields are byte arrays, read and written with memcpy.
struct ORVEX_DEVICE_INFO_100_RECORD {
  BYTE header[24];
  BYTE value[4];  // signed 32-bit
  char text[260];
};
struct ORVEX_DEVICE_INFO_101_RECORD {
  BYTE header[24];
  BYTE value[8];  // signed 64-bit
  char text[256];
};

// Camera set: items 101 and 102 (mapped properties), 103 and 104 (physical-units flags), 107.
ORVEX_DEFINE_GUID(PROPSETID_OrvexCameraSet, 0x515E97D1, 0xC453, 0x4772, 0xA4, 0x89, 0xCC, 0x07, 0x0A, 0x5A, 0x24, 0x42);
struct ORVEX_CAMERA_SET_RECORD {
  BYTE header[24];  // zero when sent
  LONG value;
  LONG flags;         // 1 automatic, 2 manual
  LONG capabilities;  // bit 0: automatic mode available
  LONG minimum;
  LONG maximum;
  LONG defaultValue;
};

// Physical-units set, item 1: two flags.
ORVEX_DEFINE_GUID(PROPSETID_OrvexPhysicalUnits, 0x3C622270, 0x2A67, 0x40E2, 0x85, 0xA6, 0x9C, 0x76, 0x85, 0x9A, 0xEC,
                  0x02);
struct ORVEX_PHYSICAL_UNITS_RECORD {
  BYTE header[44];  // zero when sent
  LONG secondFlag;  // 1 or 0
  LONG firstFlag;   // 1 or 0
  BYTE reserved[12];
};

static_assert(sizeof(ORVEX_SERIAL_NUMBER_RECORD) == 32 && offsetof(ORVEX_SERIAL_NUMBER_RECORD, serialNumber) == 24);
static_assert(sizeof(ORVEX_DEVICE_INFO_100_RECORD) == 288 && offsetof(ORVEX_DEVICE_INFO_100_RECORD, value) == 24 &&
              offsetof(ORVEX_DEVICE_INFO_100_RECORD, text) == 28);
static_assert(sizeof(ORVEX_DEVICE_INFO_101_RECORD) == 288 && offsetof(ORVEX_DEVICE_INFO_101_RECORD, value) == 24 &&
              offsetof(ORVEX_DEVICE_INFO_101_RECORD, text) == 32);
static_assert(sizeof(ORVEX_CAMERA_SET_RECORD) == 48 && offsetof(ORVEX_CAMERA_SET_RECORD, value) == 24 &&
              offsetof(ORVEX_CAMERA_SET_RECORD, flags) == 28 && offsetof(ORVEX_CAMERA_SET_RECORD, capabilities) == 32 &&
              offsetof(ORVEX_CAMERA_SET_RECORD, minimum) == 36 && offsetof(ORVEX_CAMERA_SET_RECORD, maximum) == 40 &&
              offsetof(ORVEX_CAMERA_SET_RECORD, defaultValue) == 44);
static_assert(sizeof(ORVEX_PHYSICAL_UNITS_RECORD) == 64 && offsetof(ORVEX_PHYSICAL_UNITS_RECORD, secondFlag) == 44 &&
              offsetof(ORVEX_PHYSICAL_UNITS_RECORD, firstFlag) == 48);

ORVEX_PUBLIC_END
