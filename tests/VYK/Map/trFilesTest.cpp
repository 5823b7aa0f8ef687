// Realm terrain files: mapdata.lua, layer files raw and LZIS, XOR visible heights, water
// resampling, grid files, and the "Terrain" savegame section with its grass lists.
#include <gtest/gtest.h>

#include "TerrainTestSupport.h"

#include <cstring>

#include "ScriptSessionSupport.h"
#include "QAR/crPersist.h"
#include "QAR/fsCompressed.h"
#include "QAR/memBlock.h"
#include "VYK/Map/trGrass.h"
#include "VYK/Map/trModel.h"
#include "VYK/Map/trTerrainInterface.h"
#include "VYK/Map/trTypes.h"

namespace {

using VYK::TerrainModel;

// Writes the low byte first whatever the host's byte order, as the files store their 16-bit
// values: 0x1234 becomes the bytes 34 12.
std::string Bytes(const std::vector<uint16_t>& v) {
    std::string s(v.size() * 2, '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        s[2 * i] = char(v[i] & 0xFF);
        s[2 * i + 1] = char(v[i] >> 8);
    }
    return s;
}

// Neighbouring values differ by 7, so data shifted by a sample or a row does not compare equal.
// Sums past 65535 would wrap, but the longest ramp here, 17 * 33 values from 10, ends at 10 + 560
// * 7 = 3930.
std::vector<uint16_t> Ramp(size_t n, uint16_t start) {
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint16_t(start + i * 7);
    return v;
}

// Fixture with an in-memory file store below a decoding root. Tests put raw bytes into the store
// and look at what was saved there, while the model reads through the root. The name hides nothing
// in VYK, but VYK::TerrainFiles, the struct of paths, has to be written with its namespace.
class TerrainFiles : public ScriptTest::HostState {
protected:
    void SetUp() override {
        HostState::SetUp();
        // The boot's root: stored files that begin with a codec tag are handed out decoded.
        QAR::RCPtr<QAR::IBlockDecompressFS> decompress;
        // An ErrorCat tests true when it holds an error, so ASSERT_FALSE and EXPECT_FALSE around a
        // call mean that it succeeded. The same reading holds for the load and save calls below.
        ASSERT_FALSE(QAR::CreateBlockDecompressFS(decompress, QAR::RCPtr<QAR::IFileSystem>(root.fs)));
        QAR::RegisterStandardDecoders(decompress.Get());
        QAR::SetRootFS(QAR::RCPtr<QAR::IFileSystem>(decompress.Get()));
    }
    // Indexing creates an empty file if the path is new, so a test for a missing file must not
    // call this with its path.
    std::string& File(const char* path) { return root.fs->files[path]; }
    void MapData(const char* text) { File("realm/mapdata.lua") = text; }
    // Returns a copy of w * h heights, which stays comparable after the model has changed.
    std::vector<uint16_t> Visible(const TerrainModel& t) {
        return {t.GetVisibleHeightMap(), t.GetVisibleHeightMap() + t.GetSizes().w * t.GetSizes().h};
    }
    std::vector<uint16_t> Real(const TerrainModel& t) {
        return {t.GetHeightMap(), t.GetHeightMap() + t.GetSizes().w * t.GetSizes().h};
    }
};

// Without a usable table the result is 513 x 513 and plain heights. Once a table is read, XOR is
// the default and an absent side becomes 513, but one bad side resets both: Width 100 with Height
// 33 gives 513 x 513, not 513 x 33.
TEST_F(TerrainFiles, MapDataSizesAndXor) {
    struct Case {
        const char* script;  // null: no mapdata.lua
        int32_t w, h;
        bool xored;
    } cases[] = {
        {nullptr, 513, 513, false},
        {"mapdata = { Width = 257 }", 257, 513, true},
        {"mapdata = { Width = 0, Height = 33 }", 513, 513, true},
        {"mapdata = { Width = 33, Height = 65, XORed = false }", 33, 65, false},
        {"mapdata = { Width = 33, Height = 17, XORed = '1' }", 33, 17, true},
        {"mapdata = { Width = 100, Height = 33 }", 513, 513, true},    // not 16k + 1
        {"mapdata = { Width = 4097, Height = 4097 }", 513, 513, true}, // too large
        {"error('broken')", 513, 513, false},
        // Code that never ends, in the chunk or behind the table it leaves, runs out of budget.
        {"while true do end", 513, 513, false},
        {"mapdata = setmetatable({}, {__index = function() while true do end end})", 513, 513, false},
    };
    for (const Case& c : cases) {
        // Both the file and the Lua global are removed, so that a case without a script, or with a
        // failing one, cannot pick up the table of the case before.
        root.fs->files.erase("realm/mapdata.lua");
        Run("mapdata = nil");
        if (c.script) MapData(c.script);
        TerrainModel t;
        int32_t w = 0, h = 0;
        // The start values differ from the expected defaults, so the defaults must really have
        // been written.
        bool xored = true;
        // Only the folder of this path matters here: mapdata.lua is looked up beside it, and the
        // terrain file itself does not exist.
        t.ReadMapData("realm/x.visible.terrain", w, h, xored);
        EXPECT_EQ(w, c.w) << (c.script ? c.script : "none");
        EXPECT_EQ(h, c.h) << (c.script ? c.script : "none");
        EXPECT_EQ(xored, c.xored) << (c.script ? c.script : "none");
    }
}

// The layer is the index in the terrains table, so 'GRASS' finds 'Grass' at 2. A name that is not
// in the table sets 0 and does not keep the 2 read before.
TEST_F(TerrainFiles, BaseLayerIsFoundInAnyLetterCase) {
    Run("TerrainTextures = { terrains = { [1] = { name = 'Sand' }, [2] = { name = 'Grass' } } }");
    // Names are matched against the types taken over by this call, so it has to follow each change
    // of the Lua table.
    VYK::ReadTerrainTypes();
    MapData("mapdata = { Width = 17, Height = 17, BaseLayer = 'GRASS' }");
    TerrainModel t;
    int32_t w, h;
    bool xored;
    t.ReadMapData("realm/x.visible.terrain", w, h, xored);
    EXPECT_EQ(t.GetBaseLayer(), 2);
    MapData("mapdata = { BaseLayer = 'Rock' }");
    t.ReadMapData("realm/x.visible.terrain", w, h, xored);
    EXPECT_EQ(t.GetBaseLayer(), 0);
    // Clearing the table and reading again removes the two types, which would otherwise remain for
    // later tests.
    Run("TerrainTextures = nil");
    VYK::ReadTerrainTypes();
}

// All four paths share the folder realm/, where MapData puts mapdata.lua. Fields not set here keep
// their defaults.
VYK::TerrainFiles Paths() {
    VYK::TerrainFiles f;
    f.heightmap = "realm/x.terrain";
    f.visibleHeightmap = "realm/x.visible.terrain";
    f.water = "realm/x.water";
    f.typeMap = "realm/x.type";
    return f;
}

// The visible file holds the XOR of visible and real heights, so zeros give back the real ones.
// This needs the real heights loaded first. The real file is written compressed and the visible
// one raw, so both forms pass through one load.
TEST_F(TerrainFiles, XorDeltaOfZeroGivesTheRealHeights) {
    MapData("mapdata = { Width = 17, Height = 17 }");
    const std::vector<uint16_t> real = Ramp(17 * 17, 100);
    TerrainModel writer;
    ASSERT_TRUE(writer.Allocate(17, 17));
    ASSERT_FALSE(writer.SaveLayerFile("realm/x.terrain", 17 * 17 * 2, Bytes(real).data()));
    File("realm/x.visible.terrain") = std::string(17 * 17 * 2, '\0');
    TerrainModel t;
    EXPECT_FALSE(t.LoadFiles(Paths()));
    EXPECT_EQ(Real(t), real);
    EXPECT_EQ(Visible(t), real);
    // A load marks the whole map as changed, not just the samples that differ.
    EXPECT_EQ(t.GetDirtyHeights(), t.MapBox());
}

// When both paths name the same file, letter case aside, the XORed setting is overruled. Otherwise
// each height would be combined with itself and the visible map would be 0 everywhere.
TEST_F(TerrainFiles, EqualPathsReadTheVisibleFileAsPlainHeights) {
    MapData("mapdata = { Width = 17, Height = 17, XORed = 1 }");
    const std::vector<uint16_t> real = Ramp(17 * 17, 100);
    File("realm/x.terrain") = Bytes(real);
    VYK::TerrainFiles f = Paths();
    f.visibleHeightmap = "realm/X.TERRAIN";  // the realm's fallback, in another case
    // The store keeps the two spellings as separate entries, so the file has to exist under both.
    File("realm/X.TERRAIN") = Bytes(real);
    TerrainModel t;
    EXPECT_FALSE(t.LoadFiles(f));
    EXPECT_EQ(Visible(t), real);
}

// Five bytes stand where 17 * 17 * 2 = 578 are needed. The visible map falls back to the real
// heights, and LoadFiles does not report the refusal as an error.
TEST_F(TerrainFiles, RefusedXorFileLeavesVisibleEqualToReal) {
    MapData("mapdata = { Width = 17, Height = 17 }");
    const std::vector<uint16_t> real = Ramp(17 * 17, 100);
    File("realm/x.terrain") = Bytes(real);
    File("realm/x.visible.terrain") = "short";
    TerrainModel t;
    EXPECT_FALSE(t.LoadFiles(Paths()));
    EXPECT_EQ(Visible(t), real);
}

// The first sample shows the round trip: 333 XOR 100 = 297 is stored, and 297 XOR 100 = 333 comes
// back. The real heights must be the same at save and load, or the visible ones come out wrong.
TEST_F(TerrainFiles, XorSaveAndLoadRestoreTheVisibleHeights) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    const std::vector<uint16_t> real = Ramp(17 * 17, 100), visible = Ramp(17 * 17, 333);
    std::copy(real.begin(), real.end(), t.GetHeightMap());
    std::copy(visible.begin(), visible.end(), t.GetVisibleHeightMap());
    ASSERT_FALSE(t.SaveHeightMap("realm/v.visible.terrain", true));
    EXPECT_EQ(File("realm/v.visible.terrain").substr(0, 4), "LZIS");
    // Wiped so that the comparison after the load cannot succeed on values left in memory.
    std::fill(t.GetVisibleHeightMap(), t.GetVisibleHeightMap() + 17 * 17, uint16_t(0));
    ASSERT_FALSE(t.LoadHeightMap("realm/v.visible.terrain", true, true));
    EXPECT_EQ(Visible(t), visible);
    // Uncompressed: the raw array.
    ASSERT_FALSE(t.SaveHeightMapUncompressed("realm/raw.terrain", true));
    // The uncompressed save writes the visible heights themselves, with neither the XOR nor a
    // codec tag.
    EXPECT_EQ(File("realm/raw.terrain"), Bytes(visible));
}

