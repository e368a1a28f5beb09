// Tangent frames per face corner for tangent-space normal maps: computed
// from positions, shading normals and one mapping channel's UVs the way
// the common tangent-space convention does it, or taken from a mesh file.
#pragma once

#include <string>
#include <vector>

#include "scene/Scene.h"

namespace velquin::render {

// Tangent (a corner's tangent and handedness) is in scene/Scene.h, where
// SceneObject keeps a file's tangents.

// Tangents indexed per face corner, as the shading normals are: corner i of
// face f has tangents[tangentFaces[f][i]]. They follow the UVs of one
// mapping channel.
struct TangentChannel {
  int mapChannel = 1;
  std::vector<Tangent> tangents;
  std::vector<FaceIndices> tangentFaces;
};

// Computes the tangents of the object's faces from the UVs of `mapChannel`:
// each face's tangent and bitangent from its UV derivatives, projected onto
// the plane of each corner's normal and accumulated, weighted by the
// corner's angle, over the corners that share position, normal, UV and the
// UV winding (so mirrored UV islands keep frames of their own); the sum is
// made perpendicular to the normal and unit length, and the sign is the
// winding's with v measured up the image (SceneObject::vDown), seen from
// the face's front (SceneObject::turnedFaces), so that the bitangent points
// up the image whatever the file's UV origin or placement. Faces whose UVs
// have no area add nothing; corners left without a tangent take the frame
// of a corner of another face at the same place (of either winding) or one
// perpendicular to their normal, sign +1. An object without shading
// normals uses smooth ones, as a render does. Throws
// std::invalid_argument for a missing channel or a malformed object.
TangentChannel ComputeTangents(const SceneObject& obj, int mapChannel);

// Tangents given per mesh vertex (a glTF TANGENT attribute: xyz and a sign
// in w), for the UVs of `mapChannel`. Directions are made unit length and
// signs +1 or -1 (w < 0: -1); a vertex whose tangent is zero, not finite
// or parallel to a corner's normal leaves that corner with the computed
// tangent. Throws std::invalid_argument for a count other than the mesh's
// vertices, and as ComputeTangents does.
TangentChannel TangentsFromVertices(const SceneObject& obj, const std::vector<Tangent>& perVertex, int mapChannel);

// Checks a channel against the object: one face per mesh face, every index
// in range. Returns an empty string or a description of the first fault.
std::string ValidateTangents(const SceneObject& obj, const TangentChannel& tangents);

// ComputeTangents' peak heap use for an object of `triangles` faces over
// `vertices` vertices, in bytes, as an upper estimate (its result, the
// table that groups the corners, and smooth normals when the object has
// none).
unsigned long long EstimateTangentBytes(unsigned long long triangles, unsigned long long vertices);

// A unit vector perpendicular to the unit vector n, the same for the same n.
Point3 AnyPerpendicular(const Point3& n);

}  // namespace velquin::render
