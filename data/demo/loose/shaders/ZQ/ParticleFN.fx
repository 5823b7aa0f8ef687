// Oriented particles. The vertex holds one corner of the quad quantised into its op's box
// (WorldViewProjection scales it back), the colour, the frame's texture coordinates x 180 and the
// quad's facing vector packed as bytes (z in the fourth position value, x and y in the last two
// bytes). Variants: SOFT fades where the particle meets the scene's linear depth, ADDITIVE keeps
// fog out, NORMALMAP lights the quad by its normal map, VIEWDEPENDENTOPACITY fades quads seen
// edge-on.
float4x4 WorldViewProjection;
float4x4 WorldView;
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

vertex_shader ParticleFNVS {
    out vec4 colour;
    out vec2 uv;
    out vec4 clip;
    out vec3 facing;
    out float viewDepth;
    out float fog;
    void main() {
        vec4 local = vec4(inPosition.xyz, 1.0);
        vec4 view = WorldView * local;
        clip = WorldViewProjection * local;
        gl_Position = clip;
        viewDepth = view.z;
        facing = vec3(inTexCoord0.z, inTexCoord0.w, inPosition.w) / 127.5 - 1.0;
        uv = DiffuseRemap.xy + inTexCoord0.xy / 180.0 * (DiffuseRemap.zw - DiffuseRemap.xy);
        colour = inColor0 * ColorModifier;
#ifdef VIEWDEPENDENTOPACITY
        vec3 towardEye = normalize((WorldView * vec4(facing, 0.0)).xyz);
        colour.a *= abs(towardEye.z);
#endif
        fog = saturate(view.z * FogCoef.x + FogCoef.y);
    }
}

pixel_shader ParticleFNPS {
    in vec4 colour;
    in vec2 uv;
    in vec4 clip;
    in vec3 facing;
    in float viewDepth;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv) * colour;
#ifdef NORMALMAP
        vec3 bump = texture(NormalSampler, uv).rgb * 2.0 - 1.0;
        vec3 n = normalize(normalize(facing) + bump * 0.5);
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
        VertexShader = ParticleFNVS;
        PixelShader = ParticleFNPS;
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
