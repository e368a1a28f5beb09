#include "app/TextureHost.h"

#include "app/AppError.h"
#include "hostsdk/ioapi.h"
#include "hostsdk/script.h"

namespace velquin::preview {

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Widen(const std::string& text) {
  // Command-line text arrives in the ANSI code page.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

namespace {

const MCHAR* const kInterface = L"IVelquin";

bool IsVelquin(Animatable* obj) {
  return obj && obj->SuperClassID() == TEXMAP_CLASS_ID && obj->ClassID() == Class_ID(kVelquinClassA, kVelquinClassB);
}

}  // namespace

TextureHost::TextureHost(const std::wstring& modulePath) {
  MSTR error;
  module_ = PluginModule::Load(modulePath.c_str(), error);
  if (!module_) throw AppError(kExitModule, "cannot load the module " + Narrow(modulePath) + ": " + Narrow(error.str()));
  if (module_->Version() != HOST_SDK_VERSION) {
    throw AppError(kExitModule, "the module " + Narrow(modulePath) + " was built for SDK version " +
                                    std::to_string(module_->Version()) + ", this host is " + std::to_string(HOST_SDK_VERSION));
  }
  classDesc_ = module_->FindClass(TEXMAP_CLASS_ID, Class_ID(kVelquinClassA, kVelquinClassB));
  if (!classDesc_) throw AppError(kExitModule, "the module " + Narrow(modulePath) + " has no Velquin texture class");
}

TextureHost::~TextureHost() {
  // The texture's code lives in the module: end it before the module goes.
  if (texture_) texture_->DeleteThis();
  texture_ = nullptr;
}

void TextureHost::Create() {
  void* obj = classDesc_->Create(FALSE);
  if (!obj) throw AppError(kExitModule, "the texture class created no texture");
  texture_ = static_cast<Texmap*>(obj);
}

void TextureHost::Load(const std::string& path) {
  IOResult result = IO_OK;
  MSTR error;
  ReferenceTarget* loaded = LoadSceneFile(Widen(path).c_str(), result, &error);
  if (!loaded || result != IO_OK) {
    if (loaded) loaded->DeleteThis();
    const std::string why = error.Length() ? Narrow(error.str()) : "not a saved texture";
    throw AppError(kExitInput, "cannot load " + path + ": " + why);
  }
  if (!IsVelquin(loaded)) {
    loaded->DeleteThis();
    throw AppError(kExitInput, "cannot load " + path + ": it holds no Velquin texture");
  }
  if (texture_) texture_->DeleteThis();
  texture_ = static_cast<Texmap*>(loaded);
}

void TextureHost::Save(const std::string& path) {
  MSTR error;
  if (SaveSceneFile(Widen(path).c_str(), texture_, &error) != IO_OK) {
    throw AppError(kExitOutput, "cannot save " + path + ": " + (error.Length() ? Narrow(error.str()) : "write failed"));
  }
}

void TextureHost::SetProperty(const std::string& name, const std::string& value) {
  try {
    ScriptSetProperty(texture_, kInterface, Widen(name).c_str(), Widen(value).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitUsage, "--" + name + " " + value + ": " + Narrow(e.message()));
  }
}

int TextureHost::GetProperty(const std::string& name) {
  try {
    return ScriptGetProperty(texture_, kInterface, Widen(name).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitModule, name + ": " + Narrow(e.message()));
  }
}

void TextureHost::SetParam(const std::string& name, const std::string& value) {
  try {
    ScriptSetParam(texture_, Widen(name).c_str(), Widen(value).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitUsage, "--" + name + " " + value + ": " + Narrow(e.message()));
  }
}

int TextureHost::GetParam(const std::string& name) {
  try {
    return ScriptGetParam(texture_, Widen(name).c_str());
  } catch (const ScriptError& e) {
    throw AppError(kExitModule, name + ": " + Narrow(e.message()));
  }
}

render::ShadingRequest TextureHost::Prepare(TimeValue t) {
  Interval valid = FOREVER;
  texture_->Update(t, valid);
  // The host's mapping arrays hold one bit per possible channel.
  BitArray mapreq(100), bumpreq(100);
  const ULONG flags = texture_->LocalRequirements(0);
  texture_->LocalMappingsRequired(0, mapreq, bumpreq);
  return render::RequestFrom(flags, mapreq);
}

}  // namespace velquin::preview
