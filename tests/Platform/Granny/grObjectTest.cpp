// Object sizes and conversion by member name: what extended data becomes in the program's records.
#include <gtest/gtest.h>

#include <climits>

#include "Platform/Granny/grObject.h"

using namespace Granny;

namespace {

TEST(GrannyObject, SizesFollowMemberAlignment) {
    const DataTypeDefinition skinned[] = {{kReal32Member, "Position", 3}, {kUNormUInt8Member, "BoneWeights", 4},
                                          {kUInt8Member, "BoneIndices", 4}, {kReal32Member, "Normal", 3},
                                          {kReal32Member, "TextureCoordinates0", 2}, {kEndMember, nullptr, 0}};
    EXPECT_EQ(GrannyGetTotalObjectSize(skinned), 40);
    // A text is a pointer in memory: an int32 before it is padded, as in a C struct.
    const DataTypeDefinition record[] = {{kInt32Member, "Version", 0}, {kStringMember, "Vertex format", 0},
                                         {kReal32Member, "Box", 6}, {kEndMember, nullptr, 0}};
    struct Record {
        int32_t version;
        const char* format;
        float box[6];
    };
    EXPECT_EQ(GrannyGetTotalObjectSize(record), int32_t(sizeof(Record)));
    const DataTypeDefinition shorts[] = {{kUInt8Member, "a", 1}, {kInt16Member, "b", 3}, {kEndMember, nullptr, 0}};
    EXPECT_EQ(GrannyGetTotalObjectSize(shorts), 8);
    EXPECT_EQ(GrannyGetTotalObjectSize(nullptr), 0);
}

// The program's packed-mesh record and what the art tools stored: names in another case, an int
// stored as a float, a float too large for an int, a member the source lacks.
TEST(GrannyObject, ConversionByNameKeepsPresets) {
    struct Stored {
        float version;
        const char* format;
        int32_t box[6];
        float numVertices;
        int32_t extra;
    };
    const DataTypeDefinition storedType[] = {{kReal32Member, "VERSION", 0}, {kStringMember, "vertex FORMAT", 0},
                                             {kInt32Member, "Box", 6}, {kReal32Member, "NumVertices", 0},
                                             {kInt32Member, "Extra", 0}, {kEndMember, nullptr, 0}};
    struct Target {
        int32_t version = 1;
        const char* format = "";
        float box[6] = {};
        int32_t numVertices = 0;
        int32_t numIndices = 42;
        int16_t narrow[2] = {5, 6};
    };
    const DataTypeDefinition targetType[] = {{kInt32Member, "Version", 0}, {kStringMember, "Vertex format", 0},
                                             {kReal32Member, "Box", 6}, {kInt32Member, "NumVertices", 0},
                                             {kInt32Member, "NumIndices", 0}, {kInt16Member, "Extra", 2},
                                             {kEndMember, nullptr, 0}};
    ASSERT_EQ(GrannyGetTotalObjectSize(targetType), int32_t(sizeof(Target)));
    const Stored stored{3.9f, "NUV", {-1, -2, -3, 1, 2, 3}, 1e20f, 70000};
    Target t;
    ASSERT_TRUE(GrannyConvertSingleObject(storedType, &stored, targetType, &t));
    EXPECT_EQ(t.version, 3);  // truncated
    EXPECT_STREQ(t.format, "NUV");
    EXPECT_EQ(t.box[0], -1.0f);
    EXPECT_EQ(t.box[5], 3.0f);
    EXPECT_EQ(t.numVertices, INT32_MAX);  // saturated
    EXPECT_EQ(t.numIndices, 42);          // kept: the source has no such member
    EXPECT_EQ(t.narrow[0], INT16_MAX);    // saturated to the narrower type
    EXPECT_EQ(t.narrow[1], 6);            // the source's member is one wide
    EXPECT_FALSE(GrannyConvertSingleObject(nullptr, &stored, targetType, &t));
    EXPECT_FALSE(GrannyConvertSingleObject(storedType, &stored, targetType, nullptr));
}

TEST(GrannyObject, TextsAndNumbersDoNotMix) {
    struct Source {
        const char* a;
        int32_t b;
    };
    const DataTypeDefinition sourceType[] = {{kStringMember, "a", 0}, {kInt32Member, "b", 0}, {kEndMember, nullptr, 0}};
    struct Target {
        int32_t a = 9;
        const char* b = "kept";
    };
    const DataTypeDefinition targetType[] = {{kInt32Member, "a", 0}, {kStringMember, "b", 0}, {kEndMember, nullptr, 0}};
    const Source s{"text", 4};
    Target t;
    ASSERT_TRUE(GrannyConvertSingleObject(sourceType, &s, targetType, &t));
    EXPECT_EQ(t.a, 9);
    EXPECT_STREQ(t.b, "kept");
}

}  // namespace
