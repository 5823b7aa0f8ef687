// Post-processing: the chain described by pp_effect, loaded and run.
#include "ZQ/Effects/reEnginePostproc.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "QAR/crDebug.h"
#include "QAR/crHooks.h"
#include "ZQ/Device/reDeviceInfo.h"
#include "ZQ/Device/reLog.h"
#include "ZQ/Device/reRenderDevice.h"
#include "ZQ/Device/reScriptReader.h"
#include "ZQ/Device/reVars.h"
#include "ZQ/Scene/reSceneParams.h"
#include "ZQ/Shader/reShaderCache.h"
#include "ZQ/Texture/txTexture.h"

namespace ZQ {

namespace {

// The global script table that the description file fills. LoadPostProcessing reads it through
// EffectPath and sets it to nil once the stages are read.
constexpr const char kEffectTable[] = "pp_effect";
constexpr const char kNoRegister[] = "#none";
constexpr const char kNoiseTexture[] = "textures/noise_norm.dds";
// The scene parameters' four post-processing curves.
constexpr int kPostCurve = 17;
// The bound keeps a grid affordable: 256 by 256 cells of 24 floats are 1,572,864 floats, 6 MiB for
// each target size.
constexpr int32_t kMaxSubdivision = 256;

// The state shared by loading, running and releasing. A stage refers to registers and predicates
// by index, so registers, names and stages belong to one load and are replaced together. The names
// run parallel to the registers: entry i of one describes entry i of the other.
struct PostEffect {
    std::vector<PostRegister> registers;
    std::vector<std::string> names;
    std::vector<PostStage> stages;
    uint32_t solidMarker = 0;
    std::vector<int32_t> pool;  // targets of earlier loads, kept for reuse
    // The predicates change on the logic thread and are read on the device thread.
    std::recursive_mutex predicateLock;
    // Maps a name to its position in predicateBits; both change together under predicateLock, and
    // positions stay fixed until the next load clears them.
    std::map<std::string, int32_t> predicateIndex;
    std::vector<bool> predicateBits;
    D3D9::IVertexDeclaration* declaration = nullptr;
    TextureId noise = -1;
    int32_t gridSubdivision = 1;
    // Vertex grids by target width and height, built on first use and dropped when the subdivision
    // changes.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<float>> grids;
};

// One instance for the process, made at the first call. It outlives an engine, which is why
// FreePostProcessing empties it by hand.
PostEffect& Effect() {
    static PostEffect effect;
    return effect;
}

// ---- loading ---------------------------------------------------------------------------------------

// Keys travel as values: a register or stage name is never spliced into code.
ScriptPath EffectPath(int32_t effect, std::initializer_list<ScriptKey> rest) {
    // Effects are numbered from 1 as in the script table, so EffectPath(2, {"registers"})
    // addresses pp_effect[2].registers.
    ScriptPath path{ScriptKey(kEffectTable), ScriptKey(effect)};
    path.insert(path.end(), rest.begin(), rest.end());
    return path;
}

// The length of the list at the path: the entries 1, 2, ... that are tables.
int32_t CountTables(IScriptReader& reader, ScriptPath path) {
    // The path is a copy whose last key is overwritten on each turn. Counting stops at the first
    // gap: with tables at 1, 2 and 4 the answer is 2.
    int32_t n = 0;
    path.emplace_back(int32_t(1));
    for (;; ++n) {
        path.back() = ScriptKey(n + 1);
        if (!reader.IsTable(path)) return n;
    }
}

int32_t PredicateIndex(PostEffect& e, const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(e.predicateLock);
    auto found = e.predicateIndex.find(name);
    if (found != e.predicateIndex.end()) return found->second;
    // A new name takes the next free position and starts false, so the stages that depend on it
    // are skipped until SetPostProcPredicate turns it on.
    const int32_t index = int32_t(e.predicateBits.size());
    e.predicateIndex.emplace(name, index);
    e.predicateBits.push_back(false);
    return index;
}

int32_t RegisterIndex(const PostEffect& e, const std::string& name) {
    // The word for no register is tested first and gets a code of its own, because Finish must
    // tell a deliberate none from a misspelt name.
    if (name == kNoRegister) return kPostRegisterNone;
    for (size_t i = 0; i < e.names.size(); ++i)
        if (e.names[i] == name) return int32_t(i);
    QAR_LOG(QAR::Cat::ZQ, "Unknown post-processing register %s!\n", name.c_str());
    return kPostRegisterUnknown;
}

// A stage draws into and resolves into render targets only: a texture or depth register there
// would have its texture id taken for a target index.
int32_t TargetRegisterIndex(const PostEffect& e, const std::string& name) {
    const int32_t index = RegisterIndex(e, name);
    // Negative codes pass through before the lookup, as they are no positions in the register
    // list.
    if (index < 0 || e.registers[size_t(index)].kind == PostRegisterKind::Target) return index;
    QAR_LOG(QAR::Cat::ZQ, "Post-processing register %s is no render target!\n", name.c_str());
    return kPostRegisterUnknown;
}

// A pooled target of that size and format, else a new one; -1 when none can be made.
int32_t CreatePostTarget(PostEffect& e, RenderDevice& device, uint32_t w, uint32_t h, D3D9::Format format) {
    // Size and format must both match exactly, since the stages take their texel sizes from the
    // target. The search runs from the newest entry, and the hit is overwritten by the last one,
    // so removal moves nothing else.
    for (size_t i = e.pool.size(); i-- > 0;) {
        const int32_t index = e.pool[i];
        uint32_t tw = 0, th = 0;
        if (device.GetRenderTargetSize(index, tw, th) && tw == w && th == h && device.GetRenderTargetFormat(index) == format) {
            e.pool[i] = e.pool.back();
            e.pool.pop_back();
            return index;
        }
    }
    RenderTargetDesc desc;
    desc.width = w;
    desc.height = h;
    desc.colourKind = TargetKind::Texture;
    // Stages draw flat grids, so the target gets no depth surface.
    desc.depthKind = TargetKind::None;
    desc.colourFormat = format;
    desc.depthFormat = D3D9::Format::D16;
    desc.antialiasing = 0;
    return device.CreateRenderTarget(desc);
}

// Every target of the chain but the screen's waits in the pool; tables and predicates go.
void ForgetChain(PostEffect& e, RenderDevice& device) {
    // Starts at 1 because register 0 is the screen's target, which the chain was given and did not
    // create. Registers of other kinds are skipped: their index is no target of the chain.
    for (size_t i = 1; i < e.registers.size(); ++i) {
        const PostRegister& r = e.registers[i];
        if (r.kind != PostRegisterKind::Target || r.index <= 0) continue;
        e.pool.push_back(r.index);
        device.SetRenderTargetName(r.index, QAR::StrID("pp_postproc"));
    }
    // The targets must be in the pool before this, as the registers hold the only record of their
    // indices.
    e.registers.clear();
    e.names.clear();
    e.stages.clear();
    e.solidMarker = 0;
    std::lock_guard<std::recursive_mutex> hold(e.predicateLock);
    // A reload therefore forgets the values too: a predicate that was true reads false until it is
    // set again.
    e.predicateIndex.clear();
    e.predicateBits.clear();
}

QAR::RCPtr<Shader> PostShader(const std::string& file) {
    QAR::RCPtr<Shader> shader;
    IShaderCache* cache = GetEngineShaderCache();
    // A missing cache, a failed lookup and an empty result all give a null pointer, which callers
    // take as no shader.
    if (!cache || !cache->GetShaderDefault(shader, QAR::StrID(file.c_str())) || !shader.Get()) return {};
    // Attached only when the shader has no data yet, so a second stage naming the same file reuses
    // the handles already there.
    if (!shader->GetShaderData()) shader->SetShaderData(new PostShaderData);
    return shader;
}

// Registers 0 to 3 and "pp_scene"; false when the scene copy cannot be had.
bool AddBuiltInRegisters(PostEffect& e, RenderDevice& device, int32_t screenTarget, uint32_t w, uint32_t h,
                         D3D9::Format format) {
    // The order is fixed: RunPostProcessing copies the scene into register 1, and Run treats
    // output 0 as the screen.
    e.names = {"#screen", "#scene", "#depth", "#linear_depth"};
    int32_t scene = -1;
    if (Vars::zq_TestPostProcAllocationFailure.Get() != 0) {
        // The switch resets itself, so it makes one load fail and the next allocates normally.
        Vars::zq_TestPostProcAllocationFailure.Set(0);
        Vars::zq_TestPostProcAllocationFailure.NotifyChanged();
        device.SetResourceFailure();
    } else {
        scene = CreatePostTarget(e, device, w, h, format);
    }
    e.registers = {{PostRegisterKind::Target, screenTarget},
                   {PostRegisterKind::Target, scene},
                   {PostRegisterKind::Depth, 0},
                   {PostRegisterKind::LinearDepth, -1}};
    if (scene >= 0) {
        device.SetRenderTargetName(scene, QAR::StrID("pp_scene"));
        return true;
    }
    QAR_LOG(QAR::Cat::ZQ,
            "Post processing: allocation of render target for the scene 'pp_scene' failed for resolution %d x %d\n",
            int(w), int(h));
    // Stages were cleared before and are not read after this failure, so RunPostProcessing finds
    // an empty chain and draws nothing.
    e.names.clear();
    return false;
}

// The script registers in the table's order; false, with the names dropped, when a target
// cannot be made.
bool AddScriptRegisters(PostEffect& e, IScriptReader& reader, RenderDevice& device, int32_t effect, uint32_t w,
                        uint32_t h, D3D9::Format format) {
    std::vector<std::string> keys;
    (void)reader.ListTableKeys(EffectPath(effect, {"registers"}), keys);  // none: no script registers
    // Script registers follow the four built-in ones, so the first has index 4. Each turn appends
    // one name and one register, or gives up, to keep the two lists in step.
    for (const std::string& name : keys) {
        e.names.push_back(name);
        const float size = reader.ReadFloat(EffectPath(effect, {"registers", name, "size"}), 0.0f);
        const int32_t sizeDiv = reader.ReadInt(EffectPath(effect, {"registers", name, "size_div"}), 0);
        // An entry without any size is a texture to load, not a target to draw into.
        if (size == 0 && sizeDiv == 0) {
            const std::string file = reader.ReadString(EffectPath(effect, {"registers", name, "texture"}), "");
            TextureManager* textures = TextureManager::Get();
            e.registers.push_back({PostRegisterKind::Texture, textures ? textures->LoadTexture(0, file.c_str()) : -1});
            continue;
        }
        uint32_t tw = 1, th = 1;
        // The size is relative to the screen target and limited to the device's largest texture;
        // the format falls back to the screen target's own.
        PostRegisterSize(w, h, size, sizeDiv, device.GetMaxTextureSize(), tw, th);
        const std::string formatName = reader.ReadString(EffectPath(effect, {"registers", name, "format"}), "");
        const int32_t index = CreatePostTarget(e, device, tw, th, PostFormatFromName(formatName, format));
        if (index < 0) {
            QAR_LOG(QAR::Cat::ZQ, "Post processing: RT allocation failed for '%s'\n", name.c_str());
            // The registers are kept although the names go: the targets already made are still
            // listed there, and the next load moves them to the pool.
            e.names.clear();
            return false;
        }
        device.SetRenderTargetName(index, QAR::StrID(("pp_" + name).c_str()));
        e.registers.push_back({PostRegisterKind::Target, index});
    }
    return true;
}

// Reads the stage entries in order and carries state between them: the shader last named and the
// predicate range still open. Read must therefore be called with rising j, once for each entry.
struct StageReader {
    PostEffect& e;
    IScriptReader& reader;
    int32_t effect;
    QAR::RCPtr<Shader> current;
    bool rangeOpen = false;
    int32_t range = -1;

