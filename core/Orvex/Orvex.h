// SPDX-License-Identifier: LGPL-2.1-or-later
// The whole public interface of liborvex.
#pragma once

#include <Orvex/CameraControlPropertyItem.h>
#include <Orvex/CrossBar.h>
#include <Orvex/DefaultWindowVideoRenderer.h>
#include <Orvex/ExtTransportCtrl.h>
#include <Orvex/Filter.h>
#include <Orvex/FilterChain.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/FilterInfo.h>
#include <Orvex/FilterItf.h>
#include <Orvex/FrameGrabber.h>
#include <Orvex/FrameReadyCallback.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/MediaSampleGrabberCB.h>
#include <Orvex/MediaTypeImpl.h>
#include <Orvex/OrvexException.h>
#include <Orvex/Pin.h>
#include <Orvex/PropertyBase.h>
#include <Orvex/PropertyItemImpl.h>
#include <Orvex/TimeStampCB.h>
#include <Orvex/UnknownImpl.h>
#include <Orvex/UnknownRefImpl.h>
#include <Orvex/VideoCaptureDevice.h>
#include <Orvex/VideoCaptureDeviceInfo.h>
#include <Orvex/VideoControl.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/VideoProcAmpPropertyItem.h>
#include <Orvex/VideoWindowRenderer.h>
#include <Orvex/WindowVideoRenderer.h>
#include <Orvex/logutil.h>
#include <Orvex/smart_com.h>
#include <Orvex/smart_ptr.h>
#include <Orvex/utils.h>
