// SPDX-License-Identifier: LGPL-2.1-or-later
// The device subcommands: formats, props, set, capture, snapshot and trigger. DEVICE is a friendly
// name or an index into the "devices" list.
#pragma once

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
// trigger DEVICE [--software | --line N] --frames N: the external trigger on, N frames (one
// software trigger each, or waited for from the line), then free run again.
int runTrigger(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
