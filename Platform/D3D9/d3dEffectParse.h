// The effect compiler's second stage: reads the preprocessed lines of an effect into its
// description. The language:
//   parameters   [uniform] type name[n] : SEMANTIC <type a = value; ...> = value;
//                type: bool, int, float (with N or RxC: float4, float4x4), string, texture,
//                sampler, sampler2D, samplerCUBE; a sampler's value is sampler_state { State = v; }
//   stages       vertex_shader Name { code }   pixel_shader Name { code }   (code kept as text)
//   techniques   technique Name { pass Name { State[i] = value; ... } ... }
// A state's value is a number, true or false, the state's own value name (CCW, LessEqual,
// SrcAlpha, Linear, Wrap ...) or a parameter <P>, read each time the pass is applied. Shaders are
// bound with VertexShader = Name; (or NULL), textures with Texture[i] = <T>, samplers with
// Sampler[i] = <S>. Names of states and values are matched without regard to case.
#pragma once

#include "Platform/D3D9/d3dEffectData.h"
#include "Platform/D3D9/d3dEffectSource.h"

namespace D3D9 {

bool ParseEffect(const PreprocessedSource& source, EffectData& out, EffectMessages& messages);

// Whether the state takes a float (its bits are the float's), as depth bias and LOD bias do.
bool IsFloatState(StateTarget target, uint32_t state);

}  // namespace D3D9
