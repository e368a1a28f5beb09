// Parameter blocks: the block descriptor built from a tagged argument list,
// the per-parameter accessor hooks, and the block itself.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "hostsdk/references.h"
#include "hostsdk/rollups.h"
#include "hostsdk/strings.h"

typedef short ParamID;
typedef short BlockID;
class ClassDesc2;
class IParamBlock2;

// Parameter types.
enum ParamType2 { TYPE_FLOAT = 0, TYPE_INT = 1, TYPE_BOOL = 4, TYPE_ENUM = 45 };

// Tags of a descriptor's argument list. p_end ends each parameter and once
// more the whole list.
enum ParamTags : unsigned int {
  p_default = 0xc0000000u,
  p_range = 0xc0000002u,
  p_ui = 0xc0000003u,
  p_accessor = 0xc0000005u,
  p_end = 0xc0000400u,
};

// Block flags.
constexpr USHORT P_AUTO_CONSTRUCT = 0x0002;
constexpr USHORT P_AUTO_UI = 0x0004;
// Parameter flags.
constexpr int P_ANIMATABLE = 0x0001;

// One parameter value as the accessor sees it.
struct PB2Value {
  union {
    int i;
    float f;
  };
  PB2Value() : i(0) {}
};

// Hooks run on every read (Get) and every write (Set) of a parameter.
class HOSTSDK_API PBAccessor : public InterfaceServer {
 public:
  ~PBAccessor() override;
  virtual void Get(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t, Interval& valid) {
    (void)v; (void)owner; (void)id; (void)tabIndex; (void)t; (void)valid;
  }
  virtual void Set(PB2Value& v, ReferenceMaker* owner, ParamID id, int tabIndex, TimeValue t) {
    (void)v; (void)owner; (void)id; (void)tabIndex; (void)t;
  }
  virtual void TabChanged(int changeCode, void* tab, ReferenceMaker* owner, ParamID id, int tabIndex, int count) {
    (void)changeCode; (void)tab; (void)owner; (void)id; (void)tabIndex; (void)count;
  }
  virtual void DeleteThis() {}
  virtual BOOL KeyFrameAtTime(ReferenceMaker* owner, ParamID id, TimeValue t) {
    (void)owner; (void)id; (void)t;
    return FALSE;
  }
  virtual MSTR GetLocalName(ReferenceMaker* owner, ParamID id, int tabIndex) {
    (void)owner; (void)id; (void)tabIndex;
    return MSTR();
  }
};

// One argument of a descriptor's tagged list, captured with its kind so the
// list can be checked while it is parsed.
struct PBArg {
  enum Kind { Int, Float, Text, Accessor, UserDlgProc, Pointer } kind = Int;
  long long i = 0;
  double f = 0.0;
  const MCHAR* text = nullptr;
  PBAccessor* accessor = nullptr;
  ParamMap2UserDlgProc* dlgProc = nullptr;
  const void* ptr = nullptr;

  template <class T>
  static PBArg From(T v) {
    PBArg a;
    if constexpr (std::is_enum_v<T>) {
      a.kind = Int;
      a.i = static_cast<long long>(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_integral_v<T>) {
      a.kind = Int;
      a.i = static_cast<long long>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
      a.kind = Float;
      a.f = static_cast<double>(v);
    } else if constexpr (std::is_null_pointer_v<T>) {
      a.kind = Pointer;
    } else if constexpr (std::is_convertible_v<T, const MCHAR*>) {
      a.kind = Text;
      a.text = v;
    } else if constexpr (std::is_convertible_v<T, PBAccessor*>) {
      a.kind = Accessor;
      a.accessor = v;
    } else if constexpr (std::is_convertible_v<T, ParamMap2UserDlgProc*>) {
      a.kind = UserDlgProc;
      a.dlgProc = v;
    } else {
      static_assert(std::is_pointer_v<T>, "unsupported descriptor argument");
      a.kind = Pointer;
      a.ptr = v;
    }
    return a;
  }
};

// Reads a descriptor's tagged list front to back, checking the kind of every
// argument; any problem throws std::invalid_argument whose message starts
// with the reader's context (which descriptor, which entry). Shared by the
// block and interface descriptors.
class HOSTSDK_API PBArgReader {
 public:
  PBArgReader(const std::vector<PBArg>& args, std::string context);
  void SetContext(std::string context) { context_ = std::move(context); }

  bool AtEnd() const { return pos_ >= args_.size(); }
  // The next argument is a tag (an integer 0xc0000000 or above).
  bool NextIsTag() const;
  // Consumes the next argument when it is the integer v.
  bool TakeIf(long long v);

  int Int(const char* what);  // an integer within 32 signed bits
  long long Tag(const char* what);
  double Number(const char* what);  // an integer or a floating-point value
  const MCHAR* Text(const char* what);  // text; null passed as text gives ""
  PBAccessor* Accessor(const char* what);  // null allowed
  ParamMap2UserDlgProc* DlgProc(const char* what);  // null allowed

