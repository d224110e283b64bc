// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DeviceCommands.h"

#include "Caption.h"
#include "CaptureOptions.h"
#include "CommandSupport.h"
#include "FrameCounter.h"
#include "PngWriter.h"

#include <Orvex/Orvex.h>

#include <platform/capture.h>
#include <platform/devicecontrol.h>
#include <platform/genicam.h>
#include <platform/grabber.h>
#include <platform/ringgrabber.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace orvexctl {

namespace {

using Orvex::CFilter;
using Orvex::CFilterGraph;
using Orvex::CFrameGrabber;
using Orvex::CPin;
using Orvex::CVideoCaptureDevice;
using Orvex::CVideoCaptureDeviceInfo;
using Orvex::CVideoFormat;
using Orvex::strWCharToString;

// Every capability entry, whatever its video standard (AnalogVideo_None would skip them all).
constexpr auto kAllStandards = static_cast<tagAnalogVideoStandard>(-1);

// Implements the device commands: listing formats and properties, setting a property, capturing,
// taking a snapshot, showing live video and triggered capture. Each run function parses its
// command line first and returns 2 on a usage error, then works with the device inside guarded,
// where a CommandError becomes a message and exit code 1. Most frame commands build a graph from
// the device through a grabber to a null renderer; show uses a window renderer. Grabber callbacks
// update a FrameCounter, and the command thread waits on its mutex and condition variable, then
// stops the graph before it removes the callback and prints totals.
constexpr const char* kCaptionUsage = " [--text \"...\" [--at X,Y] [--color RRGGBB]]";

// Finds a device by index or friendly name; throws CommandError when there is none.
CVideoCaptureDevice openDevice(const std::string& which) {
  smart_ptr<std::vector<CVideoCaptureDeviceInfo>> devices = CVideoCaptureDevice::getSystemCaptureDevices();
  // Just a nonempty, all-digit argument is an index: "0" takes the first device, while "2nd
  // camera" is compared as a name. A device whose friendly name is all digits can therefore be
  // opened by index alone.
  const bool isIndex =
      !which.empty() && std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (isIndex) {
    const unsigned long index = std::stoul(which);
    // An index past the end falls through to the same error as an unknown name.
    if (index < devices->size()) return CVideoCaptureDevice((*devices)[index]);
  } else {
    for (const CVideoCaptureDeviceInfo& info : *devices) {
      // When several devices compare equal to the name, the first in system order is opened.
      if (info == which) return CVideoCaptureDevice(info);
    }
  }
  throw CommandError("no capture device '" + which + "' (see 'orvexctl devices')");
}

smart_ptr<CPin> capturePin(const CVideoCaptureDevice& device) { return device.getCategoryPin(PIN_CATEGORY_CAPTURE); }

std::string describe(CVideoFormat& format) {
  const SIZE size = format.getSize();
  // A negative height marks a top-down image, so the sign is dropped: 640 by -480 reads 640x480.
  std::string text = format.getSubTypeString() + " " + std::to_string(size.cx) + "x" +
                     std::to_string(size.cy < 0 ? -size.cy : size.cy);
  const long bits = format.getBitsPerPixel();
  if (bits > 0) text += " " + std::to_string(bits) + " bit";
  return text;
}

// Turns a frame duration in 100 ns units into frames per second. Durations that are a multiple of
// 10 and divide one second evenly print without decimals: 400000 gives "25". 333333 fails that
// test and gives "30.00". Zero or a negative duration gives "?", which also keeps the division
// below from a zero divisor.
std::string fps(__int64 duration) {
  if (duration <= 0) return "?";
  std::ostringstream s;
  s << std::fixed << std::setprecision(duration % 10 == 0 && 10000000 % duration == 0 ? 0 : 2)
    << 1e7 / double(duration);
  return s.str();
}

// "YUY2:640x480" → the first available format of that subtype and size.
CVideoFormat findFormat(CPin& pin, const std::string& which) {
  const std::size_t colon = which.find(':');
  // The search for 'x' starts at the colon, so an 'x' inside the subtype is not taken for the size
  // separator. In "YUY2:640x480" the colon is at 4 and the 'x' at 8, which gives "640" and "480".
  const std::size_t x = which.find('x', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || x == std::string::npos) throw CommandError("--format takes SUBTYPE:WIDTHxHEIGHT");
  const std::string subtype = which.substr(0, colon);
  int width = 0;
  int height = 0;
  try {
    width = std::stoi(which.substr(colon + 1, x - colon - 1));
    height = std::stoi(which.substr(x + 1));
  } catch (const std::exception&) {
    // Missing or oversized numbers make stoi throw; they get the same message as missing
    // separators.
    throw CommandError("--format takes SUBTYPE:WIDTHxHEIGHT");
  }
  smart_ptr<std::vector<CVideoFormat>> formats = pin.getAvailableVideoFormats(kAllStandards);
  for (CVideoFormat& f : *formats) {
    const SIZE s = f.getSize();
    // The subtype must match with its case. Either sign of the height fits, so the user need not
    // know whether the device delivers top-down images.
    if (f.getSubTypeString() == subtype && s.cx == width && (s.cy == height || s.cy == -height)) return f;
  }
  throw CommandError("the device offers no format " + which + " (see 'orvexctl formats')");
}

// Counts the frames and keeps a copy of the first one with data (snapshot).
struct FirstFrameCopy : FrameCounter {
  bool wantCopy = true;
  std::vector<std::uint8_t> copy;