// Only an LZIS tag makes a height file compressed for the loader. Any other start is taken as
// heights, since a raw map can begin with any bytes.
TEST_F(TerrainFiles, LzisIsDecodedAndOtherTagsAreReadRaw) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    const std::vector<uint16_t> heights = Ramp(17 * 17, 5);
    ASSERT_FALSE(t.SaveLayerFile("realm/a.terrain", 17 * 17 * 2, Bytes(heights).data()));
    ASSERT_EQ(File("realm/a.terrain").substr(0, 4), "LZIS");
    ASSERT_FALSE(t.LoadHeightMap("realm/a.terrain", false, false));
    EXPECT_EQ(Real(t), heights);
    // A raw height map whose first heights happen to spell "ZLIB": the root would decode it.
    std::string raw = Bytes(heights);
    memcpy(raw.data(), "ZLIB", 4);
    File("realm/b.terrain") = raw;
    ASSERT_FALSE(t.LoadHeightMap("realm/b.terrain", false, false));
    // The four letters replace the first two heights. Height 0 becomes 0x4C5A, low byte first, and
    // index 2 is the first one left as it was, 5 + 2 * 7 = 19.
    EXPECT_EQ(t.GetHeightMap()[0], 'Z' | 'L' << 8);
    EXPECT_EQ(t.GetHeightMap()[2], heights[2]);
}

