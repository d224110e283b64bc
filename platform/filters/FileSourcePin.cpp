// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/FileSourcePin.h"

#include "system/Utf8.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/diagnostics.h>

#include <algorithm>
#include <cstring>

namespace platform::detail {

namespace {

// Delivers one stream of a shared demuxer as timed samples, one packet to a sample. Negotiation
// settles on the stream's single media type and on buffers that hold its frameBytes;
// startStreaming then resets the clock state, and fillSample pulls packets until one is fit to
// send. The timing fields carry over from one fillSample call to the next, so they have to be
// reset before each run.
constexpr LONG kBuffers = 4;

}  // namespace

// stream_ refers to an element of the demuxer's own list, so that list must stay in place while
// the pin exists.
FileSourcePin::FileSourcePin(PushSourceFilter* filter, MediaDemuxer& demuxer, std::size_t slot, std::wstring name)
    : PushSourcePin(filter, std::move(name)), demuxer_(demuxer), slot_(slot), stream_(demuxer.streams()[slot]) {}

HRESULT FileSourcePin::checkMediaType(const AM_MEDIA_TYPE& mt) {
  // The file's bytes are what they are: only its own type describes them.
  return mediaTypesEqual(mt, stream_.type.get()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT FileSourcePin::getMediaType(ULONG position, OwnedMediaType& mt) {
  // Only position 0 holds a type; S_FALSE marks the end of the list.
  if (position > 0) return S_FALSE;
  return mt.assign(stream_.type.get());
}

HRESULT FileSourcePin::decideBufferSize(ALLOCATOR_PROPERTIES& props) {
  // Both values are minimums: a request for 1 buffer becomes 4, while a request for 8 stays 8.
  props.cBuffers = std::max(props.cBuffers, kBuffers);
  props.cbBuffer = std::max(props.cbBuffer, stream_.frameBytes);
  return S_OK;
}

HRESULT FileSourcePin::startStreaming() {
  haveFirst_ = false;
  firstPts_ = 0;
  nextStart_ = 0;
  discontinuity_ = true;
  packets_ = 0;
  return S_OK;
}

void FileSourcePin::unblock() { demuxer_.wake(); }

std::wstring FileSourcePin::where() const { return text::fromUtf8(demuxer_.path()) + L", pin " + name() + L": "; }

// The division drops the fraction: 3003 ticks of 1/90000 s give 333666 units, not 333667. Callers
// convert offsets from the first packet, so the rounding does not add up over packets with times.
REFERENCE_TIME FileSourcePin::toReferenceTime(std::int64_t ticks) const {
  // ticks * num / den seconds, in 100 ns; 128-bit intermediate so no time base overflows.
  const __int128 t = static_cast<__int128>(ticks) * stream_.timeBaseNum * 10000000;
  return static_cast<REFERENCE_TIME>(t / stream_.timeBaseDen);
}

HRESULT FileSourcePin::fillSample(IMediaSample* sample) {
  // Goes round again only for skipped packets; every other path returns.
  for (;;) {
    DemuxedPacket packet;
    const HRESULT hr = demuxer_.next(slot_, packet);
    if (hr != S_OK) return hr;  // the end, a stop, or a read failure the base reports
    // Counted before the checks, so the number in a diagnostic includes skipped packets.
    ++packets_;
    const std::size_t size = packet.size();
    // nextStart_ is not advanced, so a following packet without its own time starts where the last
    // delivered sample ended.
    if (size == 0) continue;
    // Only raw frames have one exact size. Compressed packets vary and are checked just against
    // the buffer's capacity below.
    if (stream_.raw && size != static_cast<std::size_t>(stream_.frameBytes)) {
      if (packet.truncated()) {
        diag::write(diag::Level::Warning, "filesource", [&] {
          return where() + L"packet " + std::to_wstring(packets_) + L" is cut off (" + std::to_wstring(size) + L" of " +
                 std::to_wstring(stream_.frameBytes) + L" bytes): skipped";
        });
        continue;
      }
      diag::write(diag::Level::Warning, "filesource", [&] {
        return where() + L"packet " + std::to_wstring(packets_) + L" has " + std::to_wstring(size) +
               L" bytes, a frame of the stream's format " + std::to_wstring(stream_.frameBytes);
      });
      return VFW_E_INVALID_FILE_FORMAT;
    }
    BYTE* buffer = nullptr;
    if (FAILED(sample->GetPointer(&buffer)) || buffer == nullptr) return E_UNEXPECTED;
    if (size > static_cast<std::size_t>(sample->GetSize())) {
      diag::write(diag::Level::Warning, "filesource", [&] {
        return where() + L"packet " + std::to_wstring(packets_) + L" has " + std::to_wstring(size) +
               L" bytes, more than a buffer holds (" + std::to_wstring(sample->GetSize()) + L")";
      });
      return VFW_E_BUFFER_OVERFLOW;
    }
    std::memcpy(buffer, packet.data(), size);
    sample->SetActualDataLength(static_cast<LONG>(size));

    std::int64_t pts = 0;
    REFERENCE_TIME start = nextStart_;
    if (packet.time(pts)) {
      // The first packet with a time becomes zero. If it has 9000 ticks, one at 12003 starts 3003
      // ticks in; a packet with an earlier time than the first gets a negative start.
      if (!haveFirst_) {
        haveFirst_ = true;
        firstPts_ = pts;
      }
      start = toReferenceTime(pts - firstPts_);
    }
    // Without a packet duration, the frame duration in the media type is used.
    const REFERENCE_TIME length =
        packet.duration() > 0 ? toReferenceTime(packet.duration()) : frameDurationOf(stream_.type.get());
    // At least one unit long, so a sample never ends at or before its start.
    REFERENCE_TIME end = start + std::max<REFERENCE_TIME>(length, 1);
    sample->SetTime(&start, &end);
    nextStart_ = end;
    // Each raw frame stands alone, so decoding or seeking can begin at any of them.
    sample->SetSyncPoint(stream_.raw || packet.keyFrame() ? TRUE : FALSE);
    sample->SetDiscontinuity(discontinuity_ ? TRUE : FALSE);
    // Cleared only once a sample is filled, so packets skipped at the start do not use up the
    // mark.
    discontinuity_ = false;
    return S_OK;
  }
}

}  // namespace platform::detail
