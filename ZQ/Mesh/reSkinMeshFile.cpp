// Reading and writing skinned meshes and their animations. Counts come from the file: each is
// multiplied out in 64 bits and compared with the bytes left before an array is made.
#include "ZQ/Mesh/reSkinMeshFile.h"

#include <cstring>

namespace ZQ {

using QAR::ByteReader;
using namespace MeshBytes;

// Turns a row-vector matrix into rows that each dot (x, y, z, 1), so the translation in m[12],
// m[13] and m[14] lands in rows[3], rows[7] and rows[11]. The fourth column is not copied, so only
// a matrix whose last column is 0, 0, 0, 1 comes back unchanged from MatrixOfThreeRows. The arrays
// must not overlap.
void ThreeRowsOf(const float m[16], float rows[12]) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) rows[r * 4 + c] = m[c * 4 + r];
}

// Undoes ThreeRowsOf: rows[3], rows[7] and rows[11] return to m[12], m[13] and m[14], and the last
// column is filled in as constants.
void MatrixOfThreeRows(const float rows[12], float m[16]) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m[r * 4 + c] = c < 3 ? rows[c * 4 + r] : (r == 3 ? 1.0f : 0.0f);
}

namespace {

float FloatAt(const uint8_t* p) { return FloatFromBits(QAR::LoadLE32(p)); }

// The caller guarantees size bytes at p. The name scan stops at 63 characters, so a name field
// without a terminator cannot run into the parent. The parent is taken as stored, with no range
// check here.
void ReadBoneRecord(const uint8_t* p, uint32_t size, SkinBoneRecord& bone) {
    size_t length = 0;
    while (length < SkinMeshFormat::kMaxNameLength && p[length]) ++length;
    bone.name.assign(reinterpret_cast<const char*>(p), length);
    bone.parent = int32_t(QAR::LoadLE32(p + SkinMeshFormat::kNameSize));
    // The matrix follows the 64-byte name and the 4-byte parent, so it spans bytes 68 to 131.
    for (int i = 0; i < 16; ++i) bone.matrix[i] = FloatAt(p + SkinMeshFormat::kNameSize + 4 + 4 * i);
    // A short record ends at byte 132, exactly where the long one keeps this float; reading it
    // from a short record would take the next record's name, or bytes past the span.
    bone.extra = size == SkinMeshFormat::kBoneRecord ? FloatAt(p + SkinMeshFormat::kShortBoneRecord) : 0.0f;
}

// Reads count packed records. The vector is sized only once the span is in hand, so a huge count
// in a small file fails without a large allocation.
bool ReadBoneRecords(ByteReader& reader, uint64_t count, uint32_t size, std::vector<SkinBoneRecord>& out) {
    const uint8_t* p = nullptr;
    if (!Fits(reader, count, size) || !reader.ReadSpan(p, size_t(count * size))) return false;
    out.resize(size_t(count));
    for (size_t i = 0; i < out.size(); ++i) ReadBoneRecord(p + i * size, size, out[i]);
    return true;
}

// Writes what ReadBoneRecord reads. The buffer starts zeroed and takes at most 63 characters, so
// the stored name is padded and keeps its terminator even when cut.
void PutBoneRecord(std::vector<uint8_t>& out, const SkinBoneRecord& bone, uint32_t size) {
    uint8_t name[SkinMeshFormat::kNameSize] = {};
    std::memcpy(name, bone.name.data(),
                bone.name.size() < SkinMeshFormat::kMaxNameLength ? bone.name.size() : SkinMeshFormat::kMaxNameLength);
    out.insert(out.end(), name, name + SkinMeshFormat::kNameSize);
    PutU32(out, uint32_t(bone.parent));
    for (float f : bone.matrix) PutFloat(out, f);
    if (size == SkinMeshFormat::kBoneRecord) PutFloat(out, bone.extra);
}

// The floor drops small weights with their bone index; a kept weight must name a bone the mesh
// has, or the shader would read past the palette.
bool SettleWeights(SkinMeshData& data) {
    // The format decides what survives: a weight of 0.005 is dropped in format 1 but kept in
    // format 2. The remaining weights are not rescaled to make up for dropped ones.
    const float floor = data.format == 2 ? SkinMeshFormat::kWeightFloor2 : SkinMeshFormat::kWeightFloor1;
    for (SkinFileVertex& v : data.vertices)
        for (int k = 0; k < 4; ++k) {
            // Negative weights fall below the floor too. A mesh without bones passes only if this
            // drops every weight, since no index is below a bone count of 0.
            if (v.weights[k] < floor) {
                v.weights[k] = 0.0f;
                // The stale index is cleared because it was never compared with the bone count.
                v.bones[k] = 0;
            } else if (v.bones[k] >= data.bones.size()) {
                return false;
            }
        }
    return true;
}

// The last step of both readers, run once all arrays are filled, because it compares them with
// each other. It changes the weights as well as checking. With no vertices, a single index is
// enough for BadIndex.
SkinReadResult CheckAndSettle(SkinMeshData& data) {
    if (data.bones.size() > SkinMeshFormat::kMaxBones) return SkinReadResult::TooManyBones;
    if (!SettleWeights(data)) return SkinReadResult::BadBone;
    for (uint16_t i : data.indices)
        if (i >= data.vertices.size()) return SkinReadResult::BadIndex;
    return SkinReadResult::Ok;
}

// The offsets add up to the 52-byte vertex: 12 position, 12 normal, 8 uv, 4 bone indices, 16
// weights. The tangent and frame are not in this form and keep their zeros.
void ReadFileVertex(const uint8_t* p, SkinFileVertex& v) {
    for (int i = 0; i < 3; ++i) v.position[i] = FloatAt(p + 4 * i);
    for (int i = 0; i < 3; ++i) v.normal[i] = FloatAt(p + 12 + 4 * i);
    for (int i = 0; i < 2; ++i) v.uv[i] = FloatAt(p + 24 + 4 * i);
    std::memcpy(v.bones, p + 32, 4);
    for (int i = 0; i < 4; ++i) v.weights[i] = FloatAt(p + 36 + 4 * i);
}

// Continues after ReadSkinMeshData has taken the magic and version, hence the header size less 8.
SkinReadResult ReadPlain(ByteReader& reader, uint32_t magic, SkinMeshData& data) {
    const uint8_t* h = nullptr;
    // The rest of the header is read before the magic is judged, so a file shorter than the header
    // reports Truncated whatever its magic.
    if (!reader.ReadSpan(h, SkinMeshFormat::kHeaderSize - 8)) return SkinReadResult::Truncated;
    if (magic != SkinMeshFormat::kMagic) return SkinReadResult::BadHeader;
    const uint32_t bones = QAR::LoadLE32(h), vertices = QAR::LoadLE32(h + 8), indices = QAR::LoadLE32(h + 12);
    data.reserved = QAR::LoadLE32(h + 4);
    data.format = QAR::LoadLE32(h + 16);
    // The tangent-frame format exists only in the extra-data form.
    if (data.format != 1) return SkinReadResult::BadFormat;
    if (bones > SkinMeshFormat::kMaxBones) return SkinReadResult::TooManyBones;
    // Versions 0 and 1 have the 132-byte record. The wrong width would shift each later record and
    // the vertices and indices behind them.
    const uint32_t record = data.version < 2 ? SkinMeshFormat::kShortBoneRecord : SkinMeshFormat::kBoneRecord;
    if (!ReadBoneRecords(reader, bones, record, data.bones)) return SkinReadResult::Truncated;
    const uint8_t* p = nullptr;
    // The product is made in 64 bits: 82595525 vertices of 52 bytes are 4294967300 bytes, which
    // would wrap to 4 in 32 bits.
    if (!Fits(reader, vertices, SkinMeshFormat::kVertexSize) ||
        !reader.ReadSpan(p, size_t(uint64_t(vertices) * SkinMeshFormat::kVertexSize)))
        return SkinReadResult::Truncated;
    data.vertices.resize(vertices);
    for (uint32_t i = 0; i < vertices; ++i)
        ReadFileVertex(p + size_t(i) * SkinMeshFormat::kVertexSize, data.vertices[i]);
    // The span pointer can be reused here since the vertices are already decoded into data.
    if (!Fits(reader, indices, 2) || !reader.ReadSpan(p, size_t(uint64_t(indices) * 2)))
        return SkinReadResult::Truncated;
    data.indices.resize(indices);
    for (uint32_t i = 0; i < indices; ++i) data.indices[i] = QAR::LoadLE16(p + 2 * i);
    return CheckAndSettle(data);
}

// Copies n floats of vertex v from an array, when the array holds them.
void Take(float* to, const std::vector<float>& from, size_t v, size_t n) {
    // A short or absent array leaves the vertex's default in place instead of failing. For v = 2
    // and n = 3 the array must hold 9 floats, and floats 6 to 8 are copied.
    if (from.size() >= (v + 1) * n) std::memcpy(to, &from[v * n], n * sizeof(float));
}

// Maps the separate arrays onto the same SkinMeshData the plain reader fills, so later code sees
// one shape. Only positions and indices are required; other vertex arrays may be missing.
SkinReadResult FromExtra(const MeshExtraData& x, SkinMeshData& data) {
    if (x.indexCount && !(x.flags & ExtraFlag::Indices)) return SkinReadResult::MissingArray;
    if (x.vertexCount && !(x.flags & ExtraFlag::Positions)) return SkinReadResult::MissingArray;
    if (x.boneCount > SkinMeshFormat::kMaxBones) return SkinReadResult::TooManyBones;
    data.extraForm = true;
    // The tangent flag alone picks the format, and through it the weight floor used in
    // SettleWeights.
    data.format = (x.flags & ExtraFlag::Tangents) ? 2 : 1;
    data.reserved = x.boneExtra;
    data.bones.resize(x.boneCount);
    for (uint32_t i = 0; i < x.boneCount; ++i)
        ReadBoneRecord(&x.bones[size_t(i) * SkinMeshFormat::kBoneRecord], SkinMeshFormat::kBoneRecord, data.bones[i]);
    data.vertices.resize(x.vertexCount);
    for (size_t v = 0; v < data.vertices.size(); ++v) {
        SkinFileVertex& f = data.vertices[v];
        Take(f.position, x.positions, v, 3);
        // In format 2 the normal stays zero even when the file carries normals.
        if (data.format == 1) Take(f.normal, x.normals, v, 3);
        Take(f.uv, x.uv, v, 2);
        if (x.blendIndices.size() >= (v + 1) * 4) std::memcpy(f.bones, &x.blendIndices[v * 4], 4);
        Take(f.weights, x.blendWeights, v, 4);
        Take(f.tangent, x.tangents, v, 4);
        Take(f.frame, x.frames, v, 3);
    }
    data.indices.resize(x.indices.size());
    for (size_t i = 0; i < x.indices.size(); ++i) {
        // Tested before narrowing: 65536 would become 0 and then pass the comparison with the
        // vertex count.
        if (x.indices[i] > 0xFFFF) return SkinReadResult::BadIndex;
        data.indices[i] = uint16_t(x.indices[i]);
    }
    return CheckAndSettle(data);
}

}  // namespace