    std::string Text(int32_t j, std::initializer_list<ScriptKey> keys) {
        ScriptPath path = EffectPath(effect, {"stages", j});
        path.insert(path.end(), keys.begin(), keys.end());
        return reader.ReadString(path, "");
    }

    void Read(int32_t j) {
        // Read before anything can end the entry, so an entry with only a shader adds no stage but
        // sets the shader for those after it. A shader that fails to load leaves the previous one
        // in force.
        const std::string shader = Text(j, {"shader"});
        if (!shader.empty()) {
            QAR::RCPtr<Shader> s = PostShader(shader);
            if (s.Get())
                current = s;
            else
                QAR_LOG(QAR::Cat::ZQ, "Invalid shader in post processing effect in stage %d - %s!\n", int(j - 1),
                        shader.c_str());
        }
        const std::string marker = Text(j, {"phase_marker"});
        if (!marker.empty()) {
            if (marker != "solid") QAR_LOG(QAR::Cat::ZQ, "Unsupported phase '%s' in post-processing specified!", marker.c_str());
            // The marker adds no stage; it records how many precede it. After two stages it is 2,
            // so stages 0 and 1 belong to phase 0 and the rest to phase 1.
            e.solidMarker = uint32_t(e.stages.size());
            return;
        }
        const std::string output = Text(j, {"output"});
        if (output.empty()) return;
        PostStage stage;
        stage.shader = current;
        stage.name = Text(j, {"name"});
        // The stage is kept even when this name is unknown or no target; Run then skips the
        // drawing for it.
        stage.output = TargetRegisterIndex(e, output);
        const std::string resolve = Text(j, {"resolve"});
        if (!resolve.empty()) stage.resolve = TargetRegisterIndex(e, resolve);
        for (int32_t k = 0; k < 4; ++k) {
            // Script lists count from 1 while the array counts from 0, so inputs[1] in the script
            // fills slot 0, bound to tex0.
            const std::string input = Text(j, {"inputs", k + 1});
            if (!input.empty()) stage.inputs[k] = RegisterIndex(e, input);
        }
        // Without a pass name the entry's place in the list picks the pass: entry 3 uses pass 2.
        // Entries that add no stage count as well.
        stage.pass = j - 1;
        const std::string pass = Text(j, {"pass"});
        if (!pass.empty() && current.Get()) {
            stage.pass = current->GetPassIndex(pass.c_str());
            if (stage.pass == -1)
                QAR_LOG(QAR::Cat::ZQ, "Unknown pass name for post-processing stage %d for shader %s - %s!\n", int(j - 1),
                        current->GetFile().c_str(), pass.c_str());
        }
        // Bit 0 makes RunPostProcessing leave this stage out while stereo is active.
        if (reader.ReadBool(EffectPath(effect, {"stages", j, "noStereo"}), false)) stage.flags |= 1;
        ReadPredicate(j, stage);
        e.stages.push_back(std::move(stage));
    }