 protected:
  void counted(IMediaSample& sample) override {
    if (!wantCopy) return;
    BYTE* data = nullptr;
    // A sample without a readable buffer leaves wantCopy set, so the next sample is tried.
    if (SUCCEEDED(sample.GetPointer(&data)) && data != nullptr) {
      copy.assign(data, data + sample.GetActualDataLength());
      // Cleared after the copy is complete, because runSnapshot takes a false wantCopy as the sign
      // that `copy` can be used.
      wantCopy = false;
    }
  }
};

// Device → frame grabber (optionally restricted to a subtype) → null renderer.
struct CaptureGraph {
  // Members are destroyed in reverse order, so the graph goes last, after the device, grabber and
  // renderer objects below.
  CFilterGraph graph;
  CVideoCaptureDevice device;
  CFrameGrabber grabber;
  CFilter renderer{CLSID_NullRenderer, L"Null Renderer"};

  // With a caption, its overlay sits between the device and the grabber.
  CaptureGraph(const CVideoCaptureDevice& dev, const std::optional<std::string>& format, const GUID* grabberSubtype,
               Caption* caption = nullptr)
      : device(dev) {
    // All filters join the graph before any pins are connected, since a filter graph connects pins
    // of filters it already holds.
    graph.addFilter(device);
    if (caption != nullptr) graph.addFilter(caption->filter());
    graph.addFilter(grabber);
    graph.addFilter(renderer);
    smart_ptr<CPin> pin = capturePin(device);
    // The format has to be chosen before the pin is connected, because the connection is
    // negotiated from it.
    if (format) pin->setVideoFormat(findFormat(*pin, *format));
    // A stored format (GUID_NULL subtype: any video) lets getMediaType report the connection.
    CVideoFormat wanted;
    CVideoFormat::createVideoFormat(grabberSubtype != nullptr ? *grabberSubtype : GUID_NULL, wanted);
    // Set before connecting, so that the grabber's requested subtype takes part in the
    // negotiation. runSnapshot relies on this to receive RGB24.
    grabber.setMediaType(wanted);
    if (caption != nullptr) {
      graph.connect(*pin, *caption->filter().getInputPin(0));
      graph.connect(*caption->filter().getOutputPin(0), *grabber.getInputPin(0));
      // The overlay is started once both of its sides are connected.
      caption->start();
    } else {
      graph.connect(*pin, *grabber.getInputPin(0));
    }
    graph.connect(*grabber.getOutputPin(0), *renderer.getInputPin(0));
  }
};

// Device -> ring-buffer grabber -> null renderer, with a ring of `count` slots sized for the
// connection's frames.
struct RingCaptureGraph {
  CFilterGraph graph;
  CVideoCaptureDevice device;
  Orvex::CMediaSampleGrabberFilter grabber;
  CFilter renderer{CLSID_NullRenderer, L"Null Renderer"};
  // `storage` owns the slot memory and releases it with std::free, which matches aligned_alloc.
  // `slots` holds the same pointers in the same order, as the plain array that setRingBuffer takes
  // and the reader walks.
  std::vector<std::unique_ptr<BYTE, decltype(&std::free)>> storage;
  std::vector<BYTE*> slots;

