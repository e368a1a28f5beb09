// Wavefront OBJ files through tinyobjloader's callback interface, which
// allocates nothing per element. The text is cut into pieces of whole lines,
// a few for each thread the load allows: a pass over each piece counts its
// elements and corners and notes what the callbacks do not tell (smoothing
// groups, vertex colours, empty group names, short faces, points and lines),
// then the parser writes each piece's elements and corners straight into the
// load's arrays. Each piece's faces are then made on a thread too: polygons
// triangulated by ear clipping, flat normals, channel faces and the geometry
// counts; normals of smoothing groups are summed after, since they need every
// face of a vertex.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <istream>
#include <exception>
#include <streambuf>
#include <thread>
#include <unordered_map>

#include "mesh/ByteSearch.h"
#include "mesh/MeshFormats.h"
#include "mesh/Polygon.h"
#include "mesh/obj/ObjStore.h"
#include "parallel/Parallel.h"
#include "parallel/Threads.h"
#include "tiny_obj_loader.h"

namespace velquin::render {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Calls fn(begin, end, number) for each line of the text from `p` to `end`.
// Lines end at "\n", "\r\n" or "\r", as the parser splits them, and are
// numbered from 1 (64-bit: a file of billions of lines reads).
template <class Fn>
void ForEachLine(const char* p, const char* const end, Fn fn) {
  for (long long number = 1; p < end; ++number) {
    const char* e = FindEither(p, end, '\n', '\r');
    fn(p, e, number);
    if (e < end && *e == '\r' && e + 1 < end && e[1] == '\n') ++e;
    p = e + 1;
  }
}

// The statement keyword of a line, as the parser reads it: after leading
// blanks, followed by a blank; with `bare`, the keyword may end the line.
bool IsStatement(const char* p, const char* end, const char* keyword, bool bare = false) {
  while (p < end && IsBlank(*p)) ++p;
  for (; *keyword; ++keyword, ++p) {
    if (p >= end || *p != *keyword) return false;
  }
  return p < end ? IsBlank(*p) : bare;
}

// Skips blanks, then one token; returns the token's start.
const char* NextToken(const char*& p, const char* end) {
  while (p < end && IsBlank(*p)) ++p;
  const char* start = p;
  while (p < end && !IsBlank(*p)) ++p;
  return start;
}

// Where the statements begin: after a UTF-8 byte order mark, which some
// editors write and which would otherwise hide the first line's keyword.
const char* TextStart(const FileBytes& text) {
  const bool bom = text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0;
  return text.data() + (bom ? 3 : 0);
}

// A run of the text as a stream, without a copy.
struct TextStreamBuf : std::streambuf {
  TextStreamBuf(char* begin, char* end) { setg(begin, begin, end); }
};

// A number token read whole, as a vertex colour component: as strtod reads
// it, rounded to float. A plain decimal goes through from_chars, which rounds
// as correctly as strtod and shares nothing between threads (under Wine, the
// C library's strtod called on many threads at once waits at a lock: a
// million colours took seconds); anything else (a sign "+", hexadecimal,
// "inf", out of range) through strtod, its short tokens copied to the stack.
bool ReadNumber(const char* begin, const char* end, float& value) {
  const size_t n = static_cast<size_t>(end - begin);
  if (n == 0) return false;
  if (*begin == '-' || *begin == '.' || (*begin >= '0' && *begin <= '9')) {
    bool plain = true;
    for (const char* c = begin; c < end && plain; ++c) {
      plain = (*c >= '0' && *c <= '9') || *c == '.' || *c == '-' || *c == '+' || *c == 'e' || *c == 'E';
    }
    double d = 0.0;
    if (plain) {
      const std::from_chars_result r = std::from_chars(begin, end, d);
      if (r.ec == std::errc() && r.ptr == end) {
        value = static_cast<float>(d);
        return true;
      }
    }
  }
  char shortToken[64];
  std::string longToken;
  const char* token = shortToken;
  if (n < sizeof shortToken) {
    std::memcpy(shortToken, begin, n);
    shortToken[n] = '\0';
  } else {
    longToken.assign(begin, end);
    token = longToken.c_str();
  }
  char* stop = nullptr;
  value = static_cast<float>(std::strtod(token, &stop));
  return stop == token + n;
}

constexpr int kBadIndex = INT32_MIN;

// One run of whole lines of the file, read on a thread of its own: first a
// pass over its lines counts the elements and finds what the parser's
// callbacks do not tell (smoothing groups, vertex colours, empty group names,
// faces too short to keep); then the parser reads it, writing elements
// straight into the mesh at the piece's offsets.
struct ObjPiece {
  char* begin = nullptr;
  char* end = nullptr;