  [[noreturn]] void Fail(const std::string& problem) const;
  // Wide text for a message (characters outside ASCII become '?').
  static std::string Narrow(const MCHAR* text);

 private:
  const PBArg& next(const char* what, PBArg::Kind kind);
  const std::vector<PBArg>& args_;
  size_t pos_ = 0;
  std::string context_;
};

// A parameter as its declaration in the descriptor gives it.
struct HOSTSDK_API ParamDef {
  ParamID ID = -1;
  MSTR int_name;
  ParamType2 type = TYPE_INT;
  int flags = 0;
  StringResID local_name = 0;
  int def = 0;
  bool has_range = false;
  int range_low = 0;
  int range_high = 0;
  PBAccessor* accessor = nullptr;
  // Rollup binding (p_ui): control type, control ids (combo box; check box;
  // edit box then spinner), combo items' string ids, spinner edit type and scale.
  bool has_ui = false;
  ControlType2 ctrl_type = TYPE_SPINNER;
  std::vector<int> ctrl_IDs;
  std::vector<StringResID> item_strings;
  int edit_type = 0;
  float scale = 1.0f;
};

// A block descriptor, built from a tagged argument list:
//   ParamBlockDesc2(id, internal name, local name id, class descriptor, flags,
//       [ref no]                                          if P_AUTO_CONSTRUCT
//       [dialog id, title id, test flags, rollup flags, user dialog proc]  if P_AUTO_UI
//       then per parameter: id, internal name, type, flags, local name id,
//           tags (p_accessor, p_range, p_default, p_ui ...), p_end
//       and p_end to close the list.
// The descriptor registers itself with its class descriptor. A malformed
// list (an unknown tag, a missing p_end, arguments of the wrong kind) throws
// std::invalid_argument naming the parameter; nothing is read past the list.
class HOSTSDK_API ParamBlockDesc2 {
 public:
  template <class... Args>
  ParamBlockDesc2(BlockID id, const MCHAR* intName, StringResID localName, ClassDesc2* classDesc,
                  USHORT blockFlags, Args... args)
      : ParamBlockDesc2(id, intName, localName, classDesc, blockFlags, std::vector<PBArg>{PBArg::From(args)...}) {}
  ParamBlockDesc2(BlockID id, const MCHAR* intName, StringResID localName, ClassDesc2* cd, USHORT flags,
                  const std::vector<PBArg>& args);
  ~ParamBlockDesc2();
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  BlockID ID;
  MSTR int_name;
  StringResID local_name;
  ClassDesc2* cd;
  USHORT flags;
  int ref_no = 0;
  // Rollup fields (P_AUTO_UI).
  int dlg_template = 0;
  StringResID title = 0;
  int test_flags = 0;
  int rollup_flags = 0;
  ParamMap2UserDlgProc* dlgProc = nullptr;

  int Count() const { return static_cast<int>(params_.size()); }
  const ParamDef& GetParamDef(int index) const { return params_[static_cast<size_t>(index)]; }
  // Index of a parameter by id or internal name; -1 when there is none.
  int IDtoIndex(ParamID id) const;
  int NameToIndex(const MCHAR* name) const;
  const ParamDef* GetParamDefByID(ParamID id) const;
  // Redraws the rollup controls of a parameter in every open map.
  void InvalidateUI(ParamID id = -1, int tabIndex = -1);

 private:
  std::vector<ParamDef> params_;
};

// A block of parameter values owned, through the reference system, by the
// object that references it.
class HOSTSDK_API IParamBlock2 : public ReferenceTarget {
 public:
  ~IParamBlock2() override;
  // The value after the parameter's accessor has seen it.
  virtual int GetInt(ParamID id, TimeValue t = 0, int tab = 0) = 0;
  // Stores v (after the accessor's set hook) and notifies dependents.
  virtual BOOL SetValue(ParamID id, TimeValue t, int v, int tab = 0) = 0;
  // Narrows valid to the span around t over which the values stay constant.
  virtual void GetValidity(TimeValue t, Interval& valid) = 0;
  virtual ParamID LastNotifyParamID() = 0;
  virtual ParamBlockDesc2* GetDesc() { return nullptr; }
  virtual BlockID ID() { return GetDesc() ? GetDesc()->ID : BlockID(-1); }
  virtual ReferenceMaker* GetOwner() { return nullptr; }
  // Back to the defaults (one parameter, or all with -1), through the set
  // hooks when callSetHandlers is set.
  virtual void ResetAll(BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE) { (void)updateUI; (void)callSetHandlers; }
};

// Builds a block from its descriptor with default values, owned by owner.
HOSTSDK_API IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner);
// The host's class id for parameter blocks in saved data.
constexpr Class_ID PARAMBLOCK2_CLASS_ID(0x50420002, 0x00000001);
// The host's super class id of parameter blocks.
constexpr SClass_ID PARAMETER_BLOCK2_CLASS_ID = 0x82;
