// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/genicam/GenicamCapturePin.h"

#include "devices/SampleAllocator.h"
#include "devices/genicam/BufferSample.h"

#include <platform/base/SystemClock.h>
#include <platform/boundary.h>
#include <platform/diagnostics.h>

#include <arv.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::genicam {

namespace {

// The stream's pool: a quarter second of frames at the type's rate, no fewer than 16
// (fewer left the library behind the camera when the consumer hiccups), within 256 MiB and
// never under 4 however large the frame.
constexpr LONG kMinBuffers = 16;
constexpr LONG kFloorBuffers = 4;
constexpr REFERENCE_TIME kPooledTime = 2'500'000;
constexpr long long kPoolBytes = 256LL << 20;
// The watchdog's margin over two frame periods, and the extra time for the first frame.
constexpr std::int64_t kWatchdogMarginUs = 80'000;
constexpr std::int64_t kFirstFrameUs = 1'000'000;
// How long a silent GigE Vision camera has to answer the control probe, and how often the
// probe is resent meanwhile. A stalled camera (or host) answers once it runs again; a dead
// camera's host refuses at once, a vanished host stays silent.
constexpr int kProbePatienceMs = 500;
constexpr int kProbeResendMs = 100;

std::string sizeText(LONG w, LONG h) { return std::to_string(w) + "x" + std::to_string(h); }

// RGB8 (R, G, B, top-down) into RGB24 (B, G, R, bottom-up), in the stream's buffer.
void toBottomUpBgr(BYTE* data, LONG width, LONG rows) {
  // Rows are taken as packed, width * 3 bytes each with no padding between them.
  const auto stride = static_cast<std::size_t>(width) * 3;
  // Works inwards from both ends, exchanging two rows and their red and blue bytes in one pass, so
  // no second buffer is needed. With 3 rows, rows 0 and 2 trade places, then row 1 meets itself.
  for (LONG top = 0, bottom = rows - 1; top <= bottom; ++top, --bottom) {
    BYTE* a = data + static_cast<std::size_t>(top) * stride;
    BYTE* b = data + static_cast<std::size_t>(bottom) * stride;
    if (a == b) {
      // The middle row of an odd height stays where it is and only has its colours swapped.
      for (std::size_t i = 0; i < stride; i += 3) std::swap(a[i], a[i + 2]);
      break;
    }
    for (std::size_t i = 0; i < stride; i += 3) {
      // The upper pixel is saved whole first, since the next three lines overwrite it before it
      // goes to the lower row.
      const BYTE r = a[i], g = a[i + 1], bl = a[i + 2];
      a[i] = b[i + 2];
      a[i + 1] = b[i + 1];
      a[i + 2] = b[i];
      b[i] = bl;
      b[i + 1] = g;
      b[i + 2] = r;
    }
  }
}

const char* statusText(ArvBufferStatus s) {
  switch (s) {
    case ARV_BUFFER_STATUS_TIMEOUT:
      return "timed out";
    case ARV_BUFFER_STATUS_MISSING_PACKETS:
      return "packets missing";
    case ARV_BUFFER_STATUS_WRONG_PACKET_ID:
      return "wrong packet id";
    case ARV_BUFFER_STATUS_SIZE_MISMATCH:
      return "larger than the buffer";
    case ARV_BUFFER_STATUS_ABORTED:
      return "aborted";
    default:
      return "failed";
  }
}

}  // namespace

