// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordCommand.h"

#include "CompressorCommands.h"
#include "DeviceCommands.h"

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
// the command thread.
struct Progress {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t frames = 0;
  REFERENCE_TIME firstStart = -1;
  REFERENCE_TIME lastStart = -1;
  long abortCode = 0;
  bool aborted = false;

  static void onFrame(void* context, smart_com<IMediaSample>& sample) {
    auto* self = static_cast<Progress*>(context);
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->frames;
    if (timed) {
      if (self->firstStart < 0) self->firstStart = start;
      self->lastStart = start;
    }
    self->changed.notify_all();
  }
  static void onAbort(void* context, long /*code*/, long param1, long /*param2*/) {
    auto* self = static_cast<Progress*>(context);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->aborted = true;
    self->abortCode = param1;
    self->changed.notify_all();
  }
  // Frames the time stamps say are missing (under the mutex).
  std::uint64_t dropped(REFERENCE_TIME frameDuration) const {
    if (frames < 2 || frameDuration <= 0 || lastStart <= firstStart) return 0;
    const auto span = static_cast<std::uint64_t>((lastStart - firstStart + frameDuration / 2) / frameDuration) + 1;
    return span > frames ? span - frames : 0;
  }
};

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

int usage(std::ostream& err, const std::string& text) {
  err << "orvexctl: " << text << "\n";
  return 2;
}

}  // namespace

int runRecord(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2)
    return usage(err,
                 "usage: orvexctl record DEVICE FILE.avi [--format SUBTYPE:WxH] [--frames N | --seconds S] "
                 "[--interleave none|capture|full|buffered] [--codec mjpeg|ffv1|huffyuv|mpeg4|h264 "
                 "[--quality Q] [--keyframes N] [--settings FILE]]");
  std::optional<std::string> format;
  std::optional<unsigned long> frames;
  double seconds = 3.0;
  InterleavingMode mode = INTERLEAVE_NONE;
  std::optional<std::string> codec;
  std::optional<double> quality;
  std::optional<long> keyFrames;
  std::optional<std::string> settings;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    try {
      if (args[i] == "--format" && hasValue) {
        format = args[++i];
      } else if (args[i] == "--frames" && hasValue) {
        frames = std::stoul(args[++i]);
      } else if (args[i] == "--seconds" && hasValue) {
        seconds = std::stod(args[++i]);
      } else if (args[i] == "--interleave" && hasValue) {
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
  if (seconds <= 0 || (frames && *frames == 0)) return usage(err, "--frames and --seconds take positive numbers");
  if (!codec && (quality || keyFrames || settings)) {
    return usage(err, "--quality, --keyframes and --settings need --codec");
  }
  const std::string& path = args[1];

  // Outlives the graph, whose dispatch thread and streaming threads call into it.
  Progress progress;
  try {
    CFilterGraph graph;
    CVideoCaptureDevice device = findCaptureDevice(args[0]);
    CFrameGrabber grabber;
    CAviFileWriter writer;
    graph.addFilter(device);
    graph.addFilter(grabber);
    graph.addFilter(writer);
    smart_ptr<CPin> pin = device.getCategoryPin(PIN_CATEGORY_CAPTURE);
    if (format) pin->setVideoFormat(findCaptureFormat(*pin, *format));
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
    grabber.addCB(&progress, &Progress::onFrame);
    graph.getMediaEvent()->registerCallback(&Progress::onAbort, &progress, EC_ERRORABORT);
    CVideoFormat connected = grabber.getMediaType();
    const REFERENCE_TIME frameDuration = connected.getFrameRate();
    out << "recording " << describeFormat(connected)
        << (compressor ? " as " + Orvex::strWCharToString(compressor->getFriendlyName()) : std::string()) << " from "
        << Orvex::strWCharToString(device.getFriendlyName()) << " into " << path << "\n";

    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    const Clock::time_point deadline =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frames ? 3600.0 : seconds));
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
      auto nextReport = Clock::now() + std::chrono::seconds(1);
      while (Clock::now() < deadline && !progress.aborted && !(frames && progress.frames >= *frames)) {
        progress.changed.wait_until(lock, std::min(nextReport, deadline));
        if (Clock::now() >= nextReport) {
          const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
          out << "  " << progress.frames << " frames, " << std::fixed << std::setprecision(1) << megabytes(path)
              << " MB, " << double(progress.frames) / elapsed << " fps, " << progress.dropped(frameDuration)
              << " dropped\n"
              << std::flush;
          nextReport += std::chrono::seconds(1);
        }
      }
      seen = progress.frames;
      dropped = progress.dropped(frameDuration);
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
    out << "recorded " << seen << " frames (" << dropped << " dropped) in " << std::fixed << std::setprecision(2)
        << elapsed << " s, " << std::setprecision(1) << megabytes(path) << " MB, " << double(seen) / elapsed
        << " fps\n";
    return seen > 0 ? 0 : 1;
  } catch (const std::runtime_error& e) {
    err << "orvexctl: " << e.what() << "\n";
  } catch (const Orvex::COrvexException& e) {
    err << "orvexctl: " << e.what() << "\n";
  } catch (long hr) {
    err << "orvexctl: the platform failed: " << Orvex::getCOMMessage(static_cast<HRESULT>(hr)) << "\n";
  }
  return 1;
}

}  // namespace orvexctl
