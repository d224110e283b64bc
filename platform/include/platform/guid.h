// SPDX-License-Identifier: LGPL-2.1-or-later
// GUID with the Windows layout, comparison, and the macro that defines named GUID constants.
#pragma once

#include <platform/export.h>
#include <platform/types.h>

#include <cstring>
#include <functional>

// Gives GUIDs value semantics: a fixed 16-byte record that can be compared, ordered for tree maps
// and hashed for unordered ones. Equality, ordering and the hash all take in the full 16 bytes, so
// equal GUIDs land on the same key in either kind of map. Other headers create their named
// constants through ORVEX_DEFINE_GUID.
ORVEX_PUBLIC_BEGIN

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must have the 16-byte Windows layout");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

constexpr bool operator==(const GUID& a, const GUID& b) noexcept {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  // A loop rather than memcmp, which is not constexpr, keeps the comparison usable in constant
  // expressions.
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) noexcept { return !(a == b); }

// Orders GUIDs by their bytes (Data1 first), for use as map keys.
inline bool operator<(const GUID& a, const GUID& b) noexcept {
  if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
  if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
  if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
  return std::memcmp(a.Data4, b.Data4, 8) < 0;
}

inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) noexcept { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept { return a == b; }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr GUID IID_NULL = GUID_NULL;
inline constexpr GUID CLSID_NULL = GUID_NULL;

// Defines `inline constexpr GUID name` from its registry-form parts.
#define ORVEX_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

template <>
struct std::hash<GUID> {
  std::size_t operator()(const GUID& g) const noexcept {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, &g, 8);
    std::memcpy(&hi, reinterpret_cast<const char*>(&g) + 8, 8);
    // Multiplying one half before the XOR makes the halves count differently; a plain XOR would
    // give 0 for every GUID whose two halves are equal.
    return std::hash<std::uint64_t>{}(lo ^ (hi * 0x9E3779B97F4A7C15ULL));
  }
};

ORVEX_PUBLIC_END
