// SPDX-License-Identifier: LGPL-2.1-or-later
// Parsing of virtual camera descriptions (nlohmann-json). Every fault names its file, the
// line of the device it belongs to, and the reason; one bad device never stops the others.
#include "devices/virtual/VirtualDevice.h"
#include "system/Utf8.h"

#include <platform/capture.h>
#include <platform/diagnostics.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

namespace platform::vcam {

namespace {

using nlohmann::json;

// Carries the reason a description is refused. The readers below throw it as soon as a value
// breaks a rule, and parseDescription catches it around one device at a time, so a throw abandons
// that device and leaves those already collected untouched.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Lines of a text: one scan, then a binary search per offset.
class LineIndex {
 public:
  // Offsets are stored in scan order and therefore ascending, which the binary search in lineOf
  // depends on.
  explicit LineIndex(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') newlines_.push_back(i);
  }
  // Line (1-based) of a byte offset.
  std::size_t lineOf(std::size_t offset) const {
    return 1 +
           static_cast<std::size_t>(std::lower_bound(newlines_.begin(), newlines_.end(), offset) - newlines_.begin());
  }

 private:
  std::vector<std::size_t> newlines_;
};

// Where a device object lies in the text: [begin, end), end npos when it is not closed.
struct Span {
  // Offset of the opening brace. While end stays npos, a test for begin <= x < end accepts
  // everything after it, so a fault in an unclosed object still finds its device.
  std::size_t begin = 0;
  std::size_t end = std::string_view::npos;
};

// The objects that are elements of an array directly inside the top-level object (the
// "devices" array). Works on any text; for malformed JSON the spans are a best guess.
std::vector<Span> deviceSpans(std::string_view text) {
  std::vector<Span> spans;
  // The brackets open at the current position, outermost first. Its size is the nesting depth, and
  // its first two entries tell whether an array sits directly in a top-level object.
  std::vector<char> stack;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets inside strings must not change the depth. A backslash also skips the character
    // after it, so an escaped quote does not end the string early.
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[') {
      // Tested before the push, so the stack holds only the parents of this brace. In
      // {"devices":[{ the third bracket sees exactly { and [ and opens a span; an object in that
      // device's "capabilities" sees four parents and is ignored.
      if (c == '{' && stack.size() == 2 && stack[0] == '{' && stack[1] == '[') spans.push_back(Span{i});
      stack.push_back(c);
    } else if ((c == '}' || c == ']') && !stack.empty()) {
      // The closing bracket is not matched against the kind it closes; on malformed text the depth
      // is merely approximate. The empty-stack test above keeps a surplus bracket from popping
      // nothing.
      stack.pop_back();
      // After the pop, depth 2 means an element of the outer array has just closed. The npos test
      // keeps a stray brace from moving the end of a span that is already closed.
      if (c == '}' && stack.size() == 2 && !spans.empty() && spans.back().end == std::string_view::npos)
        spans.back().end = i + 1;
    }
  }
  return spans;
}

// The first syntax fault of a text, found by a SAX pass that builds nothing.
struct SyntaxFault {
  bool found = false;
  bool numberOutOfRange = false;  // well-formed, but a number no double holds
  std::size_t position = 0;       // bytes read when the fault showed
  std::string token;
  std::string message;
};

// The event receiver that nlohmann's sax_parse requires. Each value callback returns true to go on
// and ignores its argument; only parse_error records anything.
class FaultFinder {
 public:
  using Json = json;
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool start_object(std::size_t) { return true; }
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    fault.found = true;
    // 406: the lexer read a valid number that overflows a double.
    fault.numberOutOfRange = dynamic_cast<const json::out_of_range*>(&e) != nullptr && e.id == 406;
    fault.position = position;
    fault.token = token;
    fault.message = e.what();
    // Returning false ends the pass, so the fault kept is the first one in the text.
    return false;
  }
  SyntaxFault fault;
};

// Returns the fault by value, with found false for a well-formed text. parseDescription calls it
// again after each number it replaces.
SyntaxFault findSyntaxFault(std::string_view text) {
  FaultFinder finder;
  try {
    // The boolean result is not needed, because fault.found already tells whether the pass failed.
    json::sax_parse(text.begin(), text.end(), &finder);
  } catch (const std::exception& e) {  // nothing the finder does throws; be safe anyway
    finder.fault = SyntaxFault{true, false, 0, {}, e.what()};
  }
  return finder.fault;
}