// A 17 x 17 map has 16 * 16 = 256 type bytes, and nothing but exactly that length is accepted. The
// 7 written beforehand shows that a refused file leaves the array alone.
TEST_F(TerrainFiles, LayerFilesOfTheWrongSizeAreRefusedAndLeaveTheArray) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    t.GetTypeMap()[0] = 7;
    struct Case {
        const char* name;
        const char* contents;  // null: no file
    } cases[] = {{"missing", nullptr}, {"short", "abc"}, {"long", nullptr}};
    for (const Case& c : cases) {
        std::string path = std::string("realm/") + c.name + ".type";
        if (c.contents) File(path.c_str()) = c.contents;
        // One byte too many. The contents are built here because their length is computed, so null
        // in the table does not mean a missing file for this case.
        if (std::string(c.name) == "long") File(path.c_str()) = std::string(16 * 16 + 1, '\1');
        EXPECT_TRUE(t.LoadTypeMap(path)) << c.name;
        EXPECT_EQ(t.GetTypeMap()[0], 7) << c.name;
    }
    File("realm/ok.type") = std::string(16 * 16, '\3');
    EXPECT_FALSE(t.LoadTypeMap("realm/ok.type"));
    // Loading the types fills the visible types too. Index 255 is the last cell, so the copy
    // reached the end.
    EXPECT_EQ(t.GetVisibleTypeMap()[255], 3);
}

