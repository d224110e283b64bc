// SPDX-License-Identifier: LGPL-2.1-or-later
// Media types and video format structures, with the field layout of the Windows SDK, and the
// GUIDs that name media types, subtypes, format types and pin categories.
#pragma once

#include <platform/export.h>
#include <platform/unknown.h>

#include <cstddef>

// Describes the format of a media stream in memory and names its parts by GUID. An AM_MEDIA_TYPE
// carries the major type, subtype and format type, plus a separately allocated format block whose
// structure the format type selects. The video blocks start with the same rectangles, rates and
// frame time and embed a BITMAPINFOHEADER, at an offset that depends on the block. Because the
// block and pUnk are owned resources, media types are duplicated and released through the
// functions declared here, not by plain assignment. The size assertions pin the layouts, since
// format blocks are exchanged as raw bytes.
ORVEX_PUBLIC_BEGIN

// ---- Geometry -------------------------------------------------------------------------
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
struct SIZE {
  LONG cx;
  LONG cy;
};
struct POINT {
  LONG x;
  LONG y;
};
// These sizes hold only while LONG is 4 bytes; an 8-byte long, as on 64-bit Linux, would double
// them and shift every format block that embeds a RECT.
static_assert(sizeof(RECT) == 16 && sizeof(SIZE) == 8 && sizeof(POINT) == 8);

// ---- Bitmaps --------------------------------------------------------------------------
enum : DWORD { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5 };

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // positive: bottom-up rows; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;  // BI_RGB, BI_BITFIELDS or a four-character code
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// Blue comes first in memory, whereas a COLORREF keeps red in its lowest byte. Reinterpreting one
// as the other swaps red and blue, so convert channel by channel.
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Declared with one entry, but the colour table runs on past the structure. The allocation must
  // cover the real count: an 8-bit bitmap with 256 colours needs 40 + 256 * 4 = 1064 bytes, not
  // sizeof(BITMAPINFO), which is 44.
  RGBQUAD bmiColors[1];
};

// ---- Media types ----------------------------------------------------------------------
struct AM_MEDIA_TYPE {
  GUID majortype;
  GUID subtype;
  BOOL bFixedSizeSamples;
  BOOL bTemporalCompression;
  ULONG lSampleSize;
  // Says which structure pbFormat points to, for example VIDEOINFOHEADER for FORMAT_VideoInfo.
  // Check it, and that cbFormat is at least the size of that structure, before casting the block.
  GUID formattype;
  IUnknown* pUnk;  // optional, holds a reference
  ULONG cbFormat;
  // A plain structure assignment copies this pointer and pUnk without a new block or reference, so
  // freeing both copies would release them twice. CopyMediaType makes an independent copy; since
  // it does not free the old contents of its destination, call FreeMediaType on a filled
  // destination first.
  BYTE* pbFormat;  // CoTaskMemAlloc'ed when cbFormat is not 0
};

// Frees the format block and the pUnk reference of `mt` (when cbFormat is not 0 / pUnk is
// set) and zeroes those fields.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the contents and then the structure itself (CoTaskMemFree); null is accepted.
void DeleteMediaType(AM_MEDIA_TYPE* mt);
// Deep copy into `dest` (whose contents are overwritten, not freed). E_OUTOFMEMORY when the
// format block cannot be allocated (dest then has no block).
HRESULT CopyMediaType(AM_MEDIA_TYPE* dest, const AM_MEDIA_TYPE* source);
// A CoTaskMemAlloc'ed deep copy, or null.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* source);

// ---- Video format blocks --------------------------------------------------------------
struct VIDEOINFOHEADER {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  // Frame duration in 100 ns units: 333333 is about 30 frames per second.
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
};
// 16 + 16 for the rectangles, 4 + 4 for the rates, 8 for the frame time and 40 for the bitmap
// header. The header therefore starts at offset 48.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEOINFOHEADER2 {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  DWORD dwInterlaceFlags;
  DWORD dwCopyProtectFlags;
  DWORD dwPictAspectRatioX;
  DWORD dwPictAspectRatioY;
  // Two names for the same DWORD, so the union adds no bytes and either name reads the same value.
  union {
    DWORD dwControlFlags;
    DWORD dwReserved1;
  };
  DWORD dwReserved2;
  BITMAPINFOHEADER bmiHeader;
};
// Six DWORDs sit between the frame time and the bitmap header, which moves the header from offset
// 48 to 72. Code that handles both video blocks must pick the header by format type; offset 48
// here holds dwInterlaceFlags.
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

