// Static meshes: 16-bit vertices unpacked here (positions x 300, texture coordinates x 5000,
// tangent frames x 1000). Without NORMALMAP the vertices are the 24-byte layout (position, normal
// as a colour, uv, sway); with it the 32-byte tangent-frame layout (position with sway x, uv,
// tangent, tangent-frame vector with sway y), whose normal is the cross of tangent and frame, bent
// by the normal map. Lit like the other objects: the sun over the sky's ambient colour, into fog.
float4x4 World;
float4x4 WorldViewProjection;
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 EyePosWorld;
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
float TexOffset = 0;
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
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
#ifdef NORMALMAP
        tangent = (World * vec4(inTexCoord1.xyz / 1000.0, 0.0)).xyz;
        frame = (World * vec4(inTexCoord2.xyz / 1000.0, 0.0)).xyz;
        normal = cross(tangent, frame) * sign(inTexCoord1.w);
#else
        normal = (World * vec4(inColor0.rgb * 2.0 - 1.0, 0.0)).xyz;
        tangent = vec3(1.0, 0.0, 0.0);
        frame = vec3(0.0, 1.0, 0.0);
#endif
        uv = inTexCoord0.xy / 5000.0 + vec2(TexOffset, 0.0);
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
