// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CrossBar.h>

#include <Orvex/OrvexException.h>

namespace Orvex {

namespace {

// Wraps a filter's IAMCrossbar to count its pins, read their connector types, and set and read
// routes. The routing methods check pin numbers against freshly read counts before they ask the
// device. Error 37 means that a route was refused, 39 that a value could not be read or a pin was
// out of range, and the one-argument setRoute relies on that difference. Except for isValid, the
// methods use crossbar_ without testing it, so a default-constructed object needs an assignment
// first.
constexpr LONG kFirstAudioConnector = 0x1000;

bool sameKind(PhysicalConnectorType a, PhysicalConnectorType b) {
  // Connector types below the limit are video, the others audio. Types 1 and 0x1003 fall on
  // different sides, so the result is false.
  return (a < kFirstAudioConnector) == (b < kFirstAudioConnector);
}

}  // namespace

CCrossbar::CCrossbar() = default;

CCrossbar::CCrossbar(const smart_com<IBaseFilter>& filter) : CCrossbar(filter, std::wstring()) {}

CCrossbar::CCrossbar(const smart_com<IBaseFilter>& filter, std::wstring name) : CFilter(filter, std::move(name)) {
  const HRESULT hr = filter->QueryInterface(IID_IAMCrossbar, crossbar_.putVoid());
  // A success code with a null pointer counts as a failure too; E_NOINTERFACE then gives the
  // exception a failing code.
  if (FAILED(hr) || crossbar_.isNull())
    throw COrvexException("CCrossbar::CCrossbar( smart_com<IBaseFilter> ) : could not retrieve IAMCrossbar",
                          FAILED(hr) ? hr : E_NOINTERFACE, 38, __FILE__, __LINE__);
}

CCrossbar::CCrossbar(const CCrossbar& other) : CFilter(other), crossbar_(other.crossbar_) {}

CCrossbar& CCrossbar::operator=(CCrossbar& other) {
  CFilter::operator=(other);
  crossbar_ = other.crossbar_;
  return *this;
}

CCrossbar::~CCrossbar() { crossbar_.reset(); }

bool CCrossbar::isValid() const { return !crossbar_.isNull() && CFilter::isValid(); }

void CCrossbar::counts(LONG& outputs, LONG& inputs) const {
  // The call's result is not checked. If it writes nothing, both counts stay -1 and testPinRange
  // refuses pin 0 and up, since 0 >= -1.
  outputs = -1;
  inputs = -1;
  crossbar_->get_PinCounts(&outputs, &inputs);
}

unsigned int CCrossbar::getInputChannelCount() const {
  LONG outputs, inputs;
  counts(outputs, inputs);
  return static_cast<unsigned int>(inputs);
}

unsigned int CCrossbar::getOutputChannelCount() const {
  LONG outputs, inputs;
  counts(outputs, inputs);
  return static_cast<unsigned int>(outputs);
}

PhysicalConnectorType CCrossbar::getInputChannelType(unsigned int pin) const {
  LONG related = 0, type = 0;
  // TRUE asks for the input side, FALSE in getOutputChannelType for the output side; the related
  // pin is required by the call but not used.
  const HRESULT hr = crossbar_->get_CrossbarPinInfo(TRUE, static_cast<LONG>(pin), &related, &type);
  if (FAILED(hr))
    throw COrvexException(
        "PhysicalConnectorType\tCCrossbar::getInputChannelType( unsigned int pin ) : could not retrieve value", hr, 39,
        __FILE__, __LINE__);
  return static_cast<PhysicalConnectorType>(type);
}

PhysicalConnectorType CCrossbar::getOutputChannelType(unsigned int pin) const {
  LONG related = 0, type = 0;
  const HRESULT hr = crossbar_->get_CrossbarPinInfo(FALSE, static_cast<LONG>(pin), &related, &type);
  if (FAILED(hr))
    throw COrvexException(
        "PhysicalConnectorType\tCCrossbar::getOutputChannelType( unsigned int pin ) : could not retrieve value", hr, 39,
        __FILE__, __LINE__);
  return static_cast<PhysicalConnectorType>(type);
}

// A pin of -1 means that this side is not to be checked. With 4 inputs, pin 3 passes and pin 4
// throws.
void CCrossbar::testPinRange(int in, int out) const {
  LONG outputs, inputs;
  counts(outputs, inputs);
  if (in != -1 && in >= inputs)
    throw COrvexException("PhysicalConnectorType\tCCrossbar::testPinRange( int ) : input pin number out of range", 39,
                          __FILE__, __LINE__);
  if (out != -1 && out >= outputs)
    throw COrvexException("PhysicalConnectorType\tCCrossbar::testPinRange( int ) : output pin number out of range", 39,
                          __FILE__, __LINE__);
}

void CCrossbar::setRoute(unsigned int in, unsigned int out) {
  testPinRange(static_cast<int>(in), static_cast<int>(out));
  // Route takes the output first, the reverse of this method's own order.
  const HRESULT hr = crossbar_->Route(static_cast<LONG>(out), static_cast<LONG>(in));
  if (FAILED(hr))
    throw COrvexException("void\tCCrossbar::setRoute( unsigned int in, unsigned int out ) : could not route in to out",
                          hr, 37, __FILE__, __LINE__);
}

// Tries the outputs in ascending order and stops at the first of the input's kind that accepts the
// route. When none does, it returns without an exception, so a normal return does not prove that a
// route was set.
void CCrossbar::setRoute(unsigned int in) {
  // The cast back to int matters: an unknown count of -1 is the largest unsigned value, and as an
  // int it makes the loop run zero times.
  for (int out = 0; out < static_cast<int>(getOutputChannelCount()); ++out) {
    const PhysicalConnectorType outType = getOutputChannelType(out);
    const PhysicalConnectorType inType = getInputChannelType(in);
    if (!sameKind(outType, inType)) continue;
    try {
      setRoute(in, static_cast<unsigned int>(out));
      return;
    } catch (const COrvexException& e) {
      // A refused route is a reason to try the next output; other errors, such as an input pin out
      // of range, are passed on.
      if (e.getErrorID() != 37) throw;
    }
  }
}

unsigned int CCrossbar::getRoute(unsigned int out) const {
  testPinRange(-1, static_cast<int>(out));
  LONG in = -1;
  const HRESULT hr = crossbar_->get_IsRoutedTo(static_cast<LONG>(out), &in);
  if (FAILED(hr))
    throw COrvexException("unsigned int\tCCrossbar::getRoute( unsigned int out ) : could not retrieve value", hr, 39,
                          __FILE__, __LINE__);
  // The device's answer is checked as well, so an input number at or past the count becomes an
  // error and not a result.
  testPinRange(in, -1);
  return static_cast<unsigned int>(in);
}

unsigned int CCrossbar::getRoute(PhysicalConnectorType out_type) const {
  for (int out = 0; out < static_cast<int>(getOutputChannelCount()); ++out) {
    // The type must match exactly, not just in kind as in setRoute, and the first match decides: a
    // later output of the same type is not looked at.
    if (getOutputChannelType(out) == out_type) return getRoute(static_cast<unsigned int>(out));
  }
  throw COrvexException(
      "unsigned int\tCCrossbar::getRoute( PhysicalConnectorType out_type ) : pin for out_type not found", 39, __FILE__,
      __LINE__);
}

}  // namespace Orvex