// Lists the capabilities, then picks the type the pin first offers. With no capabilities the pin
// is left without an initial type.
GenicamCapturePin::GenicamCapturePin(PushSourceFilter* filter, std::shared_ptr<GenicamCamera> camera)
    : CapturePin(filter, L"Capture", PIN_CATEGORY_CAPTURE),
      camera_(std::move(camera)),
      caps_(enumerateCapabilities(*camera_)) {
  if (caps_.empty()) return;
  // The camera's present format first, when it is one of the entries.
  std::int64_t w = 0, h = 0;
  std::string format;
  // Entry 0 stands unless the camera's format and size match another one; of several matches the
  // last wins.
  int index = 0;
  if (SUCCEEDED(camera_->getInteger("Width", w)) && SUCCEEDED(camera_->getInteger("Height", h))) {
    // Needed for the direct library call below. The getInteger calls above take this lock
    // themselves, so they stay outside it.
    MutexLock lock(camera_->mutex());
    GError* error = nullptr;
    const ArvPixelFormat pf = arv_camera_get_pixel_format(camera_->camera(), &error);
    g_clear_error(&error);
    for (std::size_t i = 0; i < caps_.size(); ++i)
      if (caps_[i].pixelFormat == pf && caps_[i].accepts(static_cast<LONG>(w), static_cast<LONG>(h)))
        index = static_cast<int>(i);
  }
  const Capability& c = caps_[static_cast<std::size_t>(index)];
  OwnedMediaType first;
  // Keeps the camera's present size if the chosen entry accepts it, even when the pixel format
  // matched no entry. If the size could not be read, w or h is still 0 and the entry's default
  // size is used.
  if (w > 0 && h > 0 && c.accepts(static_cast<LONG>(w), static_cast<LONG>(h))) {
    makeType(c, static_cast<LONG>(w), static_cast<LONG>(h), c.intervals.front(), first);
  } else {
    defaultType(index, first);
  }
  setInitialType(std::move(first));
}

// RGB24 is marked BI_RGB; for other subtypes the compression is the first field of the GUID, which
// for FOURCC subtypes is the code itself.
HRESULT GenicamCapturePin::makeType(const Capability& cap, LONG width, LONG height, REFERENCE_TIME interval,
                                    OwnedMediaType& mt) const {
  return videoType({.subtype = cap.subtype,
                    .width = width,
                    .height = height,
                    .bitCount = bitCountOf(cap.subtype),
                    .compression = cap.subtype == MEDIASUBTYPE_RGB24 ? DWORD{BI_RGB} : cap.subtype.Data1,
                    .sizeImage = static_cast<DWORD>(frameBytesOf(cap.subtype, width, height)),
                    .interval = interval},
                   mt);
}

// Throws on an index outside the list, and relies on each capability having at least one interval.
HRESULT GenicamCapturePin::defaultType(int index, OwnedMediaType& mt) const {
  const Capability& cap = caps_.at(static_cast<std::size_t>(index));
  const SIZE size = cap.defaultSize();
  return makeType(cap, size.cx, size.cy, cap.intervals.front(), mt);
}

CapturePin::EntryRange GenicamCapturePin::entryRange(int index) const {
  return videoInfoRange(caps_.at(static_cast<std::size_t>(index)), &frameBytesOf);
}

int GenicamCapturePin::capabilityOf(const AM_MEDIA_TYPE& mt) const {
  return videoInfoEntryOf(caps_, mt, &frameBytesOf, nullptr);  // every frame is whole
}

// Chooses count and size from the connected type, and only raises what `props` already asks for.
// At 100 fps the interval is 100,000, so a quarter second takes 25 buffers; at 30 fps it would
// take 8, and the minimum of 16 applies.
HRESULT GenicamCapturePin::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mediaType());
  if (bih == nullptr) return E_UNEXPECTED;
  const REFERENCE_TIME interval = frameDurationOf(mediaType());
  LONG wanted = kMinBuffers;
  if (interval > 0) wanted = std::max<LONG>(wanted, static_cast<LONG>((kPooledTime + interval - 1) / interval));
  const long long frame = std::max<long long>(bih->biSizeImage, 1);
  // The memory limit can push the count below 16 but not below 4. With 20,000,000-byte frames 256
  // MiB holds 13, so 13 it is; with 100,000,000-byte frames it holds 2, and 4 are used. `wanted`
  // is at least 16 here, so the clamp's bounds are in order.
  wanted = static_cast<LONG>(std::clamp<long long>(kPoolBytes / frame, kFloorBuffers, wanted));
  props.cBuffers = std::max<LONG>(props.cBuffers, wanted);
  props.cbBuffer = std::max<LONG>(props.cbBuffer, static_cast<LONG>(std::max<DWORD>(bih->biSizeImage, 1)));
  props.cbPrefix = 0;
  props.cbAlign = 1;
  return S_OK;
}

