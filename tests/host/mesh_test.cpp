// The render mesh's vertex-data channels follow its vertex count.
#include <gtest/gtest.h>

#include "hostsdk/shading.h"

namespace {

TEST(Mesh, VertexDataChannelsFollowTheVertexCount) {
  Mesh mesh;
  mesh.setNumVerts(3);
  mesh.setNumFaces(1);
  mesh.faces[0].setVerts(0, 1, 2);
  EXPECT_FALSE(mesh.vDataSupport(0));
  EXPECT_EQ(mesh.GetVD(0), nullptr);
  EXPECT_EQ(mesh.GetVD(-1), nullptr);

  // Channels are switched on one by one: asking for 2 must leave 1 off.
  mesh.setVDataSupport(2);
  EXPECT_FALSE(mesh.vDataSupport(1));
  ASSERT_TRUE(mesh.vDataSupport(2));
  ASSERT_NE(mesh.GetVD(2), nullptr);
  EXPECT_EQ(mesh.GetVD(2)->dnum, 3);
  mesh.vertexFloat(2)[1] = 0.5f;

  // Growing from 3 to 5 vertices resizes the channel but must keep entry 1.
  mesh.setNumVerts(5);
  EXPECT_EQ(mesh.GetVD(2)->dnum, 5);
  EXPECT_EQ(mesh.vertexFloat(2)[1], 0.5f);

  // The original is changed after the copy is made, so a channel shared between the two meshes
  // would show 0.25 here.
  Mesh copy(mesh);
  mesh.vertexFloat(2)[1] = 0.25f;
  EXPECT_EQ(copy.vertexFloat(2)[1], 0.5f);
  EXPECT_EQ(copy.faces[0].v[2], 2u);

  mesh.setVDataSupport(2, FALSE);
  EXPECT_FALSE(mesh.vDataSupport(2));
  EXPECT_EQ(mesh.vertexFloat(2), nullptr);
}

}  // namespace