  RingCaptureGraph(const CVideoCaptureDevice& dev, const std::optional<std::string>& format, unsigned count)
      : device(dev) {
    graph.addFilter(device);
    graph.addFilter(grabber);
    graph.addFilter(renderer);
    smart_ptr<CPin> pin = capturePin(device);
    if (format) pin->setVideoFormat(findFormat(*pin, *format));
    graph.connect(*pin, *grabber.getInputPin(0));
    graph.connect(*grabber.getOutputPin(0), *renderer.getInputPin(0));
    // Read after the pins are connected, because the agreed type is what tells the size of a
    // frame.
    const Orvex::CMediaTypeImpl type = grabber.getMediaType();
    std::uint64_t frameBytes = type.lSampleSize;
    // A type without a sample size may still give the image size in its bitmap header. The format
    // type and block length are checked first, since the cast reads pbFormat as a VIDEOINFOHEADER.
    if (frameBytes == 0 && type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER))
      frameBytes = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader.biSizeImage;
    if (frameBytes == 0) throw CommandError("the connection does not say how large its frames are");
    // Each slot holds the ring header plus one frame, rounded up to a multiple of 64: a sum of
    // 614401 bytes becomes 614464. aligned_alloc needs a size that is a multiple of the alignment,
    // and the rounding also keeps the slots on 64-byte boundaries.
    const std::uint64_t slotBytes = (MEDIA_SAMPLE_RING_HEADER_BYTES + frameBytes + 63) / 64 * 64;
    // setRingBuffer takes the slot size as unsigned, so a larger value would be cut off by the
    // cast below.
    if (slotBytes > 0xFFFFFFFFu) throw CommandError("the frames are too large for a ring slot");
    for (unsigned i = 0; i < count; ++i) {
      storage.emplace_back(static_cast<BYTE*>(std::aligned_alloc(64, slotBytes)), &std::free);
      // The pointer is already in `storage` when it is checked, so the slots allocated earlier are
      // freed when this throws.
      if (!storage.back()) throw CommandError("out of memory for the ring");
      slots.push_back(storage.back().get());
    }
    grabber.setRingBuffer(slots.data(), count, static_cast<unsigned>(slotBytes));
  }
};

// capture --ring: the command thread reads the slots in ring order as they fill and gives
// them back; the grabber counts what it could not copy.
int runRingCapture(const std::string& which, const std::optional<std::string>& format,
                   std::optional<unsigned long> frames, double seconds, unsigned count, std::ostream& out) {
  RingCaptureGraph capture(openDevice(which), format, count);
  FrameCounter counter;
  auto* callback = new Orvex::CFrameReadyCallback(&counter, &FrameCounter::onFrame);
  capture.grabber.addCB(callback);
  callback->Release();  // the filter holds it
  out << "capturing into a ring of " << count << " from " << strWCharToString(capture.device.getFriendlyName()) << "\n";
  using Clock = FrameCounter::Clock;
  const auto started = Clock::now();
  const Clock::time_point deadline = FrameCounter::deadlineFor(frames, seconds, started);
  std::size_t next = 0;
  std::uint64_t read = 0;
  // Reads on from `next` until it meets a slot that is not ready, and releases each slot so that
  // it can be filled again. `next` lasts from call to call, which keeps ring order: with 4 slots
  // it runs 0, 1, 2, 3, 0. Frame contents are not looked at, only counted.
  auto drain = [&] {
    while (mediaSampleRingSlotState(capture.slots[next]) == MEDIA_SAMPLE_RING_READY) {
      mediaSampleRingSlotRelease(capture.slots[next]);
      ++read;
      next = (next + 1) % capture.slots.size();
    }
  };
  capture.graph.startGraph();
  {
    std::unique_lock<std::mutex> lock(counter.mutex);
    // Without a frame count, the deadline alone ends the loop. A spurious wakeup does no harm:
    // drain finds no ready slot and the conditions are tested again.
    while (Clock::now() < deadline && !(frames && counter.frames >= *frames)) {
      counter.changed.wait_until(lock, deadline);
      // The counter's mutex is released while the slots are read, so a long drain does not hold up
      // whoever needs the mutex to record a frame.
      lock.unlock();
      drain();
      lock.lock();
    }
  }
  capture.graph.stopGraph();
  capture.grabber.removeCB(nullptr);
  // Picks up slots that filled after the last pass of the loop, so that `read` includes them.
  drain();
  capture.grabber.resetRingBuffer();
  const MEDIA_SAMPLE_RING_COUNTS c = capture.grabber.getRingCounts();
  // Measured after the stop and the last drain, so the time printed covers those as well.
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  out << "delivered " << c.delivered << ", copied " << c.copied << ", dropped " << c.droppedBusy + c.droppedTooSmall
      << " (slot busy " << c.droppedBusy << ", slot too small " << c.droppedTooSmall << ") in " << std::fixed
      << std::setprecision(2) << elapsed << " s; read " << read << "\n";
  // A run in which no frame reached the ring counts as a failure, even if frames were delivered
  // and dropped.
  return c.copied > 0 ? 0 : 1;
}

}  // namespace