// Both forms start with magic and version, which choose the reader. The extra-data magic with
// another version goes to ReadPlain, which refuses it. Pass fresh data: the plain path does not
// reset extraForm, and a failed read leaves the data partly filled.
SkinReadResult ReadSkinMeshData(ByteReader& reader, SkinMeshData& data) {
    uint32_t magic = 0, version = 0;
    if (!reader.ReadU32(magic) || !reader.ReadU32(version)) return SkinReadResult::Truncated;
    data.version = version;
    if (magic == StaticMeshFormat::kExtraMagic && version == StaticMeshFormat::kExtraVersion) {
        MeshExtraData x;
        // Whatever makes the extra-data reader fail is reported as Truncated.
        if (!ReadMeshExtraData(x, reader)) return SkinReadResult::Truncated;
        return FromExtra(x, data);
    }
    return ReadPlain(reader, magic, data);
}

// Must keep the order and widths ReadPlain expects. Nothing is checked, so data the reader would
// refuse is still written.
void WriteSkinMeshFile(const SkinMeshData& data, std::vector<uint8_t>& out) {
    PutU32(out, SkinMeshFormat::kMagic);
    PutU32(out, data.version);
    PutU32(out, uint32_t(data.bones.size()));
    PutU32(out, data.reserved);
    PutU32(out, uint32_t(data.vertices.size()));
    PutU32(out, uint32_t(data.indices.size()));
    // Always format 1, the only one ReadPlain accepts; for format 2 data the tangent and frame are
    // left out.
    PutU32(out, 1);
    PutU32(out, 0);
    const uint32_t record = data.version < 2 ? SkinMeshFormat::kShortBoneRecord : SkinMeshFormat::kBoneRecord;
    for (const SkinBoneRecord& bone : data.bones) PutBoneRecord(out, bone, record);
    for (const SkinFileVertex& v : data.vertices) {
        for (float f : v.position) PutFloat(out, f);
        for (float f : v.normal) PutFloat(out, f);
        for (float f : v.uv) PutFloat(out, f);
        out.insert(out.end(), v.bones, v.bones + 4);
        for (float f : v.weights) PutFloat(out, f);
    }
    for (uint16_t i : data.indices) {
        out.push_back(uint8_t(i));
        out.push_back(uint8_t(i >> 8));
    }
}