  // From the pass over the lines; line numbers local, from 1.
  long long lines = 0;
  size_t verts = 0, normals = 0, texcoords = 0, faces = 0;  // faces with at least one corner
  size_t cornerTokens = 0;                                  // the corners of those faces, one per token
  size_t scanTriangles = 0;                                 // corners less two of each face of three or more
  DWORD smoothGroup = 0;                                    // the first nonzero smoothing group set
  bool severalGroups = false;                               // and another one after it
  std::vector<std::pair<size_t, DWORD>> groupStarts;  // (face, smoothing group) from there on
  std::vector<float> colours;                         // r g b of each vertex, while every one has them
  bool allColoured = true;
  size_t emptyGroups = 0, shortFaces = 0, pointsAndLines = 0;
  long long firstEmptyGroupLine = 0, firstShortFaceLine = 0, firstPointOrLineLine = 0;
  size_t longFaceCorners = 0;  // the first face past the corner limit, and its line
  long long longFaceLine = 0;

  // Where the piece's elements go, and the first element before it; where
  // its faces' corners and corner counts go, with room for `cornerTokens`
  // and `faces`.
  size_t firstVert = 0, firstNormal = 0, firstTexcoord = 0;
  Point3* verts_ = nullptr;
  Point3* normals_ = nullptr;
  Point3* texcoords_ = nullptr;
  tinyobj::index_t* corners_ = nullptr;
  uint32_t* cornerCounts_ = nullptr;

  // From the parser: corners as zero-based indices into the whole file's
  // elements (-1 for none, kBadIndex for one before the first), and the
  // corner count of each face. A token can hold more than one corner to the
  // parser ("1/2/3/4" is two): the corners then go on in `spill`, all of
  // them from the first. Faces of three corners or more are kept, and make
  // their corner count less two triangles.
  size_t cornersRead = 0, facesRead = 0, keptFaces = 0, triangles = 0;
  bool spilled = false;
  std::vector<tinyobj::index_t> spill;
  size_t readVerts = 0, readNormals = 0, readTexcoords = 0;
  bool overrun = false;
  size_t firstZeroFace = SIZE_MAX;  // a face with vertex index 0
  size_t zeroNormals = 0;           // "vn" of zero length

