// SPDX-License-Identifier: LGPL-2.1-or-later
#include "devices/v4l2/V4l2Provider.h"

#include "devices/SourceEntry.h"
#include "devices/v4l2/NodeList.h"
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

std::wstring wide(const std::string& s) { return text::fromUtf8(s); }

constexpr int kProbedNodes = 64;

// The nodes to look at, each with what udev (or the /dev scan) knows of it: the emulated ones
// first when the seam emulates (a seam that stands in front of another is asked for the usual
// node names), then the machine's.
std::vector<VideoNode> candidates(DeviceIo& io) {
  std::vector<VideoNode> listed = listVideoNodes();
  std::vector<VideoNode> out;
  auto take = [&](const std::string& path) {
    for (const VideoNode& n : out)
      if (n.devnode == path) return;
    for (VideoNode& n : listed)
      if (n.devnode == path) {
        out.push_back(n);
        return;
      }
    VideoNode n;
    n.devnode = path;
    out.push_back(std::move(n));
  };
  if (const auto* emulated = dynamic_cast<const emu::EmulatedIo*>(&io)) {
    for (const std::string& p : emulated->nodePaths()) take(p);
  } else if (&io != &kernelIo()) {
    for (int n = 0; n < kProbedNodes; ++n) {
      const std::string path = "/dev/video" + std::to_string(n);
      const int fd = io.open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      io.close(fd);
      take(path);
    }
  }
  for (const VideoNode& n : listed) take(n.devnode);
  return out;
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
  for (const VideoNode& node : candidates(*io)) {
    const std::string& path = node.devnode;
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
    info.serial = node.serial;
    info.vendorId = static_cast<std::uint16_t>(std::strtoul(node.vendorId.c_str(), nullptr, 16));
    info.productId = static_cast<std::uint16_t>(std::strtoul(node.productId.c_str(), nullptr, 16));
    info.key = node.byPath.empty() ? emulatedByPath(*io, path) : fs::path(node.byPath).filename().string();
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

}  // namespace

std::vector<CategoryEntry> categoryEntries() {
  std::vector<CategoryEntry> entries;
  for (const NodeInfo& node : listCaptureNodes()) {
    CategoryEntry e =
        captureSourceEntry(L"@device:v4l2:" + wide(node.key), wide(node.card), CLSID_V4l2Source, wide(node.path),
                           [node](REFIID riid, void** ppv) { return createSource(node, riid, ppv); });
    if (!node.serial.empty()) e.properties[L"SerialNumber"] = wide(node.serial);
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
    out.mediums.push_back(REGPINMEDIUM{MEDIUMSETID_V4l2, node.mediumId(), 0});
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