    // Its own predicate, else an open range's (which this stage may close, or open).
    void ReadPredicate(int32_t j, PostStage& stage) {
        // A stage's own predicate wins and leaves an open range untouched; its beginPredicate and
        // endPredicate are then not looked at.
        const std::string predicate = Text(j, {"predicate"});
        if (!predicate.empty()) {
            stage.predicate = PredicateIndex(e, predicate);
        } else if (!rangeOpen) {
            const std::string begin = Text(j, {"beginPredicate"});
            if (begin.empty()) return;
            range = PredicateIndex(e, begin);
            rangeOpen = true;
            stage.predicate = range;
        } else {
            stage.predicate = range;
            // The closing stage still belongs to the range. With the begin on stage 3 and the end
            // on stage 5, stages 3, 4 and 5 share the predicate and stage 6 is free of it.
            if (!Text(j, {"endPredicate"}).empty()) rangeOpen = false;
        }
    }
};

// The first effect whose render path is the GPU class; 0 for none.
int32_t FindEffect(IScriptReader& reader) {
    const int32_t count = CountTables(reader, {kEffectTable});
    // The comparison is exact, so letter case matters in the script's renderpath.
    const std::string gpuClass = GetGpuClass().c_str();
    for (int32_t i = 1; i <= count; ++i)
        if (reader.ReadString(EffectPath(i, {"renderpath"}), "") == gpuClass) return i;
    return 0;
}

// ---- running ---------------------------------------------------------------------------------------

const std::vector<float>& Grid(PostEffect& e, uint32_t w, uint32_t h) {
    // Creates an empty entry for a new size, which is then filled. References into a map stay
    // valid when other sizes are added, so the caller may hold this one while it draws.
    std::vector<float>& grid = e.grids[{w, h}];
    if (grid.empty()) BuildPostGrid(w, h, e.gridSubdivision, grid);
    return grid;
}

void SetVector(Shader& shader, D3D9::EffectHandle handle, const D3D9::Vec4& value) {
    // A null handle means the effect has no such parameter; skipping it lets a shader declare only
    // the parameters it uses.
    if (handle && shader.GetEffect()) (void)ZQ_CHECK(shader.GetEffect()->SetVector(handle, value));
}

// An input's texture and its texel size: a texture register's from its texture, the others' from
// the target the register holds (the linear depth has the screen target's size).
D3D9::IBaseTexture* InputTexture(const PostRegister& r, RenderDevice& device, const PostFrame& frame, D3D9::Vec4& texel) {
    uint32_t w = 0, h = 0;
    D3D9::IBaseTexture* texture = nullptr;
    switch (r.kind) {
        case PostRegisterKind::Texture: {
            TextureManager* textures = TextureManager::Get();
            if (!textures) return nullptr;
            texture = textures->GetTexture(r.index);
            const TextureSize size = textures->GetTextureSize(r.index);
            // Negative sizes become 0 before the cast, which would otherwise turn them into huge
            // unsigned numbers.
            w = uint32_t(std::max(size.width, 0));
            h = uint32_t(std::max(size.height, 0));
            break;
        }
        case PostRegisterKind::Depth:
            texture = device.GetRenderTargetDepthTexture(r.index);
            (void)device.GetRenderTargetSize(r.index, w, h);
            break;
        case PostRegisterKind::LinearDepth:
            texture = frame.linearDepth;
            (void)device.GetRenderTargetSize(frame.screenTarget, w, h);
            break;
        default:
            texture = device.GetRenderTargetTexture(r.index);
            (void)device.GetRenderTargetSize(r.index, w, h);
            break;
    }
    // A 1024 by 512 input gives 1/1024 and 1/512; an unknown size gives 0 in place of a division
    // by zero.
    texel = {w ? 1.0f / float(w) : 0.0f, h ? 1.0f / float(h) : 0.0f, 0, 0};
    return texture;
}

D3D9::Vec4 CurveParams(const PostFrame& frame) {
    D3D9::Vec4 params{0, 0, 0, 0};
    if (!frame.scene) return params;
    // Held over all four reads, so the parameters come from one state of the scene's curves.
    std::lock_guard<std::recursive_mutex> hold(frame.scene->Lock());
    float* out[4] = {&params.x, &params.y, &params.z, &params.w};
    // The curves hold thousandths: a value of 1500 reaches the shader as 1.5.
    for (int i = 0; i < 4; ++i) *out[i] = float(QAR::RemapClamped(frame.scene->values[kPostCurve + i], frame.gameTime)) * 0.001f;
    return params;
}

// Runs the stages of one phase and keeps a shader begun across neighbouring stages that share it.
// The caller must call End after the last stage, or the last shader stays begun with its inputs
// bound.
struct StageRunner {
    PostEffect& e;
    RenderDevice& device;
    const PostFrame& frame;
    float time;
    D3D9::Vec4 params;
    Shader* current = nullptr;
    PostShaderData* currentData = nullptr;  // the current shader's, found once while it runs

