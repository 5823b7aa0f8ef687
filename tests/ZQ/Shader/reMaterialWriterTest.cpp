// The material-set writer against the reader: what is written is read back record by record.
#include <gtest/gtest.h>

#include "QAR/fsBlockStream.h"
#include "ZQ/Shader/reMaterial.h"
#include "ZQ/Shader/reMaterialWriter.h"

namespace {

// Writes three records, parses the bytes straight from memory and looks each one up by name, so
// writer, index and reader must agree on numbering and layout.
TEST(MaterialWriter, ASetReadsBackByName) {
    std::vector<ZQ::MaterialRecordDesc> in(3);
    in[0].name = "Entities/Demo/house_walls.mtl.xml";
    in[0].shader = "shaders/ZQ/StaticMesh.fx";
    in[0].textures[0] = "Entities/Demo/house_walls.tga";
    in[1].name = "b";
    in[1].flags = 0x6;
    in[1].opacity = 40;
    in[1].features = 0x2;
    in[2].name = "c";
    in[2].uvRect[2] = 0.5f;
    const ZQ::MaterialSetFiles files = ZQ::WriteMaterialSet(in);
    ZQ::MaterialSet set;
    // A null error means success.
    ASSERT_EQ(ZQ::ParseMaterialSet(set, files.index, files.records, files.strings, "w.mtlbin"), nullptr);
    ASSERT_EQ(set.materials.size(), 3u);
    for (size_t i = 0; i < in.size(); ++i) {
        // Starts outside the valid range 0 to 2, so a lookup that writes nothing cannot pass.
        uint32_t record = 99;
        ASSERT_TRUE(QAR::StringIndexFind(set.index, in[i].name.c_str(), &record)) << i;
        EXPECT_EQ(record, i);
        const ZQ::Material& m = set.materials[record];
        EXPECT_EQ(std::string(m.name.c_str()), in[i].name);
        EXPECT_EQ(m.flags, in[i].flags);
        EXPECT_EQ(m.opacity, in[i].opacity);
        EXPECT_EQ(m.uvRect[2], in[i].uvRect[2]);
    }
    EXPECT_EQ(std::string(set.materials[0].key.file.c_str()), "shaders/ZQ/StaticMesh.fx");
    EXPECT_TRUE(set.materials[2].key.file.IsEmpty());
    // Only the written bit is compared, because the reader may add feature bits that follow from
    // the material flags.
    EXPECT_EQ(set.materials[1].key.desc.features & 0x2, 0x2u);
}

}  // namespace