// The file has no header, so the side follows from its length: 65 * 65 * 2 bytes make a square of
// 65. Taking maxima keeps a single high sample from vanishing between the targets.
TEST_F(TerrainFiles, WaterOfAnotherSizeIsResampledByMaxima) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(513, 513));  // 129 x 129 water samples
    std::vector<uint16_t> small(65 * 65, 0);
    small[10 * 65 + 20] = 900;  // (20, 10)
    small[64 * 65 + 64] = 50;
    File("realm/x.water") = Bytes(small);
    ASSERT_FALSE(t.LoadWaterHeightMap("realm/x.water"));
    EXPECT_TRUE(t.IsResampled());
    const uint16_t* w = t.GetWaterMap();
    // Target (i, j) covers source columns (i - 1) / 2 .. (i + 1) / 2: source column 20 reaches
    // targets 39 to 42.
    EXPECT_EQ(w[20 * 129 + 40], 900);
    // Target row 19 reads source rows 9 to 10 and column 39 reads columns 19 to 20, so the sample
    // at (20, 10) is just inside.
    EXPECT_EQ(w[19 * 129 + 39], 900);
    EXPECT_EQ(w[21 * 129 + 41], 900);
    EXPECT_EQ(w[22 * 129 + 42], 900);
    // Target row 23 starts at source row (23 - 1) / 2 = 11, one past the peak.
    EXPECT_EQ(w[23 * 129 + 40], 0);
    EXPECT_EQ(w[20 * 129 + 43], 0);
    // The far corner of the source lands on the far corner of the target, with the covered range
    // cut at the last source sample.
    EXPECT_EQ(w[128 * 129 + 128], 50);
    EXPECT_EQ(w[0], 0);
}

TEST_F(TerrainFiles, ResamplingRefusesTooFewOrTooManySamples) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    std::fill(t.GetWaterMap(), t.GetWaterMap() + 25, uint16_t(4));
    // No bytes, half a sample, three samples, and a square of side 514. The map itself has 5 x 5 =
    // 25 water samples.
    for (size_t bytes : {size_t(0), size_t(1), size_t(6), size_t(514 * 514 * 2)}) {
        File("realm/x.water") = std::string(bytes, '\1');
        EXPECT_EQ(t.LoadWaterHeightMap("realm/x.water"), QAR::Err::InvalidFormat) << bytes;
        EXPECT_EQ(t.GetWaterMap()[0], 4) << bytes;
    }
    EXPECT_FALSE(t.IsResampled());
    // An empty path is no error but means a map without water: the array is cleared, unlike after
    // the refused files above.
    EXPECT_FALSE(t.LoadWaterHeightMap(""));  // no water file: dry
    EXPECT_EQ(t.GetWaterMap()[0], 0);
}

// Refusal goes by the form of the path: realm/../x.terrain would end up inside the root and is
// still denied, as is a leading slash. The compressed, uncompressed and grid saves all apply the
// rule.
TEST_F(TerrainFiles, SavesOutsideTheFolderAreRefused) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    const size_t before = root.fs->files.size();
    for (const char* path : {"../x.terrain", "realm/../x.terrain", "realm/../../x.terrain", "/x.terrain"}) {
        EXPECT_EQ(t.SaveHeightMap(path, false), QAR::ErrorCat(QAR::Err::AccessDenied)) << path;
        EXPECT_EQ(t.SaveHeightMapUncompressed(path, false), QAR::ErrorCat(QAR::Err::AccessDenied)) << path;
        EXPECT_EQ(t.SaveGridFile(path, VYK::tgLandPass), QAR::ErrorCat(QAR::Err::AccessDenied)) << path;
    }
    // No file was created either, not even an empty one.
    EXPECT_EQ(root.fs->files.size(), before);
}

