// The terrain. Type variants draw one terrain type over a near patch: the patch grid (x, y in
// metres within the patch, u, v over it) on stream 0 and the patch's own vertices on stream 1 as a
// colour (blue the high and alpha the low byte of the height, red and green the normal's x and y).
// The patch scale of 2.55 on z turns those bytes straight into metres. A SPLAT variant takes its
// coverage from the green channel of the type's weight tile and blends over what lies below.
// BAKED variants draw the baked colour texture over the whole map, fading in with distance as
// BakedData says; with LOD the blocks carry float positions (z = height / 255) and a colour normal.
float4x4 World;
float4x4 WorldViewProjection;
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 EyePosWorld;
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
float4 PatchInfo = {0, 0, 0.125, 0.125};
float4 AngleInfo = {0, 0, 1, 0};
float4 SplatRemap = {0, 0, 0.015625, 0.015625};
float4 BakedData = {0, 0, 0, 1};
float4 SpecularColor = {0, 0, 0, 0};
float InvWorldSize = 0.001;
texture DiffuseMap;
texture NormalMap;
texture GlossMap;
texture SplatMap;
texture EnvMap;
texture AOMap;
texture NoiseMap;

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

sampler2D GlossSampler = sampler_state {
    Texture = <GlossMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

sampler2D SplatSampler = sampler_state {
    Texture = <SplatMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D AOSampler = sampler_state {
    Texture = <AOMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

#if defined(BAKED)

vertex_shader BakedVS {
    out vec2 mapUV;
    out vec3 normal;
    out float fade;
    out float fog;
    void main() {
#ifdef LOD
        vec4 local = vec4(inPosition.xyz, 1.0);
        normal = vec3(inColor0.r * 2.0 - 1.0, inColor0.g * 2.0 - 1.0, inColor0.b * 2.0 - 1.0);
#else
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        normal = vec3(inColor0.r * 2.0 - 1.0, inColor0.g * 2.0 - 1.0, 0.0);
        normal.z = sqrt(max(1.0 - dot(normal.xy, normal.xy), 0.0));
#endif
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
        mapUV = world.xy * InvWorldSize;
        fade = saturate(distance(world.xy, BakedData.xy) * BakedData.z + BakedData.w);
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader BakedPS {
    in vec2 mapUV;
    in vec3 normal;
    in float fade;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, mapUV);
        vec3 n = normalize(normal);
        float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.75 + 0.25);
        vec3 lit = texel.rgb * (SkyColor.rgb + SunColor.rgb * sun);
#ifdef AO
        lit *= texture(AOSampler, mapUV).r * 0.5 + 0.5;
#endif
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), fade);
    }
}

technique Baked {
    pass P0 {
        VertexShader = BakedVS;
        PixelShader = BakedPS;
        Sampler[0] = <DiffuseSampler>;
        Sampler[1] = <AOSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        ZFunc = LessEqual;
    }
}

#else

vertex_shader TypeVS {
    out vec2 uv;
    out vec2 splatUV;
    out vec2 mapUV;
    out vec3 normal;
    out float fog;
    void main() {
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        vec4 world = World * local;
        gl_Position = WorldViewProjection * local;
        normal = vec3(inColor0.r * 2.0 - 1.0, inColor0.g * 2.0 - 1.0, 0.0);
        normal.z = sqrt(max(1.0 - dot(normal.xy, normal.xy), 0.0));
        // The type's texture turns with its angle and repeats its tiles per 32-metre patch.
        vec2 p = AngleInfo.xy + inPosition.xy;
        uv = vec2(AngleInfo.z * p.x - AngleInfo.w * p.y, AngleInfo.w * p.x + AngleInfo.z * p.y) * PatchInfo.zw;
#ifdef VERTICAL
        uv.y += local.z * 2.55 * PatchInfo.w;
#endif
        splatUV = SplatRemap.xy + inTexCoord0.xy * SplatRemap.zw;
        mapUV = world.xy * InvWorldSize;
        fog = saturate((distance(world.xyz, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader TypePS {
    in vec2 uv;
    in vec2 splatUV;
    in vec2 mapUV;
    in vec3 normal;
    in float fog;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
        vec3 n = normalize(normal);
#ifdef NORMALMAP
        vec3 bump = texture(NormalSampler, uv).rgb * 2.0 - 1.0;
        n = normalize(n + vec3(bump.xy, 0.0) * 0.5);
#endif
        float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.75 + 0.25);
        vec3 lit = texel.rgb * (SkyColor.rgb + SunColor.rgb * sun);
#ifdef GLOSSMAP
        lit += SunColor.rgb * texture(GlossSampler, uv).r * pow(sun, 8.0) * 0.25;
#endif
#ifdef SPECCOLOR
        lit += SpecularColor.rgb * pow(sun, 8.0) * 0.25;
#endif
#ifdef SELFILLUM
        lit = max(lit, texel.rgb * texel.a);
#endif
#ifdef AO
        lit *= texture(AOSampler, mapUV).r * 0.5 + 0.5;
#endif
#ifdef SPLAT
        float weight = texture(SplatSampler, splatUV).g;
#else
        float weight = 1.0;
#endif
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), weight);
    }
}

technique Type {
    pass P0 {
        VertexShader = TypeVS;
        PixelShader = TypePS;
        Sampler[0] = <DiffuseSampler>;
        Sampler[1] = <NormalSampler>;
        Sampler[2] = <GlossSampler>;
        Sampler[3] = <SplatSampler>;
        Sampler[4] = <AOSampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        AlphaTestEnable = False;
#ifdef SPLAT
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
#else
        ZWriteEnable = True;
        AlphaBlendEnable = False;
#endif
    }
}

#endif
