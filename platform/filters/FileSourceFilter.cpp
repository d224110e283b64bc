// SPDX-License-Identifier: LGPL-2.1-or-later
#include "filters/FileSourceFilter.h"

#include "filters/StockClasses.h"
#include "system/Utf8.h"

#include <platform/boundary.h>
#include <platform/com.h>
#include <platform/diagnostics.h>

#include <cstring>

namespace platform {

namespace detail {

// Opens a media file once and exposes each of its video streams as an output pin, all reading from
// one shared demuxer. Load builds the demuxer and pins while the filter is stopped; each later
// move from Stopped to Paused tells the demuxer which pins are connected and rewinds it. The
// filter lock guards Load and GetCurFile.
FileSourceFilter::FileSourceFilter() : ComExtend(CLSID_MediaFileSource, SourceKind::Stored) {}

FileSourceFilter::~FileSourceFilter() = default;

HRESULT FileSourceFilter::Load(LPCWSTR fileName, const AM_MEDIA_TYPE* /*mt*/) try {
  if (fileName == nullptr) return E_POINTER;
  RecursiveLock lock(filterLock());
  // A filter takes one file for its lifetime: after a successful Load a second one is refused,
  // while a failed one leaves demuxer_ empty and can be retried.
  if (demuxer_) return E_UNEXPECTED;
  if (!isStopped()) return VFW_E_NOT_STOPPED;
  const std::wstring file(fileName);
  std::unique_ptr<MediaDemuxer> demuxer;
  std::string why;
  const HRESULT hr = MediaDemuxer::open(text::toUtf8(file), demuxer, why);
  if (FAILED(hr)) {
    diag::write(diag::Level::Warning, "filesource",
                [&] { return L"cannot play " + file + L": " + text::fromUtf8(why); });
    return hr;
  }
  const std::size_t count = demuxer->streams().size();
  std::vector<std::unique_ptr<FileSourcePin>> pins;
  pins.reserve(count);
  for (std::size_t slot = 0; slot < count; ++slot) {
    // A single stream's pin is "Video"; with two they are "Video 1" and "Video 2".
    std::wstring name = count == 1 ? L"Video" : L"Video " + std::to_wstring(slot + 1);
    // The pin keeps a reference to the demuxer object. Moving the unique_ptr into demuxer_ below
    // does not move that object, so the reference stays valid.
    pins.push_back(std::make_unique<FileSourcePin>(this, *demuxer, slot, std::move(name)));
  }
  demuxer_ = std::move(demuxer);
  pins_ = std::move(pins);
  // Pins are added only once everything that can fail in opening and building them is done; pins_
  // keeps the ownership.
  for (auto& pin : pins_) addSourcePin(pin.get());
  file_ = file;
  diag::write(diag::Level::Info, "filesource",
              [&] { return L"opened " + file_ + L": " + std::to_wstring(count) + L" video stream(s)"; });
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FileSourceFilter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* mt) try {
  if (fileName == nullptr) return E_POINTER;
  *fileName = nullptr;
  RecursiveLock lock(filterLock());
  if (mt != nullptr) {
    std::memset(mt, 0, sizeof *mt);
    if (demuxer_) {
      mt->majortype = MEDIATYPE_Stream;
      mt->subtype = demuxer_->containerSubtype();
    }
  }
  // With nothing loaded the call still succeeds, giving a null name and a zeroed media type.
  if (!demuxer_) return S_OK;
  const std::size_t bytes = (file_.size() + 1) * sizeof(wchar_t);
  // Allocated with CoTaskMemAlloc because the caller frees the name with CoTaskMemFree.
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, file_.c_str(), bytes);
  *fileName = copy;
  return S_OK;
}
ORVEX_CATCH_HRESULT

HRESULT FileSourceFilter::onStateChange(FILTER_STATE from, FILTER_STATE to) {
  // Pausing from Running, or running from Paused, must not rewind, so the file position survives
  // it.
  if (from != State_Stopped || to != State_Paused || !demuxer_) return S_OK;
  // Before the pins' threads start: only the connected streams are read, from the start.
  std::vector<bool> wanted;
  wanted.reserve(pins_.size());
  // Pins were made in stream order, so an index in wanted is also the demuxer's slot number.
  for (auto& pin : pins_) wanted.push_back(pin->isConnected());
  demuxer_->select(wanted);
  return demuxer_->rewind();
}

}  // namespace detail

// Created by class only (AddSourceFilter, RenderFile, CoCreateInstance): listed in no
// category, so that no search for a filter between two pins takes a source for one.
detail::BuiltinClass detail::fileSourceClass() {
  return {CLSID_MediaFileSource, L"Media File Source", engineFactory<FileSourceFilter>(), nullptr, FilterData{}};
}

}  // namespace platform