// A grid file has to match the slot in class, size and length. The loaded grid replaces the slot's
// grid only after it has passed, so a refused file leaves the old one in use.
TEST_F(TerrainFiles, GridFilesRoundTripAndRefuseOtherGrids) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 17));
    t.GetGrid(VYK::tgForcedPassable)->Set(3, 5, true);
    ASSERT_FALSE(t.SaveForcedPassableMap("realm/x.forced.passable"));
    t.GetGrid(VYK::tgForcedPassable)->Fill(false);
    // Cleared so that the changed area checked below can come only from the load.
    t.ClearDirtyPassability();
    ASSERT_FALSE(t.LoadForcedPassableMap("realm/x.forced.passable"));
    EXPECT_TRUE(t.GetGrid(VYK::tgForcedPassable)->Get(3, 5));
    EXPECT_EQ(t.GetDirtyPassability(), t.MapBox());

    // A grid of another size (a 33 x 33 map's), a file with trailing bytes past any 64 x 64 grid,
    // and one of another class are refused; the slot keeps its grid.
    TerrainModel big;
    ASSERT_TRUE(big.Allocate(33, 33));
    ASSERT_FALSE(big.SaveGridFile("realm/big.grid", VYK::tgLandPass));
    // Copies the valid file under a second name, then lengthens that copy through the reference;
    // the original stays intact.
    std::string& padded = File("realm/padded.grid") = File("realm/x.forced.passable");
    padded.append(600, '\0');
    QAR::HierarchicalBitGrid32 other(32, 32);
    {
        QAR::RCPtr<QAR::IBlock> file;
        ASSERT_FALSE(root.fs->Open(file, "realm/other.grid", QAR::OpenNewFile));
        QAR::RCPtr<QAR::IPersistStream> w = QAR::CreatePersistStream(1, file);
        // PersistObject takes its pointer by reference, so it needs a variable of the interface
        // type and not the address of the grid.
        QAR::IPersistent* object = &other;
        ASSERT_FALSE(w->PersistObject(object));
    }
    for (const char* path : {"realm/big.grid", "realm/padded.grid", "realm/other.grid", "realm/none.grid"}) {
        EXPECT_TRUE(t.LoadGridFile(path, VYK::tgForcedPassable)) << path;
        EXPECT_TRUE(t.GetGrid(VYK::tgForcedPassable)->Get(3, 5)) << path;
        EXPECT_EQ(t.GetGrid(VYK::tgForcedPassable)->GetColumns(), 64u) << path;
    }
}

// ---- Savegame -----------------------------------------------------------------------------------

std::string Write(TerrainModel& t) {
    // Persist serves both directions, and the first argument of CreatePersistStream chooses: 1
    // writes, 0 reads.
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    QAR::RCPtr<QAR::IPersistStream> s = QAR::CreatePersistStream(1, QAR::RCPtr<QAR::IBlock>(block.Get()));
    EXPECT_FALSE(t.Persist(s.Get()));
    s.Reset();  // the stream cuts the block to what it wrote
    return std::string(static_cast<const char*>(block->GetData()), block->GetSize());
}

QAR::ErrorCat Read(TerrainModel& t, const std::string& bytes) {
    // The static block works on this buffer, which is why it is declared before block and stream
    // and is destroyed after them.
    std::string copy = bytes;
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateStaticMemBlock(copy.data(), uint32_t(copy.size()));
    QAR::RCPtr<QAR::IPersistStream> s = QAR::CreatePersistStream(0, QAR::RCPtr<QAR::IBlock>(block.Get()));
    return t.Persist(s.Get());
}

// The sides differ, 17 by 33, so swapped widths and heights would show. Each kind of array gets an
// odd value, which lets a lost or misplaced part be noticed after loading.
class TerrainSavegame : public ::testing::Test {
protected:
    void SetUp() override {
        // The class list outlives a test, so it is cleared before and after; an entry's class
        // number is its position in this list.
        VYK::ClearGrassClasses();
        for (const char* name : {"Fern", "Rock", "Tuft"}) ASSERT_TRUE(VYK::AddGrassClass(name));
        ASSERT_TRUE(t.Allocate(17, 33));
        std::vector<uint16_t> h = Ramp(17 * 33, 10);
        std::copy(h.begin(), h.end(), t.GetHeightMap());
        t.GetVisibleHeightMap()[5] = 77;
        t.GetWaterMap()[3] = 12;
        t.GetTypeMap()[4] = 2;
        t.GetLandPassGrid()->SetRun(1, 0, 40, false);
        t.GetOceanGrid()->Set(2, 2, true);
        // Entries of class 0 (Fern), 1 (Rock) and 2 (Tuft).
        t.GetGrassBlock(0, 1) = {0x01020000u | 0u << 11 | 3, 0x0A0B0000u | 1u << 11, 0x11110000u | 2u << 11 | 5};
    }
    void TearDown() override { VYK::ClearGrassClasses(); }

    TerrainModel t;
};