    // The stage's shader begun; false when it has none.
    bool Begin(const PostStage& stage) {
        // The same shader as before needs no new begin; two stages without a shader also match
        // here, as null, and are refused.
        if (stage.shader.Get() == current) return current != nullptr;
        // The old shader is ended before current changes, because End works on the current one.
        End();
        current = stage.shader.Get();
        if (!current) return false;
        (void)current->BeginShader();
        current->CommitSceneParams();
        // Null when the shader carries data of another type; the stage is then drawn without its
        // inputs and parameters being set.
        currentData = dynamic_cast<PostShaderData*>(current->GetShaderData());
        if (currentData) SetVector(*current, currentData->params, params);
        return true;
    }

    void BindInputs(const PostStage& stage, PostShaderData& data) {
        for (int k = 0; k < 4; ++k) {
            // Unset and unknown inputs are skipped, so their texture parameter keeps what it held.
            if (stage.inputs[k] < 0 || size_t(stage.inputs[k]) >= e.registers.size()) continue;
            D3D9::Vec4 texel;
            D3D9::IBaseTexture* texture = InputTexture(e.registers[size_t(stage.inputs[k])], device, frame, texel);
            current->SetTexture(texture, data.tex[k]);
            SetVector(*current, data.texParams[k], texel);
        }
        if (data.noise && e.noise >= 0)
            if (TextureManager* textures = TextureManager::Get()) current->SetTexture(textures->GetTexture(e.noise), data.noise);
        if (data.sunBeams && frame.view) SetVector(*current, data.sunBeams, SunBeamsParams(*frame.view));
    }

