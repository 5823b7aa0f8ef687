// Grass class table and the savegame remap of grass entries.
#include <gtest/gtest.h>

#include "VYK/Map/trGrass.h"

namespace {

TEST(GrassClasses, TableHoldsThirtyTwoSortedByBytes) {
    VYK::ClearGrassClasses();
    for (int i = 31; i >= 0; --i) ASSERT_TRUE(VYK::AddGrassClass(QAR::StrID(("g" + std::to_string(i)).c_str())));
    EXPECT_FALSE(VYK::AddGrassClass("one too many"));
    VYK::SortGrassClasses();
    const std::vector<QAR::StrID> classes = VYK::GetGrassClasses();
    ASSERT_EQ(classes.size(), 32u);
    EXPECT_STREQ(classes[0].c_str(), "g0");
    EXPECT_STREQ(classes[1].c_str(), "g1");
    EXPECT_STREQ(classes[2].c_str(), "g10");
    VYK::ClearGrassClasses();
}

TEST(GrassClasses, RemapRewritesClassBitsAndDropsMissingClasses) {
    VYK::ClearGrassClasses();
    ASSERT_TRUE(VYK::AddGrassClass("B"));
    ASSERT_TRUE(VYK::AddGrassClass("C"));
    const std::vector<uint8_t> remap = VYK::BuildGrassClassRemap({"A", "C", "B"});
    EXPECT_EQ(remap, (std::vector<uint8_t>{255, 1, 0}));
    // Classes 0 (A, missing), 1 (C), 2 (B) and 5 (past the saved list); other bits kept.
    VYK::GrassList block = {0xABCD0000u | 0u << 11 | 0x7FF, 0x12340000u | 1u << 11 | 0x7FF,
                            0x00010000u | 2u << 11 | 1, 0x00020000u | 5u << 11};
    VYK::RemapGrassBlock(block, remap);
    EXPECT_EQ(block, (VYK::GrassList{0x12340000u | 1u << 11 | 0x7FF, 0x00010000u | 0u << 11 | 1}));
    VYK::ClearGrassClasses();
}

}  // namespace
