// Materials and their binary sets: sets written here byte by byte (name index, records, strings),
// every damaged form refused with its detail, the first set naming a material winning, and the
// shader variant a material picks for the render flags of its render object.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Device/DeviceFixture.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reShaderCache.h"
#include "support/LogCapture.h"
#include "support/NativeRoot.h"
#include "support/StringIndexImage.h"

using namespace ZQ;
using TestSupport::AppendLE32;

namespace {

// Offset word written for a text that is absent, the same 32 bits as -1. The damage table also
// writes it over a name offset, because a name is the one text a record may not lack.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One record as a test describes it; null texts are absent (-1).
struct RecordFields {
    const char* name = "Rock";
    // Null entries are written as kNone, while "" gets a real offset to a lone terminator. The
    // reader turns both into kNoTexture.
    const char* textures[ShaderTexture::Count] = {};
    const char* shader = nullptr;
    uint32_t features = 0, geometry = 0, flags = MaterialFlag::Default;
    int32_t instances = 1;
    float uv[4] = {0, 0, 1, 1};
    uint8_t noStreaming = 0;
};

// The three files of a set, built from record fields.
struct SetFiles {
    std::string index, records, strings;

    // Serializes the records in the byte order the reader expects. Both data files open with a
    // magic and a version word, so record 0 starts at byte 8 of its file. Text offsets count from
    // the end of the strings header, which is why the texts are gathered apart and appended last.
    explicit SetFiles(const std::vector<RecordFields>& fields) {
        AppendLE32(records, kMaterialsMagic);
        // Version word. Zero is the accepted value; the damage test writes 1 here and expects a
        // refusal.
        AppendLE32(records, 0);
        std::string texts;
        // Appends a text with its terminator and answers where it starts. After "Rock" at offset 0
        // the next text starts at 5. Equal texts are stored again, not shared.
        const auto text = [&texts](const char* t) {
            if (!t) return kNone;
            const uint32_t at = uint32_t(texts.size());
            texts += t;
            texts += '\0';
            return at;
        };
        std::vector<TestSupport::StringIndexEntry> names;
        for (const RecordFields& s : fields) {
            std::string r;
            // The texture words come first in a record and fill bytes 0 to 27, so the name offset
            // lies at byte 28 and the shader offset at byte 32. The damage table relies on these
            // positions.
            for (const char* t : s.textures) AppendLE32(r, text(t));
            AppendLE32(r, text(s.name));
            AppendLE32(r, text(s.shader));
            AppendLE32(r, 0x12345678);  // extras: not read
            AppendLE32(r, s.features);
            AppendLE32(r, s.geometry);
            AppendLE32(r, 0);  // variant and hardware
            AppendLE32(r, s.flags);
            // Comes back as the material's opacity; the value differs from the default of 100, so
            // a skipped field would show.
            AppendLE32(r, 77);
            AppendLE32(r, uint32_t(s.instances));
            // Three different values, so that a swap of two neighbours is noticed: they come back
            // as carried, blendMode and carriedValue.
            for (uint32_t v : {5u, 6u, 7u}) AppendLE32(r, v);
            for (float f : s.uv) {
                uint32_t bits;
                // Copies the float's bits unchanged, so that it can go out as a little-endian word
                // like the other fields.
                std::memcpy(&bits, &f, 4);
                AppendLE32(r, bits);
            }
            r += char(s.noStreaming);
            // Padding after the single byte: that byte is number 92, and three zeros bring the
            // next word to 96.
            r += std::string(3, '\0');
            AppendLE32(r, 0);
            AppendLE32(r, 0);
            AppendLE32(r, 0x40000000);  // per-use scale 2.0
            // Ties this hand-written layout to the reader's record size. A field added on one side
            // alone fails here and not as a puzzling value later.
            EXPECT_EQ(r.size(), kMaterialRecordSize);
            // The size is taken before the push, so it equals the record's number as long as the
            // records before it are named. A record without a name gets no index entry.
            if (s.name) names.push_back(TestSupport::Named(s.name, uint32_t(names.size())));
            records += r;
        }
        // The entries are put in hash order before the index is built from them.
        index = TestSupport::BuildStringIndex(TestSupport::SortedByHash(names));
        AppendLE32(strings, kMaterialStringsMagic);
        AppendLE32(strings, 0);
        strings += texts;
    }
};

// Gives each test a texture manager and a file root of its own. A test describes records, SetFiles
// turns them into bytes, and Load writes the three files and reads them back through
// LoadMaterialsFile.
class MaterialFileTest : public testing::Test {
protected:
    // The manager must exist before a set is loaded, because texture names become ids there and
    // Name asks it to turn an id back into a file name.
    void SetUp() override { TextureManager::Create(true); }
    void TearDown() override { TextureManager::Destroy(); }

