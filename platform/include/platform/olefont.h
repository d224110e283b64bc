// SPDX-License-Identifier: LGPL-2.1-or-later
// OLE font objects: a font described by name, size in points and style, that hands out a
// drawing-surface font handle (HFONT) for it. Sizes map to pixels at 96 dots per inch.
#pragma once

#include <platform/export.h>
#include <platform/gdi.h>
#include <platform/unknown.h>

ORVEX_PUBLIC_BEGIN

ORVEX_DEFINE_GUID(IID_IFont, 0xBEF6E002, 0xA874, 0x101A, 0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);
ORVEX_DEFINE_GUID(IID_IFontDisp, 0xBEF6E003, 0xA874, 0x101A, 0x8B, 0xBA, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);

// A currency value: the number times 10000 (font sizes in points).
struct CY {
  LONGLONG int64;
};

struct FONTDESC {
  UINT cbSizeofstruct;  // 32, the size the structure has on 32-bit systems, or sizeof(FONTDESC)
  LPOLESTR lpstrName;   // the face name (a BSTR or plain wide string), not kept
  CY cySize;            // points x 10000
  SHORT sWeight;        // 400 normal, 700 bold
  SHORT sCharset;
  BOOL fItalic;
  BOOL fUnderline;
  BOOL fStrikethrough;
};

struct IFont : IUnknown {
  ORVEX_INTERFACE(IFont, IUnknown)
  // The face name as a new BSTR (SysFreeString). E_POINTER for null.
  virtual HRESULT get_Name(BSTR* name) = 0;
  // E_INVALIDARG for a null or empty name.
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Size(CY* size) = 0;
  // E_INVALIDARG for a size that is not positive.
  virtual HRESULT put_Size(CY size) = 0;
  virtual HRESULT get_Bold(BOOL* bold) = 0;
  virtual HRESULT put_Bold(BOOL bold) = 0;
  virtual HRESULT get_Italic(BOOL* italic) = 0;
  virtual HRESULT put_Italic(BOOL italic) = 0;
  virtual HRESULT get_Weight(SHORT* weight) = 0;
  virtual HRESULT put_Weight(SHORT weight) = 0;
  // The font handle for the current description, made on first use and owned by the font
  // object (never DeleteObject it). A handle stays valid while the object lives; after a
  // change of name, size or style a new one is made, and an older one that is locked
  // (AddRefHfont) stays valid until it is unlocked. E_FAIL when no face can be loaded.
  virtual HRESULT get_hFont(HFONT* font) = 0;
  // Locks and unlocks a handle this object gave out; E_INVALIDARG for any other handle or,
  // for ReleaseHfont, one that is not locked.
  virtual HRESULT AddRefHfont(HFONT font) = 0;
  virtual HRESULT ReleaseHfont(HFONT font) = 0;
};

// The automation face of the same object (this platform has no automation: QueryInterface
// only).
struct IFontDisp : IUnknown {
  ORVEX_INTERFACE(IFontDisp, IUnknown)
};

// A new font object for `desc`, answered for `riid` (IID_IFont, IID_IFontDisp or
// IID_IUnknown) in *object. E_POINTER for null pointers, E_INVALIDARG for a wrong structure
// size, an empty name or a size that is not positive, E_NOINTERFACE for another riid.
HRESULT OleCreateFontIndirect(const FONTDESC* desc, REFIID riid, void** object);

ORVEX_PUBLIC_END
