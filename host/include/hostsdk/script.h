// The scripting language's way into an object: published properties by
// interface and property name, block parameters by internal name, values by
// enumeration item name or by number. Unknown names throw ScriptError with
// a message that lists the valid ones.
#pragma once

#include <stdexcept>
#include <string>

#include "hostsdk/references.h"
#include "hostsdk/strings.h"

class HOSTSDK_API ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::wstring& message);
  const MCHAR* message() const noexcept { return message_.c_str(); }

 private:
  std::wstring message_;
};

// The object's class descriptor is found in the class directory by its
// super class and class id; the interface by name on that descriptor.
HOSTSDK_API int ScriptGetProperty(Animatable* obj, const MCHAR* interfaceName, const MCHAR* propName);
// value: an enumeration item name of the property's enumeration, or a number.
HOSTSDK_API void ScriptSetProperty(Animatable* obj, const MCHAR* interfaceName, const MCHAR* propName,
                                   const MCHAR* value);
// Parameters of the object's blocks, by internal name; value is a number
// (for TYPE_BOOL also "true"/"false"/"on"/"off").
HOSTSDK_API int ScriptGetParam(Animatable* obj, const MCHAR* paramName);
HOSTSDK_API void ScriptSetParam(Animatable* obj, const MCHAR* paramName, const MCHAR* value);
