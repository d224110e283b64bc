// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/VideoRenderer.h"

#include "filters/FrameTypes.h"
#include "filters/ShmImage.h"
#include "filters/StockClasses.h"
#include "filters/VideoWindow.h"
#include "filters/X11Display.h"

#include <platform/base/OwnedMediaType.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/graph.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace platform::detail {

namespace {

// A sample shown this long after its time counts as late.
constexpr REFERENCE_TIME kLateBy = 200'000;  // 20 ms
// The window's size until the program or the first connection gives one.
constexpr int kFirstWidth = 320;
constexpr int kFirstHeight = 240;

// A layout the renderer takes, of a size whose RGB32 frame fits a sample too.
bool describeInput(const AM_MEDIA_TYPE& mt, FrameFormat& f) {
  return describeFrame(mt, f) && frameBytes(PixelLayout::RGB32, f.width, f.height) != 0;
}

}  // namespace

struct VideoRenderer::Opened {
  std::unique_ptr<X11Display> display;
  std::string why;
};

VideoRenderer::VideoRenderer()
    : VideoRenderer([] {
        Opened opened;
        opened.display = X11Display::open(opened.why);
        return opened;
      }()) {}

VideoRenderer::VideoRenderer(Opened opened)
    : ComExtend(CLSID_VideoRenderer, opened.display ? Presentation::AtSampleTime : Presentation::Immediate, L"Input"),
      display_(std::move(opened.display)) {
  if (!display_) {
    diag::write(diag::Level::Warning, "video",
                [&] { return "no X display (" + opened.why + "): frames are taken and not shown"; });
    return;
  }
  MutexLock lock(windowMutex_);
  window_ = std::make_unique<VideoWindow>(*display_, kFirstWidth, kFirstHeight);
  image_ = std::make_unique<ShmImage>(*display_);
  if (!window_->valid()) {
    diag::write(diag::Level::Error, "video", "the X server refused the video window");
    return;
  }
  window_->setTitle(L"Video Renderer");
  if (!wake_.valid() ||
      FAILED(events_.start(
          "video events", [this](const Thread::StopToken& stop) { eventLoop(stop); }, [this] { wakeEventLoop(); }))) {
    // The window still works; exposures and input wait for the next frame or call.
    diag::write(diag::Level::Error, "video", "no event thread for the video window");
  }
}

VideoRenderer::~VideoRenderer() {
  events_.requestStop();
  events_.join();
  diag::write(diag::Level::Info, "video", [&] {
    return std::to_string(presented_.load()) + " frames shown, " + std::to_string(late_.load()) + " of them late";
  });
  MutexLock lock(windowMutex_);
  image_.reset();   // before the window it is drawn on
  window_.reset();  // before the connection (display_ goes with the members)
}

void VideoRenderer::wakeEventLoop() noexcept { wake_.signal(); }

void VideoRenderer::eventLoop(const Thread::StopToken& stop) {
  pollfd fds[2] = {{display_->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  while (!stop.stopRequested()) {
    bool post = false;
    {
      MutexLock lock(windowMutex_);
      post = pumpLocked();
    }
    if (post) postAbortOnce();
    // A broken connection stays readable for ever: nothing is left to wait for.
    if (display_->dead()) return;
    // Whoever else reads the connection (a draw, a call) pumps before it lets go of the
    // lock, so an event read off the socket there is never left waiting for this poll.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) {
      // The server went away. The last pump lets Xlib find that out (the connection is then
      // dead and the loss is posted); either way this thread has nothing more to do.
      {
        MutexLock lock(windowMutex_);
        post = pumpLocked();
      }
      if (post) postAbortOnce();
      if (!display_->dead()) diag::write(diag::Level::Error, "video", "the connection to the X server hung up");
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) wake_.drain();
  }
}

bool VideoRenderer::pumpLocked() {
  if (!window_) return false;
  bool ended = false;
  for (;;) {
    const VideoWindow::Pumped pumped = window_->pump();
    ended = ended || pumped.lost || pumped.closed;
    if (!(pumped.exposed && drawn_ && window_->valid())) break;
    image_->put(window_->id(), window_->gc());
    window_->checkLost();  // its sync may have read events: they are handled before the lock goes
    if (!window_->eventsQueued()) break;
  }
  return ended;
}

void VideoRenderer::postAbortOnce() {
  if (abortPosted_.exchange(true)) return;
  diag::write(diag::Level::Info, "video", "the video window was closed or lost");
  // A broken connection reports as a lost window: the program's answer (stop, or go on
  // without the picture) is the same.
  notifyEvent(EC_USERABORT, 0, 0);
}

template <class Change>
HRESULT VideoRenderer::withWindow(Change&& change) {
  if (!display_) return E_FAIL;
  HRESULT hr = S_OK;
  bool post = false;
  {
    MutexLock lock(windowMutex_);
    if (!window_ || window_->id() == 0) return E_FAIL;
    hr = change(*window_);
    post = pumpLocked();
  }
  if (post) postAbortOnce();
  return hr;
}

HRESULT VideoRenderer::put_Owner(OAHWND owner) {
  return withWindow([&](VideoWindow& w) { return w.setOwner(static_cast<Window>(owner)); });
}

HRESULT VideoRenderer::get_Owner(OAHWND* owner) {
  if (owner == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *owner = static_cast<OAHWND>(w.owner());
    return S_OK;
  });
}

HRESULT VideoRenderer::put_MessageDrain(OAHWND drain) {
  return withWindow([&](VideoWindow& w) { return w.setDrain(static_cast<Window>(drain)); });
}

HRESULT VideoRenderer::get_MessageDrain(OAHWND* drain) {
  if (drain == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *drain = static_cast<OAHWND>(w.drain());
    return S_OK;
  });
}

