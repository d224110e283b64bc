// SPDX-License-Identifier: LGPL-2.1-or-later
// One emulated V4L2 capture node, answering the ioctls of <linux/videodev2.h> as a driver on
// the kernel's buffer queue does (modelled on the kernel's test driver), plus a control
// interface through which tests inject faults.
//
// Each open() hands out a real descriptor, an eventfd the device owns: it is readable while a
// poll of the node would report something (a finished buffer, not streaming, unplugged), so
// poll/select/epoll of outside programs wake on it. mmap() maps the buffer's memfd, so the
// caller's mapping and the frames the device writes are the same memory.
//
// Frames are made on a thread of the device (started at the first STREAMON) at the set
// interval (Pacing::RealTime: a frame falls due whether or not a buffer is queued, and the
// sequence number counts it), whenever a buffer is queued (Fast), or per trigger() (Manual).
// With Pacing::OnDemand no thread takes part: a queued buffer counts as finished for poll, and
// DQBUF fills it in the caller's own call. Their content is TestPattern's.
//
// Thread-safe: every call takes the device's lock; a blocking DQBUF waits on a condition
// variable and is woken by a finished frame, STREAMOFF, close or unplug.
#pragma once

#include "devices/v4l2/emulator/ControlSet.h"
#include "devices/v4l2/emulator/DeviceDescription.h"
#include "devices/v4l2/emulator/IndexRing.h"
#include "devices/v4l2/emulator/TestPattern.h"

#include <platform/sync.h>
#include <platform/thread.h>

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

namespace platform::v4l2::emu {

// Malformed answers a faulty driver gives, combinable.
enum Malformed : unsigned {
  kMalformedNone = 0,
  kZeroFrameSize = 1u << 0,      // ENUM_FRAMESIZES: the first entry is 0x0 (stepwise: minimum and step 0)
  kZeroInterval = 1u << 1,       // ENUM_FRAMEINTERVALS index 0 and G_PARM answer 0/30
  kOversizeBytesused = 1u << 2,  // DQBUF: bytesused is the buffer's length + 4096
};

class EmulatedDevice {
 public:
  explicit EmulatedDevice(DeviceDescription description);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  const DeviceDescription& description() const { return description_; }

  // --- The node (system-call contract: -1 / MAP_FAILED with errno) ---
  // A new open file of the node (O_NONBLOCK honoured; later fcntl changes too). ENODEV once
  // unplugged.
  int open(int flags);
  // Ends an open file; the queue's owner also stops streaming and frees the buffers.
  int close(int fd);
  int ioctl(int fd, unsigned long request, void* arg);
  void* mmap(int fd, void* address, std::size_t length, int protection, int flags, off_t offset);
  // Tells the device a mapping made by mmap() is gone (the caller unmaps it).
  void unmapped(off_t offset);
  // What a poll of the node reports now for `events` (POLLERR|POLLHUP, and POLLPRI when asked,
  // once unplugged).
  short pollEvents(int fd, short events) const;
  bool owns(int fd) const;

  // --- The control interface for tests ---
  // Unplugs the device now: every later call fails with ENODEV, poll reports POLLERR|POLLHUP,
  // blocked DQBUF and poll calls wake.
  void unplug();
  bool unplugged() const;
  // A silent device streams but never finishes a buffer.
  void setSilent(bool silent);
  void setPacing(Pacing pacing);
  // Manual pacing: makes `frames` frames (each as soon as a buffer is queued).
  void trigger(unsigned frames = 1);
  // The next delivered frame's sequence number jumps by `frames` (frames the driver lost).
  void dropFrames(unsigned frames);
  // The next `frames` MJPG frames are delivered empty (bytesused 0) or cut (half the JPEG,
  // no end marker).
  void injectEmptyFrames(unsigned frames);
  void injectCutFrames(unsigned frames);
  // Replaces the set of malformed answers (kMalformedNone restores correct ones).
  void setMalformed(unsigned malformed);

