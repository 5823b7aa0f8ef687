// The placement of a render object or a camera: rotation rows (right, up, forward), a position in
// metres and a uniform scale, kept apart so each can change alone and cameras can be saved. Render
// objects build their world matrices from it; a View derives its view matrix from its inverse.
#pragma once

#include <cmath>
#include <limits>

#include "Platform/D3D9/d3dMath.h"
#include "QAR/crError.h"

namespace QAR {
class IPersistStream;
}

namespace ZQ {

struct Transform {
    D3D9::Vec3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    D3D9::Vec3 position = {kUnplaced, 0, 0};
    float scale = 1;

    // A NaN position x: never placed.
    static constexpr float kUnplaced = std::numeric_limits<float>::quiet_NaN();

    void ClearPosition() { position = {kUnplaced, 0, 0}; }
    bool IsPlaced() const { return !std::isnan(position.x); }
    void SetPosition(float x, float y, float z) { position = {x, y, z}; }
    void SetScale(float s) { scale = s; }
    // The rotation rows from the first three components of the matrix's first three rows.
    void SetRotationFromMatrix(const D3D9::Matrix& m);

    // Rotation rows times the scale, the position in the fourth row.
    D3D9::Matrix ToMatrix() const;
    // The inverse of ToMatrix; ignoreScale treats the scale as 1.
    D3D9::Matrix ToInverseMatrix(bool ignoreScale) const;
    D3D9::Matrix RotationToMatrix() const;
    D3D9::Matrix InverseRotationToMatrix() const;
    // Scale from the length of the first row, rotation rows divided by it (kept as they are when it
    // is 1 or 0), position from the fourth row. Exact for uniformly scaled matrices only.
    void FromMatrix(const D3D9::Matrix& m);
    D3D9::Vec3 TransformPoint(const D3D9::Vec3& v) const;
    // Faces target from eye with up giving the roll; the scale stays. A forward parallel to up
    // gives a zero right axis.
    void LookAt(const D3D9::Vec3& target, const D3D9::Vec3& eye, const D3D9::Vec3& up);
    // The 13 floats as 32-bit values: the three rows and the position in groups of three, then the
    // scale. A group whose first value fails stops the transfer with that error.
    QAR::ErrorCat Persist(QAR::IPersistStream* stream);
};
static_assert(sizeof(Transform) == 13 * sizeof(float), "a transform is 13 floats");

}  // namespace ZQ