// For required keys. The reference points into obj, so it must not outlive the parsed document.
// Callers check that obj is an object first, so that a wrong type gets its own message.
const json& member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) throw Fault(std::string("missing \"") + key + "\"");
  return *it;
}

// Reads an integer within lo..hi, both inclusive. Callers narrow the result with static_cast to
// LONG or smaller fields, so the bounds passed here are what keeps those casts from losing bits. A
// number written as 30.0 is stored as floating point and is refused.
long long integer(const json& v, const std::string& what, long long lo, long long hi) {
  if (!v.is_number_integer()) throw Fault(what + ": not an integer");
  // An unsigned value past the signed range would wrap to a negative one.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > static_cast<unsigned long long>(LLONG_MAX))
    throw Fault(what + ": " + v.dump() + " is out of range");
  const auto n = v.get<long long>();
  if (n < lo || n > hi) throw Fault(what + ": " + std::to_string(n) + " is out of range");
  return n;
}

// Frame rates a 100 ns frame interval expresses: 1,000 ns at the fastest; at the slowest
// 10^13 units, so that stream times of a year of frames still fit 64 bits.
constexpr double kMinFrameRate = 1e-6;
// An interval is 1e7 / rate in units of 100 ns: 10000 frames a second gives 1000 units, and the
// slowest rate, 1e-6, gives 10^13.
constexpr double kMaxFrameRate = 10000;
// Shown to the user in the frame rate fault; it must be changed together with the two limits
// above.
constexpr const char* kFrameRateRange = "from 0.000001 to 10000 frames a second";

// Frame sides: the largest frame (RGB32, or MJPG's worst case) stays within the signed 32-bit
// buffer size of an allocator and so within a DWORD biSizeImage.
constexpr long long kMaxSide = 16384;
// 16384 * 16384 * 4 is 2^30, below the signed limit of 2^31 - 1. Doubling the side would give
// 2^32, and this line would then stop the build.
static_assert(kMaxSide * kMaxSide * 4 <= 0x7FFFFFFF && kMaxSide * kMaxSide * 3 + 4096 <= 0x7FFFFFFF);

// Reads a pair whose sides each lie in 1..kMaxSide. It serves granularity as well, so a
// granularity of 0 cannot get through either.
SIZE size(const json& v, const std::string& what) {
  if (!v.is_array() || v.size() != 2) throw Fault(what + ": not a [width, height] pair");
  SIZE s{static_cast<LONG>(integer(v[0], what + " width", 1, kMaxSide)),
         static_cast<LONG>(integer(v[1], what + " height", 1, kMaxSide))};
  return s;
}

// The text under `key`, or `fallback` when there is none.
std::string textOr(const json& obj, const char* key, const std::string& fallback, const std::string& where = {}) {
  // Only an absent key yields the fallback. A key that is present with null or a number is a
  // fault, so a mistyped setting is not silently replaced by its default.
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (!it->is_string()) throw Fault(where + key + ": not a text");
  return it->get<std::string>();
}

// Names match exactly, including case. The fault carries no path; capability catches it and adds
// one.
GUID subtypeNamed(const std::string& name) {
  if (name == "RGB24") return MEDIASUBTYPE_RGB24;
  if (name == "RGB32") return MEDIASUBTYPE_RGB32;
  if (name == "YUY2") return MEDIASUBTYPE_YUY2;
  if (name == "UYVY") return MEDIASUBTYPE_UYVY;
  if (name == "Y800") return MEDIASUBTYPE_Y800;
  if (name == "MJPG") return MEDIASUBTYPE_MJPG;
  throw Fault("unknown subtype \"" + name + "\"");
}

