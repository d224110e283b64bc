// SPDX-License-Identifier: LGPL-2.1-or-later
// A renderer that keeps a copy of every sample it gets, and a registration of it for any video
// above every stock filter, so that the intelligent connect of Render and RenderFile ends in
// it and a test can compare what played with what was written.
#pragma once

#include "Registrations.h"

#include <platform/base/BaseRenderer.h>
#include <platform/base/OwnedMediaType.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace orvex_test {

// One sample as the renderer got it.
struct Received {
  std::vector<std::uint8_t> data;
  REFERENCE_TIME start = -1;
  REFERENCE_TIME end = -1;
  bool sync = false;
  bool discontinuity = false;
};

// A copy of `sample`: its bytes, times and flags.
Received receivedOf(IMediaSample* sample);

class KeepingRenderer final : public platform::BaseRenderer {
 public:
  // Called on the streaming thread before each sample is kept.
  using Hook = std::function<void(const KeepingRenderer&)>;

  explicit KeepingRenderer(Hook beforeRender = {});
  // Every sample so far, in arrival order.
  std::vector<Received> samples() const;
  // The connection's type (empty when not connected).
  platform::OwnedMediaType type() const;

 protected:
  HRESULT checkMediaType(const AM_MEDIA_TYPE& mt) override;
  HRESULT render(IMediaSample* sample) override;

 private:
  Hook beforeRender_;
  mutable std::mutex mutex_;
  std::vector<Received> samples_;
};

// Registers KeepingRenderer in the legacy filter category for the scope, and remembers the
// instances the graph makes.
struct KeepingRegistration {
  // `beforeRender` goes to every renderer made.
  explicit KeepingRegistration(KeepingRenderer::Hook beforeRender = {});

  std::shared_ptr<std::vector<platform::ComPtr<KeepingRenderer>>> made =
      std::make_shared<std::vector<platform::ComPtr<KeepingRenderer>>>();
  FilterRegistration registration;
};

}  // namespace orvex_test
