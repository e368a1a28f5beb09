// Small transform helpers the host's Matrix3 lacks: inverse, the normal
// matrix and the scale-free rotation part.
#pragma once

#include "hostsdk/values.h"

namespace velquin::render {

// Inverse of an affine transform; a singular one gives the identity.
Matrix3 Inverse(const Matrix3& m);

// The matrix that carries normals under m: the inverse transpose of its 3x3
// part, without translation.
Matrix3 NormalMatrix(const Matrix3& m);

// m with every axis (row) scaled to unit length and no translation: the
// transform that keeps orientation and drops scaling.
Matrix3 WithoutScale(const Matrix3& m);

// A rotation of `degrees` about a coordinate axis (0 x, 1 y, 2 z).
Matrix3 RotationMatrix(int axis, float degrees);
Matrix3 ScaleMatrix(const Point3& s);
Matrix3 TranslationMatrix(const Point3& t);

}  // namespace velquin::render
