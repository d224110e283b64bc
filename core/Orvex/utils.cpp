// SPDX-License-Identifier: LGPL-2.1-or-later
#include <Orvex/utils.h>

#include <Orvex/OrvexException.h>

#include <platform/capture.h>
#include <platform/com.h>
#include <platform/errors.h>
#include <platform/system.h>
#include <platform/version.h>

#include <climits>
#include <cwchar>
#include <vector>

namespace Orvex {

// Converts text between wide and narrow form through the C locale, writes narrow text, GUIDs and
// 64-bit integers to wide streams, and asks the platform for error texts, module paths, version
// records and property pages. The converters that return by value delegate to the overloads with
// an output parameter, and the stream operators for narrow text reuse the same conversion.
// Platform lookups that fail yield an empty text, whereas callPropertyPage reports failure by
// throwing. The functions keep no state of their own between calls.
std::string strWCharToString(const std::wstring& text) {
  std::string out;
  return strWCharToString(text, out);
}

// Converts one character at a time so that a character the locale cannot represent costs
// only that character, not the whole text.
std::string& strWCharToString(const std::wstring& text, std::string& out) {
  // Building in a local leaves out unchanged if an allocation throws halfway.
  std::string result;
  result.reserve(text.size());
  std::mbstate_t state{};
  // MB_LEN_MAX bounds what wcrtomb can write for one character in any supported locale.
  char buffer[MB_LEN_MAX];
  for (wchar_t c : text) {
    if (c == L'\0') break;
    std::size_t n = std::wcrtomb(buffer, c, &state);  // NOLINT(concurrency-mt-unsafe): own state, thread-safe
    if (n == static_cast<std::size_t>(-1)) {
      result.push_back('?');
      // The state is unspecified after a failed conversion, so the next character starts from a
      // fresh one.
      state = std::mbstate_t{};
    } else {
      result.append(buffer, n);
    }
  }
  out = std::move(result);
  return out;
}

std::wstring strStringToWChar(const std::string& text) {
  std::wstring out;
  return strStringToWChar(text, out);
}

std::wstring& strStringToWChar(const std::string& text, std::wstring& out) {
  std::wstring result;
  result.reserve(text.size());
  std::mbstate_t state{};
  const char* p = text.c_str();  // ends the conversion at the first NUL
  std::size_t left = std::char_traits<char>::length(p);
  while (left > 0) {
    wchar_t c = 0;
    std::size_t n = std::mbrtowc(&c, p, left, &state);  // NOLINT(concurrency-mt-unsafe): own state, thread-safe
    // -1 is an invalid sequence and -2 one cut off by the end of the text. Both cost a single
    // byte, so decoding can resume at the next one: in UTF-8 the bytes 41 FF 42 give "A?B".
    if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      result.push_back(L'?');
      state = std::mbstate_t{};
      n = 1;
    } else if (n == 0) {
      break;
    } else {
      result.push_back(c);
    }
    p += n;
    left -= n;
  }
  out = std::move(result);
  return out;
}

std::wstring strGUID(const GUID& id) {
  // StringFromCLSID allocates the text with the COM task allocator, so it is received in a holder
  // and copied into result.
  platform::TaskMemory<OLECHAR> text;
  std::wstring result;
  if (SUCCEEDED(StringFromCLSID(id, text.put())) && text.get() != nullptr) result = text.get();
  return result;
}

std::wostream& operator<<(std::wostream& os, const std::string& text) {
  os << strStringToWChar(text);
  return os;
}

std::wostream& operator<<(std::wostream& os, const char* text) {
  // Building a std::string from a null pointer is undefined, so null has to leave before that.
  if (text == nullptr) return os;
  return Orvex::operator<<(os, std::string(text));
}

std::wostream& operator<<(std::wostream& os, const GUID& id) {
  os << strGUID(id);
  return os;
}

