// The mesh subsystem as the engine drives it: the mesh and animation binary packs, the skinning
// thread's step and the per-frame update of the code renderables. Until it lands a null object
// answers; the subsystem replaces it with SetMeshSystem.
#pragma once

namespace ZQ {

class IMeshSystem {
public:
    virtual ~IMeshSystem() = default;
    // The meshes and animations of the binary packs, the last preload operation.
    virtual void LoadBinaryPacks() = 0;
    // One step of the skinning thread.
    virtual void UpdateSkinning() = 0;
    // Once per presented frame on the logic thread.
    virtual void UpdateCodeRenderables() = 0;
};

// Until the subsystem lands: each call does nothing and says so in the log once.
class NullMeshSystem final : public IMeshSystem {
public:
    void LoadBinaryPacks() override;
    void UpdateSkinning() override;
    void UpdateCodeRenderables() override;
};

// The installed subsystem, the null object when none is.
IMeshSystem& GetMeshSystem();
// Installs one (null: the null object again); returns the one installed before, null when it was
// the null object.
IMeshSystem* SetMeshSystem(IMeshSystem* installed);

}  // namespace ZQ