void WriteSkinMeshExtraFile(const SkinMeshData& data, std::vector<uint8_t>& out) {
    MeshExtraData x;
    x.vertexCount = uint32_t(data.vertices.size());
    x.indexCount = uint32_t(data.indices.size());
    // FromExtra recovers the format from the Tangents flag, so exactly one of Tangents and Normals
    // is set, though both arrays are filled below.
    x.flags = ExtraFlag::Positions | ExtraFlag::UV | ExtraFlag::Blend | ExtraFlag::Indices | ExtraFlag::Bones |
              (data.format == 2 ? ExtraFlag::Tangents : ExtraFlag::Normals);
    x.boneCount = uint32_t(data.bones.size());
    x.boneExtra = data.reserved;
    // This form uses the 136-byte record whatever data.version says, matching the stride in
    // FromExtra.
    for (const SkinBoneRecord& bone : data.bones) PutBoneRecord(x.bones, bone, SkinMeshFormat::kBoneRecord);
    for (const SkinFileVertex& v : data.vertices) {
        x.positions.insert(x.positions.end(), v.position, v.position + 3);
        x.normals.insert(x.normals.end(), v.normal, v.normal + 3);
        x.uv.insert(x.uv.end(), v.uv, v.uv + 2);
        x.tangents.insert(x.tangents.end(), v.tangent, v.tangent + 4);
        x.frames.insert(x.frames.end(), v.frame, v.frame + 3);
        x.blendIndices.insert(x.blendIndices.end(), v.bones, v.bones + 4);
        x.blendWeights.insert(x.blendWeights.end(), v.weights, v.weights + 4);
    }
    x.indices.assign(data.indices.begin(), data.indices.end());
    WriteMeshExtraData(x, out);
}

