#include "image/exr/MultiLayerExr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tinyexr.h"

namespace velquin::render {

namespace {

int TinyexrCompression(ExrCompression c) {
  switch (c) {
    case ExrCompression::None: return TINYEXR_COMPRESSIONTYPE_NONE;
    case ExrCompression::Rle: return TINYEXR_COMPRESSIONTYPE_RLE;
    case ExrCompression::Zips: return TINYEXR_COMPRESSIONTYPE_ZIPS;
    case ExrCompression::Zip: return TINYEXR_COMPRESSIONTYPE_ZIP;
  }
  return TINYEXR_COMPRESSIONTYPE_ZIP;
}

std::optional<ExrCompression> FromTinyexr(int c) {
  switch (c) {
    case TINYEXR_COMPRESSIONTYPE_NONE: return ExrCompression::None;
    case TINYEXR_COMPRESSIONTYPE_RLE: return ExrCompression::Rle;
    case TINYEXR_COMPRESSIONTYPE_ZIPS: return ExrCompression::Zips;
    case TINYEXR_COMPRESSIONTYPE_ZIP: return ExrCompression::Zip;
    default: return std::nullopt;
  }
}

// Splits [0, n) into one range per thread and runs f on each: up to 8
// threads, and none for less than a quarter million values each, since
// starting a thread costs about a millisecond under Wine.
void ForRanges(size_t n, const std::function<void(size_t, size_t)>& f) {
  const size_t threads = std::max<size_t>(1, std::min<size_t>({std::thread::hardware_concurrency(), 8, n >> 18}));
  const size_t step = (n + threads - 1) / threads;
  std::vector<std::thread> workers;
  for (size_t begin = step; begin < n; begin += step) workers.emplace_back(f, begin, std::min(n, begin + step));
  f(0, std::min(n, step));
  for (std::thread& t : workers) t.join();
}

[[noreturn]] void Fail(const std::string& what, const char* err) {
  std::string msg = err ? err : "unknown error";
  if (err) FreeEXRErrorMessage(err);
  while (!msg.empty() && msg.back() == '\n') msg.pop_back();
  throw ImageError(what + ": " + msg);
}

}  // namespace

LayeredExr::LayeredExr(int width, int height) : width_(width), height_(height) {
  if (width <= 0 || height <= 0) throw ImageError("cannot encode an empty image");
}

LayeredExr::Channel& LayeredExr::NewChannel(const std::string& name) {
  // EXR channel names are at most 255 bytes and unique in a part.
  if (name.empty() || name.size() > 255) throw ImageError("bad EXR channel name '" + name + "'");
  for (const Channel& c : channels_) {
    if (c.name == name) throw ImageError("EXR channel '" + name + "' added twice");
  }
  channels_.emplace_back();
  channels_.back().name = name;
  return channels_.back();
}

void LayeredExr::AddColour(const std::string& layer, const Image& image, const std::string& alphaName) {
  if (image.width != width_ || image.height != height_) throw ImageError("layer '" + layer + "' has another size");
  const std::string prefix = layer.empty() ? "" : layer + ".";
  const size_t n = PixelCount();
  const bool alpha = !alphaName.empty();
  const int planes = alpha ? 4 : 3;
  // Left unfilled (new float[n]): the copy below writes every value.
  std::unique_ptr<float[]> out[4];
  for (int c = 0; c < planes; ++c) out[c].reset(new float[n]);
  const AColor* p = image.pixels.data();
  // One pass over the pixels, split across threads: the planes are fresh
  // memory, and faulting in their pages costs as much as the copy.
  ForRanges(n, [&](size_t begin, size_t end) {
    float* r = out[0].get();
    float* g = out[1].get();
    float* b = out[2].get();
    float* a = alpha ? out[3].get() : nullptr;
    for (size_t i = begin; i < end; ++i) {
      r[i] = p[i].r;
      g[i] = p[i].g;
      b[i] = p[i].b;
      if (a) a[i] = p[i].a;
    }
  });
  const std::string names[4] = {prefix + "R", prefix + "G", prefix + "B", alphaName};
  for (int c = 0; c < planes; ++c) {
    Channel& channel = NewChannel(names[c]);
    channel.plane = std::move(out[c]);
    channel.data = channel.plane.get();
  }
}

void LayeredExr::AddFloat(const std::string& name, std::vector<float> values) {
  if (values.size() != PixelCount()) throw ImageError("channel '" + name + "' has another size");
  Channel& c = NewChannel(name);
  c.floats = std::move(values);
  c.data = c.floats.data();
}

void LayeredExr::AddUint(const std::string& name, std::vector<uint32_t> values) {
  if (values.size() != PixelCount()) throw ImageError("channel '" + name + "' has another size");
  Channel& c = NewChannel(name);
  c.isUint = true;
  c.uints = std::move(values);
  c.data = c.uints.data();
}

void LayeredExr::AddAttribute(const std::string& name, const std::string& value) {
  for (auto& [n, v] : attributes_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

void LayeredExr::EncodeTo(ByteSink& sink) const {
  const std::vector<unsigned char> bytes = Encode();
  sink.Write(bytes.data(), bytes.size());
}

std::vector<unsigned char> LayeredExr::Encode() const {
  if (channels_.empty()) throw ImageError("cannot encode an EXR without channels");
  std::vector<const Channel*> order;
  for (const Channel& c : channels_) order.push_back(&c);
  std::sort(order.begin(), order.end(), [](const Channel* a, const Channel* b) { return a->name < b->name; });

  const size_t count = order.size();
  std::vector<EXRChannelInfo> infos(count);
  std::vector<int> types(count);
  std::vector<unsigned char*> planes(count);
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(infos[i].name, sizeof infos[i].name, "%s", order[i]->name.c_str());
    types[i] = order[i]->isUint ? TINYEXR_PIXELTYPE_UINT : TINYEXR_PIXELTYPE_FLOAT;
    // tinyexr reads the planes only.
    planes[i] = static_cast<unsigned char*>(const_cast<void*>(order[i]->data));
  }
  std::vector<int> requested = types;

  std::vector<EXRAttribute> attributes(attributes_.size());
  for (size_t i = 0; i < attributes_.size(); ++i) {
    const auto& [name, value] = attributes_[i];
    if (name.empty() || name.size() > 255) throw ImageError("bad EXR attribute name '" + name + "'");
    std::snprintf(attributes[i].name, sizeof attributes[i].name, "%s", name.c_str());
    std::snprintf(attributes[i].type, sizeof attributes[i].type, "string");
    attributes[i].value = reinterpret_cast<unsigned char*>(const_cast<char*>(value.data()));
    attributes[i].size = static_cast<int>(value.size());
  }

  EXRImage exr;
  InitEXRImage(&exr);
  exr.num_channels = static_cast<int>(count);
  exr.images = planes.data();
  exr.width = width_;
  exr.height = height_;

  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = static_cast<int>(count);
  header.channels = infos.data();
  header.pixel_types = types.data();
  header.requested_pixel_types = requested.data();
  header.compression_type = TinyexrCompression(compression_);
  header.num_custom_attributes = static_cast<int>(attributes.size());
  header.custom_attributes = attributes.empty() ? nullptr : attributes.data();

  unsigned char* memory = nullptr;
  const char* err = nullptr;
  const size_t size = SaveEXRImageToMemory(&exr, &header, &memory, &err);
  if (size == 0 || memory == nullptr) Fail("EXR encoding failed", err);
  std::vector<unsigned char> out(memory, memory + size);
  std::free(memory);
  return out;
}

std::vector<std::string> DecodedExr::Layers() const {
  std::vector<std::string> names;
  auto add = [&names](const std::string& channel) {
    const size_t dot = channel.rfind('.');
    const std::string layer = dot == std::string::npos ? "" : channel.substr(0, dot);
    if (std::find(names.begin(), names.end(), layer) == names.end()) names.push_back(layer);
  };
  std::vector<std::string> channels;
  for (const auto& f : floats) channels.push_back(f.first);
  for (const auto& u : uints) channels.push_back(u.first);
  std::sort(channels.begin(), channels.end());
  for (const std::string& c : channels) add(c);
  return names;
}

DecodedExr DecodeLayeredExr(const std::vector<unsigned char>& bytes) {
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS) {
    throw ImageError("EXR decoding failed: not an OpenEXR file");
  }
  if (version.multipart || version.non_image || version.tiled) {
    throw ImageError("EXR decoding failed: only single-part scanline files are read");
  }
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  if (ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS) {
    Fail("EXR decoding failed", err);
  }
  for (int c = 0; c < header.num_channels; ++c) {
    if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;
  }
  EXRImage image;
  InitEXRImage(&image);
  if (LoadEXRImageFromMemory(&image, &header, bytes.data(), bytes.size(), &err) != TINYEXR_SUCCESS) {
    FreeEXRHeader(&header);
    Fail("EXR decoding failed", err);
  }
  DecodedExr out;
  out.width = image.width;
  out.height = image.height;
  out.compression = FromTinyexr(header.compression_type);
  const size_t n = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
  for (int c = 0; c < header.num_channels; ++c) {
    const std::string name = header.channels[c].name;
    if (header.requested_pixel_types[c] == TINYEXR_PIXELTYPE_UINT) {
      const auto* p = reinterpret_cast<const uint32_t*>(image.images[c]);
      out.uints[name].assign(p, p + n);
    } else {
      const auto* p = reinterpret_cast<const float*>(image.images[c]);
      out.floats[name].assign(p, p + n);
    }
  }
  for (int a = 0; a < header.num_custom_attributes; ++a) {
    const EXRAttribute& attr = header.custom_attributes[a];
    if (std::string(attr.type) == "string" && attr.size >= 0) {
      out.attributes[attr.name] = std::string(reinterpret_cast<const char*>(attr.value), static_cast<size_t>(attr.size));
    }
  }
  FreeEXRImage(&image);
  FreeEXRHeader(&header);
  return out;
}

}  // namespace velquin::render