inline constexpr int iPALETTE_COLORS = 256;
inline constexpr int iMASK_COLORS = 3;

struct TRUECOLORINFO {
  DWORD dwBitMasks[iMASK_COLORS];
  RGBQUAD bmiColors[iPALETTE_COLORS];
};

// Starts with the same fields as VIDEOINFOHEADER and adds room for the largest colour data, so a
// block of that type can be built in one fixed-size variable without a separate allocation for
// palette or masks.
struct VIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwBitRate;
  DWORD dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BITMAPINFOHEADER bmiHeader;
  // The members overlap at offset 88: the three masks occupy the same bytes as the first three
  // palette entries, so writing one destroys the other. TrueColorInfo is the form that holds both,
  // with its palette after the masks at offset 100.
  union {
    RGBQUAD bmiColors[iPALETTE_COLORS];
    DWORD dwBitMasks[iMASK_COLORS];
    TRUECOLORINFO TrueColorInfo;
  };
};
// The largest union member is TRUECOLORINFO with 12 + 1024 = 1036 bytes. 88 + 1036 gives 1124,
// which the 8-byte alignment of AvgTimePerFrame rounds up to 1128.
static_assert(offsetof(VIDEOINFO, bmiColors) == 88 && sizeof(VIDEOINFO) == 1128);

// The capability entry of a stream-configuration capability index.
struct VIDEO_STREAM_CONFIG_CAPS {
  GUID guid;  // format type
  ULONG VideoStandard;
  SIZE InputSize;
  SIZE MinCroppingSize;
  SIZE MaxCroppingSize;
  int CropGranularityX;
  int CropGranularityY;
  int CropAlignX;
  int CropAlignY;
  SIZE MinOutputSize;
  SIZE MaxOutputSize;
  // Step between the output widths on offer, counted from MinOutputSize up to MaxOutputSize. With
  // a minimum of 160, a maximum of 640 and a step of 16, 176 is a valid width and 170 is not.
  int OutputGranularityX;
  int OutputGranularityY;
  int StretchTapsX;
  int StretchTapsY;
  int ShrinkTapsX;
  int ShrinkTapsY;
  // Intervals in 100 ns units, so the smallest interval is the highest frame rate: a range of
  // 333333 to 2000000 means about 30 down to 5 frames per second.
  LONGLONG MinFrameInterval;
  LONGLONG MaxFrameInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
};
// With a 4-byte ULONG the fields up to ShrinkTapsY end at offset 100, and four padding bytes align
// MinFrameInterval to 104. Clear the whole structure before filling it if its bytes are compared
// or stored.
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// ---- Major types ----------------------------------------------------------------------
ORVEX_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORVEX_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORVEX_DEFINE_GUID(MEDIATYPE_Interleaved, 0x73766169, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
// Has a tail of its own, unlike the video and audio types, so its Data1 must not be read as a
// four-character code.
ORVEX_DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
ORVEX_DEFINE_GUID(MEDIATYPE_AnalogVideo, 0x0482DDE1, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);
// An analogue video signal between a crossbar and a capture device (no format block).
ORVEX_DEFINE_GUID(MEDIASUBTYPE_AnalogVideo_NTSC_M, 0x0482DDE2, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB,
                  0x65);

// ---- Subtypes -------------------------------------------------------------------------
// Four-character-code subtypes: Data1 is the code, the rest is fixed.
#define ORVEX_FOURCC_SUBTYPE(name, code) \
  ORVEX_DEFINE_GUID(name, code, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71)

// Puts the first character in the lowest byte, which keeps the text in reading order in
// little-endian memory. 'Y', 'U', 'Y', '2' gives 0x32595559, the Data1 of MEDIASUBTYPE_YUY2. Each
// character goes through BYTE first, because a negative char widened directly would set all the
// higher bits and spoil the other characters.
constexpr DWORD MAKEFOURCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<BYTE>(a)) | (static_cast<DWORD>(static_cast<BYTE>(b)) << 8) |
         (static_cast<DWORD>(static_cast<BYTE>(c)) << 16) | (static_cast<DWORD>(static_cast<BYTE>(d)) << 24);
}

ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_YV12, 0x32315659);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_YVU9, 0x39555659);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y411, 0x31313459);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y41P, 0x50313459);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_YUY2, 0x32595559);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_YVYU, 0x55595659);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_UYVY, 0x59565955);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y211, 0x31313259);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_CLJR, 0x524A4C43);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_IF09, 0x39304649);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_CPLA, 0x414C5043);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_MJPG, 0x47504A4D);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_TVMJ, 0x4A4D5654);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_WAKE, 0x454B4157);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_CFCC, 0x43434643);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_IJPG, 0x47504A49);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Plum, 0x6D756C50);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_QTRpza, 0x617A7072);
// Codes shorter than four characters are padded with spaces (0x20) at the end, here "smc ". Case
// counts too, so build such a code with the exact letters and not from the constant's name.
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_QTSmc, 0x20636D73);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_QTRle, 0x20656C72);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_QTJpeg, 0x6765706A);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_dvsd, 0x64737664);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_dvhd, 0x64687664);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_dvsl, 0x6C737664);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_I420, 0x30323449);
// Same planar 4:2:0 layout as I420, with U before V, but a different GUID. Comparisons do not
// treat the two as equal, so code that accepts one has to list the other as well; YV12 stores V
// before U.
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_IYUV, 0x56555949);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_NV12, 0x3231564E);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y800, 0x30303859);
// Y800, Y8 and GREY are separate GUIDs for 8-bit grey pixels and have to be tested one by one.
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y8, 0x20203859);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_GREY, 0x59455247);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_Y16, 0x20363159);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_H264, 0x34363248);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_MP4V, 0x5634504D);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_FFV1, 0x31564646);
ORVEX_FOURCC_SUBTYPE(MEDIASUBTYPE_HFYU, 0x55594648);

ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB1, 0xE436EB78, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB4, 0xE436EB79, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB8, 0xE436EB7A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// RGB565 and RGB555 both have a biBitCount of 16. BI_RGB at that depth means 5-5-5, so a 5-6-5
// bitmap header needs BI_BITFIELDS and its masks.
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
// Also 32 bits per pixel, but the fourth byte is alpha. It does not compare equal to RGB32 and
// does not share the GUID tail of the other RGB subtypes.
ORVEX_DEFINE_GUID(MEDIASUBTYPE_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C, 0x1A, 0x01);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_Overlay, 0xE436EB7F, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_MPEG1Packet, 0xE436EB80, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_MPEG1Payload, 0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
                  0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_QTMovie, 0xE436EB89, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_Avi, 0xE436EB88, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_VPVideo, 0x5A9B6A40, 0x1A22, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A);