// Turns one entry of "capabilities" into a Capability. The where argument is the path put before
// messages, for example "capabilities[0]", which leads to faults such as "capabilities[0].subtype:
// not a text".
Capability capability(const json& c, const std::string& where) {
  if (!c.is_object()) throw Fault(where + ": not an object");
  Capability cap;
  const json& st = member(c, "subtype");
  if (!st.is_string()) throw Fault(where + ".subtype: not a text");
  try {
    cap.subtype = subtypeNamed(st.get<std::string>());
  } catch (const Fault& f) {
    throw Fault(where + ".subtype: " + f.what());
  }
  const std::string ft = textOr(c, "formatType", "VideoInfo", where + ".");
  if (ft == "VideoInfo")
    cap.formatType = FORMAT_VideoInfo;
  else if (ft == "VideoInfo2")
    cap.formatType = FORMAT_VideoInfo2;
  else
    throw Fault(where + ".formatType: unknown format type \"" + ft + "\"");

  // A "size" of [640, 480] sets both limits to 640x480, and minSize and maxSize are then not read.
  // Without it, both of them are required.
  if (c.contains("size")) {
    cap.minSize = cap.maxSize = size(c["size"], where + ".size");
  } else {
    cap.minSize = size(member(c, "minSize"), where + ".minSize");
    cap.maxSize = size(member(c, "maxSize"), where + ".maxSize");
  }
  // Width and height are compared separately, so 640x480 up to 800x400 is refused although the
  // width grows.
  if (cap.minSize.cx > cap.maxSize.cx || cap.minSize.cy > cap.maxSize.cy)
    throw Fault(where + ": minSize is larger than maxSize");
  if (c.contains("granularity")) {
    const SIZE g = size(c["granularity"], where + ".granularity");
    cap.granularityX = g.cx;
    cap.granularityY = g.cy;
  }
  cap.videoStandard = static_cast<ULONG>(
      c.contains("videoStandard") ? integer(c["videoStandard"], where + ".videoStandard", 0, 0x7FFFFFFF) : 0);
  // Without the key the list is the single rate 30. The conditional produces a temporary in both
  // cases, and binding it to a const reference keeps it alive through the loop below.
  const json& rates = c.contains("frameRates") ? c["frameRates"] : json::array({30});
  if (!rates.is_array() || rates.empty()) throw Fault(where + ".frameRates: not a list of frame rates");
  for (const json& r : rates) {
    // The interval in 100 ns units must be at least 1 and leave the stream times room.
    const double rate = r.is_number() ? r.get<double>() : 0;
    // Anything that is not a number became 0 above, which is under the minimum, so it ends in the
    // same message as a rate out of range.
    if (!std::isfinite(rate) || rate < kMinFrameRate || rate > kMaxFrameRate)
      throw Fault(where + ".frameRates: " + r.dump() + " is not a frame rate (" + kFrameRateRange + ")");
    // Rounded to the nearest unit: 30 frames a second becomes 333333 and 25 becomes 400000. The
    // rate limits keep the division away from zero and the result well inside 64 bits.
    cap.frameIntervals.push_back(static_cast<REFERENCE_TIME>(std::llround(1e7 / rate)));
  }
  if (c.contains("sizes")) {
    const json& sizes = c["sizes"];
    if (!sizes.is_array() || sizes.empty()) throw Fault(where + ".sizes: not a list of sizes");
    // Listed sizes must lie within the limits read above, which is why those are settled first.
    // With a fixed "size", only that same size can be listed.
    for (const json& s : sizes) {
      const SIZE z = size(s, where + ".sizes");
      if (z.cx < cap.minSize.cx || z.cx > cap.maxSize.cx || z.cy < cap.minSize.cy || z.cy > cap.maxSize.cy)
        throw Fault(where + ".sizes: " + s.dump() + " is outside minSize..maxSize");
      cap.sizes.push_back(z);
    }
  }
  return cap;
}

// Returns 0 for an unknown name. No PhysConn constant in the table is 0, so the caller can use it
// as the sign of failure.
LONG connectorNamed(const std::string& n) {
  static const std::pair<const char*, LONG> kNames[] = {
      {"Video_Tuner", PhysConn_Video_Tuner},
      {"Video_Composite", PhysConn_Video_Composite},
      {"Video_SVideo", PhysConn_Video_SVideo},
      {"Video_RGB", PhysConn_Video_RGB},
      {"Video_YRYBY", PhysConn_Video_YRYBY},
      {"Video_SerialDigital", PhysConn_Video_SerialDigital},
      {"Video_ParallelDigital", PhysConn_Video_ParallelDigital},
      {"Video_SCSI", PhysConn_Video_SCSI},
      {"Video_AUX", PhysConn_Video_AUX},
      {"Video_1394", PhysConn_Video_1394},
      {"Video_USB", PhysConn_Video_USB},
      {"Video_VideoDecoder", PhysConn_Video_VideoDecoder},
      {"Video_VideoEncoder", PhysConn_Video_VideoEncoder},
      {"Video_SCART", PhysConn_Video_SCART},
      {"Video_Black", PhysConn_Video_Black},
      {"Audio_Tuner", PhysConn_Audio_Tuner},
      {"Audio_Line", PhysConn_Audio_Line},
      {"Audio_Mic", PhysConn_Audio_Mic},
      {"Audio_AESDigital", PhysConn_Audio_AESDigital},
      {"Audio_SPDIFDigital", PhysConn_Audio_SPDIFDigital},
      {"Audio_SCSI", PhysConn_Audio_SCSI},
      {"Audio_AUX", PhysConn_Audio_AUX},
      {"Audio_1394", PhysConn_Audio_1394},
      {"Audio_USB", PhysConn_Audio_USB},
      {"Audio_AudioDecoder", PhysConn_Audio_AudioDecoder},
  };
  for (auto [name, type] : kNames)
    if (n == name) return type;
  return 0;
}

