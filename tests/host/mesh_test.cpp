// The render mesh's vertex-data channels follow its vertex count; a copy
// has its own storage, a move takes the other's.
#include <gtest/gtest.h>

#include <utility>

#include "hostsdk/shading.h"

namespace {

TEST(Mesh, VertexDataChannelsFollowTheVertexCount) {
  Mesh mesh;
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.faces[0].setVerts(0, 1, 2);
  // Having vertices does not switch a channel on, and GetVD answers null both for an unset channel
  // and for the index -1.
  EXPECT_FALSE(mesh.vDataSupport(0));
  EXPECT_EQ(mesh.GetVD(0), nullptr);
  EXPECT_EQ(mesh.GetVD(-1), nullptr);

  mesh.setVDataSupport(2);
  EXPECT_FALSE(mesh.vDataSupport(1));
  ASSERT_TRUE(mesh.vDataSupport(2));
  // ASSERT rather than EXPECT, since the lines below dereference this pointer.
  ASSERT_NE(mesh.GetVD(2), nullptr);
  EXPECT_EQ(mesh.GetVD(2)->dnum, 3);
  mesh.vertexFloat(2)[1] = 0.5f;

  // Growing from 3 to 5 vertices must resize the channel and keep the 0.5 stored at index 1.
  mesh.setNumVerts(5);
  EXPECT_EQ(mesh.GetVD(2)->dnum, 5);
  EXPECT_EQ(mesh.vertexFloat(2)[1], 0.5f);

  Mesh copy(mesh);
  // Written after the copy, so shared storage would show up as 0.25 in the copy.
  mesh.vertexFloat(2)[1] = 0.25f;
  EXPECT_EQ(copy.vertexFloat(2)[1], 0.5f);
  EXPECT_EQ(copy.faces[0].v[2], 2u);

  mesh.setVDataSupport(2, FALSE);
  EXPECT_FALSE(mesh.vDataSupport(2));
  EXPECT_EQ(mesh.vertexFloat(2), nullptr);
}

TEST(Mesh, AMoveTakesTheStorageAndLeavesTheOtherEmpty) {
  Mesh mesh;
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.faces[0].setVerts(0, 1, 2);
  mesh.verts[1] = Point3(1, 2, 3);
  mesh.setVDataSupport(1);
  mesh.vertexFloat(1)[2] = 0.5f;
  // Kept from before the move: equal addresses afterwards prove the arrays were handed over, not
  // duplicated.
  const Point3* verts = mesh.verts;
  const Face* faces = mesh.faces;

  Mesh moved(std::move(mesh));
  EXPECT_EQ(moved.numVerts, 3);
  EXPECT_EQ(moved.numFaces, 1);
  EXPECT_EQ(moved.verts, verts);
  EXPECT_EQ(moved.faces, faces);
  EXPECT_EQ(moved.verts[1].y, 2.0f);
  EXPECT_EQ(moved.faces[0].v[2], 2u);
  ASSERT_TRUE(moved.vDataSupport(1));
  EXPECT_EQ(moved.GetVD(1)->dnum, 3);
  EXPECT_EQ(moved.vertexFloat(1)[2], 0.5f);
  // The source's counts must drop to 0 along with its pointers, or they would describe arrays it
  // no longer has.
  EXPECT_EQ(mesh.numVerts, 0);
  EXPECT_EQ(mesh.numFaces, 0);
  EXPECT_EQ(mesh.verts, nullptr);
  EXPECT_EQ(mesh.faces, nullptr);
  EXPECT_FALSE(mesh.vDataSupport(1));

  Mesh assigned;
  // Gives the target 7 vertices of its own, so the assignment has to replace existing contents.
  assigned.setNumVerts(7);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.numVerts, 3);
  EXPECT_EQ(assigned.verts, verts);
  EXPECT_EQ(assigned.vertexFloat(1)[2], 0.5f);
  EXPECT_EQ(moved.verts, nullptr);
  EXPECT_EQ(moved.numFaces, 0);
}

}  // namespace