  // From the pass over the faces: the piece's triangles from `firstTriangle`
  // on, the smoothing group its first face inherits, the flat normals it
  // made (indexed from numNormals until they are placed after the earlier
  // pieces'), its triangles with corners to smooth, and what it found.
  size_t firstTriangle = 0;
  DWORD groupIn = 0;
  std::vector<Point3> flatNormals;
  std::vector<size_t> smoothTriangles;
  size_t twisted = 0, withoutTex = 0;
  GeometryCounts geometry;
  bool badReference = false;
};

void ScanPiece(ObjPiece& piece) {
  ForEachLine(piece.begin, piece.end, [&](const char* begin, const char* end, long long number) {
    piece.lines = number;
    const char* first = begin;
    while (first < end && IsBlank(*first)) ++first;
    switch (first == end ? '\0' : *first) {
      case 'v': case 'f': case 'g': case 's': case 'l': case 'p': break;
      default: return;
    }
    if (IsStatement(begin, end, "v")) {
      ++piece.verts;
      if (!piece.allColoured) return;
      const char* p = first + 1;
      for (int i = 0; i < 3; ++i) NextToken(p, end);
      float rgb[3];
      for (float& c : rgb) {
        const char* token = NextToken(p, end);
        if (!ReadNumber(token, p, c)) {
          piece.allColoured = false;
          std::vector<float>().swap(piece.colours);
          return;
        }
      }
      piece.colours.insert(piece.colours.end(), rgb, rgb + 3);
    } else if (IsStatement(begin, end, "vn")) {
      ++piece.normals;
    } else if (IsStatement(begin, end, "vt")) {
      ++piece.texcoords;
    } else if (IsStatement(begin, end, "f", true)) {
      // A bare "f" is no face to the parser; it is counted as a short one.
      const char* p = first + 1;
      size_t corners = 0;
      while (NextToken(p, end) < p) ++corners;
      if (corners > 0) {
        ++piece.faces;
        piece.cornerTokens += corners;
        if (corners >= 3) piece.scanTriangles += corners - 2;
      }
      if (corners < 3 && piece.shortFaces++ == 0) piece.firstShortFaceLine = number;
      if (corners > limits::kMaxPolygonCorners && piece.longFaceLine == 0) {
        piece.longFaceLine = number;
        piece.longFaceCorners = corners;
      }
    } else if (IsStatement(begin, end, "l", true) || IsStatement(begin, end, "p", true)) {
      if (piece.pointsAndLines++ == 0) piece.firstPointOrLineLine = number;
    } else if (IsStatement(begin, end, "g")) {
      const char* p = first + 1;
      if (NextToken(p, end) == p && piece.emptyGroups++ == 0) piece.firstEmptyGroupLine = number;
    } else if (IsStatement(begin, end, "s")) {
      // As the parser reads it: "off", a number, or a negative number as 0;
      // nothing after "s" changes nothing.
      const char* p = first + 1;
      const char* token = NextToken(p, end);
      if (token == p) return;
      DWORD group = 0;
      if (p - token < 3 || std::strncmp(token, "off", 3) != 0) {
        const int id = std::atoi(std::string(token, p).c_str());
        group = id < 0 ? 0 : static_cast<DWORD>(id);
      }
      piece.groupStarts.emplace_back(piece.faces, group);
      if (group != 0 && piece.smoothGroup == 0) piece.smoothGroup = group;
      if (group != 0 && group != piece.smoothGroup) piece.severalGroups = true;
    }
  });
}

int ResolveIndex(int raw, size_t first, size_t read) {
  if (raw > 0) return raw - 1;
  if (raw == 0) return -1;
  const long long i = static_cast<long long>(first + read) + raw;
  return i < 0 ? kBadIndex : static_cast<int>(i);
}

void Store(ObjPiece& p, Point3* to, size_t& read, size_t count, const Point3& value) {
  if (!StoreElement(to, read, count, value)) p.overrun = true;
}

void ParsePiece(ObjPiece& piece) {
  tinyobj::callback_t callback;
  callback.vertex_cb = [](void* user, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z, tinyobj::real_t) {
    ObjPiece& p = *static_cast<ObjPiece*>(user);
    Store(p, p.verts_, p.readVerts, p.verts, Point3(x, y, z));
  };
  callback.normal_cb = [](void* user, tinyobj::real_t x, tinyobj::real_t y, tinyobj::real_t z) {
    ObjPiece& p = *static_cast<ObjPiece*>(user);
    const Point3 n(x, y, z);
    if (n.LengthSquared() == 0.0f) ++p.zeroNormals;
    Store(p, p.normals_, p.readNormals, p.normals, n);
  };
  callback.texcoord_cb = [](void* user, tinyobj::real_t u, tinyobj::real_t v, tinyobj::real_t w) {
    ObjPiece& p = *static_cast<ObjPiece*>(user);
    Store(p, p.texcoords_, p.readTexcoords, p.texcoords, Point3(u, v, w));
  };
  callback.index_cb = [](void* user, tinyobj::index_t* indices, int count) {
    ObjPiece& p = *static_cast<ObjPiece*>(user);
    for (int i = 0; i < count; ++i) {
      const tinyobj::index_t& raw = indices[i];
      if (raw.vertex_index == 0 && p.firstZeroFace == SIZE_MAX) p.firstZeroFace = p.facesRead;
      tinyobj::index_t c;
      c.vertex_index = raw.vertex_index == 0 ? kBadIndex : ResolveIndex(raw.vertex_index, p.firstVert, p.readVerts);
      c.normal_index = ResolveIndex(raw.normal_index, p.firstNormal, p.readNormals);
      c.texcoord_index = ResolveIndex(raw.texcoord_index, p.firstTexcoord, p.readTexcoords);
      if (!p.spilled && p.cornersRead == p.cornerTokens) {
        p.spill.assign(p.corners_, p.corners_ + p.cornersRead);
        p.spilled = true;
      }
      if (p.spilled) {
        p.spill.push_back(c);
      } else {
        p.corners_[p.cornersRead] = c;
      }
      ++p.cornersRead;
    }
    // More faces than the pass counted end the load after the parse.
    if (p.facesRead < p.faces) p.cornerCounts_[p.facesRead] = static_cast<uint32_t>(count);
    ++p.facesRead;
    if (count >= 3) {
      ++p.keptFaces;
      p.triangles += static_cast<size_t>(count) - 2;
    }
  };
  TextStreamBuf buf(piece.begin, piece.end);
  std::istream in(&buf);
  std::string warn, err;
  tinyobj::LoadObjWithCallback(in, callback, &piece, nullptr, &warn, &err);
}

// Pieces of about equal size that start at line starts (after a "\n", so
// that no "\r\n" is cut); small files are one piece. A few pieces for each
// thread, taken in turn by whichever thread is free, even out the time of
// parts of the file that read faster than others (faces against numbers).
std::vector<ObjPiece> SplitIntoPieces(FileBytes& text, const Threads& threadLimit) {
  constexpr size_t kSmallestPiece = 1u << 20, kPiecesPerThread = 4;
  const size_t threads = static_cast<size_t>(threadLimit.Count());
  const size_t count =
      std::max<size_t>(1, std::min(threads == 1 ? 1 : threads * kPiecesPerThread, text.size() / kSmallestPiece));
  std::vector<ObjPiece> pieces;
  char* start = text.data() + (TextStart(text) - text.data());
  char* const end = text.data() + text.size();
  for (size_t i = 1; i <= count && start < end; ++i) {
    char* e = i == count ? end : text.data() + text.size() * i / count;
    if (e < start) e = start;
    void* nl = std::memchr(e, '\n', static_cast<size_t>(end - e));
    e = i == count || !nl ? end : static_cast<char*>(nl) + 1;
    ObjPiece piece;
    piece.begin = start;
    piece.end = e;
    pieces.push_back(std::move(piece));
    start = e;
  }
  return pieces;
}

// Runs fn on every piece on up to `threadLimit` threads.
template <class Fn>
void ForEachPiece(std::vector<ObjPiece>& pieces, const Threads& threadLimit, Fn fn) {
  RunTasks(pieces.size(), threadLimit, [&](size_t i) { fn(pieces[i]); });
}


// The line of the n-th face statement with corners (counted from 0), or 0.
long long LineOfFace(const FileBytes& text, size_t n) {
  long long found = 0;
  size_t faces = 0;
  ForEachLine(TextStart(text), text.data() + text.size(), [&](const char* begin, const char* end, long long number) {
    if (found != 0 || !IsStatement(begin, end, "f")) return;
    const char* p = begin;
    NextToken(p, end);  // "f"
    if (NextToken(p, end) < p && faces++ == n) found = number;
  });
  return found;
}

// For a file whose faces refer to elements that do not exist: the parser's
// callback interface replays the file, and the first bad reference is
// reported with its line.
[[noreturn]] void FailBadReference(const std::string& path, FileBytes& text) {
  struct Replay {
    long long verts = 0, normals = 0, texcoords = 0;
    size_t face = 0;
    const char* what = nullptr;
    static bool Bad(int index, long long count) {
      return index > count || (index < 0 && count + index < 0);
    }
  } replay;
  tinyobj::callback_t callback;
  callback.vertex_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->verts;
  };
  callback.normal_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->normals;
  };
  callback.texcoord_cb = [](void* r, tinyobj::real_t, tinyobj::real_t, tinyobj::real_t) {
    ++static_cast<Replay*>(r)->texcoords;
  };
  callback.index_cb = [](void* r, tinyobj::index_t* indices, int count) {
    Replay& rp = *static_cast<Replay*>(r);
    if (rp.what) return;
    for (int i = 0; i < count && !rp.what; ++i) {
      if (indices[i].vertex_index == 0 || Replay::Bad(indices[i].vertex_index, rp.verts)) {
        rp.what = "face refers to a vertex that does not exist";
      } else if (Replay::Bad(indices[i].normal_index, rp.normals)) {
        rp.what = "face refers to a normal that does not exist";
      } else if (Replay::Bad(indices[i].texcoord_index, rp.texcoords)) {
        rp.what = "face refers to texture coordinates that do not exist";
      }
    }
    if (!rp.what) ++rp.face;
  };
  TextStreamBuf buf(text.data() + (TextStart(text) - text.data()), text.data() + text.size());
  std::istream in(&buf);
  std::string warn, err;
  tinyobj::LoadObjWithCallback(in, callback, &replay, nullptr, &warn, &err);
  if (!replay.what) FailMesh(path, "face refers to an element that does not exist");
  FailMesh(path, replay.what, LineOfFace(text, replay.face));
}

