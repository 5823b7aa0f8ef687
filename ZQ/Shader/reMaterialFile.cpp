// Binary material sets: a name index (".mtlbin"), the 108-byte records (".materials") and the texts
// they point into (".strings"). The files come from the game's data and are checked before use:
// every text offset must lie inside the strings with its terminator, every index value must name
// a record.
#include <algorithm>
#include <cstring>

#include "QAR/crBytes.h"
#include "QAR/crString.h"
#include "QAR/fsFileSystem.h"
#include "QAR/fsUtil.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Shader/reMaterial.h"

namespace ZQ {

using QAR::ErrorCat;
using QAR::LoadLE32;

namespace {

constexpr uint32_t kHeaderSize = 8;  // magic and version of both companion files
constexpr uint32_t kNoText = 0xFFFFFFFFu;

// Record members by byte offset.
namespace Field {
constexpr uint32_t Textures = 0, Name = 28, Shader = 32, Features = 40, Geometry = 44, Variant = 48, Hardware = 50,
                   Flags = 52, Opacity = 56, Instances = 60, Carried = 64, BlendMode = 68, CarriedValue = 72, UVRect = 76,
                   NoStreaming = 92, PerUseScale = 104;
}

float LoadFloat(const uint8_t* p) {
    const uint32_t bits = LoadLE32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The text at a record offset: it and its terminator inside strings.
bool TextAt(std::string_view strings, uint32_t offset, const char*& out) {
    if (offset >= strings.size() || strings.find('\0', offset) == std::string_view::npos) return false;
    out = strings.data() + offset;
    return true;
}

// Magic and version 0 of a companion file; the two details name the failure.
ErrorCat CheckHeader(const std::vector<uint8_t>& bytes, uint32_t magic, const char* badHeader, const char* badVersion,
                     const char* path) {
    if (bytes.size() < 4 || LoadLE32(bytes.data()) != magic) return QAR::RaiseError(QAR::Err::InvalidFormat, badHeader, path);
    if (bytes.size() < kHeaderSize || LoadLE32(bytes.data() + 4) != 0)
        return QAR::RaiseError(QAR::Err::InvalidFormat, badVersion, path);
    return nullptr;
}

}  // namespace

bool Material::ResolveFromFile(const uint8_t* r, std::string_view strings) {
    // Every text is checked before anything is loaded.
    const char* texts[ShaderTexture::Count] = {};
    for (uint32_t i = 0; i < ShaderTexture::Count; ++i) {
        const uint32_t offset = LoadLE32(r + Field::Textures + 4 * i);
        if (offset != kNoText && !TextAt(strings, offset, texts[i])) return false;
    }
    const char* nameText = nullptr;
    const char* shaderText = "";
    const uint32_t shaderOffset = LoadLE32(r + Field::Shader);
    if (!TextAt(strings, LoadLE32(r + Field::Name), nameText)) return false;
    if (shaderOffset != kNoText && !TextAt(strings, shaderOffset, shaderText)) return false;

    key.desc.features = LoadLE32(r + Field::Features);
    key.desc.geometry = LoadLE32(r + Field::Geometry);
    key.desc.variant = QAR::LoadLE16(r + Field::Variant);
    key.desc.hardware = QAR::LoadLE16(r + Field::Hardware);
    flags = LoadLE32(r + Field::Flags);
    opacity = int32_t(LoadLE32(r + Field::Opacity));
    instanceCount = int32_t(LoadLE32(r + Field::Instances));
    carried = int32_t(LoadLE32(r + Field::Carried));
    blendMode = int32_t(LoadLE32(r + Field::BlendMode));
    carriedValue = LoadLE32(r + Field::CarriedValue);
    for (int i = 0; i < 4; ++i) uvRect[i] = LoadFloat(r + Field::UVRect + 4 * i);
    noStreaming = r[Field::NoStreaming];
    perUseScale = LoadFloat(r + Field::PerUseScale);

    TextureManager* manager = TextureManager::Get();
    const int32_t kind = noStreaming ? TextureKind::Plain : TextureKind::Streamed;
    const bool glossOff = Vars::zq_ForceGlossMapsOff.Get() != 0;
    for (uint32_t i = 0; i < ShaderTexture::Count; ++i) {
        const bool skip = !texts[i] || !manager || (i == ShaderTexture::Gloss && glossOff);
        textures[i] = skip ? kNoTexture : manager->LoadTexture(kind, texts[i]);
    }
    if (flags & MaterialFlag::AlphaTest) key.desc.features |= ShaderFeature::ALPHATEST;
    // A count below one draws one instance; the renderer's limit caps the rest.
    instanceCount = std::max(1, std::min(instanceCount, GetCurrentInstanceLimit()));
    if (instanceCount > 1) key.desc.geometry |= uint32_t(instanceCount - 1) << ShaderGeometry::MaxInstShift;
    key.desc.extras = (flags & MaterialFlag::MaskedCM) ? QAR::StrID("|MASKED_CM") : QAR::StrID();
    name = QAR::StrID(nameText);
    key.file = QAR::StrID(shaderText);
    return true;
}

namespace {

ErrorCat AttachIndex(MaterialSet& set, std::vector<uint8_t> index, const char* path) {
    set.materials.clear();
    set.indexImage = std::move(index);
    if (set.indexImage.size() < 4 || LoadLE32(set.indexImage.data()) != QAR::kStringIndexMagic ||
        QAR::StringIndexAttach(set.index, set.indexImage.data(), uint32_t(set.indexImage.size())))
        return QAR::RaiseError(QAR::Err::InvalidFormat, "Failed parsing of materials SSV %s", path);
    return nullptr;
}

ErrorCat CheckRecordsHeader(const std::vector<uint8_t>& records, const std::string& path) {
    return CheckHeader(records, kMaterialsMagic, "Invalid header of materials file %s",
                       "Unsupported version of materials file %s", path.c_str());
}

ErrorCat CheckStringsHeader(const std::vector<uint8_t>& strings, const std::string& path) {
    return CheckHeader(strings, kMaterialStringsMagic, "Invalid header of materials strings file %s",
                       "Unsupported version of materials strings %s", path.c_str());
}

// The records over the strings, after both headers passed.
ErrorCat ResolveRecords(MaterialSet& set, const std::vector<uint8_t>& records, const std::vector<uint8_t>& strings,
                        const char* path, const std::string& recordsPath) {
    // A trailing partial record is not a record.
    const size_t count = (records.size() - kHeaderSize) / kMaterialRecordSize;
    // Index values are record indices that FindMaterial uses unchecked.
    for (uint32_t i = 0; i < set.index.count; ++i)
        if (LoadLE32(set.index.values + 4 * size_t(i)) >= count)
            return QAR::RaiseError(QAR::Err::InvalidFormat, "Material index past the records of %s", path);
    const std::string_view texts(reinterpret_cast<const char*>(strings.data()) + kHeaderSize,
                                 strings.size() - kHeaderSize);
    set.materials.resize(count);
    for (size_t i = 0; i < count; ++i)
        if (!set.materials[i].ResolveFromFile(records.data() + kHeaderSize + i * kMaterialRecordSize, texts))
            return QAR::RaiseError(QAR::Err::InvalidFormat, "Invalid text offset in material record %zu of %s", i,
                                   recordsPath.c_str());
    return nullptr;
}

}  // namespace

ErrorCat ParseMaterialSet(MaterialSet& set, std::vector<uint8_t> index, const std::vector<uint8_t>& records,
                          const std::vector<uint8_t>& strings, const char* path) {
    const std::string recordsPath = std::string(path) + ".materials";
    if (ErrorCat err = AttachIndex(set, std::move(index), path)) return err;
    if (ErrorCat err = CheckRecordsHeader(records, recordsPath)) return err;
    if (ErrorCat err = CheckStringsHeader(strings, std::string(path) + ".strings")) return err;
    return ResolveRecords(set, records, strings, path, recordsPath);
}

// Each file is read and checked before the next is opened.
ErrorCat LoadMaterialsFile(MaterialSet& set, const char* path) {
    const std::string recordsPath = std::string(path) + ".materials";
    const std::string stringsPath = std::string(path) + ".strings";
    std::vector<uint8_t> index, records, strings;
    if (ErrorCat err = QAR::FSReadWholeFile(path, index)) return err;
    if (ErrorCat err = AttachIndex(set, std::move(index), path)) return err;
    if (ErrorCat err = QAR::FSReadWholeFile(recordsPath.c_str(), records)) return err;
    if (ErrorCat err = CheckRecordsHeader(records, recordsPath)) return err;
    if (ErrorCat err = QAR::FSReadWholeFile(stringsPath.c_str(), strings)) return err;
    if (ErrorCat err = CheckStringsHeader(strings, stringsPath)) return err;
    return ResolveRecords(set, records, strings, path, recordsPath);
}

}  // namespace ZQ
