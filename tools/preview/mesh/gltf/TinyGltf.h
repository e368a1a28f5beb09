// tinygltf as the renderer builds it, the same for its implementation and
// every user: no image decoders or writers (images are not rendered), and
// files reached only through the loader's own callbacks.
#pragma once

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include "tiny_gltf.h"