// Comparing the second save with the first covers all that the section holds, including arrays
// that are not checked one by one. The unique id rises because loading replaces the model's
// contents.
TEST_F(TerrainSavegame, ResavedSectionIsByteIdentical) {
    const std::string first = Write(t);
    TerrainModel loaded;
    const int32_t idBefore = loaded.GetUniqueId();
    ASSERT_FALSE(Read(loaded, first));
    EXPECT_GT(loaded.GetUniqueId(), idBefore);
    EXPECT_EQ(loaded.GetSizes(), t.GetSizes());
    EXPECT_EQ(loaded.GetVisibleHeightMap()[5], 77);
    EXPECT_FALSE(loaded.GetLandPassGrid()->Get(1, 40));
    EXPECT_TRUE(loaded.GetOceanGrid()->Get(2, 2));
    EXPECT_EQ(Write(loaded), first);
}

// Class numbers are matched by name through the list saved in the section. Fern moves from 0 to 1,
// Tuft from 2 to 0, and Rock has no class any more, so its entry goes.
TEST_F(TerrainSavegame, EntriesOfAMissingClassAreDroppedAndTheRestRemapped) {
    const std::string saved = Write(t);
    VYK::ClearGrassClasses();
    ASSERT_TRUE(VYK::AddGrassClass("Tuft"));
    ASSERT_TRUE(VYK::AddGrassClass("Fern"));
    TerrainModel loaded;
    ASSERT_FALSE(Read(loaded, saved));
    // The class number sits from bit 11 upwards. The upper half, the low bits 3 and 5 and the
    // order of the entries come through unchanged.
    const VYK::GrassList want = {0x01020000u | 1u << 11 | 3, 0x11110000u | 0u << 11 | 5};
    EXPECT_EQ(loaded.GetGrassBlock(0, 1), want);
}

// Writes a section by hand: the sizes, zero arrays, the given grids, class names and one block.
std::string Section(const VYK::TerrainSizes& s, const std::vector<QAR::IPersistent*>& grids, uint32_t classCount,
                    uint32_t entryCount, uint32_t entriesWritten) {
    // The order of the writes below is the layout of the section; a change to what Persist stores
    // has to be repeated here.
    QAR::RCPtr<QAR::CMemBlock> block = QAR::CreateMemBlock();
    QAR::RCPtr<QAR::IPersistStream> w = QAR::CreatePersistStream(1, QAR::RCPtr<QAR::IBlock>(block.Get()));
    for (int32_t v : {s.w, s.h, s.typeX, s.typeY, s.waterX, s.waterY, s.passX, s.passY, s.grassX, s.grassY, s.sizeX,
                      s.sizeY}) {
        uint32_t u = uint32_t(v);
        EXPECT_FALSE(w->Persist(u));
    }
    // Two height maps and the water at 2 bytes a sample, and two type maps at 1 byte a cell. For
    // 17 x 17 that is 1156 + 50 + 512 = 1718 bytes.
    std::vector<uint8_t> zeros(size_t(std::max(0, s.w * s.h * 4 + s.waterX * s.waterY * 2 + s.typeX * s.typeY * 2)));
    EXPECT_FALSE(w->PersistBytes(zeros.data(), uint32_t(zeros.size())));
    for (QAR::IPersistent* g : grids) EXPECT_FALSE(w->PersistObject(g));
    EXPECT_FALSE(w->Persist(classCount));
    for (uint32_t i = 0; i < classCount; ++i) {
        std::string name = "C" + std::to_string(i);
        uint32_t len = uint32_t(name.size());
        EXPECT_FALSE(w->Persist(len));
        EXPECT_FALSE(w->PersistBytes(name.data(), len));
    }
    // Each block starts with its entry count, and only block 0 gets entries. The count and the
    // number actually written are separate arguments, so a section can announce more than it
    // contains.
    for (int32_t b = 0; b < s.grassX * s.grassY; ++b) {
        uint32_t n = b == 0 ? entryCount : 0;
        EXPECT_FALSE(w->Persist(n));
        for (uint32_t i = 0; b == 0 && i < entriesWritten; ++i) {
            uint32_t e = 0x01010000u;
            EXPECT_FALSE(w->Persist(e));
        }
    }
    w.Reset();
    return std::string(static_cast<const char*>(block->GetData()), block->GetSize());
}

