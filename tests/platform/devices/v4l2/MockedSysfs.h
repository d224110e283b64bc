// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers of the tests on a sysfs mocked by umockdev: whether its preload library is in place,
// and adding a device to a testbed.
#pragma once

#include <umockdev.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace v4l2_test {

// Whether umockdev's preload library is in place; without it the process does not see a
// testbed.
inline bool umockdevPreloaded() {
  const char* preload = std::getenv("LD_PRELOAD");  // NOLINT(concurrency-mt-unsafe)
  return preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr;
}

// Adds a device of `subsystem` named `name` under `parent` (a sysfs path, or null) to `bed`,
// with its attributes and udev properties as name, value, ... lists. Its sysfs path; empty
// when the testbed refused it.
inline std::string addMockedDevice(UMockdevTestbed* bed, const char* subsystem, const char* name, const char* parent,
                                   std::vector<const char*> attributes, std::vector<const char*> properties) {
  attributes.push_back(nullptr);
  properties.push_back(nullptr);
  gchar* path = umockdev_testbed_add_devicev(bed, subsystem, name, parent, const_cast<gchar**>(attributes.data()),
                                             const_cast<gchar**>(properties.data()));
  std::string out = path != nullptr ? path : "";
  g_free(path);
  return out;
}

}  // namespace v4l2_test
