// SPDX-License-Identifier: LGPL-2.1-or-later
// FileSourcePin: the output pin of one video stream of a file. It offers the one media type
// the file gives the stream and takes nothing else; each sample is one packet of the stream,
// stamped from its presentation time (relative to the stream's first packet), a sync point
// when the packet is a key frame. The end of the file ends the stream.
//
// Packets that cannot be a frame: an empty one (a dropped frame; its time stays a gap) and a
// cut-off raw frame at the end of a file that was not finished are skipped with a warning;
// a raw frame of the wrong size elsewhere, or a packet larger than the buffers, stops the
// stream (EC_ERRORABORT with VFW_E_INVALID_FILE_FORMAT or VFW_E_BUFFER_OVERFLOW).
#pragma once

#include "filters/MediaDemuxer.h"

#include <platform/base/PushSourcePin.h>

#include <cstdint>
#include <string>

namespace platform::detail {

class FileSourcePin final : public PushSourcePin {
 public:
  // `demuxer` outlives the pin (the filter owns both); `slot` is the stream's position in
  // demuxer.streams().
  FileSourcePin(PushSourceFilter* filter, MediaDemuxer& demuxer, std::size_t slot, std::wstring name);

  // The stream's media type.
  const AM_MEDIA_TYPE& streamType() const noexcept { return stream_.type.get(); }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT getMediaType(ULONG position, OwnedMediaType& mt) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  HRESULT fillSample(IMediaSample* sample) override;
  HRESULT startStreaming() override;
  void unblock() override;

 private:
  REFERENCE_TIME toReferenceTime(std::int64_t ticks) const;
  // "FILE, pin NAME: ", the start of a diagnostic.
  std::wstring where() const;

  MediaDemuxer& demuxer_;
  const std::size_t slot_;
  const DemuxedStream& stream_;

  // The streaming thread's, reset by startStreaming.
  bool haveFirst_ = false;
  std::int64_t firstPts_ = 0;
  REFERENCE_TIME nextStart_ = 0;  // for a packet without a time
  bool discontinuity_ = true;
  std::uint64_t packets_ = 0;
};

}  // namespace platform::detail
