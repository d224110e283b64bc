// SPDX-License-Identifier: LGPL-2.1-or-later
// CCompressorData: a compressor's settings in portable form (the compressor's name, the
// codec's settings bytes and a checksum), and its flat blob:
//
//   offset 0        4 bytes  name length n, in 16-bit characters
//   4               2n       the name, UTF-16LE
//   4 + 2n          4        settings size s, in bytes
//   8 + 2n          s        the settings bytes
//   8 + 2n + s      4        checksum (CalculateChecksum)
//
// All integers unsigned 32-bit little-endian; s + 2n + 12 bytes in all. Byte buffers are
// arrays (new[]); the settings bytes are shared by copies. No locks.
#pragma once

#include <Orvex/smart_ptr.h>

#include <platform/export.h>

#include <string>
#include <utility>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CFilter;

class CCompressorData {
 public:
  // Empty name, no settings, valid.
  CCompressorData();
  // Empty name, `size` uninitialised settings bytes, valid.
  explicit CCompressorData(unsigned long size);
  // Rebuilds from a blob whose length the caller does not know: its fields are trusted. A
  // null blob gives an empty object that is not valid. With `verify` exactly 1 the stored
  // checksum is logged ("got checksum N") and compared; on a mismatch a message box says
  // "The data are invalid!" (caption "Compressordata") and the object is not valid.
  CCompressorData(smart_ptr<unsigned char> blob, int verify);
  // The same for a blob of `blobSize` bytes: a blob whose length fields run past its end is
  // refused (empty, not valid, a trace line says why) and nothing past the end is read.
  CCompressorData(smart_ptr<unsigned char> blob, unsigned long blobSize, int verify);
  // Copies name and size, shares the settings, and is valid whatever the source's flag.
  CCompressorData(const CCompressorData& other);
  // Copies name, size and flag, shares the settings.
  CCompressorData& operator=(CCompressorData& other);
  virtual ~CCompressorData();

  // Running XOR of the settings bytes, summed (mod 2^32); 0 without settings or when not
  // valid.
  unsigned long CalculateChecksum() const;
  // The blob's length and a new buffer holding it; logs "calcchecksum N".
  std::pair<unsigned long, smart_ptr<unsigned char>> getBlob();
  unsigned long getBlobSize() const;
  // The filter's display name, or its friendly name when the display name is shorter than 3.
  void setFilterName(const CFilter& filter);
  // True for every filter when the stored name is shorter than 3 characters; otherwise
  // compares with the display name (when 3 or longer) or the friendly name.
  bool isCorrespondingFilter(const CFilter& filter) const;

  // Accessors of the fields.
  const std::wstring& getFilterName() const { return filterName_; }
  unsigned long getDataSize() const { return dataSize_; }
  smart_ptr<unsigned char> getData() const { return data_; }
  bool isValid() const { return valid_; }

 private:
  void rebuild(const unsigned char* blob, const unsigned long* blobSize, int verify);

  std::wstring filterName_;
  unsigned long dataSize_ = 0;
  smart_ptr<unsigned char> data_;
  bool valid_ = true;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
