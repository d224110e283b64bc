// SPDX-License-Identifier: LGPL-2.1-or-later
// Uses the trace service once and exits, so that a test can look at what one session wrote.
// Prints "file:on" or "file:off" and the module directory on stdout.
#include <Orvex/logutil.h>
#include <Orvex/utils.h>

#include <iostream>

int main(int argc, char** argv) {
  Orvex::logutil& log = Orvex::logutil::getInstance();
  log << (argc > 1 ? argv[1] : "probe line") << "\n";
  std::cout << (log.getFile() != nullptr ? "file:on" : "file:off") << "\n"
            << "dir:" << Orvex::strWCharToString(Orvex::getOrvexModuleDirectory()) << "\n";
  return 0;
}
