// Writes the benchmark's sphere as a Wavefront OBJ (positions, UVs, smooth
// normals, triangles) and prints the camera that velquin-preview frames a
// mesh file with, so that a peer renderer can be given the same view.
//
//   velquin_sphere_obj OUT.obj [--triangles N] [--aspect A]
//
// The last line of stdout is "camera X,Y,Z,TX,TY,TZ fov F".
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "render/Shapes.h"

using namespace velquin::render;

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void WriteObj(const SceneObject& obj, std::FILE* out) {
  const Mesh& mesh = obj.mesh;
  const MapChannel& uv = obj.maps.at(1);
  std::fprintf(out, "# %d triangles\no %s\n", mesh.numFaces, obj.name.c_str());
  for (int i = 0; i < mesh.numVerts; ++i) {
    const Point3& p = mesh.verts[i];
    std::fprintf(out, "v %.7g %.7g %.7g\n", p.x, p.y, p.z);
  }
  for (const Point3& t : uv.tverts) std::fprintf(out, "vt %.7g %.7g\n", t.x, t.y);
  for (const Point3& n : obj.normals) std::fprintf(out, "vn %.7g %.7g %.7g\n", n.x, n.y, n.z);
  for (int f = 0; f < mesh.numFaces; ++f) {
    const Face& face = mesh.faces[f];
    const FaceIndices& t = uv.tfaces[static_cast<size_t>(f)];
    const FaceIndices& n = obj.normalFaces[static_cast<size_t>(f)];
    std::fprintf(out, "f %lu/%lu/%lu %lu/%lu/%lu %lu/%lu/%lu\n",
                 static_cast<unsigned long>(face.v[0]) + 1, static_cast<unsigned long>(t[0]) + 1, static_cast<unsigned long>(n[0]) + 1,
                 static_cast<unsigned long>(face.v[1]) + 1, static_cast<unsigned long>(t[1]) + 1, static_cast<unsigned long>(n[1]) + 1,
                 static_cast<unsigned long>(face.v[2]) + 1, static_cast<unsigned long>(t[2]) + 1, static_cast<unsigned long>(n[2]) + 1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: velquin_sphere_obj OUT.obj [--triangles N] [--aspect A]\n");
    return 2;
  }
  const std::string path = argv[1];
  int triangles = 1000000;
  float aspect = 1.0f;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--triangles") triangles = std::atoi(argv[i + 1]);
    else if (opt == "--aspect") aspect = static_cast<float>(std::atof(argv[i + 1]));
    else {
      std::fprintf(stderr, "velquin_sphere_obj: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  // The same sphere as the renderer benchmark: segments x rings quads.
  const int rings = std::max(2, static_cast<int>(std::sqrt(triangles / 4.0)));
  const int segments = std::max(3, triangles / (2 * rings));
  SceneObject sphere = MakeSphere("sphere", 1.0f, segments, rings);
  if (sphere.normals.empty()) ComputeSmoothNormals(sphere);

  const std::string temp = path + ".part";
  {
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(temp.c_str(), "wb"));
    if (!out) {
      std::fprintf(stderr, "velquin_sphere_obj: cannot write %s\n", temp.c_str());
      return 1;
    }
    WriteObj(sphere, out.get());
    if (std::ferror(out.get())) {
      std::fprintf(stderr, "velquin_sphere_obj: write failed: %s\n", temp.c_str());
      return 1;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "velquin_sphere_obj: cannot rename %s to %s\n", temp.c_str(), path.c_str());
    return 1;
  }
  // velquin-preview frames a mesh file from the front, a little above and to
  // the right, with a 40 degree lens (app/main.cpp).
  const float fov = 40.0f;
  const Camera cam = FrameBox(ObjectBox(sphere), Point3(-0.4f, -0.5f, -1.0f), Point3(0, 1, 0), fov, aspect);
  std::printf("%s: %d triangles, %d vertices\n", path.c_str(), sphere.mesh.numFaces, sphere.mesh.numVerts);
  std::printf("camera %.9g,%.9g,%.9g,%.9g,%.9g,%.9g fov %.9g\n", cam.position.x, cam.position.y, cam.position.z,
              cam.target.x, cam.target.y, cam.target.z, fov);
  return 0;
}
