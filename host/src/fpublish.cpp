// Function publishing: argument lists, invocation of published interfaces,
// the mixin lookup, and interface descriptors parsed from their tagged lists.
#include "hostsdk/fpublish.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "hostsdk/classdesc.h"

// FPParams

FPValue& FPParams::operator[](int i) {
  // The check comes before the cast, which would turn a negative index into a huge one. The
  // returned reference points into params_ and lasts only while that storage stays put.
  if (i < 0 || i >= Count()) throw OutOfRangeException(HOST_ARRAY_INDEX_MESSAGE);
  return params_[static_cast<size_t>(i)];
}

const FPValue& FPParams::operator[](int i) const {
  if (i < 0 || i >= Count()) throw OutOfRangeException(HOST_ARRAY_INDEX_MESSAGE);
  return params_[static_cast<size_t>(i)];
}

// FPInterface

FPInterface::~FPInterface() = default;

// An interface without a descriptor reports a default-constructed id, so callers need not test for
// one.
Interface_ID FPInterface::GetID() {
  FPInterfaceDesc* desc = GetDesc();
  return desc ? desc->ID : Interface_ID();
}

// Answers for the function-publishing id itself; other ids go to BaseInterface, which compares
// them with GetID() and BASEINTERFACE_ID.
BaseInterface* FPInterface::GetInterface(Interface_ID id) {
  if (id == FPINTERFACE_ID) return this;
  return BaseInterface::GetInterface(id);
}

// The two shorter overloads end up here, which leaves _dispatch_fn as the single place where a
// call is carried out.
FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) {
  return _dispatch_fn(fid, t, result, params);
}

// For callers without a time: the function is run at time 0.
FPStatus FPInterface::Invoke(FunctionID fid, FPValue& result, FPParams* params) {
  return Invoke(fid, 0, result, params);
}

// The result goes into a local value and is dropped; only the status reaches the caller.
FPStatus FPInterface::Invoke(FunctionID fid, FPParams* params) {
  FPValue ignored;
  return Invoke(fid, 0, ignored, params);
}

// The default dispatcher knows no functions. It refuses whatever id it gets and leaves result as
// the caller set it.
FPStatus FPInterface::_dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* p) {
  (void)fid;
  (void)t;
  (void)result;
  (void)p;
  return FPS_NO_SUCH_FUNCTION;
}

// FPMixinInterface

FPMixinInterface::FPMixinInterface() = default;

