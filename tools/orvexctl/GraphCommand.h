// SPDX-License-Identifier: LGPL-2.1-or-later
// The "graph" subcommand: builds a graph from filters named on the command line, runs it and
// prints its dump and the events it posted.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvexctl {

// `args` are the words after "graph". Returns the process exit code: 0 when the graph was
// built and ran, 1 when the library failed, 2 for a usage error (message on `err`).
int runGraph(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace orvexctl
