// The file reader: the blob is read whole, then decoded record by record into a view whose
// structures live in an arena. Nothing is patched into the bytes: texts point into the blob, and
// everything else (numbers, vertices, indices) is copied out field by field, so a record may sit at
// any alignment. Every offset, count x size and terminator is checked against the blob first; a
// budget on decoded elements and text bytes keeps a file that references one array (or one text)
// from many records linear, and a budget on the decoded memory (every arena block and memo entry,
// at most kMemoryPerFileByte bytes for each byte of the file) keeps a file of many references to
// distinct small records from decoding into many times its size.
#include "Platform/Granny/grFile.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "Platform/Granny/grFormat.h"
#include "Platform/Granny/grMath.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grStats.h"
#include "Platform/Sys/sysBytes.h"

namespace Granny {

const DataTypeDefinition GrannyFileInfoType[] = {{kEndMember, "FileInfo", 0}};

namespace {

using namespace Format;

// Zeroed blocks that live as long as the view; null when memory runs out.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena() { NoteRuntimeFree(m_bytes, int32_t(m_blocks.size())); }

    void* Alloc(size_t bytes) {
        const size_t n = bytes / sizeof(std::max_align_t) + 1;
        std::max_align_t* p = new (std::nothrow) std::max_align_t[n]();
        if (!p) return nullptr;
        m_blocks.emplace_back(p);
        m_bytes += int64_t(n * sizeof(std::max_align_t));
        NoteRuntimeAlloc(int64_t(n * sizeof(std::max_align_t)), 1);
        return p;
    }
    template <class T>
    T* New(size_t count) {
        void* p = Alloc(sizeof(T) * count);
        if (!p) return nullptr;
        T* items = static_cast<T*>(p);
        for (size_t i = 0; i < count; ++i) new (items + i) T();
        return items;
    }

private:
    std::vector<std::unique_ptr<std::max_align_t[]>> m_blocks;
    int64_t m_bytes = 0;
};

struct FileView final : FileInfo {
    Arena arena;
};

// Fields of one record, read in order; a read past the record marks it bad.
class Fields {
public:
    Fields(const uint8_t* p, size_t size) : m_reader(p, size) {}
    uint32_t U32() {
        uint32_t v = 0;
        if (!m_reader.ReadU32(v)) m_ok = false;
        return v;
    }
    int32_t I32() { return int32_t(U32()); }
    float F32() { return std::bit_cast<float>(U32()); }
    bool Ok() const { return m_ok; }

private:
    Sys::ByteReader m_reader;
    bool m_ok = true;
};

bool AllFinite(const float* v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// Decoded memory a file may cost per byte of it, and on top of that; the records and arrays of an
// honest file take a few times their bytes on disk (pointers are wider than offsets).
constexpr uint64_t kMemoryPerFileByte = 8;
constexpr uint64_t kMemoryAllowance = 64 * 1024;
// What a memo or text entry costs besides its arena block (a hash node).
constexpr uint64_t kMemoEntryBytes = 64;

class Decoder {
public:
    Decoder(const uint8_t* data, size_t size, Arena& arena)
        : m_data(data), m_size(size), m_arena(arena), m_budget(2 * uint64_t(size) + 64),
          m_memory(kMemoryPerFileByte * uint64_t(size) + kMemoryAllowance) {}

    bool FileInfoAt(uint32_t offset, FileInfo& out) {
        const uint8_t* p = Span(offset, kFileInfoSize);
        if (!p) return false;
        Fields f(p, kFileInfoSize);
        out.fromFileName = Text(f.U32());
        return out.fromFileName && RefArray(f, out.modelCount, out.models, &Decoder::ModelAt) &&
               RefArray(f, out.meshCount, out.meshes, &Decoder::MeshAt) &&
               RefArray(f, out.animationCount, out.animations, &Decoder::AnimationAt);
    }

private:
    // The bytes [offset, offset + bytes) of the blob; null for offset 0 or anything outside it.
    const uint8_t* Span(uint32_t offset, uint64_t bytes) const {
        if (offset == 0 || offset > m_size || bytes > m_size - offset) return nullptr;
        return m_data + offset;
    }
    // Charges decoded elements against the budget.
    bool Charge(uint64_t elements) {
        if (elements > m_budget) return false;
        m_budget -= elements;
        return true;
    }
    // Charges decoded bytes against the memory budget.
    bool ChargeMemory(uint64_t bytes) {
        if (bytes > m_memory) return false;
        m_memory -= bytes;
        return true;
    }
    // Arena blocks, charged as the arena rounds them (whole aligned units, one more than needed).
    static uint64_t ArenaBytes(uint64_t bytes) {
        return (bytes / sizeof(std::max_align_t) + 1) * sizeof(std::max_align_t);
    }
    void* Alloc(size_t bytes) { return ChargeMemory(ArenaBytes(bytes)) ? m_arena.Alloc(bytes) : nullptr; }
    template <class T>
    T* New(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return nullptr;
        return ChargeMemory(ArenaBytes(uint64_t(sizeof(T)) * count)) ? m_arena.New<T>(count) : nullptr;
    }
    // An array of count elements of elementSize bytes; an empty array needs no offset.
    bool ArraySpan(uint32_t count, uint32_t offset, uint32_t elementSize, const uint8_t*& p) {
        p = nullptr;
        if (count == 0) return true;
        if (count > uint32_t(INT32_MAX) || !Charge(count)) return false;
        p = Span(offset, uint64_t(count) * elementSize);
        return p != nullptr;
    }
    // A text ends at a NUL inside the blob. Each text is looked for once, and its bytes are charged
    // against the budget, so a file naming many texts far from their ends stays linear.
    const char* Text(uint32_t offset) {
        if (offset == 0) return "";
        if (offset >= m_size) return nullptr;
        auto it = m_texts.find(offset);
        if (it != m_texts.end()) return it->second;
        const uint8_t* start = m_data + offset;
        const void* end = std::memchr(start, 0, m_size - offset);
        const char* text =
            end && Charge(uint64_t(static_cast<const uint8_t*>(end) - start)) ? reinterpret_cast<const char*>(start) : nullptr;
        if (!ChargeMemory(kMemoEntryBytes)) return nullptr;
        m_texts.emplace(offset, text);
        return text;
    }

    template <class T>
    bool RefArray(Fields& f, int32_t& count, const T* const*& out, const T* (Decoder::*one)(uint32_t)) {
        const uint32_t n = f.U32(), offset = f.U32();
        const uint8_t* p = nullptr;
        if (!f.Ok() || !ArraySpan(n, offset, 4, p)) return false;
        const T** items = n ? New<const T*>(n) : nullptr;
        if (n && !items) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!(items[i] = (this->*one)(Sys::LoadLE32(p + 4 * size_t(i))))) return false;
        count = int32_t(n);
        out = items;
        return true;
    }

    // count records of recordSize bytes stored one after another, each read by read(bytes, index, item).
    template <class T, class Fn>
    bool InlineArray(Fields& f, uint32_t recordSize, uint32_t maxCount, int32_t& count, const T*& out, Fn read) {
        const uint32_t n = f.U32(), offset = f.U32();
        const uint8_t* p = nullptr;
        if (!f.Ok() || n > maxCount || !ArraySpan(n, offset, recordSize, p)) return false;
        T* items = n ? New<T>(n) : nullptr;
        if (n && !items) return false;
        for (uint32_t i = 0; i < n; ++i)
            if (!read(p + size_t(i) * recordSize, int32_t(i), items[i])) return false;
        count = int32_t(n);
        out = items;
        return true;
    }

    template <class T, class Fn>
    const T* Memo(std::unordered_map<uint32_t, const T*>& seen, uint32_t offset, Fn decode) {
        auto it = seen.find(offset);
        if (it != seen.end()) return it->second;
        T* item = ChargeMemory(kMemoEntryBytes) ? New<T>(1) : nullptr;
        if (!item || !decode(*item)) return nullptr;
        seen.emplace(offset, item);
        return item;
    }

    bool ReadTransform(Fields& f, Transform& t) {
        for (float& v : t.position) v = f.F32();
        for (float& v : t.orientation) v = f.F32();
        for (float& v : t.scaleShear) v = f.F32();
        if (!f.Ok() || !AllFinite(t.position, 3) || !AllFinite(t.orientation, 4) || !AllFinite(t.scaleShear, 9))
            return false;
        NormalizeOrIdentity(t.orientation);
        return true;
    }

    const DataTypeDefinition* TypeAt(uint32_t offset) {
        auto it = m_types.find(offset);
        if (it != m_types.end()) return it->second;
        std::vector<DataTypeDefinition> members;
        for (;;) {
            if (members.size() >= kMaxMembers) return nullptr;
            const uint64_t at = offset + uint64_t(members.size()) * kMemberSize;
            const uint8_t* p = at <= UINT32_MAX ? Span(uint32_t(at), kMemberSize) : nullptr;
            if (!p || !Charge(1)) return nullptr;
            Fields f(p, kMemberSize);
            DataTypeDefinition m{f.I32(), nullptr, 0};
            m.name = Text(f.U32());
            m.arrayWidth = f.I32();
            if (m.type == kEndMember) break;
            if (!m.name || !MemberMemorySize(m.type) || m.arrayWidth < 0 || uint32_t(m.arrayWidth) > kMaxMemberWidth)
                return nullptr;
            members.push_back(m);
        }
        if (members.empty()) return nullptr;  // an object of nothing describes nothing
        DataTypeDefinition* type = New<DataTypeDefinition>(members.size() + 1);
        if (!type) return nullptr;
        std::memcpy(type, members.data(), members.size() * sizeof(DataTypeDefinition));
        type[members.size()] = {kEndMember, "", 0};
        if (!ChargeMemory(kMemoEntryBytes)) return nullptr;
        m_types.emplace(offset, type);
        return type;
    }

    static uint64_t DiskObjectSize(const DataTypeDefinition* type) {
        uint64_t size = 0;
        for (const DataTypeDefinition* m = type; m->type != kEndMember; ++m)
            size += uint64_t(MemberDiskSize(m->type)) * MemberWidth(*m);
        return size;
    }

    bool DecodeObject(const DataTypeDefinition* type, const uint8_t* src, uint8_t* dst) {
        for (MemberLayout l(type); l.Valid(); l.Next()) {
            const int32_t code = l.Member().type;
            const uint32_t disk = MemberDiskSize(code), memory = MemberMemorySize(code);
            for (uint32_t i = 0; i < MemberWidth(l.Member()); ++i, src += disk) {
                uint8_t* d = dst + l.Offset() + size_t(i) * memory;
                if (code == kStringMember) {
                    const char* text = Text(Sys::LoadLE32(src));
                    if (!text) return false;
                    std::memcpy(d, &text, sizeof text);
                } else if (disk == 4) {
                    const uint32_t v = Sys::LoadLE32(src);
                    std::memcpy(d, &v, 4);
                } else if (disk == 2) {
                    const uint16_t v = Sys::LoadLE16(src);
                    std::memcpy(d, &v, 2);
                } else {
                    *d = *src;
                }
            }
        }
        return true;
    }

    // count objects of the type stored one after another at offset, laid out in memory.
    const void* Objects(const DataTypeDefinition* type, uint32_t count, uint32_t offset) {
        const uint64_t disk = DiskObjectSize(type);
        const size_t memory = size_t(GrannyGetTotalObjectSize(type));
        if (count == 0) return nullptr;
        if (disk == 0 || count > uint32_t(INT32_MAX) || !Charge(count)) return nullptr;
        const uint8_t* src = Span(offset, uint64_t(count) * disk);
        uint8_t* dst = src ? static_cast<uint8_t*>(Alloc(size_t(count) * memory)) : nullptr;
        if (!dst) return nullptr;
        for (uint32_t i = 0; i < count; ++i)
            if (!DecodeObject(type, src + i * disk, dst + size_t(i) * memory)) return nullptr;
        return dst;
    }

    bool ReadVariant(Fields& f, VariantObject& out) {
        const uint32_t typeOffset = f.U32(), objectOffset = f.U32();
        if (!f.Ok()) return false;
        if (typeOffset == 0 && objectOffset == 0) return true;
        out.type = TypeAt(typeOffset);
        out.object = out.type ? Objects(out.type, 1, objectOffset) : nullptr;
        return out.object != nullptr;
    }

    const Material* MaterialAt(uint32_t offset) {
        return Memo(m_materials, offset, [&](Material& m) {
            const uint8_t* p = Span(offset, kMaterialSize);
            if (!p) return false;
            Fields f(p, kMaterialSize);
            m.name = Text(f.U32());
            return m.name && ReadVariant(f, m.extendedData);
        });
    }

    bool ReadVertices(Fields& f, VertexData& v) {
        const uint32_t typeOffset = f.U32(), count = f.U32(), offset = f.U32();
        if (!f.Ok()) return false;
        if (typeOffset) {
            if (!(v.vertexType = TypeAt(typeOffset))) return false;
        } else if (count) {
            return false;
        }
        v.vertexCount = int32_t(count);
        v.vertices = count ? Objects(v.vertexType, count, offset) : nullptr;
        return count == 0 || v.vertices;
    }

    bool ReadIndices(Fields& f, TriTopology& t) {
        return InlineArray(f, 2, UINT32_MAX, t.indexCount, t.indices16, [](const uint8_t* p, int32_t, uint16_t& index) {
            index = Sys::LoadLE16(p);
            return true;
        });
    }

    bool ReadBoneBindings(Fields& f, Mesh& m) {
        return InlineArray(f, 4, UINT32_MAX, m.boneBindingCount, m.boneBindings, [&](const uint8_t* p, int32_t, BoneBinding& b) {
            return (b.boneName = Text(Sys::LoadLE32(p))) != nullptr;
        });
    }

    const Mesh* MeshAt(uint32_t offset) {
        return Memo(m_meshes, offset, [&](Mesh& m) {
            const uint8_t* p = Span(offset, kMeshSize);
            VertexData* vertices = New<VertexData>(1);
            TriTopology* topology = New<TriTopology>(1);
            if (!p || !vertices || !topology) return false;
            Fields f(p, kMeshSize);
            m.name = Text(f.U32());
            m.primaryVertexData = vertices;
            m.primaryTopology = topology;
            return m.name && ReadVertices(f, *vertices) && ReadIndices(f, *topology) &&
                   RefArray(f, m.materialBindingCount, m.materialBindings, &Decoder::MaterialAt) &&
                   ReadBoneBindings(f, m) && ReadVariant(f, m.extendedData);
        });
    }

    bool ReadBone(const uint8_t* p, int32_t index, Bone& b) {
        Fields f(p, kBoneSize);
        b.name = Text(f.U32());
        b.parentIndex = f.I32();
        if (!b.name || b.parentIndex < -1 || b.parentIndex >= index || !ReadTransform(f, b.localTransform))
            return false;  // a parent comes before its bone, so the bones form no cycle
        for (float& v : b.inverseWorld4x4) v = f.F32();
        return f.Ok() && AllFinite(b.inverseWorld4x4, 16);
    }

    const Skeleton* SkeletonAt(uint32_t offset) {
        return Memo(m_skeletons, offset, [&](Skeleton& s) {
            const uint8_t* p = Span(offset, kSkeletonSize);
            if (!p) return false;
            Fields f(p, kSkeletonSize);
            s.name = Text(f.U32());
            return s.name && InlineArray(f, kBoneSize, uint32_t(kMaxBones), s.boneCount, s.bones,
                                         [&](const uint8_t* bone, int32_t i, Bone& b) { return ReadBone(bone, i, b); });
        });
    }

    const Model* ModelAt(uint32_t offset) {
        return Memo(m_models, offset, [&](Model& m) {
            const uint8_t* p = Span(offset, kModelSize);
            if (!p) return false;
            Fields f(p, kModelSize);
            m.name = Text(f.U32());
            const uint32_t skeleton = f.U32();
            if (!m.name || !f.Ok() || (skeleton && !(m.skeleton = SkeletonAt(skeleton)))) return false;
            return ReadTransform(f, m.initialPlacement) &&
                   RefArray(f, m.meshBindingCount, m.meshBindings, &Decoder::MeshAt);
        });
    }

    // Keys: finite times that never go back, finite values; orientations made unit length.
    bool ReadCurve(Fields& f, uint32_t width, Curve& c) {
        const uint32_t count = f.U32(), timesOffset = f.U32(), valuesOffset = f.U32();
        const uint8_t *times = nullptr, *values = nullptr;
        if (!f.Ok() || !ArraySpan(count, timesOffset, 4, times) || !ArraySpan(count, valuesOffset, 4 * width, values))
            return false;
        if (count == 0) return true;
        float* t = New<float>(count);
        float* v = New<float>(size_t(count) * width);
        if (!t || !v) return false;
        for (size_t i = 0; i < count; ++i) t[i] = std::bit_cast<float>(Sys::LoadLE32(times + 4 * i));
        for (size_t i = 0; i < size_t(count) * width; ++i) v[i] = std::bit_cast<float>(Sys::LoadLE32(values + 4 * i));
        if (!AllFinite(t, count) || !AllFinite(v, size_t(count) * width)) return false;
        for (size_t i = 1; i < count; ++i)
            if (t[i] < t[i - 1]) return false;
        if (width == kOrientationWidth)
            for (size_t i = 0; i < count; ++i) NormalizeOrIdentity(v + 4 * i);
        c = {int32_t(count), t, v};
        return true;
    }

    bool ReadTrack(const uint8_t* p, TransformTrack& t) {
        Fields f(p, kTrackSize);
        t.name = Text(f.U32());
        return t.name && ReadCurve(f, kPositionWidth, t.position) && ReadCurve(f, kOrientationWidth, t.orientation) &&
               ReadCurve(f, kScaleShearWidth, t.scaleShear);
    }

    const TrackGroup* TrackGroupAt(uint32_t offset) {
        return Memo(m_trackGroups, offset, [&](TrackGroup& g) {
            const uint8_t* p = Span(offset, kTrackGroupSize);
            if (!p) return false;
            Fields f(p, kTrackGroupSize);
            g.name = Text(f.U32());
            if (!g.name || !ReadTransform(f, g.initialPlacement)) return false;
            return InlineArray(f, kTrackSize, UINT32_MAX, g.transformTrackCount, g.transformTracks,
                               [&](const uint8_t* track, int32_t, TransformTrack& t) { return ReadTrack(track, t); });
        });
    }

    const Animation* AnimationAt(uint32_t offset) {
        return Memo(m_animations, offset, [&](Animation& a) {
            const uint8_t* p = Span(offset, kAnimationSize);
            if (!p) return false;
            Fields f(p, kAnimationSize);
            a.name = Text(f.U32());
            a.duration = f.F32();
            // A duration below zero or not finite has no meaning; 0 samples the first instant.
            if (!a.name || !f.Ok() || !std::isfinite(a.duration) || a.duration < 0) return false;
            return RefArray(f, a.trackGroupCount, a.trackGroups, &Decoder::TrackGroupAt);
        });
    }

    const uint8_t* m_data;
    size_t m_size;
    Arena& m_arena;
    uint64_t m_budget;
    uint64_t m_memory;  // decoded bytes still allowed
    std::unordered_map<uint32_t, const char*> m_texts;
    std::unordered_map<uint32_t, const DataTypeDefinition*> m_types;
    std::unordered_map<uint32_t, const Material*> m_materials;
    std::unordered_map<uint32_t, const Mesh*> m_meshes;
    std::unordered_map<uint32_t, const Skeleton*> m_skeletons;
    std::unordered_map<uint32_t, const Model*> m_models;
    std::unordered_map<uint32_t, const TrackGroup*> m_trackGroups;
    std::unordered_map<uint32_t, const Animation*> m_animations;
};

// The blob's size from its header; 0 when the header is not ours.
uint32_t BlobSize(const uint8_t* header, size_t available) {
    if (available < kHeaderSize || std::memcmp(header, kMagic, 4) != 0) return 0;
    if (Sys::LoadLE32(header + 4) != kVersion) return 0;
    const uint32_t size = Sys::LoadLE32(header + 8);
    return size >= kHeaderSize ? size : 0;
}

// Decodes a whole blob (size from its header, at most `available` bytes) into a new view.
FileView* Decode(const uint8_t* data, size_t available) {
    const uint32_t size = BlobSize(data, available);
    if (size == 0 || size > available) return nullptr;
    std::unique_ptr<FileView> view(new (std::nothrow) FileView());
    if (!view) return nullptr;
    Decoder decoder(data, size, view->arena);
    if (!decoder.FileInfoAt(Sys::LoadLE32(data + 12), *view)) return nullptr;
    return view.release();
}

}  // namespace

