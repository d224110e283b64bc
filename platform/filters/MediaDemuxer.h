// SPDX-License-Identifier: LGPL-2.1-or-later
// MediaDemuxer: one open media file read through libavformat, as the file source's pins see
// it. It lists the file's video streams with the media type each one's pin offers, and hands
// out packets stream by stream: a packet read for another stream waits in that stream's
// queue until its pin asks for it.
//
// Threads: next() may be called by every pin's streaming thread at once; the reads are
// serialised on one lock. A reader whose packet belongs to a stream whose queue is full
// waits for that stream's pin (it is the slower one) until wake(). rewind() and select()
// come from the thread that changes the filter's state, while no streaming thread runs.
#pragma once

#include <platform/base/OwnedMediaType.h>
#include <platform/sync.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVInputFormat;
struct AVPacket;

namespace platform::detail {

// One video stream of the file.
struct DemuxedStream {
  int index = -1;  // libavformat's stream index
  OwnedMediaType type;
  bool raw = false;     // uncompressed: every packet is one whole frame of type's size
  LONG frameBytes = 0;  // raw: the size of one frame; compressed: the largest packet expected
  std::int64_t timeBaseNum = 1;
  std::int64_t timeBaseDen = 1;
};

// A packet handed to a pin; frees itself.
class DemuxedPacket {
 public:
  DemuxedPacket() = default;
  ~DemuxedPacket();
  DemuxedPacket(DemuxedPacket&& other) noexcept;
  DemuxedPacket& operator=(DemuxedPacket&& other) noexcept;
  DemuxedPacket(const DemuxedPacket&) = delete;
  DemuxedPacket& operator=(const DemuxedPacket&) = delete;

  const std::uint8_t* data() const noexcept;
  std::size_t size() const noexcept;
  // In the stream's time base; false when the file gives neither pts nor dts.
  bool time(std::int64_t& pts) const noexcept;
  // The packet's duration in the stream's time base, 0 when unknown.
  std::int64_t duration() const noexcept;
  bool keyFrame() const noexcept;
  // libavformat could not read the whole packet (a file cut inside it).
  bool truncated() const noexcept;

 private:
  friend class MediaDemuxer;
  explicit DemuxedPacket(AVPacket* packet) noexcept : packet_(packet) {}
  AVPacket* packet_ = nullptr;
};

class MediaDemuxer {
 public:
  ~MediaDemuxer();
  MediaDemuxer(const MediaDemuxer&) = delete;
  MediaDemuxer& operator=(const MediaDemuxer&) = delete;

  // Opens the file at `path` (UTF-8, a local file only: no protocol prefix is taken) and
  // finds its video streams. On failure: HRESULT_FILE_NOT_FOUND, HRESULT_PATH_NOT_FOUND,
  // E_ACCESSDENIED, VFW_E_UNKNOWN_FILE_TYPE (not a media file, empty, a directory),
  // VFW_E_INVALID_FILE_FORMAT (a known container that cannot be read),
  // VFW_E_UNSUPPORTED_STREAM (no video stream that a pin can carry) or E_OUTOFMEMORY, with
  // what failed in `why`.
  static HRESULT open(const std::string& path, std::unique_ptr<MediaDemuxer>& demuxer, std::string& why);

  const std::vector<DemuxedStream>& streams() const noexcept { return streams_; }
  const std::string& path() const noexcept { return path_; }
  // MEDIASUBTYPE_Avi for AVI, GUID_NULL for other containers.
  GUID containerSubtype() const noexcept { return container_; }

  // Which streams (positions in streams()) are read in the next run; the others' packets
  // are dropped. Between runs.
  void select(const std::vector<bool>& wanted);
  // Back to the first packet, queues emptied, a wake() forgotten. Between runs.
  HRESULT rewind();
  // The next packet of stream `slot`: S_OK with `packet`, S_FALSE at the end of the file,
  // VFW_E_WRONG_STATE when woken (the run is stopping), or the failure of the read (also
  // for every later call of this run), with what failed on the diagnostic channel.
  HRESULT next(std::size_t slot, DemuxedPacket& packet);
  // Makes next() return at once, on every thread, until rewind(). Any thread.
  void wake();

 private:
  static constexpr std::size_t kMaxQueued = 64;  // packets one stream may have waiting

  MediaDemuxer() = default;
  static int interrupted(void* self);
  // Opens path_ into context_ (replacing what it held); `probed` is what the first bytes
  // look like, for the reason of a failure.
  HRESULT openContext(const AVInputFormat* probed, std::string& why);
  HRESULT readOneLocked() ORVEX_REQUIRES(mutex_);
  bool mayReadLocked(std::size_t slot) const ORVEX_REQUIRES(mutex_);
  void clearQueuesLocked() ORVEX_REQUIRES(mutex_);

  std::string path_;
  AVFormatContext* context_ = nullptr;  // ours; used under mutex_ once open
  std::vector<DemuxedStream> streams_;
  std::vector<int> slotOfIndex_;  // libavformat stream index -> slot, -1 for none
  GUID container_{};

  Mutex mutex_;
  CondVar consumed_;  // a queue got shorter, or wake()
  std::vector<bool> wanted_ ORVEX_GUARDED_BY(mutex_);
  std::vector<std::deque<AVPacket*>> queues_ ORVEX_GUARDED_BY(mutex_);
  bool ended_ ORVEX_GUARDED_BY(mutex_) = false;
  bool dirty_ ORVEX_GUARDED_BY(mutex_) = false;  // packets were read since the file was opened or rewound
  HRESULT failure_ ORVEX_GUARDED_BY(mutex_) = S_OK;
  std::atomic<bool> woken_{false};
};

}  // namespace platform::detail
