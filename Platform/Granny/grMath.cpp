// Quaternion and matrix helpers of the run-time.
#include "Platform/Granny/grMath.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace Granny {

// Turns bone transforms into matrices, and those into inverse rest-pose matrices: a local
// transform becomes a matrix, is multiplied by its parent's world matrix, then inverted. The
// helpers share no state and write into the caller's arrays. Building a matrix does not normalise
// the orientation, so it must already be of unit length. Normalising and inverting work in double
// and fall back to the identity where dividing would give nothing usable.
void NormalizeOrIdentity(float q[4]) {
    const double len = std::sqrt(double(q[0]) * q[0] + double(q[1]) * q[1] + double(q[2]) * q[2] + double(q[3]) * q[3]);
    if (!(len > 1e-20) || !std::isfinite(len)) {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
        return;
    }
    for (int i = 0; i < 4; ++i) q[i] = float(q[i] / len);
}

namespace {

// Rotation of a unit quaternion as a row-vector 3 x 3 matrix (the transpose of the column form).
void RotationRows(const float q[4], float r[9]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    // A quarter turn about z has z = w = 0.7071, so r[0] is 0 and r[1] is 1: the row vector (1, 0,
    // 0) turns to (0, 1, 0).
    r[0] = 1 - 2 * (y * y + z * z);
    r[1] = 2 * (x * y + z * w);
    r[2] = 2 * (x * z - y * w);
    r[3] = 2 * (x * y - z * w);
    r[4] = 1 - 2 * (x * x + z * z);
    r[5] = 2 * (y * z + x * w);
    r[6] = 2 * (x * z + y * w);
    r[7] = 2 * (y * z - x * w);
    r[8] = 1 - 2 * (x * x + y * y);
}

}  // namespace

void GrannyBuildCompositeTransform4x4(const Transform* t, float out[16]) {
    float r[9];
    RotationRows(t->orientation, r);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            float v = 0;
            // Scale-shear is the left factor because row vectors meet it first; swapped, it would
            // scale along the rotated axes.
            for (int k = 0; k < 3; ++k) v += t->scaleShear[row * 3 + k] * r[k * 3 + col];
            out[row * 4 + col] = v;
        }
        out[row * 4 + 3] = 0;
    }
    out[12] = t->position[0];
    out[13] = t->position[1];
    out[14] = t->position[2];
    out[15] = 1;
}

void Multiply4x4(const float a[16], const float b[16], float out[16]) {
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            float v = 0;
            for (int k = 0; k < 4; ++k) v += a[row * 4 + k] * b[k * 4 + col];
            out[row * 4 + col] = v;
        }
}

void InvertAffine4x4(const float m[16], float out[16]) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The negated test also sends a not-a-number determinant to the identity.
    if (!(std::fabs(det) > 1e-30)) {
        std::memcpy(out, kIdentity, sizeof kIdentity);
        return;
    }
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) out[row * 4 + col] = float(inv[row * 3 + col]);
        out[row * 4 + 3] = 0;
    }
    // The offset must pass through the inverted 3 x 3: scale 2 with x offset 6 gives -(6 * 0.5) =
    // -3, so 1 goes to 8 and back to 4 - 3 = 1.
    for (int col = 0; col < 3; ++col)
        out[12 + col] = float(-(m[12] * inv[col] + m[13] * inv[3 + col] + m[14] * inv[6 + col]));
    out[15] = 1;
}

void BuildInverseWorldMatrices(Bone* bones, int32_t boneCount) {
    std::vector<float> world(size_t(boneCount > 0 ? boneCount : 0) * 16);
    for (int32_t i = 0; i < boneCount; ++i) {
        float local[16];
        GrannyBuildCompositeTransform4x4(&bones[i].localTransform, local);
        const int32_t parent = bones[i].parentIndex;
        // Only a parent before i has its world matrix filled; any other index makes the bone a
        // root. Without rotation or scale, a root at x 10 and a child at local x 5 give the child
        // world x 15, inverse x -15.
        if (parent >= 0 && parent < i) Multiply4x4(local, &world[size_t(parent) * 16], &world[size_t(i) * 16]);
        else std::memcpy(&world[size_t(i) * 16], local, sizeof local);
        InvertAffine4x4(&world[size_t(i) * 16], bones[i].inverseWorld4x4);
    }
}

}  // namespace Granny
