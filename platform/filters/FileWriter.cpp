// SPDX-License-Identifier: LGPL-2.1-or-later
// File writer (CLSID_FileWriter): writes a byte stream of positioned samples into one file.
//
// Each sample's start time is the byte offset of its bytes (the multiplexer's convention).
// Small samples (chunk headers, index pieces) are gathered in a buffer made at Pause and go
// out with the next large one in one pwritev, so a frame costs one system call and nothing
// is allocated per sample. The file is opened going to Paused (when the input is connected)
// and synced, cut to what was written and closed going to Stopped.
//
// A write that fails (ENOSPC, EFBIG, EIO ...) is reported once: a diagnostic line with the
// errno text and EC_ERRORABORT with HRESULT_FROM_WIN32(errno); every later sample is
// refused with S_FALSE, so the sender stops quietly, and what was written before stays.
#include <platform/base/BaseRenderer.h>
#include <platform/com.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>
#include <platform/graph.h>
#include <platform/media.h>
#include <platform/recording.h>

#include "filters/StockClasses.h"
#include "system/ErrnoText.h"
#include "system/Utf8.h"

#include <platform/sync.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>

namespace platform {

namespace {

// Samples up to this size wait in the gather buffer for the next write.
constexpr LONG kGatherLimit = 64 * 1024;
constexpr std::size_t kGatherCapacity = 256 * 1024;

class FileWriter final : public ComExtend<BaseRenderer, IFileSinkFilter2> {
 public:
  FileWriter() : ComExtend(CLSID_FileWriter, Presentation::Immediate, L"in") {
    // A write past RLIMIT_FSIZE must come back as EFBIG, not end the process.
    static const bool ignored = [] {
      struct sigaction action {};
      action.sa_handler = SIG_IGN;
      sigemptyset(&action.sa_mask);
      return sigaction(SIGXFSZ, &action, nullptr) == 0;
    }();
    (void)ignored;
  }
  ~FileWriter() override { closeFile(); }

  HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* /*mt*/) override {
    if (fileName == nullptr) return E_POINTER;
    if (*fileName == 0) return E_INVALIDARG;
    RecursiveLock lock(filterLock());
    if (!isStopped()) return VFW_E_NOT_STOPPED;
    name_ = fileName;
    return S_OK;
  }

  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mt) override {
    if (fileName == nullptr) return E_POINTER;
    *fileName = nullptr;
    if (mt != nullptr) std::memset(mt, 0, sizeof *mt);
    RecursiveLock lock(filterLock());
    if (name_.empty()) return S_OK;
    const std::size_t bytes = (name_.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::memcpy(copy, name_.c_str(), bytes);
    *fileName = copy;
    return S_OK;
  }

  HRESULT SetMode(DWORD flags) override {
    if ((flags & ~AM_FILE_OVERWRITE) != 0) return E_INVALIDARG;
    RecursiveLock lock(filterLock());
    mode_ = flags;
    return S_OK;
  }

  HRESULT GetMode(DWORD* flags) override {
    if (flags == nullptr) return E_POINTER;
    RecursiveLock lock(filterLock());
    *flags = mode_;
    return S_OK;
  }

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override {
    return mt.majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Streaming thread, one sample at a time.
  HRESULT render(IMediaSample* sample) override {
    if (failed_) return S_FALSE;
    if (fd_ < 0) return VFW_E_WRONG_STATE;
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    if (FAILED(sample->GetTime(&start, &end)) || start < 0) start = gatherEnd();  // no position: append
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    if (length <= 0) return S_OK;

    const bool contiguous = gathered_ > 0 && start == gatherStart_ + static_cast<off_t>(gathered_);
    if (gathered_ > 0 && !contiguous && !flushGathered()) return S_FALSE;
    if (length <= kGatherLimit && gathered_ + static_cast<std::size_t>(length) <= kGatherCapacity) {
      if (gathered_ == 0) gatherStart_ = start;
      std::memcpy(gather_.get() + gathered_, data, static_cast<std::size_t>(length));
      gathered_ += static_cast<std::size_t>(length);
      return S_OK;
    }
    if (gathered_ > 0) {
      // The gathered bytes end where this sample begins: both in one call.
      iovec parts[2] = {{gather_.get(), gathered_}, {data, static_cast<std::size_t>(length)}};
      if (!writeAll(parts, 2, gatherStart_)) return S_FALSE;
      gathered_ = 0;
      return S_OK;
    }
    iovec part{data, static_cast<std::size_t>(length)};
    return writeAll(&part, 1, start) ? S_OK : S_FALSE;
  }

  HRESULT onStateChange(FILTER_STATE from, FILTER_STATE to) override {
    if (from == State_Stopped && to == State_Paused) return openFile();
    if (to == State_Stopped) closeFile();
    return S_OK;
  }

 private:
  off_t gatherEnd() const { return gathered_ > 0 ? gatherStart_ + static_cast<off_t>(gathered_) : written_; }

  HRESULT openFile() {
    failed_ = false;
    gathered_ = 0;
    written_ = 0;
    highest_ = 0;
    if (!inputPin()->isConnected()) return S_OK;  // nothing will arrive
    if (name_.empty()) {
      diag::write(diag::Level::Error, "filewriter", "no file name set");
      notifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
      return E_INVALIDARG;
    }
    path_ = text::toUtf8(name_);
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((mode_ & AM_FILE_OVERWRITE) != 0 ? O_TRUNC : 0);
    fd_ = ::open(path_.c_str(), flags, 0666);
    if (fd_ < 0) {
      const int error = errno;
      diag::write(diag::Level::Error, "filewriter", [&] { return "cannot open " + path_ + ": " + errnoText(error); });
      const HRESULT hr = HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
      notifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    if (!gather_) gather_ = std::make_unique<BYTE[]>(kGatherCapacity);
    return S_OK;
  }

  void closeFile() {
    if (fd_ < 0) return;
    if (!failed_) flushGathered();
    // A file written over in place loses what lay beyond the new end.
    if (!failed_ && (mode_ & AM_FILE_OVERWRITE) == 0) {
      struct stat info {};
      if (::fstat(fd_, &info) == 0 && info.st_size > highest_) (void)::ftruncate(fd_, highest_);
    }
    if (::fsync(fd_) != 0 && !failed_) {
      const int error = errno;
      if (error != EINVAL) report(error, "sync");  // EINVAL: a file that cannot be synced (a pipe)
    }
    ::close(fd_);
    fd_ = -1;
  }

  bool flushGathered() {
    if (gathered_ == 0) return true;
    iovec part{gather_.get(), gathered_};
    const bool ok = writeAll(&part, 1, gatherStart_);
    gathered_ = 0;
    return ok;
  }

  // Writes the parts at `offset`, resuming after short writes and interruptions.
  bool writeAll(iovec* parts, int count, off_t offset) {
    while (count > 0) {
      const ssize_t n = ::pwritev(fd_, parts, count, offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        report(errno, "write");
        return false;
      }
      if (n == 0) {
        report(EIO, "write");
        return false;
      }
      offset += n;
      auto left = static_cast<std::size_t>(n);
      while (count > 0 && left >= parts->iov_len) {
        left -= parts->iov_len;
        ++parts;
        --count;
      }
      if (count > 0) {
        parts->iov_base = static_cast<BYTE*>(parts->iov_base) + left;
        parts->iov_len -= left;
      }
    }
    written_ = offset;
    if (offset > highest_) highest_ = offset;
    return true;
  }

  void report(int error, const char* what) {
    if (failed_) return;
    failed_ = true;
    diag::write(diag::Level::Error, "filewriter", [&] {
      return std::string("cannot ") + what + " " + path_ + " at byte " + std::to_string(written_) + ": " +
             errnoText(error);
    });
    notifyEvent(EC_ERRORABORT, HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error)), 0);
  }

  // Configuration, under the filter lock.
  std::wstring name_;
  DWORD mode_ = 0;
  // The open file: set up going to Paused, used by the streaming thread, closed going to
  // Stopped after streaming ended.
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  std::unique_ptr<BYTE[]> gather_;
  std::size_t gathered_ = 0;
  off_t gatherStart_ = 0;
  off_t written_ = 0;  // end of the last write
  off_t highest_ = 0;  // the file's end as written in this run
};

}  // namespace

detail::BuiltinClass detail::fileWriterClass() {
  RegisteredPin in;
  in.rendered = true;
  in.mediaTypes = {{MEDIATYPE_Stream, GUID_NULL}};
  return {CLSID_FileWriter, L"File writer", engineFactory<FileWriter>(), &CLSID_LegacyAmFilterCategory,
          FilterData{MERIT_DO_NOT_USE, {in}}};
}

}  // namespace platform
