// SPDX-License-Identifier: LGPL-2.1-or-later
// The standard control set and the JSON form of device descriptions. A fault names the
// device (its index and first path) and the field, and rejects the whole file: a test or a
// demo that reads a half-understood description would show the wrong device.
#include "devices/v4l2/emulator/DeviceDescription.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace platform::v4l2::emu {

namespace {

using nlohmann::json;

// Turns a JSON text into device descriptions, and supplies the default controls and the conversion
// between pixel format codes and text. The parsers nest as the JSON does: a device calls those for
// formats and controls, which call small typed readers for numbers, strings and pairs. Each starts
// from a default-constructed object and overwrites the fields that are present, so an absent
// optional key keeps its default. Problems are thrown, either as this type or as the JSON
// library's own exceptions, and the outermost function turns both into an error string with an
// empty result.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Leaves the type and flags as Control initialises them; the helpers below and the menu controls
// start from this and replace the type.
Control integer(std::uint32_t id, const char* name, std::int64_t min, std::int64_t max, std::int64_t step,
                std::int64_t def) {
  Control c;
  c.id = id;
  c.name = name;
  c.minimum = min;
  c.maximum = max;
  c.step = step;
  c.defaultValue = def;
  return c;
}

Control boolean(std::uint32_t id, const char* name, bool def) {
  Control c = integer(id, name, 0, 1, 1, def ? 1 : 0);
  c.type = V4L2_CTRL_TYPE_BOOLEAN;
  return c;
}

// Marked both read-only and write-only, so reads and writes of a class heading are both refused
// with EACCES.
Control classControl(std::uint32_t id, const char* name) {
  Control c = integer(id, name, 0, 0, 0, 0);
  c.type = V4L2_CTRL_TYPE_CTRL_CLASS;
  c.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
  return c;
}

struct NamedStandard {
  const char* name;
  v4l2_std_id id;
};
// Names must match exactly, case included. Entries such as "PAL" and "SECAM" stand for whole
// groups of standards, others for a single variant, so a group name sets several bits at once.
constexpr NamedStandard kStandards[] = {
    {"PAL", V4L2_STD_PAL},       {"PAL-B", V4L2_STD_PAL_B},         {"PAL-D", V4L2_STD_PAL_D},
    {"PAL-I", V4L2_STD_PAL_I},   {"PAL-M", V4L2_STD_PAL_M},         {"PAL-N", V4L2_STD_PAL_N},
    {"PAL-Nc", V4L2_STD_PAL_Nc}, {"PAL-60", V4L2_STD_PAL_60},       {"NTSC", V4L2_STD_NTSC},
    {"NTSC-M", V4L2_STD_NTSC_M}, {"NTSC-M-JP", V4L2_STD_NTSC_M_JP}, {"NTSC-443", V4L2_STD_NTSC_443},
    {"SECAM", V4L2_STD_SECAM},   {"SECAM-L", V4L2_STD_SECAM_L},     {"SECAM-D", V4L2_STD_SECAM_D},
};

struct NamedFlag {
  const char* name;
  std::uint32_t flag;
};
constexpr NamedFlag kInputStatus[] = {
    {"no_power", V4L2_IN_ST_NO_POWER},     {"no_signal", V4L2_IN_ST_NO_SIGNAL},     {"no_color", V4L2_IN_ST_NO_COLOR},
    {"no_h_lock", V4L2_IN_ST_NO_H_LOCK},   {"no_v_lock", V4L2_IN_ST_NO_V_LOCK},     {"no_sync", V4L2_IN_ST_NO_SYNC},
    {"color_kill", V4L2_IN_ST_COLOR_KILL}, {"macrovision", V4L2_IN_ST_MACROVISION},
};
constexpr NamedFlag kCapabilities[] = {
    {"video_capture", V4L2_CAP_VIDEO_CAPTURE},
    {"video_capture_mplane", V4L2_CAP_VIDEO_CAPTURE_MPLANE},
    {"video_output", V4L2_CAP_VIDEO_OUTPUT},
    {"meta_capture", V4L2_CAP_META_CAPTURE},
};
constexpr NamedFlag kInputTypes[] = {
    {"camera", V4L2_INPUT_TYPE_CAMERA},
    {"tuner", V4L2_INPUT_TYPE_TUNER},
};

// Serves both table types by testing at compile time whether the entry has a `flag` member. The
// result is 64 bits wide because v4l2_std_id is; callers that look up flags narrow it to 32.
template <class Table>
std::uint64_t lookup(const Table& table, const std::string& name, const char* what) {
  for (const auto& entry : table)
    if (name == entry.name) {
      if constexpr (requires { entry.flag; })
        return entry.flag;
      else
        return entry.id;
    }
  // `what` only words the message, as in: unknown capability "x".
  throw Fault(std::string("unknown ") + what + " \"" + name + "\"");
}

// The range is tested at 64 bits before narrowing, so 4294967296 is rejected and doesn't become 0.
// Negative numbers and fractions fail the type test.
std::uint32_t u32(const json& j, const char* what) {
  if (!j.is_number_unsigned() || j.get<std::uint64_t>() > 0xffffffffu)
    throw Fault(std::string(what) + ": not an unsigned 32-bit number");
  return j.get<std::uint32_t>();
}

std::int64_t i64(const json& j, const char* what) {
  if (!j.is_number_integer()) throw Fault(std::string(what) + ": not an integer");
  return j.get<std::int64_t>();
}

std::string text(const json& j, const char* what) {
  if (!j.is_string()) throw Fault(std::string(what) + ": not a string");
  return j.get<std::string>();
}

// [numerator, denominator] or [width, height].
std::pair<std::uint32_t, std::uint32_t> pair(const json& j, const char* what) {
  // Extra elements are a fault, not ignored: [640, 480, 30] is no size.
  if (!j.is_array() || j.size() != 2) throw Fault(std::string(what) + ": not a pair [a, b]");
  return {u32(j[0], what), u32(j[1], what)};
}

Fraction fraction(const json& j, const char* what) {
  auto [n, d] = pair(j, what);
  return {n, d};
}

// `f` is the format object itself; the interval keys sit beside its fourcc and sizes.
Intervals intervalsOf(const json& f) {
  Intervals out;
  const std::string kind = f.contains("interval_kind") ? text(f["interval_kind"], "interval_kind") : "discrete";
  if (kind == "discrete") {
    out.kind = IntervalKind::Discrete;
    // Without the key the default list stays. With it, the list is cleared first, so the file's
    // intervals replace the defaults and don't add to them.
    if (f.contains("intervals")) {
      if (!f["intervals"].is_array() || f["intervals"].empty()) throw Fault("intervals: not a non-empty array");
      out.discrete.clear();
      for (const auto& i : f["intervals"]) out.discrete.push_back(fraction(i, "intervals"));
    }
  } else if (kind == "stepwise" || kind == "continuous") {
    out.kind = kind == "stepwise" ? IntervalKind::Stepwise : IntervalKind::Continuous;
    // A range has no default, so the two ranged kinds must give one.
    if (!f.contains("interval_range")) throw Fault("interval_range: missing for a " + kind + " interval kind");
    const json& r = f["interval_range"];
    // at() throws when the key is missing, and that exception reaches the same handler as a Fault.
    // The plain [] lookups are used where contains() has already been checked.
    out.min = fraction(r.at("min"), "interval_range.min");
    out.max = fraction(r.at("max"), "interval_range.max");
    out.step = r.contains("step") ? fraction(r["step"], "interval_range.step") : Fraction{1, 1};
  } else {
    throw Fault("interval_kind: \"" + kind + "\" is none of discrete, stepwise, continuous");
  }
  return out;
}

Format formatOf(const json& f) {
  if (!f.is_object()) throw Fault("formats: an entry is not an object");
  Format out;
  // The one field a format can't leave out.
  if (!fourccFromText(text(f.at("fourcc"), "fourcc"), out.fourcc)) throw Fault("fourcc: not four characters");
  if (f.contains("description")) out.description = text(f["description"], "description");
  const std::string kind = f.contains("size_kind") ? text(f["size_kind"], "size_kind") : "discrete";
  if (kind == "discrete") {
    out.sizeKind = SizeKind::Discrete;
    if (f.contains("sizes")) {
      if (!f["sizes"].is_array() || f["sizes"].empty()) throw Fault("sizes: not a non-empty array");
      out.sizes.clear();
      for (const auto& s : f["sizes"]) {
        FrameSize size;
        // A size is either a bare pair such as [640, 480], or an object such as {"size": [640,
        // 480], "intervals": [[1, 30]]} that carries intervals of its own.
        if (s.is_object()) {
          std::tie(size.width, size.height) = pair(s.at("size"), "sizes.size");
          if (s.contains("intervals"))
            for (const auto& i : s["intervals"]) size.intervals.push_back(fraction(i, "sizes.intervals"));
        } else {
          std::tie(size.width, size.height) = pair(s, "sizes");
        }
        out.sizes.push_back(size);
      }
    }
  } else if (kind == "stepwise" || kind == "continuous") {
    out.sizeKind = kind == "stepwise" ? SizeKind::Stepwise : SizeKind::Continuous;
    if (!f.contains("size_range")) throw Fault("size_range: missing for a " + kind + " size kind");
    const json& r = f["size_range"];
    std::tie(out.range.minWidth, out.range.minHeight) = pair(r.at("min"), "size_range.min");
    std::tie(out.range.maxWidth, out.range.maxHeight) = pair(r.at("max"), "size_range.max");
    // When the step is left out, the one from the default range applies.
    if (r.contains("step")) std::tie(out.range.stepWidth, out.range.stepHeight) = pair(r["step"], "size_range.step");
    // Overrides whatever step the file gave, since V4L2 defines continuous sizes as having a step
    // of 1.
    if (out.sizeKind == SizeKind::Continuous) out.range.stepWidth = out.range.stepHeight = 1;
    // Checked after the defaults and the override are in place, so it covers the final values
    // wherever they came from.
    if (out.range.minWidth == 0 || out.range.minHeight == 0 || out.range.minWidth > out.range.maxWidth ||
        out.range.minHeight > out.range.maxHeight || out.range.stepWidth == 0 || out.range.stepHeight == 0)
      throw Fault("size_range: min must be at least 1 and at most max, step at least 1");
  } else {
    throw Fault("size_kind: \"" + kind + "\" is none of discrete, stepwise, continuous");
  }
  // Read for every size kind, so a discrete format can have both these intervals and some on
  // individual sizes.
  out.intervals = intervalsOf(f);
  return out;
}

// A control entry: {"control": "<name of a standard control>", overrides...} or a control of
// its own with "id", "name", "type".
Control controlOf(const json& c, const std::vector<Control>& standard) {
  // Settles the base control first, then applies the overrides, which work the same for both
  // forms, and checks the combined result last.
  if (!c.is_object()) throw Fault("controls: an entry is not an object");
  Control out;
  if (c.contains("control")) {
    const std::string name = text(c["control"], "control");
    bool found = false;
    for (const Control& s : standard) {
      std::string key;
      // Each space and each comma becomes its own underscore, so "White Balance, Automatic" is
      // written white_balance__automatic, with two in the middle. The name exactly as displayed is
      // accepted as well.
      for (char ch : s.name) key += ch == ' ' || ch == ',' ? '_' : static_cast<char>(std::tolower(ch));
      if (key == name || s.name == name) {
        // The copy brings the id, type, flags and link to an auto control along, none of which the
        // overrides below can change.
        out = s;
        found = true;
        break;
      }
    }
    if (!found) throw Fault("control: no standard control \"" + name + "\"");
  } else {
    // A control of its own must give id and name; the type falls back to integer.
    out.id = u32(c.at("id"), "id");
    out.name = text(c.at("name"), "name");
    const std::string type = c.contains("type") ? text(c["type"], "type") : "integer";
    if (type == "integer")
      out.type = V4L2_CTRL_TYPE_INTEGER;
    else if (type == "boolean")
      out.type = V4L2_CTRL_TYPE_BOOLEAN;
    else if (type == "menu")
      out.type = V4L2_CTRL_TYPE_MENU;
    else
      throw Fault("type: \"" + type + "\" is none of integer, boolean, menu");
  }
  if (c.contains("min")) out.minimum = i64(c["min"], "min");
  if (c.contains("max")) out.maximum = i64(c["max"], "max");
  if (c.contains("step")) out.step = i64(c["step"], "step");
  if (c.contains("default")) out.defaultValue = i64(c["default"], "default");
  if (c.contains("grabbed_while_streaming")) {
    if (!c["grabbed_while_streaming"].is_boolean()) throw Fault("grabbed_while_streaming: not a boolean");
    out.grabbedWhileStreaming = c["grabbed_while_streaming"].get<bool>();
  }
  if (c.contains("menu")) {
    // A given menu replaces the inherited one whole, so the items to keep must be repeated.
    out.menu.clear();
    for (const auto& item : c["menu"]) {
      // An item is an array such as [1, "50 Hz"]. The index is explicit, which is how a menu can
      // have gaps.
      auto [index, name] = std::pair{i64(item.at(0), "menu index"), text(item.at(1), "menu name")};
      out.menu.push_back({index, name});
    }
  }
  // Judged on the merged control: raising Brightness's minimum to 10 without a new default fails,
  // because the inherited default of 0 is then out of range.
  if (out.minimum > out.maximum || out.defaultValue < out.minimum || out.defaultValue > out.maximum)
    throw Fault("control \"" + out.name + "\": the default must lie in [min, max]");
  // Menus are exempt because ControlSet reports a step of 1 for them and never uses this one.
  if (out.type != V4L2_CTRL_TYPE_MENU && out.step <= 0)
    throw Fault("control \"" + out.name + "\": step must be at least 1");
  return out;
}

DeviceDescription deviceOf(const json& d) {
  if (!d.is_object()) throw Fault("not an object");
  DeviceDescription out;
  // "paths" wins when both keys are present, and "path" is then not read.
  if (d.contains("paths")) {
    out.paths.clear();
    for (const auto& p : d["paths"]) out.paths.push_back(text(p, "paths"));
  } else if (d.contains("path")) {
    out.paths = {text(d["path"], "path")};
  }
  // Catches "paths": [] in particular, which has just cleared the default.
  if (out.paths.empty()) throw Fault("paths: empty");
  if (d.contains("card")) out.card = text(d["card"], "card");
  if (d.contains("driver")) out.driver = text(d["driver"], "driver");
  if (d.contains("bus_info")) out.busInfo = text(d["bus_info"], "bus_info");
  if (d.contains("capabilities")) {
    // Starts from zero so that the file's list is the full set. A single name may stand without an
    // array; several are combined.
    out.capabilities = 0;
    const json& caps = d["capabilities"];
    if (caps.is_string())
      out.capabilities = static_cast<std::uint32_t>(lookup(kCapabilities, caps.get<std::string>(), "capability"));
    else
      for (const auto& c : caps)
        out.capabilities |= static_cast<std::uint32_t>(lookup(kCapabilities, text(c, "capabilities"), "capability"));
  }
  if (d.contains("formats")) {
    out.formats.clear();
    for (const auto& f : d["formats"]) out.formats.push_back(formatOf(f));
  }
  // Kept apart from out.controls, which is cleared below while its entries are still looked up
  // here by name.
  const std::vector<Control> standard = standardControls();
  out.controls = standard;
  if (d.contains("controls")) {
    const json& c = d["controls"];
    if (c.is_string()) {
      if (c.get<std::string>() == "none")
        out.controls.clear();
      else if (c.get<std::string>() != "standard")
        throw Fault("controls: \"" + c.get<std::string>() + "\" is neither \"standard\" nor \"none\"");
    } else if (c.is_array()) {
      // An array lists the whole set, not changes to the standard one: naming only brightness
      // leaves a device with that single control.
      out.controls.clear();
      for (const auto& entry : c) out.controls.push_back(controlOf(entry, standard));
    } else {
      throw Fault("controls: neither a name nor an array");
    }
  }
  if (d.contains("standards")) {
    for (const auto& s : d["standards"]) {
      const std::string name = text(s, "standards");
      // The name from the file is kept along with its bits, so "PAL" makes one standard that
      // covers several variants.
      out.standards.push_back({lookup(kStandards, name, "standard"), name});
    }
  }
  if (d.contains("inputs")) {
    // As with formats, giving the key discards the default inputs, and an empty array leaves none.
    out.inputs.clear();
    for (const auto& i : d["inputs"]) {
      // Only the name is required. Status flags and standards accumulate, so an input can have
      // several of each.
      Input input;
      input.name = text(i.at("name"), "inputs.name");
      if (i.contains("type"))
        input.type = static_cast<std::uint32_t>(lookup(kInputTypes, text(i["type"], "inputs.type"), "input type"));
      if (i.contains("status"))
        for (const auto& s : i["status"])
          input.status |= static_cast<std::uint32_t>(lookup(kInputStatus, text(s, "inputs.status"), "input status"));
      if (i.contains("standards"))
        for (const auto& s : i["standards"])
          input.standards |= lookup(kStandards, text(s, "inputs.standards"), "standard");
      out.inputs.push_back(input);
    }
  }
  if (d.contains("pacing")) {
    const std::string p = text(d["pacing"], "pacing");
    if (p == "realtime")
      out.pacing = Pacing::RealTime;
    else if (p == "fast")
      out.pacing = Pacing::Fast;
    else if (p == "manual")
      out.pacing = Pacing::Manual;
    else if (p == "ondemand")
      out.pacing = Pacing::OnDemand;
    else
      throw Fault("pacing: \"" + p + "\" is none of realtime, fast, manual, ondemand");
  }
  if (d.contains("silent")) {
    if (!d["silent"].is_boolean()) throw Fault("silent: not a boolean");
    out.silent = d["silent"].get<bool>();
  }
  if (d.contains("buffers")) {
    // Both ends are required once the key is present; giving only one throws.
    out.minBuffers = u32(d["buffers"].at("min"), "buffers.min");
    out.maxBuffers = u32(d["buffers"].at("max"), "buffers.max");
    // VIDEO_MAX_FRAME is the 32 in the message, the V4L2 limit on buffers in a queue.
    if (out.minBuffers == 0 || out.minBuffers > out.maxBuffers || out.maxBuffers > VIDEO_MAX_FRAME)
      throw Fault("buffers: need 1 <= min <= max <= 32");
  }
  return out;
}

}  // namespace

