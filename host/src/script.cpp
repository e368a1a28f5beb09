// Scripting access by name: published properties through their interface's
// getter and setter, block parameters through GetInt and SetValue, so the
// object's own code (dispatch, accessor clamps) sees every access.
#include "hostsdk/script.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <vector>

#include "hostsdk/classdesc.h"
#include "hostsdk/fpublish.h"
#include "hostsdk/paramblock.h"

// The base runtime_error holds narrow text only, so what() carries the narrowed message while
// message_ keeps the wide original.
ScriptError::ScriptError(const std::wstring& message)
    : std::runtime_error(PBArgReader::Narrow(message.c_str())), message_(message) {}

namespace {

// Null prints as an empty pair of quotes, so error messages can be built from names the script
// left out.
std::wstring quoted(const MCHAR* text) { return L"\"" + std::wstring(text ? text : L"") + L"\""; }

// Gives "a, b" for two names and "(none)" for an empty list, so an error message never ends in a
// bare colon.
std::wstring joined(const std::vector<std::wstring>& names) {
  if (names.empty()) return L"(none)";
  std::wstring s;
  for (const std::wstring& n : names) s += (s.empty() ? L"" : L", ") + n;
  return s;
}

// Compares unit by unit through towlower, so both texts must have the same length; a null b counts
// as empty.
bool sameIgnoringCase(const std::wstring& a, const MCHAR* b) {
  const std::wstring other(b ? b : L"");
  if (a.size() != other.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(other[i]))) return false;
  }
  return true;
}

// A whole decimal integer within 32 bits, with an optional sign.
bool parseInt(const MCHAR* text, int& out) {
  // wcstoll would skip leading blanks by itself, so " 5" has to be refused here before the call.
  if (!text || !*text || std::iswspace(static_cast<wint_t>(*text))) return false;
  MCHAR* end = nullptr;
  errno = 0;
  const long long v = std::wcstoll(text, &end, 10);
  // errno reports values too big even for long long; the INT limits catch the rest, such as
  // 2147483648. A non-zero *end refuses "5x", and also "-", where nothing is converted and end
  // stays at the start. On failure out is left untouched.
  if (errno != 0 || *end != L'\0' || v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}

std::wstring className(ClassDesc* cd) {
  const MCHAR* name = cd->InternalName();
  return quoted(name ? name : cd->NonLocalizedClassName());
}

// Throws instead of returning null, so findProperty can use the descriptor without a test.
ClassDesc* classOf(Animatable* obj) {
  if (!obj) throw ScriptError(L"No object given");
  ClassDesc* cd = ClassDirectory::Instance().Find(obj->SuperClassID(), obj->ClassID());
  if (!cd) throw ScriptError(L"The object's class is not known to the host");
  return cd;
}

// The published interface and the property a script names.
struct Property {
  FPInterface* target;  // the object's own view (mixin) or the descriptor itself
  FPInterfaceDesc* desc;
  const FPPropDef* prop;
};

// Finds the property in the descriptor registered on the class, then chooses where calls go: to
// that same interface, or for a mixin to the object's own part. Each failed lookup throws with the
// names that would have worked.
Property findProperty(Animatable* obj, const MCHAR* interfaceName, const MCHAR* propName) {
  ClassDesc* cd = classOf(obj);
  FPInterface* fpi = interfaceName ? cd->GetInterface(interfaceName) : nullptr;
  FPInterfaceDesc* desc = fpi ? fpi->GetDesc() : nullptr;
  // Reached for a null name, an unknown interface and an interface without a descriptor alike; the
  // list below skips interfaces of the last kind.
  if (!desc) {
    std::vector<std::wstring> names;
    for (int i = 0; i < cd->NumInterfaces(); ++i) {
      if (FPInterfaceDesc* d = cd->GetInterfaceAt(i)->GetDesc()) names.push_back(d->internal_name.str());
    }
    throw ScriptError(L"No interface " + quoted(interfaceName) + L" on class " + className(cd) +
                      L"; valid interfaces: " + joined(names));
  }
  const FPPropDef* prop = desc->FindProperty(propName);
  if (!prop) {
    std::vector<std::wstring> names;
    for (const FPPropDef& p : desc->props) names.push_back(p.internal_name.str());
    throw ScriptError(L"No property " + quoted(propName) + L" in interface " + quoted(desc->internal_name) +
                      L"; valid properties: " + joined(names));
  }
  FPInterface* target = fpi;
  if (desc->flags & FP_MIXIN) {
    // A mixin is implemented by the object: invoke the object's own part.
    target = dynamic_cast<FPInterface*>(obj->GetInterface(desc->ID));
    // Null both when the object answers nothing for the ID and when its answer is not an
    // FPInterface.
    if (!target) {
      throw ScriptError(L"The object does not implement interface " + quoted(desc->internal_name));
    }
  }
  return {target, desc, prop};
}

std::wstring propertyName(const Property& p) { return p.desc->internal_name.str() + L"." + p.prop->internal_name.str(); }

// Shared by reading and writing: the call is made at time 0 and any status but FPS_OK becomes a
// ScriptError. The getter path uses the returned integer; ScriptSetProperty ignores it.
int invoke(const Property& p, FunctionID fid, FPParams& params, const wchar_t* what) {
  FPValue result;
  const FPStatus status = p.target->Invoke(fid, 0, result, &params);
  if (status != FPS_OK) {
    throw ScriptError(std::wstring(L"Cannot ") + what + L" " + propertyName(p) + L" (status " +
                      std::to_wstring(status) + L")");
  }
  return result.i;
}

// An enumeration item by name (exact, else ignoring case), or a number.
int enumValue(const Property& p, const MCHAR* value) {
  const FPEnum* e = p.desc->FindEnum(p.prop->enumID);
  if (e && value) {
    // The exact pass runs over the whole list first, so an item spelled exactly as given wins over
    // an earlier one that differs only in case. With wrapMode, "clamp" misses here and finds Clamp
    // in the second pass.
    for (const FPEnumItem& item : e->items) {
      if (item.name == value) return item.code;
    }
    for (const FPEnumItem& item : e->items) {
      if (sameIgnoringCase(item.name.str(), value)) return item.code;
    }
  }
  int number = 0;
  // The number is not compared with the item codes, so keeping it in range is left to the setter.
  // A null value fails here too and ends in the error below.
  if (parseInt(value, number)) return number;
  std::vector<std::wstring> names;
  if (e) {
    for (const FPEnumItem& item : e->items) names.push_back(item.name.str());
  }
  throw ScriptError(quoted(value) + L" is not a value of " + propertyName(p) + L"; valid values: " + joined(names) +
                    L", or a number");
}

// The block and parameter index of a named block parameter.
struct BlockParam {
  IParamBlock2* block;
  const ParamDef* def;
};

// Searches the blocks in order and returns the first match, so a name present in two blocks
// reaches the earlier one. The result points into the object's block and its descriptor and owns
// neither.
BlockParam findParam(Animatable* obj, const MCHAR* paramName) {
  if (!obj) throw ScriptError(L"No object given");
  std::vector<std::wstring> names;
  for (int b = 0; b < obj->NumParamBlocks(); ++b) {
    IParamBlock2* block = obj->GetParamBlock(b);
    ParamBlockDesc2* desc = block ? block->GetDesc() : nullptr;
    if (!desc) continue;
    const int index = desc->NameToIndex(paramName);
    if (index >= 0) return {block, &desc->GetParamDef(index)};
    for (int i = 0; i < desc->Count(); ++i) {
      // Parameters without an internal name, such as infoType in the Velquin block, are left out
      // of the list of valid names.
      if (desc->GetParamDef(i).int_name.Length() > 0) names.push_back(desc->GetParamDef(i).int_name.str());
    }
  }
  throw ScriptError(L"No parameter " + quoted(paramName) + L"; valid parameters: " + joined(names));
}

}  // namespace

