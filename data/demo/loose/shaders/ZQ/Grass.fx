// Grass: the 24-byte baked vertices of a grass block. Positions are 16-bit in the block's frame
// (x 300), turned back into metres by World; the sway bytes (a, b) of a vertex, 128 at rest, carry
// sin and cos of its place in the wind pattern times its height, and WindPhase turns them into a
// sideways offset. The tint percentages ride in the spare bytes, the terrain shade in w (1: none).
// Grass fades out over the squared distance between GrassCoef's range ends.
float4x4 World;
float4x4 WorldViewProjection;
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 EyePosWorld;
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
float4 UnpackCoef = {0, 0, 0, 1};
float4 ColorModifier = {1, 1, 1, 1};
float4 GrassCoef = {0, 0, 0, 0};
float4 WindPhase = {0, 0, 0, 0};
float ShadowRangeSq = 0;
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

vertex_shader GrassVS {
    out vec3 normal;
    out vec3 tint;
    out vec2 uv;
    out float shade;
    out float fog;
    out float fade;
    void main() {
        // Sway: (a, b) = (sin, cos) x height x 128, offset along x and y by the wind's phase.
        vec2 sway = inTexCoord0.xy * 255.0 - 128.0;
        vec2 offset = vec2(dot(sway, WindPhase.xy), dot(sway, WindPhase.wz)) * 32.0;
        vec4 local = vec4(inPosition.xyz / 300.0, 1.0);
        local.xy += offset / max(UnpackCoef.w, 0.0001);
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
        normal = inColor0.rgb * 2.0 - 1.0;
        tint = vec3(inTexCoord0.z, inTexCoord0.w, inColor1.w) * 2.55;
        uv = inTexCoord1.xy / 5000.0;
        shade = inPosition.w == 1.0 ? 1.0 : inPosition.w / 300.0;
        vec3 d = world.xyz - EyePosWorld.xyz;
        float d2 = dot(d, d);
        fade = 1.0 - saturate(d2 * GrassCoef.y + GrassCoef.x);
        fog = saturate((sqrt(d2) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader GrassPS {
    in vec3 normal;
    in vec3 tint;
    in vec2 uv;
    in float shade;
    in float fog;
    in float fade;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
        vec3 n = normalize(normal);
        float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.5 + 0.5) * shade;
        vec3 lit = texel.rgb * tint * ColorModifier.rgb * (SkyColor.rgb + SunColor.rgb * sun);
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), texel.a * fade * ColorModifier.a);
    }
}

technique Lit {
    pass P0 {
        VertexShader = GrassVS;
        PixelShader = GrassPS;
        Sampler[0] = <DiffuseSampler>;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
        AlphaTestEnable = True;
        AlphaFunc = GreaterEqual;
        AlphaRef = <AlphaReference>;
    }
}
