// SPDX-License-Identifier: LGPL-2.1-or-later
// orvexctl: the library's main job from a shell.
#include "Categories.h"
#include "CompressorCommands.h"
#include "DeviceCommands.h"
#include "DialCommand.h"
#include "FileCommands.h"
#include "GraphCommand.h"
#include "ListCommands.h"
#include "RecordCommand.h"

#include <Orvex/OrvexException.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Exit status for a malformed command line, the same 2 that runRecord documents for its usage
// errors. It stays distinct from 0 for success and from the 1 that main returns for a library
// exception. The check after runGraph also relies on that function using this number, so a change
// here alone would break the match.
constexpr int kUsageError = 2;

// The caller picks the stream: requested help goes to standard output, while help shown after a
// mistake goes to standard error and stays out of piped results.
void printUsage(std::ostream& out) {
  // The adjacent literals join into one string, so each line carries its own \n. The last one has
  // none, because the category names continue on that line. The text is kept by hand: a command or
  // option changed elsewhere has to be changed here too.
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
         "                     capture and snapshot also take --text \"...\" [--at X,Y] [--color RRGGBB]:\n"
         "                     a caption drawn into every frame (default at 8,12, white);\n"
         "                     {frame} in the text becomes the frame number\n"
         "  record DEVICE FILE.avi [--format SUBTYPE:WxH] [--frames N | --seconds S]\n"
         "         [--interleave none|capture|full|buffered]\n"
         "         [--codec mjpeg|ffv1|huffyuv|mpeg4|h264 [--quality Q] [--keyframes N]\n"
         "          [--settings FILE]]\n"
         "                     record into an AVI file (default 3 s), with a progress line each\n"
         "                     second; the file is finished when the recording stops; --codec\n"
         "                     compresses (quality 0..1, a key frame every N frames)\n"
         "  compressors        list the video compressors: name, FOURCC, whether settings save\n"
         "  codec-settings save NAME FILE [--quality Q] [--keyframes N]\n"
         "  codec-settings load NAME FILE\n"
         "                     save a compressor's settings as a checksummed blob, or check and\n"
         "                     apply a saved one\n"
         "  show DEVICE [--seconds S] [--text \"...\" [--at X,Y] [--color RRGGBB]]\n"
         "                     show the camera in a window (default 10 s; closing the window\n"
         "                     stops it)\n"
         "  trigger DEVICE [--software | --line N] --frames N [--seconds S]\n"
         "                     capture N frames with the external trigger on: one software\n"
         "                     trigger each, or from input line N (waited for up to S s)\n"
         "  graph [--seconds S] FILTER...\n"
         "                     build a graph of the FILTERs (each a class GUID in registry form\n"
         "                     or a name that 'filters' lists), connect each one's first free\n"
         "                     output pin to the next one's first free input pin, run it for S\n"
         "                     seconds (default 1; it stops early when the graph completes or\n"
         "                     aborts), then print the graph dump and every event received\n"
         "  play FILE          play a media file (AVI, or what libavformat opens) into a null\n"
         "                     renderer; print the format, progress each second, frames and rate\n"
         "  repair IN.avi [OUT.avi]\n"
         "                     rewrite an AVI file that a killed recorder left (sizes unset, index\n"
         "                     missing, last frame cut) into a complete one, keeping every whole\n"
         "                     frame; without OUT, IN is replaced once the new file is complete\n"
         "  help               show this text\n"
         "\n"
         "DEVICE is a friendly name or an index of the 'devices' list.\n"
         "CATEGORY is one of:";
  // Each name brings its own leading space, which is why the text before the loop ends right at
  // the colon.
  for (const auto& c : orvexctl::categoryNames()) out << " " << c.name;
  out << "\n         or a category GUID in registry form, e.g. {860BB310-5D01-11D0-BD3B-00A0C911CE86}\n";
}

