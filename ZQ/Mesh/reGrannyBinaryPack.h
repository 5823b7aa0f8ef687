// The binary mesh pack: every run-time mesh and animation of the game read at start-up from a few
// files instead of one file each. "meshes.vb.bin" and "meshes.ib.bin" (and "meshes.ivb.bin") are
// read straight into shared device buffers; "meshes.gr2.bin" and "animations.bin" are sequences of
// records {u32 size n, n bytes of one run-time file-info record} used in place. The steps: Init
// (device thread: buffers made and locked), LoadMeshes and LoadAnimations (boot thread: plain
// memory only), Finish (device thread: ranges attached, buffers unlocked, class properties).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QAR/crRefCounted.h"
#include "ZQ/Mesh/reMesh.h"

namespace ZQ {

namespace GrannyBinaryPack {

// Each answers null or an error text (the callers only log it).
const char* InitMeshes();
const char* LoadMeshes();
const char* LoadAnimations();
void FinishMeshes();

// The registered object of the name (compared in lower case); false before the load steps and
// after Release.
bool FindMesh(const char* name, QAR::RCPtr<IMesh>& out);
bool FindAnim(const char* name, QAR::RCPtr<IRenderAnim>& out);

// At shutdown (device thread): the pack data freed, the shared buffers released, both registries
// emptied.
void Release();

// The boot thread's part of LoadMeshes over data already read: registers the meshes of the records
// {u32 n, n bytes} over the shared buffers' bytes (plain memory); the records stay alive with the
// meshes. Answers the meshes registered.
size_t RegisterMeshRecords(std::shared_ptr<const std::vector<uint8_t>> records, const uint8_t* vertices,
                           uint32_t vertexBytes, const uint8_t* indices, uint32_t indexBytes);

// Registered meshes and animations, for tests and the log.
size_t MeshCount();
size_t AnimCount();

}  // namespace GrannyBinaryPack

}  // namespace ZQ