int runFormats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return usage(err, "usage: orvexctl formats DEVICE");
  return guarded(err, [&] {
    CVideoCaptureDevice device = openDevice(args[0]);
    smart_ptr<CPin> pin = capturePin(device);
    smart_ptr<std::vector<CVideoFormat>> formats = pin->getAvailableVideoFormats(kAllStandards);
    // Stays null for a device without video control; each line then falls back on the rate stored
    // in the format itself.
    smart_ptr<Orvex::CVideoControl> control;
    if (device.hasVideoControl()) control = device.getVideoControl(PIN_CATEGORY_CAPTURE);
    out << strWCharToString(device.getFriendlyName()) << ": " << formats->size() << " formats\n";
    for (std::size_t i = 0; i < formats->size(); ++i) {
      CVideoFormat& f = (*formats)[i];
      // The number is for reading alone: --format takes the subtype and size, not this index.
      out << std::setw(4) << i << "  " << describe(f);
      std::vector<__int64> rates;
      if (control) {
        try {
          rates = control->getAvailableFrameRates(f);
        } catch (const Orvex::COrvexException&) {
          // A failed rate query for one format does not end the listing. The empty list leads to
          // the format's own rate below, or to no rate when that is not positive.
          rates.clear();
        }
      }
      if (!rates.empty()) {
        out << "  fps:";
        for (__int64 d : rates) out << " " << fps(d);
      } else if (f.getFrameRate() > 0) {
        out << "  fps: " << fps(f.getFrameRate());
      }
      out << "\n";
    }
    return 0;
  });
}

int runProps(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return usage(err, "usage: orvexctl props DEVICE");
  return guarded(err, [&] {
    CVideoCaptureDevice device = openDevice(args[0]);
    auto props = device.getProperties();
    // setw applies to just the next item while left and right persist, so each row switches to
    // left for the name and back to right for the numbers.
    out << std::left << std::setw(24) << "property" << std::right << std::setw(8) << "min" << std::setw(8) << "max"
        << std::setw(6) << "step" << std::setw(8) << "default" << std::setw(8) << "value"
        << "  mode\n";
    for (auto& p : *props) {
      long min = 0, max = 0, delta = 0, def = 0, flags = 0;
      p->getRange(min, max, delta, def, flags);
      // Tells three cases apart: automatic now, manual with an automatic mode on offer, and manual
      // alone.
      const std::string mode =
          p->isAutomatic() ? "auto" : (p->isAutomaticAvailable() ? "manual (auto available)" : "manual");
      out << std::left << std::setw(24) << p->getPropertyName() << std::right << std::setw(8) << min << std::setw(8)
          << max << std::setw(6) << delta << std::setw(8) << def << std::setw(8) << p->getValue() << "  " << mode
          << "\n";
    }
    return 0;
  });
}

int runSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 3) return usage(err, "usage: orvexctl set DEVICE PROPERTY VALUE|auto");
  return guarded(err, [&] {
    CVideoCaptureDevice device = openDevice(args[0]);
    auto props = device.getProperties();
    auto lower = [](std::string s) {
      // Folds ASCII letters alone, so the result does not depend on the locale.
      for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      return s;
    };
    // "Brightness" finds "VideoProcAmp_Brightness": the short name is what users type.
    auto shortName = [&](const std::string& name) {
      // Cuts at the first underscore, so "VideoProcAmp_Brightness" becomes "brightness"; a name
      // without one is kept whole.
      const std::size_t underscore = name.find('_');
      return lower(underscore == std::string::npos ? name : name.substr(underscore + 1));
    };
    const std::string wanted = lower(args[1]);
    for (auto& p : *props) {
      // Either the full or the short name will do. The first match in the device's order is set
      // and ends the command, so when two properties share a short name, the later one needs its
      // full name.
      if (lower(p->getPropertyName()) != wanted && shortName(p->getPropertyName()) != wanted) continue;
      if (args[2] == "auto") {
        // Checked before anything is changed, so a property without an automatic mode keeps its
        // present setting.
        if (!p->isAutomaticAvailable()) throw CommandError(p->getPropertyName() + " has no automatic mode");
        p->setAutomatic();
      } else {
        long value = 0;
        try {
          std::size_t used = 0;
          value = std::stol(args[2], &used);
          // stol stops at the first character that is no digit: "12abc" gives 12 with `used` 2,
          // against a length of 6 less 1. The throw lands in the handler below, so trailing text,
          // no number and overflow share one message.
          if (used != args[2].size()) throw std::invalid_argument("trailing text");
        } catch (const std::exception&) {
          throw CommandError("'" + args[2] + "' is neither a number nor 'auto'");
        }
        p->setManual(value);
      }
      // Printed from the property, not from the argument, so the user sees the value and mode it
      // reports after the change.
      out << p->getPropertyName() << " = " << p->getValue() << (p->isAutomatic() ? " (auto)" : "") << "\n";
      return 0;
    }
    throw CommandError("the device has no property '" + args[1] + "' (see 'orvexctl props')");
  });
}