std::wostream& writeInt64(std::wostream& os, __int64 value) {
  // Built by hand: independent of the stream's flags and locale, and correct for INT64_MIN.
  wchar_t digits[32];
  // Digits are filled in from the end towards the front, and pos marks the first character in use.
  // The longest value needs 19 digits, a sign and the terminator, 21 of the 32 places.
  int pos = 31;
  digits[pos] = L'\0';
  // Negating in unsigned arithmetic avoids signed overflow: -5 wraps to 2^64 - 5, and 0 minus that
  // is 5. INT64_MIN gives 2^63, which no signed 64-bit value can hold.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // The test comes last so that zero still produces one digit.
  do {
    digits[--pos] = static_cast<wchar_t>(L'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--pos] = L'-';
  os << std::wstring(digits + pos);
  return os;
}

std::string getCOMMessage(HRESULT hr) {
  // The zeroed buffer reads as an empty text when no message is written.
  char buffer[256] = {};
  AMGetErrorTextA(hr, buffer, sizeof buffer);
  return std::string(buffer);
}

std::wstring getOrvexModuleFileName() {
  HMODULE module = nullptr;
  // The function's own address selects the module that contains it, not the executable. The
  // reference count stays unchanged, so the handle needs no release.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&getOrvexModuleFileName), &module)) {
    return std::wstring();
  }
  // Linux paths may be far longer than the Windows limit of 260; take the platform's maximum.
  std::vector<wchar_t> buffer(4096, L'\0');
  DWORD n = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n == 0) return std::wstring();
  // Construction from the pointer stops at the terminator, so the result has the path's length and
  // not the buffer's 4096.
  return std::wstring(buffer.data());
}

std::wstring getOrvexModuleDirectory() {
  std::wstring path = getOrvexModuleFileName();
  // With an empty path, size() - 1 below would wrap around to a huge index.
  if (path.empty()) return path;
  // Scans back for the last separator; a path without one keeps its first character.
  std::size_t i = path.size() - 1;
  while (i > 0 && path[i] != L'/') --i;
  // For "/opt/lib/liborvex.so" the scan stops at i = 8, and nine characters give "/opt/lib/".
  return path.substr(0, i + 1);
}

std::wstring dumpDLLVersion(const std::wstring& path) {
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
  if (size == 0) return std::wstring();
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path.c_str(), handle, size, block.data())) return std::wstring();
  LPVOID fixed = nullptr;
  UINT length = 0;
  // The root block is the fixed version record. The returned pointer points into block, which must
  // therefore outlive its use.
  if (!VerQueryValueW(block.data(), L"\\", &fixed, &length) || length == 0 || fixed == nullptr) {
    return std::wstring();
  }
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(fixed);
  return std::to_wstring(HIWORD(info->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionMS)) + L"." +
         std::to_wstring(HIWORD(info->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(info->dwFileVersionLS));
}

bool hasPropertyPage(const smart_com<IUnknown>& object) {
  if (object.isNull()) return false;
  smart_com<ISpecifyPropertyPages> pages;
  if (object->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()) != S_OK || pages.isNull()) return false;
  // Zeroed so that pElems is null if GetPages fills nothing in; CoTaskMemFree accepts null.
  CAUUID list{};
  const bool any = pages->GetPages(&list) == S_OK && list.cElems > 0;
  CoTaskMemFree(list.pElems);
  return any;
}

void callPropertyPage(const smart_com<IUnknown>& object, HWND parent) {
  smart_com<ISpecifyPropertyPages> pages;
  if (object.isNull() || object->QueryInterface(IID_ISpecifyPropertyPages, pages.putVoid()) != S_OK || pages.isNull()) {
    throw COrvexException("failed to call PropertyPage", __FILE__, __LINE__);
  }
  CAUUID list{};
  if (pages->GetPages(&list) != S_OK || list.cElems == 0) {
    // The throw skips the release further down, so the list is freed here first.
    CoTaskMemFree(list.pElems);
    throw COrvexException("failed to initialize PropertyPage", __FILE__, __LINE__);
  }
  IUnknown* objects[1] = {object.get()};
  const HRESULT hr =
      OleCreatePropertyFrame(parent, 30, 30, nullptr, 1, objects, list.cElems, list.pElems, 0, 0, nullptr);
  // Freed before the result is tested, so success and failure both release the list.
  CoTaskMemFree(list.pElems);
  if (FAILED(hr)) throw COrvexException("failed to initialize PropertyPage", __FILE__, __LINE__);
}

}  // namespace Orvex
