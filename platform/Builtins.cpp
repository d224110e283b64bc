// SPDX-License-Identifier: LGPL-2.1-or-later
// The composition root: the one explicit list of the platform's built-in classes, device
// providers and well-known categories. It alone sees every level; com/BuiltinClasses.cpp
// registers the list once, on first use of the registry. A new built-in class defines its
// entry function in its own file and adds one line here.
#include "com/BuiltinClasses.h"
#include "devices/DeviceClasses.h"
#include "devices/genicam/GenicamProvider.h"
#include "devices/v4l2/V4l2Provider.h"
#include "devices/virtual/VirtualDevice.h"
#include "filters/EncoderCatalog.h"
#include "filters/StockClasses.h"
#include "filters/VideoDecompressor.h"
#include "graph/GraphClasses.h"

#include <platform/devenum.h>
#include <platform/registry.h>

namespace platform::detail {

BuiltinList builtinList() {
  BuiltinList list;
  // One class a line, lower levels first.
  // clang-format off
  list.classes = {
      deviceEnumeratorClass(),
      memoryAllocatorClass(),
      systemClockClass(),
      filterGraphClass(),
      filterMapperClass(),
      nullRendererClass(),
      sampleGrabberClass(),
      colourConverterClass(),
      mediaSampleGrabberClass(),
      aviCompressorClass(),
      mjpegDecompressorClass(),
      videoDecoderClass(),
      fileSourceClass(),
      aviMultiplexerClass(),
      fileWriterClass(),
      overlayBlenderClass(),
      videoRendererClass(),
      overlayMixerClass(),
      bayerConverterClass(),
      vcam::virtualCameraClass(),
      v4l2::v4l2SourceClass(),
      genicam::genicamSourceClass(),
  };
  // clang-format on
  list.providers = {
      {&CLSID_VideoInputDeviceCategory, vcam::categoryEntries},
      {&CLSID_VideoInputDeviceCategory, v4l2::categoryEntries},
      {&CLSID_VideoInputDeviceCategory, genicam::categoryEntries},
      {&CLSID_LegacyAmFilterCategory, vcam::crossbarEntries},
      {&AM_KSCATEGORY_CROSSBAR, vcam::crossbarEntries},
      {&CLSID_LegacyAmFilterCategory, v4l2::crossbarEntries},
      {&AM_KSCATEGORY_CROSSBAR, v4l2::crossbarEntries},
      {&CLSID_VideoCompressorCategory, compressorEntries},
  };
  list.categories = {
      {&CLSID_VideoInputDeviceCategory, L"Video Capture Sources"},
      {&CLSID_VideoCompressorCategory, L"Video Compressors"},
      {&CLSID_AudioCompressorCategory, L"Audio Compressors"},
      {&CLSID_AudioInputDeviceCategory, L"Audio Capture Sources"},
      {&CLSID_LegacyAmFilterCategory, L"Legacy Filters"},
      {&CLSID_AudioRendererCategory, L"Audio Renderers"},
      {&CLSID_DeviceControlCategory, L"Device Control Filters"},
      {&AM_KSCATEGORY_CAPTURE, L"WDM Streaming Capture Devices"},
      {&AM_KSCATEGORY_CROSSBAR, L"WDM Streaming Crossbar Devices"},
      {&AM_KSCATEGORY_TVTUNER, L"WDM Streaming TV Tuner Devices"},
  };
  return list;
}

}  // namespace platform::detail
