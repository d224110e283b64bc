// SPDX-License-Identifier: LGPL-2.1-or-later
// CAviFileWriter: the chain AVI multiplexer -> file writer that turns video into an AVI file.
#pragma once

#include <Orvex/FilewriterFilter.h>
#include <Orvex/Filter.h>
#include <Orvex/FilterChain.h>
#include <Orvex/smart_ptr.h>

#include <platform/export.h>
#include <platform/recording.h>

#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// A filter chain of a CLSID_AviDest multiplexer (the start: its input pins are the chain's)
// and a CFilewriterFilter (the end), listed file writer first. Copies share both filters.
//
// Finishing a file: stop the graph (CFilterGraph::stopGraph). The graph stops the source,
// then the multiplexer, which writes the index and the header's sizes, then the file writer,
// which syncs and closes the file. The chain's own stop() only pauses the multiplexer: the
// file stays open and unfinished. A file cut short (a crash, a full disk) keeps its frames;
// docs/platform/recording.md says how to read it.
class CAviFileWriter : public CFilterChain {
 public:
  // Makes both filters (their construction errors pass through) and the chain.
  CAviFileWriter();
  CAviFileWriter(const CAviFileWriter& other);
  CAviFileWriter& operator=(CAviFileWriter& other);
  ~CAviFileWriter() override;

  // The file writer's setFilename / getFilename, with their exceptions.
  void setFilename(const std::wstring& name);
  std::wstring getFilename() const;
  // IConfigInterleaving::put_Mode of the multiplexer; nothing is reported (the mode is kept
  // only while the multiplexer is stopped, and nothing happens when it offers no
  // IConfigInterleaving).
  void setInterleaveMode(InterleavingMode mode);

  // Runs the multiplexer only (start time 0).
  void run() override;
  // Pauses every filter of the chain: file writer, then multiplexer.
  void pause() override;
  // Pauses the multiplexer only; the file writer keeps its state.
  void stop() override;

 protected:
  // Connects the multiplexer's output pin 0 to the file writer's input pin 0 (CPin::connect
  // and its errors).
  void internal_connect() override;

 private:
  smart_ptr<CFilewriterFilter> m_fileWriter;
  smart_ptr<CFilter> m_multiplexer;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