  std::uint64_t qbufCount() const;
  std::uint64_t dqbufCount() const;
  // Frames finished into buffers since the device was made.
  std::uint64_t framesDone() const;
  bool streaming() const;
  int openCount() const;
  // Waits until framesDone() >= `count` or streaming() == `streaming`; false when `bound`
  // passed first.
  bool waitForFrames(std::uint64_t count, std::chrono::milliseconds bound) const;
  bool waitForStreaming(bool streaming, std::chrono::milliseconds bound) const;
  // The current format's control value (false when there is no such control).
  bool controlValue(std::uint32_t id, std::int64_t& value) const;

 private:
  enum class BufferState { Dequeued, Queued, Done };
  struct Buffer {
    int memfd = -1;
    std::size_t length = 0;
    off_t offset = 0;
    std::uint8_t* memory = nullptr;  // the device's own mapping, for writing frames
    BufferState state = BufferState::Dequeued;
    unsigned mappings = 0;
    std::uint32_t bytesused = 0;
    std::uint32_t sequence = 0;
    timeval timestamp{};
    bool error = false;
  };
  struct OpenFile {
    bool signalled = false;  // the eventfd's counter is non-zero
    std::uint32_t priority = V4L2_PRIORITY_DEFAULT;
    std::map<std::uint32_t, std::uint32_t> subscriptions;  // control id -> V4L2_EVENT_SUB_FL_*
    std::deque<v4l2_event> events;                         // at most one per control (merged)
    std::uint32_t eventSequence = 0;
  };
  struct PixFormat {
    std::uint32_t fourcc = 0, width = 0, height = 0, bytesPerLine = 0, sizeImage = 0;
  };

  int dispatch(int fd, unsigned long request, void* arg) ORVEX_REQUIRES(mutex_);
  int queryCap(v4l2_capability& cap) const ORVEX_REQUIRES(mutex_);
  int enumFormat(v4l2_fmtdesc& f) const ORVEX_REQUIRES(mutex_);
  int enumFrameSizes(v4l2_frmsizeenum& f) const ORVEX_REQUIRES(mutex_);
  int enumFrameIntervals(v4l2_frmivalenum& f) const ORVEX_REQUIRES(mutex_);
  int format(unsigned long request, v4l2_format& f) ORVEX_REQUIRES(mutex_);
  int parm(unsigned long request, v4l2_streamparm& p) ORVEX_REQUIRES(mutex_);
  int input(unsigned long request, void* arg) ORVEX_REQUIRES(mutex_);
  int standard(unsigned long request, void* arg) ORVEX_REQUIRES(mutex_);
  int reqbufs(int fd, v4l2_requestbuffers& r) ORVEX_REQUIRES(mutex_);
  int querybuf(v4l2_buffer& b) const ORVEX_REQUIRES(mutex_);
  int qbuf(int fd, v4l2_buffer& b) ORVEX_REQUIRES(mutex_);
  int dqbuf(int fd, v4l2_buffer& b, MutexLock& lock) ORVEX_REQUIRES(mutex_);
  int event(int fd, unsigned long request, void* arg) ORVEX_REQUIRES(mutex_);
  // Queues control events for what changed since `before` (written by `writer`, -1: the device).
  void queueControlEvents(const std::vector<ControlSet::State>& before, int writer) ORVEX_REQUIRES(mutex_);
  int streamOn(int fd, std::uint32_t type) ORVEX_REQUIRES(mutex_);
  int streamOff(int fd, std::uint32_t type) ORVEX_REQUIRES(mutex_);