struct File {
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { GrannyFreeFileInfo(view); }
    std::vector<uint8_t> bytes;
    const FileInfo* view = nullptr;
};

File* GrannyReadEntireFileFromReader(FileReader* reader) {
    if (!reader || !reader->read) return nullptr;
    uint8_t header[kHeaderSize];
    if (reader->read(reader, 0, kHeaderSize, header) != int32_t(kHeaderSize)) return nullptr;
    const uint32_t size = BlobSize(header, kHeaderSize);
    if (size == 0) return nullptr;
    std::unique_ptr<File> file(new (std::nothrow) File());
    if (!file) return nullptr;
    // Grown a step at a time as the reads succeed, so a header that lies about the size costs
    // no more memory than the bytes really there.
    constexpr uint32_t kStep = 1u << 20;
    file->bytes.assign(header, header + kHeaderSize);
    while (file->bytes.size() < size) {
        const uint32_t at = uint32_t(file->bytes.size());
        const uint32_t count = size - at < kStep ? size - at : kStep;
        file->bytes.resize(size_t(at) + count);
        if (reader->read(reader, at, count, file->bytes.data() + at) != int32_t(count)) return nullptr;
    }
    file->view = Decode(file->bytes.data(), file->bytes.size());
    if (!file->view) return nullptr;
    NoteRuntimeAlloc(int64_t(file->bytes.size()), 1);
    return file.release();
}

const FileInfo* GrannyGetFileInfo(const File* file) { return file ? file->view : nullptr; }

void GrannyFreeFile(File* file) {
    if (!file) return;
    NoteRuntimeFree(int64_t(file->bytes.size()), 1);
    delete file;
}

const FileInfo* GrannyRebasePointers(const DataTypeDefinition* type, const void* data, uint32_t length,
                                     const void* base, bool /*rebaseStrings: texts are always resolved*/) {
    if (type != GrannyFileInfoType || !data || base != data) return nullptr;
    return Decode(static_cast<const uint8_t*>(data), length);
}

void GrannyFreeFileInfo(const FileInfo* info) { delete static_cast<const FileView*>(info); }

}  // namespace Granny
