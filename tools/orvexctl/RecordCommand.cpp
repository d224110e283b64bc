// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordCommand.h"

#include "CaptureOptions.h"
#include "CommandSupport.h"
#include "CompressorCommands.h"
#include "DeviceCommands.h"
#include "FrameCounter.h"
#include "MediaFilePlayer.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/graph.h>
#include <platform/recording.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iomanip>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace orvexctl {

namespace {

using Orvex::CAviFileWriter;
using Orvex::CFilterGraph;
using Orvex::CFrameGrabber;
using Orvex::CPin;
using Orvex::CVideoCaptureDevice;
using Orvex::CVideoFormat;

// What the grabber saw (streaming thread) and the graph reported (dispatch thread), read by
// the command thread. With a limit, the grabber ends the stream after the limit's frame: the
// multiplexer writes that frame, then finishes the file and the file writer completes, so
// the stop that follows cuts off no frame.
struct Progress : FrameCounter {
  std::optional<unsigned long> limit;
  smart_com<ISampleGrabber> grabber;  // for the end after the limit's frame
  long abortCode = 0;
  bool aborted = false;
  bool complete = false;  // EC_COMPLETE: the file writer has the end of the stream
  std::optional<Clock::time_point> limitReached;

  // The wait is over: the graph aborted or completed, or the end of the stream has not come
  // within 5 s of the limit's frame (the stop then finishes the file all the same).
  bool over() const {
    return aborted || complete || (limitReached && Clock::now() - *limitReached > std::chrono::seconds(5));
  }

  static void onEvent(void* context, long code, long param1, long /*param2*/) {
    if (code != EC_ERRORABORT && code != EC_COMPLETE) return;
    auto* self = static_cast<Progress*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (code == EC_COMPLETE) {
      self->complete = true;
    } else {
      self->aborted = true;
      self->abortCode = param1;
    }
    self->changed.notify_all();
  }

 protected:
  // One-shot set in the callback of a sample ends the stream after that very sample.
  void counted(IMediaSample& /*sample*/) override {
    if (!limit || frames != *limit) return;
    limitReached = Clock::now();
    if (!grabber.isNull()) grabber->SetOneShot(TRUE);
  }
};

// The frames `path` holds, as the library's file source reads them back.
std::uint64_t framesInFile(const std::string& path) {
  MediaFilePlayer reader(path);
  reader.start();
  reader.waitForEnd({});
  const MediaFilePlayer::Totals totals = reader.stop();
  if (totals.ended != EC_COMPLETE) {
    const std::string why = reader.reason();
    throw CommandError("cannot read " + path +
                       " back to count its frames: " + Orvex::getCOMMessage(static_cast<HRESULT>(totals.endParam)) +
                       (why.empty() ? "" : " (" + why + ")"));
  }
  return totals.frames;
}

double megabytes(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<double>(info.st_size) / 1e6 : 0.0;
}

std::optional<InterleavingMode> parseInterleave(const std::string& name) {
  if (name == "none") return INTERLEAVE_NONE;
  if (name == "capture") return INTERLEAVE_CAPTURE;
  if (name == "full") return INTERLEAVE_FULL;
  if (name == "buffered") return INTERLEAVE_NONE_BUFFERED;
  return std::nullopt;
}

}  // namespace

