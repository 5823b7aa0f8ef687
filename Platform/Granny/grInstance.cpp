// Model instances and mesh bindings.
#include "Platform/Granny/grInstance.h"

#include <algorithm>
#include <new>

#include "Platform/Granny/grControl.h"
#include "Platform/Granny/grObject.h"
#include "Platform/Granny/grStats.h"

namespace Granny {

namespace {
// Makes and frees instances and bindings while keeping the statistics in step: what a successful
// creation notes, its free notes back. An instance only borrows its model and skeleton, so both
// must outlive it; freeing still reads the bone count. One shared empty skeleton stands in for a
// missing one, so the code here reads boneCount without a null test.
const Skeleton kNoSkeleton{};
}  // namespace

ModelInstance* GrannyInstantiateModel(const Model* model) {
    if (!model) return nullptr;
    ModelInstance* instance = new (std::nothrow) ModelInstance();
    if (!instance) return nullptr;
    instance->model = model;
    instance->skeleton = model->skeleton ? model->skeleton : &kNoSkeleton;
    NoteRuntimeAlloc(int64_t(sizeof(ModelInstance)), 1);
    NoteInstance(model, instance->skeleton->boneCount, true);
    return instance;
}

void GrannyFreeModelInstance(ModelInstance* instance) {
    if (!instance) return;
    for (Control* c : instance->controls) DetachControl(c);
    NoteInstance(instance->model, instance->skeleton->boneCount, false);
    NoteRuntimeFree(int64_t(sizeof(ModelInstance)), 1);
    delete instance;
}

const Skeleton* GrannyGetSourceSkeleton(const ModelInstance* instance) {
    return instance ? instance->skeleton : &kNoSkeleton;
}

void GrannySetModelClock(ModelInstance* instance, float seconds) {
    if (!instance) return;
    instance->modelClock = seconds;
    for (Control* c : instance->controls) GrannySetControlClock(c, seconds);
}

MeshBinding* GrannyNewMeshBinding(const Mesh* mesh, const Skeleton* /*fromSkeleton*/, const Skeleton* toSkeleton) {
    if (!mesh) return nullptr;
    MeshBinding* binding = new (std::nothrow) MeshBinding();
    if (!binding) return nullptr;
    for (int32_t i = 0; i < mesh->boneBindingCount; ++i) {
        int32_t found = -1;
        // The first bone with the name wins, as found ends the scan. Slots Hand, Arm against bones
        // Root, Arm, Hand give 2, 1. Without a skeleton, a mesh with slots gets null and one
        // without gets an empty binding.
        for (int32_t b = 0; toSkeleton && b < toSkeleton->boneCount && found < 0; ++b)
            if (NameEqualNoCase(toSkeleton->bones[b].name, mesh->boneBindings[i].boneName)) found = b;
        if (found < 0) {
            // Nothing has been noted yet, so this early delete leaves the statistics balanced.
            delete binding;
            return nullptr;
        }
        binding->toBoneIndices.push_back(found);
    }
    NoteRuntimeAlloc(int64_t(sizeof(MeshBinding)), 1);
    return binding;
}

void GrannyFreeMeshBinding(MeshBinding* binding) {
    if (!binding) return;
    NoteRuntimeFree(int64_t(sizeof(MeshBinding)), 1);
    delete binding;
}

int32_t GrannyGetMeshBindingBoneCount(const MeshBinding* binding) {
    return binding ? int32_t(binding->toBoneIndices.size()) : 0;
}

// The array belongs to the binding and goes when it is freed.
const int32_t* GrannyGetMeshBindingToBoneIndices(const MeshBinding* binding) {
    return binding ? binding->toBoneIndices.data() : nullptr;
}

}  // namespace Granny
