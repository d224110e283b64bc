// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/DefaultWindowVideoRenderer.h>
#include <Orvex/OrvexException.h>
#include <Orvex/logutil.h>

#include <ostream>

namespace Orvex {

// Builds the platform's video renderer and, for caps bit 0, an overlay mixer in front of it, as
// one filter chain. The window base starts with an empty interface, which the body fills from the
// renderer. The renderer ends the chain and also starts it when there is no mixer. CreateRenderer
// is the factory that logs a failed construction; internal_connect later joins mixer and renderer.
CDefaultWindowVideoRenderer::CDefaultWindowVideoRenderer(const VideoWindowRendererCaps& caps)
    : CWindowVideoRenderer(smart_com<IVideoWindow>()), CFilterChain() {
  m_videoRenderer = make_smart<CFilter>(CLSID_VideoRenderer, std::wstring());
  const HRESULT hr = m_videoRenderer->get()->QueryInterface(IID_IVideoWindow, m_videoWindow.putVoid());
  if (FAILED(hr)) throw COrvexException(static_cast<unsigned int>(hr));
  addFilter(m_videoRenderer);
  setEnd(m_videoRenderer);
  if ((caps.flags & 0x1) != 0) {
    m_overlayMixer = make_smart<CFilter>(CLSID_OverlayMixer, std::wstring());
    addFilter(m_overlayMixer);
    setStart(m_overlayMixer);
  } else {
    setStart(m_videoRenderer);
  }
}

CDefaultWindowVideoRenderer::~CDefaultWindowVideoRenderer() {
  m_videoRenderer = smart_ptr<CFilter>();
  m_overlayMixer = smart_ptr<CFilter>();
}

void CDefaultWindowVideoRenderer::setParameter(unsigned long /*value*/) {}

IFilterItf* CDefaultWindowVideoRenderer::getFilter() { return static_cast<CFilterChain*>(this); }

void CDefaultWindowVideoRenderer::internal_connect() {
  // CFilter::connect looks up the mixer's graph, so the chain must be in a graph by now or error
  // 17 is thrown.
  if (m_overlayMixer) m_overlayMixer->connect(0, *m_videoRenderer, 0);
}

smart_ptr<IVideoWindowRenderer> CreateRenderer(const VideoWindowRendererCaps& caps) {
  try {
    return smart_ptr<IVideoWindowRenderer>(new CDefaultWindowVideoRenderer(caps));
  } catch (const COrvexException& e) {
    logutil& log = logutil::getInstance();
    for (std::wostream* stream : {log.getFile(), log.getTrace()}) {
      if (stream == nullptr) continue;
      *stream << L"Creating default VideoRenderer failed : " << e;
      stream->flush();
    }
    // The caller still gets the original exception; logging does not replace it.
    throw;
  }
}

}  // namespace Orvex
