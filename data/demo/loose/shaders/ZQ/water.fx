// The sea. Over the map the coarse grid's vertices (metres inside a 4 x 4 patch group) ride on the
// water stream: a colour whose blue and alpha bytes carry the water height in units and whose
// green and red bytes the shore value (the depth, faded to 2560 at the map's edge, 0x4000 added
// within 800 units of it). With HORIZON a unit-square vertex is placed at WorldOffset (size x,
// size y, origin x, origin y) at the level WaterParams.z in metres, and SEABED draws the ground
// under it. The surface is bumped by the animation frames scrolled with the wind and by a global
// bump map, tinted by its depth, and takes the reflection, the refraction, a Fresnel term, the
// sun's highlight and foam near the shore as the defines ask.
float4x4 World;
float4x4 ViewProjection;
float4 EyePosWorld;
float4 SunDirWorld = {0, 0, 1, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
float4 HeightFog;
float4 WaterParams;  // animation phase, wind power, horizon level (m), 0
float4 BullOffset;   // the water's wind
float4 InvRTSize;
float4 WorldOffset;
float Height;
texture WaterBump;
texture WaterBump2;
texture WaterBump3;
texture GlobalBump;
texture WaterRefl;
texture WaterRefr;
texture LinDepth;
texture FoamMap;

sampler2D BumpSampler = sampler_state {
    Texture = <WaterBump>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D Bump2Sampler = sampler_state {
    Texture = <WaterBump2>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D Bump3Sampler = sampler_state {
    Texture = <WaterBump3>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D GlobalBumpSampler = sampler_state {
    Texture = <GlobalBump>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};
sampler2D ReflSampler = sampler_state {
    Texture = <WaterRefl>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
sampler2D RefrSampler = sampler_state {
    Texture = <WaterRefr>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};
sampler2D FoamSampler = sampler_state {
    Texture = <FoamMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

vertex_shader WaterVS {
    out vec2 uv;
    out vec2 uvGlobal;
    out vec3 worldPos;
    out vec4 clip;
    out float depth;
    out float nearEdge;
    void main() {
#ifdef HORIZON
        vec4 world = vec4(WorldOffset.z + inPosition.x * WorldOffset.x, WorldOffset.w + inPosition.y * WorldOffset.y,
                          WaterParams.z, 1.0);
        depth = 2560.0;
        nearEdge = 0.0;
#else
        float heightUnits = floor(inColor0.b * 255.0 + 0.5) * 256.0 + floor(inColor0.a * 255.0 + 0.5);
        float shore = floor(inColor0.g * 255.0 + 0.5) * 256.0 + floor(inColor0.r * 255.0 + 0.5);
        vec4 world = World * vec4(inPosition.xy, heightUnits / 255.0, 1.0);
        nearEdge = shore >= 16384.0 ? 1.0 : 0.0;
        depth = shore - nearEdge * 16384.0;
#endif
        worldPos = world.xyz;
        gl_Position = ViewProjection * world;
        clip = gl_Position;
        uv = world.xy / 24.0 + BullOffset.xy * WaterParams.x;
        uvGlobal = world.xy / 512.0;
    }
}

pixel_shader WaterPS {
    in vec2 uv;
    in vec2 uvGlobal;
    in vec3 worldPos;
    in vec4 clip;
    in float depth;
    in float nearEdge;
    void main() {
        vec3 toEye = normalize(EyePosWorld.xyz - worldPos);
        float fog = saturate((distance(worldPos, EyePosWorld.xyz) - FogStart) / max(FogEnd - FogStart, 1.0));
#ifdef SEABED
        vec3 sand = vec3(0.32, 0.3, 0.22) * (SkyColor.rgb + SunColor.rgb * 0.5);
        outColor0 = vec4(lerp(sand, FogColor.rgb, fog), 1.0);
#else
        vec3 bump = texture(BumpSampler, uv).rgb * 2.0 - 1.0;
#ifdef SHIFTANIM
        bump = (bump + texture(Bump2Sampler, uv * 0.7 + 0.31).rgb * 2.0 - 1.0 +
                texture(Bump3Sampler, uv * 1.3 + 0.17).rgb * 2.0 - 1.0) / 3.0;
#endif
        bump += texture(GlobalBumpSampler, uvGlobal).rgb * 2.0 - 1.0;
        vec3 n = normalize(vec3(bump.xy * (0.15 + 0.25 * WaterParams.y), 1.0));
        float deep = saturate(depth / 400.0);
        vec3 colour = lerp(vec3(0.12, 0.42, 0.44), vec3(0.03, 0.16, 0.26), deep) * (SkyColor.rgb + SunColor.rgb * 0.6);
        vec2 screen = clip.xy / max(clip.w, 0.0001) * vec2(0.5, -0.5) + 0.5 + n.xy * 0.02;
#ifdef REFRACTION
        colour = lerp(texture(RefrSampler, screen).rgb, colour, 0.35 + 0.65 * deep);
#endif
        float reflectWeight = 0.35;
#ifdef FRESNEL
        reflectWeight = 0.1 + 0.8 * pow(1.0 - saturate(dot(toEye, n)), 4.0);
#endif
#ifdef REFLECTION
        vec3 reflected = texture(ReflSampler, vec2(screen.x, 1.0 - screen.y)).rgb;
#ifdef GAMMA565INPS
        reflected = reflected * reflected;
#endif
        colour = lerp(colour, reflected, reflectWeight);
#else
        colour = lerp(colour, SkyColor.rgb + FogColor.rgb * 0.5, reflectWeight * 0.5);
#endif
#ifdef SPECULAR
        vec3 halfway = normalize(toEye - SunDirWorld.xyz);
        colour += SunColor.rgb * pow(saturate(dot(n, halfway)), 64.0) * 0.6;
#endif
#ifdef FOAM
        float foam = texture(FoamSampler, uv * 2.0).r * saturate(1.0 - depth / 120.0);
        colour = lerp(colour, vec3(0.9, 0.92, 0.9), foam * 0.6);
#endif
#ifdef GAMMA565INPS
        colour = sqrt(saturate(colour));
#endif
        float alpha = saturate(depth / 150.0 + nearEdge);
#ifdef HORIZON
        alpha = 1.0;
#endif
        outColor0 = vec4(lerp(colour, FogColor.rgb, fog), alpha);
#endif
    }
}

technique Water {
    pass P0 {
        VertexShader = WaterVS;
        PixelShader = WaterPS;
        Sampler[0] = <BumpSampler>;
        Sampler[1] = <Bump2Sampler>;
        Sampler[2] = <Bump3Sampler>;
        Sampler[3] = <GlobalBumpSampler>;
        Sampler[4] = <ReflSampler>;
        Sampler[5] = <RefrSampler>;
        Sampler[6] = <FoamSampler>;
        CullMode = None;
        ZEnable = True;
#ifdef SEABED
        ZWriteEnable = True;
        AlphaBlendEnable = False;
#else
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
#endif
    }
}
