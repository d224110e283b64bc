// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Provider.h"

#include "devices/v4l2/AnalogInPin.h"
#include "devices/v4l2/V4l2Crossbar.h"
#include "devices/v4l2/V4l2SourceFilter.h"
#include "devices/v4l2/emulator/EmulatedIo.h"
#include "system/Utf8.h"

#include <platform/boundary.h>
#include <platform/devenum.h>
#include <platform/diagnostics.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace platform::v4l2 {

namespace {

namespace fs = std::filesystem;

// The number of a /dev/videoN name, or -1.
int nodeNumber(const std::string& name) {
  if (name.rfind("video", 0) != 0 || name.size() == 5) return -1;
  int n = 0;
  for (std::size_t i = 5; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 100000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// The video nodes of /dev, by number.
std::vector<std::string> devNodes() {
  std::vector<std::pair<int, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it("/dev", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const int n = nodeNumber(name);
    if (n >= 0) found.emplace_back(n, it->path().string());
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(std::move(f.second));
  return paths;
}

std::string readLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device above the node in sysfs (the directory with idVendor), if any.
void readUsbIdentity(const std::string& path, NodeInfo& info) {
  std::error_code ec;
  fs::path dir = fs::canonical(fs::path("/sys/class/video4linux") / fs::path(path).filename() / "device", ec);
  for (int up = 0; !ec && up < 4 && !dir.empty() && dir != dir.root_path(); ++up, dir = dir.parent_path()) {
    if (!fs::exists(dir / "idVendor", ec)) continue;
    info.serial = readLine(dir / "serial");
    info.vendorId = static_cast<std::uint16_t>(std::strtoul(readLine(dir / "idVendor").c_str(), nullptr, 16));
    info.productId = static_cast<std::uint16_t>(std::strtoul(readLine(dir / "idProduct").c_str(), nullptr, 16));
    return;
  }
}

// The by-path name that leads to this node, if udev made one.
std::string byPathName(const std::string& path) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return {};
  for (fs::directory_iterator it("/dev/v4l/by-path", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (fs::canonical(it->path(), e2) == target && !e2) return it->path().filename().string();
  }
  return {};
}

std::wstring wide(const std::string& s) { return text::fromUtf8(s); }

constexpr int kProbedNodes = 64;

// The nodes to look at: the emulated ones when the seam emulates (a seam that stands in
// front of another is asked for the usual node names), then those of /dev.
std::vector<std::string> candidatePaths(DeviceIo& io) {
  std::vector<std::string> paths;
  if (const auto* emulated = dynamic_cast<const emu::EmulatedIo*>(&io)) {
    paths = emulated->nodePaths();
  } else if (&io != &kernelIo()) {
    for (int n = 0; n < kProbedNodes; ++n) {
      const std::string path = "/dev/video" + std::to_string(n);
      const int fd = io.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      io.close(fd);
      paths.push_back(path);
    }
  }
  for (std::string& p : devNodes())
    if (std::find(paths.begin(), paths.end(), p) == paths.end()) paths.push_back(std::move(p));
  return paths;
}

// An emulated node's by-path alias, which stands for the link udev would make.
std::string emulatedByPath(const DeviceIo& io, const std::string& path) {
  const auto* emulated = dynamic_cast<const emu::EmulatedIo*>(&io);
  if (emulated == nullptr) return {};
  const auto device = emulated->device(path);
  if (!device) return {};
  const std::string prefix = "/dev/v4l/by-path/";
  for (const std::string& alias : device->description().paths)
    if (alias.rfind(prefix, 0) == 0) return alias.substr(prefix.size());
  return {};
}

}  // namespace

std::vector<NodeInfo> listCaptureNodes() {
  std::vector<NodeInfo> nodes;
  const std::shared_ptr<DeviceIo> io = currentIo();
  std::map<std::string, int> keys;
  for (const std::string& path : candidatePaths(*io)) {
    HRESULT hr = S_OK;
    const auto device = V4l2Device::open(io, path, hr);
    if (!device) continue;  // not a capture node, or gone since the listing
    NodeInfo info;
    info.path = path;
    info.card = device->card();
    info.busInfo = device->busInfo();
    const v4l2_capability& cap = device->capability();
    info.driver.assign(reinterpret_cast<const char*>(cap.driver),
                       strnlen(reinterpret_cast<const char*>(cap.driver), sizeof cap.driver));
    readUsbIdentity(path, info);
    info.key = byPathName(path);
    if (info.key.empty()) info.key = emulatedByPath(*io, path);
    if (info.key.empty()) info.key = info.busInfo.empty() ? fs::path(path).filename().string() : info.busInfo;
    // Two capture nodes on one bus address (rare) stay apart by their order.
    const int seen = keys[info.key]++;
    if (seen > 0) info.key += "-" + std::to_string(seen);
    nodes.push_back(std::move(info));
  }
  return nodes;
}

namespace {

// Opens the node of `info` again and checks that it is still the same device.
std::shared_ptr<V4l2Device> reopen(const NodeInfo& info, HRESULT& hr) {
  auto device = V4l2Device::open(currentIo(), info.path, hr);
  if (!device) {
    if (hr == E_NOINTERFACE) hr = HRESULT_DEVICE_NOT_CONNECTED;
    return nullptr;
  }
  if (device->busInfo() != info.busInfo || device->card() != info.card) {
    hr = HRESULT_DEVICE_NOT_CONNECTED;  // another device took the node number
    return nullptr;
  }
  return device;
}

HRESULT createSource(const NodeInfo& info, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  auto device = reopen(info, hr);
  if (!device) return hr;
  return makeComObject<V4l2SourceFilter>(std::move(device), info)->QueryInterface(riid, ppv);
}
ORVEX_CATCH_HRESULT

HRESULT createCrossbar(const NodeInfo& info, REFIID riid, void** ppv) try {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  auto device = reopen(info, hr);
  if (!device) return hr;
  return makeComObject<V4l2Crossbar>(std::move(device))->QueryInterface(riid, ppv);
}
ORVEX_CATCH_HRESULT

std::wstring clsidText(REFCLSID clsid) {
  wchar_t text[40] = {};
  StringFromGUID2(clsid, text, 40);
  return text;
}

}  // namespace

std::vector<CategoryEntry> categoryEntries() {
  std::vector<CategoryEntry> entries;
  for (const NodeInfo& node : listCaptureNodes()) {
    CategoryEntry e;
    e.displayName = L"@device:v4l2:" + wide(node.key);
    e.properties[L"FriendlyName"] = wide(node.card);
    e.properties[L"CLSID"] = clsidText(CLSID_V4l2Source);
    e.properties[L"DevicePath"] = wide(node.path);
    if (!node.serial.empty()) e.properties[L"SerialNumber"] = wide(node.serial);
    e.clsid = CLSID_V4l2Source;
    e.factory = [node](REFIID riid, void** ppv) { return createSource(node, riid, ppv); };
    RegisteredPin pin;
    pin.output = true;
    pin.category = PIN_CATEGORY_CAPTURE;
    pin.mediaTypes.emplace_back(MEDIATYPE_Video, GUID_NULL);
    e.filterData = FilterData{MERIT_DO_NOT_USE, {pin}};
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<CategoryEntry> crossbarEntries() {
  std::vector<CategoryEntry> entries;
  const std::shared_ptr<DeviceIo> io = currentIo();
  for (const NodeInfo& node : listCaptureNodes()) {
    HRESULT hr = S_OK;
    const auto device = V4l2Device::open(io, node.path, hr);
    if (!device || !V4l2SourceFilter::wantsCrossbar(*device)) continue;
    CategoryEntry e;
    e.displayName = L"@device:v4l2-crossbar:" + wide(node.key);
    e.properties[L"FriendlyName"] = wide(node.card) + L" Crossbar";
    e.properties[L"CLSID"] = clsidText(CLSID_V4l2Crossbar);
    // No class id on the entry: the mapper lists one entry per class id; the factory binds it.
    e.factory = [node](REFIID riid, void** ppv) { return createCrossbar(node, riid, ppv); };
    RegisteredPin in;
    in.mediaTypes = {{MEDIATYPE_AnalogVideo, GUID_NULL}};
    RegisteredPin out = in;
    out.output = true;
    out.mediums.push_back(REGPINMEDIUM{MEDIUMSETID_V4l2, mediumIdOf(node.key), 0});
    e.filterData = FilterData{MERIT_DO_NOT_USE, {in, out}};
    entries.push_back(std::move(e));
  }
  return entries;
}

detail::BuiltinClass v4l2SourceClass() {
  ClassFactory factory = [](REFIID riid, void** ppv) -> HRESULT {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    const auto nodes = listCaptureNodes();
    return nodes.empty() ? HRESULT_DEVICE_NOT_CONNECTED : createSource(nodes.front(), riid, ppv);
  };
  // Listed through its provider, one entry a node, not as a software filter.
  return {CLSID_V4l2Source, L"Orvex V4L2 Source", std::move(factory), nullptr, {}};
}

}  // namespace platform::v4l2
