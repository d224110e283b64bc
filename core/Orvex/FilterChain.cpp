// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/FilterChain.h>

#include <Orvex/FilterGraph.h>
#include <Orvex/OrvexException.h>

namespace Orvex {

// Both ends start empty and the member list too, so isValid() is false until setStart() and
// setEnd() have each been given an element.
CFilterChain::CFilterChain() = default;

CFilterChain::CFilterChain(const CFilterChain& other)
    : IFilterItf(other), m_start(other.m_start), m_end(other.m_end), m_members(other.m_members) {}

CFilterChain& CFilterChain::operator=(CFilterChain& other) {
  IFilterItf::operator=(other);
  m_start = other.m_start;
  m_end = other.m_end;
  m_members = other.m_members;
  return *this;
}

CFilterChain::~CFilterChain() {
  // Members first, then the end, then the start (declaration order would do the reverse).
  m_members.clear();
  m_end = smart_ptr<IFilterItf>();
  m_start = smart_ptr<IFilterItf>();
}

void CFilterChain::setStart(const smart_ptr<IFilterItf>& element) { m_start = element; }

void CFilterChain::setEnd(const smart_ptr<IFilterItf>& element) { m_end = element; }

void CFilterChain::addFilter(const smart_ptr<IFilterItf>& element) { m_members.push_back(element); }

// Compares object addresses, so an equal but separate filter does not match. With the list A, B,
// A, removing A leaves B, A. The loop returns right after erase() because the iterator is no
// longer usable. The two ends are left as they are.
void CFilterChain::removeFilter(const smart_ptr<IFilterItf>& element) {
  for (auto it = m_members.begin(); it != m_members.end(); ++it) {
    if (it->get() == element.get()) {
      m_members.erase(it);
      return;
    }
  }
}

// The ends are tested for presence alone; their own isValid() counts just when they are members
// too. A chain with both ends set and no members is therefore valid.
bool CFilterChain::isValid() const {
  if (m_start.isNull() || m_end.isNull()) return false;
  for (const auto& member : m_members) {
    if (member.isNull() || !member->isValid()) return false;
  }
  return true;
}

std::vector<CPin> CFilterChain::getInputPins() const { return m_start ? m_start->getInputPins() : std::vector<CPin>(); }

std::vector<CPin> CFilterChain::getOutputPins() const { return m_end ? m_end->getOutputPins() : std::vector<CPin>(); }

smart_ptr<CPin> CFilterChain::getInputPin(unsigned int i) const {
  if (m_start.isNull()) throw COrvexException(15u);
  return m_start->getInputPin(i);
}

smart_ptr<CPin> CFilterChain::getOutputPin(unsigned int i) const {
  if (m_end.isNull()) throw COrvexException(15u);
  return m_end->getOutputPin(i);
}

smart_ptr<CFilterGraph> CFilterChain::getFilterGraph() const {
  return m_start ? m_start->getFilterGraph() : smart_ptr<CFilterGraph>();
}

void CFilterChain::connect() { internal_connect(); }

void CFilterChain::run() {
  for (auto& member : m_members) member->run();
}

void CFilterChain::pause() {
  for (auto& member : m_members) member->pause();
}

void CFilterChain::stop() {
  for (auto& member : m_members) member->stop();
}

// The start element speaks for the whole chain, and it is always asked with eStateQueryChain,
// whatever the caller passed.
_FilterState CFilterChain::getState(unsigned long timeout, IFilterItf::tStateQuery /*query*/) const {
  if (m_start.isNull()) return State_Stopped;
  return m_start->getState(timeout, IFilterItf::eStateQueryChain);
}

HRESULT CFilterChain::addToGraph(CFilterGraph& graph) {
  HRESULT last = S_OK;
  for (std::size_t i = 0; i < m_members.size(); ++i) {
    last = m_members[i]->addToGraph(graph);
    if (FAILED(last)) {
      // Undoes the members already added, newest first. If member 2 fails, j takes 1 and then 0;
      // if member 0 fails, the body never runs. Results of the undo are dropped so that the
      // original failure is what the caller gets.
      for (std::size_t j = i; j-- > 0;) m_members[j]->removeFromGraph(graph);
      return last;
    }
  }
  return last;
}

HRESULT CFilterChain::removeFromGraph(CFilterGraph& graph) {
  HRESULT failure = S_OK;
  for (auto& member : m_members) {
    HRESULT hr = member->removeFromGraph(graph);
    // Carries on after a failure so that one stubborn member does not keep the others in the
    // graph. A later failure replaces an earlier one, while a later success does not clear it.
    if (FAILED(hr)) failure = hr;
  }
  return failure;
}

}  // namespace Orvex
