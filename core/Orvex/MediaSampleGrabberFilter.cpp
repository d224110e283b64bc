// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/MediaSampleGrabberFilter.h>

namespace Orvex {

namespace {

// Each method here passes its call to an IMediaSampleGrabber interface, and check() turns a
// failing HRESULT into a thrown long. The constructor obtains that interface once from the filter
// its base class has already created, and later calls use it without a null test. Ring counts take
// another path, through a status interface queried on each call.
void check(HRESULT hr) {
  if (FAILED(hr)) throw static_cast<long>(hr);
}

}  // namespace

CMediaSampleGrabberFilter::CMediaSampleGrabberFilter() : CFilter(CLSID_MediaSampleGrabber, L"") {
  check(get()->QueryInterface(IID_IMediaSampleGrabber, control_.putVoid()));
}

CMediaSampleGrabberFilter::CMediaSampleGrabberFilter(const CMediaSampleGrabberFilter& other)
    : CFilter(other), control_(other.control_) {}

CMediaSampleGrabberFilter& CMediaSampleGrabberFilter::operator=(CMediaSampleGrabberFilter& other) {
  CFilter::operator=(other);
  control_ = other.control_;
  return *this;
}

// The control is released here because the base class, which holds the filter itself, is destroyed
// after this body.
CMediaSampleGrabberFilter::~CMediaSampleGrabberFilter() { control_.reset(); }

void CMediaSampleGrabberFilter::setMediaType(const CMediaTypeImpl& type) { check(control_->SetMediaType(&type)); }

CMediaTypeImpl CMediaSampleGrabberFilter::getMediaType() const {
  // The fresh type holds nothing, so being filled over loses nothing; it frees whatever it
  // was given on every way out.
  CMediaTypeImpl type;
  check(control_->GetMediaType(&type));
  return type;
}

void CMediaSampleGrabberFilter::addCB(IMediaSampleGrabberCB* cb) { check(control_->SetCallback(cb)); }

void CMediaSampleGrabberFilter::removeCB(IMediaSampleGrabberCB* /*cb*/) { check(control_->SetCallback(nullptr)); }

void CMediaSampleGrabberFilter::setRingBuffer(unsigned char** buffers, unsigned int count, unsigned int size) {
  // The buffers remain the caller's memory and are written after this returns, so they must
  // outlive the ring.
  check(control_->SetRingBuffer(count, size, MEDIA_SAMPLE_RING_LAYOUT, 0, buffers));
}

void CMediaSampleGrabberFilter::resetRingBuffer() { check(control_->ResetRingBuffer()); }

MEDIA_SAMPLE_RING_COUNTS CMediaSampleGrabberFilter::getRingCounts() const {
  smart_com<IMediaSampleRingStatus> status = control_.query<IMediaSampleRingStatus>();
  // A filter without the status interface yields E_NOINTERFACE rather than zero counts.
  if (!status) throw static_cast<long>(E_NOINTERFACE);
  MEDIA_SAMPLE_RING_COUNTS counts{};
  check(status->GetRingCounts(&counts));
  return counts;
}

}  // namespace Orvex