    // The current shader ended with its inputs unbound: an effect holds what it is given, and a
    // target's texture kept by it would outlive the target's release before a device reset.
    void End() {
        if (!current) return;
        if (currentData) {
            for (D3D9::EffectHandle h : currentData->tex) current->SetTexture(nullptr, h);
            current->SetTexture(nullptr, currentData->noise);
        }
        current->EndShader();
    }

    void Run(const PostStage& stage) {
        // A stage without a shader is left out whole: it neither draws nor copies or resolves
        // anything.
        if (!Begin(stage)) return;
        PostShaderData* data = currentData;
        int32_t target = -1;
        if (stage.output >= 0 && size_t(stage.output) < e.registers.size()) {
            // The screen's index comes from the frame, not from the register stored at load.
            target = stage.output == 0 ? frame.screenTarget : e.registers[size_t(stage.output)].index;
            uint32_t w = 0, h = 0;
            (void)device.GetRenderTargetSize(target, w, h);
            if (data) {
                // The shader gets the output's width and height in pixels and the time in seconds,
                // which runs from 0 up to 10.
                SetVector(*current, data->data, {float(w), float(h), time, 0});
                BindInputs(stage, *data);
            }
            Draw(stage, target, Grid(e, w, h));
        }
        Finish(stage, target);
    }

    void Draw(const PostStage& stage, int32_t target, const std::vector<float>& grid) {
        device.SelectRenderTarget(target, false);
        // An index outside the shader's passes, such as -1 from an unknown pass name, must not
        // reach BeginPass; the grid is then drawn with no pass begun.
        const bool pass = stage.pass >= 0 && stage.pass < current->GetPassCount();
        if (pass) current->BeginPass(stage.pass);
        // Needed because BindInputs may have set parameters since the shader began, and the draw
        // must see them.
        current->CommitChanges();
        if (D3D9::IDevice* d = device.GetDevice()) {
            // Four floats make a vertex of 16 bytes and three vertices a triangle, hence the
            // division by 12: an undivided grid of 24 floats is 2 triangles.
            if (e.declaration) (void)ZQ_CHECK(d->SetVertexDeclaration(e.declaration));
            (void)ZQ_CHECK(d->DrawPrimitiveUP(D3D9::PrimitiveType::TriangleList, uint32_t(grid.size() / 12), grid.data(), 16));
        }
        if (pass) current->EndPass();
    }

