// Animated run-time meshes on the recording device: the run-time's chain model given a skinned
// mesh (every vertex on its first bone slot) and a material asking for bones, loaded through the
// mesh module into a mesh of the test's own; animations from the same chain; a queue that only
// records what it was given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../Device/DeviceFixture.h"
#include "GrannyAnimFixture.h"
#include "Platform/Granny/grObject.h"
#include "QAR/memBlock.h"
#include "ZQ/Mesh/reGrannyCore.h"
#include "ZQ/Mesh/reGrannyMesh.h"
#include "ZQ/Mesh/reGrannyRenderObj_AnimEx.h"
#include "ZQ/Mesh/reGrannyRenderOp.h"
#include "ZQ/Mesh/reGrannySkinning.h"
#include "ZQ/Scene/reDeviceQueues.h"
#include "ZQ/Scene/reRenderQueue.h"
#include "ZQ/Shader/reGrannyVF.h"
#include "tests/ZQ/Scene/RecordingQueue.h"

namespace ZQTest {

struct GrMaterialExt {
    int32_t materialIndex = 0, wind = 0, maxBonesPerVertex = 0;
};
inline const Granny::DataTypeDefinition kGrMaterialExtType[] = {{Granny::kInt32Member, "Material index", 0},
                                                                {Granny::kInt32Member, "Wind", 0},
                                                                {Granny::kInt32Member, "MaxBonesPerVertex", 0},
                                                                {Granny::kEndMember, nullptr, 0}};

// The chain with its mesh in the named format ("SKINNUVS" skinned, "NUV" rigid) and the material
// asking for bones when skinned. Bones beyond the chain's three can be added (each a child of the
// one before, one unit along x) and bone slots named.
struct GrChain : ::GrannyTest::ChainFile {
    explicit GrChain(const char* format, int32_t bones = 3) {
        const ZQ::GrannyVertexFormat& f = ZQ::GrannyVF_Get(uint32_t(ZQ::GrannyVF_FindByName(format)));
        skinned = std::string(format).rfind("SKIN", 0) == 0;
        const uint32_t stride = uint32_t(Granny::GrannyGetTotalObjectSize(f.sourceType));
        bytes.assign(4 * stride, 0);
        for (int v = 0; v < 4; ++v)
            for (Granny::MemberLayout l(f.sourceType); l.Valid(); l.Next()) {
                uint8_t* at = bytes.data() + v * stride + l.Offset();
                const std::string name = l.Member().name;
                if (name == "Position") std::memcpy(at, vertices[v].position, 12);
                if (name == "Normal") std::memcpy(at, vertices[v].normal, 12);
                if (name == "TextureCoordinates0") std::memcpy(at, vertices[v].uv, 8);
                if (name == "BoneWeights") at[0] = 255;
            }
        vertexData = {f.sourceType, 4, bytes.data()};
        ext.maxBonesPerVertex = skinned ? 4 : 0;
        material.extendedData = {kGrMaterialExtType, &ext};
        extraBones.resize(size_t(std::max(0, bones - 3)));
        allBones.assign(::GrannyTest::ChainFile::bones, ::GrannyTest::ChainFile::bones + 3);
        for (size_t i = 0; i < extraBones.size(); ++i) {
            extraBones[i] = "b" + std::to_string(i + 3);
            Granny::Bone b;
            b.name = extraBones[i].c_str();
            b.parentIndex = int32_t(i + 2);
            b.localTransform.position[0] = 1.0f;
            allBones.push_back(b);
        }
        Granny::BuildInverseWorldMatrices(allBones.data(), int32_t(allBones.size()));
        skeleton = {"chain", int32_t(allBones.size()), allBones.data()};
        if (!skinned) mesh.boneBindingCount = 0;
    }
    // Names the mesh's bone slots.
    void Slots(const std::vector<const char*>& names) {
        slots.clear();
        for (const char* n : names) slots.push_back(Granny::BoneBinding{n});
        mesh.boneBindingCount = int32_t(slots.size());
        mesh.boneBindings = slots.data();
    }

    bool skinned = false;
    std::vector<uint8_t> bytes;
    GrMaterialExt ext;
    std::vector<std::string> extraBones;
    std::vector<Granny::Bone> allBones;
    std::vector<Granny::BoneBinding> slots;
};

using PassQueue = RecordingQueue;

class GrannyRenderObjTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ZQ::GrannyInit(vertices, indices);
        ZQ::InstallGrannyAnimation();
        ZQ::DestroyWorldPosePool();
    }
    void TearDown() override {
        ZQ::ProcessDeviceQueues();
        ZQ::GrannyShutdown();
        vertices.ReleaseAll();
        indices.ReleaseAll();
        ZQ::DestroyWorldPosePool();
        DeviceTest::TearDown();
    }

    // The chain's file loaded as a mesh with device buffers.
    QAR::RCPtr<ZQ::GrannyMesh> LoadMesh(GrChain& chain, int32_t copies = 1) {
        const std::vector<uint8_t> file = ::GrannyTest::Write(chain.info);
        QAR::RCPtr<QAR::CMemBlock> block(new QAR::CMemBlock(256));
        EXPECT_EQ(block->SetSize(uint32_t(file.size())), nullptr);
        EXPECT_EQ(block->Write(0, file.data(), uint32_t(file.size())), nullptr);
        QAR::RCPtr<ZQ::GrannyMesh> mesh(new ZQ::GrannyMesh());
        EXPECT_TRUE(mesh->LoadFile(block.Get(), "units/chain.gr2", -1, copies));
        ZQ::ProcessDeviceQueues();
        return mesh;
    }
    QAR::RCPtr<ZQ::GrannyAnim> LoadAnim(::GrannyTest::ChainFile& chain) {
        QAR::RCPtr<ZQ::GrannyAnim> anim(new ZQ::GrannyAnim());
        EXPECT_TRUE(LoadAnimBytes(*anim, ::GrannyTest::Write(chain.info), "units/walk.gr2"));
        return anim;
    }

    ZQ::VertexBufferChunkedList vertices{1 << 20};
    ZQ::IndexBufferChunkedList indices{1 << 20};
};

}  // namespace ZQTest