// The order is free, since ControlSet sorts by id before it resolves the auto links. That is why
// Focus, Absolute can come before the automatic control it refers to.
std::vector<Control> standardControls() {
  std::vector<Control> c;
  // Besides being a heading, the class control is what ControlSet looks for when an extended call
  // names a class.
  c.push_back(classControl(V4L2_CID_USER_CLASS, "User Controls"));
  c.push_back(integer(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0));
  c.push_back(integer(V4L2_CID_CONTRAST, "Contrast", 0, 95, 1, 32));
  c.push_back(integer(V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 64));
  c.push_back(integer(V4L2_CID_HUE, "Hue", -2000, 2000, 1, 0));
  c.push_back(boolean(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", true));
  c.push_back(integer(V4L2_CID_GAMMA, "Gamma", 100, 300, 1, 100));
  c.push_back(boolean(V4L2_CID_AUTOGAIN, "Gain, Automatic", true));
  Control gain = integer(V4L2_CID_GAIN, "Gain", 0, 100, 1, 0);
  gain.autoControl = V4L2_CID_AUTOGAIN;
  // The value of the auto control that makes this one inactive. Automatic gain defaults to on, so
  // a fresh device reports Gain as inactive.
  gain.inactiveWhenAuto = {1};
  c.push_back(gain);
  c.push_back(boolean(V4L2_CID_HFLIP, "Horizontal Flip", false));
  c.push_back(boolean(V4L2_CID_VFLIP, "Vertical Flip", false));
  // Built as an integer for its range and then turned into a menu; here the items fill the whole
  // range from 0 to 2.
  Control power = integer(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency", 0, 2, 1, 1);
  power.type = V4L2_CTRL_TYPE_MENU;
  power.menu = {{0, "Disabled"}, {1, "50 Hz"}, {2, "60 Hz"}};
  // Once streaming starts, writing it fails with EBUSY, which gives clients a control that must be
  // set beforehand.
  power.grabbedWhileStreaming = true;
  c.push_back(power);
  // The step of 10 makes writes round: 4604 is stored as 4600 and 4605 as 4610.
  Control temperature = integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 10, 4600);
  temperature.autoControl = V4L2_CID_AUTO_WHITE_BALANCE;
  temperature.inactiveWhenAuto = {1};
  c.push_back(temperature);
  c.push_back(integer(V4L2_CID_SHARPNESS, "Sharpness", 0, 7, 1, 2));
  c.push_back(integer(V4L2_CID_BACKLIGHT_COMPENSATION, "Backlight Compensation", 0, 2, 1, 1));

  c.push_back(classControl(V4L2_CID_CAMERA_CLASS, "Camera Controls"));
  // The range stays 0 to 3 though only 1 and 3 are offered, so writing 2 answers EINVAL and
  // writing 4 ERANGE.
  Control exposureAuto = integer(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, V4L2_EXPOSURE_APERTURE_PRIORITY);
  exposureAuto.type = V4L2_CTRL_TYPE_MENU;
  // As UVC cameras do: manual and aperture priority only; indices 0 and 2 are skipped.
  exposureAuto.menu = {{V4L2_EXPOSURE_MANUAL, "Manual Mode"},
                       {V4L2_EXPOSURE_APERTURE_PRIORITY, "Aperture Priority Mode"}};
  c.push_back(exposureAuto);
  // 100 µs units: 300 is 1/33 s.
  Control exposure = integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250);
  exposure.autoControl = V4L2_CID_EXPOSURE_AUTO;
  // The fully automatic value is listed although the menu above lacks it; it takes effect if a
  // description replaces that menu with one that has it.
  exposure.inactiveWhenAuto = {V4L2_EXPOSURE_AUTO, V4L2_EXPOSURE_APERTURE_PRIORITY};
  c.push_back(exposure);
  // V4L2 counts pan and tilt in arc seconds: 3600 is one degree, so the range is ten degrees each
  // way in whole degrees.
  c.push_back(integer(V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0));
  c.push_back(integer(V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0));
  // With a step of 5, writing 13 stores 15.
  Control focus = integer(V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0);
  focus.autoControl = V4L2_CID_FOCUS_AUTO;
  focus.inactiveWhenAuto = {1};
  c.push_back(focus);
  c.push_back(boolean(V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", true));
  c.push_back(integer(V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 100, 500, 1, 100));
  c.push_back(integer(V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", 0, 10, 1, 5));
  return c;
}

// `error` is written only on failure. An empty "devices" array also returns an empty vector, so a
// caller that needs to tell the two apart should pass in an empty string and test it afterwards.
std::vector<DeviceDescription> descriptionsFromJson(std::string_view text, std::string_view source,
                                                    std::string& error) {
  std::vector<DeviceDescription> out;
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    error = std::string(source) + ": not JSON: " + e.what();
    return {};
  }
  // Checked by hand because these faults concern the whole text and have no device index to
  // report.
  if (!root.is_object() || !root.contains("devices") || !root["devices"].is_array()) {
    error = std::string(source) + ": the top level needs a \"devices\" array";
    return {};
  }
  std::size_t index = 0;
  for (const auto& d : root["devices"]) {
    try {
      // Catching std::exception covers a Fault as well as the JSON library's errors for missing
      // keys and wrong types.
      out.push_back(deviceOf(d));
    } catch (const std::exception& e) {
      std::string name;
      // The device may be malformed in any way, so each level is tested before its path is read;
      // otherwise the handler itself could throw. A device given by a single "path" is identified
      // by index alone.
      if (d.is_object() && d.contains("paths") && d["paths"].is_array() && !d["paths"].empty() &&
          d["paths"][0].is_string())
        name = " (" + d["paths"][0].get<std::string>() + ")";
      error = std::string(source) + ": device " + std::to_string(index) + name + ": " + e.what();
      // Drops the devices already parsed, so one bad entry leaves none.
      return {};
    }
    // Counts from zero, so the second device is reported as device 1.
    ++index;
  }
  return out;
}

std::vector<DeviceDescription> descriptionsFromFile(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return {};
  }
  std::stringstream buffer;
  buffer << in.rdbuf();
  // The file path doubles as the source name that prefixes every message.
  return descriptionsFromJson(buffer.str(), path, error);
}

// The first character is in the lowest byte: 0x56595559 gives "YUYV". Bytes are copied as they
// are, printable or not.
std::string fourccText(std::uint32_t fourcc) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((fourcc >> (8 * i)) & 0xff);
  return s;
}

bool fourccFromText(std::string_view text, std::uint32_t& fourcc) {
  // Shorter codes need their padding written out, as in "Y16 " with a trailing space. On failure
  // `fourcc` is left unchanged.
  if (text.size() != 4) return false;
  fourcc = v4l2_fourcc(text[0], text[1], text[2], text[3]);
  return true;
}

}  // namespace platform::v4l2::emu
