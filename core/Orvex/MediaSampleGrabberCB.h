// SPDX-License-Identifier: LGPL-2.1-or-later
// IMediaSampleGrabberCB: the library's own sample callback interface, called by the
// ring-buffer sample grabber filter once per sample on its streaming thread.
#pragma once

// The interface and its IID belong to the ring-buffer grabber filter that calls it.
#include <platform/ringgrabber.h>
