// SPDX-License-Identifier: LGPL-2.1-or-later
// CCodecParameter: what a codec adapter plug-in gives a compressor filter: its dialog and
// its settings as a compressor-data blob (CompressorData.h). The library only calls it.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CCodecParameter {
 public:
  // Not called by the library; free for the plug-in's own use.
  virtual void reserved();
  // The library destroys these objects with delete.
  virtual ~CCodecParameter();
  // Whether the codec offers a configuration dialog.
  virtual bool hasDialog() const = 0;
  // Shows that dialog, owned by `parent`.
  virtual void callDialog(HWND parent) = 0;
  // Applies a complete blob (as CCompressorData::getBlob makes it); true when the codec took
  // it. A blob whose checksum does not match its settings is refused.
  virtual bool setData(unsigned char* blob) = 0;
  // A new blob of the current settings, made with new[] and owned by the caller (which frees
  // it with delete[]); null when there is nothing to give.
  virtual unsigned char* getData() = 0;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
