// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/emulator/EmulatedDevice.h"

#include "devices/v4l2/emulator/RawCalls.h"

#include <fcntl.h>
#include <linux/version.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace platform::v4l2::emu {

namespace {

// The copy stops at N - 1 bytes over a zeroed field, so the text always ends in a NUL and no stale
// bytes stay behind it. A 20-character driver name in the 16-byte driver field keeps its first 15
// characters.
template <std::size_t N>
void copyText(__u8 (&out)[N], const std::string& text) {
  std::memset(out, 0, N);
  std::memcpy(out, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N>
void copyText(char (&out)[N], const std::string& text) {
  std::memset(out, 0, N);
  std::memcpy(out, text.data(), std::min(text.size(), N - 1));
}

// Supplies the description for a format that has none of its own; a FOURCC outside this list is
// spelled out by its characters.
std::string formatName(std::uint32_t fourcc) {
  switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
      return "YUYV 4:2:2";
    case V4L2_PIX_FMT_UYVY:
      return "UYVY 4:2:2";
    case V4L2_PIX_FMT_MJPEG:
      return "Motion-JPEG";
    case V4L2_PIX_FMT_NV12:
      return "Y/CbCr 4:2:0";
    case V4L2_PIX_FMT_YUV420:
      return "Planar YUV 4:2:0";
    case V4L2_PIX_FMT_GREY:
      return "8-bit Greyscale";
    case V4L2_PIX_FMT_BGR24:
      return "24-bit BGR 8-8-8";
    case V4L2_PIX_FMT_H264:
      return "H.264";
    default:
      return "FOURCC " + fourccText(fourcc);
  }
}

// A zero denominator yields 0.0 rather than a division by zero. The result is used just to compare
// intervals, not to store them.
double seconds(Fraction f) { return f.denominator == 0 ? 0.0 : static_cast<double>(f.numerator) / f.denominator; }

// Clamps first, then rounds to the nearest step counted from min, a half going up. With min 16,
// max 1920 and step 16, 650 gives 16 + (634 + 8) / 16 * 16 = 656. When the range is no whole
// number of steps the rounding can pass max, and one step is taken back: min 10, max 25, step 10
// turns 25 into 30 and then 20.
std::uint32_t roundToStep(std::uint32_t v, std::uint32_t min, std::uint32_t max, std::uint32_t step) {
  v = std::clamp(v, min, max);
  if (step == 0) return v;
  std::uint32_t r = min + (v - min + step / 2) / step * step;
  if (r > max) r -= step;
  return r;
}

// 25 or 30000/1001 frames a second, from the standard.
v4l2_fract framePeriod(v4l2_std_id id) {
  if (id & V4L2_STD_525_60) return {1001, 30000};
  return {1, 25};
}

// The numerator is widened before the multiplication, which would overflow 32 bits. 1/30 becomes
// 33333333 ns. A zero on either side falls back to 33 ms, so the producer's schedule always moves
// forward.
std::chrono::nanoseconds durationOf(Fraction f) {
  if (f.denominator == 0 || f.numerator == 0) return std::chrono::milliseconds(33);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(f.numerator) * 1000000000LL / f.denominator);
}

// The requests dispatch() answers.
bool known(unsigned long request) {
  // Read just for calls with a null argument, to choose between EFAULT and ENOTTY. A request added
  // to dispatch() has to be added here too, or it would answer ENOTTY in that case. VIDIOC_DQBUF
  // belongs in the list although ioctl() takes it before dispatch().
  static constexpr unsigned long kKnown[] = {
      VIDIOC_QUERYCAP,        VIDIOC_G_PRIORITY,
      VIDIOC_S_PRIORITY,      VIDIOC_ENUM_FMT,
      VIDIOC_ENUM_FRAMESIZES, VIDIOC_ENUM_FRAMEINTERVALS,
      VIDIOC_G_FMT,           VIDIOC_TRY_FMT,
      VIDIOC_S_FMT,           VIDIOC_G_PARM,
      VIDIOC_S_PARM,          VIDIOC_ENUMINPUT,
      VIDIOC_G_INPUT,         VIDIOC_S_INPUT,
      VIDIOC_ENUMSTD,         VIDIOC_G_STD,
      VIDIOC_QUERYSTD,        VIDIOC_S_STD,
      VIDIOC_QUERYCTRL,       VIDIOC_QUERY_EXT_CTRL,
      VIDIOC_QUERYMENU,       VIDIOC_G_CTRL,
      VIDIOC_S_CTRL,          VIDIOC_G_EXT_CTRLS,
      VIDIOC_TRY_EXT_CTRLS,   VIDIOC_S_EXT_CTRLS,
      VIDIOC_SUBSCRIBE_EVENT, VIDIOC_UNSUBSCRIBE_EVENT,
      VIDIOC_DQEVENT,         VIDIOC_REQBUFS,
      VIDIOC_QUERYBUF,        VIDIOC_QBUF,
      VIDIOC_DQBUF,           VIDIOC_STREAMON,
      VIDIOC_STREAMOFF,
  };
  return std::find(std::begin(kKnown), std::end(kKnown), request) != std::end(kKnown);
}

}  // namespace

// Brings the device to the state of a freshly opened driver before its thread runs: the first
// format at its first or nearest-to-640x480 size, an interval close to 1/30 and a standard of the
// first input. controls_ is built from description_, because the parameter has been moved from by
// then; description_ must therefore be declared before it.
EmulatedDevice::EmulatedDevice(DeviceDescription description)
    : description_(std::move(description)), controls_(description_.controls) {
  MutexLock lock(mutex_);
  silent_ = description_.silent;
  pacing_ = description_.pacing;
  if (!description_.formats.empty()) {
    const Format& f = description_.formats.front();
    std::uint32_t w = 640, h = 480;
    if (f.sizeKind == SizeKind::Discrete && !f.sizes.empty()) {
      w = f.sizes.front().width;
      h = f.sizes.front().height;
    } else if (f.sizeKind != SizeKind::Discrete) {
      w = roundToStep(640, f.range.minWidth, f.range.maxWidth, f.range.stepWidth);
      h = roundToStep(480, f.range.minHeight, f.range.maxHeight, f.range.stepHeight);
    }
    pix_ = adjust(f.fourcc, w, h);
    // Comes after pix_ is settled, since a frame size may bring its own list of intervals.
    interval_ = adjustInterval(pix_, {1, 30});
  }
  if (!description_.inputs.empty() && description_.inputs.front().standards != 0)
    for (const Standard& s : description_.standards)
      if (s.id & description_.inputs.front().standards) {
        // The first listed standard that shares a bit with the input wins, so the order in the
        // description decides the default.
        standard_ = s.id;
        break;
      }
  // produceLoop() begins by taking the mutex held here, so it cannot see a half-built device. The
  // second callback wakes both conditions because the loop sleeps on idle_ when pacing is OnDemand
  // and on changed_ otherwise, and it looks at the stop token only between waits.
  producer_.start(
      "v4l2-emu", [this](const Thread::StopToken& stop) { produceLoop(stop); },
      [this] {
        MutexLock wake(mutex_);
        changed_.notifyAll();
        idle_.notifyAll();
      });
}

// The thread is joined before the mutex is taken: it needs that mutex to come out of its wait, so
// joining with the lock held would deadlock. After the join nothing else writes into the buffers,
// and they can be unmapped.
EmulatedDevice::~EmulatedDevice() {
  producer_.requestStop();
  producer_.join();
  MutexLock lock(mutex_);
  freeBuffers();
  for (auto& [fd, file] : files_) raw::close(fd);
  files_.clear();
}