    // A set is found by one path: the index lies at the path itself, the other two files at the
    // same path with a suffix added.
    void WriteSet(const std::string& path, const SetFiles& files) {
        root.dir.Write(path, files.index);
        root.dir.Write(path + ".materials", files.records);
        root.dir.Write(path + ".strings", files.strings);
    }
    // Loads the set; answers the error slot's text after a failure, "" after success.
    std::string Load(const SetFiles& files, MaterialSet& set) {
        WriteSet("Materials/a.mtlbin", files);
        const QAR::ErrorCat err = LoadMaterialsFile(set, "Materials/a.mtlbin");
        if (!err) return "";
        // The detail lies in a slot of the calling thread that may be absent, hence the null
        // check. A refused set answers for example "Invalid Format | Invalid Format -> Invalid
        // header of ...".
        const char* slot = QAR::FindThreadErrorSlot();
        return std::string(err.Text()) + " | " + (slot ? slot : "");
    }
    static std::string Name(TextureId id) { return TextureManager::Get()->GetFileName(id); }

    TestSupport::ScopedNativeRoot root;
};

// Loads one record with its fields set and one with nothing but a name, then compares what the
// reader derived from each.
TEST_F(MaterialFileTest, RecordsBecomeMaterials) {
    RecordFields full;
    full.textures[ShaderTexture::Diffuse] = "Textures/Rock_d.dds";
    full.textures[ShaderTexture::Gloss] = "Textures/Rock_g.dds";
    full.textures[ShaderTexture::SI] = "";
    full.shader = "shaders/obj.fx";
    full.features = 0x1;
    // Both flags also reach the shader key: the first adds the ALPHATEST feature bit to the
    // record's 0x1, the second adds the text |MASKED_CM to the extras.
    full.flags = MaterialFlag::AlphaTest | MaterialFlag::MaskedCM;
    full.uv[2] = 0.5f;
    RecordFields bare;
    bare.name = "Bare";
    bare.instances = 0;
    MaterialSet set;
    ASSERT_EQ(Load(SetFiles({full, bare}), set), "");
    ASSERT_EQ(set.materials.size(), 2u);
    const Material& m = set.materials[0];
    EXPECT_EQ(m.name, QAR::StrID("Rock"));
    // The texture manager answers names in lower case, whatever the spelling in the record.
    EXPECT_EQ(Name(m.textures[ShaderTexture::Diffuse]), "textures/rock_d.dds");
    EXPECT_EQ(Name(m.textures[ShaderTexture::Gloss]), "textures/rock_g.dds");
    EXPECT_EQ(m.textures[ShaderTexture::SI], kNoTexture);  // an empty name
    EXPECT_EQ(m.key.file, QAR::StrID("shaders/obj.fx"));
    EXPECT_EQ(m.key.desc.features, 0x1u | ShaderFeature::ALPHATEST);
    EXPECT_EQ(m.key.desc.extras, QAR::StrID("|MASKED_CM"));
    EXPECT_EQ(m.opacity, 77);
    EXPECT_EQ(m.carried, 5);
    EXPECT_EQ(m.blendMode, 6);
    EXPECT_EQ(m.carriedValue, 7u);
    EXPECT_EQ(m.uvRect[2], 0.5f);
    EXPECT_EQ(m.perUseScale, 2.0f);
    // Every offset -1: no textures, no shader; a count below one draws one instance.
    const Material& b = set.materials[1];
    for (TextureId t : b.textures) EXPECT_EQ(t, kNoTexture);
    EXPECT_FALSE(b.HasShader());
    EXPECT_EQ(b.instanceCount, 1);
    EXPECT_EQ(b.key.desc.extras, QAR::StrID());
    uint32_t index = 0;
    // The index leads from a name to a position in set.materials, here the second record.
    ASSERT_TRUE(QAR::StringIndexFind(set.index, "Bare", &index));
    EXPECT_EQ(index, 1u);
}

// Two settings act while a set is loaded: one drops the gloss texture, the other caps the instance
// count of 8 from the record at 4.
TEST_F(MaterialFileTest, GlossMapsOffAndTheInstanceLimit) {
    RecordFields withGloss;
    withGloss.textures[ShaderTexture::Gloss] = "Textures/g.dds";
    withGloss.instances = 8;
    ZQTest::IntVarScope gloss(Vars::zq_ForceGlossMapsOff, 1);
    OnMaxInstanceCapChanged(4);
    MaterialSet set;
    const std::string result = Load(SetFiles({withGloss}), set);
    // The cap goes back to the variable's own value before the first ASSERT, since a failed ASSERT
    // leaves the test at once and would carry the cap of 4 into later tests.
    OnMaxInstanceCapChanged(Vars::zq_MaxInstanceCap.Get());
    ASSERT_EQ(result, "");
    const Material& m = set.materials[0];
    EXPECT_EQ(m.textures[ShaderTexture::Gloss], kNoTexture);
    EXPECT_EQ(m.instanceCount, 4);
    // The top byte of the geometry word holds the instance count less one: a count of 4 gives 3 <<
    // 24, although the record's own geometry word was 0.
    EXPECT_EQ(m.key.desc.geometry, 3u << 24);  // MAX_INST 4
}

TEST_F(MaterialFileTest, EmptyAndTruncatedRecordAreas) {
    MaterialSet set;
    // Bare headers and an index without entries make a valid set with no materials.
    EXPECT_EQ(Load(SetFiles({}), set), "");
    EXPECT_TRUE(set.materials.empty());
    SetFiles partial({RecordFields{}});
    // Fifty bytes are less than one record, so the count of whole records stays at one.
    partial.records += std::string(50, '\x7F');  // a trailing piece of a record is no record
    EXPECT_EQ(Load(partial, set), "");
    EXPECT_EQ(set.materials.size(), 1u);
}

TEST_F(MaterialFileTest, DamagedSetsAreRefusedWithTheirDetail) {
    // One way to spoil a good set: a label for the failure message, the edit, and the detail the
    // reader must leave.
    struct Case {
        const char* what;
        std::function<void(SetFiles&)> damage;
        const char* detail;
    };
    // Overwrites four bytes in place; the position counts from the start of the file, so the
    // callers add the 8 header bytes themselves.
    const auto put = [](std::string& s, size_t at, uint32_t v) { QAR::StoreLE32(reinterpret_cast<uint8_t*>(&s[at]), v); };
    // The good set holds one record and the strings "Rock" with a terminator, five bytes. Position
    // 8 + 4 is the second texture, 8 + 28 the name, 8 + 32 the shader. Dropping the last string
    // byte takes the terminator away. Cutting the records to 8 + 100 bytes leaves no whole record,
    // while the index still points at record 0.
    const Case cases[] = {
        {"index magic", [](SetFiles& f) { f.index[0] = 'x'; }, "Failed parsing of materials SSV Materials/a.mtlbin"},
        {"records magic", [](SetFiles& f) { f.records[0] = 'x'; },
         "Invalid header of materials file Materials/a.mtlbin.materials"},
        {"records version", [&](SetFiles& f) { put(f.records, 4, 1); },
         "Unsupported version of materials file Materials/a.mtlbin.materials"},
        {"strings magic", [](SetFiles& f) { f.strings[0] = 'x'; },
         "Invalid header of materials strings file Materials/a.mtlbin.strings"},
        {"strings version", [&](SetFiles& f) { put(f.strings, 4, 1); },
         "Unsupported version of materials strings Materials/a.mtlbin.strings"},
        {"texture offset past the strings", [&](SetFiles& f) { put(f.records, 8 + 4, 4096); },
         "Invalid text offset in material record 0 of Materials/a.mtlbin.materials"},
        {"name without its terminator", [&](SetFiles& f) { f.strings.pop_back(); },
         "Invalid text offset in material record 0 of Materials/a.mtlbin.materials"},
        {"no name", [&](SetFiles& f) { put(f.records, 8 + 28, kNone); },
         "Invalid text offset in material record 0 of Materials/a.mtlbin.materials"},
        {"shader offset past the strings", [&](SetFiles& f) { put(f.records, 8 + 32, 1u << 31); },
         "Invalid text offset in material record 0 of Materials/a.mtlbin.materials"},
        {"index value past the records", [&](SetFiles& f) { f.records.resize(8 + 100); },
         "Material index past the records of Materials/a.mtlbin"},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that one case's damage does not reach the next.
        SetFiles files({RecordFields{}});
        c.damage(files);
        MaterialSet set;
        EXPECT_EQ(Load(files, set), std::string("Invalid Format | Invalid Format -> ") + c.detail) << c.what;
    }
    MaterialSet set;
    // An index alone is no set: with the other two files absent the load ends as FileNotFound, not
    // as a format error.
    root.dir.Write("Materials/lone.mtlbin", SetFiles({}).index);
    EXPECT_EQ(LoadMaterialsFile(set, "Materials/lone.mtlbin"), QAR::Err::FileNotFound);
}

// Four sets lie in the root: two good ones that both hold "Rock", one with a spoiled header, and
// one in a subfolder. A broken set costs only itself, and the subfolder is not searched.
TEST_F(MaterialFileTest, TheManagerKeepsTheGoodSetsAndTheFirstNameWins) {
    RecordFields first, second, other;
    first.shader = "shaders/a.fx";
    second.shader = "shaders/b.fx";
    other.name = "Other";
    WriteSet("Materials/a.mtlbin", SetFiles({first}));
    // The default name of the second record is "Rock" again, so this set competes with the first
    // one for it.
    WriteSet("Materials/b.mtlbin", SetFiles({other, second}));
    SetFiles broken({other});
    broken.records[0] = 'x';
    WriteSet("Materials/broken.mtlbin", broken);
    WriteSet("Materials/deeper/d.mtlbin", SetFiles({other}));
    TestSupport::LogCapture log;
    {
        MaterialManager manager;
        manager.LoadBinaryMaterials();
        // The sets a and b count; the broken one and the one below deeper do not.
        EXPECT_EQ(manager.GetSetCount(), 2u);
        Material* rock = manager.FindMaterial("Rock");
        ASSERT_NE(rock, nullptr);
        EXPECT_EQ(rock->key.file, QAR::StrID("shaders/a.fx"));
        ASSERT_NE(manager.FindMaterial("Other"), nullptr);
        // Lookup is case-sensitive, and a null name finds nothing.
        EXPECT_EQ(manager.FindMaterial("rock"), nullptr);
        EXPECT_EQ(manager.FindMaterial(nullptr), nullptr);
    }
    const std::string text = log.Text();
    EXPECT_NE(text.find("Failed loading binary materials from Materials/broken.mtlbin"), std::string::npos);
    EXPECT_EQ(text.find("d.mtlbin"), std::string::npos);
}

// Follows one material through defaults, copying, key merging and release. The steps build on each
// other, so their order matters.
TEST(Material, DefaultsCopiesAndKeys) {
    Material m;
    EXPECT_EQ(m.flags, 10u);
    EXPECT_EQ(m.opacity, 100);
    EXPECT_EQ(m.instanceCount, 1);
    float uv[4];
    m.GetUVRect(uv);
    EXPECT_EQ(uv[2], 1.0f);
    EXPECT_EQ(m.perUseScale, 1.0f);
    m.textures[ShaderTexture::Normal] = 3;
    m.name = QAR::StrID("Rock");
    // Seven in the top byte stands for 8 instances and matches the instanceCount set next.
    m.key.desc.geometry = 7u << 24;
    m.instanceCount = 8;
    m.uvRect[0] = 0.25f;
    m.perUseScale = 3.0f;
    m.subMaterials.resize(2);
    m.subMaterials[1].opacity = 5;
    m.Assign(m);  // onto itself: nothing changes
    EXPECT_EQ(m.textures[ShaderTexture::Normal], 3);
    EXPECT_EQ(m.subMaterials.size(), 2u);
    Material copy;
    copy.Assign(m);
    EXPECT_EQ(copy.textures[ShaderTexture::Normal], 3);
    EXPECT_EQ(copy.name, m.name);
    EXPECT_EQ(copy.key, m.key);
    EXPECT_EQ(copy.uvRect[0], 0.25f);
    EXPECT_EQ(copy.perUseScale, 1.0f);  // per use, not copied
    ASSERT_EQ(copy.subMaterials.size(), 2u);
    EXPECT_EQ(copy.subMaterials[1].opacity, 5);
    // Clears the instance byte of the key together with the count, so that the two keep saying the
    // same.
    copy.DisableInstancing();
    EXPECT_EQ(copy.key.desc.geometry, 0u);
    EXPECT_EQ(copy.instanceCount, 1);
    ShaderDesc merged;
    merged.features = 0x2;
    merged.geometry = 0x10;
    // Merging takes over the file name and adds the feature bits to those present. The geometry
    // was 0 after DisableInstancing, so 0x10 is the whole result.
    copy.MergeKey(QAR::StrID("shaders/x.fx"), merged);
    EXPECT_EQ(copy.key.file, QAR::StrID("shaders/x.fx"));
    EXPECT_EQ(copy.key.desc.features, m.key.desc.features | 0x2);
    EXPECT_EQ(copy.key.desc.geometry, 0x10u);
    // Releasing goes further than the textures: the key's description returns to its defaults and
    // the sub-materials are dropped.
    copy.ReleaseTextures();
    EXPECT_EQ(copy.textures[ShaderTexture::Normal], kNoTexture);
    EXPECT_EQ(copy.key.desc, ShaderDesc{});
    EXPECT_TRUE(copy.subMaterials.empty());
}

// The two materials differ only in one feature bit, 0x1 against 0x4, which decides whether variant
// bit 0x10 can appear.
TEST(Material, VariantFlagsOfRenderFlags) {
    Material diffuse, normal;
    diffuse.key.desc.features = 0x1;
    normal.key.desc.features = 0x4;
    struct Case {
        uint32_t flags;
        uint16_t diffuse, normal;
    };
    // Bit 0x4 gives variant 0x2 only together with 0x10; 0x80 gives 0x4, and 0x2 gives 0x8. Bits
    // 0x10000 and 0x10 together give 0x10 for the second material unless 0x20000 is set. In the
    // last row 0x10096 holds 0x80, 0x10, 0x4 and 0x2, so 0x4 + 0x2 + 0x8 makes 0xE, and 0x10 more
    // makes 0x1E.
    const Case cases[] = {
        {0x10, 0, 0},          {0x14, 0x2, 0x2},       {0x4, 0, 0},           {0x80, 0x4, 0x4},
        {0x2, 0x8, 0x8},       {0x10010, 0, 0x10},     {0x30010, 0, 0},       {0x10000, 0, 0},
        {0x10096, 0xE, 0x1E},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(diffuse.VariantFlags(c.flags), c.diffuse) << std::hex << c.flags;
        EXPECT_EQ(normal.VariantFlags(c.flags), c.normal) << std::hex << c.flags;
    }
}

// Shaders of materials from the engine's cache in a temporary folder.
class MaterialShaderTest : public ZQTest::DeviceTest {
protected:
    // Order matters: the device comes first, then the shader globals that use it, then the effect
    // files, and last the cache, which becomes the engine's.
    void SetUp() override {
        DeviceTest::SetUp();
        InitShaderGlobals(device);
        root.dir.Write("shaders/ZQ/ErrorShader.fx", "technique E { pass P { } }\n");
        // Declares its instance count only when compiled with MAX_INST, so the same file serves as
        // the single and as the instanced shader.
        root.dir.Write("shaders/inst.fx",
                       "#ifdef MAX_INST\nint InstancesSupported = MAX_INST;\n#endif\nfloat4x4 World;\n"
                       "technique T { pass P { } }\n");
        root.dir.Write("shaders/one.fx", "int InstancesSupported = 1;\ntechnique T { pass P { } }\n");
        cache = std::make_unique<ShaderCache>();
        cache->UpdateHardwareFlags();
        SetEngineShaderCache(cache.get());
    }
    // Undoes SetUp backwards. The engine holds a plain pointer to the cache, so that is cleared
    // before the cache goes, and the cache goes while the device still exists.
    void TearDown() override {
        SetEngineShaderCache(nullptr);
        cache.reset();
        InitShaderGlobals(nullptr);
        DeviceTest::TearDown();
    }
    // A material asking for 8 instances in both places that must agree, the key's top byte and the
    // count.
    static Material Instanced(const char* file, uint32_t features) {
        Material m;
        m.key.file = QAR::StrID(file);
        m.key.desc.features = features;
        m.key.desc.geometry = 7u << 24;  // MAX_INST 8
        m.instanceCount = 8;
        return m;
    }
    TestSupport::ScopedNativeRoot root;
    std::unique_ptr<ShaderCache> cache;
};

TEST_F(MaterialShaderTest, TheVariantOfTheRenderFlagsAndWhenInstancingApplies) {
    const Material m = Instanced("shaders/inst.fx", 0x1);
    Shader* single = m.GetShader(0x14);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetDesc().variant, 0x2);
    // The plain request strips the instance byte, although the material's key carries 7 there.
    EXPECT_EQ(single->GetDesc().geometry >> 24, 0u);
    EXPECT_EQ(single->GetInstancesSupported(), 1);
    EXPECT_EQ(m.key.desc.variant, 0);  // the material itself is not changed
    Shader* instanced = nullptr;
    ASSERT_TRUE(m.GetInstancedShader(0x14, instanced));
    EXPECT_EQ(instanced->GetInstancesSupported(), 8);
    EXPECT_EQ(instanced->GetDesc().variant, 0x2);
    // Colorization, no MAX_INST, or an effect drawing one instance: never instanced.
    for (const Material& never : {Instanced("shaders/inst.fx", 0x800), Instanced("shaders/one.fx", 0x1)}) {
        // Starts as a real shader, so that a null afterwards shows the refusal itself cleared it.
        Shader* out = single;
        EXPECT_FALSE(never.GetInstancedShader(0, out));
        EXPECT_EQ(out, nullptr);
    }
    Material plain = Instanced("shaders/inst.fx", 0x1);
    plain.DisableInstancing();
    EXPECT_FALSE(plain.GetInstancedShader(0, instanced));
    // Off the device thread only shaders made before are handed out.
    Shader* hit = nullptr;
    Shader* miss = single;
    std::thread other([&] {
        hit = m.GetShader(0x14);
        // Render flags 0x80 need variant 0x4, which nothing has built yet, whereas the shader for
        // 0x14 was made above.
        miss = m.GetShader(0x80);
    });
    // Both results are written by the other thread and may be read only after the join.
    other.join();
    EXPECT_EQ(hit, single);
    EXPECT_EQ(miss, nullptr);
    // A cache that goes takes itself out of the engine's place: materials then get no shader.
    cache.reset();
    EXPECT_EQ(GetEngineShaderCache(), nullptr);
    EXPECT_EQ(m.GetShader(0x14), nullptr);
}

}  // namespace
