// SPDX-License-Identifier: LGPL-2.1-or-later
// CMediaSampleGrabberFilter: the ring-buffer sample grabber (CLSID_MediaSampleGrabber) as a
// filter, forwarding to its IMediaSampleGrabber. The ring, its slot header and the drop
// counts are described in <platform/ringgrabber.h> and docs/ring-grabber.md.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/MediaTypeImpl.h>
#include <Orvex/smart_com.h>

#include <platform/export.h>
#include <platform/ringgrabber.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// Every failure of this class, construction included, is thrown as the failing HRESULT
// itself, a plain `long` (catch (long)); the CFilter constructor reports its own failures
// (an unregistered class) its own way. Copies share the filter and its control. No locks:
// the filter serialises the calls, which may come from any thread, also while streaming.
class CMediaSampleGrabberFilter : public CFilter {
 public:
  // Creates the filter and queries its control.
  CMediaSampleGrabberFilter();
  CMediaSampleGrabberFilter(const CMediaSampleGrabberFilter& other);
  CMediaSampleGrabberFilter& operator=(CMediaSampleGrabberFilter& other);
  ~CMediaSampleGrabberFilter() override;

  // What the input accepts from the next connection on (partial types allowed).
  void setMediaType(const CMediaTypeImpl& type);
  // The connection's type while connected, else the type set (MEDIATYPE_Video alone when
  // none was).
  CMediaTypeImpl getMediaType() const;
  // Makes `cb` the filter's one callback (replacing any other), called on the streaming
  // thread for every sample.
  void addCB(IMediaSampleGrabberCB* cb);
  // Removes the filter's callback, whatever `cb` is.
  void removeCB(IMediaSampleGrabberCB* cb);
  // Copies every sample from now on into `buffers`: `count` buffers of `size` bytes each,
  // 8-byte aligned, each a 64-byte slot header and then the frame. Throws
  // VFW_E_BUFFER_OVERFLOW when a slot cannot hold the connection's frames, E_INVALIDARG for
  // no buffers or a misaligned one, E_POINTER for a null one.
  void setRingBuffer(unsigned char** buffers, unsigned int count, unsigned int size);
  // Lets go of the ring; when it returns the filter writes the buffers no more.
  void resetRingBuffer();
  // Frames delivered, copied and dropped since the last setRingBuffer.
  MEDIA_SAMPLE_RING_COUNTS getRingCounts() const;

 private:
  smart_com<IMediaSampleGrabber> control_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
