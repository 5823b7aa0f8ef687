// Transforms: matrices, inverse, decomposition, look-at and persistence.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "QAR/crPersist.h"
#include "MathsExpect.h"
#include "ZQ/Device/reTransform.h"
#include "support/PersistStreams.h"

using namespace ZQ;
using ZQTest::ExpectMatrixNear;
using ZQTest::ExpectVecNear;
using D3D9::Matrix;
using D3D9::Vec3;

namespace {

// Translation sits in the fourth row, as for row vectors multiplied from the left. The factor d
// touches the three rotation rows and leaves the last diagonal element at 1.
Matrix Diagonal(float d, const Vec3& translation) {
    Matrix m = D3D9::MatrixIdentity();
    for (int i = 0; i < 3; ++i) m.m[i][i] = d;
    m.m[3][0] = translation.x;
    m.m[3][1] = translation.y;
    m.m[3][2] = translation.z;
    return m;
}

// A NaN in position.x marks a transform without a place, so the origin is a valid position.
// Clearing sets x to NaN and leaves y at 0, which means that code must ask IsPlaced rather than
// look at the other coordinates.
TEST(Transform, PlacementIsANumberInX) {
    Transform t;
    EXPECT_FALSE(t.IsPlaced());
    EXPECT_TRUE(std::isnan(t.position.x));
    t.SetPosition(0, 0, 0);
    EXPECT_TRUE(t.IsPlaced());
    t.ClearPosition();
    EXPECT_FALSE(t.IsPlaced());
    EXPECT_EQ(t.position.y, 0.0f);
}

TEST(Transform, MatricesScaleTheRowsButNotThePosition) {
    Transform t;
    t.SetScale(2);
    t.SetPosition(2, 0, 0);
    ExpectMatrixNear(t.ToMatrix(), Diagonal(2, {2, 0, 0}));
    // The matrix maps x to 2x + 2, so its inverse is x / 2 - 1: a diagonal of 0.5 and a
    // translation of -1. Passing true leaves the scale out, which gives x - 2.
    ExpectMatrixNear(t.ToInverseMatrix(false), Diagonal(0.5f, {-1, 0, 0}));
    ExpectMatrixNear(t.ToInverseMatrix(true), Diagonal(1, {-2, 0, 0}));

    // Any placement times its inverse is the identity; the rotation matrices are each other's transpose.
    Transform u;
    // The first argument is the point looked at, the second the position taken.
    u.LookAt({3, -4, 2}, {1, 1, 1}, {0, 0, 1});
    u.SetScale(3);
    ExpectMatrixNear(D3D9::MatrixMultiply(u.ToMatrix(), u.ToInverseMatrix(false)), D3D9::MatrixIdentity());
    // The product is the identity although the scale is 3, since the rotation matrices leave the
    // scale out.
    ExpectMatrixNear(D3D9::MatrixMultiply(u.RotationToMatrix(), u.InverseRotationToMatrix()), D3D9::MatrixIdentity());
    ExpectVecNear(u.TransformPoint({0, 0, 1}), D3D9::Vec3TransformCoord({0, 0, 1}, u.ToMatrix()));
}

TEST(Transform, FromMatrixDividesByTheFirstRowsLength) {
    struct Case {
        float length;
        float expectedScale;
        float rowFactor;
    };
    // A length within a small tolerance of 1 is stored as the scale but the rows are not divided.
    // Length 2 halves them, so 3 becomes 1.5 and 2 becomes 1. Length 0 is stored too, and the rows
    // stay as given because dividing would yield NaN or infinity.
    for (const Case& c : {Case{1.000005f, 1.000005f, 1.0f}, Case{2.0f, 2.0f, 0.5f}, Case{0.0f, 0.0f, 1.0f}}) {
        Matrix m;
        m.m[0][0] = c.length;
        m.m[1][1] = 3.0f;  // unequal rows keep their ratio
        m.m[2][2] = 2.0f;
        m.m[3][0] = 7;
        m.m[3][1] = 8;
        m.m[3][2] = 9;
        m.m[3][3] = 1;
        Transform t;
        // Starting from the identity shows that the rows are really replaced: a leftover row would
        // read 1 where the matrix holds 3 or 2.
        t.SetRotationFromMatrix(D3D9::MatrixIdentity());
        t.FromMatrix(m);
        EXPECT_FLOAT_EQ(t.scale, c.expectedScale);
        EXPECT_FLOAT_EQ(t.rows[0].x, c.length * c.rowFactor) << c.length;
        EXPECT_FLOAT_EQ(t.rows[1].y, 3.0f * c.rowFactor) << c.length;
        EXPECT_FLOAT_EQ(t.rows[2].z, 2.0f * c.rowFactor) << c.length;
        for (const Vec3& r : t.rows) EXPECT_FALSE(std::isnan(r.x) || std::isnan(r.y) || std::isnan(r.z));
        ExpectVecNear(t.position, {7, 8, 9});
    }
}

TEST(Transform, LookAtAlongY) {
    Transform t;
    t.SetScale(4);
    t.LookAt({0, 10, 0}, {0, 0, 0}, {0, 0, 1});
    // Row 2 is the direction from position to target, (0, 1, 0). Row 0 is up cross forward, (0, 0,
    // 1) x (0, 1, 0) = (-1, 0, 0), and row 1 completes the axes. The scale set earlier is not
    // touched.
    ExpectVecNear(t.rows[2], {0, 1, 0});
    ExpectVecNear(t.rows[0], {-1, 0, 0});
    ExpectVecNear(t.rows[1], {0, 0, 1});
    ExpectVecNear(t.position, {0, 0, 0});
    EXPECT_EQ(t.scale, 4.0f);
    // Looking straight up: no right axis.
    t.LookAt({0, 0, 5}, {0, 0, 0}, {0, 0, 1});
    // Forward and up are parallel here, so their cross product has no length. The right row
    // becomes zero instead of NaN.
    ExpectVecNear(t.rows[0], {0, 0, 0});
}

TEST(Transform, PersistsThirteenFloats) {
    Transform t;
    t.LookAt({1, 2, 3}, {4, 5, 6}, {0, 0, 1});
    t.SetScale(1.5f);
    const std::string bytes = TestSupport::WritePersisted([&](QAR::IPersistStream* out) {
        EXPECT_EQ(t.Persist(out), nullptr);
    });
    // Nine rotation values, three of the position and the scale make 13 floats of four bytes. The
    // order is part of the stored format.
    EXPECT_EQ(bytes.size(), 52u);
    float first;
    std::memcpy(&first, bytes.data(), 4);
    EXPECT_EQ(first, t.rows[0].x);  // little-endian floats in field order
    Transform back;
    // The NaN placed here must be overwritten by the read for the comparison to succeed. That
    // comparison is on bits, so even the sign of a zero has to survive.
    back.ClearPosition();
    auto in = TestSupport::ReadPersisted(bytes);
    EXPECT_EQ(back.Persist(in.Get()), nullptr);
    EXPECT_EQ(std::memcmp(&back, &t, sizeof t), 0);
}

// A stream that answers its n-th value (1-based) with an error and counts what it was asked.
class FailingStream final : public QAR::IPersistStream, public QAR::CRefCounted {
public:
    explicit FailingStream(int failAt) : m_failAt(failAt) {}
    // Calls are counted before the comparison, so the failing call is included in the count. The
    // other value operations land in Other, which shows whether the transfer used any but this
    // one.
    QAR::ErrorCat Persist(int32_t&) override { return ++calls == m_failAt ? QAR::Err::PersistError : nullptr; }
    QAR::ErrorCat PersistRef(QAR::RCPtr<QAR::IRefCountedPersistent>&) override { return Other(); }
    QAR::ErrorCat PersistObject(QAR::IPersistent*&) override { return Other(); }
    QAR::ErrorCat Persist(float&) override { return Other(); }
    QAR::ErrorCat Persist(int16_t&) override { return Other(); }
    QAR::ErrorCat Persist(int8_t&) override { return Other(); }
    QAR::ErrorCat Persist(uint32_t&) override { return Other(); }
    QAR::ErrorCat Persist(uint16_t&) override { return Other(); }
    QAR::ErrorCat Persist(uint8_t&) override { return Other(); }
    QAR::ErrorCat Persist(bool&) override { return Other(); }
    QAR::ErrorCat PersistBytes(void*, uint32_t) override { return Other(); }
    QAR::ErrorCat Section(const char*) override { return nullptr; }
    int32_t IsWriting() override { return 1; }
    int calls = 0;
    int others = 0;

private:
    QAR::ErrorCat Other() {
        ++others;
        return nullptr;
    }
    int m_failAt;
};

TEST(Transform, AGroupWhoseFirstValueFailsStopsTheTransfer) {
    struct Case {
        int failAt;
        int expectedCalls;
        bool fails;
    };
    // The first value of row 0, of the position, a second value (not examined), the scale.
    for (const Case& c : {Case{1, 3, true}, Case{10, 12, true}, Case{2, 13, false}, Case{13, 13, true}}) {
        FailingStream stream(c.failAt);
        Transform t;
        const QAR::ErrorCat result = t.Persist(&stream);
        EXPECT_EQ(result == QAR::Err::PersistError, c.fails) << c.failAt;
        EXPECT_EQ(stream.calls, c.expectedCalls) << c.failAt;
        EXPECT_EQ(stream.others, 0);  // every value goes through the int32 operation
    }
}

}  // namespace
