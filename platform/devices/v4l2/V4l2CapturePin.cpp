// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2CapturePin.h"

#include "devices/SampleAllocator.h"
#include "devices/v4l2/MappedSample.h"
#include "system/ErrnoText.h"

#include <platform/base/SystemClock.h>
#include <platform/boundary.h>
#include <platform/diagnostics.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform::v4l2 {

namespace {

// Streams a V4L2 node's frames in samples that lie directly over the driver's buffers. The
// capabilities read in the constructor give the types on offer; applyFormat() sets one on the
// driver, and startStreaming() sets the connected one again before it starts the queue and resets
// the state of the run. fillSample() then dequeues, waits in waitForFrame() when nothing is ready,
// and drops or binds each frame. A dropped frame's buffer is queued again at once, a bound one's
// when its sample is last released.
constexpr std::uint32_t kDefaultBuffers = 4;

std::string sizeText(LONG w, LONG h) { return std::to_string(w) + "x" + std::to_string(h); }

// A JPEG frame begins with SOI and ends with EOI (zero padding after it is allowed).
bool wholeJpeg(const BYTE* data, std::uint32_t size) {
  while (size > 0 && data[size - 1] == 0) --size;
  // The size is tested first, so the reads from the end stay inside the data. A frame that ends FF
  // D9 00 00 has been trimmed to FF D9 by now and passes.
  return size >= 4 && data[0] == 0xFF && data[1] == 0xD8 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

// Top-down rows to bottom-up ones, in the driver's buffer (no copy out of it).
void turnOver(BYTE* data, LONG stride, LONG rows) {
  // 32768 bytes, one row of 8192 pixels at 4 bytes each.
  BYTE line[4 * 8192];
  const auto n = static_cast<std::size_t>(stride);
  if (n > sizeof line) return;  // wider than any size the formats offer
  // The two indices meet in the middle: with 5 rows, 0 swaps with 4 and 1 with 3, and row 2 stays.
  // With no row or one row nothing moves.
  for (LONG top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
    BYTE* a = data + static_cast<std::size_t>(top) * n;
    BYTE* b = data + static_cast<std::size_t>(bottom) * n;
    std::memcpy(line, a, n);
    std::memcpy(a, b, n);
    std::memcpy(b, line, n);
  }
}

}  // namespace

// caps_ is read through device_, not through the parameter, which has been moved from by then.
V4l2CapturePin::V4l2CapturePin(PushSourceFilter* filter, std::shared_ptr<V4l2Device> device)
    : CapturePin(filter, L"Capture", PIN_CATEGORY_CAPTURE),
      device_(std::move(device)),
      caps_(enumerateCapabilities(*device_)) {
  // Without a capability there is no initial type; defaultType(0) would throw from at().
  if (caps_.empty()) return;
  OwnedMediaType first;
  defaultType(0, first);
  setInitialType(std::move(first));
}

V4l2CapturePin::~V4l2CapturePin() = default;

HRESULT V4l2CapturePin::makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval,
                                 std::uint32_t sizeImage, OwnedMediaType& mt) const {
  // A sizeImage of 0 means that the driver has not given one, as in defaultType(); the computed
  // size is then used for compressed types too.
  const bool packed = compressed(cap.subtype);
  // A compressed frame is as large as the driver says it can be; an uncompressed one as its size.
  const auto image =
      static_cast<DWORD>(packed && sizeImage != 0 ? sizeImage : frameBytesOf(cap.subtype, width, height));
  return videoType({.subtype = cap.subtype,
                    .width = width,
                    .height = height,
                    .bitCount = bitCountOf(cap.subtype),
                    .compression = bottomUp(cap.subtype) ? DWORD{BI_RGB} : cap.subtype.Data1,
                    .sizeImage = image,
                    .interval = interval,
                    .fixedSize = packed ? FALSE : TRUE,
                    .temporalCompression = cap.subtype == MEDIASUBTYPE_H264 ? TRUE : FALSE},
                   mt);
}