// The position of a name here is the slot its range gets in the device's array, so reordering the
// names would assign ranges to the wrong properties. The same holds for kCameraNames.
const char* const kProcAmpNames[kProcAmpCount] = {"Brightness",  "Contrast",     "Hue",
                                                  "Saturation",  "Sharpness",    "Gamma",
                                                  "ColorEnable", "WhiteBalance", "BacklightCompensation",
                                                  "Gain"};
const char* const kCameraNames[kCameraCount] = {"Pan", "Tilt", "Roll", "Zoom", "Exposure", "Iris", "Focus"};

// Reads one property's range: min, max and default are required, step falls back to 1 and value to
// the default. The present flag is set on the local result, which reaches the caller only if every
// check passes.
PropertyRange rangeOf(const json& p, const std::string& where) {
  if (!p.is_object()) throw Fault(where + ": not an object");
  PropertyRange r;
  r.present = true;
  r.min = static_cast<LONG>(integer(member(p, "min"), where + ".min", -0x7FFFFFFF, 0x7FFFFFFF));
  r.max = static_cast<LONG>(integer(member(p, "max"), where + ".max", -0x7FFFFFFF, 0x7FFFFFFF));
  // Must come before default and value are read, because min and max serve as their bounds.
  if (r.min > r.max) throw Fault(where + ": min is larger than max");
  r.step = p.contains("step") ? static_cast<LONG>(integer(p["step"], where + ".step", 1, 0x7FFFFFFF)) : 1;
  r.defaultValue = static_cast<LONG>(integer(member(p, "default"), where + ".default", r.min, r.max));
  r.value =
      p.contains("value") ? static_cast<LONG>(integer(p["value"], where + ".value", r.min, r.max)) : r.defaultValue;
  // Steps count from min, not from zero. With min -10 and step 4, a default of -2 is fine (8 % 4
  // is 0), while 0 is refused (10 % 4 is 2).
  if ((r.defaultValue - r.min) % r.step != 0 || (r.value - r.min) % r.step != 0)
    throw Fault(where + ": default or value is off the step");
  if (p.contains("auto")) {
    if (!p["auto"].is_boolean()) throw Fault(where + ".auto: not true or false");
    r.automatic = p["auto"].get<bool>();
  }
  return r;
}

// Fills the slots of out that the object under key names and leaves the others as they were. N is
// deduced from both arrays, so a name table and a target of different lengths do not compile.
template <std::size_t N>
void properties(const json& d, const char* key, const char* const (&names)[N], PropertyRange (&out)[N]) {
  if (!d.contains(key)) return;
  const json& set = d[key];
  if (!set.is_object()) throw Fault(std::string(key) + ": not an object");
  for (auto it = set.begin(); it != set.end(); ++it) {
    const std::string where = std::string(key) + "." + it.key();
    std::size_t i = 0;
    while (i < N && it.key() != names[i]) ++i;
    // An unknown name is a fault rather than ignored, so a misspelt property does not quietly go
    // missing.
    if (i == N) throw Fault(where + ": unknown property");
    out[i] = rangeOf(it.value(), where);
  }
}