// --- open files ---

int EmulatedDevice::open(int flags) {
  MutexLock lock(mutex_);
  if (unplugged_) {
    errno = ENODEV;
    return -1;
  }
  // An eventfd stands in for the device node, so the caller gets a real descriptor that poll() and
  // fcntl() accept. O_NONBLOCK is carried over because dqbuf() reads it back from the descriptor.
  const int fd = ::eventfd(0, EFD_CLOEXEC | ((flags & O_NONBLOCK) ? EFD_NONBLOCK : 0));
  if (fd < 0) return -1;
  files_[fd] = OpenFile{};
  // A new file on an idle device counts as ready, as polling it reports an error, so its eventfd
  // is made readable at once.
  refreshSignals();
  return fd;
}

// Closing the file that owns the buffers ends the stream and frees them; closing another file
// leaves the stream alone. The final notification lets a DQBUF blocked on this descriptor find its
// file gone and return EINVAL.
int EmulatedDevice::close(int fd) {
  MutexLock lock(mutex_);
  auto it = files_.find(fd);
  if (it == files_.end()) {
    errno = EBADF;
    return -1;
  }
  if (fd == owner_) {
    stopStreaming();
    freeBuffers();
  }
  files_.erase(it);
  raw::close(fd);
  changed_.notifyAll();
  return 0;
}

bool EmulatedDevice::owns(int fd) const {
  MutexLock lock(mutex_);
  return files_.count(fd) != 0;
}

int EmulatedDevice::openCount() const {
  MutexLock lock(mutex_);
  return static_cast<int>(files_.size());
}

// Works out the poll() result from the device state, not from the eventfd. Error bits are reported
// whether asked for or not, as poll() does, while readable and priority bits are masked with the
// requested events. readyLocked() has to be true whenever this can return something, or a sleeping
// poll would miss it.
short EmulatedDevice::pollEvents(int fd, short events) const {
  MutexLock lock(mutex_);
  if (files_.count(fd) == 0) return POLLNVAL;
  // A node that is gone also reports an event, so a wait for events alone wakes too.
  if (unplugged_) return static_cast<short>(POLLERR | POLLHUP | (events & POLLPRI));
  // As the kernel's buffer queue: an error while not streaming or while the driver holds no
  // buffer, readable while a finished one waits.
  auto out = static_cast<short>(files_.at(fd).events.empty() ? 0 : events & POLLPRI);
  if (!streaming_ || (queued_.empty() && done_.empty())) return static_cast<short>(out | POLLERR);
  if (frameReady()) out = static_cast<short>(out | (events & (POLLIN | POLLRDNORM)));
  return out;
}

// With OnDemand pacing a queued buffer already counts as a frame, since the DQBUF that takes it
// also fills it. A silent device never offers one that way, but frames finished earlier can still
// be taken.
bool EmulatedDevice::frameReady() const {
  return !done_.empty() || (pacing_ == Pacing::OnDemand && streaming_ && !silent_ && !queued_.empty());
}

// Tells whether a waiter on this file has something to wake for, errors included. It is the
// condition that refreshSignals() mirrors onto the eventfd.
bool EmulatedDevice::readyLocked(const OpenFile& file) const {
  return unplugged_ || !streaming_ || (queued_.empty() && done_.empty()) || frameReady() || !file.events.empty();
}

// Uses each eventfd as a level: one write makes it readable, one read drains it. It has to run
// after changes to the state that readyLocked() looks at, with the mutex held.
void EmulatedDevice::refreshSignals() {
  for (auto& [fd, file] : files_) {
    const bool ready = readyLocked(file);
    // Acting just on a change keeps the counter at 0 or 1. It also keeps the read below from
    // blocking: a blocking eventfd with a zero counter would hang here with the mutex held.
    if (file.signalled == ready) continue;
    if (ready) {
      const std::uint64_t one = 1;
      if (::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one)) file.signalled = true;
    } else {
      std::uint64_t count = 0;
      if (::read(fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) file.signalled = false;
    }
  }
}

// --- ioctls ---

int EmulatedDevice::ioctl(int fd, unsigned long request, void* arg) {
  MutexLock lock(mutex_);
  if (files_.count(fd) == 0) {
    errno = EBADF;
    return -1;
  }
  if (unplugged_) {
    errno = ENODEV;
    return -1;
  }
  if (request == VIDIOC_LOG_STATUS) return 0;  // nothing to log; the only call without an argument
  if (arg == nullptr) {
    // The kernel answers an unknown request before looking at its argument.
    errno = known(request) ? EFAULT : ENOTTY;
    return -1;
  }
  int err = 0;
  // DQBUF may have to sleep until a frame is done, so it alone gets the lock, which its wait
  // releases for the producer and other callers.
  if (request == VIDIOC_DQBUF)
    err = dqbuf(fd, *static_cast<v4l2_buffer*>(arg), lock);
  else
    err = dispatch(fd, request, arg);
  // Runs after failed calls too, and before errno is set, because its own read() and write() could
  // overwrite errno.
  refreshSignals();
  if (err != 0) {
    errno = err;
    return -1;
  }
  return 0;
}