int runCapture(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty())
    return usage(err, "usage: orvexctl capture DEVICE [--format SUBTYPE:WxH] [--frames N | --seconds S] [--ring N]" +
                          std::string(kCaptionUsage));
  CaptureOptions length;
  CaptionOptions caption;
  std::optional<unsigned long> ring;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    std::string captionError;
    // Caption options are tried first, then the shared capture options, then --ring. A true result
    // means the option was recognized, though its value may still be bad, which captionError
    // tells.
    if (parseCaptionOption(args, i, caption, captionError)) {
      if (!captionError.empty()) return usage(err, captionError);
      continue;
    }
    try {
      if (length.read(args, i)) continue;
      if (args[i] == "--ring" && hasValue) {
        ring = std::stoul(args[++i]);
      } else {
        return usage(err, "unknown or incomplete option '" + args[i] + "'");
      }
    } catch (const std::exception&) {
      // For --ring the index already stands on the value when stoul throws, so the option's name
      // is one back.
      return usage(err, "option '" + args[i - 1] + "' takes a number");
    }
  }
  // Checked after the loop, when all options are known, so their order on the command line does
  // not matter.
  if (const std::string problem = length.problem(); !problem.empty()) return usage(err, problem);
  // At least one slot is needed because the reader indexes the ring and takes a remainder by its
  // size. The upper bound also lets the count fit the cast to unsigned below.
  if (ring && (*ring == 0 || *ring > 1024)) return usage(err, "--ring takes a number of buffers from 1 to 1024");
  if (ring)
    return guarded(err, [&] {
      return runRingCapture(args[0], length.format, length.frames, length.seconds, static_cast<unsigned>(*ring), out);
    });
  return guarded(err, [&] {
    // Declared before the capture graph, which uses the overlay's filter, so that it is destroyed
    // after the graph.
    std::optional<Caption> overlay;
    if (!caption.text.empty()) overlay.emplace(caption);
    CaptureGraph capture(openDevice(args[0]), length.format, nullptr, overlay ? &*overlay : nullptr);
    FrameCounter counter;
    capture.grabber.addCB(&counter, &FrameCounter::onFrame);
    // Asked after the graph is connected, so the line below reports the format in use even when
    // the user chose none.
    CVideoFormat connected = capture.grabber.getMediaType();
    out << "capturing " << describe(connected) << " from " << strWCharToString(capture.device.getFriendlyName())
        << "\n";

    using Clock = FrameCounter::Clock;
    const auto started = Clock::now();
    capture.graph.startGraph();
    std::uint64_t seen = 0;
    {
      std::unique_lock<std::mutex> lock(counter.mutex);
      const auto deadline = FrameCounter::deadlineFor(length.frames, length.seconds, started);
      // The first callback ends the wait early once enough frames are counted. It stays false
      // without --frames, which leaves the end to the deadline. The second prints progress.
      counter.waitFor(
          lock, started, deadline, [&] { return length.frames && counter.frames >= *length.frames; },
          [&](double elapsed) {
            out << "  " << counter.frames << " frames, " << std::fixed << std::setprecision(1)
                << double(counter.frames) / elapsed << " fps\n"
                << std::flush;
          });
      // Copied while the lock is held, because frames can still be counted until the graph has
      // stopped.
      seen = counter.frames;
    }
    capture.graph.stopGraph();
    capture.grabber.removeCB(&FrameCounter::onFrame);
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    out << "captured " << seen << " frames in " << std::fixed << std::setprecision(2) << elapsed
        << " s: " << std::setprecision(2) << double(seen) / elapsed << " fps";
    // N frames span N - 1 intervals, and time stamps count 100 ns units: 31 frames whose first and
    // last starts lie 10000000 apart give 30 fps. Two frames with rising stamps are needed, or the
    // divisor would be zero or negative.
    if (seen > 1 && counter.lastStart > counter.firstStart) {
      out << " (time stamps: " << double(seen - 1) * 1e7 / double(counter.lastStart - counter.firstStart) << " fps)";
    }
    out << "\n";
    // What the source lost (the driver skipped, or frames too broken to deliver).
    smart_com<IPin> pin = capturePin(capture.device)->get();
    smart_com<IAMDroppedFrames> dropped;
    LONG lost = 0;
    // The dropped-frame count is optional: a pin without the interface, or a failed query, just
    // leaves out the line and does not change the exit code.
    if (!pin.isNull() && SUCCEEDED(pin->QueryInterface(IID_IAMDroppedFrames, dropped.putVoid())) && !dropped.isNull() &&
        SUCCEEDED(dropped->GetNumDropped(&lost))) {
      out << "dropped by the device: " << lost << " frames\n";
    }
    // A capture without a single frame returns 1, although no error message is printed.
    return seen > 0 ? 0 : 1;
  });
}

