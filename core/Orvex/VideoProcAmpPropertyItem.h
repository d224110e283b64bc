// CVideoProcAmpPropertyItem: one image property of a device (IAMVideoProcAmp).
#pragma once

#include <Orvex/PropertyBase.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// Reading failures are error 45, writing failures error 46, each with the result code.
// Items of one device share its interface; an item keeps it alive on its own.
class CVideoProcAmpPropertyItem : public CPropertyBase {
  friend class CVideoCaptureDevice;

 public:
  CVideoProcAmpPropertyItem(const CVideoProcAmpPropertyItem& other);
  CVideoProcAmpPropertyItem& operator=(CVideoProcAmpPropertyItem& other);
  ~CVideoProcAmpPropertyItem() override;

  tCategory getCategoryID() const override;
  long getPropertyID() const override;
  // The enumerator's name ("VideoProcAmp_Brightness" ...); "Unknown" outside 0-9.
  std::string getPropertyName() const override;
  void getRange(long& min, long& max, long& delta, long& def, long& propFlags) const override;
  long getMinVal() const override;
  long getMaxVal() const override;
  long getDelta() const override;
  long getDefault() const override;
  long getPropertyFlagAv() const override;
  void setAutomatic() override;
  using CPropertyBase::setManual;
  void setManual(long value) override;
  bool isAutomatic() const override;
  bool isAutomaticAvailable() const override;
  long getValue() const override;
  void setValue(long value) override;
  void setFlags(long flags) override;
  long getFlags() const override;

 protected:
  CVideoProcAmpPropertyItem(smart_com<IAMVideoProcAmp> itf, VideoProcAmpProperty property);
  // True only when Get answers exactly S_OK.
  static bool isSupported(smart_com<IAMVideoProcAmp> itf, VideoProcAmpProperty property);

 private:
  struct Range {
    LONG min, max, delta, def, flags;
  };
  Range range(const char* message) const;
  void get(LONG& value, LONG& flags, const char* message) const;
  void set(LONG value, LONG flags, const char* message);

  smart_com<IAMVideoProcAmp> itf_;
  VideoProcAmpProperty property_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