// Returns 0 or an errno value, which ioctl() turns into the -1 and errno of a system call. The
// mutex is held and fd is known to be open. Capabilities and priority are answered by every kind
// of node; the rest needs a capture node.
int EmulatedDevice::dispatch(int fd, unsigned long request, void* arg) {
  const bool isCapture = (description_.capabilities & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) != 0;
  switch (request) {
    case VIDIOC_QUERYCAP:
      return queryCap(*static_cast<v4l2_capability*>(arg));
    case VIDIOC_G_PRIORITY: {
      std::uint32_t highest = V4L2_PRIORITY_UNSET;
      for (const auto& [f, file] : files_) highest = std::max(highest, file.priority);
      *static_cast<std::uint32_t*>(arg) = highest;
      return 0;
    }
    case VIDIOC_S_PRIORITY: {
      const std::uint32_t p = *static_cast<std::uint32_t*>(arg);
      // Accepts background, interactive and record, the values 1 to 3.
      if (p == V4L2_PRIORITY_UNSET || p > V4L2_PRIORITY_RECORD) return EINVAL;
      // A file below the highest priority cannot change its own: while one file holds record (3),
      // an interactive one (2) gets EBUSY and cannot raise itself.
      if (int err = checkPriority(fd)) return err;
      files_[fd].priority = p;
      return 0;
    }
    default:
      break;
  }
  if (!isCapture) return ENOTTY;
  switch (request) {
    case VIDIOC_ENUM_FMT:
      return enumFormat(*static_cast<v4l2_fmtdesc*>(arg));
    case VIDIOC_ENUM_FRAMESIZES:
      return enumFrameSizes(*static_cast<v4l2_frmsizeenum*>(arg));
    case VIDIOC_ENUM_FRAMEINTERVALS:
      return enumFrameIntervals(*static_cast<v4l2_frmivalenum*>(arg));
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
      return format(request, *static_cast<v4l2_format*>(arg));
    case VIDIOC_S_FMT:
      // Requests that change the shared device go through checkPriority() first; the get, try and
      // enumerate requests do not. QBUF and DQBUF have no such check and depend on buffer
      // ownership instead.
      if (int err = checkPriority(fd)) return err;
      return format(request, *static_cast<v4l2_format*>(arg));
    case VIDIOC_G_PARM:
      return parm(request, *static_cast<v4l2_streamparm*>(arg));
    case VIDIOC_S_PARM:
      if (int err = checkPriority(fd)) return err;
      return parm(request, *static_cast<v4l2_streamparm*>(arg));
    case VIDIOC_ENUMINPUT:
    case VIDIOC_G_INPUT:
      return input(request, arg);
    case VIDIOC_S_INPUT:
      if (int err = checkPriority(fd)) return err;
      return input(request, arg);
    case VIDIOC_ENUMSTD:
    case VIDIOC_G_STD:
    case VIDIOC_QUERYSTD:
      return standard(request, arg);
    case VIDIOC_S_STD:
      if (int err = checkPriority(fd)) return err;
      return standard(request, arg);
    case VIDIOC_QUERYCTRL:
      return controls_.queryControl(*static_cast<v4l2_queryctrl*>(arg));
    case VIDIOC_QUERY_EXT_CTRL:
      return controls_.queryExtControl(*static_cast<v4l2_query_ext_ctrl*>(arg));
    case VIDIOC_QUERYMENU:
      return controls_.queryMenu(*static_cast<v4l2_querymenu*>(arg));
    case VIDIOC_G_CTRL:
      return controls_.getControl(*static_cast<v4l2_control*>(arg));
    case VIDIOC_S_CTRL: {
      if (int err = checkPriority(fd)) return err;
      // Events come from comparing snapshots, not from the request, so a control whose flags or
      // value changed as a side effect of this write is announced as well. A failed write queues
      // nothing.
      const auto before = controls_.snapshot();
      const int err = controls_.setControl(*static_cast<v4l2_control*>(arg));
      if (err == 0) queueControlEvents(before, fd);
      return err;
    }
    case VIDIOC_SUBSCRIBE_EVENT:
    case VIDIOC_UNSUBSCRIBE_EVENT:
    case VIDIOC_DQEVENT:
      return event(fd, request, arg);
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
      return controls_.extControls(request, *static_cast<v4l2_ext_controls*>(arg));
    case VIDIOC_S_EXT_CTRLS: {
      if (int err = checkPriority(fd)) return err;
      const auto before = controls_.snapshot();
      const int err = controls_.extControls(request, *static_cast<v4l2_ext_controls*>(arg));
      if (err == 0) queueControlEvents(before, fd);
      return err;
    }
    case VIDIOC_REQBUFS:
      if (int err = checkPriority(fd)) return err;
      return reqbufs(fd, *static_cast<v4l2_requestbuffers*>(arg));
    case VIDIOC_QUERYBUF:
      return querybuf(*static_cast<v4l2_buffer*>(arg));
    case VIDIOC_QBUF:
      return qbuf(fd, *static_cast<v4l2_buffer*>(arg));
    case VIDIOC_STREAMON:
      if (int err = checkPriority(fd)) return err;
      return streamOn(fd, *static_cast<std::uint32_t*>(arg));
    case VIDIOC_STREAMOFF:
      if (int err = checkPriority(fd)) return err;
      return streamOff(fd, *static_cast<std::uint32_t*>(arg));
    default:
      return ENOTTY;
  }
}

// Handles the events of one open file: its subscriptions, queue and sequence numbers are not
// shared with other files. DQEVENT answers ENOENT at once on an empty queue, on a blocking file
// too.
int EmulatedDevice::event(int fd, unsigned long request, void* arg) {
  OpenFile& file = files_.at(fd);
  if (request == VIDIOC_DQEVENT) {
    if (file.events.empty()) return ENOENT;
    auto& out = *static_cast<v4l2_event*>(arg);
    out = file.events.front();
    file.events.pop_front();
    // Counted after the pop, so it tells how many remain: with two events waiting the first one
    // reports 1. The sequence number is given out here as well, so events merged while waiting
    // leave no gaps.
    out.pending = static_cast<std::uint32_t>(file.events.size());
    out.sequence = file.eventSequence++;
    ::clock_gettime(CLOCK_MONOTONIC, &out.timestamp);
    return 0;
  }
  auto& sub = *static_cast<v4l2_event_subscription*>(arg);
  if (request == VIDIOC_UNSUBSCRIBE_EVENT) {
    if (sub.type == V4L2_EVENT_ALL) {
      file.subscriptions.clear();
      file.events.clear();
      return 0;
    }
    // Other event types cannot be subscribed below, so there is nothing to remove and the call
    // succeeds.
    if (sub.type != V4L2_EVENT_CTRL) return 0;
    file.subscriptions.erase(sub.id);
    // Events already waiting go with the subscription. Matching on the id is enough because the
    // queue holds nothing but control events.
    std::erase_if(file.events, [&](const v4l2_event& e) { return e.id == sub.id; });
    return 0;
  }
  if (sub.type != V4L2_EVENT_CTRL || !controls_.contains(sub.id)) return EINVAL;
  // Subscribing again succeeds but keeps the first flags and sends no second initial event.
  if (file.subscriptions.count(sub.id) != 0) return 0;
  file.subscriptions[sub.id] = sub.flags;
  v4l2_queryctrl kind{};
  kind.id = sub.id;
  controls_.queryControl(kind);
  // A class control has no value and no flags that change: no initial event.
  if ((sub.flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) && kind.type != V4L2_CTRL_TYPE_CTRL_CLASS) {
    v4l2_event e{};
    v4l2_queryctrl q{};
    q.id = sub.id;
    controls_.queryControl(q);
    // A write-only control has no value to report, so its initial event announces the flags alone.
    const std::uint32_t changes =
        V4L2_EVENT_CTRL_CH_FLAGS | ((q.flags & V4L2_CTRL_FLAG_WRITE_ONLY) ? 0 : V4L2_EVENT_CTRL_CH_VALUE);
    controls_.fillEvent(sub.id, changes, e);
    file.events.push_back(e);
  }
  return 0;
}

// Pairs the two snapshots by position, so it relies on snapshot() listing the controls in the same
// order both times. A writer of -1 matches no descriptor and is used for changes the device makes
// itself, such as grabbing a control when streaming starts; then no subscriber is treated as the
// writer.
void EmulatedDevice::queueControlEvents(const std::vector<ControlSet::State>& before, int writer) {
  const std::vector<ControlSet::State> after = controls_.snapshot();
  for (std::size_t i = 0; i < after.size() && i < before.size(); ++i) {
    std::uint32_t changes = 0;
    if (after[i].value != before[i].value) changes |= V4L2_EVENT_CTRL_CH_VALUE;
    if (after[i].flags != before[i].flags) changes |= V4L2_EVENT_CTRL_CH_FLAGS;
    if (changes == 0) continue;
    for (auto& [fd, file] : files_) {
      auto sub = file.subscriptions.find(after[i].id);
      if (sub == file.subscriptions.end()) continue;
      std::uint32_t mine = changes;
      // A writer hears of its own value change only when it asked for that.
      if (fd == writer && !(sub->second & V4L2_EVENT_SUB_FL_ALLOW_FEEDBACK)) mine &= ~V4L2_EVENT_CTRL_CH_VALUE;
      if (mine == 0) continue;
      // A file keeps at most one waiting event per control, which bounds its queue however slowly
      // it reads. A newer change overwrites the waiting event in place and adds the older change
      // bits: a flags change followed by a value change leaves a single event with both bits.
      auto pending = std::find_if(file.events.begin(), file.events.end(),
                                  [&](const v4l2_event& e) { return e.id == after[i].id; });
      v4l2_event e{};
      controls_.fillEvent(after[i].id, mine | (pending != file.events.end() ? pending->u.ctrl.changes : 0), e);
      if (pending != file.events.end())
        *pending = e;
      else
        file.events.push_back(e);
    }
  }
}

