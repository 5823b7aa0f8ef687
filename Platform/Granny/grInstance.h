// Model instances (a model made ready to animate: its skeleton, its clock and the controls that
// move it) and mesh bindings (which skeleton bone each of a mesh's bone slots is, by name).
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Granny/grTypes.h"

namespace Granny {

struct Control;

struct ModelInstance {
    const Model* model = nullptr;
    const Skeleton* skeleton = nullptr;  // never null: a model without one gets an empty skeleton
    float modelClock = 0;                // seconds
    std::vector<Control*> controls;      // in the order they were made
};

struct MeshBinding {
    std::vector<int32_t> toBoneIndices;  // skeleton bone of each of the mesh's bone slots
};

ModelInstance* GrannyInstantiateModel(const Model* model);
// Controls still attached are let go of (they stay valid until freed, moving nothing).
void GrannyFreeModelInstance(ModelInstance* instance);
const Skeleton* GrannyGetSourceSkeleton(const ModelInstance* instance);
// Moves the model clock to seconds, advancing every control's clock with it.
void GrannySetModelClock(ModelInstance* instance, float seconds);

// Null when a bone name of the mesh names no bone of the skeleton (a slot must never point
// outside the skeleton's matrices). The from-skeleton is the mesh's own, the same here.
MeshBinding* GrannyNewMeshBinding(const Mesh* mesh, const Skeleton* fromSkeleton, const Skeleton* toSkeleton);
void GrannyFreeMeshBinding(MeshBinding* binding);
int32_t GrannyGetMeshBindingBoneCount(const MeshBinding* binding);
const int32_t* GrannyGetMeshBindingToBoneIndices(const MeshBinding* binding);

}  // namespace Granny
