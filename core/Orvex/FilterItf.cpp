// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FilterItf.h>

#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>

namespace Orvex {

// Supplies the default behaviour of a graph unit, most of it derived from a few virtual calls. The
// counts, the indexed access and getAllPins go through getInputPins and getOutputPins, so a
// derived class that overrides those two lists gets matching results from the rest. Graph
// membership follows from getFilterGraph in the same way.
IFilterItf::IFilterItf() = default;
IFilterItf::IFilterItf(const IFilterItf& /*other*/) = default;
IFilterItf& IFilterItf::operator=(const IFilterItf& /*other*/) = default;
IFilterItf::~IFilterItf() = default;

std::vector<CPin> IFilterItf::getAllPins() const {
  std::vector<CPin> pins = getInputPins();
  std::vector<CPin> outputs = getOutputPins();
  pins.insert(pins.end(), outputs.begin(), outputs.end());
  return pins;
}

std::vector<CPin> IFilterItf::getInputPins() const { return {}; }
std::vector<CPin> IFilterItf::getOutputPins() const { return {}; }

unsigned int IFilterItf::getInputPinCount() const { return static_cast<unsigned int>(getInputPins().size()); }
unsigned int IFilterItf::getOutputPinCount() const { return static_cast<unsigned int>(getOutputPins().size()); }

smart_ptr<CPin> IFilterItf::getInputPin(unsigned int i) const {
  std::vector<CPin> pins = getInputPins();
  // The index is checked against the same list it is then used on. With two pins, i = 1 gives the
  // second and i = 2 throws error 15.
  if (i >= pins.size()) throw COrvexException(15u);
  // The caller gets a new CPin copied from the element, since the local list ends with this call.
  return make_smart<CPin>(pins[i]);
}

smart_ptr<CPin> IFilterItf::getOutputPin(unsigned int i) const {
  std::vector<CPin> pins = getOutputPins();
  if (i >= pins.size()) throw COrvexException(15u);
  return make_smart<CPin>(pins[i]);
}

bool IFilterItf::isFilterGraphMember() const { return !getFilterGraph().isNull(); }

std::wstring IFilterItf::getFilterGraphName() const { throw COrvexException(17u); }

void IFilterItf::connect() {}

GUID IFilterItf::getCLSID() const { return GUID_NULL; }

std::wstring IFilterItf::getDisplayName() const { return {}; }
std::wstring IFilterItf::getFriendlyName() const { return {}; }

bool IFilterItf::operator==(const std::wstring& name) const { return getDisplayName() == name; }

}  // namespace Orvex
