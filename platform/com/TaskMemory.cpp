// SPDX-License-Identifier: LGPL-2.1-or-later
// The task allocator: plain malloc, so that memory handed out by one part of the program can
// be freed by any other.
#include <platform/com.h>

#include <cstdlib>

LPVOID CoTaskMemAlloc(SIZE_T bytes) {
  // malloc(0) may return null, which callers would take for a failure.
  return std::malloc(bytes == 0 ? 1 : bytes);
}

LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes) {
  if (block == nullptr) return CoTaskMemAlloc(bytes);
  if (bytes == 0) {
    std::free(block);
    return nullptr;
  }
  return std::realloc(block, bytes);
}

void CoTaskMemFree(LPVOID block) { std::free(block); }
