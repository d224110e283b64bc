// SPDX-License-Identifier: LGPL-2.1-or-later
// OleFont: the font object behind OleCreateFontIndirect. It keeps the description and makes
// drawing-surface fonts from it on demand; the handles it made die with it.
#include <platform/com.h>
#include <platform/comobject.h>
#include <platform/olefont.h>
#include <platform/sync.h>

#include "system/Utf8.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace platform {

namespace {

// The setters change only the description and retire the current handle; get_hFont builds the next
// one when it is asked for. A retired handle stays in handles_ while it is locked, so several may
// be alive at once. The one mutex guards all of this state.
class OleFont final : public ComObject<IFont, IFontDisp> {
 public:
  // The name is copied into a wstring, so the caller's FONTDESC need not outlive the call.
  explicit OleFont(const FONTDESC& d)
      : desc_{d.lpstrName, d.cySize, d.sWeight, d.sCharset, d.fItalic != 0, d.fUnderline != 0, d.fStrikethrough != 0} {}

  HRESULT get_Name(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *name = SysAllocString(desc_.name.c_str());
    // The string is a fresh copy that the caller frees with SysFreeString.
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT put_Name(BSTR name) override {
    if (name == nullptr || name[0] == 0) return E_INVALIDARG;
    return change(&Description::name, std::wstring(name));
  }
  HRESULT get_Size(CY* size) override {
    if (size == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *size = desc_.size;
    return S_OK;
  }
  HRESULT put_Size(CY size) override {
    if (size.int64 <= 0) return E_INVALIDARG;
    return change(&Description::size, size);
  }
  HRESULT get_Bold(BOOL* bold) override {
    if (bold == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *bold = desc_.weight >= 600 ? TRUE : FALSE;
    return S_OK;
  }
  // The flag is stored as a weight, so a finer one is lost: setting bold on a weight of 800 leaves
  // FW_BOLD.
  HRESULT put_Bold(BOOL bold) override { return put_Weight(bold != 0 ? FW_BOLD : FW_NORMAL); }
  HRESULT get_Italic(BOOL* italic) override {
    if (italic == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *italic = desc_.italic ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT put_Italic(BOOL italic) override { return change(&Description::italic, italic != 0); }
  HRESULT get_Weight(SHORT* weight) override {
    if (weight == nullptr) return E_POINTER;
    MutexLock lock(mutex_);
    *weight = desc_.weight;
    return S_OK;
  }
  HRESULT put_Weight(SHORT weight) override { return change(&Description::weight, weight); }

  HRESULT get_hFont(HFONT* font) override {
    if (font == nullptr) return E_POINTER;
    *font = nullptr;
    MutexLock lock(mutex_);
    if (current_ == nullptr) {
      // Size is a CY, counted in ten-thousandths of a point. 12 points is 120000, and 120000 /
      // 10000 * 96 / 72 = 16, so lfHeight becomes -16.
      LOGFONTA l{};
      // Points to pixels at 96 dpi, as the em height.
      l.lfHeight = -static_cast<LONG>(std::lround(static_cast<double>(desc_.size.int64) / 10000.0 * 96.0 / 72.0));
      // A tiny size rounds to 0, which FontFace::open would take as its default of 16 pixels; -1
      // keeps it at the smallest size.
      if (l.lfHeight == 0) l.lfHeight = -1;
      l.lfWeight = desc_.weight;
      l.lfItalic = desc_.italic ? 1 : 0;
      l.lfUnderline = desc_.underline ? 1 : 0;
      l.lfStrikeOut = desc_.strike ? 1 : 0;
      l.lfCharSet = static_cast<BYTE>(desc_.charset);
      const std::string face = text::toUtf8(desc_.name);
      // The structure is zeroed and the last byte is left alone, so a name that is too long is cut
      // but still ends in a zero.
      std::strncpy(l.lfFaceName, face.c_str(), LF_FACESIZE - 1);
      // This takes the drawing surface's lock while mutex_ is held. The surface never calls back
      // into this class, so the two locks are taken in one order only.
      current_ = CreateFontIndirectA(&l);
      if (current_ == nullptr) return E_FAIL;
      // The new handle starts with no locks: get_hFont does not add one, and the font object keeps
      // ownership. A caller that needs the handle to survive a property change must call
      // AddRefHfont.
      handles_[current_] = 0;
    }
    *font = current_;
    return S_OK;
  }

  HRESULT AddRefHfont(HFONT font) override {
    MutexLock lock(mutex_);
    // Handles this object did not make are refused, as are ones it has already dropped.
    auto it = handles_.find(font);
    if (it == handles_.end()) return E_INVALIDARG;
    ++it->second;
    return S_OK;
  }

  HRESULT ReleaseHfont(HFONT font) override {
    MutexLock lock(mutex_);
    auto it = handles_.find(font);
    if (it == handles_.end() || it->second == 0) return E_INVALIDARG;
    // The last release deletes a handle only if it has been retired. The current one stays at 0
    // locks, ready for the next get_hFont.
    if (--it->second == 0 && font != current_) {
      DeleteObject(font);
      handles_.erase(it);
    }
    return S_OK;
  }

 protected:
  ~OleFont() override {
    MutexLock lock(mutex_);
    for (auto& [font, locks] : handles_) DeleteObject(font);  // fails (and keeps it) only while selected
  }

 private:
  struct Description {
    std::wstring name;
    CY size;
    SHORT weight;
    SHORT charset;
    bool italic;
    bool underline;
    bool strike;
  };

  // Sets one part of the description; a handle made from the old one is not handed out again.
  template <class T>
  HRESULT change(T Description::*part, T value) ORVEX_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    desc_.*part = std::move(value);
    changed();
    return S_OK;
  }

  // The next get_hFont makes a new handle; the old one goes now unless it is locked.
  void changed() ORVEX_REQUIRES(mutex_) {
    if (current_ == nullptr) return;
    // An unlocked handle goes at once. A locked one stays in the map, so after AddRefHfont and
    // put_Size the old handle works until its ReleaseHfont deletes it.
    if (auto it = handles_.find(current_); it != handles_.end() && it->second == 0) {
      DeleteObject(current_);
      handles_.erase(it);
    }
    current_ = nullptr;
  }

  Mutex mutex_;
  Description desc_ ORVEX_GUARDED_BY(mutex_);
  HFONT current_ ORVEX_GUARDED_BY(mutex_) = nullptr;
  std::map<HFONT, int> handles_ ORVEX_GUARDED_BY(mutex_);  // handle -> locks
};

}  // namespace

}  // namespace platform

HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (desc == nullptr) return E_POINTER;
  // The name and size follow the same rules as put_Name and put_Size, so a font never starts with
  // a description its setters would refuse.
  if ((desc->cbSizeofstruct != 32 && desc->cbSizeofstruct != sizeof(FONTDESC)) || desc->lpstrName == nullptr ||
      desc->lpstrName[0] == 0 || desc->cySize.int64 <= 0)
    return E_INVALIDARG;
  platform::ComPtr<platform::OleFont> font = platform::makeComObject<platform::OleFont>(*desc);
  // The local pointer gives up its reference on return. If the interface is not supported the font
  // dies here; otherwise the caller's reference keeps it.
  return font->QueryInterface(riid, object);
}
