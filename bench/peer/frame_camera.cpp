// Prints the camera that velquin-preview frames a mesh file with, so that a
// peer renderer can be given the same view: the mesh read by the program's
// own loader, framed from the front, a little above and to the right, with
// a 40 degree lens (as app/main.cpp does).
//
//   velquin_frame_camera MESH [--aspect A]
//
// Prints "camera X,Y,Z,TX,TY,TZ fov F".
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "mesh/MeshLoader.h"

using namespace velquin::render;

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--aspect")) {
    std::fprintf(stderr, "usage: velquin_frame_camera MESH [--aspect A]\n");
    return 2;
  }
  const float aspect = argc == 4 ? static_cast<float>(std::atof(argv[3])) : 1.0f;
  try {
    Scene scene;
    scene.objects.push_back(LoadMesh(argv[1]));
    const float fov = 40.0f;
    const Camera cam = FrameBox(WorldBox(scene), Point3(-0.4f, -0.5f, -1.0f), Point3(0, 1, 0), fov, aspect);
    std::printf("camera %.9g,%.9g,%.9g,%.9g,%.9g,%.9g fov %.9g\n", cam.position.x, cam.position.y, cam.position.z,
                cam.target.x, cam.target.y, cam.target.z, fov);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velquin_frame_camera: %s\n", e.what());
    return 1;
  }
  return 0;
}
