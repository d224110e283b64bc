// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FuzzEntries.h"

#include <Orvex/MediaTypeImpl.h>
#include <Orvex/VideoFormat.h>

#include <platform/base/OwnedMediaType.h>
#include <platform/com.h>
#include <platform/media.h>
#include <platform/virtualcamera.h>

#include <cstring>
#include <sstream>
#include <vector>

namespace orvex_fuzz {

namespace {

// The input: this header, then the format block (all remaining bytes).
struct Header {
  // Each of the three selectors is reduced by pick() to an index into its table, so every byte
  // value is valid.
  std::uint8_t majorType;
  std::uint8_t subtype;
  std::uint8_t formatType;
  // Bit 0 sets bFixedSizeSamples and bit 1 sets bTemporalCompression; the other bits are ignored.
  std::uint8_t flags;
  // Used twice: as the media type's lSampleSize and as the frame rate given to setFrameRate.
  std::uint32_t sampleSize;
  std::int32_t width;  // for setSize and the builders
  std::int32_t height;
};
// The header is copied straight from the input, so padding or a new field would shift the meaning
// of every stored input.
static_assert(sizeof(Header) == 16);

// The order and length of these tables are part of the input format: changing either makes stored
// inputs select other types.
const GUID kMajorTypes[] = {MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Stream, GUID_NULL};
const GUID kSubtypes[] = {MEDIASUBTYPE_RGB24, MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB555,
                          MEDIASUBTYPE_RGB8,  MEDIASUBTYPE_YUY2,  MEDIASUBTYPE_UYVY,   MEDIASUBTYPE_Y800,
                          MEDIASUBTYPE_MJPG,  MEDIASUBTYPE_I420,  MEDIASUBTYPE_ARGB32, MEDIASUBTYPE_RGB4,
                          MEDIASUBTYPE_H264,  GUID_NULL};
// Chosen independently of the block's contents, so a type can claim a video format while its block
// is too short for one, or empty.
const GUID kFormatTypes[] = {FORMAT_VideoInfo,    FORMAT_VideoInfo2, FORMAT_MPEGVideo, FORMAT_MPEG2Video,
                             FORMAT_WaveFormatEx, FORMAT_None,       GUID_NULL};

template <std::size_t N>
const GUID& pick(const GUID (&table)[N], std::uint8_t selector) {
  // For the 14 subtypes, selector 200 gives index 200 % 14 = 4, which is RGB8.
  return table[selector % N];
}

// Most results are dropped on purpose: the calls themselves are the test, and a failure shows as a
// crash or a sanitizer report.
void library(const AM_MEDIA_TYPE& mt, const Header& h) {
  Orvex::CMediaTypeImpl impl(mt);
  Orvex::CMediaTypeImpl copy(impl);
  // Assigns over an object that already holds a format, so replacing the old block is exercised as
  // well as the first copy.
  copy = mt;
  (void)impl.isValid();
  (void)(impl == copy);
  (void)impl.equal_partially(mt);
  std::wostringstream text;
  Orvex::operator<<(text, mt);

  Orvex::CVideoFormat f(mt, 0);
  Orvex::CVideoFormat g(f);
  (void)f.getSize();
  (void)f.getBitsPerPixel();
  (void)f.getSubTypeString();
  (void)f.getBMIHeader();
  (void)f.getFrameRate();
  (void)f.getDestRect();
  VIDEOINFO vi{};
  f.getVideoInfo(vi);
  (void)(f == g);
  (void)(f < g);
  // Only the copy g is changed, after the comparisons with f. The sizes are raw input, so zero,
  // negative and extreme values all occur.
  g.setSize(h.width, h.height);
  g.setFrameRate(h.sampleSize);
  (void)g.getSize();

  // One object receives all three created formats, so the later calls work on a target that is
  // already filled. In the first call a width of -1 arrives as 4294967295.
  Orvex::CVideoFormat built;
  Orvex::CVideoFormat::createVideoFormat(mt.subtype, static_cast<unsigned>(h.width), static_cast<unsigned>(h.height),
                                         built);
  built.getVideoInfo(vi);
  // Masked to 16 bits, so each side is at most 65535; -1 becomes 65535.
  Orvex::CVideoFormat::createVideoFormatY8(static_cast<unsigned>(h.width) & 0xFFFF,
                                           static_cast<unsigned>(h.height) & 0xFFFF, built);
  Orvex::CVideoFormat::createVideoFormat(mt.subtype, built);
}

void platformHelpers(const AM_MEDIA_TYPE& mt) {
  (void)platform::isWellFormedMediaType(mt);
  (void)platform::isPartialMediaType(mt);
  (void)platform::bitmapHeaderOf(mt);
  (void)platform::frameDurationOf(mt);
  (void)platform::sampleSizeOf(mt);
  // Zeroed because FreeMediaType runs even when the copy fails, and must then find no block or
  // interface to release.
  AM_MEDIA_TYPE copy{};
  if (CopyMediaType(&copy, &mt) == S_OK) {
    (void)platform::mediaTypesEqual(copy, mt);
    (void)platform::matchesPartialMediaType(copy, mt);
  }
  FreeMediaType(copy);
  DeleteMediaType(CreateMediaType(&mt));
  platform::OwnedMediaType owned(mt);
  // The created type is separate from owned and has to be deleted here, while owned cleans up
  // after itself.
  AM_MEDIA_TYPE* created = owned.create();
  DeleteMediaType(created);
}

// The camera's counter reader trusts only the type and the length it is given.
void counterReader(const AM_MEDIA_TYPE& mt, const std::uint8_t* pixels, std::size_t size) {
  std::uint32_t counter = 0;
  (void)platform::vcam::readCounter(mt, pixels, static_cast<long>(size), counter);
}

}  // namespace

int readVideoFormat(const std::uint8_t* data, std::size_t size) {
  // Input shorter than the 16-byte header is ignored; exactly 16 bytes gives an empty format
  // block.
  if (size < sizeof(Header)) return 0;
  Header h;
  // Copied rather than cast, as the input may not be aligned for the 32-bit fields.
  std::memcpy(&h, data, sizeof h);
  // The block in a buffer of its own, so that a read past it shows.
  std::vector<BYTE> block(data + sizeof h, data + size);

  // This type borrows its format block from the vector, so it must never go to FreeMediaType or
  // outlive block.
  AM_MEDIA_TYPE mt{};
  mt.majortype = pick(kMajorTypes, h.majorType);
  mt.subtype = pick(kSubtypes, h.subtype);
  mt.formattype = pick(kFormatTypes, h.formatType);
  mt.bFixedSizeSamples = (h.flags & 1) != 0;
  mt.bTemporalCompression = (h.flags & 2) != 0;
  mt.lSampleSize = h.sampleSize;
  mt.cbFormat = static_cast<ULONG>(block.size());
  // An empty vector may still return a non-null pointer; null keeps the pointer in agreement with
  // cbFormat of 0.
  mt.pbFormat = block.empty() ? nullptr : block.data();

  library(mt, h);
  platformHelpers(mt);
  // The format block doubles as the frame's pixels.
  counterReader(mt, block.data(), block.size());
  return 0;
}

}  // namespace orvex_fuzz
