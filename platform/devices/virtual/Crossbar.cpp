// The virtual crossbar: a filter of its own, found through the filter mapper by the medium
// of the camera's analogue input, that routes the described connectors.
#include "devices/virtual/VirtualDevice.h"

#include <platform/base/PushSourceFilter.h>
#include <platform/devicecontrol.h>

namespace platform::vcam {

namespace {

// A filter without streams: no pin of it ever delivers, so a source base with no pins serves.
class VirtualCrossbar final : public ComExtend<PushSourceFilter, IAMCrossbar> {
 public:
  explicit VirtualCrossbar(std::shared_ptr<Device> device)
      : ComExtend(CLSID_VirtualCrossbar, SourceKind::Live), device_(std::move(device)) {}

  HRESULT get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (outputs == nullptr || inputs == nullptr) return E_POINTER;
    *outputs = static_cast<LONG>(device_->description().crossbarOutputs.size());
    *inputs = static_cast<LONG>(device_->description().crossbarInputs.size());
    return S_OK;
  }
  HRESULT CanRoute(LONG output, LONG input) override {
    const auto& outs = device_->description().crossbarOutputs;
    const auto& ins = device_->description().crossbarInputs;
    if (output < 0 || static_cast<std::size_t>(output) >= outs.size() || input < 0 ||
        static_cast<std::size_t>(input) >= ins.size())
      return E_INVALIDARG;
    return (ins[static_cast<std::size_t>(input)] >= 0x1000) == (outs[static_cast<std::size_t>(output)] >= 0x1000)
               ? S_OK
               : S_FALSE;
  }
  HRESULT Route(LONG output, LONG input) override {
    const HRESULT hr = device_->route(output, input);
    return hr == S_FALSE ? E_FAIL : hr;  // a refused route is a failure here
  }
  HRESULT get_IsRoutedTo(LONG output, LONG* input) override {
    if (input == nullptr) return E_POINTER;
    const auto routes = device_->routes();
    if (output < 0 || static_cast<std::size_t>(output) >= routes.size()) return E_INVALIDARG;
    *input = routes[static_cast<std::size_t>(output)];
    return S_OK;
  }
  HRESULT get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (related == nullptr || type == nullptr) return E_POINTER;
    const auto& list = isInput ? device_->description().crossbarInputs : device_->description().crossbarOutputs;
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return E_INVALIDARG;
    *type = list[static_cast<std::size_t>(index)];
    *related = -1;  // no audio/video pairs
    return S_OK;
  }

 private:
  const std::shared_ptr<Device> device_;
};

}  // namespace

HRESULT createCrossbar(const std::shared_ptr<Device>& device, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!device) return E_INVALIDARG;
  return makeComObject<VirtualCrossbar>(device)->QueryInterface(riid, ppv);
}

}  // namespace platform::vcam
