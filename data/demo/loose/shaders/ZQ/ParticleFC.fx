// Camera-facing particles. The vertex holds the particle's centre quantised into its op's box
// (WorldView scales it back), the corner offsets 128 +/- 126 x size / MaxParticleSize in the
// fourth position value and the last byte, the colour, the frame's texture coordinates x 180 and
// the rotation in 256ths of a turn. The quad opens in view space around the centre.
// Variants: SOFT fades where the particle meets the scene's linear depth, ADDITIVE keeps fog out,
// NORMALMAP lights the quad by its normal map (a camera-facing quad is never seen edge-on, so
// VIEWDEPENDENTOPACITY changes nothing here).
float4x4 WorldView;
float4x4 Projection;
float MaxParticleSize = 1;
float Softness = 0.25;
float4 DiffuseRemap = {0, 0, 1, 1};
float4 NormalRemap = {0, 0, 1, 1};
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 FogColor = {0.6, 0.65, 0.7, 1};
float4 FogCoef = {0, 1, 0, 1};
float4 ColorModifier = {1, 1, 1, 1};
texture DiffuseMap;
texture NormalMap;
texture LinearDepthMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D NormalSampler = sampler_state {
    Texture = <NormalMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D DepthSampler = sampler_state {
    Texture = <LinearDepthMap>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader ParticleFCVS {
    out vec4 colour;
    out vec2 uv;
    out vec4 clip;
    out float viewDepth;
    out float fog;
    void main() {
        vec4 view = WorldView * vec4(inPosition.xyz, 1.0);
        vec2 corner = (vec2(inPosition.w, inTexCoord0.w) - 128.0) / 126.0 * MaxParticleSize;
        float angle = inTexCoord0.z * (6.2831853 / 255.0);
        float c = cos(angle);
        float s = sin(angle);
        view.xy += vec2(corner.x * c - corner.y * s, corner.x * s + corner.y * c);
        clip = Projection * view;
        gl_Position = clip;
        viewDepth = view.z;
        uv = DiffuseRemap.xy + inTexCoord0.xy / 180.0 * (DiffuseRemap.zw - DiffuseRemap.xy);
        colour = inColor0 * ColorModifier;
        fog = saturate(view.z * FogCoef.x + FogCoef.y);
    }
}

pixel_shader ParticleFCPS {
    in vec4 colour;
    in vec2 uv;
    in vec4 clip;
    in float viewDepth;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv) * colour;
#ifdef NORMALMAP
        vec3 n = texture(NormalSampler, uv).rgb * 2.0 - 1.0;
        float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.5 + 0.5);
        texel.rgb *= SkyColor.rgb + SunColor.rgb * sun;
#endif
#ifdef SOFT
        vec2 screen = vec2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);
        float scene = texture(DepthSampler, screen).r;
        texel.a *= saturate((scene - viewDepth) * Softness);
#endif
#ifdef ADDITIVE
        outColor0 = vec4(texel.rgb * fog, texel.a);
#else
        outColor0 = vec4(lerp(FogColor.rgb, texel.rgb, fog), texel.a);
#endif
    }
}

technique Particle {
    pass P0 {
        VertexShader = ParticleFCVS;
        PixelShader = ParticleFCPS;
        Sampler[0] = <DiffuseSampler>;
        Sampler[1] = <NormalSampler>;
        Sampler[2] = <DepthSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        AlphaTestEnable = True;
        AlphaFunc = Greater;
    }
}
