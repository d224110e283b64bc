// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/CompressorFilter.h>

#include <Orvex/OrvexException.h>

namespace Orvex {

namespace {
constexpr const char* kDoesNotFit =
    "CCompressorFilter::setData( const CCompressorData& Data ) : the provided data does not fit to the compressor";
}

CCompressorFilter::CCompressorFilter(const CFilterInfo& info) : CFilter(info) {}

CCompressorFilter::CCompressorFilter(const CCompressorFilter& other) : CFilter(other), param_(other.param_) {}

CCompressorFilter& CCompressorFilter::operator=(CCompressorFilter& other) {
  CFilter::operator=(other);
  param_ = other.param_;
  return *this;
}

CCompressorFilter::~CCompressorFilter() = default;

void CCompressorFilter::SetCodecParameterClass(const smart_ptr<CCodecParameter>& param) { param_ = param; }

bool CCompressorFilter::hasDialog() const { return !param_.isNull() && param_->hasDialog(); }

void CCompressorFilter::callDialog(HWND parent) {
  if (!param_.isNull()) param_->callDialog(parent);
}

void CCompressorFilter::setData(const CCompressorData& data) {
  if (param_.isNull()) throw COrvexException(kDoesNotFit, 56, __FILE__, __LINE__);
  // getBlob changes nothing but is not const. A copy would not do: it is always valid, and
  // an invalid object's blob must carry checksum 0 so that the codec refuses it.
  std::pair<unsigned long, smart_ptr<unsigned char>> blob = const_cast<CCompressorData&>(data).getBlob();
  if (!param_->setData(blob.second.get())) throw COrvexException(kDoesNotFit, 56, __FILE__, __LINE__);
}

CCompressorData CCompressorFilter::getData() {
  smart_ptr<unsigned char> blob(param_.isNull() ? nullptr : param_->getData());
  return CCompressorData(blob, 0);
}

}  // namespace Orvex
