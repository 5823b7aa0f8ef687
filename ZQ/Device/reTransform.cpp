// Transforms.
#include "ZQ/Device/reTransform.h"

#include <bit>
#include <cmath>

#include "QAR/crPersist.h"
#include "ZQ/Device/reMaths.h"

namespace ZQ {

using D3D9::Matrix;
using D3D9::Vec3;

namespace {

// Converts between a placement kept as rotation rows, position and scale, and 4 x 4 matrices, and
// also aims, applies and stores it. Points are row vectors: a point is multiplied by the rows,
// then scaled, then moved by the position, and the matrices put the position in row 3 to match.
// The inverses transpose the rotation instead of solving for it, so the rows must be unit length
// and perpendicular to each other.
float Component(const Vec3& v, int i) { return i == 0 ? v.x : i == 1 ? v.y : v.z; }
void SetRow(Matrix& m, int row, const Vec3& v, float w) {
    m.m[row][0] = v.x;
    m.m[row][1] = v.y;
    m.m[row][2] = v.z;
    m.m[row][3] = w;
}

// The float travels as its bit pattern, so the NaN that marks an unplaced position survives
// unchanged. The value is written back even when the stream reports an error.
QAR::ErrorCat PersistFloat(QAR::IPersistStream* stream, float& value) {
    int32_t bits = std::bit_cast<int32_t>(value);
    const QAR::ErrorCat error = stream->Persist(bits);
    value = std::bit_cast<float>(bits);
    return error;
}

}  // namespace

// Lengths are copied as they are and scale is not touched: rows of length 2 with a scale of 2
// would make ToMatrix return rows of length 4. FromMatrix is the one that splits the two.
void Transform::SetRotationFromMatrix(const Matrix& m) {
    for (int i = 0; i < 3; ++i) rows[i] = Row(m, i);
}

Matrix Transform::ToMatrix() const {
    Matrix out;
    for (int i = 0; i < 3; ++i) SetRow(out, i, scale == 1.0f ? rows[i] : Scale(rows[i], scale), 0);
    SetRow(out, 3, position, 1);
    return out;
}

// The scale must not be 0 unless it is ignored. With identity rows, scale 2 and position (4, 0,
// 0), the diagonal is 0.5 and the translation -2, so the point 6 goes back to 1. Ignoring the
// scale also leaves the translation undivided.
Matrix Transform::ToInverseMatrix(bool ignoreScale) const {
    const float s = ignoreScale || scale == 1.0f ? 1.0f : scale;
    Matrix out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) out.m[i][j] = Component(rows[j], i) / s;
        out.m[3][i] = -Dot(position, rows[i]) / s;
    }
    out.m[3][3] = 1;
    return out;
}

Matrix Transform::RotationToMatrix() const {
    Matrix out;
    for (int i = 0; i < 3; ++i) SetRow(out, i, rows[i], 0);
    out.m[3][3] = 1;
    return out;
}

Matrix Transform::InverseRotationToMatrix() const { return D3D9::MatrixTranspose(RotationToMatrix()); }

void Transform::FromMatrix(const Matrix& m) {
    const Vec3 first = Row(m, 0);
    const float s = std::sqrt(Dot(first, first));
    // The measured length is stored even when it is close enough to 1 for the rows to be copied
    // undivided. A first row of length 2 gives scale 2 and halves all three rows, whatever the
    // lengths of the other two.
    scale = s;
    // A zero first row has no length to divide by: its rows stay as they are.
    const bool unscaled = std::fabs(s - 1.0f) < 0.00001f || s == 0.0f;
    const float inverse = unscaled ? 1.0f : 1.0f / s;
    for (int i = 0; i < 3; ++i) rows[i] = unscaled ? Row(m, i) : Scale(Row(m, i), inverse);
    position = Row(m, 3);
}

// With identity rows, scale 2 and position (10, 0, 0), the point (1, 2, 3) becomes (12, 4, 6).
Vec3 Transform::TransformPoint(const Vec3& v) const {
    const Vec3 r{v.x * rows[0].x + v.y * rows[1].x + v.z * rows[2].x, v.x * rows[0].y + v.y * rows[1].y + v.z * rows[2].y,
                 v.x * rows[0].z + v.y * rows[1].z + v.z * rows[2].z};
    return {r.x * scale + position.x, r.y * scale + position.y, r.z * scale + position.z};
}

void Transform::LookAt(const Vec3& target, const Vec3& eye, const Vec3& up) {
    const Vec3 f = D3D9::Vec3Normalize({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    // Right is up cross forward, so up need not be perpendicular to the view direction. Forward
    // (0, 0, 1) with up (0, 1, 0) gives right (1, 0, 0).
    const Vec3 r = D3D9::Vec3Normalize({up.y * f.z - up.z * f.y, up.z * f.x - up.x * f.z, up.x * f.y - up.y * f.x});
    rows[2] = f;
    rows[0] = r;
    // Forward cross right needs no normalizing, since both are unit length and perpendicular.
    rows[1] = {f.y * r.z - f.z * r.y, f.z * r.x - f.x * r.z, f.x * r.y - f.y * r.x};
    position = eye;
}

QAR::ErrorCat Transform::Persist(QAR::IPersistStream* stream) {
    for (Vec3* group : {&rows[0], &rows[1], &rows[2], &position}) {
        const QAR::ErrorCat first = PersistFloat(stream, group->x);
        // The stored format checks only the first value of a group; a failing stream fails the next
        // group's first value anyway.
        (void)PersistFloat(stream, group->y);
        (void)PersistFloat(stream, group->z);
        // The error is returned only after all three values of the group were passed to the
        // stream, so a failed load leaves this group and the earlier ones already overwritten.
        if (first) return first;
    }
    return PersistFloat(stream, scale);
}

}  // namespace ZQ