FPMixinInterface::~FPMixinInterface() {
  // Each callback hears once that the interface is going away.
  const std::vector<Callback> callbacks = std::move(callbacks_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly. A callback that
  // unregisters while it is being told then changes this empty list and not the one being walked.
  callbacks_.clear();
  for (const Callback& c : callbacks) c.cb(this, c.param);
}

// Both the mixin id and the plain function-publishing id lead to this object. The descriptor id
// leads to GetDesc(), whose result may be null.
BaseInterface* FPMixinInterface::GetInterface(Interface_ID id) {
  if (id == FPMIXININTERFACE_ID || id == FPINTERFACE_ID) return this;
  if (id == FPINTERFACEDESC_ID) return GetDesc();
  return BaseInterface::GetInterface(id);
}

// A registration is the pair of function and parameter. The same function may be listed with
// several parameters, but repeating a pair changes nothing, so the destructor calls it once.
void FPMixinInterface::RegisterNotifyCallback(NotifyCallback cb, void* param) {
  if (!cb) return;
  for (const Callback& c : callbacks_) {
    if (c.cb == cb && c.param == param) return;
  }
  callbacks_.push_back({cb, param});
}

// Both parts of the pair must match. A pair that was not registered is ignored.
void FPMixinInterface::UnRegisterNotifyCallback(NotifyCallback cb, void* param) {
  callbacks_.erase(std::remove_if(callbacks_.begin(), callbacks_.end(),
                                  [cb, param](const Callback& c) { return c.cb == cb && c.param == param; }),
                   callbacks_.end());
}

// FPInterfaceDesc

namespace {

FunctionID functionId(PBArgReader& r, const char* what) {
  const int id = r.Int(what);
  // Checked before the cast narrows the value: 40000 is outside the range and is reported with its
  // name, instead of turning into some other id.
  if (id < -32768 || id > 32767) r.Fail(std::string(what) + " " + std::to_string(id) + " does not fit a FunctionID");
  return static_cast<FunctionID>(id);
}

// One property: getter id, setter id, name, description id, type, and for
// TYPE_ENUM the enumeration id.
FPPropDef parseProperty(PBArgReader& r, const std::string& iface, size_t index) {
  // Until the name has been read, messages can only give the position, counted from 1: index 0 is
  // "property 1".
  r.SetContext(iface + ", property " + std::to_string(index + 1));
  FPPropDef prop;
  prop.getter_ID = functionId(r, "getter function id");
  prop.setter_ID = functionId(r, "setter function id");
  prop.internal_name = r.Text("property name");
  r.SetContext(iface + ", property \"" + PBArgReader::Narrow(prop.internal_name.data()) + "\"");
  if (prop.internal_name.Length() == 0) r.Fail("the property has no name");
  prop.description = r.Int("description string id");
  prop.type = r.Int("value type");
  // This argument is present only for TYPE_ENUM. Reading it for another type, or leaving it unread
  // here, would shift every property that follows.
  if (prop.type == TYPE_ENUM) prop.enumID = r.Int("enumeration id");
  return prop;
}

// One enumeration: id, item count, then name and value per item.
FPEnum parseEnum(PBArgReader& r, const std::string& iface) {
  r.SetContext(iface + ", enumerations");
  FPEnum e;
  e.ID = r.Int("enumeration id");
  r.SetContext(iface + ", enumeration " + std::to_string(e.ID));
  const int count = r.Int("item count");
  // A negative count would skip the loop and pass as an empty enumeration, so it is reported. Zero
  // items are accepted.
  if (count < 0) r.Fail("item count " + std::to_string(count) + " is negative");
  for (int k = 0; k < count; ++k) {
    FPEnumItem item;
    item.name = r.Text("item name");
    if (item.name.Length() == 0) r.Fail("item " + std::to_string(k + 1) + " has no name");
    item.code = r.Int("item value");
    e.items.push_back(item);
  }
  return e;
}

}  // namespace

// Works in three steps: reads the tagged list up to p_end, checks the entries against each other,
// then registers with the class. The flags are narrowed to a USHORT.
FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const MCHAR* intName, StringResID descr, ClassDesc* classDesc,
                                 ULONG descFlags, const std::vector<PBArg>& args)
    : ID(id), internal_name(intName), description(descr), cd(classDesc), flags(static_cast<USHORT>(descFlags)) {
  const std::string iface = "interface \"" + PBArgReader::Narrow(internal_name.data()) + "\"";
  PBArgReader r(args, iface);
  for (;;) {
    r.SetContext(iface);
    if (r.AtEnd()) r.Fail("the list ends without p_end");
    // A section runs until the next tag, so sections may come in either order and more than once;
    // entries are added to those already read.
    const long long tag = r.Tag("a tag (properties, enums or p_end)");
    if (tag == p_end) break;
    if (tag == properties) {
      while (!r.AtEnd() && !r.NextIsTag()) props.push_back(parseProperty(r, iface, props.size()));
    } else if (tag == enums) {
      while (!r.AtEnd() && !r.NextIsTag()) enumerations.push_back(parseEnum(r, iface));
    } else {
      char text[32];
      std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(tag));
      r.Fail(std::string("unknown tag ") + text + " (published functions are not supported)");
    }
  }
  // The parsers leave their own context behind. It is set back so that the remaining messages name
  // the interface and not its last property.
  r.SetContext(iface);
  if (!r.AtEnd()) r.Fail("arguments follow the closing p_end");

  // Each enumeration is compared with the earlier ones only, which covers every pair once. A
  // duplicate id would hide the later entry from FindEnum.
  for (size_t i = 0; i < enumerations.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (enumerations[j].ID == enumerations[i].ID) {
        r.Fail("enumeration " + std::to_string(enumerations[i].ID) + " is declared twice");
      }
    }
  }
  for (size_t i = 0; i < props.size(); ++i) {
    const FPPropDef& prop = props[i];
    const std::string name = PBArgReader::Narrow(prop.internal_name.data());
    for (size_t j = 0; j < i; ++j) {
      if (props[j].internal_name == prop.internal_name) r.Fail("property \"" + name + "\" is declared twice");
    }
    // Checked after the whole list has been read, so a property may name an enumeration that is
    // declared further down.
    if (prop.type == TYPE_ENUM && !FindEnum(prop.enumID)) {
      r.Fail("property \"" + name + "\" names enumeration " + std::to_string(prop.enumID) +
             ", which is not declared");
    }
  }
  // Registration comes last. If the constructor ended with an exception after this call, the
  // destructor would not run and the class would keep a pointer to a dead descriptor.
  if (cd) cd->AddInterface(this);
}

// Takes back the registration made by the constructor, so the class description has to outlive
// this object.
FPInterfaceDesc::~FPInterfaceDesc() {
  if (cd) cd->RemoveInterface(this);
}

// Returns a pointer into props, or null for a null or unknown name; it must not be kept across a
// change of that vector.
const FPPropDef* FPInterfaceDesc::FindProperty(const MCHAR* name) const {
  if (!name) return nullptr;
  for (const FPPropDef& prop : props) {
    if (prop.internal_name == name) return &prop;
  }
  return nullptr;
}

// The constructor already uses this to check its properties, so it relies on nothing but the
// enumerations being filled.
const FPEnum* FPInterfaceDesc::FindEnum(int enumID) const {
  for (const FPEnum& e : enumerations) {
    if (e.ID == enumID) return &e;
  }
  return nullptr;
}
