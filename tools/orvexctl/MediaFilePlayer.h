// SPDX-License-Identifier: LGPL-2.1-or-later
// MediaFilePlayer: a media file through the library's file source into a frame grabber and a
// null renderer (its first video stream), with what arrives counted; play shows it, record
// reads its finished file back with it to count the frames the file holds.
#pragma once

#include <Orvex/Filter.h>
#include <Orvex/FilterGraph.h>
#include <Orvex/FrameGrabber.h>
#include <Orvex/MediaEvent.h>
#include <Orvex/VideoFormat.h>
#include <Orvex/smart_ptr.h>

#include <platform/diagnostics.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvexctl {

class MediaFilePlayer {
 public:
  // What reached the grabber, and how the playback ended.
  struct Totals {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    REFERENCE_TIME lastEnd = 0;  // the end time of the last timed frame
    long ended = 0;              // EC_COMPLETE, EC_ERRORABORT or EC_USERABORT; 0 while it plays
    long endParam = 0;           // the terminal event's first parameter (an abort's result code)
  };

  // Opens `file` and connects its first video stream (libavformat's own messages are
  // silenced: the failures are reported with the file's name). CommandError with the file
  // source's reason when it cannot open the file; the library's exceptions when the graph
  // cannot be built.
  explicit MediaFilePlayer(const std::string& file);
  MediaFilePlayer(const MediaFilePlayer&) = delete;
  MediaFilePlayer& operator=(const MediaFilePlayer&) = delete;
  ~MediaFilePlayer();

  // The video streams of the file; the first one plays.
  unsigned streams() const { return streams_; }
  // The type of the connection into the grabber.
  Orvex::CVideoFormat format();
  // Runs the graph (CFilterGraph::startGraph and its exceptions).
  void start();
  // Waits until the playback ends (the graph completes or aborts), calling everySecond (may be
  // empty) with the totals so far after each second without the end.
  void waitForEnd(const std::function<void(const Totals&)>& everySecond);
  // Stops the graph and the callbacks; what arrived.
  Totals stop();
  // The reason the file source gave last on the diagnostic channel, without the channel's
  // prefix and the file's name; empty when it gave none.
  std::string reason();

 private:
  // Filled by the grabber's callback (streaming thread) and the graph's dispatcher.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    Totals totals;
    static void onFrame(void* context, smart_com<IMediaSample>& sample);
    static void onEvent(void* context, long code, long param1, long param2);
  };
  // Keeps the file source's last message while the player lives.
  struct ReasonCatcher {
    ReasonCatcher();
    ~ReasonCatcher();
    ReasonCatcher(const ReasonCatcher&) = delete;
    ReasonCatcher& operator=(const ReasonCatcher&) = delete;
    std::mutex mutex;
    std::wstring last;
    platform::diag::Sink previous;
  };

  std::wstring file_;
  ReasonCatcher reasons_;
  Progress progress_;  // outlives the graph, whose dispatcher and streaming threads use it
  Orvex::CFilterGraph graph_;
  std::optional<Orvex::CFilter> source_;
  Orvex::CFrameGrabber grabber_;
  Orvex::CFilter renderer_;
  smart_ptr<Orvex::CMediaEvent> events_;
  unsigned streams_ = 0;
};

}  // namespace orvexctl
