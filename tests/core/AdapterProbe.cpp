// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs one plug-in scenario against the libraries and plug-ins beside liborvex (a scratch
// installation, AdapterTest.cpp) and prints what it saw, one "key:value" line each.
#include <Orvex/CodecAdapterManager.h>
#include <Orvex/CompressorFilter.h>
#include <Orvex/VideoCaptureDeviceManager.h>
#include <Orvex/utils.h>

#include <platform/compression.h>
#include <platform/devenum.h>

#include <dlfcn.h>

#include <iostream>
#include <string>
#include <typeinfo>

namespace {

// Drives the adapter managers through a device or a codec scenario, chosen by the first argument,
// and reports the outcome as text for the calling test. The device scenario follows which class of
// object is made and how long the libraries stay loaded while managers are copied and deleted. The
// codec scenario moves a setting from one compressor to another through a data blob. A
// std::exception is printed and becomes exit status 1.
std::string typeOf(const smart_ptr<Orvex::CVideoCaptureDevice>& device) {
  if (device.isNull()) return "null";
  const Orvex::CVideoCaptureDevice& object = *device;
  return typeid(object).name();
}

bool loaded(const std::string& file) {
  const std::string path = Orvex::strWCharToString(Orvex::getOrvexModuleDirectory()) + file;
  // RTLD_NOLOAD finds a library only if it is already in the process, so asking does not load it.
  // A successful call still adds a reference, which dlclose gives back; otherwise the probe itself
  // would keep the plug-in loaded.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Asks a loaded plug-in for its own call counter; -1 means that it is not loaded or exports no
// such function.
int factoryCalls(const std::string& file) {
  const std::string path = Orvex::strWCharToString(Orvex::getOrvexModuleDirectory()) + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return -1;
  auto calls = reinterpret_cast<int (*)()>(dlsym(handle, "testFactoryCalls"));
  const int n = calls != nullptr ? calls() : -1;
  dlclose(handle);
  return n;
}

Orvex::CFilterInfo compressorInfo(const std::wstring& part) {
  auto list = Orvex::CFilter::getAvailableFilters(CLSID_VideoCompressorCategory);
  for (const auto& info : *list) {
    if (info.getFriendlyName().find(part) != std::wstring::npos) return info;
  }
  // Falls back to the first compressor when no name contains the text, so the list must not be
  // empty.
  return list->front();
}

void devices() {
  auto cameras = Orvex::CVideoCaptureDevice::getSystemCaptureDevices();
  Orvex::CVideoCaptureDeviceInfo camera = cameras->front();
  auto* first = new Orvex::CVideoCaptureDeviceManager;
  // The returned holder is a temporary that dies with the statement, so it does not outlast the
  // libraries deleted with their managers below.
  std::cout << "device:" << typeOf(first->CreateAdapter(camera)) << "\n";
  std::cout << "libraries:" << first->getLibraries().size() << "\n";
  std::cout << "a-factory-calls:" << factoryCalls("a-factory.vda") << "\n";
  Orvex::CVideoCaptureDeviceManager second;
  std::cout << "second:" << typeOf(second.CreateAdapter(camera)) << "\n";
  auto* copy = new Orvex::CVideoCaptureDeviceManager(*first);
  delete first;
  std::cout << "after-original:" << (loaded("b-matching.vda") ? "loaded" : "unloaded") << "\n";
  std::cout << "copy:" << typeOf(copy->CreateAdapter(camera)) << "\n";
  delete copy;
  std::cout << "after-copy:" << (loaded("b-matching.vda") ? "loaded" : "unloaded") << "\n";
}

void codecs() {
  // Declared first and so destroyed last, after the filters it made.
  Orvex::CCodecAdapterManager manager;
  Orvex::CFilterInfo mjpeg = compressorInfo(L"MJPEG");
  smart_ptr<Orvex::CFilter> made = manager.CreateAdapter(mjpeg);
  auto* compressor = dynamic_cast<Orvex::CCompressorFilter*>(made.get());
  std::cout << "compressor:" << (compressor != nullptr ? "yes" : "no") << "\n";
  if (compressor == nullptr) return;
  std::cout << "dialog:" << (compressor->hasDialog() ? "yes" : "no") << "\n";
  Orvex::CCompressorData data = compressor->getData();
  std::cout << "data:" << (data.isValid() ? "valid" : "invalid") << "\n";
  // Without the codec plug-in the data is invalid and the scenario ends here.
  if (!data.isValid()) return;
  // A quality set on the first compressor reaches a second one through the blob.
  smart_com<IAMVideoCompression> vc;
  compressor->get()->QueryInterface(IID_IAMVideoCompression, vc.putVoid());
  vc->put_Quality(0.25);
  Orvex::CCompressorData saved = compressor->getData();
  saved.setFilterName(*compressor);
  smart_ptr<Orvex::CFilter> other = manager.CreateAdapter(mjpeg);
  auto* second = dynamic_cast<Orvex::CCompressorFilter*>(other.get());
  std::cout << "corresponds:" << (saved.isCorrespondingFilter(*second) ? "yes" : "no") << "\n";
  second->setData(saved);
  smart_com<IAMVideoCompression> vc2;
  second->get()->QueryInterface(IID_IAMVideoCompression, vc2.putVoid());
  double q = 0;
  vc2->get_Quality(&q);
  std::cout << "restored-quality:" << q << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  // A missing or unknown scenario prints nothing and returns 0.
  const std::string scenario = argc > 1 ? argv[1] : "";
  try {
    if (scenario == "devices") devices();
    if (scenario == "codecs") codecs();
  } catch (const std::exception& e) {
    std::cout << "exception:" << e.what() << "\n";
    return 1;
  }
  return 0;
}