// What the parser reads past that is worth knowing, each kind once with its
// count and first line: group statements without a name, faces of fewer
// than three corners and point and line elements, which are left out. A
// face of more corners than the limit ends the load.
void LineWarnings(const std::string& path, const std::vector<ObjPiece>& pieces, std::vector<std::string>& out) {
  size_t emptyGroups = 0, shortFaces = 0, pointsAndLines = 0;
  long long firstEmptyGroupLine = 0, firstShortFaceLine = 0, firstPointOrLineLine = 0, lines = 0;
  for (const ObjPiece& piece : pieces) {
    if (piece.longFaceLine > 0) {
      FailMesh(path,
               "face has " + std::to_string(piece.longFaceCorners) + " corners, more than the limit of " +
                   std::to_string(limits::kMaxPolygonCorners) + " for one polygon",
               lines + piece.longFaceLine);
    }
    if (emptyGroups == 0 && piece.emptyGroups > 0) firstEmptyGroupLine = lines + piece.firstEmptyGroupLine;
    if (shortFaces == 0 && piece.shortFaces > 0) firstShortFaceLine = lines + piece.firstShortFaceLine;
    if (pointsAndLines == 0 && piece.pointsAndLines > 0) firstPointOrLineLine = lines + piece.firstPointOrLineLine;
    emptyGroups += piece.emptyGroups;
    shortFaces += piece.shortFaces;
    pointsAndLines += piece.pointsAndLines;
    lines += piece.lines;
  }
  if (emptyGroups > 0) {
    out.push_back(path + ":" + std::to_string(firstEmptyGroupLine) + ": " + std::to_string(emptyGroups) +
                  " line(s): Empty group name (this is the first)");
  }
  if (shortFaces > 0) {
    out.push_back(path + ":" + std::to_string(firstShortFaceLine) + ": " + std::to_string(shortFaces) +
                  " face(s) with fewer than three corners left out (this is the first); face numbers count only "
                  "the triangles read");
  }
  if (pointsAndLines > 0) {
    out.push_back(path + ":" + std::to_string(firstPointOrLineLine) + ": " + std::to_string(pointsAndLines) +
                  " point or line element(s) (p, l) left out (this is the first); only faces are rendered");
  }
}

constexpr DWORD kNone = 0xffffffffu;

// Normal slots for smoothed corners without a "vn": one per vertex and
// group. Most vertices meet only one group; the rest go to a map.
class NormalSlots {
 public:
  explicit NormalSlots(size_t numVerts) : numVerts_(numVerts) {}