int runSnapshot(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string usageText = "usage: orvexctl snapshot DEVICE FILE.png" + std::string(kCaptionUsage);
  if (args.size() < 2) return usage(err, usageText);
  CaptionOptions caption;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::string captionError;
    // The caption options are the only ones here, so whatever the parser does not recognize is
    // refused.
    if (!parseCaptionOption(args, i, caption, captionError)) return usage(err, "unknown option '" + args[i] + "'");
    if (!captionError.empty()) return usage(err, captionError);
  }
  return guarded(err, [&] {
    std::optional<Caption> overlay;
    if (!caption.text.empty()) overlay.emplace(caption);
    // RGB24 at the grabber: the graph inserts a converter when the device delivers YUV.
    CaptureGraph capture(openDevice(args[0]), std::nullopt, &MEDIASUBTYPE_RGB24, overlay ? &*overlay : nullptr);
    FirstFrameCopy counter;
    // The cast hands addCB the class that onFrame belongs to. counted is virtual, so a call
    // through the base still reaches the copying override.
    capture.grabber.addCB(static_cast<FrameCounter*>(&counter), &FrameCounter::onFrame);
    CVideoFormat connected = capture.grabber.getMediaType();
    capture.graph.startGraph();
    bool got = false;
    {
      std::unique_lock<std::mutex> lock(counter.mutex);
      // The predicate is tested before the first wait, so a frame copied between startGraph and
      // this line is not missed.
      got = counter.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !counter.wantCopy; });
    }
    capture.graph.stopGraph();
    capture.grabber.removeCB(&FrameCounter::onFrame);
    // Thrown after the graph is stopped and the callback removed, so a timeout leaves neither
    // behind.
    if (!got) throw CommandError("no frame arrived within 10 s");
    const SIZE size = connected.getSize();
    // Rows of an RGB24 bitmap are padded to 4 bytes: a width of 641 needs 1923 bytes and takes
    // 1924.
    const std::size_t stride = ((static_cast<std::size_t>(size.cx) * 24 + 31) / 32) * 4;
    // writePng receives a bare pointer without a length, so a short buffer has to be refused here.
    if (counter.copy.size() < stride * static_cast<std::size_t>(size.cy < 0 ? -size.cy : size.cy)) {
      throw CommandError("the frame is shorter than its format says");
    }
    // The height keeps its sign here, unlike in the message below, so the row order is not lost.
    // An empty result means success.
    std::string failure = writePng(args[1], counter.copy.data(), size.cx, size.cy, 24);
    if (!failure.empty()) throw CommandError(failure);
    out << "wrote " << args[1] << " (" << size.cx << "x" << (size.cy < 0 ? -size.cy : size.cy) << ")\n";
    return 0;
  });
}

namespace {

// Ends the wait of 'show' when the window is closed or the graph aborts; called on the
// graph's dispatcher thread.
struct ShowEnd {
  std::mutex mutex;
  std::condition_variable changed;
  // Zero means that nothing has ended the show; the waiting thread uses it as its condition.
  long code = 0;
  static void onEvent(void* context, long eventCode, long /*param1*/, long /*param2*/) {
    auto* self = static_cast<ShowEnd*>(context);
    // Other events are ignored and do not wake the waiting thread.
    if (eventCode != EC_USERABORT && eventCode != EC_ERRORABORT && eventCode != EC_DEVICE_LOST) return;
    std::lock_guard<std::mutex> lock(self->mutex);
    // The first ending event is kept, so a later one cannot replace the reason that is reported.
    if (self->code == 0) self->code = eventCode;
    self->changed.notify_all();
  }
};

}  // namespace

