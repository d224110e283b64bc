// SPDX-License-Identifier: LGPL-2.1-or-later
// Component-object services: initialisation, creation by class identifier, the task
// allocator, BSTR and VARIANT, and the text form of GUIDs.
#pragma once

#include <platform/export.h>
#include <platform/unknown.h>

ORVEX_PUBLIC_BEGIN

// Threading models accepted by CoInitializeEx. The platform has no apartments: every model
// is accepted and nothing needs undoing.
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
};

// Server contexts for CoCreateInstance; every class of the platform lives in-process.
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

// Does nothing and returns S_OK (S_FALSE when the thread already called it).
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
HRESULT CoInitialize(LPVOID reserved);
void CoUninitialize();

// Creates an object of a registered class (platform/registry.h) and asks it for `riid`.
// REGDB_E_CLASSNOTREG for an unknown class, CLASS_E_NOAGGREGATION when `outer` is given,
// E_POINTER for a null `ppv`, otherwise what the factory or QueryInterface answers.
// *ppv is null on failure.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, LPVOID* ppv);

// Task allocator: memory handed between the platform and its callers. Free accepts null.
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void CoTaskMemFree(LPVOID block);

namespace platform {
// Owns a block that a platform call handed out from the task allocator (a name, a list) and
// frees it on every way out of the scope, a throwing copy of its contents included.
template <class T>
class TaskMemory {
 public:
  TaskMemory() = default;
  ~TaskMemory() { CoTaskMemFree(block_); }
  TaskMemory(const TaskMemory&) = delete;
  TaskMemory& operator=(const TaskMemory&) = delete;
  // For the out-parameter of the call that allocates; frees what was held before.
  T** put() {
    CoTaskMemFree(block_);
    block_ = nullptr;
    return &block_;
  }
  T* get() const noexcept { return block_; }

 private:
  T* block_ = nullptr;
};
}  // namespace platform

// BSTR: wide text with its length stored before the first character and a terminating NUL.
// May hold embedded NULs. SysFreeString and SysStringLen accept null.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
UINT SysStringLen(BSTR text);      // characters
UINT SysStringByteLen(BSTR text);  // bytes of the characters, without the terminator

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
};

// A tagged value. VariantClear frees what it owns (a BSTR, an interface reference).
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    BYTE bVal;
    SHORT iVal;
    USHORT uiVal;
    signed char cVal;
    INT intVal;
    UINT uintVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;
    IUnknown* punkVal;
  };
};

void VariantInit(VARIANT* v);
// Frees the value and sets vt to VT_EMPTY. DISP_E_BADVARTYPE for an unknown type.
HRESULT VariantClear(VARIANT* v);
// Deep copy: a new BSTR, one more interface reference. `dest` is cleared first.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, allocated with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Writes the 38-character form and its NUL into `buffer`; returns the characters written
// including the NUL, or 0 when `maxChars` is below 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int maxChars);
// Parses the braced form (hexadecimal digits of either case). CO_E_CLASSSTRING for any
// other text, E_INVALIDARG for a null `text`, E_POINTER for a null `clsid`; never reads past
// the text's terminator.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

ORVEX_PUBLIC_END
