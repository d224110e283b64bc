// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2SourceFilter.h"

#include "devices/v4l2/V4l2Crossbar.h"

#include <platform/boundary.h>
#include <platform/com.h>

#include <string>

namespace platform::v4l2 {

namespace {

// Presents one V4L2 node as a capture filter by answering COM calls with ioctls on a device object
// that the controls and the capture pin share. The table below translates between V4L2 standard
// sets and AnalogVideoStandard bits in both directions, and the decoder methods go through it.
// Errors from ioctls become HRESULTs, while the settings V4L2 can't hold stay in atomics on the
// filter. The node's inputs are examined once, at construction, to decide on the analogue pin;
// standards are asked of the driver on each call.
struct StandardPair {
  v4l2_std_id v4l2;
  LONG analog;
};
// Each row pairs one AnalogVideo bit with every V4L2 bit that counts as it. PAL_K has no row of
// its own, for example, and is reported as PAL_D.
constexpr StandardPair kStandards[] = {
    {V4L2_STD_NTSC_M | V4L2_STD_NTSC_M_KR, AnalogVideo_NTSC_M},
    {V4L2_STD_NTSC_M_JP, AnalogVideo_NTSC_M_J},
    {V4L2_STD_NTSC_443, AnalogVideo_NTSC_433},
    {V4L2_STD_PAL_B | V4L2_STD_PAL_B1, AnalogVideo_PAL_B},
    {V4L2_STD_PAL_D | V4L2_STD_PAL_D1 | V4L2_STD_PAL_K, AnalogVideo_PAL_D},
    {V4L2_STD_PAL_G, AnalogVideo_PAL_G},
    {V4L2_STD_PAL_H, AnalogVideo_PAL_H},
    {V4L2_STD_PAL_I, AnalogVideo_PAL_I},
    {V4L2_STD_PAL_M, AnalogVideo_PAL_M},
    {V4L2_STD_PAL_N, AnalogVideo_PAL_N},
    {V4L2_STD_PAL_60, AnalogVideo_PAL_60},
    {V4L2_STD_PAL_Nc, AnalogVideo_PAL_N_COMBO},
    {V4L2_STD_SECAM_B, AnalogVideo_SECAM_B},
    {V4L2_STD_SECAM_D, AnalogVideo_SECAM_D},
    {V4L2_STD_SECAM_G, AnalogVideo_SECAM_G},
    {V4L2_STD_SECAM_H, AnalogVideo_SECAM_H},
    {V4L2_STD_SECAM_K, AnalogVideo_SECAM_K},
    {V4L2_STD_SECAM_K1, AnalogVideo_SECAM_K1},
    {V4L2_STD_SECAM_L, AnalogVideo_SECAM_L},
    {V4L2_STD_SECAM_LC, AnalogVideo_SECAM_L1},
};

// Upper bound for the enumeration loops, so that a driver which never reports the end can't hold
// the caller forever.
constexpr std::uint32_t kMaxEntries = 64;

HRESULT put(LONG* out, LONG value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

}  // namespace

// One shared bit is enough for a row to match, so a set spanning several rows yields several
// analogue bits.
LONG analogStandardsOf(v4l2_std_id id) noexcept {
  LONG bits = 0;
  for (const StandardPair& p : kStandards)
    if ((id & p.v4l2) != 0) bits |= p.analog;
  return bits;
}

// The comparison is exact: a combination of analogue bits matches no row and gives 0. The answer
// is the row's whole set, so AnalogVideo_PAL_D gives D, D1 and K together.
v4l2_std_id v4l2StandardOf(LONG analogStandard) noexcept {
  for (const StandardPair& p : kStandards)
    if (p.analog == analogStandard) return p.v4l2;
  return 0;
}

// Members are initialised in declaration order, and the parameters are moved from first. The later
// initialisers therefore read device_ and node_, which must stay declared ahead of controls_,
// capture_ and analogIn_.
V4l2SourceFilter::V4l2SourceFilter(std::shared_ptr<V4l2Device> device, NodeInfo node)
    : ComExtend(CLSID_V4l2Source),
      device_(std::move(device)),
      node_(std::move(node)),
      controls_(device_),
      capture_(this, device_),
      analogIn_(wantsCrossbar(*device_) ? std::make_unique<AnalogInPin>(this, MEDIUMSETID_V4l2, node_.mediumId())
                                        : nullptr) {
  addSourcePin(&capture_);
  if (analogIn_) addPin(analogIn_.get());
}

// A lone camera input with no standards gives false; two cameras, or a single tuner, give true.
// Any ioctl error ends the count, including the one that marks the end of the list.
bool V4l2SourceFilter::wantsCrossbar(const V4l2Device& device) {
  std::uint32_t count = 0;
  bool analogue = false;
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_input in{};
    in.index = i;
    if (device.control(VIDIOC_ENUMINPUT, &in) != 0) break;
    ++count;
    if (in.type == V4L2_INPUT_TYPE_TUNER || in.std != 0) analogue = true;
  }
  return count > 1 || analogue;
}

// ---- Video control -------------------------------------------------------------------------

std::vector<REFERENCE_TIME> V4l2SourceFilter::intervalsAt(const Capability& c, SIZE size) const {
  return frameIntervals(*device_, c.pixelFormat, size.cx, size.cy);
}

// ---- Private property sets ---------------------------------------------------------------

bool V4l2SourceFilter::hasSerialNumber() const { return !node_.serial.empty(); }

std::uint32_t V4l2SourceFilter::serialNumber() const { return node_.serialNumber(); }

// The two ids share one number: vendor 0x1234 and product 0x5678 give 0x12345678. Items other than
// 100 all get the driver record.
DeviceRecord V4l2SourceFilter::deviceRecord(DWORD item) const {
  // Item 100: the USB vendor and product, and the card name.
  if (item == ORVEX_DEVICE_INFO_ITEM_100) return {(std::int32_t{node_.vendorId} << 16) | node_.productId, node_.card};
  // Item 101: the driver's version, and its name with the bus information.
  return {device_->capability().version, node_.driver + " " + node_.busInfo};
}

// ---- Analogue decoder ---------------------------------------------------------------------

bool V4l2SourceFilter::hasStandards() const {
  // Index 0 alone settles it, since V4L2 numbers standards from zero without gaps.
  v4l2_standard s{};
  s.index = 0;
  return device_->control(VIDIOC_ENUMSTD, &s) == 0;
}

HRESULT V4l2SourceFilter::get_AvailableTVFormats(LONG* standards) {
  if (standards == nullptr) return E_POINTER;
  LONG bits = 0;
  for (std::uint32_t i = 0; i < kMaxEntries; ++i) {
    v4l2_standard s{};
    s.index = i;
    if (device_->control(VIDIOC_ENUMSTD, &s) != 0) break;
    bits |= analogStandardsOf(s.id);
  }
  *standards = bits;
  // The end of the list and a lost device both break the loop, so only this check tells them
  // apart.
  return device_->gone() ? HRESULT_DEVICE_NOT_CONNECTED : S_OK;
}

HRESULT V4l2SourceFilter::put_TVFormat(LONG standard) {
  LONG available = 0;
  HRESULT hr = get_AvailableTVFormats(&available);
  if (FAILED(hr)) return hr;
  // Exactly one bit is accepted: 4 & 3 is 0 and passes, 6 & 5 is 4 and fails. The bit must also be
  // among those the driver enumerates.
  if (standard == 0 || (standard & (standard - 1)) != 0 || (standard & available) == 0) return E_INVALIDARG;
  v4l2_std_id id = v4l2StandardOf(standard);
  if (int e = device_->control(VIDIOC_S_STD, &id)) return hresultFromErrno(e);
  return S_OK;
}

HRESULT V4l2SourceFilter::get_TVFormat(LONG* standard) {
  if (standard == nullptr) return E_POINTER;
  v4l2_std_id id = 0;
  // When the fallback fails too, the error from G_STD is the one returned.
  if (int e = device_->control(VIDIOC_G_STD, &id)) {
    // No standard set: what the decoder sees on its input.
    if (lostErrno(e) || device_->control(VIDIOC_QUERYSTD, &id) != 0) return hresultFromErrno(e);
  }
  // Two's complement keeps the lowest bit: 6 & -6 is 2. An empty set stays 0.
  const LONG bits = analogStandardsOf(id);
  *standard = bits & -bits;  // the first of a set
  return S_OK;
}

// The lock state is part of the input's description, so the current index is fetched first and
// then that input is enumerated.
HRESULT V4l2SourceFilter::get_HorizontalLocked(LONG* locked) {
  if (locked == nullptr) return E_POINTER;
  int index = 0;
  if (int e = device_->control(VIDIOC_G_INPUT, &index)) return hresultFromErrno(e);
  v4l2_input in{};
  in.index = static_cast<std::uint32_t>(index);
  if (int e = device_->control(VIDIOC_ENUMINPUT, &in)) return hresultFromErrno(e);
  *locked = (in.status & (V4L2_IN_ST_NO_H_LOCK | V4L2_IN_ST_NO_SIGNAL | V4L2_IN_ST_NO_POWER)) != 0 ? 0 : 1;
  return S_OK;
}

// Any nonzero value is stored as 1, and the device isn't told.
HRESULT V4l2SourceFilter::put_VCRHorizontalLocking(LONG v) {
  vcrLocking_.store(v != 0 ? 1 : 0);
  return S_OK;
}
HRESULT V4l2SourceFilter::get_VCRHorizontalLocking(LONG* v) { return put(v, vcrLocking_.load()); }

HRESULT V4l2SourceFilter::get_NumberOfLines(LONG* lines) {
  if (lines == nullptr) return E_POINTER;
  v4l2_std_id id = 0;
  // One 525-line bit decides for the whole set.
  if (int e = device_->control(VIDIOC_G_STD, &id)) return hresultFromErrno(e);
  *lines = (id & V4L2_STD_525_60) != 0 ? 525 : 625;
  return S_OK;
}

HRESULT V4l2SourceFilter::put_OutputEnable(LONG v) {
  outputEnable_.store(v != 0 ? 1 : 0);
  return S_OK;
}
HRESULT V4l2SourceFilter::get_OutputEnable(LONG* v) { return put(v, outputEnable_.load()); }

// ---- Filter ------------------------------------------------------------------------------

HRESULT V4l2SourceFilter::queryExtraInterface(REFIID riid, void** ppv) {
  // Asked on every query for this interface, so a node without standards never exposes the
  // decoder.
  if (riid == IID_IAMAnalogVideoDecoder && !hasStandards()) return E_NOINTERFACE;
  return ComExtend::queryExtraInterface(riid, ppv);
}

}  // namespace platform::v4l2
