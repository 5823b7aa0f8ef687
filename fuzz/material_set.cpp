// Fuzzes the material-set reader: the input cut into the name index, the records and the strings
// (two 16-bit lengths first), parsed as one set; every material of a set that loads is then
// looked up by name and its key and texts read.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QAR/crBytes.h"
#include "ZQ/Shader/reMaterial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > 0x100000) return 0;
    // Texture ids are permanent: a manager per input keeps the names of one input only.
    ZQ::TextureManager::Create(false);
    const size_t indexSize = QAR::LoadLE16(data), recordsSize = QAR::LoadLE16(data + 2);
    const uint8_t* p = data + 4;
    const size_t rest = size - 4;
    if (indexSize + recordsSize > rest) return 0;
    std::vector<uint8_t> index(p, p + indexSize);
    const std::vector<uint8_t> records(p + indexSize, p + indexSize + recordsSize);
    const std::vector<uint8_t> strings(p + indexSize + recordsSize, p + rest);
    ZQ::MaterialSet set;
    if (!ZQ::ParseMaterialSet(set, std::move(index), records, strings, "fuzz.mtlbin")) {
        uint32_t value = 0;
        for (const ZQ::Material& m : set.materials) {
            if (QAR::StringIndexFind(set.index, m.name.c_str(), &value) && value >= set.materials.size()) __builtin_trap();
            (void)m.key.file.View().size();
            (void)m.VariantFlags(0x10096);
        }
    }
    ZQ::TextureManager::Destroy();
    return 0;
}
