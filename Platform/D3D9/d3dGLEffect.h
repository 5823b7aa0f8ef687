// Effects on the OpenGL back end: the GLSL programs of a device's effects. An effect made on a
// device that has effect programs compiles and links one program per pass when it is made (a
// GLSL error fails the creation, reported at its line of the effect's files); at each draw the back
// end asks for the program of the bound shaders and has it upload what it reads: the effect's
// values committed since that program last saw them (matrices as stored) and the device's own
// uniforms (alpha test, clip plane 0, half-pixel offset).
#pragma once

#include <GL/glcorearb.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/D3D9/d3dDevice.h"
#include "Platform/D3D9/d3dEffectData.h"
#include "Platform/D3D9/d3dEffectSource.h"
#include "Platform/D3D9/d3dGLDevice.h"
#include "Platform/D3D9/d3dGLShader.h"
#include "Platform/D3D9/d3dStates.h"

namespace D3D9 {

class CGLContext;
class CGLEffectPrograms;
class CShader;

// The effect programs of one device. Either made by whoever makes the device, over its context,
// and attached to it (they go after the effects made on the device and before its last release),
// or made by the first effect on a device of the GL back end over the context SetGLEffectContext
// named, shared by the effects made on it and gone with the last of them.
class CGLEffectPrograms final : public IGLPrograms, public std::enable_shared_from_this<CGLEffectPrograms> {
public:
    // remapClipSpace follows the context: without clip control the generated code remaps.
    explicit CGLEffectPrograms(std::shared_ptr<CGLContext> context);
    CGLEffectPrograms(std::shared_ptr<CGLContext> context, const GlslOptions& options);
    // Detaches from the device it was attached to.
    ~CGLEffectPrograms();
    CGLEffectPrograms(const CGLEffectPrograms&) = delete;
    CGLEffectPrograms& operator=(const CGLEffectPrograms&) = delete;

    // Effects made on the device from now on link their programs here; a device of the GL back end
    // also draws with them (true), any other only lets its effects build them (tests).
    bool Attach(IDevice* device);

    // The program made for this pair of stage shaders (either may be null, not both), the selected
    // pass's first; 0 when no effect made one.
    GLuint Program(const IShader* vertexShader, const IShader* pixelShader) const;
    GLuint Program(const CShader* vertexShader, const CShader* pixelShader) override;
    // The program of the pass an effect began last; 0 when that pass has none.
    GLuint SelectedProgram() const;
    // With the program current: its sampler units once, the values its effect committed since it
    // last uploaded, and the device's uniforms when they changed.
    void Upload(GLuint program, const DeviceValues& values) override;
    GLProgramInputs Inputs(GLuint program) const override;

    const std::shared_ptr<CGLContext>& Context() const { return m_context; }
    const GlslOptions& Options() const { return m_options; }

private:
    friend class CGLEffectPasses;
    struct Linked;
    void Add(Linked* program);
    void Remove(const Linked* program);
    Linked* Find(GLuint program) const;

    std::shared_ptr<CGLContext> m_context;
    GlslOptions m_options;
    IDevice* m_device = nullptr;
    bool m_drawing = false;  // the device's back end asks us for its programs
    std::vector<Linked*> m_programs;  // owned by their effects
    const Linked* m_selected = nullptr;
};

// The effect programs attached to the device; null for a device without them.
CGLEffectPrograms* GLEffectPrograms(const IDevice* device);
// The context whose GL devices get shared effect programs when an effect is made on one that has
// none attached (the executable's window context); null stops that.
void SetGLEffectContext(std::shared_ptr<CGLContext> context);
// The programs an effect made on the device links into: those attached, or shared ones made now
// for a device of the GL back end when SetGLEffectContext named a context; null otherwise.
std::shared_ptr<CGLEffectPrograms> ProgramsForEffects(IDevice* device, CGLEffectPrograms*& attached);

// The GL side of one effect: a program per pass, linked when the effect is made.
class CGLEffectPasses {
public:
    // Null with the messages (and Fail in result) when a stage does not compile or a pass does not
    // link. stageShaders are the device's shaders of the effect's stages, in order (entries may be
    // null).
    static std::unique_ptr<CGLEffectPasses> Create(CGLEffectPrograms& owner, const EffectData& effect,
                                                   const std::vector<IShader*>& stageShaders, EffectMessages& messages);
    ~CGLEffectPasses();
    CGLEffectPasses(const CGLEffectPasses&) = delete;
    CGLEffectPasses& operator=(const CGLEffectPasses&) = delete;

    // The parameter's value was committed (BeginPass, CommitChanges): programs upload it again.
    void Committed(uint32_t parameter) { ++m_versions[parameter]; }
    // The pass about to draw: its program answers for its shaders before any other of the pair.
    void Select(uint32_t technique, uint32_t pass);
    // The program of the pass; 0 for a pass without shaders.
    GLuint PassProgram(uint32_t technique, uint32_t pass) const;
    uint32_t ProgramCount() const { return uint32_t(m_programs.size()); }

private:
    CGLEffectPasses(CGLEffectPrograms& owner, const EffectData& effect);
    bool Build(const std::vector<IShader*>& stageShaders, EffectMessages& messages);
    bool Link(CGLEffectPrograms::Linked& program, GLuint vertex, GLuint pixel, const GlslLinkedStage& vertexStage,
              const GlslLinkedStage& pixelStage, EffectMessages& messages);
    void Upload(CGLEffectPrograms::Linked& program);
    friend class CGLEffectPrograms;

    CGLEffectPrograms& m_owner;
    std::shared_ptr<CGLEffectPrograms> m_shared;  // keeps shared programs while the effect lives
    std::shared_ptr<CGLContext> m_context;  // the programs are deleted through it, even after m_owner went
    const EffectData& m_effect;
    std::vector<uint64_t> m_versions;   // per parameter
    std::vector<GlslUniform> m_shapes;  // per parameter; type empty when GLSL cannot hold it
    std::vector<GLfloat> m_floats;      // scratch for an upload
    std::vector<GLint> m_ints;
    std::vector<std::unique_ptr<CGLEffectPrograms::Linked>> m_programs;
    std::vector<std::vector<int32_t>> m_passPrograms;  // per technique and pass: index into m_programs, -1 none
    bool m_orphaned = false;                           // the device's programs went first
};

}  // namespace D3D9