// Throws for an index outside caps_. The driver is not asked here, hence the 0 for its image size.
HRESULT V4l2CapturePin::defaultType(int index, OwnedMediaType& mt) const {
  const Capability& cap = caps_.at(static_cast<std::size_t>(index));
  const SIZE size = cap.defaultSize();
  return makeType(cap, size.cx, size.cy, cap.intervals.front(), 0, mt);
}

CapturePin::EntryRange V4l2CapturePin::entryRange(int index) const {
  return videoInfoRange(caps_.at(static_cast<std::size_t>(index)), &frameBytesOf);
}

int V4l2CapturePin::capabilityOf(const AM_MEDIA_TYPE& mt) const {
  // A compressed frame's size varies: any image size goes.
  return videoInfoEntryOf(caps_, mt, &frameBytesOf, &compressed);
}

HRESULT V4l2CapturePin::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mediaType());
  if (bih == nullptr) return E_UNEXPECTED;
  // The caller's wishes are raised but not lowered: 2 buffers become 4, while 8 stay 8.
  props.cBuffers = std::max<LONG>(props.cBuffers, kDefaultBuffers);
  // An image size of 0 still gives a buffer size of 1.
  props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(std::max<DWORD>(bih->biSizeImage, 1)));
  props.cbPrefix = 0;  // a driver buffer has none
  props.cbAlign = 1;
  return S_OK;
}

// fillSample() casts to MappedSample without a check, so the connection must end up with the pin's
// own pool and no other.
HRESULT V4l2CapturePin::decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) try {
  // Adopted as the interface: no converting copy whose Release the analyzer takes for the last.
  return offerOwnAllocator(input, ComPtr<IMemAllocator>::adopt(new SampleAllocator<MappedSample>), allocator);
}
ORVEX_CATCH_HRESULT

HRESULT V4l2CapturePin::applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) {
  const int index = capabilityOf(mt);
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  const Capability& cap = caps_[static_cast<std::size_t>(index)];
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  v4l2_format fmt{};
  fmt.type = device_->bufferType();
  // pix and pix_mp share one union, so only the member that goes with fmt.type may be filled here
  // and read back below.
  if (device_->multiPlanar()) {
    fmt.fmt.pix_mp.width = static_cast<std::uint32_t>(bih->biWidth);
    fmt.fmt.pix_mp.height = static_cast<std::uint32_t>(bih->biHeight);
    fmt.fmt.pix_mp.pixelformat = cap.pixelFormat;
    fmt.fmt.pix_mp.field = V4L2_FIELD_ANY;
    fmt.fmt.pix_mp.num_planes = 1;
  } else {
    fmt.fmt.pix.width = static_cast<std::uint32_t>(bih->biWidth);
    fmt.fmt.pix.height = static_cast<std::uint32_t>(bih->biHeight);
    fmt.fmt.pix.pixelformat = cap.pixelFormat;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
  }
  if (int e = device_->control(VIDIOC_S_FMT, &fmt)) {
    diag::write(diag::Level::Warning, "v4l2", [&] { return device_->path() + ": VIDIOC_S_FMT: " + errnoText(e); });
    return hresultFromErrno(e);
  }
  // VIDIOC_S_FMT can succeed and still change the request: the driver writes what it really set
  // into fmt, so the values are read back from there.
  const bool mp = device_->multiPlanar();
  const LONG gotW = static_cast<LONG>(mp ? fmt.fmt.pix_mp.width : fmt.fmt.pix.width);
  const LONG gotH = static_cast<LONG>(mp ? fmt.fmt.pix_mp.height : fmt.fmt.pix.height);
  const std::uint32_t gotFormat = mp ? fmt.fmt.pix_mp.pixelformat : fmt.fmt.pix.pixelformat;
  const std::uint32_t sizeImage = mp ? fmt.fmt.pix_mp.plane_fmt[0].sizeimage : fmt.fmt.pix.sizeimage;
  // Asked for 1280x720, a driver that sets 1280x800 is refused: the frames would not have the
  // layout that the media type promises.
  if (gotW != bih->biWidth || gotH != bih->biHeight || gotFormat != cap.pixelFormat) {
    diag::write(diag::Level::Warning, "v4l2", [&] {
      return device_->path() + ": asked for " + sizeText(bih->biWidth, bih->biHeight) + ", the driver chose " +
             sizeText(gotW, gotH) + (gotFormat != cap.pixelFormat ? " in another pixel format" : "") +
             "; format refused";
    });
    return VFW_E_INVALIDMEDIATYPE;
  }
  // The frame rate: what the driver takes of the one asked for.
  REFERENCE_TIME interval = frameDurationOf(mt) != 0 ? frameDurationOf(mt) : cap.intervals.front();
  // VIDIOC_S_PARM writes back the interval the driver will use. If 1/30 s was asked for and it
  // answers 1/25 s, the type gets 400000 units of 100 ns. An answer that is not positive leaves
  // the requested interval.
  v4l2_streamparm parm{};
  parm.type = device_->bufferType();
  parm.parm.capture.timeperframe = fractionOf(interval);
  if (device_->control(VIDIOC_S_PARM, &parm) == 0) {
    const REFERENCE_TIME got = intervalOf(parm.parm.capture.timeperframe);
    if (got > 0) interval = got;
  } else if (device_->gone()) {
    return HRESULT_DEVICE_NOT_CONNECTED;
  }  // a node without frame-rate control keeps its own rate
  return makeType(cap, gotW, gotH, interval, sizeImage, chosen);
}