HRESULT VideoRenderer::put_WindowStyle(LONG style) {
  return withWindow([&](VideoWindow& w) { return w.setStyle(style); });
}

HRESULT VideoRenderer::get_WindowStyle(LONG* style) {
  if (style == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *style = w.style();
    return S_OK;
  });
}

HRESULT VideoRenderer::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
  bool chosen = false;
  const HRESULT hr = withWindow([&](VideoWindow& w) {
    const HRESULT set = w.setPosition(left, top, width, height);
    chosen = set == S_OK;
    return set;
  });
  if (chosen) {
    MutexLock lock(windowMutex_);
    positionChosen_ = true;
  }
  return hr;
}

HRESULT VideoRenderer::GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) {
  if (left == nullptr || top == nullptr || width == nullptr || height == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *left = w.left();
    *top = w.top();
    *width = w.width();
    *height = w.height();
    return S_OK;
  });
}

HRESULT VideoRenderer::put_Visible(OABOOL visible) {
  if (visible != OATRUE && visible != OAFALSE) return E_INVALIDARG;
  bool chosen = false;
  const HRESULT hr = withWindow([&](VideoWindow& w) {
    const HRESULT set = w.setVisible(visible == OATRUE);
    chosen = set == S_OK;
    return set;
  });
  if (chosen) {
    MutexLock lock(windowMutex_);
    visibleChosen_ = true;
  }
  return hr;
}

HRESULT VideoRenderer::get_Visible(OABOOL* visible) {
  if (visible == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *visible = w.visible() ? OATRUE : OAFALSE;
    return S_OK;
  });
}

HRESULT VideoRenderer::get_Width(LONG* width) {
  if (width == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *width = w.width();
    return S_OK;
  });
}

HRESULT VideoRenderer::get_Height(LONG* height) {
  if (height == nullptr) return E_POINTER;
  return withWindow([&](VideoWindow& w) {
    *height = w.height();
    return S_OK;
  });
}

HRESULT VideoRenderer::checkMediaType(const AM_MEDIA_TYPE& mt) {
  FrameFormat f;
  return describeInput(mt, f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT VideoRenderer::onStateChange(FILTER_STATE from, FILTER_STATE to) {
  if (!display_) return S_OK;
  if (from == State_Stopped && to == State_Paused) {
    FrameFormat f;
    const bool known = describeInput(inputPin()->mediaType(), f);
    const std::wstring title = name();
    MutexLock lock(windowMutex_);
    if (!known) return S_OK;  // unconnected: nothing will come
    if (!scaler_.prepare(f.layout, f.order, f.width, f.height)) return E_OUTOFMEMORY;
    if (window_ && window_->valid()) {
      // A window the program did not place takes the video's size and shows itself.
      if (!positionChosen_) window_->setPosition(window_->left(), window_->top(), f.width, f.height);
      if (window_->owner() == 0 && !title.empty()) window_->setTitle(title);
      if (!visibleChosen_) window_->setVisible(true);
    }
    imageFailed_ = false;
    pumpLocked();
  } else if (to == State_Stopped) {
    diag::write(diag::Level::Info, "video", [&] {
      return std::to_string(presented_.load()) + " frames shown so far, " + std::to_string(late_.load()) + " late";
    });
  }
  return S_OK;
}

HRESULT VideoRenderer::render(IMediaSample* sample) {
  if (!display_) return S_OK;
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  REFERENCE_TIME now = 0;
  if (sample->GetTime(&start, &end) == S_OK && streamTime(now) && now - start > kLateBy) late_.fetch_add(1);
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return S_OK;
  const auto length = static_cast<std::size_t>(std::max<LONG>(sample->GetActualDataLength(), 0));
  bool post = false;
  {
    MutexLock lock(windowMutex_);
    // A short frame (a device that delivered less) is dropped, not fatal to the stream.
    if (window_ && window_->valid() && window_->visible() && length >= scaler_.inputBytes() &&
        scaler_.inputBytes() > 0) {
      std::string why;
      const unsigned madeBefore = image_->made();
      if (!image_->prepare(window_->width(), window_->height(), why)) {
        if (!imageFailed_) {
          imageFailed_ = true;
          diag::write(diag::Level::Error, "video", [&] { return "frames are not shown: " + why; });
        }
      } else {
        if (image_->made() != madeBefore) {
          const ShmImage& image = *image_;  // the lambda does not see the lock
          diag::write(diag::Level::Debug, "video", [&] {
            return "image " + std::to_string(image.width()) + "x" + std::to_string(image.height()) +
                   (image.shared() ? " in shared memory" : " in process memory");
          });
        }
        if (scaler_.draw(data, image_->pixels(), image_->stride(), image_->width(), image_->height())) {
          image_->put(window_->id(), window_->gc());
          // The sync also makes the pixels ours again before the next frame is written.
          if (!window_->checkLost()) {
            drawn_ = true;
            presented_.fetch_add(1);
          }
        }
      }
    }
    post = pumpLocked();
  }
  if (post) postAbortOnce();
  return S_OK;
}

}  // namespace platform::detail

namespace platform {

detail::BuiltinClass detail::videoRendererClass() {
  RegisteredPin in;
  in.rendered = true;
  for (const GUID* subtype : {&MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_YUY2, &MEDIASUBTYPE_UYVY,
                              &MEDIASUBTYPE_I420, &MEDIASUBTYPE_NV12}) {
    in.mediaTypes.emplace_back(MEDIATYPE_Video, *subtype);
  }
  // MERIT_DO_NOT_USE: a program places the renderer itself (a window appears); the
  // intelligent connect never ends a branch with it on its own.
  return {CLSID_VideoRenderer, L"Video Renderer", engineFactory<VideoRenderer>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in}}};
}

}  // namespace platform