// Refuses a file when some open file has a higher priority; equal priorities pass. fd must be in
// files_, which ioctl() has already checked.
int EmulatedDevice::checkPriority(int fd) const {
  std::uint32_t highest = V4L2_PRIORITY_UNSET;
  for (const auto& [f, file] : files_) highest = std::max(highest, file.priority);
  return files_.at(fd).priority < highest ? EBUSY : 0;
}

// A description with both capture capabilities behaves as single-planar.
bool EmulatedDevice::multiPlanar() const {
  return (description_.capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE) &&
         !(description_.capabilities & V4L2_CAP_VIDEO_CAPTURE);
}

std::uint32_t EmulatedDevice::bufferType() const {
  return multiPlanar() ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
}

int EmulatedDevice::queryCap(v4l2_capability& cap) const {
  std::memset(&cap, 0, sizeof cap);
  copyText(cap.driver, description_.driver);
  copyText(cap.card, description_.card);
  copyText(cap.bus_info, description_.busInfo);
  cap.version = LINUX_VERSION_CODE;
  // V4L2_CAP_EXT_PIX_FORMAT goes with the magic value that fillFormat() puts into priv.
  // V4L2_CAP_DEVICE_CAPS appears in the wider field alone, where it tells the application that
  // device_caps is filled in.
  cap.device_caps = description_.capabilities | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
  cap.capabilities = cap.device_caps | V4L2_CAP_DEVICE_CAPS;
  return 0;
}

// The first match wins if a FOURCC is listed twice. Null means unknown: the enumerations turn that
// into EINVAL, while adjust() picks another format. The pointer refers into description_.
const Format* EmulatedDevice::findFormat(std::uint32_t fourcc) const {
  for (const Format& f : description_.formats)
    if (f.fourcc == fourcc) return &f;
  return nullptr;
}

int EmulatedDevice::enumFormat(v4l2_fmtdesc& f) const {
  if (f.type != bufferType() || f.index >= description_.formats.size()) return EINVAL;
  const Format& format = description_.formats[f.index];
  // The struct carries the question as well as the answer, so the inputs are saved before it is
  // cleared and then put back. The other enumerations do the same.
  const std::uint32_t index = f.index;
  const std::uint32_t type = f.type;
  std::memset(&f, 0, sizeof f);
  f.index = index;
  f.type = type;
  f.flags = TestPattern::compressed(format.fourcc) ? V4L2_FMT_FLAG_COMPRESSED : 0;
  copyText(f.description, format.description.empty() ? formatName(format.fourcc) : format.description);
  f.pixelformat = format.fourcc;
  return 0;
}

int EmulatedDevice::enumFrameSizes(v4l2_frmsizeenum& f) const {
  const Format* format = findFormat(f.pixel_format);
  if (format == nullptr) return EINVAL;
  const std::uint32_t index = f.index;
  const std::uint32_t fourcc = f.pixel_format;
  // Test switch for a driver that reports zero sizes. For discrete sizes it spoils the first entry
  // and leaves the later ones right; for a range it zeroes the minimum and the step.
  const bool zero = (malformed_ & kZeroFrameSize) != 0;
  std::memset(&f, 0, sizeof f);
  f.index = index;
  f.pixel_format = fourcc;
  if (format->sizeKind == SizeKind::Discrete) {
    if (index >= format->sizes.size()) return EINVAL;
    f.type = V4L2_FRMSIZE_TYPE_DISCRETE;
    f.discrete.width = zero && index == 0 ? 0 : format->sizes[index].width;
    f.discrete.height = zero && index == 0 ? 0 : format->sizes[index].height;
    return 0;
  }
  // A range is described by one entry, so index 1 already ends the enumeration.
  if (index != 0) return EINVAL;
  f.type = format->sizeKind == SizeKind::Stepwise ? V4L2_FRMSIZE_TYPE_STEPWISE : V4L2_FRMSIZE_TYPE_CONTINUOUS;
  f.stepwise.min_width = zero ? 0 : format->range.minWidth;
  f.stepwise.max_width = format->range.maxWidth;
  f.stepwise.step_width = zero ? 0 : format->sizeKind == SizeKind::Continuous ? 1 : format->range.stepWidth;
  f.stepwise.min_height = zero ? 0 : format->range.minHeight;
  f.stepwise.max_height = format->range.maxHeight;
  f.stepwise.step_height = zero ? 0 : format->sizeKind == SizeKind::Continuous ? 1 : format->range.stepHeight;
  return 0;
}

// Steps count from the minimum, not from zero. With minimum 16 and step 16, a width of 640 fits
// (624 is a multiple of 16) and 650 does not (634 leaves 10). The range tests come first in the
// condition, so the unsigned subtractions cannot wrap.
bool EmulatedDevice::sizeSupported(const Format& f, std::uint32_t width, std::uint32_t height) const {
  if (f.sizeKind == SizeKind::Discrete) {
    for (const FrameSize& s : f.sizes)
      if (s.width == width && s.height == height) return true;
    return false;
  }
  const SizeRange& r = f.range;
  const std::uint32_t sw = f.sizeKind == SizeKind::Continuous ? 1 : r.stepWidth;
  const std::uint32_t sh = f.sizeKind == SizeKind::Continuous ? 1 : r.stepHeight;
  return width >= r.minWidth && width <= r.maxWidth && height >= r.minHeight && height <= r.maxHeight &&
         (width - r.minWidth) % sw == 0 && (height - r.minHeight) % sh == 0;
}

// The list that applies to one frame size: its own if it has one, else the format's. Null means
// that the format's range applies instead. A size with its own list is therefore discrete even
// when the format's intervals are stepwise.
const std::vector<Fraction>* EmulatedDevice::discreteIntervals(const Format& f, std::uint32_t width,
                                                               std::uint32_t height) const {
  if (f.sizeKind == SizeKind::Discrete)
    for (const FrameSize& s : f.sizes)
      if (s.width == width && s.height == height && !s.intervals.empty()) return &s.intervals;
  return f.intervals.kind == IntervalKind::Discrete ? &f.intervals.discrete : nullptr;
}

int EmulatedDevice::enumFrameIntervals(v4l2_frmivalenum& f) const {
  const Format* format = findFormat(f.pixel_format);
  if (format == nullptr || !sizeSupported(*format, f.width, f.height)) return EINVAL;
  const std::uint32_t index = f.index, fourcc = f.pixel_format, width = f.width, height = f.height;
  const bool zero = (malformed_ & kZeroInterval) != 0;
  std::memset(&f, 0, sizeof f);
  f.index = index;
  f.pixel_format = fourcc;
  f.width = width;
  f.height = height;
  if (const std::vector<Fraction>* list = discreteIntervals(*format, width, height)) {
    if (index >= list->size()) return EINVAL;
    f.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    f.discrete = {(*list)[index].numerator, (*list)[index].denominator};
    // Replaces the first interval with a zero one on request; later entries stay as described.
    if (zero && index == 0) f.discrete = {0, 30};
    return 0;
  }
  if (index != 0) return EINVAL;
  const Intervals& i = format->intervals;
  f.type = i.kind == IntervalKind::Stepwise ? V4L2_FRMIVAL_TYPE_STEPWISE : V4L2_FRMIVAL_TYPE_CONTINUOUS;
  f.stepwise.min = {zero ? 0u : i.min.numerator, i.min.denominator};
  f.stepwise.max = {i.max.numerator, i.max.denominator};
  f.stepwise.step =
      i.kind == IntervalKind::Continuous ? v4l2_fract{1, 1} : v4l2_fract{i.step.numerator, i.step.denominator};
  return 0;
}

