// The texture as the host holds it: the module loaded through the host's
// plug-in loader, the texture class found by super class and class id, one
// texture created (or loaded from a chunk file), its parameters set by name
// as a script does, and its Update and requirement answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/InfoTypes.h"
#include "hostsdk/loader.h"
#include "hostsdk/mtlbase.h"
#include "raster/MapEvaluator.h"
#include "raster/Render.h"

namespace velquin::preview {

// Mapping channels of a host mesh (0..99): the size of the mapping
// requirement arrays.
constexpr int kMapChannels = 100;

// The module loaded through the host's plug-in loader with its texture
// class found; the runs of a batch share one.
class TextureModule {
 public:
  // Throws AppError.
  explicit TextureModule(const std::wstring& modulePath);
  ClassDesc* classDesc() const { return classDesc_; }

 private:
  std::unique_ptr<PluginModule> module_;
  ClassDesc* classDesc_ = nullptr;
};

class TextureHost {
 public:
  // Loads the module and finds the texture class; throws AppError.
  explicit TextureHost(const std::wstring& modulePath);
  // On a module already loaded.
  explicit TextureHost(std::shared_ptr<TextureModule> module);
  ~TextureHost();
  TextureHost(const TextureHost&) = delete;
  TextureHost& operator=(const TextureHost&) = delete;

  // A new texture through the class descriptor's Create.
  void Create();
  // The texture saved in a host chunk file (the texture with its block);
  // paths are UTF-8. A file over the settings limit is refused unread.
  void Load(const std::string& path);
  // The texture as a chunk file's bytes; throws AppError (exit 5) naming
  // `path`, where they are to go.
  std::vector<unsigned char> SaveBytes(const std::string& path);

  // A copy of the texture (Clone through a fresh RemapDir), owned by the
  // host and deleted before the module is unloaded; for a pass that needs
  // settings of its own.
  Texmap* Clone();

  // Through the IVelquin interface: an enumeration item name or a number.
  // The setters return the value the texture holds afterwards, which the
  // texture may have clamped into its range. `on` is the texture or one of
  // its copies (null: the texture).
  int SetProperty(const std::string& name, const std::string& value, Texmap* on = nullptr);
  int GetProperty(const std::string& name, Texmap* on = nullptr);
  // Through the block, by parameter name.
  int SetParam(const std::string& name, const std::string& value);
  int GetParam(const std::string& name);

  // The items of the enumeration of an IVelquin property, in their
  // published order, from the interface descriptor the module publishes.
  std::vector<EnumItem> PropertyEnum(const std::string& name) const;

  // Update at t, then what the texture (or a copy) asks of the renderer.
  render::ShadingRequest Prepare(TimeValue t, Texmap* on = nullptr);

  Texmap* texture() { return texture_; }

 private:
  std::shared_ptr<TextureModule> module_;
  ClassDesc* classDesc_ = nullptr;
  Texmap* texture_ = nullptr;
  std::vector<Texmap*> clones_;
};

// The texture's EvalColor as the renderer's map.
struct TexmapEvaluator : render::MapEvaluator {
  Texmap* texture;
  explicit TexmapEvaluator(Texmap* t) : texture(t) {}
  AColor Eval(ShadeContext& sc) override { return texture->EvalColor(sc); }
};

}  // namespace velquin::preview
