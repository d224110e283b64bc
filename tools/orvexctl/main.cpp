// SPDX-License-Identifier: LGPL-2.1-or-later
// orvexctl: the library's main job from a shell.
#include "Categories.h"
#include "DeviceCommands.h"
#include "DialCommand.h"
#include "GraphCommand.h"
#include "ListCommands.h"

#include <Orvex/OrvexException.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;

void printUsage(std::ostream& out) {
  out << "usage: orvexctl COMMAND [ARGS]\n"
         "\n"
         "commands:\n"
         "  devices            list the capture devices (friendly name, display name, CLSID)\n"
         "  filters [CATEGORY] list the registered filters of a category, or of the main\n"
         "                     categories when none is given\n"
         "  formats DEVICE     list the video formats of a device's capture pin, with frame rates\n"
         "  props DEVICE       list the image and camera properties: range, default, value, mode\n"
         "  set DEVICE PROP VALUE|auto\n"
         "                     set a property to a value, or to its automatic mode\n"
         "  capture DEVICE [--format SUBTYPE:WxH] [--frames N | --seconds S] [--ring N]\n"
         "                     capture frames (default 3 s), print progress and the frame rate;\n"
         "                     with --ring, copy them into a ring of N buffers and print the\n"
         "                     frames delivered, copied and dropped\n"
         "  dial NAME FUNCTION [ARGS...]\n"
         "                     call a dialbox function (GetDevProperty, SetPhysicalUnits, ...) on\n"
         "                     the device NAME, as a host would; integer ARGS\n"
         "  snapshot DEVICE FILE.png\n"
         "                     write one frame as a PNG image\n"
         "  trigger DEVICE [--software | --line N] --frames N [--seconds S]\n"
         "                     capture N frames with the external trigger on: one software\n"
         "                     trigger each, or from input line N (waited for up to S s)\n"
         "  graph [--seconds S] FILTER...\n"
         "                     build a graph of the FILTERs (each a class GUID in registry form\n"
         "                     or a name that 'filters' lists), connect each one's first free\n"
         "                     output pin to the next one's first free input pin, run it for S\n"
         "                     seconds (default 1; it stops early when the graph completes or\n"
         "                     aborts), then print the graph dump and every event received\n"
         "  help               show this text\n"
         "\n"
         "DEVICE is a friendly name or an index of the 'devices' list.\n"
         "CATEGORY is one of:";
  for (const auto& c : orvexctl::categoryNames()) out << " " << c.name;
  out << "\n         or a category GUID in registry form, e.g. {860BB310-5D01-11D0-BD3B-00A0C911CE86}\n";
}

int usageError(const std::string& message) {
  std::cerr << "orvexctl: " << message << "\n\n";
  printUsage(std::cerr);
  return kUsageError;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usageError("no command given");
  const std::string& command = args[0];
  if (command == "help" || command == "--help" || command == "-h") {
    printUsage(std::cout);
    return 0;
  }
  if (command == "devices") {
    if (args.size() > 1) return usageError("'devices' takes no arguments");
    return orvexctl::listDevices(std::cout);
  }
  if (command == "filters") {
    if (args.size() > 2) return usageError("'filters' takes at most one category");
    if (args.size() == 1) return orvexctl::listMainCategories(std::cout);
    auto category = orvexctl::parseCategory(args[1]);
    if (!category) return usageError("unknown category '" + args[1] + "'");
    return orvexctl::listFilters(std::cout, *category);
  }
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "formats") return orvexctl::runFormats(rest, std::cout, std::cerr);
  if (command == "props") return orvexctl::runProps(rest, std::cout, std::cerr);
  if (command == "set") return orvexctl::runSet(rest, std::cout, std::cerr);
  if (command == "capture") return orvexctl::runCapture(rest, std::cout, std::cerr);
  if (command == "dial") return orvexctl::runDial(rest, std::cout, std::cerr);
  if (command == "snapshot") return orvexctl::runSnapshot(rest, std::cout, std::cerr);
  if (command == "trigger") return orvexctl::runTrigger(rest, std::cout, std::cerr);
  if (command == "graph") {
    int rc = orvexctl::runGraph(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
    if (rc == kUsageError) {
      std::cerr << "\n";
      printUsage(std::cerr);
    }
    return rc;
  }
  return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // Names convert through the user's locale. Set before any other thread starts.
  std::setlocale(LC_ALL, "");  // NOLINT(concurrency-mt-unsafe)
  try {
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Orvex::COrvexException& e) {
    std::cerr << "orvexctl: " << e.what() << "\n";
    return 1;
  }
}