ORVEX_DEFINE_GUID(MEDIASUBTYPE_VPVBI, 0x5A9B6A41, 0x1A22, 0x11D1, 0xBA, 0xD9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1A);

// ---- Format types ---------------------------------------------------------------------
ORVEX_DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
ORVEX_DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
// The block is a VIDEOINFOHEADER2. Code that tests only for FORMAT_VideoInfo skips these types,
// and treating the two alike reads the bitmap header from the wrong offset.
ORVEX_DEFINE_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORVEX_DEFINE_GUID(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
ORVEX_DEFINE_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);
// Differs from MEDIATYPE_AnalogVideo only in the last digit of Data1 (0 against 1); one belongs in
// formattype, the other in majortype.
ORVEX_DEFINE_GUID(FORMAT_AnalogVideo, 0x0482DDE0, 0x7817, 0x11CF, 0x8A, 0x03, 0x00, 0xAA, 0x00, 0x6E, 0xCB, 0x65);

// ---- Pin categories -------------------------------------------------------------------
ORVEX_DEFINE_GUID(AMPROPSETID_Pin, 0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61, 0xC5);
// The categories are values, not property sets: a pin reports one of them when its category is
// read through IKsPropertySet with AMPROPSETID_Pin.
ORVEX_DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_ANALOGVIDEOIN, 0xFB6C4283, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16,
                  0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_VBI, 0xFB6C4284, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_VIDEOPORT, 0xFB6C4285, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_NABTS, 0xFB6C4286, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_EDS, 0xFB6C4287, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_TELETEXT, 0xFB6C4288, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_CC, 0xFB6C4289, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
// Marks a pin for single pictures, as opposed to the continuous streams of the capture and preview
// pins.
ORVEX_DEFINE_GUID(PIN_CATEGORY_STILL, 0xFB6C428A, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_TIMECODE, 0xFB6C428B, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16, 0xBA);
ORVEX_DEFINE_GUID(PIN_CATEGORY_VIDEOPORT_VBI, 0xFB6C428C, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC, 0x16,
                  0xBA);

ORVEX_PUBLIC_END
