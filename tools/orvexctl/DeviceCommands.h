// SPDX-License-Identifier: LGPL-2.1-or-later
// The device subcommands: formats, props, set, capture, snapshot and trigger. DEVICE is a friendly
// name or an index into the "devices" list.
#pragma once

#include <Orvex/Pin.h>
#include <Orvex/VideoCaptureDevice.h>
#include <Orvex/VideoFormat.h>

#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// `args` are the words after the subcommand. Each returns the process exit code: 0 on
// success, 1 when the device or the library failed, 2 for a usage error (message on `err`).
int runFormats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runProps(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int runSnapshot(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// show DEVICE [--seconds S]: the camera in a window of its own (the video renderer) for S
// seconds (default 10), or until the window is closed. Without a display the frames are
// taken and not shown, and it says so.
int runShow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// For the other commands. A device by friendly name or index, a format of `pin` as
// SUBTYPE:WxH (both throw a std::runtime_error that names what was not found), and the
// one-line description of a format.
Orvex::CVideoCaptureDevice findCaptureDevice(const std::string& which);
Orvex::CVideoFormat findCaptureFormat(Orvex::CPin& pin, const std::string& which);
std::string describeFormat(Orvex::CVideoFormat& format);
// trigger DEVICE [--software | --line N] --frames N: the external trigger on, N frames (one
// software trigger each, or waited for from the line), then free run again.
int runTrigger(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