  std::uint32_t bufferType() const;
  bool multiPlanar() const;
  const Format* findFormat(std::uint32_t fourcc) const;
  // The intervals a size of a format offers (the size's own or the format's).
  const std::vector<Fraction>* discreteIntervals(const Format& f, std::uint32_t width, std::uint32_t height) const;
  bool sizeSupported(const Format& f, std::uint32_t width, std::uint32_t height) const;
  PixFormat adjust(std::uint32_t fourcc, std::uint32_t width, std::uint32_t height) const;
  Fraction adjustInterval(const PixFormat& pix, Fraction asked) const;
  void fillFormat(v4l2_format& f, const PixFormat& pix) const;
  void fillBuffer(const Buffer& b, std::uint32_t index, v4l2_buffer& out) const ORVEX_REQUIRES(mutex_);
  bool busy() const ORVEX_REQUIRES(mutex_) { return !buffers_.empty(); }
  // EBUSY when another open file holds a higher priority.
  int checkPriority(int fd) const ORVEX_REQUIRES(mutex_);
  void freeBuffers() ORVEX_REQUIRES(mutex_);
  void stopStreaming() ORVEX_REQUIRES(mutex_);
  // Brings every eventfd's readability in line with pollEvents().
  void refreshSignals() ORVEX_REQUIRES(mutex_);
  bool readyLocked(const OpenFile& file) const ORVEX_REQUIRES(mutex_);
  // A DQBUF would find a finished buffer now (one waits, or OnDemand pacing can make one).
  bool frameReady() const ORVEX_REQUIRES(mutex_);
  void produceLoop(const Thread::StopToken& stop);
  // Finishes one frame into the first queued buffer (the sequence number counts it anyway).
  void produceFrame() ORVEX_REQUIRES(mutex_);

  const DeviceDescription description_;

  mutable Mutex mutex_;
  mutable CondVar changed_;  // any state change: frames, queue, streaming, faults
  // Wakes the producer out of OnDemand pacing (pacing, unplug, stop), so that it sleeps through
  // the per-frame changes the consumer makes.
  CondVar idle_;
  std::map<int, OpenFile> files_ ORVEX_GUARDED_BY(mutex_);
  ControlSet controls_ ORVEX_GUARDED_BY(mutex_);
  PixFormat pix_ ORVEX_GUARDED_BY(mutex_);
  Fraction interval_ ORVEX_GUARDED_BY(mutex_);
  std::uint32_t input_ ORVEX_GUARDED_BY(mutex_) = 0;
  v4l2_std_id standard_ ORVEX_GUARDED_BY(mutex_) = 0;
  TestPattern pattern_ ORVEX_GUARDED_BY(mutex_);

  std::vector<Buffer> buffers_ ORVEX_GUARDED_BY(mutex_);
  int owner_ ORVEX_GUARDED_BY(mutex_) = -1;    // the open file that allocated the buffers
  IndexRing queued_ ORVEX_GUARDED_BY(mutex_);  // sized by REQBUFS: no allocation per frame
  IndexRing done_ ORVEX_GUARDED_BY(mutex_);
  bool streaming_ ORVEX_GUARDED_BY(mutex_) = false;
  std::uint32_t sequence_ ORVEX_GUARDED_BY(mutex_) = 0;
  std::uint64_t streamGeneration_ ORVEX_GUARDED_BY(mutex_) = 0;

  bool unplugged_ ORVEX_GUARDED_BY(mutex_) = false;
  bool silent_ ORVEX_GUARDED_BY(mutex_);
  Pacing pacing_ ORVEX_GUARDED_BY(mutex_);
  unsigned triggers_ ORVEX_GUARDED_BY(mutex_) = 0;
  unsigned dropPending_ ORVEX_GUARDED_BY(mutex_) = 0;
  unsigned emptyPending_ ORVEX_GUARDED_BY(mutex_) = 0;
  unsigned cutPending_ ORVEX_GUARDED_BY(mutex_) = 0;
  unsigned malformed_ ORVEX_GUARDED_BY(mutex_) = kMalformedNone;
  std::uint64_t qbufs_ ORVEX_GUARDED_BY(mutex_) = 0;
  std::uint64_t dqbufs_ ORVEX_GUARDED_BY(mutex_) = 0;
  std::uint64_t framesDone_ ORVEX_GUARDED_BY(mutex_) = 0;

  Thread producer_;  // started at the first STREAMON; owner's thread only
};

}  // namespace platform::v4l2::emu
