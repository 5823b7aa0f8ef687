// Roads: the 20-byte road vertices, positions 16-bit in centimetres from the road's origin (World
// scales them to metres and carries the origin), texture coordinates x 1000 (u along the road, v
// across it). The surface lies on the ground, so it is lit as ground facing up and lifted by a few
// centimetres to stay above the terrain it was sampled from. Into fog like the other objects.
float4x4 World;
float4x4 WorldViewProjection;
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 EyePosWorld;
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
texture DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Clamp;
};

vertex_shader RoadVS {
    out vec2 uv;
    out float fog;
    void main() {
        vec4 local = vec4(inPosition.xyz + vec3(0.0, 0.0, 5.0), 1.0);
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
        uv = inTexCoord0.xy / 1000.0;
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader RoadPS {
    in vec2 uv;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
        float sun = saturate(-SunDirWorld.z * 0.75 + 0.25);
        vec3 lit = texel.rgb * (SkyColor.rgb + SunColor.rgb * sun);
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), 1.0);
    }
}

technique Lit {
    pass P0 {
        VertexShader = RoadVS;
        PixelShader = RoadPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
}
