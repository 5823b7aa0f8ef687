// Static meshes: 16-bit vertices unpacked here (positions x 300, texture coordinates x 5000,
// tangent frames x 1000). Without NORMALMAP the vertices are the 24-byte layout (position, normal
// as a colour, uv, sway); with it the 32-byte tangent-frame layout (position with sway x, uv,
// tangent, tangent-frame vector with sway y), whose normal is the cross of tangent and frame, bent
// by the normal map. Lit like the other objects: the sun over the sky's ambient colour, into fog.
// The instanced variant (MAX_INST, drawn from the instance stream) takes each instance's world
// matrix's columns from TEXCOORD7, 6 and 5 and its "TexOffset" from TEXCOORD4.x.
#ifdef MAX_INST
int InstancesSupported = MAX_INST;
float4x4 ViewProjection;
#else
float4x4 World;
float4x4 WorldViewProjection;
#endif
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 EyePosWorld;
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
#ifndef MAX_INST
float TexOffset = 0;
#endif
texture DiffuseMap;
texture NormalMap;
int AlphaReference = 128;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

sampler2D NormalSampler = sampler_state {
    Texture = <NormalMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

vertex_shader StaticMeshVS {
    out vec3 normal;
    out vec3 tangent;
    out vec3 frame;
    out vec2 uv;
    out float fog;
    void main() {
        vec4 local = vec4(inPosition.xyz / 300.0, 1.0);
#ifdef MAX_INST
        vec4 world = vec4(dot(inTexCoord7, local), dot(inTexCoord6, local), dot(inTexCoord5, local), 1.0);
        gl_Position = ViewProjection * world;
#define PLACED(v) vec3(dot(inTexCoord7.xyz, (v)), dot(inTexCoord6.xyz, (v)), dot(inTexCoord5.xyz, (v)))
        float texOffset = inTexCoord4.x;
#else
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
#define PLACED(v) (World * vec4((v), 0.0)).xyz
        float texOffset = TexOffset;
#endif
#ifdef NORMALMAP
        tangent = PLACED(inTexCoord1.xyz / 1000.0);
        frame = PLACED(inTexCoord2.xyz / 1000.0);
        normal = cross(tangent, frame) * sign(inTexCoord1.w);
#else
        normal = PLACED(inColor0.rgb * 2.0 - 1.0);
        tangent = vec3(1.0, 0.0, 0.0);
        frame = vec3(0.0, 1.0, 0.0);
#endif
        uv = inTexCoord0.xy / 5000.0 + vec2(texOffset, 0.0);
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader StaticMeshPS {
    in vec3 normal;
    in vec3 tangent;
    in vec3 frame;
    in vec2 uv;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
        vec3 n = normalize(normal);
#ifdef NORMALMAP
        vec3 bump = texture(NormalSampler, uv).rgb * 2.0 - 1.0;
        n = normalize(normalize(tangent) * bump.x + normalize(frame) * bump.y + n * bump.z);
#endif
        float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.75 + 0.25);
        vec3 lit = texel.rgb * (SkyColor.rgb + SunColor.rgb * sun);
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), texel.a);
    }
}

technique Lit {
    pass P0 {
        VertexShader = StaticMeshVS;
        PixelShader = StaticMeshPS;
        Sampler[0] = <DiffuseSampler>;
        Sampler[1] = <NormalSampler>;
        CullMode = CCW;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
        AlphaTestEnable = True;
        AlphaFunc = GreaterEqual;
        AlphaRef = <AlphaReference>;
    }
}
