// SPDX-License-Identifier: LGPL-2.1-or-later
// Fresh GUIDs for tests, so that classes and categories registered by one test never meet
// another's in the process-wide registries.
#pragma once

#include <platform/guid.h>

#include <cstring>
#include <random>

namespace orvex_test {

inline GUID uniqueGuid() {
  thread_local std::mt19937_64 engine{std::random_device{}()};  // tests call it from many threads
  const std::uint64_t words[2] = {engine(), engine()};
  GUID g;
  std::memcpy(&g, words, sizeof(g));
  return g;
}

}  // namespace orvex_test
