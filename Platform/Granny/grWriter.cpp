// The writer: records are appended to one growing blob, each after the records it references, so
// every reference is known when its record is written; the header is filled in last.
#include "Platform/Granny/grWriter.h"

#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

#include "Platform/Granny/grFormat.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Sys/sysBytes.h"

namespace Granny {

namespace {

using namespace Format;

// Turns a file-info record and all it points to into one blob of little-endian records that refer
// to each other by offset from the blob's start. Each record function first writes what its record
// references, then appends the record and returns its offset, so the walk is depth first and the
// root comes last. Two tables remember the offsets of texts and records already stored, which lets
// shared ones be written once. Bad input or overflow only clears a flag; the walk goes on, and the
// flag is tested once at the end, before the blob is handed over.
class Writer {
public:
    bool Run(const FileInfo& info, std::vector<uint8_t>& out) {
        // The header's space is taken up first, so offsets are final from the start and no record
        // can sit at 0, which is free to mean "no reference".
        m_blob.assign(kHeaderSize, 0);
        std::memcpy(m_blob.data(), kMagic, 4);
        const uint32_t root = FileInfoRecord(info);
        if (!m_ok || m_blob.size() > UINT32_MAX) return false;
        Sys::StoreLE32(m_blob.data() + 4, kVersion);
        Sys::StoreLE32(m_blob.data() + 8, uint32_t(m_blob.size()));
        Sys::StoreLE32(m_blob.data() + 12, root);
        // The swap comes after the last test, so a failed run leaves the caller's vector as it
        // was.
        out.swap(m_blob);
        return true;
    }

private:
    // A record of fields appended in order; Done() adds it to the blob and answers its offset.
    class Record {
    public:
        explicit Record(Writer& w) : m_writer(w) {}
        // Stored low byte first whatever the machine's own order; I32 and F32 pass their bits
        // through here, so a parent index of -1 becomes four FF bytes.
        Record& U32(uint32_t v) {
            uint8_t b[4];
            Sys::StoreLE32(b, v);
            m_bytes.insert(m_bytes.end(), b, b + 4);
            return *this;
        }
        Record& I32(int32_t v) { return U32(uint32_t(v)); }
        Record& F32(float v) { return U32(std::bit_cast<uint32_t>(v)); }
        Record& Floats(const float* v, size_t n) {
            for (size_t i = 0; i < n; ++i) F32(v[i]);
            return *this;
        }
        Record& Xform(const Transform& t) {
            return Floats(t.position, 3).Floats(t.orientation, 4).Floats(t.scaleShear, 9);
        }
        Record& Bytes(const void* p, size_t n) {
            m_bytes.insert(m_bytes.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
            return *this;
        }
        // The fields wait in m_bytes until this call, so other records may be appended while this
        // one is still being filled; they simply land before it. The offset is unknown until then.
        uint32_t Done() { return m_writer.Append(m_bytes); }

    private:
        Writer& m_writer;
        std::vector<uint8_t> m_bytes;
    };

    // Records follow each other without alignment padding: with the blob at 100 bytes, the text
    // "abc" is stored at 100 and the next record at 104. An empty record takes no space and gives
    // 0.
    uint32_t Append(const std::vector<uint8_t>& bytes) {
        if (bytes.empty()) return 0;
        const size_t at = m_blob.size();
        if (at + bytes.size() > UINT32_MAX) {
            m_ok = false;
            return 0;
        }
        m_blob.insert(m_blob.end(), bytes.begin(), bytes.end());
        return uint32_t(at);
    }

    // A count with its array must have the array; false marks the whole write bad.
    bool Check(bool good) {
        if (!good) m_ok = false;
        return good;
    }
    // Zero items may come with a null array, and the answer is still true, so callers that go on
    // to write an array test for zero themselves.
    bool Counted(int32_t count, const void* items) { return Check(count >= 0 && (count == 0 || items)); }

    // Null and empty texts both become offset 0 and can't be told apart afterwards. The table is
    // keyed by content, so equal texts at different addresses share one copy, stored with its
    // terminating NUL.
    uint32_t Text(const char* text) {
        if (!text || !*text) return 0;
        auto it = m_texts.find(text);
        if (it != m_texts.end()) return it->second;
        const uint32_t at = Record(*this).Bytes(text, std::strlen(text) + 1).Done();
        m_texts.emplace(text, at);
        return at;
    }