// Turns any request into a format the device really has, which is why TRY_FMT and S_FMT do not
// fail on an odd size or FOURCC. Line length and image size follow from the adjusted size, not the
// requested one. It relies on at least one format, and on at least one size in a discrete format.
EmulatedDevice::PixFormat EmulatedDevice::adjust(std::uint32_t fourcc, std::uint32_t width,
                                                 std::uint32_t height) const {
  const Format* format = findFormat(fourcc);
  if (format == nullptr) format = &description_.formats.front();  // drivers substitute, never refuse
  PixFormat out;
  out.fourcc = format->fourcc;
  if (format->sizeKind == SizeKind::Discrete) {
    // The nearest size: least difference in area, then in width.
    const FrameSize* best = &format->sizes.front();
    // Areas as unsigned 64-bit products: any two 32-bit sides fit (an application may ask for
    // 0xffffffff x 0xffffffff).
    auto distance = [&](const FrameSize& s) {
      const std::uint64_t have = static_cast<std::uint64_t>(s.width) * s.height;
      const std::uint64_t want = static_cast<std::uint64_t>(width) * height;
      const std::uint64_t sideHave = s.width, sideWant = width;
      return std::pair{have > want ? have - want : want - have,
                       sideHave > sideWant ? sideHave - sideWant : sideWant - sideHave};
    };
    // Asked for 600x400 (240000 pixels) with 640x480 and 320x240 on offer, the differences are
    // 67200 and 163200, so 640x480 is chosen. On a full tie the earlier entry stays.
    for (const FrameSize& s : format->sizes)
      if (distance(s) < distance(*best)) best = &s;
    out.width = best->width;
    out.height = best->height;
  } else {
    const SizeRange& r = format->range;
    const bool continuous = format->sizeKind == SizeKind::Continuous;
    out.width = roundToStep(width, r.minWidth, r.maxWidth, continuous ? 1 : r.stepWidth);
    out.height = roundToStep(height, r.minHeight, r.maxHeight, continuous ? 1 : r.stepHeight);
  }
  out.bytesPerLine = TestPattern::bytesPerLine(out.fourcc, out.width);
  out.sizeImage = TestPattern::imageSize(out.fourcc, out.width, out.height);
  return out;
}

// Fits a requested interval to the given format and size. From the list 1/30 and 1/15, a request
// for 1/25 gives 1/30 and one for 1/10 gives 1/15. A request with a zero in it means the default:
// the first list entry, or the minimum of a range.
Fraction EmulatedDevice::adjustInterval(const PixFormat& pix, Fraction asked) const {
  const Format* format = findFormat(pix.fourcc);
  if (format == nullptr) return asked;
  if (const std::vector<Fraction>* list = discreteIntervals(*format, pix.width, pix.height)) {
    if (list->empty()) return asked;
    if (asked.numerator == 0 || asked.denominator == 0) return list->front();
    const Fraction* best = &list->front();
    for (const Fraction& f : *list)
      if (std::abs(seconds(f) - seconds(asked)) < std::abs(seconds(*best) - seconds(asked))) best = &f;
    return *best;
  }
  const Intervals& i = format->intervals;
  if (asked.numerator == 0 || asked.denominator == 0) return i.min;
  // Intervals are times, so the minimum is the fastest rate: with a minimum of 1/60, a request for
  // 1/120 is answered with 1/60.
  if (seconds(asked) < seconds(i.min)) return i.min;
  if (seconds(asked) > seconds(i.max)) return i.max;
  if (i.kind == IntervalKind::Stepwise && i.step.denominator == i.min.denominator &&
      i.max.denominator == i.min.denominator && i.step.numerator != 0) {
    // Same denominators: round the numerator onto the step.
    const auto n = static_cast<std::uint32_t>(std::lround(seconds(asked) * i.min.denominator));
    // With a minimum of 1/60, a maximum of 60/60 and a step of 1/60, a request for 1/25 is 2.4
    // sixtieths, which rounds to 2 and gives 2/60.
    return {roundToStep(n, i.min.numerator, i.max.numerator, i.step.numerator), i.min.denominator};
  }
  // For a continuous range, or one whose fractions do not share a denominator, a request within
  // the limits is taken unchanged.
  return asked;
}

// Clears only the format union, so f.type survives and decides which member is filled. Planar
// formats too are described as one plane, matching the single memfd behind a buffer.
void EmulatedDevice::fillFormat(v4l2_format& f, const PixFormat& pix) const {
  const std::uint32_t type = f.type;
  std::memset(&f.fmt, 0, sizeof f.fmt);
  const std::uint32_t colorspace = V4L2_COLORSPACE_SRGB;  // as UVC cameras report every format
  if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
    v4l2_pix_format_mplane& mp = f.fmt.pix_mp;
    mp.width = pix.width;
    mp.height = pix.height;
    mp.pixelformat = pix.fourcc;
    mp.field = V4L2_FIELD_NONE;
    mp.colorspace = colorspace;
    mp.num_planes = 1;
    mp.plane_fmt[0].bytesperline = pix.bytesPerLine;
    mp.plane_fmt[0].sizeimage = pix.sizeImage;
  } else {
    v4l2_pix_format& p = f.fmt.pix;
    p.width = pix.width;
    p.height = pix.height;
    p.pixelformat = pix.fourcc;
    p.field = V4L2_FIELD_NONE;
    p.bytesperline = pix.bytesPerLine;
    p.sizeimage = pix.sizeImage;
    p.colorspace = colorspace;
    p.priv = V4L2_PIX_FMT_PRIV_MAGIC;
  }
}

