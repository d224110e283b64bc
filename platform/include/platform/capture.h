// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture and device-control interfaces and enumerations: stream configuration, property
// sets, compressor dialogs, property pages, and the enumerations of video standards,
// connectors, image and camera properties and video-control modes.
#pragma once

#include <platform/export.h>
#include <platform/filters.h>

ORVEX_PUBLIC_BEGIN

// ---- Enumerations ---------------------------------------------------------------------
typedef enum tagAnalogVideoStandard : LONG {  // NOLINT(modernize-use-using)
  AnalogVideo_None = 0x00000000,
  AnalogVideo_NTSC_M = 0x00000001,
  AnalogVideo_NTSC_M_J = 0x00000002,
  AnalogVideo_NTSC_433 = 0x00000004,
  AnalogVideo_PAL_B = 0x00000010,
  AnalogVideo_PAL_D = 0x00000020,
  AnalogVideo_PAL_G = 0x00000040,
  AnalogVideo_PAL_H = 0x00000080,
  AnalogVideo_PAL_I = 0x00000100,
  AnalogVideo_PAL_M = 0x00000200,
  AnalogVideo_PAL_N = 0x00000400,
  AnalogVideo_PAL_60 = 0x00000800,
  AnalogVideo_SECAM_B = 0x00001000,
  AnalogVideo_SECAM_D = 0x00002000,
  AnalogVideo_SECAM_G = 0x00004000,
  AnalogVideo_SECAM_H = 0x00008000,
  AnalogVideo_SECAM_K = 0x00010000,
  AnalogVideo_SECAM_K1 = 0x00020000,
  AnalogVideo_SECAM_L = 0x00040000,
  AnalogVideo_SECAM_L1 = 0x00080000,
  AnalogVideo_PAL_N_COMBO = 0x00100000,
} AnalogVideoStandard;

typedef enum tagPhysicalConnectorType : LONG {  // NOLINT(modernize-use-using)
  PhysConn_Video_Tuner = 1,
  PhysConn_Video_Composite,
  PhysConn_Video_SVideo,
  PhysConn_Video_RGB,
  PhysConn_Video_YRYBY,
  PhysConn_Video_SerialDigital,
  PhysConn_Video_ParallelDigital,
  PhysConn_Video_SCSI,
  PhysConn_Video_AUX,
  PhysConn_Video_1394,
  PhysConn_Video_USB,
  PhysConn_Video_VideoDecoder,
  PhysConn_Video_VideoEncoder,
  PhysConn_Video_SCART,
  PhysConn_Video_Black,
  PhysConn_Audio_Tuner = 0x1000,
  PhysConn_Audio_Line,
  PhysConn_Audio_Mic,
  PhysConn_Audio_AESDigital,
  PhysConn_Audio_SPDIFDigital,
  PhysConn_Audio_SCSI,
  PhysConn_Audio_AUX,
  PhysConn_Audio_1394,
  PhysConn_Audio_USB,
  PhysConn_Audio_AudioDecoder,
} PhysicalConnectorType;

typedef enum tagVideoProcAmpProperty : LONG {  // NOLINT(modernize-use-using)
  VideoProcAmp_Brightness = 0,
  VideoProcAmp_Contrast,
  VideoProcAmp_Hue,
  VideoProcAmp_Saturation,
  VideoProcAmp_Sharpness,
  VideoProcAmp_Gamma,
  VideoProcAmp_ColorEnable,
  VideoProcAmp_WhiteBalance,
  VideoProcAmp_BacklightCompensation,
  VideoProcAmp_Gain,
} VideoProcAmpProperty;

typedef enum tagVideoProcAmpFlags : LONG {  // NOLINT(modernize-use-using)
  VideoProcAmp_Flags_Auto = 0x0001,
  VideoProcAmp_Flags_Manual = 0x0002,
} VideoProcAmpFlags;

typedef enum tagCameraControlProperty : LONG {  // NOLINT(modernize-use-using)
  CameraControl_Pan = 0,
  CameraControl_Tilt,
  CameraControl_Roll,
  CameraControl_Zoom,
  CameraControl_Exposure,
  CameraControl_Iris,
  CameraControl_Focus,
} CameraControlProperty;

typedef enum tagCameraControlFlags : LONG {  // NOLINT(modernize-use-using)
  CameraControl_Flags_Auto = 0x0001,
  CameraControl_Flags_Manual = 0x0002,
} CameraControlFlags;

