// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/CompressorSettings.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace platform::detail {

namespace {

// Applies a compressor's key frame interval, quality and private encoder options to a codec
// context, and converts them to and from a byte block. serialize() runs applyTo() on a scratch
// context and stores the options that then differ from a second, untouched one. parse() reads the
// fields back in the same order, tries each option on a scratch context, and replaces the settings
// only when the whole block is valid. Numbers are 32-bit little-endian and texts carry their
// length in front.
constexpr BYTE kMagic[4] = {'O', 'V', 'X', 'S'};
constexpr std::uint32_t kVersion = 1;
// Stands for "no quality set" in the block. It lies outside the stored range 0 to 1000 and becomes
// -1.0 again in parse().
constexpr std::uint32_t kDefaultQuality = 0xFFFFFFFFu;

struct ContextFree {
  void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextFree>;

// Null when libavcodec has no encoder of that name or the allocation fails. The context is never
// opened; allocating it for the codec is what gives its private options their defaults.
ContextPtr contextFor(const EncoderEntry& entry) {
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder);
  return ContextPtr(codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
}

// The option's value as text; empty optional-like pair when it cannot be read.
bool optionText(void* object, const char* name, std::string& text) {
  uint8_t* value = nullptr;
  if (av_opt_get(object, name, 0, &value) < 0) return false;
  text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  // av_opt_get hands over an allocated string, which the caller has to free.
  av_free(value);
  return true;
}

void putU32(std::vector<BYTE>& out, std::uint32_t v) {
  // Low byte first: 1000 (0x3E8) is written as E8 03 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

void putText(std::vector<BYTE>& out, const std::string& text) {
  putU32(out, static_cast<std::uint32_t>(text.size()));
  for (char c : text) out.push_back(static_cast<BYTE>(c));
}

// Reads from a byte string without ever passing its end.
class Reader {
 public:
  Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  bool u32(std::uint32_t& v) {
    // pos_ never exceeds size_, so the subtraction cannot wrap, whereas pos_ + n could. The other
    // reads test the same way.
    if (size_ - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(data_[pos_ + i]) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool text(std::string& s) {
    std::uint32_t n = 0;
    // The length is checked against the bytes left before anything is copied, so an oversized one
    // costs no allocation.
    if (!u32(n) || size_ - pos_ < n) return false;
    s.assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  bool bytes(const BYTE* expected, std::size_t n) {
    if (size_ - pos_ < n || std::memcmp(data_ + pos_, expected, n) != 0) return false;
    pos_ += n;
    return true;
  }
  bool atEnd() const noexcept { return pos_ == size_; }

 private:
  const BYTE* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

HRESULT CompressorSettings::applyTo(AVCodecContext* context) const {
  // Options go first, so that the quality set below wins over a "crf" among them.
  for (const auto& [name, value] : options_) {
    if (av_opt_set(context->priv_data, name.c_str(), value.c_str(), 0) < 0) return E_INVALIDARG;
  }
  context->max_b_frames = 0;
  const LONG gop = keyFrameRate_ > 0 ? keyFrameRate_ : entry_->defaultKeyFrameRate;
  // With neither a set interval nor a positive default, gop_size keeps libavcodec's own value.
  if (gop > 0) context->gop_size = gop;
  const double q = quality_ < 0 ? entry_->defaultQuality : quality_;
  switch (entry_->scale) {
    case QualityScale::QScale:
      context->flags |= AV_CODEC_FLAG_QSCALE;
      // Maps quality 1 to scale 1, 0.5 to 16 and 0 to 31; global_quality is counted in lambda
      // units, hence the factor.
      context->global_quality = FF_QP2LAMBDA * static_cast<int>(std::lround(1 + (1 - q) * 30));
      break;
    case QualityScale::Crf:
      // Quality 1 gives 0, 0.5 gives 25.5 and 0 gives 51: a lower value means a better picture.
      if (av_opt_set_double(context->priv_data, "crf", (1 - q) * 51, 0) < 0) return E_INVALIDARG;
      break;
    case QualityScale::Lossless:
      break;
  }
  return S_OK;
}

HRESULT CompressorSettings::serialize(std::vector<BYTE>& out) const {
  ContextPtr current = contextFor(*entry_);
  ContextPtr defaults = contextFor(*entry_);
  if (!current || !defaults) return E_FAIL;
  if (FAILED(applyTo(current.get()))) return E_FAIL;
  try {
    std::vector<std::pair<std::string, std::string>> changed;
    if (current->priv_data != nullptr) {
      const AVOption* o = nullptr;
      while ((o = av_opt_next(current->priv_data, o)) != nullptr) {
        // Constants are named values of other options, not settings, and parse() refuses both
        // kinds skipped here.
        if (o->type == AV_OPT_TYPE_CONST || (o->flags & AV_OPT_FLAG_READONLY) != 0) continue;
        std::string now, initial;
        if (!optionText(current->priv_data, o->name, now) || !optionText(defaults->priv_data, o->name, initial)) {
          continue;
        }
        if (now != initial) changed.emplace_back(o->name, now);
      }
    }
    // Cleared only now, so the failures above leave the caller's bytes alone.
    out.clear();
    for (BYTE b : kMagic) out.push_back(b);
    putU32(out, kVersion);
    putText(out, entry_->encoder);
    putU32(out, static_cast<std::uint32_t>(keyFrameRate_));
    // Stored in thousandths: 0.75 becomes 750, and finer steps are rounded away.
    putU32(out, quality_ < 0 ? kDefaultQuality : static_cast<std::uint32_t>(std::lround(quality_ * 1000)));
    putU32(out, static_cast<std::uint32_t>(changed.size()));
    for (const auto& [name, value] : changed) {
      putText(out, name);
      putText(out, value);
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CompressorSettings::parse(const BYTE* data, std::size_t size) {
  if (data == nullptr) return E_POINTER;
  Reader r(data, size);
  std::uint32_t version = 0, keyFrames = 0, quality = 0, count = 0;
  std::string encoder;
  if (!r.bytes(kMagic, sizeof kMagic) || !r.u32(version) || version != kVersion) return E_INVALIDARG;
  if (!r.text(encoder) || encoder != entry_->encoder) return E_INVALIDARG;
  // The limit keeps the later cast to LONG from turning negative; 0 selects the entry's default
  // interval.
  if (!r.u32(keyFrames) || keyFrames > static_cast<std::uint32_t>(std::numeric_limits<LONG>::max())) {
    return E_INVALIDARG;
  }
  if (!r.u32(quality) || (quality > 1000 && quality != kDefaultQuality)) return E_INVALIDARG;
  if (!r.u32(count)) return E_INVALIDARG;
  std::vector<std::pair<std::string, std::string>> options;
  ContextPtr probe = contextFor(*entry_);
  if (!probe) return E_FAIL;
  // `count` reserves no memory: one that is too large ends at the first read that runs out of
  // bytes.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string name, value;
    if (!r.text(name) || !r.text(value)) return E_INVALIDARG;
    // Only the encoder's own options, and only values it takes (tried on a scratch context).
    const AVOption* o =
        probe->priv_data != nullptr ? av_opt_find(probe->priv_data, name.c_str(), nullptr, 0, 0) : nullptr;
    if (o == nullptr || o->type == AV_OPT_TYPE_CONST || (o->flags & AV_OPT_FLAG_READONLY) != 0) return E_INVALIDARG;
    if (av_opt_set(probe->priv_data, name.c_str(), value.c_str(), 0) < 0) return E_INVALIDARG;
    options.emplace_back(std::move(name), std::move(value));
  }
  // Bytes after the last option make the block invalid.
  if (!r.atEnd()) return E_INVALIDARG;
  // Everything was collected in locals until here, so a rejected block leaves the current settings
  // as they were.
  options_ = std::move(options);
  keyFrameRate_ = static_cast<LONG>(keyFrames);
  quality_ = quality == kDefaultQuality ? -1.0 : quality / 1000.0;
  return S_OK;
}

}  // namespace platform::detail
