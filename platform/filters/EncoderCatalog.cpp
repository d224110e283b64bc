// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/EncoderCatalog.h"

#include "filters/FrameTypes.h"
#include "filters/StockClasses.h"
#include "filters/VideoCompressor.h"

#include <platform/com.h>
#include <platform/compression.h>
#include <platform/devenum.h>
#include <platform/media.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform::detail {

// Narrows a fixed table of encoders to those the process's libavcodec can open, then presents the
// result as device category entries and as one directly creatable class. Each lookup passes
// through availableEncoders, so an encoder missing from libavcodec is neither listed nor found by
// name. The table is a function-local static that is never modified, which lets callers and
// factories hold plain pointers into it for as long as the process runs.
const std::vector<EncoderEntry>& knownEncoders() {
  // Defaults: quality 0.75 is quantiser 9 for the fixed-quantiser codecs; 0.55 is libx264's
  // own default rate factor of about 23.
  static const std::vector<EncoderEntry> kEncoders = {
      {"mjpeg", "mjpeg", MAKEFOURCC('M', 'J', 'P', 'G'), L"MJPEG Compressor (libavcodec)", QualityScale::QScale, 0.75,
       0},
      {"ffv1", "ffv1", MAKEFOURCC('F', 'F', 'V', '1'), L"FFV1 Lossless Compressor (libavcodec)", QualityScale::Lossless,
       1.0, 0},
      {"huffyuv", "huffyuv", MAKEFOURCC('H', 'F', 'Y', 'U'), L"HuffYUV Lossless Compressor (libavcodec)",
       QualityScale::Lossless, 1.0, 0},
      {"mpeg4", "mpeg4", MAKEFOURCC('F', 'M', 'P', '4'), L"MPEG-4 Part 2 Compressor (libavcodec)", QualityScale::QScale,
       0.75, 12},
      {"h264", "libx264", MAKEFOURCC('H', '2', '6', '4'), L"H.264 Compressor (libx264)", QualityScale::Crf, 0.55, 250},
  };
  return kEncoders;
}

std::vector<const EncoderEntry*> availableEncoders() {
  std::vector<const EncoderEntry*> found;
  for (const EncoderEntry& e : knownEncoders()) {
    if (avcodec_find_encoder_by_name(e.encoder) != nullptr) found.push_back(&e);
  }
  return found;
}

const EncoderEntry* findEncoder(const std::string& name) {
  for (const EncoderEntry* e : availableEncoders()) {
    // Either name matches: "h264" and "libx264" both lead to the same entry. The comparison is
    // exact, including case.
    if (name == e->key || name == e->encoder) return e;
  }
  return nullptr;
}

namespace {

std::wstring fourccText(DWORD fourcc) {
  std::wstring s;
  // The lowest byte comes first, matching how MAKEFOURCC packs its arguments, so the MJPEG code
  // reads "MJPG".
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<wchar_t>((fourcc >> (8 * i)) & 0xFF));
  return s;
}

std::wstring guidText(REFGUID guid) {
  // A GUID in braces takes 38 characters plus the terminator, so 40 is enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

FilterData compressorFilterData(const EncoderEntry& entry) {
  RegisteredPin in = frameInputPin();
  RegisteredPin out;
  out.output = true;
  // FOURCC subtypes share everything but Data1, so YUY2 serves as the template and only its code
  // is replaced.
  GUID subtype = MEDIASUBTYPE_YUY2;
  subtype.Data1 = entry.fourcc;
  out.mediaTypes.emplace_back(MEDIATYPE_Video, subtype);
  // Never inserted by the intelligent connect: a compressor is chosen by the program.
  return FilterData{MERIT_DO_NOT_USE, {in, out}};
}

}  // namespace

std::vector<CategoryEntry> compressorEntries() {
  std::vector<CategoryEntry> entries;
  for (const EncoderEntry* entry : availableEncoders()) {
    CategoryEntry e;
    e.displayName = L"@device:cm:" + guidText(CLSID_VideoCompressorCategory) + L"\\" + fourccText(entry->fourcc);
    e.properties[L"FriendlyName"] = std::wstring(entry->friendlyName);
    e.properties[L"CLSID"] = guidText(CLSID_AVICo);
    e.properties[L"FccHandler"] = fourccText(entry->fourcc);
    std::wstring encoder;
    // Widening one char at a time is enough because the encoder names in the table are plain
    // ASCII.
    for (const char* c = entry->encoder; *c != 0; ++c) encoder.push_back(static_cast<wchar_t>(*c));
    e.properties[L"Encoder"] = encoder;
    e.clsid = CLSID_AVICo;
    // The pointer is captured by value: the loop variable is gone when the factory runs, but the
    // table entry it points to remains.
    e.factory = [entry](REFIID riid, void** ppv) { return createVideoCompressor(*entry, riid, ppv); };
    e.filterData = compressorFilterData(*entry);
    entries.push_back(std::move(e));
  }
  return entries;
}

BuiltinClass aviCompressorClass() {
  return {CLSID_AVICo, L"AVI Compressor",
          [](REFIID riid, void** ppv) -> HRESULT {
            if (ppv == nullptr) return E_POINTER;
            *ppv = nullptr;
            // Looked up at each creation rather than at registration, so a libavcodec without
            // MJPEG gives REGDB_E_CLASSNOTREG here, with *ppv already null.
            const EncoderEntry* entry = findEncoder("mjpeg");
            if (entry == nullptr) return REGDB_E_CLASSNOTREG;
            return createVideoCompressor(*entry, riid, ppv);
          },
          nullptr, FilterData{}};
}

}  // namespace platform::detail
