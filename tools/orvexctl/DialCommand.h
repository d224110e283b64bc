// SPDX-License-Identifier: LGPL-2.1-or-later
// The dial subcommand: one dialbox function called by name, as a host calls it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// `args`: the device name (dialbox's lookup, "Cam 1" included), the function's name, then its
// integer arguments (the out-pointers of GetDevPropertyRange and GetPhysicalUnits are not
// given; their values are printed). Prints "FUNCTION(...) = RESULT"; 0 when the result is not
// -1, 1 when it is (the interface's failure), 2 for a usage error.
int runDial(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
