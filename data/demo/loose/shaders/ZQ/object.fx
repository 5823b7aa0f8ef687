// Lit objects: the diffuse texture lit by the sun (a wrapped Lambert term, so that the side away
// from it keeps some shape) over the sky's ambient colour, faded into the fog by distance. Texels
// whose alpha falls below the reference are cut by the alpha test, for leaves and fences.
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
int AlphaReference = 128;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

vertex_shader ObjectVS {
    out vec3 normal;
    out vec2 uv;
    out float fog;
    void main() {
        vec4 world = World * inPosition;
        gl_Position = WorldViewProjection * inPosition;
        normal = (World * vec4(inNormal.xyz, 0.0)).xyz;
        uv = inTexCoord0.xy;
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader ObjectPS {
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
        VertexShader = ObjectVS;
        PixelShader = ObjectPS;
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
