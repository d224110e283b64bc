// SPDX-License-Identifier: LGPL-2.1-or-later
// Bayer converter (CLSID_BayerConverter, <platform/bayer.h>): a registered transform from the
// 8-bit Bayer subtypes to bottom-up RGB24 (preferred) or RGB32 of the same size, so that the
// intelligent connect can put it between an industrial camera and a sink that wants RGB.
#pragma once

#include "filters/BayerConversion.h"

#include <platform/base/TransformFilter.h>

namespace platform::detail {

// The pattern of a Bayer subtype; false for any other subtype.
bool bayerPatternOf(REFGUID subtype, BayerPattern& pattern) noexcept;

class BayerConverter final : public TransformFilter {
 public:
  BayerConverter();

 protected:
  HRESULT checkInputType(const AM_MEDIA_TYPE& in) override;
  HRESULT checkTransform(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out) override;
  HRESULT getOutputType(ULONG position, OwnedMediaType& out) override;
  HRESULT decideBufferSize(ALLOCATOR_PROPERTIES& props) override;
  HRESULT transform(IMediaSample* in, IMediaSample* out) override;

 private:
  // The conversion for a pair of types; false when the pair is not one the filter makes.
  static bool planFor(const AM_MEDIA_TYPE& in, const AM_MEDIA_TYPE& out, BayerConversion& plan);

  BayerConversion conversion_;  // the streaming thread's
};

}  // namespace platform::detail
