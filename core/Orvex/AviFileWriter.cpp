// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/AviFileWriter.h>

#include <Orvex/Pin.h>

namespace Orvex {

// Builds a two-filter chain in which the multiplexer takes the input and feeds the file writer.
// Both filters are added to the base chain and also kept as typed members, so that the filename
// and interleaving calls reach the right one. internal_connect joins the two; run and stop act on
// the multiplexer alone, while pause goes through the base chain.
CAviFileWriter::CAviFileWriter()
    : m_fileWriter(new CFilewriterFilter()), m_multiplexer(new CFilter(CLSID_AviDest, std::wstring())) {
  addFilter(m_fileWriter);
  addFilter(m_multiplexer);
  setStart(m_multiplexer);
  setEnd(m_fileWriter);
}

CAviFileWriter::CAviFileWriter(const CAviFileWriter& other)
    : CFilterChain(other), m_fileWriter(other.m_fileWriter), m_multiplexer(other.m_multiplexer) {}

CAviFileWriter& CAviFileWriter::operator=(CAviFileWriter& other) {
  if (this == &other) return *this;
  // The base part and both members must change together, or the chain would hold one pair of
  // filters while the setters changed another.
  CFilterChain::operator=(other);
  m_fileWriter = other.m_fileWriter;
  m_multiplexer = other.m_multiplexer;
  return *this;
}

CAviFileWriter::~CAviFileWriter() = default;

void CAviFileWriter::setFilename(const std::wstring& name) { m_fileWriter->setFilename(name); }

std::wstring CAviFileWriter::getFilename() const { return m_fileWriter->getFilename(); }

void CAviFileWriter::setInterleaveMode(InterleavingMode mode) {
  smart_com<IConfigInterleaving> config;
  m_multiplexer->get()->QueryInterface(IID_IConfigInterleaving, config.putVoid());
  // The query's result code is not looked at; a null pointer tells that the interface is not
  // offered.
  if (!config.isNull()) config->put_Mode(mode);
}

void CAviFileWriter::run() { m_multiplexer->run(); }

void CAviFileWriter::pause() { CFilterChain::pause(); }

void CAviFileWriter::stop() { m_multiplexer->pause(); }

void CAviFileWriter::internal_connect() {
  smart_ptr<CPin> out = m_multiplexer->getOutputPin(0);
  smart_ptr<CPin> in = m_fileWriter->getInputPin(0);
  out->connect(*in);
}

}  // namespace Orvex
