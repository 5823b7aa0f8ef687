// Shader keys: parsing, macro lists, the text form, ordering and the vertex-format names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZQ/Shader/reShaderKey.h"

using namespace ZQ;

namespace {

using Macros = std::vector<std::pair<std::string, std::string>>;

// The pairs before the end marker; fails the test when the list is not ended where it says.
Macros MacrosOf(const ShaderDesc& desc) {
    D3D9::EffectMacro list[kShaderMacroCapacity];
    const uint32_t count = BuildShaderMacros(desc, list);
    EXPECT_GT(count, 0u);
    Macros out;
    for (uint32_t i = 0; i + 1 < count; ++i) out.emplace_back(list[i].name, list[i].definition);
    if (count > 0) {
        EXPECT_EQ(list[count - 1].name, nullptr);
        EXPECT_EQ(list[count - 1].definition, nullptr);
    }
    return out;
}

ShaderDesc Parse(const char* text) {
    ShaderDesc desc;
    EXPECT_TRUE(ParseShaderKey(text, desc)) << text;
    return desc;
}

std::string Format(const ShaderDesc& desc) {
    char text[kShaderKeyTextCapacity];
    EXPECT_TRUE(FormatShaderKey(text, desc, sizeof text));
    return text;
}

TEST(ShaderKey, ParsesTablesCountsFormatsAndExtras) {
    struct Case {
        const char* text;
        uint32_t features, geometry;
        uint16_t variant, hardware;
        const char* extras;
        Macros macros;
    };
    const Case cases[] = {
        // Macros come in table order, whatever the order of the text.
        {"a.fx|NORMALMAP 2|AO", 0x24, 0, 0, 0, "", {{"AO", "1"}, {"NORMALMAP", "2"}}},
        {"a.fx|MAX_INST 8|POINTLIGHTS 4|VSKINNUVS|FOO 3", 0, (7u << 24) | (8u << 7), 0x80, 0, "|FOO 3",
         {{"VSKINNUVS", "1"}, {"MAX_INST", "8"}, {"POINTLIGHTS", "4"}, {"FOO", "3"}}},
        {"a.fx|BPREMUL", 0xC0000000, 0, 0, 0, "", {{"BPREMUL", "1"}}},
        {"a.fx|BBLEND", 0x40000000, 0, 0, 0, "", {{"BBLEND", "1"}}},
        // A name that matches a table entry only up to its length is no flag.
        {"a.fx|AO2", 0, 0, 0, 0, "|AO2", {{"AO2", "1"}}},
        // A format by the first name it begins.
        {"a.fx|VTSUV", 0, 4u << 7, 0, 0, "", {{"VTSUVS", "1"}}},
        {"a.fx|VTSUV2", 0, 5u << 7, 0, 0, "", {{"VTSUV2", "1"}}},
        {"a.fx|VNOPE|V", 0, 0, 0, 0, "|VNOPE|V", {{"VNOPE", "1"}, {"V", "1"}}},
        {"a.fx|GPU_DX9|SM3|SHADOWFP|DEPTH_INTZ", 0, 0, 0, 0x9D, "",
         {{"GPU_DX9", "1"}, {"SHADOWFP", "1"}, {"SM3", "1"}, {"DEPTH_INTZ", "1"}}},
        {"a.fx|INST_METHOD 2|BONES3|SHADOW|FLATNM", 0, 0x23000, 0x12, 0, "",
         {{"BONES3", "1"}, {"INST_METHOD", "2"}, {"SHADOW", "1"}, {"FLATNM", "1"}}},
        // Counts are held to what their bits carry; empty tokens are skipped.
        {"a.fx||MAX_INST 0|POINTLIGHTS 99|", 0, 0, 15u << 5, 0, "", {{"POINTLIGHTS", "15"}}},
        {"a.fx|MAX_INST 100000000000", 0, 255u << 24, 0, 0, "", {{"MAX_INST", "256"}}},
        {"a.fx|X=1|Y", 0, 0, 0, 0, "|X=1|Y", {{"X=1", "1"}, {"Y", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ShaderDesc desc = Parse(c.text);
        EXPECT_EQ(desc.features, c.features);
        EXPECT_EQ(desc.geometry, c.geometry);
        EXPECT_EQ(desc.variant, c.variant);
        EXPECT_EQ(desc.hardware, c.hardware);
        EXPECT_STREQ(desc.extras.c_str(), c.extras);
        EXPECT_EQ(MacrosOf(desc), c.macros);
        // The text form reads back to the same description.
        const std::string text = "a.fx" + Format(desc);
        EXPECT_EQ(Parse(text.c_str()), desc) << text;
    }
}

TEST(ShaderKey, TextWithoutBarFailsAndLeavesTheDescriptionEmpty) {
    ShaderDesc desc = Parse("a.fx|DIFFUSEMAP|FOO");
    EXPECT_FALSE(ParseShaderKey("a.fx DIFFUSEMAP", desc));
    EXPECT_EQ(desc, ShaderDesc{});
}

TEST(ShaderKey, TextFormWritesValuesOnlyWhereTheyAre) {
    ShaderDesc desc;
    desc.features = 0x1 | 0x40;
    desc.geometry = (1u << 7) | (7u << 24);
    desc.variant = 4u << 5;
    EXPECT_EQ(Format(desc), "|DIFFUSEMAP|AO 2|VNUV|MAX_INST 8|POINTLIGHTS 4");
    EXPECT_EQ(Format(ShaderDesc{}), "");

    // Too small a buffer fails instead of writing past it.
    char small[12];
    EXPECT_FALSE(FormatShaderKey(small, desc, sizeof small));
    EXPECT_TRUE(FormatShaderKey(small, Parse("a.fx|DIFFUSEMAP"), sizeof small));
    EXPECT_STREQ(small, "|DIFFUSEMAP");
    EXPECT_FALSE(FormatShaderKey(small, Parse("a.fx|DIFFUSEMAP"), 12 - 1));

    std::string withFile;
    ASSERT_TRUE(FormatShaderKeyWithFile(withFile, {"shaders/obj.fx", desc}));
    EXPECT_EQ(withFile, "shaders/obj.fx|DIFFUSEMAP|AO 2|VNUV|MAX_INST 8|POINTLIGHTS 4");
}

TEST(ShaderKey, MacroListKeepsOneSlotForTheEnd) {
    const auto withExtras = [](int n) {
        std::string text = "a.fx";
        for (int i = 0; i < n; ++i) text += "|E" + std::to_string(i);
        return Parse(text.c_str());
    };
    D3D9::EffectMacro list[kShaderMacroCapacity];
    EXPECT_EQ(BuildShaderMacros(withExtras(31), list), 32u);
    EXPECT_EQ(list[31].name, nullptr);
    EXPECT_EQ(BuildShaderMacros(withExtras(32), list), 0u);
    EXPECT_EQ(list[31].name, nullptr);  // still ended
}

TEST(ShaderKey, ExtrasAreCutAtATokenBoundary) {
    std::string text = "a.fx";
    const std::string token(99, 'X');  // with its "|", 100 characters a token
    for (int i = 0; i < 25; ++i) text += "|" + token;
    text += "|DIFFUSEMAP";
    const ShaderDesc desc = Parse(text.c_str());
    EXPECT_EQ(desc.extras.View().size(), 2000u);
    EXPECT_EQ(desc.features, 0x1u);  // known defines after the cut still count
}

TEST(ShaderKey, OrderEqualityAndHash) {
    const TShaderKey a{"a.fx", Parse("a.fx|DIFFUSEMAP")};
    TShaderKey b = a;
    EXPECT_EQ(a, b);
    EXPECT_FALSE(ShaderKeyLess(a, b));
    b.desc.hardware = 1;
    EXPECT_NE(a, b);
    EXPECT_NE(ShaderKeyLess(a, b), ShaderKeyLess(b, a));
    // Bytes compare unsigned and little-endian: features 0x100 stores 00 01 .., below 0x01.
    TShaderKey low = a, high = a;
    low.desc.features = 0x100;
    high.desc.features = 0x01;
    EXPECT_TRUE(ShaderKeyLess(low, high));
    EXPECT_FALSE(ShaderKeyLess(high, low));
    const TShaderKey other{"b.fx", a.desc};
    EXPECT_NE(ShaderKeyLess(a, other), ShaderKeyLess(other, a));

    const auto id = [](const QAR::StrID& s) { return uint32_t(reinterpret_cast<uintptr_t>(s.c_str())); };
    EXPECT_EQ(ShaderKeyHash(b), (id(b.file) + id(b.desc.extras) + 0x1u + 1u) & 0x7FFFFFFFu);
    EXPECT_LE(ShaderKeyHash(b), 0x7FFFFFFFu);
}

}  // namespace
