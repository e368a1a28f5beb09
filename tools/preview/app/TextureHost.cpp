/*
 * Loads a plug-in module, finds the Velquin texture class in it and drives one texture of that
 * class, plus copies of it, through the host SDK. Create or Load has to supply the texture before
 * it is set, read, saved, cloned or prepared; PropertyEnum needs only the class descriptor.
 * Failures the SDK reports turn into AppError, whose exit code tells a bad module, input file,
 * option or output apart. The module is shared, so the texture and its copies must be deleted
 * while this object still holds its reference.
 */
#include "app/TextureHost.h"

#include <utility>

#include "app/AppError.h"
#include "limits/Limits.h"
#include "hostsdk/classdesc.h"
#include "hostsdk/files.h"
#include "hostsdk/fpublish.h"
#include "hostsdk/ioapi.h"
#include "hostsdk/script.h"
#include "plugin/VelquinClassId.h"

namespace velquin::preview {

namespace {

const MCHAR* const kInterface = L"IVelquin";

// Guards the static_casts to Texmap* in Load and Clone: both ids must match, and null is answered
// with false, so callers need no check of their own.
bool IsVelquin(Animatable* obj) {
  return obj && obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == VELQUIN_CLASS_ID;
}

}  // namespace

TextureModule::TextureModule(const std::wstring& modulePath) {
  MSTR error;
  module_ = PluginModule::Load(modulePath.c_str(), error);
  if (!module_) throw AppError(kExitModule, "cannot load the module " + Narrow(modulePath) + ": " + Narrow(error.str()));
  // The match must be exact, so a newer module is refused like an older one, and this is settled
  // before any class is looked up. A throw here still releases the module, since module_ is
  // already constructed.
  if (module_->Version() != HOST_SDK_VERSION) {
    throw AppError(kExitModule, "the module " + Narrow(modulePath) + " was built for SDK version " +
                                    std::to_string(module_->Version()) + ", this host is " + std::to_string(HOST_SDK_VERSION));
  }
  classDesc_ = module_->FindClass(TEXMAP_CLASS_ID, VELQUIN_CLASS_ID);
  if (!classDesc_) throw AppError(kExitModule, "the module " + Narrow(modulePath) + " has no Velquin texture class");
}

TextureHost::TextureHost(const std::wstring& modulePath)
    : TextureHost(std::make_shared<TextureModule>(modulePath)) {}

// The descriptor is read from module_, not from the parameter, which the move has emptied. This
// relies on module_ being declared before classDesc_, and on a non-null module.
TextureHost::TextureHost(std::shared_ptr<TextureModule> module)
    : module_(std::move(module)), classDesc_(module_->classDesc()) {}

TextureHost::~TextureHost() {
  // The texture's code lives in the module: end it before the module goes.
  for (Texmap* clone : clones_) clone->DeleteThis();
  // module_ is released only after this body ends, as members are destroyed after it.
  if (texture_) texture_->DeleteThis();
  texture_ = nullptr;
}

void TextureHost::Create() {
  void* obj = classDesc_->Create(FALSE);
  if (!obj) throw AppError(kExitModule, "the texture class created no texture");
  texture_ = static_cast<Texmap*>(obj);
}

void TextureHost::Load(const std::string& path) {
  std::vector<unsigned char> bytes;
  MSTR error;
  if (!ReadFileBounded(Widen(path).c_str(), limits::kMaxSettingsFileBytes, bytes, &error)) {
    throw AppError(kExitInput, "cannot load " + path + ": " + Narrow(error.str()));
  }
  IOResult result = IO_OK;
  ReferenceTarget* loaded = LoadScene(bytes.data(), bytes.size(), result, &error);
  // An object can come back together with a failing result, so it is deleted here before the error
  // is thrown.
  if (!loaded || result != IO_OK) {
    if (loaded) loaded->DeleteThis();
    const std::string why = error.Length() ? Narrow(error.str()) : "not a saved texture";
    throw AppError(kExitInput, "cannot load " + path + ": " + why);
  }
  if (!IsVelquin(loaded)) {
    loaded->DeleteThis();
    throw AppError(kExitInput, "cannot load " + path + ": it holds no Velquin texture");
  }
  // The old texture goes only once the new one has passed every check, so a failed Load leaves the
  // current texture in place.
  if (texture_) texture_->DeleteThis();
  texture_ = static_cast<Texmap*>(loaded);
}

// Writes no file: path serves only the error message, and the caller stages the bytes itself.
std::vector<unsigned char> TextureHost::SaveBytes(const std::string& path) {
  MSTR error;
  std::vector<unsigned char> bytes;
  if (SaveScene(texture_, bytes, &error) != IO_OK) {
    throw AppError(kExitOutput, "cannot save " + path + ": " + (error.Length() ? Narrow(error.str()) : "the texture cannot be saved"));
  }
  return bytes;
}

Texmap* TextureHost::Clone() {
  RemapDir* remap = NewRemapDir();
  RefTargetHandle copy = texture_->Clone(*remap);
  // The remap directory is needed only during the copying, so it is freed before the check that
  // may throw.
  remap->DeleteThis();
  if (!IsVelquin(copy)) {
    if (copy) copy->DeleteThis();
    throw AppError(kExitModule, "the texture made no copy of itself");
  }
  clones_.push_back(static_cast<Texmap*>(copy));
  return clones_.back();
}

int TextureHost::SetProperty(const std::string& name, const std::string& value, Texmap* on) {
  try {
    ScriptSetProperty(on ? on : texture_, kInterface, Widen(name).c_str(), Widen(value).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitUsage, "--" + name + " " + value + ": " + Narrow(e.message()));
  }
  // Reads the value back instead of converting the text, so the caller sees what the texture kept.
  // A refused value is a usage error naming the option, while a failing read-back counts as a
  // module error.
  return GetProperty(name, on);
}

int TextureHost::GetProperty(const std::string& name, Texmap* on) {
  try {
    return ScriptGetProperty(on ? on : texture_, kInterface, Widen(name).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitModule, name + ": " + Narrow(e.message()));
  }
}

// Acts on the main texture only; copies made earlier by Clone are not touched.
int TextureHost::SetParam(const std::string& name, const std::string& value) {
  try {
    ScriptSetParam(texture_, Widen(name).c_str(), Widen(value).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitUsage, "--" + name + " " + value + ": " + Narrow(e.message()));
  }
  return GetParam(name);
}

int TextureHost::GetParam(const std::string& name) {
  try {
    return ScriptGetParam(texture_, Widen(name).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitModule, name + ": " + Narrow(e.message()));
  }
}

// Each lookup runs only if the one before it succeeded, so a missing interface, descriptor,
// property or enumeration ends in the same error, as does an enumeration without items.
std::vector<EnumItem> TextureHost::PropertyEnum(const std::string& name) const {
  FPInterface* fpi = classDesc_->GetInterface(kInterface);
  FPInterfaceDesc* desc = fpi ? fpi->GetDesc() : nullptr;
  const FPPropDef* prop = desc ? desc->FindProperty(Widen(name).c_str()) : nullptr;
  const FPEnum* e = prop ? desc->FindEnum(prop->enumID) : nullptr;
  if (!e || e->items.empty()) {
    throw AppError(kExitModule, "the module publishes no enumeration for " + Narrow(kInterface) + "." + name);
  }
  std::vector<EnumItem> items;
  for (const FPEnumItem& item : e->items) items.push_back({Narrow(item.name.str()), item.code});
  return items;
}

render::ShadingRequest TextureHost::Prepare(TimeValue t, Texmap* on) {
  Texmap* texture = on ? on : texture_;
  Interval valid = FOREVER;
  // Update comes before the requirement queries so that they answer for time t; the validity
  // interval it fills is not used further.
  texture->Update(t, valid);
  // The host's mapping arrays hold one bit per possible channel.
  BitArray mapreq(kMapChannels), bumpreq(kMapChannels);
  const ULONG flags = texture->LocalRequirements(0);
  // The call fills both arrays, but only the mapping channels go into the request; bumpreq is
  // dropped.
  texture->LocalMappingsRequired(0, mapreq, bumpreq);
  return render::RequestFrom(flags, mapreq);
}

}  // namespace velquin::preview
