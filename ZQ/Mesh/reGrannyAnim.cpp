// Run-time animations: one per file or pack entry.
#include "ZQ/Mesh/reGrannyAnim.h"

#include <cstdint>

#include "QAR/crDebug.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "QAR/crProfile.h"

namespace ZQ {

GrannyAnim::~GrannyAnim() { FreeFile(); }

void GrannyAnim::FreeFile() {
    // A view made by LoadInplace is freed by itself, while the file info of a file that was read
    // belongs to m_file and goes with it. The flag tells the two apart, and resetting every field
    // lets the object be loaded again.
    if (m_ownsInfoView) Granny::GrannyFreeFileInfo(m_fileInfo);
    Granny::GrannyFreeFile(m_file);
    m_file = nullptr;
    m_fileInfo = nullptr;
    m_ownsInfoView = false;
    m_animation = nullptr;
    m_basisModel = nullptr;
}

bool GrannyAnim::LoadFile(Granny::FileReader* reader, const char* name) {
    FreeFile();
    if (!reader) return false;
    m_file = Granny::GrannyReadEntireFileFromReader(reader);
    if (m_file) m_fileInfo = Granny::GrannyGetFileInfo(m_file);
    const bool loaded = m_file && Load(name);
    if (reader->close) reader->close(reader);
    return loaded;
}

bool GrannyAnim::Load(const char* name) {
    if (!m_fileInfo || m_fileInfo->animationCount <= 0) {
        // The file is freed here and forgotten, so the destructor does not free it again.
        FreeFile();
        return false;
    }
    if (m_fileInfo->animationCount > 1)
        QAR_LOG_ERROR(QAR::Cat::GrAnim, "GrannyAnim::Load: Multiple or zero animations found in %s\n", name ? name : "");
    m_animation = m_fileInfo->animations[0];
    m_basisModel = m_fileInfo->modelCount > 0 ? m_fileInfo->models[0] : nullptr;
    // A file can hold any float: out-of-range and not-a-number durations are held to the int range.
    const double ms = double(m_animation->duration) * 1000.0;
    // Written as !(ms > 0.0) because a comparison with not-a-number is false, so that case gives 0
    // like a negative duration. Fractions are cut: 1.5 s gives 1500 and 0.0019 s gives 1, while
    // 3000000 s would be 3000000000 and is held at INT32_MAX.
    m_duration = !(ms > 0.0) ? 0 : ms >= 2147483647.0 ? INT32_MAX : int32_t(ms);
    return true;
}

bool GrannyAnim::LoadInplace(const void* data, uint32_t length) {
    QAR_PROFILE_SCOPE("GrannyAnim :: LoadInplace");
    FreeFile();
    m_fileInfo = Granny::GrannyRebasePointers(Granny::GrannyFileInfoType, data, length, data, true);
    if (!m_fileInfo) return false;
    // Set before Load, because Load calls FreeFile when the record has no animation, and the view
    // must be freed then too.
    m_ownsInfoView = true;
    return Load("inplace");
}

namespace {

bool LoadAnimFile(QAR::IBlock* stream, const char* name, QAR::RCPtr<IRenderAnim>& out) {
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    Granny::FileReader reader;
    MakeGrannyReader(reader, stream);
    if (!anim->LoadFile(&reader, name)) return false;
    // Written only on success; after a failure the caller's pointer still holds what it had.
    out = anim.Get();
    return true;
}

bool LoadAnimInplace(const void* data, uint32_t size, QAR::RCPtr<IRenderAnim>& out) {
    QAR::RCPtr<GrannyAnim> anim(new GrannyAnim());
    if (!anim->LoadInplace(data, size)) return false;
    out = anim.Get();
    return true;
}

}  // namespace

// Has to run before GrannyBinaryPack::LoadAnimations, which gives up with an error text while no
// in-place loader is set.
void InstallGrannyAnimation() {
    SetGrannyAnimLoaders(GrannyAnimLoaders{LoadAnimFile, LoadAnimInplace});
    SetGrannyRenderObjFactory(GrannyRenderObj::Create);
}

}  // namespace ZQ
