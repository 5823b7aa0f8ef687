// The single animation of a run-time animation file, or of one entry of the animation pack, as
// the entity render data and the run-time render objects share it: the run-time animation, its
// duration in milliseconds and the model it was made on (for retargeting). Counted; the file (or
// the in-place view of a pack entry) lives as long as the animation.
#pragma once

#include <cstdint>

#include "Platform/Granny/grFile.h"
#include "ZQ/Mesh/reMesh.h"

namespace ZQ {

class GrannyAnim final : public IRenderAnim {
public:
    GrannyAnim() = default;
    ~GrannyAnim() override;

    int32_t GetType() const override { return MeshKind::Granny; }
    bool IsCompatible(const IMesh* mesh) const override { return mesh && mesh->GetType() == MeshKind::Granny; }

    // Reads a whole file through the reader (which is closed in every case) and keeps it; false
    // without a file or without an animation in it.
    bool LoadFile(Granny::FileReader* reader, const char* name);
    // Takes the animation of the file info kept: the first one (more than one is reported under
    // "GrAnim"); false, with the file freed, when there is none.
    bool Load(const char* name);
    // A pack entry of length bytes used in place (its data must outlive the animation); false
    // when the record does not decode.
    bool LoadInplace(const void* data, uint32_t length);

    int32_t GetDuration() const { return m_duration; }
    const Granny::Animation* GetAnimation() const { return m_animation; }
    const Granny::Model* GetBasisModel() const { return m_basisModel; }
    // The animation's own name, "" without one.
    const char* GetName() const { return m_animation && m_animation->name ? m_animation->name : ""; }

protected:
    bool HoldsDeviceData() const override { return false; }

private:
    void FreeFile();

    int32_t m_duration = 0;
    Granny::File* m_file = nullptr;
    const Granny::FileInfo* m_fileInfo = nullptr;
    bool m_ownsInfoView = false;  // an in-place view, freed on its own
    const Granny::Animation* m_animation = nullptr;
    const Granny::Model* m_basisModel = nullptr;
};

// Installs the animation loaders of the run-time caches and the render-object factory of the
// run-time meshes (the mesh service does so before the renderer starts).
void InstallGrannyAnimation();

}  // namespace ZQ
