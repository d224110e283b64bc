// SPDX-License-Identifier: LGPL-2.1-or-later
// The video compressors: the compressor wrapper's class, its compression control and the
// settings byte string that IAMVfwCompressDialogs::GetState/SetState carry.
//
// Every entry of CLSID_VideoCompressorCategory binds to an object of CLSID_AVICo tied to one
// libavcodec encoder; CoCreateInstance(CLSID_AVICo) alone gives one tied to MJPEG.
//
// Settings byte string (version 1; integers unsigned 32-bit little-endian, text UTF-8, no
// terminators):
//   0   4  magic "OVXS"
//   4   4  version (1)
//   8   4  length e of the encoder name, then e bytes of it (libavcodec's name, "mjpeg")
//   .   4  key-frame rate (IAMVideoCompression; 0 = the codec's default)
//   .   4  quality as a per-mille value 0..1000, or 0xFFFFFFFF for the codec's default
//   .   4  count c of options, then c times: 4 length k, k bytes of the option's name,
//          4 length v, v bytes of its value as libavcodec prints it (av_opt_get)
// The options are those of the encoder's own (private) option table whose current value
// differs from the encoder's default. They are applied first, key-frame rate and quality on
// top of them. The string ends exactly after the last option. SetState refuses (and applies
// nothing of) a string with another magic or version, another encoder's name, a length that
// runs past the end or leaves bytes over, an unknown option or a value the encoder refuses.
#pragma once

#include <platform/capture.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IAMVideoCompression, 0xC6E13343, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56);

enum : LONG {
  CompressionCaps_CanQuality = 0x01,
  CompressionCaps_CanCrunch = 0x02,
  CompressionCaps_CanKeyFrame = 0x04,
  CompressionCaps_CanBFrame = 0x08,
  CompressionCaps_CanWindow = 0x10,
};

// Compression control of a compressor filter (asked of the filter, not its pins). Values
// set here apply from the next start of streaming.
struct IAMVideoCompression : IUnknown {
  ORVEX_INTERFACE(IAMVideoCompression, IUnknown)
  // Frames from one key frame to the next; 0 = the codec's default, negative = default too.
  virtual HRESULT put_KeyFrameRate(LONG keyFrameRate) = 0;
  virtual HRESULT get_KeyFrameRate(LONG* keyFrameRate) = 0;
  // Predicted frames between key frames: E_NOTIMPL (follows from the key-frame rate).
  virtual HRESULT put_PFramesPerKeyFrame(LONG frames) = 0;
  virtual HRESULT get_PFramesPerKeyFrame(LONG* frames) = 0;
  // 0.0 (smallest) .. 1.0 (best); a negative value restores the codec's default; above 1.0
  // is E_INVALIDARG. get_Quality gives -1.0 while the default is used. A lossless codec
  // keeps the value but its output does not change.
  virtual HRESULT put_Quality(double quality) = 0;
  virtual HRESULT get_Quality(double* quality) = 0;
  // E_NOTIMPL: no rate window.
  virtual HRESULT put_WindowSize(ULONGLONG windowSize) = 0;
  virtual HRESULT get_WindowSize(ULONGLONG* windowSize) = 0;
  // Version and description texts (sizes in bytes; null pointers skip a field), the
  // defaults and the CompressionCaps_* the codec supports.
  virtual HRESULT GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                          LONG* defaultKeyFrameRate, LONG* defaultPFramesPerKey, double* defaultQuality,
                          LONG* capabilities) = 0;
  // E_NOTIMPL.
  virtual HRESULT OverrideKeyFrame(LONG frameNumber) = 0;
  virtual HRESULT OverrideFrameSize(LONG frameNumber, LONG size) = 0;
};

ORVEX_PUBLIC_END

ORVEX_PUBLIC_BEGIN

// The decompressors (libavcodec), registered transforms that the intelligent connect inserts:
// the MJPEG decompressor (MJPG in; YUY2, RGB32, RGB24 out) and the video decoder for the
// other codecs the compressors write (FFV1, HFYU, FMP4/XVID/DIVX/MP4V, H264/avc1), with the
// same outputs. RGB output is bottom-up. Codec headers come from the bytes after the
// BITMAPINFOHEADER (biSize beyond 40).
ORVEX_DEFINE_GUID(CLSID_OrvexMjpegDecompressor, 0x6F7C0D11, 0x3A52, 0x4E0B, 0x9A, 0x61, 0x2C, 0x5D, 0x10, 0x7E, 0x41,
                  0x01);
ORVEX_DEFINE_GUID(CLSID_OrvexVideoDecoder, 0x6F7C0D11, 0x3A52, 0x4E0B, 0x9A, 0x61, 0x2C, 0x5D, 0x10, 0x7E, 0x41, 0x02);

ORVEX_PUBLIC_END