int ScriptGetProperty(Animatable* obj, const MCHAR* interfaceName, const MCHAR* propName) {
  const Property p = findProperty(obj, interfaceName, propName);
  // FP_NO_FUNCTION marks a missing getter, so this must be tested before the id is passed to
  // Invoke.
  if (p.prop->getter_ID == FP_NO_FUNCTION) throw ScriptError(propertyName(p) + L" cannot be read");
  FPParams none;
  return invoke(p, p.prop->getter_ID, none, L"read");
}

void ScriptSetProperty(Animatable* obj, const MCHAR* interfaceName, const MCHAR* propName, const MCHAR* value) {
  const Property p = findProperty(obj, interfaceName, propName);
  if (p.prop->setter_ID == FP_NO_FUNCTION) throw ScriptError(propertyName(p) + L" is read-only");
  int v = 0;
  // Item names are accepted for enumerations only. Other types need a decimal integer, so "true"
  // is refused here even for a boolean property, unlike in ScriptSetParam.
  if (p.prop->type == TYPE_ENUM) {
    v = enumValue(p, value);
  } else if (!parseInt(value, v)) {
    throw ScriptError(quoted(value) + L" is not a number for " + propertyName(p));
  }
  FPParams params;
  // The setter receives exactly one argument, tagged with the property's declared type; a
  // dispatcher such as IVelquin's reads it as the first list entry.
  params.Append(FPValue(p.prop->type, v));
  invoke(p, p.prop->setter_ID, params, L"set");
}

int ScriptGetParam(Animatable* obj, const MCHAR* paramName) {
  const BlockParam bp = findParam(obj, paramName);
  // Reads at time 0 and tab index 0, the same place ScriptSetParam writes to.
  return bp.block->GetInt(bp.def->ID, 0, 0);
}

void ScriptSetParam(Animatable* obj, const MCHAR* paramName, const MCHAR* value) {
  const BlockParam bp = findParam(obj, paramName);
  int v = 0;
  // Numbers are tried first for every type, so a boolean parameter given "7" is passed 7
  // unchanged; the words are looked at only when parsing fails.
  if (!parseInt(value, v)) {
    const std::wstring text(value ? value : L"");
    const bool isBool = bp.def->type == TYPE_BOOL;
    if (isBool && (sameIgnoringCase(text, L"true") || sameIgnoringCase(text, L"on"))) {
      v = 1;
    } else if (isBool && (sameIgnoringCase(text, L"false") || sameIgnoringCase(text, L"off"))) {
      v = 0;
    } else {
      throw ScriptError(quoted(value) + L" is not a value of parameter " + quoted(bp.def->int_name) +
                        (isBool ? L"; valid values: true, false, on, off, or a number" : L"; give a number"));
    }
  }
  // The arguments are id, time, value and tab index. Range limits are the accessor's work: with
  // VelquinAccessor attached, 500 for dataChannel becomes 100.
  bp.block->SetValue(bp.def->ID, 0, v, 0);
}