// ---- animations ---------------------------------------------------------------------------------

namespace {

// The caller must have sized keys for at least stored x 12 floats. It may be larger, as when the
// last frame is filled in afterwards.
bool ReadKeys(ByteReader& reader, uint64_t stored, uint32_t keySize, std::vector<float>& keys) {
    const uint8_t* p = nullptr;
    if (!Fits(reader, stored, keySize) || !reader.ReadSpan(p, size_t(stored * keySize))) return false;
    for (uint64_t k = 0; k < stored; ++k, p += keySize) {
        float* to = &keys[size_t(k) * SkinMeshFormat::kKeyFloats];
        if (keySize == SkinMeshFormat::kKeySize) {
            for (uint32_t i = 0; i < SkinMeshFormat::kKeyFloats; ++i) to[i] = FloatAt(p + 4 * i);
        } else {
            // An old key of 16 floats is reduced to 12 here, so code using the keys need not know
            // the file's version.
            float m[16];
            for (int i = 0; i < 16; ++i) m[i] = FloatAt(p + 4 * i);
            ThreeRowsOf(m, to);
        }
    }
    return true;
}

}  // namespace

SkinAnimReadResult ReadSkinAnimData(ByteReader& reader, SkinAnimData& data) {
    const uint8_t* h = nullptr;
    if (!reader.ReadSpan(h, SkinMeshFormat::kAnimHeaderSize)) return SkinAnimReadResult::Truncated;
    if (QAR::LoadLE32(h) != SkinMeshFormat::kAnimMagic) return SkinAnimReadResult::BadHeader;
    data.version = QAR::LoadLE32(h + 4);
    data.flags = QAR::LoadLE32(h + 8);
    // Counts above 2147483647 turn negative in these casts and are refused by the BadCounts test.
    data.frameCount = int32_t(QAR::LoadLE32(h + 12));
    data.trackCount = int32_t(QAR::LoadLE32(h + 16));
    data.duration = int32_t(QAR::LoadLE32(h + 20));
    for (int i = 0; i < 4; ++i) data.sphere[i] = FloatAt(h + 24 + 4 * i);
    // Versions above 3 are read as version 3 too.
    const bool current = data.version >= SkinMeshFormat::kAnimVersion;
    const bool repeatsFirst = !current && (data.flags & 1);
    // With the flag set, 10 frames mean 9 stored ones. A flagged file of 1 frame stores none and
    // is refused, since there is no frame 0 to repeat. The 64-bit type keeps the subtraction from
    // overflowing.
    const int64_t stored = int64_t(data.frameCount) - (repeatsFirst ? 1 : 0);
    if (data.duration < 1 || data.trackCount < 1 || stored < 1) return SkinAnimReadResult::BadCounts;
    const uint64_t tracks = uint64_t(data.trackCount);
    const uint64_t keySize = current ? SkinMeshFormat::kKeySize : SkinMeshFormat::kOldKeySize;
    // The keys' product is checked by division first: frame and track counts from the file can
    // multiply past 64 bits and wrap to a size that seems to fit.
    if (!Fits(reader, uint64_t(stored), tracks, keySize)) return SkinAnimReadResult::Truncated;
    // Track records and keys are counted together before either is allocated. In version 3, 5
    // tracks and 2 frames need 5 x 136 + 2 x 5 x 48 = 1160 bytes.
    const uint64_t need = (current ? tracks * SkinMeshFormat::kBoneRecord : 0) + uint64_t(stored) * tracks * keySize;
    if (need > reader.Remaining()) return SkinAnimReadResult::Truncated;
    if (current && !ReadBoneRecords(reader, tracks, SkinMeshFormat::kBoneRecord, data.tracks))
        return SkinAnimReadResult::Truncated;
    // Sized by frameCount, not stored, to leave room for a repeated last frame.
    data.keys.assign(size_t(data.frameCount) * tracks * SkinMeshFormat::kKeyFloats, 0.0f);
    if (!ReadKeys(reader, uint64_t(stored) * tracks, uint32_t(keySize), data.keys))
        return SkinAnimReadResult::Truncated;
    // Frame number stored is the last one; for 10 frames, frame 0 is copied to frame 9. It has to
    // follow ReadKeys, which fills frame 0.
    if (repeatsFirst)
        std::memcpy(&data.keys[size_t(stored) * tracks * SkinMeshFormat::kKeyFloats], data.keys.data(),
                    tracks * SkinMeshFormat::kKeyFloats * sizeof(float));
    return SkinAnimReadResult::Ok;
}

