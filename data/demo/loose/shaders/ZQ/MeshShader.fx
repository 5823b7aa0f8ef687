// Run-time meshes: positions are 16-bit integers. A rigid mesh's World already holds its
// dequantisation; a skinned one (BONES1 .. BONES4) is unpacked here by UnpackCoef (centre, step)
// and moved by the bones of its draw, three rows each in Skeleton, before World places it. The
// vertex format arrives as V<name>: texture coordinates x 4000, a normal as a colour, or for the
// tangent-space formats a tangent and a binormal whose cross is the normal. Lit like the other
// objects: the sun over the sky's ambient colour, into fog. The instanced variant (MAX_INST, drawn
// from the instance stream) takes each instance's placement from the stream, the world matrix's
// columns as TEXCOORD7, 6 and 5, and a skinned instance's bones from its share of Skeleton,
// SkeletonStride rows after the instance before it.
#if defined(VTSUVS) || defined(VTSUV2) || defined(VTSUV2S) || defined(VTSUV3S) || defined(VSKINTSUVS) || defined(VSKINTSUV2)
#define TANGENT_FRAME 1
#endif
#if defined(BONES4)
#define BONES_PER_VERTEX 4
#elif defined(BONES3)
#define BONES_PER_VERTEX 3
#elif defined(BONES2)
#define BONES_PER_VERTEX 2
#elif defined(BONES1)
#define BONES_PER_VERTEX 1
#endif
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
texture DiffuseMap;
int AlphaReference = 128;
#ifdef BONES_PER_VERTEX
float4 UnpackCoef = {0, 0, 0, 1};
#ifdef MAX_INST
float4 Skeleton[672];
float SkeletonStride = 0;
#else
float4 Skeleton[192];
#endif
#endif

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

vertex_shader MeshVS {
    out vec3 normal;
    out vec2 uv;
    out float fog;
    void main() {
#ifdef TANGENT_FRAME
#if defined(VTSUV2)
        vec3 t = (inColor0.xyz * 255.0 - 128.0) / 110.0;
        vec3 b = (inColor1.xyz * 255.0 - 128.0) / 110.0;
#else
        vec3 t = inColor0.xyz * (255.0 / 127.0) - 1.0;
        vec3 b = inColor1.xyz * (255.0 / 127.0) - 1.0;
#endif
        vec3 n = cross(t, b) * (inColor0.w > 0.5 ? 1.0 : -1.0);
#else
        vec3 n = inColor0.xyz * (255.0 / 127.0) - 1.0;
#endif
#ifdef BONES_PER_VERTEX
        vec4 stored = vec4(inPosition.xyz * UnpackCoef.w + UnpackCoef.xyz, 1.0);
        vec3 p = vec3(0.0);
        vec3 bent = vec3(0.0);
        float total = 0.0;
#ifdef MAX_INST
        int first = gl_InstanceID * int(SkeletonStride + 0.5);
#else
        int first = 0;
#endif
        for (int k = 0; k < BONES_PER_VERTEX; ++k) {
            int row = first + int(inBlendIndices[k] * 255.0 + 0.5);
            float w = inBlendWeight[k];
            vec4 r0 = Skeleton[row], r1 = Skeleton[row + 1], r2 = Skeleton[row + 2];
            p += w * vec3(dot(r0, stored), dot(r1, stored), dot(r2, stored));
            bent += w * vec3(dot(r0.xyz, n), dot(r1.xyz, n), dot(r2.xyz, n));
            total += w;
        }
        vec4 local = vec4(p / max(total, 0.0001), 1.0);
        n = bent;
#else
        vec4 local = vec4(inPosition.xyz, 1.0);
#endif
#ifdef MAX_INST
        vec4 world = vec4(dot(inTexCoord7, local), dot(inTexCoord6, local), dot(inTexCoord5, local), 1.0);
        gl_Position = ViewProjection * world;
        normal = vec3(dot(inTexCoord7.xyz, n), dot(inTexCoord6.xyz, n), dot(inTexCoord5.xyz, n));
#else
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
        normal = (World * vec4(n, 0.0)).xyz;
#endif
        uv = inTexCoord0.xy / 4000.0;
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader MeshPS {
    in vec3 normal;
    in vec2 uv;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
        float sun = saturate(dot(normalize(normal), -SunDirWorld.xyz) * 0.75 + 0.25);
        vec3 lit = texel.rgb * (SkyColor.rgb + SunColor.rgb * sun);
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), texel.a);
    }
}

technique Lit {
    pass P0 {
        VertexShader = MeshVS;
        PixelShader = MeshPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = CCW;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
        AlphaTestEnable = True;
        AlphaFunc = GreaterEqual;
        AlphaRef = <AlphaReference>;
    }
}