void V4l2CapturePin::formatRefused(const AM_MEDIA_TYPE&) const {
  diag::write(diag::Level::Debug, "v4l2", [&] { return device_->path() + ": SetFormat: no capability takes it"; });
}

HRESULT V4l2CapturePin::startStreaming() try {
  if (!wake_.valid()) return E_OUTOFMEMORY;
  if (device_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  // The node may have been set by someone else since: the connected type again.
  OwnedMediaType chosen;
  // Run for its effect on the driver; `chosen` is not used after it, and the connected type stays
  // as it is.
  HRESULT hr = applyFormat(mediaType(), chosen);
  if (FAILED(hr)) return hr == VFW_E_INVALIDMEDIATYPE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  // Zeroed, so that without an allocator the count is 0 and becomes 1 below. Otherwise the queue
  // is asked for as many buffers as the pool has samples.
  ALLOCATOR_PROPERTIES props{};
  if (IMemAllocator* pool = allocator()) pool->GetProperties(&props);
  const char* step = "";
  const int e =
      BufferQueue::start(device_, static_cast<std::uint32_t>(std::max<LONG>(props.cBuffers, 1)), queue_, step);
  if (e != 0) {
    diag::write(diag::Level::Error, "v4l2",
                [&] { return device_->path() + ": cannot stream: " + step + ": " + errnoText(e); });
    return hresultFromErrno(e);
  }
  const AM_MEDIA_TYPE& mt = mediaType();
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  compressed_ = compressed(mt.subtype);
  turnOver_ = bottomUp(mt.subtype);
  // The least that acceptable() takes of an uncompressed frame. Compressed frames vary in size, so
  // they get 0 and are judged by other means.
  expectedBytes_ = compressed_ ? 0 : static_cast<std::uint32_t>(frameBytesOf(mt.subtype, bih->biWidth, bih->biHeight));
  // For 640x480 at 24 bits this is 1920 bytes a row, and fillSample() turns a frame over only if
  // it has all 921600.
  stride_ = bih->biWidth * (bih->biBitCount / 8);
  rows_ = bih->biHeight;
  // A type without a frame rate counts as 333333 units of 100 ns, about 30 frames a second.
  interval_ = frameDurationOf(mt) > 0 ? frameDurationOf(mt) : 333333;
  // The first frame of a run has no predecessor, so no gap may be counted before it, and the clock
  // offset of an earlier run no longer holds.
  haveSequence_ = false;
  haveOffset_ = false;
  reportedBad_ = false;
  // A wake left over from the last stop would make the first waitForFrame() return E_ABORT.
  wake_.drain();
  counter_.reset();
  // fillSample() updates the count under the same lock. From 0 on, times of an earlier run are no
  // longer counted.
  MutexLock lock(measureMutex_);
  deliveredCount_ = 0;
  return S_OK;
}
ORVEX_CATCH_HRESULT

void V4l2CapturePin::stopStreaming() {
  if (queue_) queue_->stop();
  queue_.reset();  // samples still out hold it until they come back
}

// The poll in waitForFrame() has no timeout, so on a silent device this signal is what ends the
// wait.
void V4l2CapturePin::unblock() { wake_.signal(); }

// S_OK says only that a dequeue is worth trying again. E_ABORT means a stop, and the other results
// end the stream as an error.
HRESULT V4l2CapturePin::waitForFrame() {
  for (;;) {
    pollfd fds[2] = {{device_->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    const int n = device_->io().poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before the logging, which may change errno.
      const int e = errno;
      diag::write(diag::Level::Error, "v4l2", [&] { return device_->path() + ": poll: " + errnoText(e); });
      return lostErrno(e) ? HRESULT_DEVICE_NOT_CONNECTED : E_FAIL;
    }
    // Tested before the device's own events, so that a stop is not reported as a lost device.
    if (fds[1].revents != 0 || stopRequested()) return E_ABORT;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      diag::write(diag::Level::Warning, "v4l2", [&] { return device_->path() + ": the device reports an error"; });
      // A later startStreaming() then fails at its gone() test without touching the driver.
      device_->markGone();
      return HRESULT_DEVICE_NOT_CONNECTED;
    }
    if ((fds[0].revents & POLLIN) != 0) return S_OK;
  }
}

// Decides whether a frame is delivered and counts the lost ones. If 7 is followed by 10, two
// frames from number 8 on are reported as dropped. The first number is widened to 64 bits, so that
// it does not wrap to 0 after the last 32-bit sequence.
bool V4l2CapturePin::acceptable(const BufferQueue::Frame& f) {
  // Frames the driver skipped show as a gap in its numbering; the frames carry its numbers.
  if (haveSequence_ && f.sequence > lastSequence_ + 1)
    counter_.dropped(std::uint64_t{lastSequence_} + 1, f.sequence - lastSequence_ - 1);
  // Recorded for frames refused below as well; otherwise a bad frame would be counted once as bad
  // and again as a gap before the next one.
  haveSequence_ = true;
  lastSequence_ = f.sequence;
  const char* why = nullptr;
  // Has to come first: wholeJpeg() reads up to bytesUsed and would run past the mapping.
  if (f.bytesUsed > f.length) {
    why = "more bytes used than the buffer holds";
  } else if ((f.flags & V4L2_BUF_FLAG_ERROR) != 0) {
    why = "flagged as bad by the driver";
  } else if (f.bytesUsed == 0) {
    why = "empty";
  } else if (compressed_ ? (queue_ && mediaType().subtype == MEDIASUBTYPE_MJPG && !wholeJpeg(f.data, f.bytesUsed))
                         : f.bytesUsed < expectedBytes_) {
    // MJPG is judged by its markers and uncompressed data by expectedBytes_, where more than
    // expected is allowed. Another compressed format, such as H.264, needs only to be non-empty.
    why = "cut short";
  }
  if (why == nullptr) return true;
  counter_.dropped(f.sequence, 1);
  if (!reportedBad_) {  // once a stream: a bad driver would flood the log
    reportedBad_ = true;
    diag::write(diag::Level::Warning, "v4l2", [&] {
      return device_->path() + ": frame " + std::to_string(f.sequence) + " dropped: " + why + " (" +
             std::to_string(f.bytesUsed) + " of " + std::to_string(f.length) + " bytes)";
    });
  }
  return false;
}

HRESULT V4l2CapturePin::fillSample(IMediaSample* sample) {
  // The pool is always the pin's own (decideAllocator), so the sample is a MappedSample.
  auto* mapped = static_cast<MappedSample*>(static_cast<MediaSample*>(sample));
  for (;;) {
    // Tested on each pass, because a run of bad frames can keep the loop going without a call to
    // waitForFrame(), the other place that sees a stop.
    if (stopRequested()) return E_ABORT;
    BufferQueue::Frame f;
    const int e = queue_->dequeue(f);
    // The ordinary case of no frame being ready. Dequeuing comes first, so the poll is made only
    // when the queue is empty.
    if (e == EAGAIN) {
      const HRESULT hr = waitForFrame();
      if (hr != S_OK) return hr;
      continue;
    }
    if (e != 0) {
      diag::write(diag::Level::Warning, "v4l2", [&] { return device_->path() + ": VIDIOC_DQBUF: " + errnoText(e); });
      return lostErrno(e) ? HRESULT_DEVICE_NOT_CONNECTED : hresultFromErrno(e);
    }
    if (!acceptable(f)) {
      // No sample is bound to this buffer, so no release would give it back; left out, the driver
      // would have one buffer fewer for the rest of the run.
      queue_->requeue(f.index);
      continue;
    }
    // From here the sample's last release queues the buffer again, so nothing below may requeue
    // it.
    mapped->bind(queue_, f);
    sample->SetActualDataLength(static_cast<LONG>(f.bytesUsed));
    // Done in the mapping itself, before the sample is handed on, and only when all the rows are
    // there.
    if (turnOver_ && f.bytesUsed >= static_cast<std::uint32_t>(stride_ * rows_)) turnOver(f.data, stride_, rows_);
    // The buffer's capture time on the graph's clock: its monotonic time plus the offset of
    // the graph's stream time from the monotonic clock, measured once a run (so that the
    // stamps keep the driver's order) and again only when the clocks drift a frame apart.
    REFERENCE_TIME now = 0;
    if (sourceFilter()->streamTime(now)) {
      const REFERENCE_TIME mono = SystemClock::now();
      // Stands as it is for a buffer whose timestamp is not on the monotonic clock: such a frame
      // is stamped with the time it was dequeued.
      REFERENCE_TIME start = now;
      if ((f.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
        const REFERENCE_TIME offset = now - mono;
        // Differences of up to one frame interval are taken as jitter in the two clock readings
        // and leave the offset alone; following them would shift the stamps from frame to frame.
        if (!haveOffset_ || std::llabs(offset - offset_) > interval_) {
          offset_ = offset;
          haveOffset_ = true;
        }
        // In units of 100 ns: with stream time 50000000 and monotonic time 900000000 the offset is
        // -850000000. A frame taken at 89 s and 980000 us is 899800000, so it starts at 49800000,
        // 20 ms before now.
        const REFERENCE_TIME taken =
            static_cast<REFERENCE_TIME>(f.timestamp.tv_sec) * 10'000'000 + f.timestamp.tv_usec * 10;
        start = std::min(now, taken + offset_);  // never in the future
      }
      REFERENCE_TIME end = start + interval_;
      sample->SetTime(&start, &end);
    }
    // An H.264 frame can be decoded on its own only if the driver flags it as a key frame; frames
    // of the other formats do not depend on earlier ones.
    sample->SetSyncPoint(compressed_ && mediaType().subtype == MEDIASUBTYPE_H264
                             ? ((f.flags & V4L2_BUF_FLAG_KEYFRAME) != 0 ? TRUE : FALSE)
                             : TRUE);
    counter_.delivered(f.bytesUsed);
    MutexLock lock(measureMutex_);
    // A ring: the count keeps growing, and its remainder picks the slot, so that the newest time
    // replaces the oldest once kMeasured have been stored.
    delivered_[deliveredCount_++ % kMeasured] = std::chrono::steady_clock::now();
    return S_OK;
  }
}

}  // namespace platform::v4l2