int runRecord(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2)
    return usage(err,
                 "usage: orvexctl record DEVICE FILE.avi [--format SUBTYPE:WxH] [--frames N | --seconds S] "
                 "[--interleave none|capture|full|buffered] [--codec mjpeg|ffv1|huffyuv|mpeg4|h264 "
                 "[--quality Q] [--keyframes N] [--settings FILE]]");
  CaptureOptions length;
  InterleavingMode mode = INTERLEAVE_NONE;
  std::optional<std::string> codec;
  std::optional<double> quality;
  std::optional<long> keyFrames;
  std::optional<std::string> settings;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    try {
      if (length.read(args, i)) continue;
      if (args[i] == "--interleave" && hasValue) {
        auto parsed = parseInterleave(args[++i]);
        if (!parsed) return usage(err, "--interleave takes none, capture, full or buffered");
        mode = *parsed;
      } else if (args[i] == "--codec" && hasValue) {
        codec = args[++i];
      } else if (args[i] == "--quality" && hasValue) {
        quality = std::stod(args[++i]);
        if (*quality < 0 || *quality > 1) return usage(err, "--quality takes a number from 0 to 1");
      } else if (args[i] == "--keyframes" && hasValue) {
        keyFrames = std::stol(args[++i]);
        if (*keyFrames < 0) return usage(err, "--keyframes takes a number of frames (0: the codec's default)");
      } else if (args[i] == "--settings" && hasValue) {
        settings = args[++i];
      } else {
        return usage(err, "unknown or incomplete option '" + args[i] + "'");
      }
    } catch (const std::exception&) {
      return usage(err, "option '" + args[i - 1] + "' takes a number");
    }
  }
  if (const std::string problem = length.problem(); !problem.empty()) return usage(err, problem);
  if (!codec && (quality || keyFrames || settings)) {
    return usage(err, "--quality, --keyframes and --settings need --codec");
  }
  const std::string& path = args[1];

  // Outlives the graph, whose dispatch thread and streaming threads call into it.
  Progress progress;
  progress.limit = length.frames;
  return guarded(err, [&] {
    CFilterGraph graph;
    CVideoCaptureDevice device = findCaptureDevice(args[0]);
    CFrameGrabber grabber;
    CAviFileWriter writer;
    graph.addFilter(device);
    graph.addFilter(grabber);
    graph.addFilter(writer);
    smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
    if (length.format) pin->setVideoFormat(findCaptureFormat(*pin, *length.format));
    CVideoFormat any;
    CVideoFormat::createVideoFormat(GUID_NULL, any);
    grabber.setMediaType(any);
    graph.connect(*pin, *grabber.getInputPin(0));
    std::optional<Orvex::CCompressorFilter> compressor;
    if (codec) {
      compressor.emplace(findCompressor(*codec));
      if (settings) loadSettings(*compressor, *settings);
      applyCompression(*compressor, quality, keyFrames);
      graph.addFilter(*compressor);
      graph.connectDirect(*grabber.getOutputPin(0), *compressor->getInputPin(0));
      graph.connectDirect(*compressor->getOutputPin(0), *writer.getInputPin(0));
    } else {
      graph.connectDirect(*grabber.getOutputPin(0), *writer.getInputPin(0));
    }
    writer.connect();
    writer.setFilename(std::wstring(path.begin(), path.end()));
    writer.setInterleaveMode(mode);
    if (length.frames) grabber.get()->QueryInterface(IID_ISampleGrabber, progress.grabber.putVoid());
    grabber.addCB(static_cast<FrameCounter*>(&progress), &Progress::onFrame);
    graph.getMediaEvent()->registerCallback(&Progress::onEvent, &progress);
    CVideoFormat connected = grabber.getMediaType();
    const REFERENCE_TIME frameDuration = connected.getFrameRate();
    out << "recording " << describeFormat(connected)
        << (compressor ? " as " + Orvex::strWCharToString(compressor->getFriendlyName()) : std::string()) << " from "
        << Orvex::strWCharToString(device.getFriendlyName()) << " into " << path << "\n";

    using Clock = FrameCounter::Clock;
    const auto started = Clock::now();
    try {
      graph.startGraph();
    } catch (const Orvex::COrvexException& e) {
      err << "orvexctl: cannot record into " << path << ": " << e.what() << "\n";
      return 1;
    }
    std::uint64_t seen = 0;
    std::uint64_t dropped = 0;
    bool aborted = false;
    long abortCode = 0;
    {
      std::unique_lock<std::mutex> lock(progress.mutex);
      // With a limit the end of the stream ends the wait (see Progress).
      progress.waitFor(
          lock, started, FrameCounter::deadlineFor(length.frames, length.seconds, started),
          [&] { return progress.over(); },
          [&](double elapsed) {
            out << "  " << progress.frames << " frames, " << std::fixed << std::setprecision(1) << megabytes(path)
                << " MB, " << double(progress.frames) / elapsed << " fps, " << progress.missing(frameDuration)
                << " dropped\n"
                << std::flush;
          });
      seen = progress.frames;
      dropped = progress.missing(frameDuration);
      aborted = progress.aborted;
      abortCode = progress.abortCode;
    }
    // Stopping the graph finishes the file: index and sizes, then sync and close.
    graph.stopGraph();
    grabber.removeCB(&Progress::onFrame);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    if (aborted) {
      err << "orvexctl: the recording stopped: " << Orvex::getCOMMessage(static_cast<HRESULT>(abortCode))
          << "; the frames written before stay readable\n";
      return 1;
    }
    // The grabber counts a frame before it goes on, so a frame in flight when the stop
    // came counts there and not in the file: the count is what the file holds.
    const std::uint64_t written = seen > 0 ? framesInFile(path) : 0;
    out << "recorded " << written << " frames (" << dropped << " dropped";
    if (seen > written) out << "; " << seen - written << " more reached the grabber, not the file";
    out << ") in " << std::fixed << std::setprecision(2) << elapsed << " s, " << std::setprecision(1) << megabytes(path)
        << " MB, " << double(written) / elapsed << " fps\n";
    return written > 0 ? 0 : 1;
  });
}

}  // namespace orvexctl
