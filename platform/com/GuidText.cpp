// SPDX-License-Identifier: LGPL-2.1-or-later
// StringFromCLSID, StringFromGUID2 and the strict parser CLSIDFromString.
#include "com/GuidText.h"

#include <platform/com.h>

namespace {

// Converts GUIDs to and from the 38-character braced text. formatGuid and parseGuid hold the
// layout, and the functions at global scope reach them directly or through allocGuidText and
// parseGuidText. The formatting entry points differ in who supplies the memory: a task allocation,
// the caller's buffer or a std::wstring. The count below leaves out the terminating NUL, so
// buffers need one character more.
constexpr int kGuidChars = 38;  // braces, 32 digits, 4 dashes

// Where the dashes stand in "{8-4-4-4-12}".
constexpr int kDashes[] = {9, 14, 19, 24};

// Needs room for 39 characters at `out` and checks nothing; each caller sizes the buffer first.
void formatGuid(REFGUID g, OLECHAR* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int pos = 0;
  // Writes the highest digit first and keeps leading zeros: put(0x1F, 4) shifts by 12, 8, 4 and 0
  // and gives 001F.
  auto put = [&](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) out[pos++] = static_cast<OLECHAR>(kHex[(value >> (4 * i)) & 0xF]);
  };
  out[pos++] = L'{';
  put(g.Data1, 8);
  out[pos++] = L'-';
  put(g.Data2, 4);
  out[pos++] = L'-';
  put(g.Data3, 4);
  out[pos++] = L'-';
  put(g.Data4[0], 2);
  put(g.Data4[1], 2);
  out[pos++] = L'-';
  for (int i = 2; i < 8; ++i) put(g.Data4[i], 2);
  out[pos++] = L'}';
  out[pos] = L'\0';
}

// Takes both cases, though formatGuid writes only upper case; -1 marks a character that is no hex
// digit.
int hexValue(OLECHAR c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

bool isDashPosition(int i) {
  for (int d : kDashes)
    if (i == d) return true;
  return false;
}

// Checks every character in turn, so a short text stops at its NUL and nothing beyond it
// is read.
bool parseGuid(LPCOLESTR text, GUID& out) {
  // Of the 38 positions, 2 are braces and 4 are dashes, so exactly 32 digits land here.
  std::uint8_t nibbles[32];
  int n = 0;
  for (int i = 0; i < kGuidChars; ++i) {
    OLECHAR c = text[i];
    if (c == L'\0') return false;
    if (i == 0) {
      if (c != L'{') return false;
    } else if (i == kGuidChars - 1) {
      if (c != L'}') return false;
    } else if (isDashPosition(i)) {
      if (c != L'-') return false;
    } else {
      int v = hexValue(c);
      if (v < 0) return false;
      nibbles[n++] = static_cast<std::uint8_t>(v);
    }
  }
  // All 38 characters before this one were non-NUL, so this index is still inside the text;
  // anything after the closing brace is refused.
  if (text[kGuidChars] != L'\0') return false;

  // Joins digits with the first as the highest: 0, 0, 1, F become 0x001F. Eight digits just fill
  // the 32 bits.
  auto take = [&](int first, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 4) | nibbles[first + i];
    return value;
  };
  // `out` is written only from here on, once the whole text has passed.
  out.Data1 = take(0, 8);
  out.Data2 = static_cast<std::uint16_t>(take(8, 4));
  out.Data3 = static_cast<std::uint16_t>(take(12, 4));
  for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<std::uint8_t>(take(16 + 2 * i, 2));
  return true;
}

// The caller frees the text with CoTaskMemFree; when memory runs out, *text is null.
HRESULT allocGuidText(REFGUID guid, LPOLESTR* text) {
  if (text == nullptr) return E_POINTER;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  formatGuid(guid, *text);
  return S_OK;
}

// Every failure except a null `guid` leaves GUID_NULL in the result, and a null text is told apart
// from a malformed one.
HRESULT parseGuidText(LPCOLESTR text, GUID* guid) {
  if (guid == nullptr) return E_POINTER;
  *guid = GUID_NULL;
  if (text == nullptr) return E_INVALIDARG;
  GUID parsed;
  if (!parseGuid(text, parsed)) return CO_E_CLASSSTRING;
  *guid = parsed;
  return S_OK;
}

}  // namespace

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) { return allocGuidText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return allocGuidText(iid, text); }

// Returns 39, counting the NUL, or 0 with the buffer untouched when it is null or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int maxChars) {
  if (buffer == nullptr || maxChars < kGuidChars + 1) return 0;
  formatGuid(guid, buffer);
  return kGuidChars + 1;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) { return parseGuidText(text, clsid); }
HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return parseGuidText(text, iid); }

namespace platform::detail {

std::wstring guidText(REFGUID guid) {
  OLECHAR buffer[kGuidChars + 1];
  formatGuid(guid, buffer);
  // The explicit length keeps the NUL out of the string.
  return std::wstring(buffer, kGuidChars);
}

}  // namespace platform::detail