// TRY_FMT and S_FMT share the same adjustment, so a try predicts exactly what a set would choose.
// Only S_FMT stores the result, and it is the one refused while the device is busy.
int EmulatedDevice::format(unsigned long request, v4l2_format& f) {
  if (f.type != bufferType()) return EINVAL;
  if (request == VIDIOC_G_FMT) {
    fillFormat(f, pix_);
    return 0;
  }
  PixFormat pix;
  if (f.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
    pix = adjust(f.fmt.pix_mp.pixelformat, f.fmt.pix_mp.width, f.fmt.pix_mp.height);
  else
    pix = adjust(f.fmt.pix.pixelformat, f.fmt.pix.width, f.fmt.pix.height);
  if (request == VIDIOC_S_FMT) {
    if (busy()) return EBUSY;
    pix_ = pix;
    // The new size may offer other intervals, so the current one is fitted again to stay among
    // those it enumerates.
    interval_ = adjustInterval(pix_, interval_);
  }
  fillFormat(f, pix);
  return 0;
}

// S_PARM falls through to the G_PARM answer, so the caller learns the interval that was chosen,
// not the one it asked for.
int EmulatedDevice::parm(unsigned long request, v4l2_streamparm& p) {
  if (p.type != bufferType()) return EINVAL;
  if (request == VIDIOC_S_PARM) {
    if (streaming_) return EBUSY;
    const v4l2_fract asked = p.parm.capture.timeperframe;
    interval_ = adjustInterval(pix_, {asked.numerator, asked.denominator});
  }
  const std::uint32_t type = p.type;
  std::memset(&p, 0, sizeof p);
  p.type = type;
  p.parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
  p.parm.capture.timeperframe = {interval_.numerator, interval_.denominator};
  // Spoils just the answer; interval_ keeps the real value, so the producer's pacing is not
  // affected.
  if (malformed_ & kZeroInterval) p.parm.capture.timeperframe = {0, 30};
  return 0;
}

int EmulatedDevice::input(unsigned long request, void* arg) {
  if (description_.inputs.empty()) return ENOTTY;
  if (request == VIDIOC_ENUMINPUT) {
    auto& in = *static_cast<v4l2_input*>(arg);
    if (in.index >= description_.inputs.size()) return EINVAL;
    const Input& d = description_.inputs[in.index];
    const std::uint32_t index = in.index;
    std::memset(&in, 0, sizeof in);
    in.index = index;
    copyText(in.name, d.name);
    in.type = d.type;
    in.std = d.standards;
    in.status = d.status;
    in.capabilities = d.standards != 0 ? V4L2_IN_CAP_STD : 0;
    return 0;
  }
  // G_INPUT and S_INPUT pass a bare index, not a struct as VIDIOC_ENUMINPUT does.
  auto& index = *static_cast<std::uint32_t*>(arg);
  if (request == VIDIOC_G_INPUT) {
    index = input_;
    return 0;
  }
  if (index >= description_.inputs.size()) return EINVAL;
  // Selecting the current input again is allowed even while busy, as nothing changes.
  if (index != input_ && busy()) return EBUSY;
  input_ = index;
  const v4l2_std_id carried = description_.inputs[input_].standards;
  // The standard is kept when the new input carries it. Otherwise the first listed standard that
  // the input carries replaces it: going from a PAL input to an NTSC one selects the NTSC entry.
  // An input without standards leaves 0.
  if ((standard_ & carried) == 0) {
    standard_ = 0;
    for (const Standard& s : description_.standards)
      if (s.id & carried) {
        standard_ = s.id;
        break;
      }
  }
  return 0;
}

int EmulatedDevice::standard(unsigned long request, void* arg) {
  if (description_.standards.empty()) return ENOTTY;
  if (request == VIDIOC_ENUMSTD) {
    auto& s = *static_cast<v4l2_standard*>(arg);
    if (s.index >= description_.standards.size()) return EINVAL;
    const Standard& d = description_.standards[s.index];
    const std::uint32_t index = s.index;
    std::memset(&s, 0, sizeof s);
    s.index = index;
    s.id = d.id;
    copyText(s.name, d.name);
    s.frameperiod = framePeriod(d.id);
    s.framelines = (d.id & V4L2_STD_525_60) ? 525 : 625;
    return 0;
  }
  const Input* current = description_.inputs.empty() ? nullptr : &description_.inputs[input_];
  // The device knows standards but the current input carries none, hence ENODATA and not ENOTTY.
  // VIDIOC_ENUMSTD is answered above, as it does not depend on the input.
  if (current == nullptr || current->standards == 0) return ENODATA;
  auto& id = *static_cast<v4l2_std_id*>(arg);
  if (request == VIDIOC_G_STD) {
    id = standard_;
    return 0;
  }
  if (request == VIDIOC_QUERYSTD) {
    // Without signal, lock or power there is nothing to detect; otherwise the detected standard is
    // simply the selected one.
    id = (current->status & (V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_POWER)) ? V4L2_STD_UNKNOWN
                                                                                                 : standard_;
    return 0;
  }
  // The caller may pass a mask of several standards. What gets stored are the bits common to the
  // request, the input and the first matching entry: PAL_B together with NTSC, on an input that
  // carries PAL, matches a PAL entry and selects PAL_B.
  const v4l2_std_id wanted = id & current->standards;
  for (const Standard& s : description_.standards)
    if (s.id & wanted) {
      if (s.id != standard_ && busy()) return EBUSY;
      standard_ = s.id & wanted;
      return 0;
    }
  return EINVAL;
}

// --- the buffer queue ---

void EmulatedDevice::freeBuffers() {
  for (Buffer& b : buffers_) {
    if (b.memory != nullptr) raw::munmap(b.memory, b.length);
    if (b.memfd >= 0) raw::close(b.memfd);
  }
  // The queues hold indices into buffers_, so they are emptied along with it. Resetting owner_
  // lets another file request buffers next.
  buffers_.clear();
  queued_.clear();
  done_.clear();
  owner_ = -1;
}

// Returns the buffers to the application: finished frames not yet taken are discarded, and a
// blocked DQBUF wakes to return EINVAL. The memory and its owner stay, so streaming can start
// again without a new REQBUFS. Does nothing when not streaming.
void EmulatedDevice::stopStreaming() {
  if (!streaming_) return;
  streaming_ = false;
  // The snapshots bracket the change, so subscribers hear that the controls grabbed for streaming
  // are free again.
  const auto before = controls_.snapshot();
  controls_.setStreaming(false);
  queueControlEvents(before, -1);
  queued_.clear();
  done_.clear();
  for (Buffer& b : buffers_) b.state = BufferState::Dequeued;
  changed_.notifyAll();
}

// Replaces the whole buffer set, and the calling file becomes its owner; other files then get
// EBUSY until it is given up. A count of 0 frees the buffers and the ownership. The old buffers go
// before the new ones are made, so a failure further down leaves the device with none.
int EmulatedDevice::reqbufs(int fd, v4l2_requestbuffers& r) {
  if (r.type != bufferType() || r.memory != V4L2_MEMORY_MMAP) return EINVAL;
  if (owner_ != -1 && owner_ != fd) return EBUSY;
  if (streaming_) return EBUSY;
  std::memset(r.reserved, 0, sizeof r.reserved);
  r.capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
  r.flags = 0;
  // Mappings that outlive the buffers keep their memory (the memfd's pages).
  freeBuffers();
  if (r.count == 0) return 0;
  // The count is adjusted, not refused, and reported back in r.count. With limits 2 and 32, a
  // request for 1 yields 2 buffers and one for 100 yields 32.
  const std::uint32_t count = std::clamp(r.count, description_.minBuffers, description_.maxBuffers);
  const long page = ::sysconf(_SC_PAGESIZE);
  // Rounds up to whole pages, the unit of mmap(). With 4096-byte pages an image of 153600 bytes
  // takes 38 pages, 155648 bytes.
  const std::size_t length = (pix_.sizeImage + page - 1) / page * page;
  std::string error;
  if (!pattern_.prepare(pix_.fourcc, pix_.width, pix_.height, error)) return ENOMEM;
  for (std::uint32_t i = 0; i < count; ++i) {
    Buffer b;
    b.length = length;
    // A key for mmap(), not a position in a file: every buffer has its own memfd, mapped from its
    // start. Index times length keeps the keys distinct and page-aligned, so at 155648 bytes
    // buffer 2 answers at 311296.
    b.offset = static_cast<off_t>(i) * static_cast<off_t>(length);
    b.memfd = ::memfd_create("orvex-v4l2-buffer", MFD_CLOEXEC);
    if (b.memfd < 0 || ::ftruncate(b.memfd, static_cast<off_t>(length)) != 0) {
      // errno is saved before the cleanup calls can change it. This buffer is not in buffers_ yet,
      // so freeBuffers() would not close its memfd.
      const int err = errno;
      if (b.memfd >= 0) raw::close(b.memfd);
      freeBuffers();
      return err;
    }
    void* memory = raw::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, b.memfd, 0);
    if (memory == MAP_FAILED) {
      const int err = errno;
      raw::close(b.memfd);
      freeBuffers();
      return err;
    }
    b.memory = static_cast<std::uint8_t*>(memory);
    pattern_.fill(b.memory, pix_.sizeImage);
    // From here the copy in buffers_ holds the memfd and the mapping, and freeBuffers() releases
    // them.
    buffers_.push_back(b);
  }
  queued_.reset(count);
  done_.reset(count);
  owner_ = fd;
  r.count = count;
  return 0;
}