  DWORD Smooth(DWORD vertex, DWORD group, const Point3& faceNormal) {
    if (slotOf_.empty()) {
      slotOf_.assign(numVerts_, kNone);
      groupOf_.assign(numVerts_, 0);
    }
    DWORD& slot = slotOf_[vertex];
    DWORD index;
    if (slot == kNone) {
      slot = New();
      groupOf_[vertex] = group;
      index = slot;
    } else if (groupOf_[vertex] == group) {
      index = slot;
    } else {
      const auto [it, inserted] = others_.try_emplace((static_cast<uint64_t>(vertex) << 32) | group, kNone);
      if (inserted) it->second = New();
      index = it->second;
    }
    normals_[index] += faceNormal;
    return index;
  }

  // The summed normals, made unit length (each face's share is weighted by
  // its corner's angle).
  std::vector<Point3>& Finish() {
    for (Point3& n : normals_) n = n.Normalize();
    return normals_;
  }

 private:
  DWORD New() {
    normals_.emplace_back(0.0f, 0.0f, 0.0f);
    return static_cast<DWORD>(normals_.size() - 1);
  }

  size_t numVerts_;
  std::vector<DWORD> slotOf_, groupOf_;
  std::unordered_map<uint64_t, DWORD> others_;
  std::vector<Point3> normals_;
};

// One load of an OBJ file, one method per stage; ReadObj runs them in order.
class ObjReader {
 public:
  ObjReader(const std::string& path, FileBytes& text, const MeshLoadOptions& options, GeometryCounts& counts)
      : path_(path), text_(text), options_(options), counts_(counts) {}

  // Cuts the text into pieces of whole lines and counts each piece's elements.
  void SplitAndScan() {
    pieces_ = SplitIntoPieces(text_, options_.threads);
    ForEachPiece(pieces_, options_.threads, ScanPiece);
    Progress(0.3);
  }

  // The warnings and the corner limit of the pass over the lines.
  void WarnAboutLines() { LineWarnings(path_, pieces_, out_.warnings); }

  // Each piece's first elements in the whole file, and their totals.
  void PlaceElements() {
    for (ObjPiece& piece : pieces_) {
      piece.firstVert = numVerts_;
      piece.firstNormal = numNormals_;
      piece.firstTexcoord = numTex_;
      numVerts_ += piece.verts;
      numNormals_ += piece.normals;
      numTex_ += piece.texcoords;
      numCorners_ += piece.cornerTokens;
      numFaces_ += piece.faces;
      coloured_ = coloured_ && (piece.allColoured || piece.verts == 0);
    }
    size_t triangles = 0;
    for (const ObjPiece& piece : pieces_) {
      triangles += piece.scanTriangles;
      smoothed_ = smoothed_ || piece.smoothGroup != 0;
      severalGroups_ = severalGroups_ || piece.severalGroups ||
                       (piece.smoothGroup != 0 && firstGroup_ != 0 && piece.smoothGroup != firstGroup_);
      if (firstGroup_ == 0) firstGroup_ = piece.smoothGroup;
    }
    const MeshSize size = Size(triangles);
    out_.estimatedBytes = size.bytes;
    CheckMeshSize(path_, size, options_.limits);
    if (numVerts_ >= static_cast<size_t>(INT32_MAX) || numNormals_ >= static_cast<size_t>(INT32_MAX) ||
        numTex_ >= static_cast<size_t>(INT32_MAX)) {
      FailMesh(path_, "too many vertices or faces");
    }
  }

  // The parser, a thread per piece, writes the elements straight into their places.
  void ParsePieces() {
    SceneObject& obj = out_.object;
    obj.name = std::filesystem::path(path_).stem().string();
    Mesh& mesh = obj.mesh;
    mesh.setNumVerts(static_cast<int>(numVerts_));
    obj.normals.resize(numNormals_);
    hasTex_ = numTex_ > 0;
    uv_.tverts.resize(hasTex_ ? numTex_ + 1 : 0);  // the last for corners without "vt"
    // Left unset here: each piece's thread writes its own.
    corners_.reset(new tinyobj::index_t[numCorners_]);
    cornerCounts_.reset(new uint32_t[numFaces_]);
    size_t corners = 0, faces = 0;
    for (ObjPiece& piece : pieces_) {
      piece.verts_ = mesh.verts + piece.firstVert;
      piece.normals_ = obj.normals.data() + piece.firstNormal;
      piece.texcoords_ = uv_.tverts.data() + piece.firstTexcoord;
      piece.corners_ = corners_.get() + corners;
      piece.cornerCounts_ = cornerCounts_.get() + faces;
      corners += piece.cornerTokens;
      faces += piece.faces;
    }
    ForEachPiece(pieces_, options_.threads, ParsePiece);
    Progress(0.7);
  }

