// SPDX-License-Identifier: LGPL-2.1-or-later
// The file subcommands: play (a media file through the graph, frames counted) and repair
// (an AVI file that a killed recorder left, rewritten complete).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// `args` are the words after the subcommand. Each returns the process exit code: 0 on
// success, 1 when the file or the library failed (message on `err`), 2 for a usage error.
int runPlay(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// IN [OUT]: remuxes IN into a complete AVI file. Without OUT (or with OUT naming IN) the
// result replaces IN by an atomic rename; an OUT that exists otherwise is refused.
int runRepair(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
