// SPDX-License-Identifier: LGPL-2.1-or-later
// FileSourceFilter (CLSID_MediaFileSource): plays a media file into the graph. Load opens the
// file with libavformat and makes one output pin per video stream (FileSourcePin); a stored
// source, it delivers from Pause on, as fast as downstream takes the samples, and every run
// that starts from Stopped starts at the beginning of the file. docs/platform/file-source.md
// describes the media types and the failures.
#pragma once

#include "filters/FileSourcePin.h"
#include "filters/MediaDemuxer.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/filesource.h>

#include <memory>
#include <string>
#include <vector>

namespace platform::detail {

class FileSourceFilter final : public ComExtend<PushSourceFilter, IFileSourceFilter> {
 public:
  FileSourceFilter();
  ~FileSourceFilter() override;

  HRESULT Load(LPCWSTR fileName, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) override;

 protected:
  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override;

 private:
  // Set once by Load, under the filter lock, while stopped; the pins use the demuxer, so
  // they are declared after it and go first.
  std::unique_ptr<MediaDemuxer> demuxer_;
  std::vector<std::unique_ptr<FileSourcePin>> pins_;
  std::wstring file_;
};

}  // namespace platform::detail
