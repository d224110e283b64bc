// SPDX-License-Identifier: LGPL-2.1-or-later
// The text dumps of graphs, filters and pins.
#include <Orvex/Filter.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>
#include <Orvex/Pin.h>
#include <Orvex/utils.h>

#include <platform/media.h>

#include <vector>

namespace Orvex {

namespace {

// Writes graphs, filters and pins to a wide stream as tagged text. A graph dump lists its filters
// first, then works through a copy of that list: it climbs from the front filter to the head of
// its chain and walks downstream, writing one element per connected output pin and striking out
// the filters it passes. The more detailed filter dump descends into its pins, and a pin dump into
// its peer, with flags that limit how far this goes.
struct CategoryName {
  const GUID* id;
  const wchar_t* text;
};

// Looked up in this order; the blanks after STILL and VBI are part of the names.
const CategoryName kCategoryNames[] = {
    {&PIN_CATEGORY_ANALOGVIDEOIN, L"PIN_CATEGORY_ANALOGVIDEOIN"},
    {&PIN_CATEGORY_CAPTURE, L"PIN_CATEGORY_CAPTURE"},
    {&PIN_CATEGORY_CC, L"PIN_CATEGORY_CC"},
    {&PIN_CATEGORY_EDS, L"PIN_CATEGORY_EDS"},
    {&PIN_CATEGORY_NABTS, L"PIN_CATEGORY_NABTS"},
    {&PIN_CATEGORY_PREVIEW, L"PIN_CATEGORY_PREVIEW"},
    {&PIN_CATEGORY_STILL, L"PIN_CATEGORY_STILL "},
    {&PIN_CATEGORY_TELETEXT, L"PIN_CATEGORY_TELETEXT"},
    {&PIN_CATEGORY_TIMECODE, L"PIN_CATEGORY_TIMECODE"},
    {&PIN_CATEGORY_VBI, L"PIN_CATEGORY_VBI  "},
    {&PIN_CATEGORY_VIDEOPORT, L"PIN_CATEGORY_VIDEOPORT"},
    {&PIN_CATEGORY_VIDEOPORT_VBI, L"PIN_CATEGORY_VIDEOPORT_VBI"},
};

// Compares the GUIDs by value. An identifier outside the table gives "n/a", so the result is never
// null.
const wchar_t* categoryName(const GUID& id) {
  for (const CategoryName& c : kCategoryNames) {
    if (*c.id == id) return c.text;
  }
  return L"n/a";
}

// A filter that is no longer in the list is simply ignored, which happens when the walk reaches it
// by a second path.
void removeFirstEqual(std::vector<CFilter>& work, const CFilter& filter) {
  for (auto it = work.begin(); it != work.end(); ++it) {
    if (*it == filter) {
      work.erase(it);
      return;
    }
  }
}

// Follows the first connected input pin upstream until a filter has none.
CFilter chainHead(const CFilter& start) {
  CFilter current = start;
  for (;;) {
    bool moved = false;
    for (CPin& pin : current.getInputPins()) {
      if (!pin.isConnected()) continue;
      smart_ptr<CFilter> upstream = pin.getConnectedPin()->getFilter();
      // Replacing current does not disturb the loop, because the pin list is a separate temporary
      // and the loop is left at once.
      current = *upstream;
      moved = true;
      break;
    }
    if (!moved) return current;
  }
}

void writeConnection(std::wostream& out, CFilter& from, CPin& fromPin, CFilter& to, CPin& toPin) {
  out << L"<connect direct=\"yes\"";
  out << L" src=\"" << from.getFilterGraphName() << L"\"";
  out << L" srcpin=\"" << fromPin.getName() << L"\"";
  out << L" dest=\"" << to.getFilterGraphName() << L"\"";
  out << L" destpin=\"" << toPin.getName() << L"\"";
  out << L" />" << std::endl;
}

// Depth first in output-pin order; nothing is marked, so a filter reached twice is walked twice.
void walk(std::wostream& out, CFilter& filter, std::vector<CFilter>& work) {
  for (CPin& pin : filter.getOutputPins()) {
    if (!pin.isConnected()) continue;
    smart_ptr<CPin> peer = pin.getConnectedPin();
    smart_ptr<CFilter> downstream = peer->getFilter();
    // The peer leaves the work list before the descent, so it will not start a round of its own
    // later.
    removeFirstEqual(work, *downstream);
    writeConnection(out, filter, pin, *downstream, *peer);
    walk(out, *downstream, work);
  }
  // This matters for the head, which no connection led to. For a filter reached from above, the
  // caller has already removed its entry.
  removeFirstEqual(work, filter);
}

}  // namespace

void CFilterGraph::dump(std::wostream& out) {
  out << L"<Graph>" << std::endl;
  smart_ptr<std::vector<CFilter>> filters = getFilterList();
  for (CFilter& filter : *filters) filter.dumpXGR(out);
  std::vector<CFilter> work = *filters;
  // Each round strikes out at least the front filter, as the walk from its head comes back down to
  // it. With A and B both feeding C and the list A, B, C, the first round writes A to C and leaves
  // B; the second writes B to C and empties the list.
  while (!work.empty()) {
    // The head is a copy, so walk can erase entries from the list while still using it.
    CFilter head = chainHead(work.front());
    walk(out, head, work);
  }
  out << L"</Graph>" << std::endl;
}

void CFilter::dumpXGR(std::wostream& out) {
  out << L"<Filter id=\"";
  out << getFilterGraphName() << L"\"";
  out << L" clsid =\"" << getCLSID() << L"\" />" << std::endl;
}

void CFilter::dump(std::wostream& out, bool names, bool pins, bool connections) {
  out << L"<Filter>" << std::endl;
  try {
    // One try block covers names and pins, so a name that cannot be read also leaves out the pins.
    if (names) {
      out << L"<FriendlyName>" << getFriendlyName() << L"</FriendlyName>" << std::endl;
      out << L"<DisplayName>" << getDisplayName() << L"</DisplayName>" << std::endl;
      if (isFilterGraphMember())
        out << L"<FilterGraphName>" << getFilterGraphName() << L"</FilterGraphName>" << std::endl;
      out << L"<CLSID>" << getCLSID() << L"</CLSID>" << std::endl;
    }
    if (pins) {
      // CPin::dump catches its own read errors, so a failing pin loses only the rest of its own
      // lines and the loop moves on to the next.
      for (CPin& pin : getAllPins()) pin.dump(out, connections);
    }
  } catch (...) {
    // A diagnosis dump shows what it could read and still closes the element.
  }
  out << L"</Filter>" << std::endl;
}

void CPin::dump(std::wostream& out, bool connections) {
  out << L"<Pin>" << std::endl;
  try {
    out << L"<Name>" << getName() << L"</Name>" << std::endl;
    out << L"<hasStreamConfig>" << hasStreamConfig() << L"</hasStreamConfig>" << std::endl;
    if (hasCategory()) {
      out << L"<Category>" << categoryName(getCategory()) << L"</Category>" << std::endl;
    } else {
      out << L"<Category/>" << std::endl;
    }
    out << L"<Direction>";
    // A direction that is neither input nor output leaves the element empty.
    if (getDirection() == PINDIR_INPUT) {
      out << L"PINDIR_INPUT";
    } else if (getDirection() == PINDIR_OUTPUT) {
      out << L"PINDIR_OUTPUT";
    }
    out << L"</Direction>" << std::endl;
    if (connections) {
      out << L"<Connections>" << std::endl;
      if (isConnected()) {
        smart_ptr<CPin> peer = getConnectedPin();
        out << L"<ConnectedPin>" << std::endl;
        // Passing false stops the peer from dumping its own connections, which would lead back to
        // this pin and recurse without end.
        peer->dump(out, false);
        out << L"</ConnectedPin>" << std::endl;
        out << L"<ConnectedFilter>" << std::endl;
        // Only the names are asked for; dumping the pins as well would list the whole neighbouring
        // filter inside this pin.
        peer->getFilter()->dump(out, true, false, false);
        out << L"</ConnectedFilter>" << std::endl;
      }
      out << L"</Connections>" << std::endl;
    }
  } catch (...) {
    // As for filters: the element is always closed.
  }
  out << L"</Pin>" << std::endl;
}

}  // namespace Orvex