int runShow(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const std::string usageText = "usage: orvexctl show DEVICE [--seconds S]" + std::string(kCaptionUsage);
  if (args.empty()) return usage(err, usageText);
  double seconds = 10.0;
  CaptionOptions caption;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string captionError;
    if (parseCaptionOption(args, i, caption, captionError)) {
      if (!captionError.empty()) return usage(err, captionError);
    } else if (args[i] == "--seconds" && i + 1 < args.size()) {
      try {
        seconds = std::stod(args[++i]);
      } catch (const std::exception&) {
        return usage(err, "option '--seconds' takes a number");
      }
    } else {
      return usage(err, "unknown or incomplete option '" + args[i] + "'");
    }
  }
  // Written as a negated range so that NaN, which stod accepts as "nan", is refused too: it fails
  // both comparisons.
  if (!(seconds > 0 && seconds <= 86400)) return usage(err, "--seconds takes a number above 0, at most 86400");
  return guarded(err, [&] {
    ShowEnd end;  // outlives the graph, whose dispatcher may call it until it is gone
    CFilterGraph graph;
    // Registered before the graph is built and started, so an early abort is recorded in `end`.
    graph.getMediaEvent()->registerCallback(&ShowEnd::onEvent, &end);
    CVideoCaptureDevice device = openDevice(args[0]);
    graph.addFilter(device);
    smart_ptr<Orvex::IVideoWindowRenderer> renderer = Orvex::CreateRenderer(Orvex::VideoWindowRendererCaps{});
    renderer->getFilter()->addToGraph(graph);
    // With a caption, its overlay sits between the device and the renderer.
    std::optional<Caption> overlay;
    if (!caption.text.empty()) {
      overlay.emplace(caption);
      graph.addFilter(overlay->filter());
      graph.connect(*capturePin(device), *overlay->filter().getInputPin(0));
      graph.connect(*overlay->filter().getOutputPin(0), *renderer->getFilter()->getInputPin(0));
      overlay->start();
    } else {
      graph.connect(*capturePin(device), *renderer->getFilter()->getInputPin(0));
    }
    renderer->getFilter()->connect();
    // Failing to open the window is not treated as an error: the stream still runs for the given
    // time and just the messages change.
    bool shown = true;
    try {
      renderer->setVisible(true);
    } catch (const Orvex::COrvexException&) {
      shown = false;  // no display: the renderer takes the frames without a window
    }
    out << (shown ? "showing " : "no X display (is DISPLAY set?): taking the frames of ")
        << strWCharToString(device.getFriendlyName()) << " for " << seconds << " s"
        << (shown ? "; close the window to stop\n" : " without showing them\n") << std::flush;
    graph.startGraph();
    long code = 0;
    {
      std::unique_lock<std::mutex> lock(end.mutex);
      // Returns at once when an event has already come. On a timeout the code is still 0, which
      // ends the command normally, as closing the window does.
      end.changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return end.code != 0; });
      code = end.code;
    }
    graph.stopGraph();
    if (code == EC_USERABORT) out << "the window was closed\n";
    if (code == EC_ERRORABORT || code == EC_DEVICE_LOST) {
      err << "orvexctl: the stream ended with an error (event " << code << ")\n";
      return 1;
    }
    return 0;
  });
}

