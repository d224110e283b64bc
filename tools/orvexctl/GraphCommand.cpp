// SPDX-License-Identifier: LGPL-2.1-or-later
#include "GraphCommand.h"

#include <Orvex/Filter.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/OrvexException.h>
#include <Orvex/Pin.h>
#include <Orvex/utils.h>

#include <platform/com.h>
#include <platform/devenum.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>

namespace orvexctl {

namespace {

// Turns the command's words into a chain of filters, runs the chain for a limited time, then
// prints the graph's dump and the events it posted. runGraph has parse fill Options, lets
// makeFilter resolve every word before a graph exists, and uses freePin to join each filter to the
// next in command-line order. While the graph runs, onEvent appends to the shared EventLog under
// its lock and runGraph waits on that same log, so a terminal event ends the run ahead of the time
// limit. The callback is registered before the graph starts, so events from the start are logged
// too.
struct Options {
  double seconds = 1.0;
  std::vector<std::string> filters;
};

struct Event {
  long code;
  long param1;
  long param2;
};

// Filled on the graph's dispatch thread, read on the main thread.
struct EventLog {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<Event> events;
  bool ended = false;  // the graph reported completion or an abort
};

void onEvent(void* context, long code, long param1, long param2) {
  auto* log = static_cast<EventLog*>(context);
  std::lock_guard<std::mutex> guard(log->lock);
  log->events.push_back({code, param1, param2});
  // These four codes cut the run short; any other, such as EC_PAUSED, is only recorded and the
  // wait goes on.
  if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT || code == EC_DEVICE_LOST) {
    log->ended = true;
  }
  // Notified for each event, not just a terminal one: the first wait in runGraph rechecks `ended`
  // and sleeps on, while the wait after the stop has no condition and wakes for whatever comes.
  log->arrived.notify_all();
}

const char* eventName(long code) {
  switch (code) {
    case EC_COMPLETE:
      return "EC_COMPLETE";
    case EC_USERABORT:
      return "EC_USERABORT";
    case EC_ERRORABORT:
      return "EC_ERRORABORT";
    case EC_STREAM_ERROR_STOPPED:
      return "EC_STREAM_ERROR_STOPPED";
    case EC_STREAM_ERROR_STILLPLAYING:
      return "EC_STREAM_ERROR_STILLPLAYING";
    case EC_ERROR_STILLPLAYING:
      return "EC_ERROR_STILLPLAYING";
    case EC_SHUTTING_DOWN:
      return "EC_SHUTTING_DOWN";
    case EC_CLOCK_CHANGED:
      return "EC_CLOCK_CHANGED";
    case EC_PAUSED:
      return "EC_PAUSED";
    case EC_STREAM_CONTROL_STOPPED:
      return "EC_STREAM_CONTROL_STOPPED";
    case EC_STREAM_CONTROL_STARTED:
      return "EC_STREAM_CONTROL_STARTED";
    case EC_DEVICE_LOST:
      return "EC_DEVICE_LOST";
    case EC_STATE_CHANGE:
      return "EC_STATE_CHANGE";
    case EC_GRAPH_CHANGED:
      return "EC_GRAPH_CHANGED";
    case EC_CLOCK_UNSET:
      return "EC_CLOCK_UNSET";
    default:
      // Empty instead of null, because runGraph reads the first character to decide whether there
      // is a name to print.
      return "";
  }
}

// Returns the usage error, or nothing when the words parse.
std::optional<std::string> parse(const std::vector<std::string>& args, Options& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--seconds") {
      if (i + 1 == args.size()) return "'--seconds' needs a number of seconds";
      const std::string& value = args[++i];
      char* end = nullptr;
      double s = std::strtod(value.c_str(), &end);
      // strtod leaves `end` at the first character it did not use, so "1.5x" stops at 'x' and is
      // refused; an empty value would pass that test and is checked by itself. Writing !(s >= 0.0)
      // instead of s < 0.0 also refuses NaN, which fails every such comparison, and the upper
      // bound refuses infinity.
      if (value.empty() || *end != '\0' || !(s >= 0.0) || s > 86400.0) {
        return "'--seconds' takes a number from 0 to 86400, not '" + value + "'";
      }
      options.seconds = s;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return "unknown option '" + a + "' for 'graph'";
    } else {
      // Any word without two leading dashes lands here, even "-x". Order and duplicates are kept,
      // so the same name given twice yields two filters in the chain.
      options.filters.push_back(a);
    }
  }
  if (options.filters.empty()) return "'graph' needs at least one filter (a class GUID or a registered name)";
  return std::nullopt;
}

