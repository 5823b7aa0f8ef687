// Distant objects as quads from the billboard atlas. A vertex carries the quad centre relative to
// its cell (PatchOffset adds the cell's origin) with the fade word, the corner turned by the
// object's heading and the signed half width (its sign says nothing of the side: u does), the atlas coordinate of the slot's first view in
// 1/8192, and the colour with the heading byte. The quad turns to face the camera about the
// vertical; the view of the eight is the camera's bearing less the heading, both in 256 steps a
// turn. A quad shows only beyond the distance at which its object's mesh is culled: the squared
// distance in metres past the fade word (fade squared / 100) times DistanceModifier.
float4x4 ViewProjection;
float4 EyePosWorld;
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.35, 0.35, 0.4, 1};
float4 FogColor = {0.6, 0.65, 0.7, 1};
float FogStart = 10000;
float FogEnd = 100000;
float DistanceModifier = 100;
float4 PatchOffset;
texture DiffuseMap;
texture NormalMap;

sampler2D AtlasSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader BillboardObjectVS {
    out vec2 uv;
    out vec3 tint;
    out float fog;
    out float shown;
    void main() {
        vec3 centre = (inPosition.xyz + PatchOffset.xyz) / 100.0;
        vec3 toEye = EyePosWorld.xyz - centre;
        vec2 bearing = toEye.xy + vec2(1e-4, 0.0);
        vec2 facing = normalize(bearing);
        vec3 across = vec3(-facing.y, facing.x, 0.0);
        // The vertices pair the half width's sign and u differently at the bottom and at the top
        // edge: the side comes from u (the slot's first column on the left, 256 further on the
        // right), the width from the half width's size, so the quad never twists.
        float side = mod(inTexCoord1.x, 2048.0) < 128.0 ? -1.0 : 1.0;
        vec3 world = centre + inTexCoord0.xyz / 100.0 + across * (side * abs(inTexCoord0.w) / 100.0);
        gl_Position = ViewProjection * vec4(world, 1.0);
        float eye = fract(atan(bearing.y, bearing.x) / 6.2831853) * 256.0;
        float heading = inTexCoord2.w * 255.0;
        float view = floor(mod(eye - heading + 16.0, 256.0) / 32.0);
        uv = vec2(inTexCoord1.x + view * 256.0, inTexCoord1.y) / 8192.0;
        tint = inTexCoord2.rgb * 2.55;
        float word = inPosition.w < 0.0 ? inPosition.w + 65536.0 : inPosition.w;
        shown = dot(toEye, toEye) - word * DistanceModifier;
        fog = saturate((length(toEye) - FogStart) / max(FogEnd - FogStart, 1.0));
    }
}

pixel_shader BillboardObjectPS {
    in vec2 uv;
    in vec3 tint;
    in float fog;
    in float shown;
    void main() {
        vec4 texel = texture(AtlasSampler, uv);
        if (shown < 0.0 || texel.a < 0.5) discard;
        vec3 lit = texel.rgb * tint;
        outColor0 = vec4(lerp(lit, FogColor.rgb, fog), 1.0);
    }
}

vertex_shader BillboardShadowVS {
    void main() {
        vec3 centre = (inPosition.xyz + PatchOffset.xyz) / 100.0;
        gl_Position = ViewProjection * vec4(centre + inTexCoord0.xyz / 100.0, 1.0);
    }
}

pixel_shader BillboardShadowPS {
    void main() {
        outColor0 = vec4(1.0);
    }
}

technique BillboardObjects {
    pass P0 {
        VertexShader = BillboardObjectVS;
        PixelShader = BillboardObjectPS;
        Sampler[0] = <AtlasSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
    pass P1 {
        VertexShader = BillboardObjectVS;
        PixelShader = BillboardObjectPS;
        Sampler[0] = <AtlasSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass P2 {
        VertexShader = BillboardObjectVS;
        PixelShader = BillboardObjectPS;
        Sampler[0] = <AtlasSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
    pass P3 {
        VertexShader = BillboardShadowVS;
        PixelShader = BillboardShadowPS;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
    pass P4 {
        VertexShader = BillboardObjectVS;
        PixelShader = BillboardObjectPS;
        Sampler[0] = <AtlasSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
}