// Writes the answer shared by QUERYBUF, QBUF and DQBUF. The flags come from the buffer's state, so
// callers set the new state first. For the multi-planar type it writes through the caller's planes
// pointer; callers must have checked that it is not null and has room for one plane.
void EmulatedDevice::fillBuffer(const Buffer& b, std::uint32_t index, v4l2_buffer& out) const {
  // These are the caller's inputs, and the plane pointer shares a union with the offset, so they
  // are read before the struct is cleared.
  v4l2_plane* planes = out.m.planes;
  const std::uint32_t planeCount = out.length;
  const std::uint32_t type = out.type;
  std::memset(&out, 0, sizeof out);
  out.index = index;
  out.type = type;
  out.memory = V4L2_MEMORY_MMAP;
  out.field = V4L2_FIELD_NONE;
  out.flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
  if (b.mappings > 0) out.flags |= V4L2_BUF_FLAG_MAPPED;
  if (b.state == BufferState::Queued) out.flags |= V4L2_BUF_FLAG_QUEUED;
  if (b.state == BufferState::Done) out.flags |= V4L2_BUF_FLAG_DONE;
  if (b.error) out.flags |= V4L2_BUF_FLAG_ERROR;
  out.sequence = b.sequence;
  out.timestamp = b.timestamp;
  std::uint32_t bytesused = b.bytesused;
  // Claims more data than the buffer holds, 159744 bytes for one of 155648. b.bytesused itself
  // keeps the true value.
  if (malformed_ & kOversizeBytesused) bytesused = static_cast<std::uint32_t>(b.length + 4096);
  if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
    out.m.planes = planes;
    out.length = planeCount;
    std::memset(&planes[0], 0, sizeof planes[0]);
    planes[0].bytesused = bytesused;
    planes[0].length = static_cast<std::uint32_t>(b.length);
    planes[0].m.mem_offset = static_cast<std::uint32_t>(b.offset);
    out.length = 1;
  } else {
    out.bytesused = bytesused;
    out.length = static_cast<std::uint32_t>(b.length);
    out.m.offset = static_cast<std::uint32_t>(b.offset);
  }
}

int EmulatedDevice::querybuf(v4l2_buffer& b) const {
  if (b.type != bufferType() || b.index >= buffers_.size()) return EINVAL;
  if (b.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE && (b.m.planes == nullptr || b.length < 1)) return EINVAL;
  fillBuffer(buffers_[b.index], b.index, b);
  return 0;
}

// Hands a buffer from the application to the device. Queueing does not need a running stream, so
// buffers can be queued before STREAMON.
int EmulatedDevice::qbuf(int fd, v4l2_buffer& b) {
  if (b.type != bufferType() || b.memory != V4L2_MEMORY_MMAP || b.index >= buffers_.size()) return EINVAL;
  if (b.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE && (b.m.planes == nullptr || b.length < 1)) return EINVAL;
  if (owner_ != fd) return EBUSY;
  Buffer& buffer = buffers_[b.index];
  // Just a buffer the application holds may be queued. This is what keeps an index from being in
  // two queues, or twice in one.
  if (buffer.state != BufferState::Dequeued) return EINVAL;
  buffer.state = BufferState::Queued;
  buffer.error = false;
  queued_.push(b.index);  // room for every buffer: each is in at most one queue
  ++qbufs_;
  fillBuffer(buffer, b.index, b);
  // Wakes the producer, which in Fast and Manual pacing sleeps until a buffer is queued.
  changed_.notifyAll();
  return 0;
}

// Takes the oldest finished frame, sleeping until there is one unless the file is non-blocking.
// The wait gives up the lock, so the device may have been unplugged, stopped or closed meanwhile,
// and each pass checks all of that again.
int EmulatedDevice::dqbuf(int fd, v4l2_buffer& b, MutexLock& lock) {
  if (b.type != bufferType() || b.memory != V4L2_MEMORY_MMAP) return EINVAL;
  if (b.type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE && (b.m.planes == nullptr || b.length < 1)) return EINVAL;
  if (owner_ != fd) return EBUSY;
  // Remembers which stream this call belongs to. If the stream is stopped and restarted during the
  // wait, streaming_ is true again, and without this number the call would take a frame of the new
  // stream.
  const std::uint64_t generation = streamGeneration_;
  while (true) {
    if (unplugged_) return ENODEV;
    if (!streaming_ || streamGeneration_ != generation || files_.count(fd) == 0) return EINVAL;
    if (!done_.empty()) break;
    if (frameReady()) {
      // Reached with done_ empty, so frameReady() can only mean OnDemand with a buffer queued. The
      // frame is made here on the caller's thread, and done_ then holds an entry.
      produceFrame();
      break;
    }
    // Asked of the descriptor on each pass, so O_NONBLOCK set later through fcntl() counts too.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) return EAGAIN;
    changed_.wait(lock);
  }
  const std::uint32_t index = done_.front();
  done_.pop();
  Buffer& buffer = buffers_[index];
  buffer.state = BufferState::Dequeued;
  ++dqbufs_;
  fillBuffer(buffer, index, b);
  return 0;
}

// Needs allocated buffers but no queued ones. A repeated call by the owner succeeds without
// restarting the frame numbers.
int EmulatedDevice::streamOn(int fd, std::uint32_t type) {
  if (type != bufferType() || buffers_.empty()) return EINVAL;
  if (owner_ != fd) return EBUSY;
  if (streaming_) return 0;
  streaming_ = true;
  // The new generation makes produceLoop() restart its schedule and ends a DQBUF still waiting on
  // the previous stream.
  ++streamGeneration_;
  sequence_ = 0;
  const auto before = controls_.snapshot();
  controls_.setStreaming(true);
  queueControlEvents(before, -1);
  changed_.notifyAll();
  return 0;
}

int EmulatedDevice::streamOff(int fd, std::uint32_t type) {
  if (type != bufferType()) return EINVAL;
  if (owner_ != -1 && owner_ != fd) return EBUSY;
  // Also when not streaming: every buffer goes back to the application.
  streaming_ = true;
  // Setting the flag first gets past the early return in stopStreaming(), so buffers queued before
  // any STREAMON are given back as well.
  stopStreaming();
  ++streamGeneration_;
  return 0;
}

void* EmulatedDevice::mmap(int fd, void* address, std::size_t length, int protection, int flags, off_t offset) {
  MutexLock lock(mutex_);
  if (files_.count(fd) == 0) {
    errno = EBADF;
    return MAP_FAILED;
  }
  if (unplugged_) {
    errno = ENODEV;
    return MAP_FAILED;
  }
  if (!(flags & MAP_SHARED) || length == 0) {
    errno = EINVAL;
    return MAP_FAILED;
  }
  // The offset must be the start of a buffer exactly as QUERYBUF reported it. A shorter length
  // than the buffer's is accepted, a longer one is refused with EINVAL.
  for (Buffer& b : buffers_) {
    if (b.offset != offset) continue;
    if (length > b.length) break;
    void* memory = raw::mmap(address, length, protection, flags, b.memfd, 0);
    // Counted for V4L2_BUF_FLAG_MAPPED, which fillBuffer() reports while at least one mapping
    // exists; unmapped() takes it back.
    if (memory != MAP_FAILED) ++b.mappings;
    return memory;
  }
  errno = EINVAL;
  return MAP_FAILED;
}

void EmulatedDevice::unmapped(off_t offset) {
  // An offset without a buffer is ignored, since a mapping may outlive its buffer. The test
  // against zero keeps the count from going negative.
  MutexLock lock(mutex_);
  for (Buffer& b : buffers_)
    if (b.offset == offset && b.mappings > 0) --b.mappings;
}

