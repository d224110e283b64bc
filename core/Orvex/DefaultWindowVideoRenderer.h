// SPDX-License-Identifier: LGPL-2.1-or-later
// CDefaultWindowVideoRenderer: what CreateRenderer makes — the platform's video renderer,
// optionally behind the overlay mixer, as one filter chain with the window operations.
#pragma once

#include <platform/export.h>

#include <Orvex/Filter.h>
#include <Orvex/FilterChain.h>
#include <Orvex/WindowVideoRenderer.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CDefaultWindowVideoRenderer : public CWindowVideoRenderer, public CFilterChain {
 public:
  // Makes the video renderer (CLSID_VideoRenderer) and takes its IVideoWindow; with bit 0
  // of caps set, the overlay mixer too, as the chain's start. Errors of the filters'
  // creation pass through; a renderer without IVideoWindow throws COrvexException with
  // the failing result code as its error number.
  explicit CDefaultWindowVideoRenderer(const VideoWindowRendererCaps& caps);
  // Releases the renderer, then the overlay mixer; then the chain and the window go.
  ~CDefaultWindowVideoRenderer() override;
  CDefaultWindowVideoRenderer(const CDefaultWindowVideoRenderer&) = delete;
  CDefaultWindowVideoRenderer& operator=(const CDefaultWindowVideoRenderer&) = delete;

  // Ignored.
  void setParameter(unsigned long value) override;
  // The CFilterChain part.
  IFilterItf* getFilter() override;

 protected:
  // With the overlay mixer: its output pin 0 to the renderer's input pin 0. Otherwise
  // nothing.
  void internal_connect() override;

 private:
  smart_ptr<CFilter> m_overlayMixer;  // empty unless the caps ask for it
  smart_ptr<CFilter> m_videoRenderer;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