// Each case departs from a section that reads well in one respect. A refused section must leave
// sizes, heights and id untouched, so the checks have to be complete before the model takes
// anything over.
TEST_F(TerrainSavegame, DamagedSectionsAreRefusedAndLeaveTheModel) {
    const VYK::TerrainSizes ok = VYK::TerrainSizes::For(17, 17);
    QAR::HierarchicalBitGrid64 pass[8] = {{64, 64}, {64, 64}, {64, 64}, {64, 64},
                                          {64, 64}, {64, 64}, {64, 64}, {64, 64}};
    QAR::HierarchicalBitGrid64 ocean(64, 64), wide(64, 128);
    QAR::HierarchicalBitGrid32 other(64, 64);
    std::vector<QAR::IPersistent*> grids;
    for (auto& g : pass) grids.push_back(&g);
    // The ocean grid follows the eight pass grids, so the index given to with() is 0 to 7 for a
    // pass grid and 8 for the ocean.
    grids.push_back(&ocean);
    ASSERT_FALSE(Read(t, Section(ok, grids, 0, 0, 0))) << "the hand-written section itself reads";
    // The control read above replaced the model, so it is rebuilt with other sides than the
    // sections have, and a marker height is set.
    ASSERT_TRUE(t.Allocate(17, 33));
    t.GetHeightMap()[0] = 4321;

    // Works on a copy of the list, so replacing one grid does not carry over to the other cases.
    const auto with = [&](int index, QAR::IPersistent* g) {
        std::vector<QAR::IPersistent*> v = grids;
        v[size_t(index)] = g;
        return v;
    };
    // The derived counts are stored beside w and h and must agree with them; this one says 63
    // where 64 follows.
    VYK::TerrainSizes bad = ok;
    bad.passX = 63;
    VYK::TerrainSizes badSide = VYK::TerrainSizes::For(18, 17);
    // 2065 = 16 * 129 + 1 has the right form, so only the upper limit can refuse it.
    VYK::TerrainSizes tooBig = VYK::TerrainSizes::For(2065, 17);
    // Read once in full, so that the two cut cases fail because of the cut. The first 100 bytes
    // hold the twelve sizes, 48 bytes, and 52 bytes of the arrays.
    const std::string full = Section(ok, grids, 2, 3, 3);
    ASSERT_FALSE(Read(t, full));
    ASSERT_TRUE(t.Allocate(17, 33));
    t.GetHeightMap()[0] = 4321;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a count not derived from w and h", Section(bad, grids, 0, 0, 0)},
        {"a side that is not 16k + 1", Section(badSide, grids, 0, 0, 0)},
        {"a side past 2049", Section(tooBig, grids, 0, 0, 0)},
        {"a null grid", Section(ok, with(3, nullptr), 0, 0, 0)},
        {"a grid of another size", Section(ok, with(0, &wide), 0, 0, 0)},
        {"an ocean grid of pass size only in rows", Section(ok, with(8, &wide), 0, 0, 0)},
        {"a grid of another class", Section(ok, with(5, &other), 0, 0, 0)},
        {"one grid in two slots", Section(ok, with(2, &pass[1]), 0, 0, 0)},
        {"33 grass classes", Section(ok, grids, 33, 0, 0)},
        {"a block count past the stream", Section(ok, grids, 0, 0xFFFFFFFFu, 2)},
        {"cut in the arrays", full.substr(0, 100)},
        {"cut in the grass", full.substr(0, full.size() - 5)},
    };
    // Taken after the last Allocate, since a successful read raises the id.
    const int32_t id = t.GetUniqueId();
    for (const Case& c : cases) {
        EXPECT_TRUE(Read(t, c.bytes)) << c.name;
        EXPECT_EQ(t.GetSizes(), VYK::TerrainSizes::For(17, 33)) << c.name;
        EXPECT_EQ(t.GetHeightMap()[0], 4321) << c.name;
        EXPECT_EQ(t.GetUniqueId(), id) << c.name;
    }
}

// Class 0 is past the end of an empty list of saved names, so both entries have nothing to map to.
// Unlike a wrong count this does not refuse the section.
TEST_F(TerrainSavegame, EntriesOfClassesPastTheSavedListAreDropped) {
    const VYK::TerrainSizes ok = VYK::TerrainSizes::For(17, 17);
    QAR::HierarchicalBitGrid64 pass[9] = {{64, 64}, {64, 64}, {64, 64}, {64, 64}, {64, 64},
                                          {64, 64}, {64, 64}, {64, 64}, {64, 64}};
    std::vector<QAR::IPersistent*> grids;
    for (auto& g : pass) grids.push_back(&g);
    // Entries of class 0 with no saved class names: dropped.
    ASSERT_FALSE(Read(t, Section(ok, grids, 0, 2, 2)));
    EXPECT_TRUE(t.GetGrassBlock(0, 0).empty());
}

}  // namespace