typedef enum tagVideoControlFlags : LONG {  // NOLINT(modernize-use-using)
  VideoControlFlag_FlipHorizontal = 0x0001,
  VideoControlFlag_FlipVertical = 0x0002,
  VideoControlFlag_ExternalTriggerEnable = 0x0004,
  VideoControlFlag_Trigger = 0x0008,
} VideoControlFlags;

// ---- Stream configuration -------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

// The formats an output pin can deliver, by capability index, and its current format.
struct IAMStreamConfig : IUnknown {
  ORVEX_INTERFACE(IAMStreamConfig, IUnknown)
  // Sets the format the pin delivers (null: back to its default). A connected pin reconnects
  // when its peer accepts the type (VFW_E_INVALIDMEDIATYPE when not; VFW_E_NOT_STOPPED while
  // running, unless the pin can change format on the fly).
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* mt) = 0;
  // The current (or first preferred) format, CoTaskMemAlloc'ed (DeleteMediaType).
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** mt) = 0;
  // The number of capability entries and the size in bytes of one capability record
  // (sizeof(VIDEO_STREAM_CONFIG_CAPS) for video).
  virtual HRESULT GetNumberOfCapabilities(int* count, int* size) = 0;
  // Capability entry `index`: a media type (DeleteMediaType) and the record, written into
  // `caps` (at least the size GetNumberOfCapabilities gave). S_FALSE past the last index.
  virtual HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) = 0;
};

// ---- Property sets --------------------------------------------------------------------
ORVEX_DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61, 0xBE, 0x93);

enum : DWORD { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };
enum : DWORD { KSPROPERTY_SUPPORT_GET = 1, KSPROPERTY_SUPPORT_SET = 2 };

// Property sets of a filter or pin (AMPROPSETID_Pin with AMPROPERTY_PIN_CATEGORY gives the
// pin category GUID). E_PROP_SET_UNSUPPORTED / E_PROP_ID_UNSUPPORTED for unknown ones.
struct IKsPropertySet : IUnknown {
  ORVEX_INTERFACE(IKsPropertySet, IUnknown)
  virtual HRESULT Set(REFGUID propSet, DWORD id, LPVOID instanceData, DWORD instanceLength, LPVOID propertyData,
                      DWORD dataLength) = 0;
  virtual HRESULT Get(REFGUID propSet, DWORD id, LPVOID instanceData, DWORD instanceLength, LPVOID propertyData,
                      DWORD dataLength, DWORD* bytesReturned) = 0;
  virtual HRESULT QuerySupported(REFGUID propSet, DWORD id, DWORD* typeSupport) = 0;
};

// ---- Compressor dialogs and property pages --------------------------------------------
ORVEX_DEFINE_GUID(CLSID_AVICo, 0xD76E2820, 0x1563, 0x11CF, 0xAC, 0x98, 0x00, 0xAA, 0x00, 0x4C, 0x0F, 0xA9);
ORVEX_DEFINE_GUID(IID_IAMVfwCompressDialogs, 0xD8D715A3, 0x6E5E, 0x11D0, 0xB3, 0xF0, 0x00, 0xAA, 0x00, 0x37, 0x61,
                  0xC5);
ORVEX_DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
                  0x07);

enum : int {
  VfwCompressDialog_Config = 0x01,
  VfwCompressDialog_About = 0x02,
  VfwCompressDialog_QueryConfig = 0x04,
  VfwCompressDialog_QueryAbout = 0x08,
};

struct IAMVfwCompressDialogs : IUnknown {
  ORVEX_INTERFACE(IAMVfwCompressDialogs, IUnknown)
  // Shows a dialog (modal), or with a Query kind answers S_OK when the codec has one.
  virtual HRESULT ShowDialog(int dialog, HWND parent) = 0;
  // The codec's settings as a byte block: with null `state`, *size receives the size needed.
  virtual HRESULT GetState(LPVOID state, int* size) = 0;
  virtual HRESULT SetState(LPVOID state, int size) = 0;
  virtual LONG SendDriverMessage(int message, LONG param1, LONG param2) = 0;
};

// A counted array of GUIDs, CoTaskMemAlloc'ed.
struct CAUUID {
  ULONG cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  ORVEX_INTERFACE(ISpecifyPropertyPages, IUnknown)
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

// Shows the property pages of objects in a modal frame. This platform has no property-page
// user interface: it answers E_NOTIMPL (and no platform object offers ISpecifyPropertyPages).
HRESULT OleCreatePropertyFrame(HWND owner, UINT x, UINT y, LPCOLESTR caption, ULONG objectCount, IUnknown** objects,
                               ULONG pageCount, const CLSID* pages, LCID locale, DWORD reserved, LPVOID reserved2);

ORVEX_PUBLIC_END