// Mirrors ReadSkinAnimData, with the same version and flag tests deciding the layout. Counts come
// from the fields rather than the vectors, so missing entries are padded to keep the file's size
// in step with its header.
void WriteSkinAnimFile(const SkinAnimData& data, std::vector<uint8_t>& out) {
    PutU32(out, SkinMeshFormat::kAnimMagic);
    PutU32(out, data.version);
    PutU32(out, data.flags);
    PutU32(out, uint32_t(data.frameCount));
    PutU32(out, uint32_t(data.trackCount));
    PutU32(out, uint32_t(data.duration));
    for (float f : data.sphere) PutFloat(out, f);
    const bool current = data.version >= SkinMeshFormat::kAnimVersion;
    // A track without a record gets a default one: empty name, parent -1, zero matrix.
    if (current)
        for (int32_t t = 0; t < data.trackCount; ++t)
            PutBoneRecord(out, size_t(t) < data.tracks.size() ? data.tracks[size_t(t)] : SkinBoneRecord(),
                          SkinMeshFormat::kBoneRecord);
    const int64_t frames = int64_t(data.frameCount) - (!current && (data.flags & 1) ? 1 : 0);
    for (int64_t k = 0; k < frames * data.trackCount; ++k) {
        // A key the vector does not hold is written from these zeros.
        float rows[SkinMeshFormat::kKeyFloats] = {};
        if (size_t(k + 1) * SkinMeshFormat::kKeyFloats <= data.keys.size())
            std::memcpy(rows, &data.keys[size_t(k) * SkinMeshFormat::kKeyFloats], sizeof rows);
        if (current) {
            for (float f : rows) PutFloat(out, f);
        } else {
            // Older layouts store 64 bytes per key, so the rows are expanded again with the
            // constant last column.
            float m[16];
            MatrixOfThreeRows(rows, m);
            for (float f : m) PutFloat(out, f);
        }
    }
}

}  // namespace ZQ