// fillSample casts its samples to BufferSample, so the pin depends on samples made by this
// allocator.
HRESULT GenicamCapturePin::decideAllocator(IMemInputPin* input, ComPtr<IMemAllocator>& allocator) try {
  // Adopted: no extra reference to drop again.
  return offerOwnAllocator(input, ComPtr<IMemAllocator>::adopt(makeComObject<SampleAllocator<BufferSample>>().detach()),
                           allocator);
}
ORVEX_CATCH_HRESULT

HRESULT GenicamCapturePin::applyFormat(const AM_MEDIA_TYPE& mt, OwnedMediaType& chosen) {
  // A negative index means that no capability matches the type.
  const int index = capabilityOf(mt);
  if (index < 0) return VFW_E_INVALIDMEDIATYPE;
  const Capability& cap = caps_[static_cast<std::size_t>(index)];
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  // Offsets first, so that the whole sensor width is allowed.
  for (const char* offset : {"OffsetX", "OffsetY"}) {
    // A camera without offsets is fine and is passed over. Here and below a lost camera keeps its
    // own code, while any other refusal becomes an invalid media type.
    const HRESULT hr = camera_->setInteger(offset, 0);
    if (FAILED(hr) && hr != E_PROP_ID_UNSUPPORTED)
      return hr == HRESULT_DEVICE_NOT_CONNECTED ? hr : VFW_E_INVALIDMEDIATYPE;
  }
  {
    MutexLock lock(camera_->mutex());
    GError* error = nullptr;
    // Set before the size, because the limits and steps of Width and Height can depend on the
    // pixel format.
    arv_camera_set_pixel_format(camera_->camera(), static_cast<ArvPixelFormat>(cap.pixelFormat), &error);
    if (error != nullptr) {
      const HRESULT hr = camera_->fail(error, "set PixelFormat");
      return hr == HRESULT_DEVICE_NOT_CONNECTED ? hr : VFW_E_INVALIDMEDIATYPE;
    }
  }
  for (const auto& [feature, value] : {std::pair{"Width", bih->biWidth}, std::pair{"Height", bih->biHeight}}) {
    const HRESULT hr = camera_->setInteger(feature, value);
    if (FAILED(hr)) return hr == HRESULT_DEVICE_NOT_CONNECTED ? hr : VFW_E_INVALIDMEDIATYPE;
  }
  // A camera may round a size without reporting an error, so the values are read back. A different
  // size would not fit the frame layout agreed with the downstream filter.
  std::int64_t gotW = 0, gotH = 0;
  if (HRESULT hr = camera_->getInteger("Width", gotW); FAILED(hr)) return hr;
  if (HRESULT hr = camera_->getInteger("Height", gotH); FAILED(hr)) return hr;
  if (gotW != bih->biWidth || gotH != bih->biHeight) {
    diag::write(diag::Level::Warning, "genicam", [&] {
      return camera_->id() + ": asked for " + sizeText(bih->biWidth, bih->biHeight) + ", the camera chose " +
             sizeText(static_cast<LONG>(gotW), static_cast<LONG>(gotH)) + "; format refused";
    });
    return VFW_E_INVALIDMEDIATYPE;
  }
  REFERENCE_TIME interval = frameDurationOf(mt) != 0 ? frameDurationOf(mt) : cap.intervals.front();
  // The rate is a wish, not a condition: a refusal is ignored and the interval the camera really
  // runs at goes into `chosen`. Asked for 333,333 (30 fps) but running at 25 fps, it reports
  // 400,000.
  if (camera_->has("AcquisitionFrameRate")) {
    (void)camera_->setFloat("AcquisitionFrameRate",
                            10'000'000.0 / static_cast<double>(std::max<REFERENCE_TIME>(interval, 1)));
    double rate = 0;
    if (SUCCEEDED(camera_->getFloat("AcquisitionFrameRate", rate)) && rate > 0)
      interval = static_cast<REFERENCE_TIME>(std::llround(10'000'000.0 / rate));
  }
  // The results of the rate calls were ignored, so a camera lost during them is caught here.
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  return makeType(cap, static_cast<LONG>(gotW), static_cast<LONG>(gotH), interval, chosen);
}