// Returns the status so that a caller can report and leave in one statement. For example,
// "orvexctl foo" prints "orvexctl: unknown command 'foo'", a blank line and the usage text, then
// exits with 2.
int usageError(const std::string& message) {
  std::cerr << "orvexctl: " << message << "\n\n";
  printUsage(std::cerr);
  return kUsageError;
}

// Picks the handler by exact, case-sensitive comparison of args[0] and returns its result as the
// process exit status. The program name must already be removed from args. Library exceptions pass
// through to main.
int run(const std::vector<std::string>& args) {
  // Has to come first: args[0] and args.begin() + 1 below both need at least one element.
  if (args.empty()) return usageError("no command given");
  const std::string& command = args[0];
  // Further arguments after a help request are ignored, and the status is 0 because the user asked
  // for the text.
  if (command == "help" || command == "--help" || command == "-h") {
    printUsage(std::cout);
    return 0;
  }
  if (command == "devices") {
    // The size includes the command itself, so anything above 1 means an extra argument.
    if (args.size() > 1) return usageError("'devices' takes no arguments");
    return orvexctl::listDevices(std::cout);
  }
  if (command == "filters") {
    // "filters" alone has size 1 and lists the main categories, "filters X" has size 2, and a size
    // of 3 or more is refused.
    if (args.size() > 2) return usageError("'filters' takes at most one category");
    if (args.size() == 1) return orvexctl::listMainCategories(std::cout);
    auto category = orvexctl::parseCategory(args[1]);
    // The result must be tested before it is dereferenced below, since an unrecognised category
    // yields an empty one.
    if (!category) return usageError("unknown category '" + args[1] + "'");
    return orvexctl::listFilters(std::cout, *category);
  }
  // Handlers get only what follows the command: "record cam out.avi" becomes {"cam", "out.avi"}.
  // With the command alone the range is empty, so each handler has to cope with an empty vector.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "formats") return orvexctl::runFormats(rest, std::cout, std::cerr);
  if (command == "props") return orvexctl::runProps(rest, std::cout, std::cerr);
  if (command == "set") return orvexctl::runSet(rest, std::cout, std::cerr);
  if (command == "capture") return orvexctl::runCapture(rest, std::cout, std::cerr);
  if (command == "dial") return orvexctl::runDial(rest, std::cout, std::cerr);
  if (command == "snapshot") return orvexctl::runSnapshot(rest, std::cout, std::cerr);
  if (command == "play") return orvexctl::runPlay(rest, std::cout, std::cerr);
  if (command == "repair") return orvexctl::runRepair(rest, std::cout, std::cerr);
  if (command == "record") return orvexctl::runRecord(rest, std::cout, std::cerr);
  if (command == "show") return orvexctl::runShow(rest, std::cout, std::cerr);
  if (command == "compressors") {
    // Checked here because runCompressors receives no arguments and could not notice extras
    // itself.
    if (!rest.empty()) return usageError("'compressors' takes no arguments");
    return orvexctl::runCompressors(std::cout, std::cerr);
  }
  if (command == "codec-settings") return orvexctl::runCodecSettings(rest, std::cout, std::cerr);
  if (command == "trigger") return orvexctl::runTrigger(rest, std::cout, std::cerr);
  if (command == "graph") {
    int rc = orvexctl::runGraph(std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
    // Only this command gets the full usage text added on status 2; the other handlers' results
    // are returned untouched.
    if (rc == kUsageError) {
      std::cerr << "\n";
      printUsage(std::cerr);
    }
    return rc;
  }
  // Reached only when no name matched, since every branch above returns. A new command belongs
  // before this line.
  return usageError("unknown command '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  // Names convert through the user's locale. Set before any other thread starts.
  std::setlocale(LC_ALL, "");  // NOLINT(concurrency-mt-unsafe)
  try {
    // Skips argv[0]. With no arguments the vector is empty, and run answers with "no command
    // given".
    return run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Orvex::COrvexException& e) {
    // A library failure that reaches this point ends as one line on standard error and status 1,
    // so scripts can tell it from a usage error.
    std::cerr << "orvexctl: " << e.what() << "\n";
    return 1;
  }
}
