// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/OrvexException.h>
#include <Orvex/WindowVideoRenderer.h>

namespace Orvex {

namespace {

// The one message of every window operation.
constexpr const char* kWindowCallFailed = "CWindowVideoRenderer::setOwner( HWND hWnd ) : ->";

}  // namespace

// With the default argument the holder starts empty, and every window operation throws with
// E_POINTER until the derived class fills it.
CWindowVideoRenderer::CWindowVideoRenderer(const smart_com<IVideoWindow>& videoWindow) : m_videoWindow(videoWindow) {}

// The caller passes its own __LINE__, because all operations share one message and only the line
// tells them apart. FAILED is true for negative codes only, so S_FALSE (1) passes as success.
void CWindowVideoRenderer::check(HRESULT hr, unsigned int line) const {
  if (FAILED(hr)) throw COrvexException(kWindowCallFailed, hr, 6, __FILE__, line);
}

void CWindowVideoRenderer::setOwner(HWND hWnd) {
  // An empty window field fails like a refused call.
  const OAHWND owner = reinterpret_cast<OAHWND>(hWnd);
  // Must come first: it throws on an empty holder, so the next line can use the pointer untested.
  // If that second call fails, the new owner stays set.
  check(m_videoWindow ? m_videoWindow->put_Owner(owner) : E_POINTER, __LINE__);
  check(m_videoWindow->put_MessageDrain(owner), __LINE__);
}

void CWindowVideoRenderer::setWindowStyle(long style) {
  check(m_videoWindow ? m_videoWindow->put_WindowStyle(static_cast<LONG>(style)) : E_POINTER, __LINE__);
}

void CWindowVideoRenderer::setWindowPosition(long left, long top, long width, long height) {
  check(m_videoWindow ? m_videoWindow->SetWindowPosition(static_cast<LONG>(left), static_cast<LONG>(top),
                                                         static_cast<LONG>(width), static_cast<LONG>(height))
                      : E_POINTER,
        __LINE__);
}

void CWindowVideoRenderer::setVisible(bool visible) {
  // OATRUE is -1, not 1, so the bool is mapped rather than cast.
  check(m_videoWindow ? m_videoWindow->put_Visible(visible ? OATRUE : OAFALSE) : E_POINTER, __LINE__);
}

}  // namespace Orvex
