// The limits velquin-preview checks before it reads, allocates or renders:
// one table, each limit with the reason for its value. A job over a limit is
// refused at once with a message that names the limit and the estimate.
#pragma once

#include <climits>
#include <cstdint>
#include <string>


namespace velquin::limits {

// A saved texture is a few hundred bytes; a megabyte is thousands of times
// that, and reading it costs nothing worth mentioning.
constexpr uint64_t kMaxSettingsFileBytes = 1ull << 20;

// A mesh file (and a glTF file's buffers together): read whole into memory,
// so the run's memory estimate is what bounds it (MeshLimits::memoryBytes);
// this bound is the readers' own: 64 GiB is past any desktop machine's
// memory and keeps every offset and line number far inside 64 bits.
constexpr uint64_t kMaxMeshFileBytes = 64ull << 30;

// A glTF or .glb file itself: the parser takes its size as a 32-bit count,
// and a .glb's header and chunk lengths are 32-bit.
constexpr uint64_t kMaxGltfFileBytes = 0xffffffffull;

// Vertices and triangles (after triangulation and instancing) of a loaded
// mesh: its indices are 32-bit ints, and a triangle's corners may each get
// a normal slot of their own besides the file's; 700 million of each keep
// every index below 2^31. Memory refuses far fewer on most machines first.
constexpr uint64_t kMaxMeshVertices = 700000000ull;
constexpr uint64_t kMaxMeshTriangles = 700000000ull;

// An image side: 16384 keeps every fixed-point edge function of the
// rasteriser (1/16384 pixel steps) far inside 64 bits.
constexpr int kMaxImageSide = 16384;

// Pixels of the written image, the contact sheet included: room for 16384 x
// 8192, and for the sheet of eight 4096 x 4096 cells with their captions
// (16384 x 8236); 2.2 GB of float pixels, and the PNG writer's int
// arithmetic stays in range (below).
constexpr uint64_t kMaxImagePixels = 140000000ull;

// Bytes of the PNG writer's filtered rows, (4 * width + 1) * height. The
// writer keeps sizes in int: its deflate stream can be 9/8 of its input and
// grows by doubling, so the input must stay well below INT_MAX / 2.25.
constexpr uint64_t kMaxPngFilteredBytes = 720000000ull;
// (4 * width + 1) * height is at most 5 * pixels.
static_assert(5 * kMaxImagePixels <= kMaxPngFilteredBytes, "every accepted image must be encodable as PNG");
static_assert(kMaxPngFilteredBytes * 9 / 8 * 2 < static_cast<uint64_t>(INT_MAX), "the PNG writer's stream must fit in int");

// Samples per pixel: 1024 is far past what averaging for viewing needs; the
// tile shader works through a tile in blocks, so its buffers stay bounded.
constexpr int kMaxSamples = 1024;

// Samples of a whole run (pixels x samples, every contact-sheet cell
// counted): 2^32 is a few minutes of rendering on a desktop machine; more is
// refused unless --force is given, so a mistyped size does not start an
// hour-long job.
constexpr uint64_t kMaxRunSamples = 1ull << 32;

// Render threads: far more than any machine's cores; each costs a tile
// buffer per sample (the memory estimate counts them).
constexpr int kMaxThreads = 1024;

// The renderer's peak memory (render::EstimateRenderBytes) plus the images
// the run keeps and the encoder's buffers, against the memory the machine
// has free: more is refused unless --force is given, since the job would
// page for a long time or fail part way.
constexpr double kMaxShareOfAvailableMemory = 0.9;

// glTF files. The reader checks each of these from the JSON, before it
// parses further or allocates for what the file describes, so a small file
// cannot expand into a large job.

// JSON nesting (objects and arrays inside each other): a glTF document
// needs about eight levels; 64 leaves room for deep `extras` while keeping
// the parsers' recursion far from the stack's end.
constexpr int kMaxGltfJsonDepth = 64;

// JSON values of the document (every number, string, array and object),
// and its objects: each value costs the parser tens of bytes, each object
// (a node, an accessor) hundreds in the parsed model. A scene of 100000
// nodes with their meshes and accessors has well under a million objects.
constexpr uint64_t kMaxGltfJsonValues = 16000000ull;
constexpr uint64_t kMaxGltfJsonObjects = 1000000ull;

// Bytes of `extras` and `extensions` values together: application data the
// renderer never reads, parsed into a tree of its own (each number a
// hundred bytes or more).
constexpr uint64_t kMaxGltfExtraDataBytes = 1ull << 20;

// Bytes of data URIs together: base64 is decoded in memory next to the
// text, a third larger than the data; 256 MiB holds millions of triangles,
// and larger data belongs in a .bin file or a .glb.
constexpr uint64_t kMaxGltfDataUriBytes = 256ull << 20;

// Levels of the node hierarchy: animated rigs have tens; the hierarchy is
// walked with a stack of its own, so the limit is for the file's sake.
constexpr int kMaxGltfNodeDepth = 256;

// Nodes and primitives after instancing (a node or mesh used by several
// parents counts once per use): a small file of shared children can
// otherwise describe billions of them.
constexpr uint64_t kMaxGltfPlacedNodes = 100000ull;
constexpr uint64_t kMaxGltfPlacedPrimitives = 100000ull;

// Attributes of one primitive: a file has a handful (position, normal, a
// few texture and colour sets); each becomes up to four channels of every
// vertex of the object.
constexpr int kMaxGltfAttributesPerPrimitive = 64;

// Bytes of an accessor without a buffer view, which reads as zeros: such
// an accessor is meant as the base of sparse data (not read here), and
// without a limit a few bytes of JSON would stand for gigabytes.
constexpr uint64_t kMaxGltfZeroAccessorBytes = 1ull << 20;

// Projection baking: triangles in the source's search tree. Its references
// and nodes hold 32-bit indices; a tree of that many needs hundreds of GB,
// far past any machine's memory, so the bake's memory estimate refuses
// such a job long before this.
constexpr uint64_t kMaxSearchTreeTriangles = 0xffffffffull - 1;

// ---- Image files: EXR files read back (--layer-sheet) ----
// Checked in this order: the file's size as it is read, the header's data
// window and channels before any pixel is decoded, the layer sheet's size
// before it is composed.

// Pixels of a decoded EXR plane (its data window): one plane of the largest
// image written, so that any of our own files reads back.
constexpr uint64_t kMaxExrPixels = kMaxImagePixels;

// Data-window coordinates: within 2^30 of the origin, so that the decoder's
// int arithmetic on them (max - min + 1, offsets by min) cannot overflow.
constexpr int kMaxExrCoordinate = 1 << 30;

// Channels of an EXR read: every pass of a run is 8 colour layers, the ids
// and the coverage (26 channels); 128 leaves room for other writers' files
// and bounds the per-channel tables of the decoder.
constexpr int kMaxExrChannels = 128;

// Bytes of decoded planes (pixels x channels x 4): the largest sheet's
// pixels as four float planes is 2.24 GB; 3 GiB leaves room for channels a
// sheet does not show, and a desktop machine has it.
constexpr uint64_t kMaxExrDecodedBytes = 3ull << 30;

// An EXR file read whole (--layer-sheet): 1 GiB holds the ZIP file of any
// sheet within the limits below (a full sheet's planes are 2.3 GB before
// compression, a third of that or less after), and an endless input is
// refused after a few seconds.
constexpr uint64_t kMaxExrFileBytes = 1ull << 30;

// Cells of a layer sheet (a colour layer, an id channel or the coverage
// each): a file of every pass has ten; 32 is eight rows of four.
constexpr int kMaxLayerSheetCells = 32;

// The layer sheet itself is an image: its sides are at most kMaxImageSide
// and its pixels at most kMaxImagePixels, both checked before it is made.

// OBJ

// Corners of one OBJ face: triangulating a polygon costs time that grows
// faster than its corners (a grid search for each ear); 100000 corners take
// well under a second in any shape tried, and no modelled face comes near.
constexpr uint32_t kMaxPolygonCorners = 100000;

// The limits one mesh load checks, from its counts before it allocates for
// them. A run sets memoryBytes from its memory estimate (what is free less
// what the rest of the run needs) and memoryNote to say so; a test sets
// small ones.
struct MeshLimits {
  uint64_t fileBytes = kMaxMeshFileBytes;
  uint64_t vertices = kMaxMeshVertices;
  uint64_t triangles = kMaxMeshTriangles;
  uint64_t memoryBytes = UINT64_MAX;
  const char* memoryNote = "";  // follows the memory limit in a refusal
  uint64_t gltfDataUriBytes = kMaxGltfDataUriBytes;
};

// Bytes as whole megabytes (2^20) for messages, rounded up: an estimate
// over a limit never reads as at or under it.
inline std::string Megabytes(uint64_t bytes) { return std::to_string(bytes / (1u << 20) + (bytes % (1u << 20) != 0)) + " MB"; }

}  // namespace velquin::limits
