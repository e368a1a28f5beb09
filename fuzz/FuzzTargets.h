// The fuzz targets' bodies, one per target, in one small library: each
// fuzzer's LLVMFuzzerTestOneInput (FuzzEntry.cpp) calls its body, and the
// reliability tests replay the kept inputs through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
// Evaluation and requirement queries over arbitrary settings and contexts.
int VelquinEvalFuzzOne(const std::uint8_t* data, std::size_t size);
// The chunk reader, scene loading and the texture's Load on arbitrary bytes.
int VelquinChunkFuzzOne(const std::uint8_t* data, std::size_t size);
// Mesh loading and rendering of what loads.
int VelquinMeshFuzzOne(const std::uint8_t* data, std::size_t size);
// The glTF reader on bytes as .gltf and .glb, rendering and baking what loads.
int VelquinGltfFuzzOne(const std::uint8_t* data, std::size_t size);
// EXR decoding and the layer sheet of what decodes.
int VelquinExrFuzzOne(const std::uint8_t* data, std::size_t size);
}
