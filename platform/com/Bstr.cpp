// SPDX-License-Identifier: LGPL-2.1-or-later
// BSTR: [32-bit byte count][characters][NUL]; the BSTR points at the first character.
#include <platform/com.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>

namespace {

using Prefix = std::uint32_t;
// The characters start right behind the prefix in one malloc block, so the prefix size must be a
// multiple of their alignment.
static_assert(sizeof(Prefix) % alignof(OLECHAR) == 0, "characters must stay aligned after the prefix");

Prefix* prefixOf(BSTR text) { return reinterpret_cast<Prefix*>(text) - 1; }

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  // The byte count must fit the 32-bit prefix.
  if (length > std::numeric_limits<Prefix>::max() / sizeof(OLECHAR)) return nullptr;
  // With a four-byte OLECHAR, three characters make 12 bytes in a block of 4 + 12 + 4.
  const std::size_t bytes = std::size_t{length} * sizeof(OLECHAR);
  auto* block = static_cast<Prefix*>(std::malloc(sizeof(Prefix) + bytes + sizeof(OLECHAR)));
  if (block == nullptr) return nullptr;
  *block = static_cast<Prefix>(bytes);
  auto* chars = reinterpret_cast<OLECHAR*>(block + 1);
  // Exactly `length` characters are read from the text, embedded NULs included; null text gives a
  // zeroed string to fill in.
  if (text != nullptr)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[length] = L'\0';
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (text == nullptr) return nullptr;
  const std::size_t length = std::wcslen(text);
  if (length > std::numeric_limits<UINT>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(length));
}

void SysFreeString(BSTR text) {
  // The block begins at the prefix, so that address, not the BSTR itself, goes to free.
  if (text != nullptr) std::free(prefixOf(text));
}

// Taken from the prefix, so embedded NULs count as characters.
UINT SysStringLen(BSTR text) { return text == nullptr ? 0 : *prefixOf(text) / sizeof(OLECHAR); }

UINT SysStringByteLen(BSTR text) { return text == nullptr ? 0 : *prefixOf(text); }
