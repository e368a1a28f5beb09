// Function publishing: interfaces that objects publish to the scripting
// language, described by interface descriptors with properties and
// enumerations, and invoked by function id.
#pragma once

#include <vector>

#include "hostsdk/interface.h"
#include "hostsdk/paramblock.h"
#include "hostsdk/strings.h"

class ClassDesc;
class FPInterfaceDesc;

typedef short FunctionID;
typedef int FPStatus;
constexpr FPStatus FPS_OK = 1;
constexpr FPStatus FPS_NO_SUCH_FUNCTION = -1;
constexpr FunctionID FP_NO_FUNCTION = -1;

// Interface descriptor flags.
constexpr USHORT FP_ACTIONS = 0x0001;
constexpr USHORT FP_MIXIN = 0x0002;

// Tags of an interface descriptor's argument list (it ends with p_end).
enum FPTags : unsigned int {
  properties = 0xc0000401u,
  enums = 0xc0000402u,
};

// The message host arrays give when an index is out of bounds.
#define HOST_ARRAY_INDEX_MESSAGE L"Argument index out of bounds, passed into a HostSDK::Array::operator[]"

// A value passed to or returned from a published function.
struct FPValue {
  int type = TYPE_INT;
  union {
    int i;
    float f;
  };
  FPValue() : i(0) {}
  FPValue(int t, int v) : type(t), i(v) {}
  void Load(int t, int v) { type = t; i = v; }
};

// The arguments of a published function call. Indexing past the end throws
// OutOfRangeException, as every host array does.
class HOSTSDK_API FPParams {
 public:
  FPParams() = default;
  int Count() const { return static_cast<int>(params_.size()); }
  void Append(const FPValue& v) { params_.push_back(v); }
  FPValue& operator[](int i);
  const FPValue& operator[](int i) const;

 private:
  std::vector<FPValue> params_;
};

class HOSTSDK_API FPInterface : public BaseInterface {
 public:
  ~FPInterface() override;
  virtual FPInterfaceDesc* GetDesc() = 0;
  // The descriptor's id.
  Interface_ID GetID() override;
  // This interface for FPINTERFACE_ID and its own id, else the base lookup.
  BaseInterface* GetInterface(Interface_ID id) override;

  virtual FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params = nullptr);
  // The forms without a time call at time 0.
  virtual FPStatus Invoke(FunctionID fid, FPValue& result, FPParams* params = nullptr);
  virtual FPStatus Invoke(FunctionID fid, FPParams* params = nullptr);

 protected:
  virtual FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p);
};

// An interface implemented by the object itself (a base of its class).
class HOSTSDK_API FPMixinInterface : public FPInterface {
 public:
  FPMixinInterface();
  // Tells each notification callback still registered, once, that the
  // interface is going away, and releases them.
  ~FPMixinInterface() override;
  // (0, 3) and (0, 2): this interface; (0, 4): its descriptor; otherwise the
  // base-interface lookup.
  BaseInterface* GetInterface(Interface_ID id) override;

  typedef void (*NotifyCallback)(FPMixinInterface* fpi, void* param);
  void RegisterNotifyCallback(NotifyCallback cb, void* param);
  void UnRegisterNotifyCallback(NotifyCallback cb, void* param);
  int NumNotifyCallbacks() const { return static_cast<int>(callbacks_.size()); }

 private:
  struct Callback { NotifyCallback cb; void* param; };
  std::vector<Callback> callbacks_;
};

// A published read-write property: getter and setter function ids.
struct FPPropDef {
  FunctionID getter_ID = FP_NO_FUNCTION;
  FunctionID setter_ID = FP_NO_FUNCTION;
  MSTR internal_name;
  StringResID description = 0;
  int type = TYPE_INT;
  int enumID = -1;  // for TYPE_ENUM
};

struct FPEnumItem {
  MSTR name;
  int code = 0;
};

struct FPEnum {
  int ID = -1;
  std::vector<FPEnumItem> items;
};

// An interface descriptor, built from a tagged argument list:
//   FPInterfaceDesc(id, internal name, description id, class descriptor, flags,
//       [functions ...]
//       properties, then per property: getter id, setter id, name,
//           description id, type, and for TYPE_ENUM its enumeration id
//       enums, then per enumeration: id, item count, then name and value per item
//       p_end)
// A malformed list throws std::invalid_argument; nothing is read past it.
class HOSTSDK_API FPInterfaceDesc : public FPInterface {
 public:
  template <class... Args>
  FPInterfaceDesc(Interface_ID id, const MCHAR* intName, StringResID descr, ClassDesc* classDesc, ULONG descFlags,
                  Args... args)
      : FPInterfaceDesc(id, intName, descr, classDesc, descFlags, std::vector<PBArg>{PBArg::From(args)...}) {}
  FPInterfaceDesc(Interface_ID id, const MCHAR* intName, StringResID descr, ClassDesc* cd, ULONG flags,
                  const std::vector<PBArg>& args);
  ~FPInterfaceDesc() override;

  Interface_ID ID;
  MSTR internal_name;
  StringResID description;
  ClassDesc* cd;
  USHORT flags;
  std::vector<FPPropDef> props;
  std::vector<FPEnum> enumerations;

  FPInterfaceDesc* GetDesc() override { return this; }
  const FPPropDef* FindProperty(const MCHAR* name) const;
  const FPEnum* FindEnum(int enumID) const;
};
