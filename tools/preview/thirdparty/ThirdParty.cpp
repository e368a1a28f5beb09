// The implementations of the header-only libraries the renderer uses, built
// once here, apart from our own code and its warning flags.
#define TINYOBJLOADER_IMPLEMENTATION
#include "tiny_obj_loader.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"

#define TINYEXR_IMPLEMENTATION
#define TINYEXR_USE_MINIZ 0
#define TINYEXR_USE_OPENMP 0
// No threads of its own: EXR files are written by image/exr (on the threads
// the run allows) and only read back here, for tests and the layer sheet.
#define TINYEXR_USE_THREAD 0
#include <zlib.h>
#include "tinyexr.h"

#define TINYGLTF_IMPLEMENTATION
#include "mesh/gltf/TinyGltf.h"