// The longest time a healthy camera needs per frame, in microseconds: the interval (100 ns units,
// hence the division by 10) or the exposure, whichever is longer. 333,333 gives 33,333, but an
// exposure of 200,000 wins over it. The first exposure feature that can be read decides. interval_
// must be set before the call.
std::int64_t GenicamCapturePin::framePeriodUs() const {
  std::int64_t period = interval_ / 10;
  double exposure = 0;
  for (const char* feature : {"ExposureTime", "ExposureTimeAbs"}) {
    if (SUCCEEDED(camera_->getFloat(feature, exposure))) {
      period = std::max<std::int64_t>(period, std::llround(exposure));
      break;
    }
  }
  return period;
}

// Sets the format again, resets the per-run state, then opens the probe and starts the stream. The
// order counts: the watchdog's allowance needs interval_, and the payload check needs
// expectedBytes_.
HRESULT GenicamCapturePin::startStreaming() try {
  if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
  // The camera may have been set by someone else since: the connected type again.
  OwnedMediaType chosen;
  HRESULT hr = applyFormat(mediaType(), chosen);
  if (FAILED(hr)) return hr == VFW_E_INVALIDMEDIATYPE ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  const AM_MEDIA_TYPE& mt = mediaType();
  const BITMAPINFOHEADER* bih = bitmapHeaderOf(mt);
  bgrBottomUp_ = mt.subtype == MEDIASUBTYPE_RGB24;
  expectedBytes_ = static_cast<std::uint32_t>(frameBytesOf(mt.subtype, bih->biWidth, bih->biHeight));
  width_ = bih->biWidth;
  rows_ = bih->biHeight;
  // Uses the interval the camera reported, not the connected type's, so that time stamps and
  // watchdog follow the real rate. 333,333 stands in when there is none.
  interval_ = frameDurationOf(chosen.get()) > 0 ? frameDurationOf(chosen.get()) : 333333;
  std::string mode;
  // A triggered camera may rightly stay silent for any length of time, so silence says nothing
  // there. A camera whose TriggerMode cannot be read is treated as free running.
  watchdog_ = !(SUCCEEDED(camera_->getString("TriggerMode", mode)) && mode == "On");
  // At 30 fps with a short exposure this is 2 * 33,333 + 80,000 = 146,666 microseconds.
  allowanceUs_ = 2 * framePeriodUs() + kWatchdogMarginUs;
  firstFrame_ = true;
  reportedBad_ = false;
  reportedStall_ = false;
  frameNumber_ = 0;
  probe_.reset();
  if (watchdog_ && !camera_->controlAddress().empty()) {
    std::string why;
    probe_ = ControlProbe::open(camera_->controlAddress(), camera_->controlPort(), why);
    if (!probe_)
      diag::write(diag::Level::Warning, "genicam", [&] {
        return camera_->id() + ": no control probe (" + why + "): the watchdog goes by the stream alone";
      });
  }
  ALLOCATOR_PROPERTIES props{};
  if (IMemAllocator* pool = allocator()) pool->GetProperties(&props);
  // The stream is started with as many buffers as the allocator has samples, and with at least one
  // if there is no allocator.
  stream_ = GenicamStream::start(camera_, static_cast<unsigned>(std::max<LONG>(props.cBuffers, 1)), hr);
  if (!stream_) return hr;
  // With a payload below the frame size each buffer would fail the size check in fillSample, so
  // the start is refused instead.
  if (stream_->payload() < expectedBytes_) {
    diag::write(diag::Level::Error, "genicam", [&] {
      return camera_->id() + ": the payload (" + std::to_string(stream_->payload()) + " bytes) is smaller than a frame";
    });
    stream_.reset();
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  counter_.reset();
  // Starting values for the differences fillSample takes: only frames lost and bytes received from
  // here on count.
  lostFrames_ = stream_->lostFrames();
  lastFrame_ = std::chrono::steady_clock::now();
  lastBytes_ = stream_->receivedBytes();
  MutexLock lock(measureMutex_);
  deliveredCount_ = 0;
  return S_OK;
}
ORVEX_CATCH_HRESULT

void GenicamCapturePin::unblock() {
  // A woken wait lets fillSample go round its loop, where stopRequested() ends it.
  if (stream_) stream_->wake();
}

// stream_ is null when the start failed, so both steps allow for that.
void GenicamCapturePin::stopStreaming() {
  if (stream_) stream_->stop();
  stream_.reset();  // samples still out hold it until they come back
  probe_.reset();
}

// Waits for the next good frame, lends its buffer to the sample and stamps it. Bad frames are
// counted and handed back without leaving the loop. While it waits it also acts as watchdog:
// silence past the limit is checked against the byte counter, then the probe, before the camera is
// declared gone.
HRESULT GenicamCapturePin::fillSample(IMediaSample* sample) {
  auto* wrapped = static_cast<BufferSample*>(static_cast<MediaSample*>(sample));
  // Time spent waiting for a free sample (downstream holding them all) is not the camera's
  // silence: the watchdog counts from here at the earliest.
  lastFrame_ = std::max(lastFrame_, std::chrono::steady_clock::now() - std::chrono::microseconds(kWatchdogMarginUs));
  for (;;) {
    if (stopRequested()) return E_ABORT;
    if (camera_->gone()) return HRESULT_DEVICE_NOT_CONNECTED;
    // Bounded only by the watchdog's deadline: Stop and the camera's loss wake the wait.
    const std::int64_t limitUs = allowanceUs_ + (firstFrame_ ? kFirstFrameUs : 0);
    // Without the watchdog the wait has no time limit.
    int timeoutMs = -1;
    if (watchdog_) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - lastFrame_).count();
      // Rounded up and one more millisecond, so that a wait that runs out ends past the limit and
      // not just short of it: 146,666 left gives 148 ms. An overdue deadline still waits 1 ms, and
      // the upper bound keeps the value well inside an int.
      timeoutMs = static_cast<int>(std::clamp<std::int64_t>((limitUs - waited + 999) / 1000 + 1, 1, 1'000'000));
    }
    ArvBuffer* buffer = stream_->wait(timeoutMs);
    const auto now = std::chrono::steady_clock::now();
    if (buffer == nullptr) {
      // No buffer may simply mean a wake-up; the checks at the top of the loop then decide.
      if (!watchdog_ || stopRequested() || camera_->gone()) continue;
      const auto silent = std::chrono::duration_cast<std::chrono::microseconds>(now - lastFrame_).count();
      if (silent > limitUs) {
        const std::uint64_t bytes = stream_->receivedBytes();
        if (bytes != lastBytes_) {  // data still comes: look again a margin later
          lastBytes_ = bytes;
          // Sets the silence back to the allowance less the margin. With 146,666 allowed and the
          // first frame past, it counts as 66,666 now, and the limit is reached again 80 ms later
          // unless a frame comes.
          lastFrame_ = now - std::chrono::microseconds(allowanceUs_ - kWatchdogMarginUs);
          continue;
        }
        std::string verdict;
        if (probe_) {
          const ControlProbe::Verdict v =
              probe_->ask(kProbePatienceMs, kProbeResendMs, {stream_->wakeFd(), camera_->goneFd()});
          if (v == ControlProbe::Verdict::Interrupted) continue;
          if (v == ControlProbe::Verdict::Answered) {
            // Stalled, not gone: a fresh allowance, and a word in the log once a run.
            if (!reportedStall_) {
              reportedStall_ = true;
              diag::write(diag::Level::Warning, "genicam", [&] {
                return camera_->id() + ": no frame for " + std::to_string(silent / 1000) +
                       " ms, but the camera answers: still waiting";
              });
            }
            // The clock is read again because the probe may have used up to half a second since
            // `now`.
            lastFrame_ = std::chrono::steady_clock::now();
            lastBytes_ = stream_->receivedBytes();
            continue;
          }
          verdict = std::string(", and ") + ControlProbe::text(v);
        }
        // Marks the camera for all its users, so their later calls answer not connected as well.
        camera_->markGone("no frame and no data for " + std::to_string(silent / 1000) + " ms in free run" + verdict);
        return HRESULT_DEVICE_NOT_CONNECTED;
      }
      continue;
    }
    const ArvBufferStatus status = arv_buffer_get_status(buffer);
    // Frames lost before this buffer, without a buffer of their own, count as dropped too.
    const std::uint64_t lost = stream_->lostFrames();
    if (lost > lostFrames_) {
      // The lost frames take their numbers before this buffer does. With frame 10 the latest and 3
      // more lost, they are counted from 11, and this buffer becomes 14.
      counter_.dropped(frameNumber_ + 1, lost - lostFrames_);
      frameNumber_ += lost - lostFrames_;
      lostFrames_ = lost;
    }
    ++frameNumber_;
    // A buffer that merely timed out is no sign of life, so it must not restart the watchdog.
    if (status != ARV_BUFFER_STATUS_TIMEOUT) {  // the camera sent something
      lastFrame_ = now;
      if (watchdog_) lastBytes_ = stream_->receivedBytes();
    }
    std::size_t size = 0;
    auto* data = static_cast<BYTE*>(const_cast<void*>(arv_buffer_get_data(buffer, &size)));
    // More bytes than a frame are accepted, since the payload may be larger; fewer would leave old
    // data in the picture.
    if (status != ARV_BUFFER_STATUS_SUCCESS || data == nullptr || size < expectedBytes_) {
      counter_.dropped(frameNumber_, 1);
      if (!reportedBad_) {  // once a stream: a bad link would flood the log
        reportedBad_ = true;
        diag::write(diag::Level::Warning, "genicam", [&] {
          return camera_->id() + ": frame " + std::to_string(frameNumber_) +
                 " dropped: " + (status != ARV_BUFFER_STATUS_SUCCESS ? statusText(status) : "cut short");
        });
      }
      // A dropped buffer goes straight back, or the stream would have one fewer to fill after each
      // bad frame.
      stream_->push(buffer);
      continue;
    }
    // Cleared by a good frame only, so the extra second still applies while the first frames
    // arrive damaged.
    firstFrame_ = false;
    // From here the sample has the buffer, so it is not pushed back here; passing stream_ along
    // keeps the stream alive for samples still held downstream.
    wrapped->bind(stream_, buffer, data, static_cast<LONG>(size));
    sample->SetActualDataLength(static_cast<LONG>(expectedBytes_));
    if (bgrBottomUp_) toBottomUpBgr(data, width_, rows_);
    // The buffer's capture time on the graph's clock: now on the clock, less the frame's age
    // (the system time stamp is wall-clock nanoseconds).
    REFERENCE_TIME clockNow = 0;
    if (sourceFilter()->streamTime(clockNow)) {
      const std::uint64_t taken = arv_buffer_get_system_timestamp(buffer);
      const auto wall = static_cast<std::int64_t>(g_get_real_time()) * 1000;
      // Nanoseconds divided by 100 give the clock's units: a frame 5 ms old has age 50,000. The
      // clamp guards against steps of the wall clock: a stamp in the future counts as age 0, a
      // very old one as one second. A buffer without a stamp is taken as captured now.
      const REFERENCE_TIME age =
          taken != 0 ? std::clamp<REFERENCE_TIME>((wall - static_cast<std::int64_t>(taken)) / 100, 0, 10'000'000) : 0;
      REFERENCE_TIME start = clockNow - age;
      REFERENCE_TIME end = start + interval_;
      sample->SetTime(&start, &end);
    }
    sample->SetSyncPoint(TRUE);
    counter_.delivered(expectedBytes_);
    MutexLock lock(measureMutex_);
    // The array is a ring: the count keeps growing and its remainder picks the slot, so the newest
    // time replaces the oldest. measureMutex_ covers both.
    delivered_[deliveredCount_++ % kMeasured] = now;
    return S_OK;
  }
}

}  // namespace platform::genicam
