// The terrain's other passes over the near patches (grid on stream 0, the patch's height and
// normal colour on stream 1, z scaled by the patch scale into metres). RT_SHADOWMAP writes the
// depth of the light's view into the shadow map; RENDER_DEBUG lays the debug overlay texture over
// the map (DebugInfo: the patch's place in the map and the map's size in overlay texels).
// RENDER_INFLUENCE colours the ground by a script's value grid through a palette: the grid's
// luminance picks the palette's column (TexRemap places the patch in the grid); over water, when
// WaterHeight is not 0, the overlay lies on the water's surface. With LOD the blocks carry float
// positions, z in metres / 2.55.
float4x4 World;
float4x4 WorldViewProjection;
float4 DebugInfo = {0, 0, 1, 1};
texture DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

#if defined(RENDER_INFLUENCE)

float4 TexRemap = {0, 0, 0.015625, 0.015625};
float WaterHeight = 0;
texture GridTexture;
texture PaletteTexture;

sampler2D GridSampler = sampler_state {
    Texture = <GridTexture>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D PaletteSampler = sampler_state {
    Texture = <PaletteTexture>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader InfluenceVS {
    out vec2 gridUV;
    void main() {
#ifdef LOD
        vec4 local = vec4(inPosition.xyz, 1.0);
#else
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
#endif
        local.z = max(local.z, WaterHeight / 2.55);
        gl_Position = WorldViewProjection * local;
        gridUV = TexRemap.xy + inPosition.xy * TexRemap.zw;
    }
}

pixel_shader InfluencePS {
    in vec2 gridUV;
    void main() {
        float v = texture(GridSampler, gridUV).r;
        vec4 colour = texture(PaletteSampler, vec2(v, 0.5));
        outColor0 = vec4(colour.rgb, colour.a * 0.5);
    }
}

technique Influence {
    pass P0 {
        VertexShader = InfluenceVS;
        PixelShader = InfluencePS;
        Sampler[0] = <GridSampler>;
        Sampler[1] = <PaletteSampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}

#elif defined(RENDER_DEBUG)

vertex_shader DebugVS {
    out vec2 overlayUV;
    void main() {
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        gl_Position = WorldViewProjection * local;
        overlayUV = DebugInfo.xy + inTexCoord0.xy * 32.0 / max(DebugInfo.zw, vec2(1.0, 1.0)) * 2.0;
    }
}

pixel_shader DebugPS {
    in vec2 overlayUV;
    void main() { outColor0 = texture(DiffuseSampler, overlayUV); }
}

technique Debug {
    pass P0 {
        VertexShader = DebugVS;
        PixelShader = DebugPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}

#else

vertex_shader ShadowVS {
    out float depth;
    void main() {
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        gl_Position = WorldViewProjection * local;
        depth = gl_Position.z / max(gl_Position.w, 0.000001);
    }
}

pixel_shader ShadowPS {
    in float depth;
    void main() { outColor0 = vec4(depth, depth, depth, 1.0); }
}

technique Shadow {
    pass P0 {
        VertexShader = ShadowVS;
        PixelShader = ShadowPS;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
        AlphaTestEnable = False;
    }
}

#endif
