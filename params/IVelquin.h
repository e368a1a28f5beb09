// The texture's scripting interface: infoType, wrapMode and coordSys as
// enumeration-typed properties, read and written through the parameter block.
#pragma once

#include "hostsdk/fpublish.h"

constexpr Interface_ID VELQUIN_INTERFACE(0x51340541, 0x43526a26);

// A mixin: the texture class derives from it and implements the six
// functions; scripts reach them through Invoke and the dispatch below.
class IVelquin : public FPMixinInterface {
 public:
  // Function ids: getter and setter of each property.
  enum : FunctionID {
    kGetInfoType = 0,
    kSetInfoType = 1,
    kGetWrapMode = 2,
    kSetWrapMode = 3,
    kGetCoordSys = 4,
    kSetCoordSys = 5,
  };
  // Enumeration ids of the three properties.
  enum : int {
    kInfoTypeEnum = 0,
    kWrapModeEnum = 1,
    kCoordSysEnum = 2,
  };

  // VELQUIN_INTERFACE gives this view; everything else is the mixin lookup.
  // The texture answers with the same function through both of its views.
  BaseInterface* GetInterface(Interface_ID id) override;
  FPInterfaceDesc* GetDesc() override;

  virtual int GetInfoType() = 0;
  virtual BOOL SetInfoType(int infoType) = 0;
  virtual int GetWrapMode() = 0;
  virtual BOOL SetWrapMode(int wrapMode) = 0;
  virtual int GetCoordSys() = 0;
  virtual BOOL SetCoordSys(int coordSys) = 0;

 protected:
  // Properties are read and written at time 0 whatever t is: the
  // parameters are not animatable, so every time gives the same value.
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) override;
};
