// Reading and writing static-mesh files and the extra-data form. Counts come from the file, so each
// is multiplied out in 64 bits and compared with the bytes left before an array is made.
#include "ZQ/Mesh/reStaticMeshFile.h"

#include <cstring>

namespace ZQ {

using QAR::ByteReader;

namespace StaticMeshFormat {

// Format 1 is position 3, normal 3 and uv 2, so 8; format 2 is position 3, tangent 4, frame vector
// 3 and uv 2, so 12. Formats 3 and 5 add a second uv of 2. The 0 for an unknown format is what
// ReadPlainFile refuses a file by.
uint32_t FloatsOf(uint32_t format) {
    switch (format) {
        case 1: return 8;
        case 3: return 10;
        case 2: return 12;
        case 5: return 14;
        default: return 0;
    }
}

// Offsets count floats from the start of a vertex; the position sits at 0 and is not listed. An
// attribute the format lacks keeps its default, which users of the layout test with >= 0 before
// reading.
Layout LayoutOf(uint32_t format) {
    Layout l;
    if (format == 1 || format == 3) {
        l.normal = 3;
        l.uv = 6;
        if (format == 3) l.uv2 = 8;
    } else if (format == 2 || format == 5) {
        l.tangent = 3;
        l.frame = 7;
        l.uv = 10;
        if (format == 5) l.uv2 = 12;
    }
    return l;
}

}  // namespace StaticMeshFormat

namespace MeshBytes {

float FloatFromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t BitsOfFloat(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// count values of `each` bytes: checked against the bytes left before anything is made.
// Divided rather than multiplied: a count from a file times its size may wrap 64 bits.
bool Fits(const ByteReader& reader, uint64_t count, uint64_t each) {
    // Whole-number division gives the same answer as the product would: with 10 bytes left and 4
    // each, 2 values fit and 3 do not.
    return each == 0 || count <= reader.Remaining() / each;
}

bool Fits(const ByteReader& reader, uint64_t count, uint64_t times, uint64_t each) {
    if (count == 0 || times == 0 || each == 0) return true;
    // The first test bounds times * each by the bytes left, so that product cannot wrap when the
    // second test divides by it. The zero check above keeps the divisor from being 0.
    return times <= reader.Remaining() / each && count <= reader.Remaining() / (times * each);
}

bool ReadFloats(ByteReader& reader, uint64_t count, std::vector<float>& out) {
    const uint8_t* p = nullptr;
    // The order matters: Fits proves that count * 4 neither wraps nor passes the end, then the
    // span is taken, and the vector is sized after that. A made-up count thus fails without a
    // large allocation, and out is left as it was.
    if (!Fits(reader, count, 4) || !reader.ReadSpan(p, size_t(count * 4))) return false;
    out.resize(size_t(count));
    for (size_t i = 0; i < out.size(); ++i) out[i] = FloatFromBits(QAR::LoadLE32(p + 4 * i));
    return true;
}

bool ReadU32s(ByteReader& reader, uint64_t count, std::vector<uint32_t>& out) {
    const uint8_t* p = nullptr;
    if (!Fits(reader, count, 4) || !reader.ReadSpan(p, size_t(count * 4))) return false;
    out.resize(size_t(count));
    for (size_t i = 0; i < out.size(); ++i) out[i] = QAR::LoadLE32(p + 4 * i);
    return true;
}

bool ReadBytesOf(ByteReader& reader, uint64_t count, std::vector<uint8_t>& out) {
    const uint8_t* p = nullptr;
    if (!Fits(reader, count, 1) || !reader.ReadSpan(p, size_t(count))) return false;
    out.assign(p, p + count);
    return true;
}

// Ten little-endian floats, 40 bytes the caller must have at p: centre at 0, radius at 3, minimum
// at 4, maximum at 7. PutBounds writes the same order.
void ReadBounds(const uint8_t* p, MeshBounds& b) {
    float f[10];
    for (int i = 0; i < 10; ++i) f[i] = FloatFromBits(QAR::LoadLE32(p + 4 * i));
    std::memcpy(b.centre, f, 12);
    b.radius = f[3];
    std::memcpy(b.boxMin, f + 4, 12);
    std::memcpy(b.boxMax, f + 7, 12);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    uint8_t b[4];
    QAR::StoreLE32(b, v);
    out.insert(out.end(), b, b + 4);
}

void PutFloat(std::vector<uint8_t>& out, float f) { PutU32(out, BitsOfFloat(f)); }

// Writes exactly count values whatever the vector holds: missing ones become 0 and surplus ones
// are left out, so the file matches the counts in its header.
void PutFloats(std::vector<uint8_t>& out, const std::vector<float>& values, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) PutFloat(out, i < values.size() ? values[i] : 0.0f);
}

}  // namespace MeshBytes

namespace {

using namespace StaticMeshFormat;
using namespace MeshBytes;

void PutBounds(std::vector<uint8_t>& out, const MeshBounds& b) {
    for (float f : b.centre) PutFloat(out, f);
    PutFloat(out, b.radius);
    for (float f : b.boxMin) PutFloat(out, f);
    for (float f : b.boxMax) PutFloat(out, f);
}

// The vertex format of a static mesh of the extra-data form, from its flags.
uint32_t FormatOfFlags(uint32_t flags) {
    const bool tangents = flags & ExtraFlag::Tangents;
    if (flags & ExtraFlag::UV2) return tangents ? 5 : 3;
    return tangents ? 2 : 1;
}

// Copies n floats of a per-vertex array into each file vertex; an absent array leaves zeros.
void Scatter(std::vector<float>& vertices, uint32_t stride, int32_t at, const std::vector<float>& source, uint32_t n,
             uint32_t count) {
    // A source too short for all the vertices is skipped whole. Otherwise, with stride 8, at 6 and
    // n 2, the uv of vertex 2 lands in floats 22 and 23.
    if (at < 0 || source.size() < uint64_t(count) * n) return;
    for (uint32_t v = 0; v < count; ++v)
        for (uint32_t k = 0; k < n; ++k) vertices[size_t(v) * stride + uint32_t(at) + k] = source[size_t(v) * n + k];
}

MeshReadResult FromExtraData(const MeshExtraData& x, StaticMeshData& data) {
    // Counts without their arrays would make vertices out of nothing the file holds.
    if (x.indexCount && !(x.flags & ExtraFlag::Indices)) return MeshReadResult::MissingArray;
    // Must come before the vertices are sized below. With positions present the reader has found
    // 12 bytes per vertex in the file, which bounds vertexCount; without them the count might have
    // no bytes behind it.
    if (x.vertexCount && !(x.flags & ExtraFlag::Positions)) return MeshReadResult::MissingArray;
    data.format = FormatOfFlags(x.flags);
    data.vertexCount = x.vertexCount;
    data.indexCount = x.indexCount;
    data.bounds = x.bounds;
    const uint32_t stride = FloatsOf(data.format);
    const Layout l = LayoutOf(data.format);
    data.vertices.assign(size_t(x.vertexCount) * stride, 0.0f);
    Scatter(data.vertices, stride, 0, x.positions, 3, x.vertexCount);
    Scatter(data.vertices, stride, l.normal, x.normals, 3, x.vertexCount);
    Scatter(data.vertices, stride, l.tangent, x.tangents, 4, x.vertexCount);
    Scatter(data.vertices, stride, l.frame, x.frames, 3, x.vertexCount);
    Scatter(data.vertices, stride, l.uv, x.uv, 2, x.vertexCount);
    Scatter(data.vertices, stride, l.uv2, x.uv2, 2, x.vertexCount);
    data.indices.resize(x.indices.size());
    for (size_t i = 0; i < x.indices.size(); ++i) {
        // A 32-bit index is refused, not cut, when 16 bits cannot hold it.
        if (x.indices[i] > 0xFFFF || x.indices[i] >= x.vertexCount) return MeshReadResult::BadIndex;
        data.indices[i] = uint16_t(x.indices[i]);
    }
    return MeshReadResult::Ok;
}

MeshReadResult ReadPlainFile(ByteReader& reader, uint32_t magic, uint32_t version, StaticMeshData& data) {
    const uint8_t* h = nullptr;
    // The magic and the version, 8 bytes, were taken by ReadStaticMeshData. A file that ends
    // within the header is reported as cut short even when its magic is wrong, since this read
    // comes first.
    if (!reader.ReadSpan(h, kHeaderSize - 8)) return MeshReadResult::Truncated;
    if (magic != kMagic) return MeshReadResult::BadHeader;
    if (version != kVersion) return MeshReadResult::BadVersion;
    data.vertexCount = QAR::LoadLE32(h);
    data.indexCount = QAR::LoadLE32(h + 4);
    data.format = QAR::LoadLE32(h + 8);
    // The word at h + 12 is passed over; WriteStaticMeshFile puts 0 there.
    ReadBounds(h + 16, data.bounds);
    const uint32_t floats = FloatsOf(data.format);
    if (!floats) return MeshReadResult::BadFormat;
    // Both arrays are measured together before either is read. In 64 bits, two 32-bit counts at up
    // to 56 and 2 bytes cannot wrap.
    const uint64_t need = uint64_t(data.vertexCount) * floats * 4 + uint64_t(data.indexCount) * 2;
    if (need > reader.Remaining()) return MeshReadResult::Truncated;
    if (!ReadFloats(reader, uint64_t(data.vertexCount) * floats, data.vertices)) return MeshReadResult::Truncated;
    const uint8_t* p = nullptr;
    if (!reader.ReadSpan(p, size_t(data.indexCount) * 2)) return MeshReadResult::Truncated;
    data.indices.resize(data.indexCount);
    for (size_t i = 0; i < data.indices.size(); ++i) {
        data.indices[i] = QAR::LoadLE16(p + 2 * i);
        // Also refuses any index in a file of no vertices. StaticMesh::Load depends on this check
        // when it adds the copy offsets.
        if (data.indices[i] >= data.vertexCount) return MeshReadResult::BadIndex;
    }
    return MeshReadResult::Ok;
}

}  // namespace

// Expects the magic and version to have been read already. The arrays carry no offsets, so flags
// and counts alone say where each begins, and their order here has to match WriteMeshExtraData. On
// false, x may be partly filled.
bool ReadMeshExtraData(MeshExtraData& x, ByteReader& reader) {
    const uint8_t* block = nullptr;
    if (!reader.ReadSpan(block, kExtraBlockSize)) return false;
    x.vertexCount = QAR::LoadLE32(block);
    x.indexCount = QAR::LoadLE32(block + 4);
    x.flags = QAR::LoadLE32(block + 8);
    ReadBounds(block + 12, x.bounds);
    const uint64_t v = x.vertexCount;
    if (x.flags & ExtraFlag::Bones) {
        if (!reader.ReadU32(x.boneCount) || !reader.ReadU32(x.boneExtra)) return false;
        if (!ReadBytesOf(reader, uint64_t(x.boneCount) * kBoneRecordSize, x.bones)) return false;
    }
    if ((x.flags & ExtraFlag::Positions) && !ReadFloats(reader, v * 3, x.positions)) return false;
    if ((x.flags & ExtraFlag::Normals) && !ReadFloats(reader, v * 3, x.normals)) return false;
    if ((x.flags & ExtraFlag::Colours) && !ReadU32s(reader, v, x.colours)) return false;
    if ((x.flags & ExtraFlag::UV) && !ReadFloats(reader, v * 2, x.uv)) return false;
    if ((x.flags & ExtraFlag::UV2) && !ReadFloats(reader, v * 2, x.uv2)) return false;
    // One flag stands for two arrays, tangents of 4 floats and then frame vectors of 3.
    if (x.flags & ExtraFlag::Tangents) {
        if (!ReadFloats(reader, v * 4, x.tangents) || !ReadFloats(reader, v * 3, x.frames)) return false;
    }
    if (x.flags & ExtraFlag::Blend) {
        if (!ReadBytesOf(reader, v * 4, x.blendIndices) || !ReadFloats(reader, v * 4, x.blendWeights)) return false;
    }
    if ((x.flags & ExtraFlag::Indices) && !ReadU32s(reader, x.indexCount, x.indices)) return false;
    return true;
}

// Appends to out, starting with the two words ReadMeshExtraData leaves to its caller. Arrays
// shorter than the counts are filled up with zeros, since a gap would make the reader take the
// next array's bytes for this one.
void WriteMeshExtraData(const MeshExtraData& x, std::vector<uint8_t>& out) {
    PutU32(out, kExtraMagic);
    PutU32(out, kExtraVersion);
    PutU32(out, x.vertexCount);
    PutU32(out, x.indexCount);
    PutU32(out, x.flags);
    PutBounds(out, x.bounds);
    const uint64_t v = x.vertexCount;
    if (x.flags & ExtraFlag::Bones) {
        PutU32(out, x.boneCount);
        PutU32(out, x.boneExtra);
        const uint64_t bytes = uint64_t(x.boneCount) * kBoneRecordSize;
        for (uint64_t i = 0; i < bytes; ++i) out.push_back(i < x.bones.size() ? x.bones[i] : 0);
    }
    if (x.flags & ExtraFlag::Positions) PutFloats(out, x.positions, v * 3);
    if (x.flags & ExtraFlag::Normals) PutFloats(out, x.normals, v * 3);
    if (x.flags & ExtraFlag::Colours)
        for (uint64_t i = 0; i < v; ++i) PutU32(out, i < x.colours.size() ? x.colours[i] : 0);
    if (x.flags & ExtraFlag::UV) PutFloats(out, x.uv, v * 2);
    if (x.flags & ExtraFlag::UV2) PutFloats(out, x.uv2, v * 2);
    if (x.flags & ExtraFlag::Tangents) {
        PutFloats(out, x.tangents, v * 4);
        PutFloats(out, x.frames, v * 3);
    }
    if (x.flags & ExtraFlag::Blend) {
        for (uint64_t i = 0; i < v * 4; ++i) out.push_back(i < x.blendIndices.size() ? x.blendIndices[i] : 0);
        PutFloats(out, x.blendWeights, v * 4);
    }
    if (x.flags & ExtraFlag::Indices)
        for (uint32_t i = 0; i < x.indexCount; ++i) PutU32(out, i < x.indices.size() ? x.indices[i] : 0);
}

MeshReadResult ReadStaticMeshData(ByteReader& reader, StaticMeshData& data, uint32_t& version) {
    uint32_t magic = 0;
    version = 0;
    if (!reader.ReadU32(magic) || !reader.ReadU32(version)) return MeshReadResult::Truncated;
    // Both words have to match for the extra-data form. Any other pair goes to ReadPlainFile,
    // which tests them against its own.
    if (magic == kExtraMagic && version == kExtraVersion) {
        MeshExtraData x;
        if (!ReadMeshExtraData(x, reader)) return MeshReadResult::Truncated;
        return FromExtraData(x, data);
    }
    return ReadPlainFile(reader, magic, version, data);
}

// Appends what ReadPlainFile reads back. The data is not checked: an index out of range is written
// as it is and refused at the next read.
void WriteStaticMeshFile(const StaticMeshData& data, std::vector<uint8_t>& out) {
    PutU32(out, kMagic);
    PutU32(out, kVersion);
    PutU32(out, data.vertexCount);
    PutU32(out, data.indexCount);
    PutU32(out, data.format);
    PutU32(out, 0);
    PutBounds(out, data.bounds);
    PutFloats(out, data.vertices, uint64_t(data.vertexCount) * FloatsOf(data.format));
    for (uint32_t i = 0; i < data.indexCount; ++i) {
        uint8_t b[2];
        QAR::StoreLE16(b, i < data.indices.size() ? data.indices[i] : 0);
        out.insert(out.end(), b, b + 2);
    }
}

// Splits the interleaved vertices into one array per attribute, the reverse of FromExtraData. The
// flags come from the layout, so a known format survives the round trip: format 5 gives Tangents
// and UV2, which FormatOfFlags turns back into 5.
MeshExtraData ExtraDataOf(const StaticMeshData& data) {
    MeshExtraData x;
    x.vertexCount = data.vertexCount;
    x.indexCount = data.indexCount;
    x.bounds = data.bounds;
    x.flags = ExtraFlag::Positions | ExtraFlag::UV | ExtraFlag::Indices;
    const Layout l = LayoutOf(data.format);
    if (l.normal >= 0) x.flags |= ExtraFlag::Normals;
    if (l.tangent >= 0) x.flags |= ExtraFlag::Tangents;
    if (l.uv2 >= 0) x.flags |= ExtraFlag::UV2;
    const uint32_t stride = FloatsOf(data.format);
    const auto gather = [&](std::vector<float>& to, int32_t at, uint32_t n) {
        if (at < 0) return;
        for (uint32_t v = 0; v < data.vertexCount; ++v)
            for (uint32_t k = 0; k < n; ++k) {
                const size_t i = size_t(v) * stride + uint32_t(at) + k;
                to.push_back(i < data.vertices.size() ? data.vertices[i] : 0.0f);
            }
    };
    gather(x.positions, 0, 3);
    gather(x.normals, l.normal, 3);
    gather(x.tangents, l.tangent, 4);
    gather(x.frames, l.frame, 3);
    gather(x.uv, l.uv, 2);
    gather(x.uv2, l.uv2, 2);
    // Widened from 16 to 32 bits, the index size of this form.
    x.indices.assign(data.indices.begin(), data.indices.end());
    return x;
}

}  // namespace ZQ