    // The output copied into the resolve register's target, or the target resolved in place.
    void Finish(const PostStage& stage, int32_t target) {
        // A resolve of "#none" leaves the output as drawn, with no copy and no resolve.
        if (stage.resolve == kPostRegisterNone) return;
        if (stage.resolve >= 0 && size_t(stage.resolve) < e.registers.size()) {
            const int32_t into = e.registers[size_t(stage.resolve)].index;
            // Copying a target onto itself is avoided; resolving in place serves that case.
            if (into != target)
                device.CopyCurrentToTarget(into);
            else
                device.ResolveRenderTarget(target, 1);
            return;
        }
        device.ResolveRenderTarget(target, 1);
    }
};

bool PredicateOff(PostEffect& e, int32_t predicate) {
    // A negative index stands for no condition, so the stage runs.
    if (predicate < 0) return false;
    std::lock_guard<std::recursive_mutex> hold(e.predicateLock);
    // An index past the end counts as off, which covers a list of bits that has been cleared.
    return size_t(predicate) >= e.predicateBits.size() || !e.predicateBits[size_t(predicate)];
}

}  // namespace

// ---- the rules -------------------------------------------------------------------------------------

D3D9::Format PostFormatFromName(const std::string& name, D3D9::Format fallback) {
    using D3D9::Format;
    // Names match without regard to case. The entry l8 gives the four-channel A8R8G8B8, and an
    // empty or unlisted name gives the fallback.
    static const std::pair<const char*, Format> kFormats[] = {
        {"a4r4g4b4", Format::A4R4G4B4}, {"r5g6b5", Format::R5G6B5},     {"a8r8g8b8", Format::A8R8G8B8},
        {"r32f", Format::R32F},         {"a32b32g32r32f", Format::A32B32G32R32F}, {"r16f", Format::R16F},
        {"a16b16g16r16f", Format::A16B16G16R16F}, {"l8", Format::A8R8G8B8},
    };
    for (const auto& [text, format] : kFormats)
        if (strcasecmp(name.c_str(), text) == 0) return format;
    return fallback;
}

// The share is clamped before it becomes an integer: a factor of 1e12 is beyond any int.
void PostRegisterSize(uint32_t w, uint32_t h, float size, int32_t sizeDiv, uint32_t limit, uint32_t& outW,
                      uint32_t& outH) {
    const double top = double(std::max<uint32_t>(limit, 1));
    auto side = [&](uint32_t screen) {
        // A divisor wins over a factor when both are given. For a width of 1366, a divisor of 4
        // gives 341 and a factor of 0.5 gives 683. The division is done in 64 bits, so the
        // unsigned width keeps its value beside a negative divisor.
        const double share = sizeDiv != 0 ? double(int64_t(screen) / sizeDiv) : std::trunc(double(screen) * double(size));
        // Written as a negated test because a comparison with NaN is false; tiny and negative
        // shares also end as a side of 1.
        if (!(share >= 1)) return 1u;  // also NaN
        return uint32_t(std::min(share, top));
    };
    outW = side(w);
    outH = side(h);
}

void BuildPostGrid(uint32_t w, uint32_t h, int32_t subdivision, std::vector<float>& out) {
    const int32_t c = std::clamp(subdivision, 1, kMaxSubdivision);
    const float fw = float(std::max<uint32_t>(w, 1)), fh = float(std::max<uint32_t>(h, 1)), fc = float(c);
    // Clip space spans 2 across w pixels, so 1/w is half a pixel. The shift lines texels up with
    // Direct3D 9's pixel centres. With w 1024 and one cell, x runs from about -1.00098 to 0.99902.
    auto x = [&](int32_t k) { return float(k) * 2.0f / fc - 1.0f - 1.0f / fw; };
    // Row 0 is the top, where clip y is +1 and the texture's v is 0; the half pixel therefore has
    // the opposite sign to that of x.
    auto y = [&](int32_t r) { return 1.0f + 1.0f / fh - float(r) * 2.0f / fc; };
    auto put = [&](int32_t k, int32_t r) { out.insert(out.end(), {x(k), y(r), float(k) / fc, float(r) / fc}); };
    out.clear();
    // Two triangles a cell, six vertices of four floats: 24 floats.
    out.reserve(size_t(c) * size_t(c) * 24);
    for (int32_t r = 0; r < c; ++r)
        for (int32_t k = 0; k < c; ++k) {
            // The second triangle repeats the two shared corners, since the list is drawn without
            // an index buffer.
            put(k, r);
            put(k + 1, r);
            put(k, r + 1);
            put(k, r + 1);
            put(k + 1, r);
            put(k + 1, r + 1);
        }
}

D3D9::Vec4 SunBeamsParams(ShaderParams& params) {
    const D3D9::Vec4& d = params.GetVector(ShaderVector::SunDirWorld);
    // The x of -20 lies far outside the 0 to 1 range of the screen, so a shader can tell that
    // there is no sun position.
    const D3D9::Vec4 hidden{-20, 0, 0, 1};
    if (d.z > 0.2f) return hidden;
    // A point far against the light's direction stands in for the sun and is projected like any
    // other point of the world.
    const D3D9::Vec4 p =
        D3D9::Vec4Transform({-2000 * d.x, -2000 * d.y, -2000 * d.z, -2000 * d.w}, params.GetMatrix(ShaderMatrix::ViewProjection));
    if (p.w == 0) return hidden;  // no screen position to divide out
    // Maps clip -1 to 1 onto texture 0 to 1 with y turned over: a point at the centre gives 0.5
    // and 0.5.
    return {(p.x / p.w + 1) * 0.5f, (1 - p.y / p.w) * 0.5f, p.z, 1};
}

void PostShaderData::Bind(Shader* shader) {
    D3D9::IEffect* fx = shader ? shader->GetEffect() : nullptr;
    // Without a shader or effect every handle becomes null, so a repeated Bind leaves no handle of
    // an earlier effect behind.
    const auto find = [fx](const char* name) { return fx ? fx->GetParameterByName({}, name) : D3D9::EffectHandle{}; };
    params = find("params");
    data = find("data");
    noise = find("noise_norm");
    sunBeams = find("SunBeamsParams");
    static const char* const kTex[4] = {"tex0", "tex1", "tex2", "tex3"};
    static const char* const kTexParams[4] = {"TexParams0", "TexParams1", "TexParams2", "TexParams3"};
    for (int k = 0; k < 4; ++k) {
        tex[k] = find(kTex[k]);
        texParams[k] = find(kTexParams[k]);
    }
}

// ---- the chain -------------------------------------------------------------------------------------

bool LoadPostProcessing(const char* file, RenderDevice& device, int32_t screenTarget) {
    // The description is script code. This runs on the device thread, which the game lock's holder
    // may be waiting for: the lock is only tried (asking its holder for a turn).
    QAR::GameLockTryScope gameLock;
    // False means that nothing was touched: the earlier chain still stands and the load can be
    // tried again. Every later return is true, even when no chain results.
    if (!gameLock.Held()) return false;
    PostEffect& e = Effect();
    uint32_t w = 0, h = 0;
    (void)device.GetRenderTargetSize(screenTarget, w, h);
    const D3D9::Format format = device.GetRenderTargetFormat(screenTarget);
    // Comes before the new registers are made, so that their allocation can take the old chain's
    // targets from the pool.
    ForgetChain(e, device);
    IScriptReader* reader = GetScriptReader();
    if (!reader) return true;
    (void)reader->RunFile(file);  // a failed file leaves no table and so no chain
    const int32_t effect = FindEffect(*reader);
    if (effect == 0) return true;
    // The first entry must have an output, otherwise the effect counts as having no chain and no
    // targets are allocated for it.
    if (reader->ReadString(EffectPath(effect, {"stages", 1, "output"}), "").empty()) return true;
    if (!AddBuiltInRegisters(e, device, screenTarget, w, h, format)) return true;
    if (!AddScriptRegisters(e, *reader, device, effect, w, h, format)) return true;
    // Registers must be complete by now, because stages resolve register names to indices as they
    // are read.
    StageReader stages{e, *reader, effect, {}};
    const std::string fxfile = reader->ReadString(EffectPath(effect, {"fxfile"}), "");
    // The effect's own file is the starting shader for stages read before any names one.
    if (!fxfile.empty()) stages.current = PostShader("shaders/" + fxfile);
    const int32_t count = CountTables(*reader, EffectPath(effect, {"stages"}));
    for (int32_t j = 1; j <= count; ++j) stages.Read(j);
    (void)reader->RunCode("pp_effect = nil;");
    return true;
}

void RunPostProcessing(int32_t phase, RenderDevice& device, const PostFrame& frame) {
    PostEffect& e = Effect();
    const int32_t subdivision = std::clamp(Vars::zq_PostProcSubdivison.Get(), 1, kMaxSubdivision);
    if (subdivision != e.gridSubdivision) {
        // The cache is keyed by size alone, so grids of the old subdivision would be taken for
        // current ones.
        e.grids.clear();
        e.gridSubdivision = subdivision;
    }
    // After ReleasePostProcessingTargets the stages remain but the registers are gone; the count
    // keeps such a chain from running until it is loaded again.
    if (Vars::zq_EnablePostprocess.Get() == 0 || Vars::zq_Wireframe.Get() != 0 || e.stages.empty() ||
        e.registers.size() < 4)
        return;
    const uint32_t count = uint32_t(e.stages.size()), marker = std::min(e.solidMarker, count);
    uint32_t begin = 0, end = count;
    if (Vars::zq_PostProcPhases.Get() == 0) {
        // With phases switched off the whole chain runs in the call for phase 1.
        if (phase != 1) return;
    } else {
        // Five stages with the marker at 2 run 0 and 1 in phase 0, then 2 to 4 in phase 1. Without
        // a marker phase 0 is empty and phase 1 has them all.
        begin = phase == 0 ? 0 : marker;
        end = phase == 0 ? marker : count;
    }
    if (begin >= end) return;
    // Keeps the time small enough for a float to resolve milliseconds. A game time of 123456 gives
    // 3.456; a negative one is wrapped, so -1 gives 9.999.
    const int32_t ms = frame.gameTime % 10000;
    StageRunner runner{e, device, frame, float(ms < 0 ? ms + 10000 : ms) * 0.001f, CurveParams(frame)};
    if (frame.screenTarget != 0) device.ResolveRenderTarget(frame.screenTarget, 3);
    // Done at the start of each phase that has stages, so "#scene" shows the picture as it stood
    // then, not what the phase's own stages draw later.
    device.CopyCurrentToTarget(e.registers[1].index);
    const bool stereo = device.IsStereoActive();
    for (uint32_t i = begin; i < end; ++i) {
        const PostStage& stage = e.stages[i];
        if (PredicateOff(e, stage.predicate) || (stereo && (stage.flags & 1))) continue;
        runner.Run(stage);
    }
    runner.End();
    // Depth testing is on for whatever is drawn next, whichever state the stages' passes set.
    device.SetRenderState(D3D9::RenderState::ZEnable, 1);
}

void ReleasePostProcessingTargets(RenderDevice& device) {
    PostEffect& e = Effect();
    for (size_t i = 1; i < e.registers.size(); ++i)
        if (e.registers[i].kind == PostRegisterKind::Target && e.registers[i].index > 0)
            device.ReleaseRenderTarget(e.registers[i].index);
    // The pool's targets would otherwise stay in the device's table with nobody to reuse them.
    for (int32_t index : e.pool) device.ReleaseRenderTarget(index);
    // Forgetting the indices matters as much as releasing the targets: a later load would
    // otherwise put released ones into the pool.
    e.registers.clear();
    e.pool.clear();
}

void FreePostProcessing(RenderDevice* device) {
    PostEffect& e = Effect();
    if (e.declaration) e.declaration->Release();
    e.declaration = nullptr;
    e.stages.clear();
    if (device) {
        // The device is moved off a pooled target before any is released, so that none is released
        // while selected.
        for (int32_t index : e.pool)
            if (device->GetCurrentRenderTarget() == index) device->SelectRenderTarget(0, true);
        for (int32_t index : e.pool) device->ReleaseRenderTarget(index);
    }
    e.pool.clear();
    // The next engine's device has tables of its own.
    e.registers.clear();
    e.names.clear();
    e.grids.clear();
    // Texture ids belong to the texture manager of their time; -1 keeps BindInputs from using the
    // old one until InitPostProcessing runs again.
    e.noise = -1;
}

void InitPostProcessing(RenderDevice& device) {
    PostEffect& e = Effect();
    if (!e.declaration && device.GetDevice()) {
        // Must match what BuildPostGrid writes and the stride Draw passes: position at byte 0,
        // texture coordinate at byte 8, 16 bytes in all.
        const D3D9::VertexElement elements[] = {{0, 0, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::Position, 0},
                                                {0, 8, D3D9::DeclType::Float2, 0, D3D9::DeclUsage::TexCoord, 0},
                                                D3D9::kDeclEnd};
        if (D3D9::Failed(ZQ_CHECK(device.GetDevice()->CreateVertexDeclaration(elements, e.declaration)))) {
            e.declaration = nullptr;
            ReportUnsupportedVideoCard();
        }
    }
    TextureManager* textures = TextureManager::Get();
    // Looked up on each call, unlike the declaration; -1 only means that the stages get no noise
    // texture.
    e.noise = textures ? textures->LoadTextureIfExists(kNoiseTexture, 0) : -1;
}

bool GetPostProcPredicate(const std::string& name) {
    PostEffect& e = Effect();
    std::lock_guard<std::recursive_mutex> hold(e.predicateLock);
    auto found = e.predicateIndex.find(name);
    // An unknown name reads as false and, unlike in SetPostProcPredicate, is not added.
    return found != e.predicateIndex.end() && e.predicateBits[size_t(found->second)];
}

void SetPostProcPredicate(const std::string& name, bool value) {
    PostEffect& e = Effect();
    // PredicateIndex takes the same lock again, which the recursive mutex allows. Holding it here
    // keeps the index valid until the bit is written, even if another thread reloads the chain.
    std::lock_guard<std::recursive_mutex> hold(e.predicateLock);
    e.predicateBits[size_t(PredicateIndex(e, name))] = value;
}

// These accessors return the live lists without a lock; the next load or release changes their
// contents, so copy what must last.
const std::vector<PostRegister>& GetPostRegisters() { return Effect().registers; }
const std::vector<std::string>& GetPostRegisterNames() { return Effect().names; }
const std::vector<PostStage>& GetPostStages() { return Effect().stages; }
uint32_t GetPostSolidMarker() { return Effect().solidMarker; }
size_t GetPostTargetPoolSize() { return Effect().pool.size(); }

}  // namespace ZQ
