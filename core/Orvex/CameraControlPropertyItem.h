// CCameraControlPropertyItem: one camera property of a device (IAMCameraControl).
#pragma once

#include <Orvex/PropertyBase.h>
#include <Orvex/smart_com.h>

#include <platform/devicecontrol.h>
#include <platform/export.h>

ORVEX_PUBLIC_BEGIN

namespace Orvex {

class CVideoCaptureDevice;

// Reading failures are error 43, writing failures error 44, each with the result code.
// Items of one device share its interface; an item keeps it alive on its own.
class CCameraControlPropertyItem : public CPropertyBase {
  friend class CVideoCaptureDevice;

 public:
  CCameraControlPropertyItem(const CCameraControlPropertyItem& other);
  CCameraControlPropertyItem& operator=(CCameraControlPropertyItem& other);
  ~CCameraControlPropertyItem() override;

  tCategory getCategoryID() const override;
  long getPropertyID() const override;
  // The enumerator's name ("CameraControl_Pan" ...); "Unknown" outside 0-6.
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
  CCameraControlPropertyItem(const smart_com<IAMCameraControl>& itf, CameraControlProperty property);
  // True only when Get answers exactly S_OK.
  static bool isSupported(smart_com<IAMCameraControl> itf, CameraControlProperty property);

 private:
  struct Range {
    LONG min, max, delta, def, flags;
  };
  Range range(const char* message) const;
  void get(LONG& value, LONG& flags, const char* message) const;
  void set(LONG value, LONG flags, const char* message);

  smart_com<IAMCameraControl> itf_;
  CameraControlProperty property_;
};

}  // namespace Orvex

ORVEX_PUBLIC_END