    // Remembers a record by its address alone, without its type, so two different records must not
    // start at the same address. A null item gives 0. The offset is entered only after write
    // returns, because write may itself add entries to the table; an item that led back to itself
    // would therefore recurse without end.
    template <class T, class Fn>
    uint32_t Memo(const T* item, Fn write) {
        if (!item) return 0;
        auto it = m_records.find(item);
        if (it != m_records.end()) return it->second;
        const uint32_t at = write(*item);
        m_records.emplace(item, at);
        return at;
    }

    uint32_t TypeRecord(const DataTypeDefinition* type) {
        return Memo(type, [&](const DataTypeDefinition&) {
            std::vector<uint32_t> names;
            for (const DataTypeDefinition* m = type; m->type != kEndMember; ++m) {
                // A member type whose size is 0 can't be laid out, so it fails the whole write.
                Check(MemberMemorySize(m->type) != 0);
                names.push_back(Text(m->name));
            }
            Record r(*this);
            for (size_t i = 0; i < names.size(); ++i) r.I32(type[i].type).U32(names[i]).I32(type[i].arrayWidth);
            // The closing member is stored too, 12 bytes like the others: a description of two
            // members takes 36 bytes.
            return r.I32(kEndMember).U32(0).I32(0).Done();
        });
    }

    // Objects of the type laid out in memory, stored member by member without padding.
    uint32_t ObjectsRecord(const DataTypeDefinition* type, int32_t count, const void* objects) {
        if (count <= 0) return 0;
        // The stride is the object's full size in memory, padding included, whereas the stored
        // form has none: a byte followed by a 32-bit integer takes 8 bytes here and 5 in the blob.
        const size_t stride = size_t(GrannyGetTotalObjectSize(type));
        std::vector<uint32_t> texts;  // texts first, so they come before the objects that name them
        for (int32_t i = 0; i < count; ++i)
            for (MemberLayout l(type); l.Valid(); l.Next())
                if (l.Member().type == kStringMember)
                    for (uint32_t e = 0; e < MemberWidth(l.Member()); ++e) {
                        const char* text;
                        std::memcpy(&text, static_cast<const uint8_t*>(objects) + i * stride + l.Offset() + e * sizeof text,
                                    sizeof text);
                        texts.push_back(Text(text));
                    }
        Record r(*this);
        // Texts are taken by a running index, so this pass must visit objects, members and
        // elements in exactly the order of the pass above.
        size_t nextText = 0;
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* object = static_cast<const uint8_t*>(objects) + i * stride;
            for (MemberLayout l(type); l.Valid(); l.Next()) {
                const int32_t code = l.Member().type;
                for (uint32_t e = 0; e < MemberWidth(l.Member()); ++e) {
                    const uint8_t* p = object + l.Offset() + e * MemberMemorySize(code);
                    if (code == kStringMember) {
                        r.U32(texts[nextText++]);
                    } else if (MemberDiskSize(code) == 4) {
                        // Loaded as a number and stored low byte first, so floats and integers
                        // alike keep their bits on any machine; memcpy avoids relying on the type
                        // or alignment of the source.
                        uint32_t v;
                        std::memcpy(&v, p, 4);
                        r.U32(v);
                    } else if (MemberDiskSize(code) == 2) {
                        uint16_t v;
                        std::memcpy(&v, p, 2);
                        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
                        r.Bytes(b, 2);
                    } else {
                        r.Bytes(p, 1);
                    }
                }
            }
        }
        return r.Done();
    }

    // Adds two references, type then object, and both are 0 when either is missing, so the field
    // keeps its 8 bytes. The records they point to reach the blob ahead of r, which is still open.
    void Variant(Record& r, const VariantObject& v) {
        if (!v.type || !v.object) {
            r.U32(0).U32(0);
            return;
        }
        const uint32_t type = TypeRecord(v.type);
        r.U32(type).U32(ObjectsRecord(v.type, 1, v.object));
    }

    uint32_t MaterialRecord(const Material* material) {
        return Memo(material, [&](const Material& m) {
            Record r(*this);
            r.U32(Text(m.name));
            Variant(r, m.extendedData);
            return r.Done();
        });
    }