  // Checks what the parser read against the count, and places each piece's
  // triangles and inherited smoothing group.
  void CountTriangles() {
    size_t facesBefore = 0, zeroNormals = 0, keptFaces = 0;
    DWORD groupSoFar = 0;
    for (ObjPiece& piece : pieces_) {
      if (piece.firstZeroFace != SIZE_MAX) {
        FailMesh(path_, "Failed parse `f' line(e.g. zero value for face index. line " +
                            std::to_string(LineOfFace(text_, facesBefore + piece.firstZeroFace)) + ".)");
      }
      if (piece.overrun || piece.readVerts != piece.verts || piece.readNormals != piece.normals ||
          piece.readTexcoords != piece.texcoords || piece.facesRead != piece.faces) {
        FailMesh(path_, "the faces could not be read consistently");
      }
      facesBefore += piece.faces;
      zeroNormals += piece.zeroNormals;
      piece.firstTriangle = numTris_;
      numTris_ += piece.triangles;
      keptFaces += piece.keptFaces;
      // A group set in a piece holds on into the next ones.
      piece.groupIn = groupSoFar;
      if (!piece.groupStarts.empty()) groupSoFar = piece.groupStarts.back().second;
    }
    out_.faces = keptFaces;
    if (zeroNormals > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(zeroNormals) + " of " + std::to_string(numNormals_) +
                              " normal(s) (vn) have zero length");
    }
    if (numTris_ == 0) FailMesh(path_, "no faces");
    // A token the parser reads as several corners ("1/2/3/4") makes more
    // triangles than the count: checked again before the faces are made.
    const MeshSize size = Size(numTris_);
    out_.estimatedBytes = size.bytes;
    CheckMeshSize(path_, size, options_.limits);
    if (numTris_ >= static_cast<size_t>(INT32_MAX) || numNormals_ + 2 * numTris_ >= kNone) {
      FailMesh(path_, "too many vertices or faces");
    }
  }

  // The faces of each piece on its own thread: triangles, flat normals and
  // channel faces in place; corners to smooth wait for the pass after, which
  // needs every face of a vertex.
  void MakeFaces() {
    SceneObject& obj = out_.object;
    hasColour_ = coloured_ && numVerts_ > 0;
    // Each array is cleared as it is made: the four at once.
    RunTasks(4, options_.threads, [&](size_t i) {
      if (i == 0) obj.mesh.setNumFaces(static_cast<int>(numTris_));
      if (i == 1) obj.normalFaces.resize(numTris_);
      if (i == 2) texFaces_.resize(hasTex_ ? numTris_ : 0);
      if (i == 3) colourFaces_.resize(hasColour_ ? numTris_ : 0);
    });
    Progress(0.75);
    ForEachPiece(pieces_, options_.threads, [&](ObjPiece& piece) { MakePieceFaces(piece); });
    Progress(0.9);
  }

  // What the pieces' faces found: a bad reference ends the load; twisted
  // polygons are a warning; the geometry counts add up.
  void GatherPieces() {
    size_t twisted = 0;
    flatBefore_.resize(pieces_.size());
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (pieces_[i].badReference) FailBadReference(path_, text_);
      twisted += pieces_[i].twisted;
      trisWithoutTex_ += pieces_[i].withoutTex;
      counts_ += pieces_[i].geometry;
      flatBefore_[i] = flatSoFar_;
      flatSoFar_ += pieces_[i].flatNormals.size();
    }
    if (twisted > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(twisted) +
                              " polygon(s) self-intersecting or degenerate; their triangles may overlap");
    }
  }

  // The flat normals follow the file's, piece after piece.
  void PlaceFlatNormals() {
    SceneObject& obj = out_.object;
    obj.normals.reserve(numNormals_ + flatSoFar_);
    bool shifted = false;
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const ObjPiece& piece = pieces_[i];
      obj.normals.insert(obj.normals.end(), piece.flatNormals.begin(), piece.flatNormals.end());
      shifted = shifted || (flatBefore_[i] > 0 && !piece.flatNormals.empty());
    }
    if (!shifted) return;
    ForEachPiece(pieces_, options_.threads, [&](ObjPiece& piece) {
      const size_t i = static_cast<size_t>(&piece - pieces_.data());
      if (flatBefore_[i] == 0 || piece.flatNormals.empty()) return;
      const DWORD shift = static_cast<DWORD>(flatBefore_[i]);
      for (size_t t = piece.firstTriangle; t < piece.firstTriangle + piece.triangles; ++t) {
        for (DWORD& n : obj.normalFaces[t]) n += n >= numNormals_ && n != kNone ? shift : 0;
      }
    });
  }

  // Smoothed corners after them: one normal per vertex and group, the sum
  // of the group's face normals at the vertex weighted by corner angle.
  void SmoothNormals() {
    SceneObject& obj = out_.object;
    const Mesh& mesh = obj.mesh;
    NormalSlots slots(numVerts_);
    const DWORD smoothFrom = static_cast<DWORD>(numNormals_ + flatSoFar_);
    for (const ObjPiece& piece : pieces_) {
      for (size_t t : piece.smoothTriangles) {
        const Face& face = mesh.faces[t];
        FaceIndices& nf = obj.normalFaces[t];
        for (int k = 0; k < 3; ++k) {
          if (nf[k] == kNone)
            nf[k] = smoothFrom + slots.Smooth(face.v[k], face.smGroup, CornerNormalShare(mesh, static_cast<int>(t), k, false));
        }
      }
    }
    const std::vector<Point3>& computed = slots.Finish();
    obj.normals.insert(obj.normals.end(), computed.begin(), computed.end());
  }

  // The "vt" coordinates as mapping channel 1, with a warning for faces without them.
  void StoreTexcoords() {
    if (!hasTex_) return;
    uv_.tfaces = std::move(texFaces_);
    out_.object.maps[1] = std::move(uv_);
    out_.channels.push_back({ChannelInfo::kMapping, 1, "vt", 3});
    if (trisWithoutTex_ > 0) {
      out_.warnings.push_back(path_ + ": " + std::to_string(trisWithoutTex_) + " of " + std::to_string(numTris_) +
                              " face(s) have no texture coordinates (vt); they read (0, 0, 0) on mapping channel 1");
    }
  }

  // The vertex colours as mapping channel 0 and vertex-data channels 1 to 3.
  void StoreColours() {
    if (!hasColour_) return;
    SceneObject& obj = out_.object;
    Mesh& mesh = obj.mesh;
    MapChannel colour;
    colour.tverts.resize(numVerts_);
    for (int ch = 0; ch < 3; ++ch) mesh.setVDataSupport(ch);
    float* data[3] = {mesh.vertexFloat(0), mesh.vertexFloat(1), mesh.vertexFloat(2)};
    size_t i = 0;
    for (const ObjPiece& piece : pieces_) {
      for (size_t k = 0; k < piece.verts; ++k, ++i) {
        const Point3 rgb(piece.colours[3 * k], piece.colours[3 * k + 1], piece.colours[3 * k + 2]);
        colour.tverts[i] = rgb;
        for (int ch = 0; ch < 3; ++ch) data[ch][i] = rgb[ch];
      }
    }
    colour.tfaces = std::move(colourFaces_);
    obj.maps[0] = std::move(colour);
    out_.channels.insert(out_.channels.begin(), {ChannelInfo::kMapping, 0, "vertex colour (v x y z r g b)", 3});
    const char* names[3] = {"vertex colour red", "vertex colour green", "vertex colour blue"};
    for (int ch = 0; ch < 3; ++ch) out_.channels.push_back({ChannelInfo::kVertexData, ch + 1, names[ch], 1});
  }

  LoadedMesh Take() { return std::move(out_); }

 private:
  // The load's size with `triangles` triangles, from the counts before the
  // arrays are made. The bytes are the peak: the text, the pieces' lists,
  // the parse's elements and corners, the faces with their normal and
  // channel faces, the flat normals (growing by doubling) and the normals
  // of smoothing groups (one per corner at most, their list growing by
  // doubling and the object's normals copied once as they are added), and
  // the vertex colours as a channel and vertex data.
  MeshSize Size(size_t triangles) const {
    const uint64_t v = numVerts_, n = numNormals_, x = numTex_, t = triangles;
    const uint64_t channels = 1 + (x > 0 ? 1 : 0) + (coloured_ && v > 0 ? 1 : 0);
    uint64_t bytes = text_.capacity() + pieces_.size() * sizeof(ObjPiece) +
                     static_cast<size_t>(options_.threads.Count()) * (1u << 16);  // each thread's parser and scratch
    for (const ObjPiece& piece : pieces_) {
      bytes += piece.colours.capacity() * sizeof(float) +
               piece.groupStarts.capacity() * sizeof(piece.groupStarts[0]);
    }
    bytes += (v + n + x + 1) * sizeof(Point3) + numCorners_ * sizeof(tinyobj::index_t) + numFaces_ * sizeof(uint32_t);
    bytes += t * (sizeof(Face) + channels * sizeof(FaceIndices));
    const uint64_t smooth = smoothed_ ? 3 * t : 0;
    bytes += 2 * t * sizeof(Point3) + (smoothed_ ? 2 * t * sizeof(size_t) : 0);
    bytes += (3 * (n + t) + 3 * smooth) * sizeof(Point3);
    if (smoothed_) bytes += 2 * v * sizeof(DWORD);
    // A vertex in several groups takes a map entry for each group after its first.
    if (severalGroups_) bytes += smooth * 64;
    if (coloured_ && v > 0) bytes += v * (sizeof(Point3) + 3 * sizeof(float));
    return {v, t, bytes};
  }

  void Progress(double done) const {
    if (options_.progress) options_.progress(done);
  }

  // The triangles of one piece's faces, from piece.firstTriangle on; stops
  // at the first corner that refers to no element.
  void MakePieceFaces(ObjPiece& piece) {
    const Mesh& mesh = out_.object.mesh;
    size_t t = piece.firstTriangle;
    DWORD group = piece.groupIn;
    std::vector<uint32_t> tri;
    std::vector<Point3> polygonCorners;
    PolygonScratch scratch;
    const tinyobj::index_t* poly = piece.spilled ? piece.spill.data() : piece.corners_;
    auto groupStart = piece.groupStarts.begin();
    for (size_t f = 0; f < piece.faces; ++f) {
      for (; groupStart != piece.groupStarts.end() && groupStart->first <= f; ++groupStart) group = groupStart->second;
      const size_t count = piece.cornerCounts_[f];
      const tinyobj::index_t* const next = poly + count;
      if (count < 3) {
        poly = next;
        continue;
      }
      if (!CornersExist(poly, count)) {
        piece.badReference = true;
        return;
      }
      tri.clear();
      if (count == 3) {
        tri.insert(tri.end(), {0, 1, 2});
      } else {
        polygonCorners.resize(count);
        for (size_t k = 0; k < count; ++k) polygonCorners[k] = mesh.verts[poly[k].vertex_index];
        if (!TriangulatePolygon(polygonCorners, tri, scratch)) ++piece.twisted;
      }
      for (size_t j = 0; j + 2 < tri.size(); j += 3, ++t) {
        const tinyobj::index_t c[3] = {poly[tri[j]], poly[tri[j + 1]], poly[tri[j + 2]]};
        AddTriangle(piece, c, group, t);
      }
      poly = next;
    }
  }

  // Whether every corner of a face refers to an element of the file.
  bool CornersExist(const tinyobj::index_t* poly, size_t count) const {
    for (size_t k = 0; k < count; ++k) {
      const tinyobj::index_t& c = poly[k];
      if (c.vertex_index < 0 || static_cast<size_t>(c.vertex_index) >= numVerts_ || c.normal_index < -1 ||
          (c.normal_index >= 0 && static_cast<size_t>(c.normal_index) >= numNormals_) || c.texcoord_index < -1 ||
          (c.texcoord_index >= 0 && static_cast<size_t>(c.texcoord_index) >= numTex_)) {
        return false;
      }
    }
    return true;
  }

  // Triangle t of corners c: its face, its normal corners (a flat normal
  // made now, or left for smoothing), its channel faces and its counts.
  void AddTriangle(ObjPiece& piece, const tinyobj::index_t (&c)[3], DWORD group, size_t t) {
    SceneObject& obj = out_.object;
    Mesh& mesh = obj.mesh;
    bool needNormal = false, missingTex = false;
    for (int k = 0; k < 3; ++k) {
      needNormal = needNormal || c[k].normal_index < 0;
      missingTex = missingTex || c[k].texcoord_index < 0;
    }
    Face& face = mesh.faces[t];
    face.setVerts(c[0].vertex_index, c[1].vertex_index, c[2].vertex_index);
    face.smGroup = group;
    if (hasColour_) colourFaces_[t] = {face.v[0], face.v[1], face.v[2]};
    FaceIndices& nf = obj.normalFaces[t];
    for (int k = 0; k < 3; ++k) {
      nf[k] = c[k].normal_index >= 0 ? static_cast<DWORD>(c[k].normal_index) : kNone;
    }
    if (needNormal && group == 0) {
      const Point3 a = mesh.verts[face.v[0]];
      piece.flatNormals.push_back(CrossProd(mesh.verts[face.v[1]] - a, mesh.verts[face.v[2]] - a).Normalize());
      const DWORD flat = static_cast<DWORD>(numNormals_ + piece.flatNormals.size() - 1);
      for (DWORD& n : nf) n = n == kNone ? flat : n;
    } else if (needNormal) {
      piece.smoothTriangles.push_back(t);
    }
    if (hasTex_) {
      for (int k = 0; k < 3; ++k) {
        texFaces_[t][k] = c[k].texcoord_index >= 0 ? static_cast<DWORD>(c[k].texcoord_index) : static_cast<DWORD>(numTex_);
      }
      piece.withoutTex += missingTex ? 1 : 0;
    }
    CountGeometry(mesh, static_cast<int>(t), piece.geometry);
  }

  const std::string& path_;
  FileBytes& text_;
  const MeshLoadOptions& options_;
  GeometryCounts& counts_;
  std::vector<ObjPiece> pieces_;
  LoadedMesh out_;
  std::unique_ptr<tinyobj::index_t[]> corners_;  // every piece's corners and corner counts, at its place
  std::unique_ptr<uint32_t[]> cornerCounts_;

  size_t numVerts_ = 0, numNormals_ = 0, numTex_ = 0, numTris_ = 0, numCorners_ = 0, numFaces_ = 0;
  bool coloured_ = true, hasTex_ = false, hasColour_ = false;
  bool smoothed_ = false, severalGroups_ = false;  // smoothing groups other than 0; more than one of them
  DWORD firstGroup_ = 0;
  MapChannel uv_;                                    // the "vt" coordinates, until they are mapping channel 1
  std::vector<FaceIndices> texFaces_, colourFaces_;  // channel faces, made with the mesh's
  size_t trisWithoutTex_ = 0;
  size_t flatSoFar_ = 0;            // flat normals made by all pieces
  std::vector<size_t> flatBefore_;  // flat normals made by the pieces before each
};

}  // namespace

LoadedMesh ReadObj(const std::string& path, FileBytes& text, const MeshLoadOptions& options,
                   GeometryCounts& counts) {
  ObjReader reader(path, text, options, counts);
  reader.SplitAndScan();
  reader.WarnAboutLines();
  reader.PlaceElements();
  reader.ParsePieces();
  reader.CountTriangles();
  reader.MakeFaces();
  reader.GatherPieces();
  reader.PlaceFlatNormals();
  reader.SmoothNormals();
  reader.StoreTexcoords();
  reader.StoreColours();
  return reader.Take();
}

}  // namespace velquin::render
