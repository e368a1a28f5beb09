/*
 * Makes and inverts affine matrices whose first three rows are the images of the axes, with the
 * translation held apart. NormalMatrix builds on Inverse, including its identity for singular
 * input; the other functions fill in their rows directly.
 */
#include "scene/Transform.h"

#include <cmath>

namespace velquin::render {

Matrix3 Inverse(const Matrix3& m) {
  const Point3 a = m.GetRow(0), b = m.GetRow(1), c = m.GetRow(2);
  // Rows of the inverse 3x3 are the columns of the adjugate over the determinant.
  const Point3 bc = CrossProd(b, c), ca = CrossProd(c, a), ab = CrossProd(a, b);
  // For a scale of (2,4,5), bc is (20,0,0) and det is 40, so the inverse's first row is (0.5,0,0).
  const double det = static_cast<double>(DotProd(a, bc));
  if (det == 0.0 || !std::isfinite(det)) return Matrix3();
  const float s = static_cast<float>(1.0 / det);
  Matrix3 inv(Point3(bc.x, ca.x, ab.x) * s, Point3(bc.y, ca.y, ab.y) * s, Point3(bc.z, ca.z, ab.z) * s,
              Point3());
  // Needs the finished 3x3 part, since it carries -t through the inverse: a scale of 2 with t.x =
  // 6 gives -3.
  inv.SetTrans(-inv.VectorTransform(m.GetTrans()));
  return inv;
}

Matrix3 NormalMatrix(const Matrix3& m) {
  Matrix3 inv = Inverse(m);
  const Point3 r0 = inv.GetRow(0), r1 = inv.GetRow(1), r2 = inv.GetRow(2);
  // Rows are not unit length: scaling x by 2 halves a normal's x, so carried normals need
  // normalising.
  return Matrix3(Point3(r0.x, r1.x, r2.x), Point3(r0.y, r1.y, r2.y), Point3(r0.z, r1.z, r2.z), Point3());
}

Matrix3 WithoutScale(const Matrix3& m) {
  return Matrix3(m.GetRow(0).Normalize(), m.GetRow(1).Normalize(), m.GetRow(2).Normalize(), Point3());
}

Matrix3 RotationMatrix(int axis, float degrees) {
  const double r = degrees * 3.14159265358979323846 / 180.0;
  const float c = static_cast<float>(std::cos(r)), s = static_cast<float>(std::sin(r));
  switch (axis) {
    case 0: return Matrix3(Point3(1, 0, 0), Point3(0, c, s), Point3(0, -s, c), Point3());
    case 1: return Matrix3(Point3(c, 0, -s), Point3(0, 1, 0), Point3(s, 0, c), Point3());
    default: return Matrix3(Point3(c, s, 0), Point3(-s, c, 0), Point3(0, 0, 1), Point3());
  }
}

Matrix3 ScaleMatrix(const Point3& s) {
  return Matrix3(Point3(s.x, 0, 0), Point3(0, s.y, 0), Point3(0, 0, s.z), Point3());
}

Matrix3 TranslationMatrix(const Point3& t) {
  Matrix3 m;
  m.SetTrans(t);
  return m;
}

}  // namespace velquin::render