    // Writes the items, then an array of their offsets. A null item stays in place as a 0, so
    // positions still match the count; an item listed twice gives the same offset twice if its
    // writer uses Memo.
    template <class T, class Fn>
    uint32_t RefArray(int32_t count, const T* const* items, Fn one) {
        if (!Counted(count, items) || count == 0) return 0;
        std::vector<uint32_t> refs;
        for (int32_t i = 0; i < count; ++i) refs.push_back(one(items[i]));
        Record r(*this);
        for (uint32_t ref : refs) r.U32(ref);
        return r.Done();
    }

    uint32_t MeshRecord(const Mesh* mesh) {
        return Memo(mesh, [&](const Mesh& m) {
            const VertexData empty;
            // Missing vertex data or topology is replaced by an empty one, so it is stored as zero
            // counts and references rather than as an error.
            const VertexData& v = m.primaryVertexData ? *m.primaryVertexData : empty;
            const TriTopology noIndices;
            const TriTopology& t = m.primaryTopology ? *m.primaryTopology : noIndices;
            // A negative count with a type passes this test and is caught by Counted below.
            Check(v.vertexCount == 0 || v.vertexType);
            const uint32_t type = v.vertexType ? TypeRecord(v.vertexType) : 0;
            const uint32_t vertices =
                Counted(v.vertexCount, v.vertices) && v.vertexType ? ObjectsRecord(v.vertexType, v.vertexCount, v.vertices) : 0;
            uint32_t indices = 0;
            if (Counted(t.indexCount, t.indices16) && t.indexCount > 0) {
                Record ir(*this);
                for (int32_t i = 0; i < t.indexCount; ++i) {
                    const uint8_t b[2] = {uint8_t(t.indices16[i]), uint8_t(t.indices16[i] >> 8)};
                    ir.Bytes(b, 2);
                }
                indices = ir.Done();
            }
            const uint32_t materials = RefArray(m.materialBindingCount, m.materialBindings,
                                                [&](const Material* x) { return MaterialRecord(x); });
            uint32_t boneNames = 0;
            if (Counted(m.boneBindingCount, m.boneBindings) && m.boneBindingCount > 0) {
                std::vector<uint32_t> names;
                // Of a bone binding only the name is kept, as one text reference.
                for (int32_t i = 0; i < m.boneBindingCount; ++i) names.push_back(Text(m.boneBindings[i].boneName));
                Record nr(*this);
                for (uint32_t n : names) nr.U32(n);
                boneNames = nr.Done();
            }
            const uint32_t name = Text(m.name);
            Record r(*this);
            // The order and width of these fields are the file's format: ten 4-byte values and the
            // variant's two, 48 bytes in all.
            r.U32(name).U32(type).I32(v.vertexCount).U32(vertices).I32(t.indexCount).U32(indices);
            r.I32(m.materialBindingCount).U32(materials).I32(m.boneBindingCount).U32(boneNames);
            Variant(r, m.extendedData);
            return r.Done();
        });
    }

    uint32_t SkeletonRecord(const Skeleton* skeleton) {
        return Memo(skeleton, [&](const Skeleton& s) {
            uint32_t bones = 0;
            if (Counted(s.boneCount, s.bones) && s.boneCount > 0) {
                std::vector<uint32_t> names;
                for (int32_t i = 0; i < s.boneCount; ++i) names.push_back(Text(s.bones[i].name));
                Record br(*this);
                // Each bone takes 136 bytes: name and parent index (8), transform (64) and inverse
                // world matrix (64).
                for (int32_t i = 0; i < s.boneCount; ++i)
                    br.U32(names[size_t(i)]).I32(s.bones[i].parentIndex).Xform(s.bones[i].localTransform)
                        .Floats(s.bones[i].inverseWorld4x4, 16);
                bones = br.Done();
            }
            const uint32_t name = Text(s.name);
            return Record(*this).U32(name).I32(s.boneCount).U32(bones).Done();
        });
    }

    uint32_t ModelRecord(const Model* model) {
        return Memo(model, [&](const Model& m) {
            // A model without a skeleton gets reference 0.
            const uint32_t skeleton = SkeletonRecord(m.skeleton);
            const uint32_t meshes = RefArray(m.meshBindingCount, m.meshBindings, [&](const Mesh* x) { return MeshRecord(x); });
            const uint32_t name = Text(m.name);
            return Record(*this).U32(name).U32(skeleton).Xform(m.initialPlacement).I32(m.meshBindingCount).U32(meshes).Done();
        });
    }