// A filter by class GUID, or by the friendly name of a capture device or registered filter.
std::optional<Orvex::CFilter> makeFilter(const std::string& text) {
  std::wstring wide = Orvex::strStringToWChar(text);
  GUID clsid = GUID_NULL;
  // Text that starts with a brace but does not parse as a GUID is not an error yet; it is still
  // tried as a friendly name below.
  if (!text.empty() && text[0] == '{' && SUCCEEDED(CLSIDFromString(wide.c_str(), &clsid))) {
    return Orvex::CFilter(clsid, std::wstring());
  }
  // Capture devices are searched first, so a device wins over a registered filter of the same
  // name. The match is exact, including case, and the first entry that matches is taken.
  for (const GUID* category : {&CLSID_VideoInputDeviceCategory, &CLSID_LegacyAmFilterCategory}) {
    smart_ptr<std::vector<Orvex::CFilterInfo>> entries = Orvex::CFilter::getAvailableFilters(*category);
    for (const Orvex::CFilterInfo& info : *entries) {
      try {
        if (info.getFriendlyName() == wide) return Orvex::CFilter(info);
      } catch (const Orvex::COrvexException&) {
        // An entry without a friendly name cannot be the one asked for.
      }
    }
  }
  return std::nullopt;
}

// The first pin of a direction that is not connected yet.
std::optional<Orvex::CPin> freePin(Orvex::CFilter& filter, bool output) {
  for (Orvex::CPin& pin : output ? filter.getOutputPins() : filter.getInputPins()) {
    if (!pin.isConnected()) return pin;
  }
  return std::nullopt;
}

std::string narrowDump(Orvex::CFilterGraph& graph) {
  std::wostringstream text;
  graph.dump(text);
  return Orvex::strWCharToString(text.str());
}

}  // namespace

int runGraph(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  if (auto problem = parse(args, options)) {
    err << "orvexctl: " << *problem << "\n";
    return 2;
  }

  std::vector<Orvex::CFilter> filters;
  for (const std::string& name : options.filters) {
    std::optional<Orvex::CFilter> filter;
    try {
      filter = makeFilter(name);
    } catch (const Orvex::COrvexException& e) {
      err << "orvexctl: cannot make filter '" << name << "': " << e.what() << "\n";
      return 1;
    }
    // An unknown name counts as a usage error (2), while an exception from making the filter
    // counts as a library failure (1).
    if (!filter) {
      err << "orvexctl: unknown filter '" << name << "' (give a class GUID or a name that 'orvexctl filters' lists)\n";
      return 2;
    }
    filters.push_back(*filter);
  }

  EventLog log;  // outlives the graph, whose dispatcher may call onEvent until it is gone
  Orvex::CFilterGraph graph;
  smart_ptr<Orvex::CMediaEvent> events = graph.getMediaEvent();
  events->registerCallback(&onEvent, &log);

  for (Orvex::CFilter& filter : filters) graph.addFilter(filter);
  // Three filters give two passes, 0 to 1 and 1 to 2; a single filter gives none and runs
  // unconnected. Pins are looked up anew in each pass, so those taken by an earlier connection are
  // skipped. The message below counts filters from 1.
  for (std::size_t i = 0; i + 1 < filters.size(); ++i) {
    std::optional<Orvex::CPin> src = freePin(filters[i], true);
    std::optional<Orvex::CPin> dest = freePin(filters[i + 1], false);
    if (!src || !dest) {
      err << "orvexctl: filter " << i + 1 << " has no free output pin or filter " << i + 2
          << " has no free input pin\n";
      return 1;
    }
    graph.connect(*src, *dest);
  }

  graph.startGraph();
  {
    std::unique_lock<std::mutex> guard(log.lock);
    // The wait releases the lock so that onEvent can log. The condition is tested before sleeping,
    // so an end reported already is not missed, and "--seconds 0" goes straight on to the stop.
    // Running out of time is a normal end, hence the ignored result.
    log.arrived.wait_for(guard, std::chrono::duration<double>(options.seconds), [&] { return log.ended; });
  }
  graph.stopGraph();

  out << narrowDump(graph);
  // The events of the run, and of the stop if they arrive soon.
  {
    std::unique_lock<std::mutex> guard(log.lock);
    // Without a condition this returns at the first wake-up or after 100 ms. The lock is then held
    // through the printing, so onEvent cannot grow the vector under the loop.
    log.arrived.wait_for(guard, std::chrono::milliseconds(100));
    for (const Event& e : log.events) {
      out << "event " << e.code;
      if (*eventName(e.code) != '\0') out << " (" << eventName(e.code) << ")";
      out << " param1 " << e.param1 << " param2 " << e.param2 << "\n";
    }
    out << log.events.size() << " event(s)\n";
  }
  // No callback may reach `log` once this function returns.
  events->deregisterCallback(&onEvent);
  return 0;
}

}  // namespace orvexctl