// Builds one device from its JSON object. The first broken rule throws, so the caller gets either
// a complete Description or none. The index only supplies a default serial number here; the caller
// sets line and index itself.
Description device(const json& d, std::size_t index) {
  if (!d.is_object()) throw Fault("not an object");
  Description desc;
  if (d.contains("id")) {
    if (!d["id"].is_string() || d["id"].get<std::string>().empty()) throw Fault("id: not a non-empty text");
    desc.id = text::fromUtf8(d["id"].get<std::string>());
  }
  const json& name = member(d, "friendlyName");
  if (!name.is_string() || name.get<std::string>().empty()) throw Fault("friendlyName: not a non-empty text");
  desc.friendlyName = text::fromUtf8(name.get<std::string>());

  const json& caps = member(d, "capabilities");
  if (!caps.is_array() || caps.empty()) throw Fault("capabilities: not a non-empty list");
  for (std::size_t i = 0; i < caps.size(); ++i)
    desc.capabilities.push_back(capability(caps[i], "capabilities[" + std::to_string(i) + "]"));

  const std::string pacing = textOr(d, "pacing", "realtime");
  if (pacing == "realtime")
    desc.pacing = Pacing::RealTime;
  else if (pacing == "fast")
    desc.pacing = Pacing::AsFastAsPossible;
  else
    throw Fault("pacing: \"" + pacing + "\" is neither \"realtime\" nor \"fast\"");
  const std::string pattern = textOr(d, "pattern", "bars");
  if (pattern == "bars")
    desc.drawPattern = true;
  else if (pattern == "none")
    desc.drawPattern = false;
  else
    throw Fault("pattern: \"" + pattern + "\" is neither \"bars\" nor \"none\"");
  // An absent key leaves the flag at the default that Description gives it.
  for (auto [key, flag] : {std::pair{"externalTrigger", &desc.externalTrigger}, {"previewPin", &desc.previewPin}}) {
    if (!d.contains(key)) continue;
    if (!d[key].is_boolean()) throw Fault(std::string(key) + ": not true or false");
    *flag = d[key].get<bool>();
  }
  if (d.contains("vanishAfterFrames"))
    desc.vanishAfterFrames = static_cast<long>(integer(d["vanishAfterFrames"], "vanishAfterFrames", 0, 0x7FFFFFFF));
  properties(d, "videoProcAmp", kProcAmpNames, desc.procAmp);
  properties(d, "cameraControl", kCameraNames, desc.camera);
  if (d.contains("videoControl")) {
    const json& controls = d["videoControl"];
    if (!controls.is_array()) throw Fault("videoControl: not a list");
    for (const json& c : controls) {
      // An entry that is not a string is turned into its JSON text, matches no name and so appears
      // in the message below.
      const std::string n = c.is_string() ? c.get<std::string>() : c.dump();
      if (n == "FlipHorizontal")
        desc.videoControlCaps |= VideoControlFlag_FlipHorizontal;
      else if (n == "FlipVertical")
        desc.videoControlCaps |= VideoControlFlag_FlipVertical;
      else if (n == "ExternalTrigger")
        desc.videoControlCaps |= VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger;
      else
        throw Fault("videoControl: unknown capability " + n);
    }
  }
  // The externalTrigger setting implies the trigger capabilities even when "videoControl" does not
  // list them. Since bits are only added, naming it in both places changes nothing.
  if (desc.externalTrigger) desc.videoControlCaps |= VideoControlFlag_ExternalTriggerEnable | VideoControlFlag_Trigger;
  if (d.contains("deviceInfo")) {
    const json& info = d["deviceInfo"];
    if (!info.is_object()) throw Fault("deviceInfo: not an object");
    DeviceInfo& di = desc.deviceInfo;
    // Either key alone is enough to make the pair present; the missing half becomes 0 or an empty
    // text. The 101 pair below works the same way.
    if (info.contains("value100") || info.contains("text100")) {
      di.has100 = true;
      di.value100 = static_cast<std::int32_t>(
          info.contains("value100") ? integer(info["value100"], "deviceInfo.value100", INT32_MIN, INT32_MAX) : 0);
      di.text100 = textOr(info, "text100", "", "deviceInfo.");
      // The limit counts bytes of UTF-8, not characters, so a letter such as é uses up two.
      if (di.text100.size() > 259) throw Fault("deviceInfo.text100: longer than 259 bytes");
    }
    if (info.contains("value101") || info.contains("text101")) {
      di.has101 = true;
      di.value101 =
          info.contains("value101") ? integer(info["value101"], "deviceInfo.value101", LLONG_MIN, LLONG_MAX) : 0;
      di.text101 = textOr(info, "text101", "", "deviceInfo.");
      if (di.text101.size() > 255) throw Fault("deviceInfo.text101: longer than 255 bytes");
    }
  }
  if (d.contains("analogVideoDecoder")) {
    const json& dec = d["analogVideoDecoder"];
    if (!dec.is_object()) throw Fault("analogVideoDecoder: not an object");
    desc.hasDecoder = true;
    desc.availableStandards =
        static_cast<LONG>(integer(member(dec, "available"), "analogVideoDecoder.available", 1, 0x1FFFFF));
    desc.standard = static_cast<LONG>(integer(member(dec, "current"), "analogVideoDecoder.current", 1, 0x1FFFFF));
    // n & (n - 1) is 0 only when a single bit is set. With available 3, a current of 2 passes (2 &
    // 1 is 0), but 3 is refused (3 & 2 is 2), as is 4, which is not among the available bits.
    if ((desc.standard & (desc.standard - 1)) != 0 || (desc.standard & desc.availableStandards) == 0)
      throw Fault("analogVideoDecoder.current: not one of the available standards");
  }
  if (d.contains("transport")) {
    const json& t = d["transport"];
    if (!t.is_object()) throw Fault("transport: not an object");
    const json& modes = member(t, "modes");
    // The list must not be empty, because its first entry becomes the initial mode below.
    if (!modes.is_array() || modes.empty()) throw Fault("transport.modes: not a non-empty list");
    for (const json& m : modes)
      desc.transportModes.push_back(static_cast<LONG>(integer(m, "transport.modes", INT32_MIN, INT32_MAX)));
    desc.hasTransport = true;
    desc.transportMode = desc.transportModes.front();
  }
  if (d.contains("crossbar")) {
    const json& x = d["crossbar"];
    if (!x.is_object()) throw Fault("crossbar: not an object");
    for (auto [key, list] : {std::pair{"inputs", &desc.crossbarInputs}, {"outputs", &desc.crossbarOutputs}}) {
      const json& names = member(x, key);
      if (!names.is_array() || names.empty()) throw Fault(std::string("crossbar.") + key + ": not a non-empty list");
      for (const json& n : names) {
        // Entries that are not strings also map to 0 and so share the unknown connector fault.
        const LONG type = n.is_string() ? connectorNamed(n.get<std::string>()) : 0;
        if (type == 0) throw Fault(std::string("crossbar.") + key + ": unknown connector " + n.dump());
        list->push_back(type);
      }
    }
    // -1 stands for an output without a route, and it remains for an output that has no input of
    // its kind. There is one entry per output, so this must follow the reading of both lists.
    desc.crossbarRoutes.assign(desc.crossbarOutputs.size(), -1);
    // Each output starts routed from the first input of its kind.
    for (std::size_t o = 0; o < desc.crossbarOutputs.size(); ++o)
      for (std::size_t i = 0; i < desc.crossbarInputs.size(); ++i)
        if ((desc.crossbarInputs[i] >= 0x1000) == (desc.crossbarOutputs[o] >= 0x1000)) {
          // Audio connectors start at 0x1000 and video ones lie below. With inputs Video_Composite
          // and Audio_Line, an Audio_Line output gets input 1; the break keeps the first match.
          desc.crossbarRoutes[o] = static_cast<LONG>(i);
          break;
        }
  }
  if (d.contains("cameraSet")) {
    const json& c = d["cameraSet"];
    if (!c.is_object()) throw Fault("cameraSet: not an object");
    // Set even for an empty object; the ranges and units inside are each optional.
    desc.hasCameraSet = true;
    if (c.contains("101")) desc.cameraSet101 = rangeOf(c["101"], "cameraSet.101");
    if (c.contains("102")) desc.cameraSet102 = rangeOf(c["102"], "cameraSet.102");
    if (c.contains("units")) {
      const json& u = c["units"];
      if (!u.is_array() || u.size() != 2) throw Fault("cameraSet.units: not a [first, second] pair");
      desc.cameraSetUnits = true;
      desc.units103 = static_cast<LONG>(integer(u[0], "cameraSet.units", 0, 1));
      desc.units104 = static_cast<LONG>(integer(u[1], "cameraSet.units", 0, 1));
    }
  }
  if (d.contains("physicalUnits")) {
    const json& u = d["physicalUnits"];
    if (!u.is_array() || u.size() != 2) throw Fault("physicalUnits: not a [first, second] pair");
    desc.hasPhysicalUnits = true;
    desc.physicalFirst = static_cast<LONG>(integer(u[0], "physicalUnits", 0, 1));
    desc.physicalSecond = static_cast<LONG>(integer(u[1], "physicalUnits", 0, 1));
  }
  // Without a serial number, devices are numbered from 1 by their place in the list, so the first
  // gets 1. The bound admits the full unsigned 32-bit range.
  desc.serialNumber = d.contains("serialNumber")
                          ? static_cast<std::uint32_t>(integer(d["serialNumber"], "serialNumber", 0, 0xFFFFFFFFL))
                          : static_cast<std::uint32_t>(index + 1);
  return desc;
}

