// SPDX-License-Identifier: LGPL-2.1-or-later
// CVideoFormat: a video media type with helpers for its size, bit depth, frame duration and
// rectangles, its subtype name, its sort order, and builders for new formats.
#pragma once

#include <platform/export.h>

#include <Orvex/MediaTypeImpl.h>

#include <cstdint>
#include <string>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

// A CMediaTypeImpl plus the capability index: the position under which the offering pin
// listed this format (its stream-capability index or media-type enumeration position), or -1
// when it came from no such list. The index is carried by copies and is not compared.
//
// The helpers read the format block by formattype: FORMAT_VideoInfo and FORMAT_MPEGVideo
// hold a VIDEOINFOHEADER, FORMAT_VideoInfo2 and FORMAT_MPEG2Video a VIDEOINFOHEADER2. Every
// other format type counts as "unknown" and gives each helper's neutral result. A block that
// is null or shorter (cbFormat) than the header its format type names is treated as an
// unknown format type as well, so no helper reads outside the block.
//
// Nothing here throws. Plain value: callers sharing one object between threads lock it
// themselves.
class CVideoFormat : public CMediaTypeImpl {
 public:
  // A default media type (not valid), capability index -1.
  CVideoFormat();
  // Deep copy of `mt` with capability index `index`.
  CVideoFormat(const AM_MEDIA_TYPE& mt, int index);
  // Deep copy of the media type and copy of the capability index.
  CVideoFormat(const CVideoFormat& other);
  // As the copy constructor; assigning the object to itself does nothing.
  CVideoFormat& operator=(const CVideoFormat& other);
  virtual ~CVideoFormat();

  // True when majortype and subtype are both not GUID_NULL.
  bool isValid() const;

  // Equal major type and subtype (CMediaTypeImpl::operator==) and equal getSize() width and
  // height. Format type, bit count, frame duration, rectangles and the index are ignored.
  bool operator==(const CVideoFormat& other) const;
  // The order of sorted format lists: by subtype (Data1, Data2, Data3 unsigned, then the
  // Data4 bytes), and within one subtype by getSize() width, then height (signed). Nothing
  // else takes part, so formats of one subtype and size are equivalent.
  bool operator<(const CVideoFormat& other) const;

  // The capability index given at construction (-1 when none).
  int32_t getCapabilityIndex() const;

  // The subtype's short name: the SDK name without "MEDIASUBTYPE_" for the 38 subtypes the
  // library knows (for example "RGB24", "YUY2", "MPEG1Packet"); for any other
  // four-character-code subtype its code as text (the bytes of Data1 from the lowest, up to
  // a zero byte, e.g. "Y800"); otherwise "Unknown".
  std::string getSubTypeString() const;

  // -1 when the format is not valid; the bitmap header's biBitCount for the four known format
  // types; otherwise from the subtype (RGB32 32, RGB24 24, RGB565 and RGB555 16, RGB8 8) and
  // -1 for any other subtype.
  long getBitsPerPixel() const;

  // biWidth and biHeight of the bitmap header (the height as stored, negative for top-down
  // pictures); (0, 0) for an unknown format type.
  SIZE getSize() const;
  // For the four known format types: stores width and height (signs kept), sets biSizeImage
  // and lSampleSize to whole bytes per pixel (biBitCount / 8) times |width| times |height|,
  // and dwBitRate to (10,000,000 / AvgTimePerFrame) x biSizeImage x 8 in 32-bit arithmetic.
  // When AvgTimePerFrame is 0 the rate is unknown and dwBitRate is set to 0. Unknown format
  // types are left unchanged.
  void setSize(int width, int height);

  // The bitmap header inside the format block for the four known format types. For an
  // unknown format type there is none: the result is then a zeroed header that belongs to no
  // format and is cleared again on every such call, so a write into it is lost and changes
  // nothing; callers should not write it. It stays valid for the calling thread's lifetime.
  BITMAPINFOHEADER& getBMIHeader() const;

  // Fills `vi` from the VIDEOINFOHEADER or VIDEOINFOHEADER2: rectangles, rates, frame
  // duration and bitmap header, then from the data behind the header either the three bit
  // masks (biCompression BI_BITFIELDS; stored into vi in reverse order) or biClrUsed palette
  // entries (at most 256). Only data inside the format block is copied: masks that do not
  // fit whole are skipped and the palette is cut at the block's end; what is not copied keeps
  // its value in `vi`. For an unknown format type `vi` is left untouched.
  void getVideoInfo(VIDEOINFO& vi) const;

  // pbFormat as a VIDEOINFOHEADER for FORMAT_VideoInfo and FORMAT_MPEGVideo, else null.
  VIDEOINFOHEADER* getVideoInfoHeader() const;
  // pbFormat as a VIDEOINFOHEADER2 for FORMAT_VideoInfo2 and FORMAT_MPEG2Video, else null.
  VIDEOINFOHEADER2* getVideoInfoHeader2() const;

  // The frame duration AvgTimePerFrame in 100-nanosecond units (not a rate, despite the name)
  // for FORMAT_VideoInfo and FORMAT_VideoInfo2; 0 for every other format type.
  __int64 getFrameRate() const;
  // Stores the frame duration for FORMAT_VideoInfo and FORMAT_VideoInfo2 without touching
  // dwBitRate; does nothing for other format types.
  void setFrameRate(__int64 timePerFrame);

  // rcTarget of the header for the four known format types; all zeros otherwise.
  RECT getDestRect() const;

  // Releases what `out` held and makes it a video media type of `subtype` without a format
  // block (formattype GUID_NULL, bFixedSizeSamples TRUE, the rest 0). The index is kept.
  // Returns `out`.
  static const CVideoFormat& createVideoFormat(GUID subtype, CVideoFormat& out);
  // Releases what `out` held and builds a FORMAT_VideoInfo format of `subtype` and the given
  // size (bottom-up): RGB32, RGB24, RGB8, UYVY and Y800 get their bit count and an 88-byte
  // block; RGB565 and RGB555 get BI_BITFIELDS with their three masks in a 100-byte block; any
  // other subtype an 88-byte block with bit count 0. The index is kept. A GUID_NULL subtype
  // makes `out` a default CVideoFormat (index -1). When the block cannot be allocated `out`
  // is left as createVideoFormat(subtype, out) makes it. Returns `out`.
  static const CVideoFormat& createVideoFormat(GUID subtype, unsigned int width, unsigned int height,
                                               CVideoFormat& out);
  // Releases what `out` held and builds an 8-bit grey format: MEDIASUBTYPE_RGB8 in
  // FORMAT_VideoInfo with a 256-entry grey palette (entry i is (i, i, i, 0)) in a 1112-byte
  // block. The index is kept. Allocation failure is handled as above. Returns `out`.
  static const CVideoFormat& createVideoFormatY8(unsigned int width, unsigned int height, CVideoFormat& out);

 private:
  int32_t capabilityIndex_ = -1;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
