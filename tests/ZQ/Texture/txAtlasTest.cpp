// Atlas indexes and tables: the records read (and where a damaged index stops), replaced entries,
// rectangles and atlas ids of ids with and without an entry.
#include <gtest/gtest.h>

#include "ZQ/Device/TextureFixture.h"
#include "ZQ/Texture/txAtlas.h"

using namespace ZQ;
using ZQTest::AtlasIndex;
using ZQTest::AtlasRow;

namespace {

// Lists the record names in the order the walk visits them. A negative answer from WalkAtlasIndex
// adds "refused", so an index turned down as a whole is told apart from one that merely ends early
// or holds no records.
std::vector<std::string> Names(const std::string& index) {
    std::vector<std::string> names;
    const int32_t n = WalkAtlasIndex(reinterpret_cast<const uint8_t*>(index.data()), index.size(),
                                     [&](const AtlasRecord& r) { names.emplace_back(r.name); });
    if (n < 0) names.push_back("refused");
    return names;
}

TEST(AtlasIndexes, DamagedIndexesStopWhereTheDamageIs) {
    const std::vector<AtlasRow> rows = {{"a.tga", "x.dds", 0, 0, 0.5f, 0.5f}, {"b.tga", "x.dds", 0.5f, 0, 1, 0.5f}};
    const std::string good = AtlasIndex(rows);
    EXPECT_EQ(Names(good), (std::vector<std::string>{"a.tga", "b.tga"}));
    std::string badMagic = good;
    badMagic[0] = 'X';
    // The overlong name sits between two good records: b.tga must not turn up after it, which
    // shows that the walk stops at a bad record instead of skipping it.
    std::string longName = AtlasIndex({rows[0], {std::string(1024, 'n'), "x.dds", 0, 0, 1, 1}, rows[1]});
    std::string lengthBeyond = good;
    lengthBeyond[8] = char(0xFF);  // the first name claims more than the file holds
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> names;
    };
    // Damage in the header refuses the whole index, while damage in a record keeps the records
    // before it. An empty list therefore means an accepted index from which no record could be
    // read. The two long names mark the limit: 1023 bytes pass, 1024 stop the walk.
    const Case cases[] = {
        {"version 2", AtlasIndex(rows, 2), {"refused"}},
        {"wrong magic", badMagic, {"refused"}},
        {"header cut", good.substr(0, 6), {"refused"}},
        {"no records", AtlasIndex({}), {}},
        {"last record cut short", good.substr(0, good.size() - 1), {"a.tga"}},
        {"a name above 1023 bytes", longName, {"a.tga"}},
        {"a length beyond the bytes left", lengthBeyond, {}},
        {"a name of exactly 1023 bytes", AtlasIndex({{std::string(1023, 'n'), "x.dds", 0, 0, 1, 1}}), {std::string(1023, 'n')}},
    };
    for (const Case& c : cases) EXPECT_EQ(Names(c.bytes), c.names) << c.what;
}

class AtlasTableTest : public ZQTest::TextureTest {};

TEST_F(AtlasTableTest, RecordsBecomeEntriesALaterOneReplacing) {
    // The first and third records differ only in the case of their names, so they meet in one
    // entry. Sheet names are looked up below with the index's folder in front, the names of the
    // entries without it.
    Write("Atlases/index.bin", AtlasIndex({{"Icons/A.tga", "sheet.dds", 0, 0, 0.5f, 0.5f},
                                           {"icons/b.tga", "sheet.dds", 0.5f, 0, 1, 0.5f},
                                           {"icons/a.tga", "other.dds", 0, 0.5f, 0.25f, 1}}));
    AtlasTable table;
    LoadAtlasIndex(table, LowLevel(), "Atlases/", TextureKind::Plain);
    const TextureId a = LowLevel().FindByName("icons/a.tga");
    const TextureId b = LowLevel().FindByName("icons/b.tga");
    const TextureId other = LowLevel().FindByName("Atlases/other.dds");
    const TextureId sheet = LowLevel().FindByName("atlases/sheet.dds");
    ASSERT_NE(a, -1);
    ASSERT_NE(other, -1);
    EXPECT_EQ(GetAtlasId(table, a), other) << "the later record";
    // The rectangle must come from the later record as well: the first one has 0 and 0.5 where 0.5
    // and 0.25 are expected here.
    const D3D9::Vec4 r = GetAtlasRect(table, a);
    EXPECT_EQ(r.y, 0.5f);
    EXPECT_EQ(r.z, 0.25f);
    EXPECT_EQ(GetAtlasId(table, b), sheet);
    // None of these ids has an entry: the sheet is only an atlas, the others lie outside the
    // table. Each gets atlas id -1, the whole texture from 0 to 1 as its rectangle, and no texture
    // even when the last argument is true.
    for (TextureId none : {sheet, TextureId(table.size()), TextureId(-1), TextureId(5000)}) {
        EXPECT_EQ(GetAtlasId(table, none), -1) << none;
        const D3D9::Vec4 whole = GetAtlasRect(table, none);
        EXPECT_EQ(whole.x, 0.0f);
        EXPECT_EQ(whole.z, 1.0f);
        EXPECT_EQ(whole.w, 1.0f);
        EXPECT_EQ(GetAtlasTexture(table, LowLevel(), none, true), nullptr);
    }
    // A missing index adds nothing.
    const size_t count = LowLevel().Count();
    LoadAtlasIndex(table, LowLevel(), "Nowhere/", TextureKind::Plain);
    EXPECT_EQ(LowLevel().Count(), count);
    // The id itself stays valid after the clearing; only its atlas entry is gone, so the lookup
    // must cope with an id the table no longer covers.
    ClearAtlasTable(table);
    EXPECT_EQ(GetAtlasId(table, a), -1);
}

TEST_F(AtlasTableTest, AtlasTexturesAreMadeResident) {
    Write("Atlases/index.bin", AtlasIndex({{"a.tga", "sheet.dds", 0, 0, 0.5f, 0.5f}}));
    Write("Atlases/sheet.dds", ZQTest::DDSFile(D3D9::Format::DXT1, 16, 8));
    AtlasTable table;
    LoadAtlasIndex(table, LowLevel(), "Atlases/", TextureKind::Plain);
    const TextureId a = LowLevel().FindByName("a.tga");
    EXPECT_EQ(GetAtlasTexture(table, LowLevel(), a, false), nullptr) << "not loaded yet";
    // The answer equals the size of the table, although just one sheet file is there to load.
    EXPECT_EQ(LoadAtlasTextures(table, LowLevel()), int32_t(table.size()));
    // The entry looked at is the sheet's, found through the atlas id of a.tga. Its width of 16
    // comes from the DDS file written above, and its device texture is what the lookup of a.tga
    // answers from now on.
    const TextureEntry& sheet = LowLevel().Entry(GetAtlasId(table, a));
    EXPECT_NE(sheet.device, nullptr);
    EXPECT_EQ(sheet.width, 16);
    EXPECT_EQ(GetAtlasTexture(table, LowLevel(), a, false), sheet.device);
}

}  // namespace