    // Curve references: {key count, times, values}.
    void CurveRefs(Record& r, const Curve& c, uint32_t width) {
        // A channel without keys still takes three zeros, so every track has the same size: 4
        // bytes of name and 3 x 12 of curves, 40 in all.
        if (!Counted(c.keyCount, c.times) || !Counted(c.keyCount, c.values) || c.keyCount == 0) {
            r.U32(0).U32(0).U32(0);
            return;
        }
        const uint32_t times = Record(*this).Floats(c.times, size_t(c.keyCount)).Done();
        // Ten keys of width 4 take 40 bytes of times and 160 of values.
        const uint32_t values = Record(*this).Floats(c.values, size_t(c.keyCount) * width).Done();
        r.I32(c.keyCount).U32(times).U32(values);
    }

    uint32_t TrackGroupRecord(const TrackGroup* group) {
        return Memo(group, [&](const TrackGroup& g) {
            uint32_t tracks = 0;
            if (Counted(g.transformTrackCount, g.transformTracks) && g.transformTrackCount > 0) {
                // Stays open through the loop while the names and key arrays of its tracks go into
                // the blob; the track array itself follows them as one block.
                Record tr(*this);
                for (int32_t i = 0; i < g.transformTrackCount; ++i) {
                    const TransformTrack& t = g.transformTracks[i];
                    tr.U32(Text(t.name));
                    CurveRefs(tr, t.position, kPositionWidth);
                    CurveRefs(tr, t.orientation, kOrientationWidth);
                    CurveRefs(tr, t.scaleShear, kScaleShearWidth);
                }
                tracks = tr.Done();
            }
            const uint32_t name = Text(g.name);
            return Record(*this).U32(name).Xform(g.initialPlacement).I32(g.transformTrackCount).U32(tracks).Done();
        });
    }

    uint32_t AnimationRecord(const Animation* animation) {
        return Memo(animation, [&](const Animation& a) {
            const uint32_t groups =
                RefArray(a.trackGroupCount, a.trackGroups, [&](const TrackGroup* x) { return TrackGroupRecord(x); });
            const uint32_t name = Text(a.name);
            return Record(*this).U32(name).F32(a.duration).I32(a.trackGroupCount).U32(groups).Done();
        });
    }

    uint32_t FileInfoRecord(const FileInfo& f) {
        const uint32_t models = RefArray(f.modelCount, f.models, [&](const Model* x) { return ModelRecord(x); });
        // Meshes already written through a model are found by Memo, so this list only repeats
        // their offsets.
        const uint32_t meshes = RefArray(f.meshCount, f.meshes, [&](const Mesh* x) { return MeshRecord(x); });
        const uint32_t animations =
            RefArray(f.animationCount, f.animations, [&](const Animation* x) { return AnimationRecord(x); });
        const uint32_t name = Text(f.fromFileName);
        return Record(*this)
            .U32(name).I32(f.modelCount).U32(models).I32(f.meshCount).U32(meshes).I32(f.animationCount).U32(animations)
            .Done();
    }

    std::vector<uint8_t> m_blob;
    std::unordered_map<std::string, uint32_t> m_texts;
    std::unordered_map<const void*, uint32_t> m_records;
    // Never set back to true, and the tables hold offsets into this one blob, so a Writer serves a
    // single run.
    bool m_ok = true;
};

}  // namespace

bool WriteFile(const FileInfo& info, std::vector<uint8_t>& out) {
    Writer w;
    return w.Run(info, out);
}

bool AppendPackRecord(const FileInfo& info, std::vector<uint8_t>& out) {
    // Built apart from out, so its offsets count from its own start and not from the pack's.
    std::vector<uint8_t> blob;
    if (!WriteFile(info, blob)) return false;
    uint8_t size[4];
    // The size leaves out its own 4 bytes: a blob of 100 bytes lengthens out by 104.
    Sys::StoreLE32(size, uint32_t(blob.size()));
    out.insert(out.end(), size, size + 4);
    out.insert(out.end(), blob.begin(), blob.end());
    return true;
}

}  // namespace Granny