// Writes one error in the form source:line: reason, for example "cams.json:12: device 0: missing
// "friendlyName"".
void report(std::string_view source, std::size_t line, const std::string& reason) {
  diag::write(diag::Level::Error, "vcam",
              [&] { return std::string(source) + ":" + std::to_string(line) + ": " + reason; });
}

}  // namespace

// Works in three stages: locate lines and device spans in the original text, repair or reject
// syntax faults, then convert the devices one by one. A fault of the whole text is reported and
// returns an empty list; a fault inside one device costs only that device.
std::vector<Description> parseDescription(std::string_view original, std::string_view source) {
  std::vector<Description> out;
  const LineIndex lines(original);
  const std::vector<Span> spans = deviceSpans(original);
  // A number no double holds is the fault of the device it is in: it is reported, replaced
  // by 0 in a copy of the text so that the rest still parses, and that device is skipped.
  std::string text(original);
  std::map<std::size_t, std::string> failed;  // device index -> reason
  // Each round either leaves the loop or the function, or replaces one number, and then scans from
  // the start again, so the loop ends once no oversized number is left.
  for (;;) {
    const SyntaxFault f = findSyntaxFault(text);
    if (!f.found) break;
    if (!f.numberOutOfRange) {
      // The position is one past the offending character.
      const std::size_t at = f.position == 0 ? 0 : f.position - 1;
      report(source, lines.lineOf(at), std::string("not valid JSON: ") + f.message);
      return out;
    }
    // The position lies after the token, so searching backwards finds the number just read and not
    // an equal one further on. An empty token is excluded because it would match anywhere and make
    // token.size() - 1 wrap below.
    const std::size_t begin = f.token.empty() ? std::string::npos : text.rfind(f.token, f.position);
    if (begin == std::string::npos) {
      report(source, lines.lineOf(f.position), "number out of range: " + f.token);
      return out;
    }
    const auto inside =
        std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return begin >= s.begin && begin < s.end; });
    // Outside every span there is no single device to blame, so the whole description is refused.
    if (inside == spans.end()) {
      report(source, lines.lineOf(begin), "number out of range: " + f.token);
      return out;
    }
    // emplace keeps an existing entry, so a device with several such numbers is reported once,
    // with the first.
    failed.emplace(static_cast<std::size_t>(inside - spans.begin()), "number out of range: " + f.token);
    // The replacement has the same length: "1e999" becomes 0 and four spaces, which JSON allows
    // after a number. Line offsets and spans taken from the original text therefore stay valid for
    // the copy.
    text.replace(begin, f.token.size(), "0" + std::string(f.token.size() - 1, ' '));
  }
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {  // the SAX pass found none; still never escape
    report(source, 1, std::string("not valid JSON: ") + e.what());
    return out;
  }
  if (!doc.is_object() || !doc.contains("devices") || !doc["devices"].is_array()) {
    report(source, 1, "the top level is not an object with a \"devices\" list");
    return out;
  }
  const json& devices = doc["devices"];
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const std::size_t line = i < spans.size() ? lines.lineOf(spans[i].begin) : 1;
    std::string reason;
    // Checked before conversion, because the document now holds the substituted 0, which could
    // pass validation and yield a device nobody described.
    if (auto it = failed.find(i); it != failed.end()) {
      reason = it->second;
    } else {
      try {
        Description d = device(devices[i], i);
        d.line = line;
        // The index is the place in the "devices" list, not in the result: if device 0 is refused,
        // device 1 comes first in the result but keeps index 1.
        d.index = i;
        out.push_back(std::move(d));
        // Skips the report at the end of the loop body, which is reached only with a reason set.
        continue;
      } catch (const std::exception& e) {  // ours (Fault), the JSON library's, the standard library's
        reason = e.what();
      } catch (...) {
        reason = "unexpected error";
      }
    }
    report(source, line, "device " + std::to_string(i) + ": " + reason);
  }
  return out;
}

}  // namespace platform::vcam