// --- frames ---

void EmulatedDevice::produceLoop(const Thread::StopToken& stop) {
  // The mutex is held except during the waits. Each wait is followed by a fresh pass through the
  // loop, because the wake may mean a stop, an unplug, a new pacing or a new stream.
  MutexLock lock(mutex_);
  std::uint64_t generation = 0;
  auto due = std::chrono::steady_clock::now();
  while (!stop.stopRequested() && !unplugged_) {
    if (pacing_ == Pacing::OnDemand) {
      // dqbuf() makes the frames in this mode. Sleeping on idle_ keeps this thread from waking at
      // each QBUF, which notifies changed_; whatever has to end this wait must notify idle_.
      idle_.wait(lock);
      continue;
    }
    if (!streaming_ || silent_) {
      changed_.wait(lock);
      continue;
    }
    // A new stream gets its first frame at once instead of following the schedule of the previous
    // one.
    if (generation != streamGeneration_) {
      generation = streamGeneration_;
      due = std::chrono::steady_clock::now();
    }
    switch (pacing_) {
      case Pacing::RealTime: {
        const auto now = std::chrono::steady_clock::now();
        if (now < due) {
          changed_.waitUntil(lock, due);
          continue;
        }
        // A frame falls due: delivered when a buffer is there, lost (counted) when not.
        produceFrame();
        // Advances from the due time, not from the present, so late wakes do not add up: at 1/30,
        // a frame due at 100 ms but made at 102 ms is followed by one at about 133 ms, not 135 ms.
        due += durationOf(interval_);
        if (due < now) due = now;  // after a long stall, no burst of catch-up frames
        break;
      }
      case Pacing::Fast:
        if (queued_.empty()) {
          changed_.wait(lock);
          continue;
        }
        produceFrame();
        break;
      case Pacing::Manual:
        // Triggers without a queued buffer are kept, not spent, so a frame asked for early comes
        // as soon as a buffer arrives.
        if (triggers_ == 0 || queued_.empty()) {
          changed_.wait(lock);
          continue;
        }
        --triggers_;
        produceFrame();
        break;
      case Pacing::OnDemand:
        continue;  // handled above
    }
    // Wakes pollers through their eventfd, and blocked DQBUF and waitForFrames() calls through the
    // condition.
    refreshSignals();
    changed_.notifyAll();
  }
}

// Makes one frame, with the mutex held, on the producer thread or inside dqbuf(). The oldest
// queued buffer is filled, stamped and moved to done_, so buffers come back in the order they were
// queued.
void EmulatedDevice::produceFrame() {
  if (dropPending_ > 0) {
    // Dropped frames use up their numbers, which the application sees as a gap: with 5 next and 3
    // to drop, the next frame carries 8.
    sequence_ += dropPending_;
    dropPending_ = 0;
  }
  const std::uint32_t sequence = sequence_++;
  // The number is already spent, so a frame lost for want of a buffer also shows as a gap. It is
  // not counted in framesDone_, and pending empty or cut frames wait for the next one.
  if (queued_.empty()) return;
  const std::uint32_t index = queued_.front();
  queued_.pop();
  Buffer& b = buffers_[index];
  std::size_t used = pattern_.write(b.memory, b.length, sequence);
  // Shortened frames are limited to MJPEG; with other formats the counts stay pending. Empty
  // frames go first, so with one of each pending the first frame has 0 bytes and the second half
  // its size.
  if (pix_.fourcc == V4L2_PIX_FMT_MJPEG) {
    if (emptyPending_ > 0) {
      --emptyPending_;
      used = 0;
    } else if (cutPending_ > 0) {
      --cutPending_;
      used /= 2;
    }
  }
  b.bytesused = static_cast<std::uint32_t>(used);
  b.sequence = sequence;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  b.timestamp.tv_sec = now.tv_sec;
  b.timestamp.tv_usec = now.tv_nsec / 1000;
  b.state = BufferState::Done;
  done_.push(index);
  ++framesDone_;
}

// --- the control interface ---

void EmulatedDevice::unplug() {
  MutexLock lock(mutex_);
  unplugged_ = true;
  // The buffers and their owner stay until the application closes its file or the device is
  // destroyed, as mappings may still be in use. Waiting DQBUF calls wake to ENODEV, and the
  // producer loop ends.
  streaming_ = false;
  refreshSignals();
  changed_.notifyAll();
  idle_.notifyAll();
}

bool EmulatedDevice::unplugged() const {
  MutexLock lock(mutex_);
  return unplugged_;
}

void EmulatedDevice::setSilent(bool silent) {
  MutexLock lock(mutex_);
  silent_ = silent;
  // In OnDemand pacing, silence decides whether a queued buffer counts as readable, so the signals
  // have to follow.
  refreshSignals();
  changed_.notifyAll();
}

void EmulatedDevice::setPacing(Pacing pacing) {
  MutexLock lock(mutex_);
  pacing_ = pacing;
  refreshSignals();
  changed_.notifyAll();
  // The producer may be asleep on either condition, depending on the old pacing, so both are
  // notified.
  idle_.notifyAll();
}

void EmulatedDevice::trigger(unsigned frames) {
  MutexLock lock(mutex_);
  // Adds to triggers not yet used. They are consumed in Manual pacing alone and remain pending in
  // the others.
  triggers_ += frames;
  changed_.notifyAll();
}

void EmulatedDevice::dropFrames(unsigned frames) {
  MutexLock lock(mutex_);
  dropPending_ += frames;
}

void EmulatedDevice::injectEmptyFrames(unsigned frames) {
  MutexLock lock(mutex_);
  emptyPending_ += frames;
}

void EmulatedDevice::injectCutFrames(unsigned frames) {
  MutexLock lock(mutex_);
  cutPending_ += frames;
}

void EmulatedDevice::setMalformed(unsigned malformed) {
  MutexLock lock(mutex_);
  // Replaces the whole set of flags, so passing 0 turns them all off.
  malformed_ = malformed;
}

std::uint64_t EmulatedDevice::qbufCount() const {
  MutexLock lock(mutex_);
  return qbufs_;
}

std::uint64_t EmulatedDevice::dqbufCount() const {
  MutexLock lock(mutex_);
  return dqbufs_;
}

std::uint64_t EmulatedDevice::framesDone() const {
  MutexLock lock(mutex_);
  return framesDone_;
}

bool EmulatedDevice::streaming() const {
  MutexLock lock(mutex_);
  return streaming_;
}

// count is a total since the device was made, not a number of further frames: after 5 frames,
// waiting for 3 more means passing 8. The deadline is fixed once, so wakes for other reasons do
// not extend the wait, and a last look at the count after a timeout still accepts a frame that
// came just then.
bool EmulatedDevice::waitForFrames(std::uint64_t count, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(mutex_);
  while (framesDone_ < count)
    if (!changed_.waitUntil(lock, deadline) && framesDone_ < count) return false;
  return true;
}

// Returns at once when the state already matches, and false if the bound passes first. A stream
// that starts and stops again before this thread runs can go unnoticed, as only the present state
// is compared.
bool EmulatedDevice::waitForStreaming(bool streaming, std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(mutex_);
  while (streaming_ != streaming)
    if (!changed_.waitUntil(lock, deadline) && streaming_ != streaming) return false;
  return true;
}

bool EmulatedDevice::controlValue(std::uint32_t id, std::int64_t& value) const {
  MutexLock lock(mutex_);
  return controls_.value(id, value);
}

}  // namespace platform::v4l2::emu