namespace {

// An image has one pixel per cell, 16 x 32 for 17 x 33 samples, and the last row and column repeat
// their neighbours. The byte count decides the depth: 512 means 8 bits, 1024 means 16 bits.
TEST_F(TerrainFiles, ImportOfHeightImages) {
    TerrainModel t;
    ASSERT_TRUE(t.Allocate(17, 33));
    // 8-bit, all 255, from 0 to 5100: 5100 everywhere, the last row and column included.
    File("img/white.raw") = std::string(16 * 32, '\xFF');
    ASSERT_FALSE(t.ImportHeightMap("img/white.raw", 0, 5100));
    for (uint16_t h : Real(t)) ASSERT_EQ(h, 5100);
    for (uint16_t h : Visible(t)) ASSERT_EQ(h, 5100);
    EXPECT_EQ(t.GetDirtyHeights(), t.MapBox());

    // 16-bit, a ramp along x from 1000 to 1000 + 65535 / 65535 x 2000; an image whose first
    // pixels spell a codec tag is still read as an image.
    std::vector<uint16_t> pixels(16 * 32);
    // 65535 / 15 = 4369, so the sixteen columns run over the full range from 0 to 65535.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint16_t((i % 16) * 4369);  // 0 .. 65535
    std::string image = Bytes(pixels);
    // This overwrites the first two pixels of row 0, which is why the checks below look at other
    // rows.
    memcpy(image.data(), "ZLIB", 4);
    File("img/ramp.raw") = image;
    ASSERT_FALSE(t.ImportHeightMap("img/ramp.raw", 1000, 3000));
    const uint16_t* h = t.GetHeightMap();
    // Column 2 has the pixel 2 * 4369 = 8738, which scales to about 266.7 and is cut to 266, so
    // the height is 1266.
    EXPECT_EQ(h[17 * 3 + 2], 1000 + int(8738 * (2000 * 0.000015259022f)));
    // Spelled with the same float factor instead of a plain 3000, because rounding and the cut to
    // int could make the result differ by one.
    EXPECT_EQ(h[17 * 3 + 15], 1000 + int(65535 * (2000 * 0.000015259022f)));
    EXPECT_EQ(h[17 * 3 + 16], h[17 * 3 + 15]);
    EXPECT_EQ(h[17 * 32 + 9], h[17 * 31 + 9]);

    // Another size: "Invalid Format", nothing changed.
    t.ClearDirtyHeights();
    const std::vector<uint16_t> before = Real(t);
    // An empty file, one byte per sample instead of per pixel, one byte too many, and three bytes
    // per pixel.
    for (size_t bytes : {size_t(0), size_t(17 * 33), size_t(16 * 32 + 1), size_t(16 * 32 * 3)}) {
        File("img/odd.raw") = std::string(bytes, '\x10');
        EXPECT_EQ(t.ImportHeightMap("img/odd.raw", 0, 100), QAR::Err::InvalidFormat) << bytes;
    }
    EXPECT_TRUE(t.ImportHeightMap("img/none.raw", 0, 100));
    EXPECT_EQ(Real(t), before);
    // The changed area was cleared before the loop, so an empty box shows that none of the refused
    // imports marked anything.
    EXPECT_TRUE(t.GetDirtyHeights().IsEmpty());
}

}  // namespace

namespace {

// The store has no realm/x.terrain. LoadFiles goes on with the visible heights and the types and
// still returns the error, so a caller that gets FileNotFound holds a partly loaded model.
TEST_F(TerrainFiles, MissingHeightMapIsReportedAndTheRestStillLoads) {
    MapData("mapdata = { Width = 17, Height = 17, XORed = 0 }");
    File("realm/x.visible.terrain") = Bytes(Ramp(17 * 17, 9));
    File("realm/x.type") = std::string(16 * 16, '\2');
    TerrainModel t;
    EXPECT_EQ(t.LoadFiles(Paths()), QAR::Err::FileNotFound);
    // Second value of the ramp, 9 + 7.
    EXPECT_EQ(t.GetVisibleHeightMap()[1], 16);
    EXPECT_EQ(t.GetTypeMap()[3], 2);
    // Paths() names no passability file, and the first cell of the land grid is passable after the
    // load.
    EXPECT_TRUE(t.GetLandPassGrid()->Get(0, 0));
}

}  // namespace