int runTrigger(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  constexpr const char* kUsage = "usage: orvexctl trigger DEVICE [--software | --line N] --frames N [--seconds S]";
  if (args.empty()) return usage(err, kUsage);
  LONG source = ORVEX_TRIGGER_SOURCE_SOFTWARE;
  bool sourceGiven = false;
  std::optional<unsigned long> frames;
  double seconds = 60.0;  // how long a line trigger is waited for
  for (std::size_t i = 1; i < args.size(); ++i) {
    const bool hasValue = i + 1 < args.size();
    try {
      if (args[i] == "--software") {
        // One flag covers both options, so repeating either of them is refused as well.
        if (sourceGiven) return usage(err, "--software and --line exclude each other");
        sourceGiven = true;
      } else if (args[i] == "--line" && hasValue) {
        if (sourceGiven) return usage(err, "--software and --line exclude each other");
        sourceGiven = true;
        const unsigned long line = std::stoul(args[++i]);
        if (line > 63) return usage(err, "--line takes a line number from 0 to 63");
        source = static_cast<LONG>(line);
      } else if (args[i] == "--frames" && hasValue) {
        frames = std::stoul(args[++i]);
      } else if (args[i] == "--seconds" && hasValue) {
        seconds = std::stod(args[++i]);
      } else {
        return usage(err, "unknown or incomplete option '" + args[i] + "'");
      }
    } catch (const std::exception&) {
      return usage(err, "option '" + args[i - 1] + "' takes a number");
    }
  }
  if (!frames || *frames == 0) return usage(err, std::string("--frames N (positive) is required; ") + kUsage);
  if (seconds <= 0) return usage(err, "--seconds takes a positive number");
  return guarded(err, [&] {
    CaptureGraph capture(openDevice(args[0]), std::nullopt, nullptr);
    const std::string name = strWCharToString(capture.device.getFriendlyName());
    smart_ptr<Orvex::CVideoControl> control = capture.device.getVideoControl(PIN_CATEGORY_CAPTURE);
    // Checked before the trigger source or mode is touched, so a device without a trigger is left
    // as it was.
    if (!control->hasExternalTrigger()) throw CommandError(name + " has no external trigger");
    // The source of the trigger, on devices that let it be chosen.
    smart_com<IBaseFilter> filter = capture.device.get();
    smart_com<IKsPropertySet> set;
    DWORD support = 0;
    // The tests run left to right and stop at the first failure, so `set` is used only once it is
    // known to be there. The device must also report that the property can be written.
    const bool selectable =
        SUCCEEDED(filter->QueryInterface(IID_IKsPropertySet, set.putVoid())) && !set.isNull() &&
        SUCCEEDED(set->QuerySupported(PROPSETID_OrvexTriggerSource, ORVEX_TRIGGER_SOURCE_ITEM, &support)) &&
        (support & KSPROPERTY_SUPPORT_SET) != 0;
    if (selectable) {
      const HRESULT hr = set->Set(PROPSETID_OrvexTriggerSource, ORVEX_TRIGGER_SOURCE_ITEM, &source, sizeof source,
                                  &source, sizeof source);
      if (FAILED(hr))
        throw CommandError(name + " offers no trigger source " +
                           (source < 0 ? std::string("Software") : "Line" + std::to_string(source)));
    } else if (source != ORVEX_TRIGGER_SOURCE_SOFTWARE) {
      throw CommandError(name + " does not let its trigger line be chosen");
    }
    FrameCounter counter;
    capture.grabber.addCB(&counter, &FrameCounter::onFrame);
    // Switched on before the graph starts, so that untriggered frames are not counted as answers
    // to a trigger.
    control->setExternalTrigger(true);
    out << "waiting for " << *frames << " frames triggered by "
        << (source < 0 ? std::string("software") : "line " + std::to_string(source)) << " from " << name << "\n";
    capture.graph.startGraph();
    using Clock = std::chrono::steady_clock;
    std::uint64_t seen = 0;
    std::string failure;
    // One frame is awaited per round, and the first timeout ends the loop. The failure is stored,
    // not thrown here, so that the graph is stopped and the device returned to free run first.
    for (unsigned long n = 1; n <= *frames && failure.empty(); ++n) {
      if (source < 0) control->trigger();
      // The limit holds for each frame, not for the whole run: 5 s after a software trigger, or
      // --seconds for a line, whose pulses come from outside.
      const auto limit = source < 0 ? std::chrono::duration<double>(5.0) : std::chrono::duration<double>(seconds);
      std::unique_lock<std::mutex> lock(counter.mutex);
      // Compares the running total with n, so a frame counted before the lock was taken satisfies
      // the wait immediately.
      const bool got = counter.changed.wait_until(
          lock, Clock::now() + std::chrono::duration_cast<Clock::duration>(limit), [&] { return counter.frames >= n; });
      seen = counter.frames;
      if (!got) failure = "no frame came for trigger " + std::to_string(n);
      if (source >= 0 && got) out << "  frame " << n << "\n" << std::flush;
    }
    capture.graph.stopGraph();
    capture.grabber.removeCB(&FrameCounter::onFrame);
    control->setExternalTrigger(false);  // back to free run
    out << "captured " << seen << " triggered frames\n";
    if (!failure.empty()) throw CommandError(failure);
    return 0;
  });
}

}  // namespace orvexctl

namespace orvexctl {

// This and the next two functions give other source files access to the helpers above, which have
// internal linkage. A failed lookup throws CommandError, so callers need guarded or a handler of
// their own.
CVideoCaptureDevice findCaptureDevice(const std::string& which) { return openDevice(which); }

CVideoFormat findCaptureFormat(CPin& pin, const std::string& which) { return findFormat(pin, which); }

std::string describeFormat(CVideoFormat& format) { return describe(format); }

}  // namespace orvexctl
