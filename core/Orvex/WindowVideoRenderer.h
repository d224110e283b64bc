// SPDX-License-Identifier: LGPL-2.1-or-later
// CWindowVideoRenderer: the window operations of IVideoWindowRenderer on the platform's
// IVideoWindow; the filter (slots 6 and 7) is the derived class's.
#pragma once

#include <platform/export.h>
#include <platform/videowindow.h>

#include <Orvex/VideoWindowRenderer.h>
#include <Orvex/smart_com.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CWindowVideoRenderer : public IVideoWindowRenderer {
 public:
  // Each operation is one IVideoWindow call; a failure throws COrvexException error 6 with
  // the message "CWindowVideoRenderer::setOwner( HWND hWnd ) : ->" and the result code.
  // IVideoWindow::put_Owner, then put_MessageDrain, both with hWnd.
  void setOwner(HWND hWnd) override;
  // IVideoWindow::put_WindowStyle.
  void setWindowStyle(long style) override;
  // IVideoWindow::SetWindowPosition.
  void setWindowPosition(long left, long top, long width, long height) override;
  // IVideoWindow::put_Visible with OATRUE or OAFALSE.
  void setVisible(bool visible) override;

 protected:
  explicit CWindowVideoRenderer(const smart_com<IVideoWindow>& videoWindow = smart_com<IVideoWindow>());

  smart_com<IVideoWindow> m_videoWindow;  // filled by the derived class

 private:
  void check(HRESULT hr, unsigned int line) const;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
