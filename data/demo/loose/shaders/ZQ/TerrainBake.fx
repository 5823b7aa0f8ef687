// The bake of the terrain's types into the baked colour texture (and the minimap): a unit quad per
// patch and layer, placed in clip space by PatchMapping (x, y of the patch's corner, then the
// signed size of the patch). Pass 0 draws the base type opaque; pass 1 lays every other type over
// it with the coverage of its weight tile (green channel, SplatMapping places the patch in the
// tile). DiffTransX and DiffTransY turn the patch coordinates into the type's tiled, rotated
// texture coordinates.
float4 PatchMapping = {-1, 1, 2, -2};
float4 SplatMapping = {0, 0, 1, 1};
float4 DiffTransX = {1, 0, 0, 0};
float4 DiffTransY = {0, 1, 0, 0};
texture DiffuseMap;
texture SplatMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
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

vertex_shader BakeVS {
    out vec2 uv;
    out vec2 splatUV;
    void main() {
        vec2 p = inPosition.xy;
        gl_Position = vec4(PatchMapping.xy + p * PatchMapping.zw, 0.5, 1.0);
        vec4 q = vec4(p, 0.0, 1.0);
        uv = vec2(dot(DiffTransX, q), dot(DiffTransY, q));
        splatUV = SplatMapping.xy + p * SplatMapping.zw;
    }
}

pixel_shader BasePS {
    in vec2 uv;
    in vec2 splatUV;
    void main() { outColor0 = vec4(texture(DiffuseSampler, uv).rgb, 1.0); }
}

pixel_shader LayerPS {
    in vec2 uv;
    in vec2 splatUV;
    void main() { outColor0 = vec4(texture(DiffuseSampler, uv).rgb, texture(SplatSampler, splatUV).g); }
}

technique Bake {
    pass P0 {
        VertexShader = BakeVS;
        PixelShader = BasePS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaTestEnable = False;
        AlphaBlendEnable = False;
    }
    pass P1 {
        VertexShader = BakeVS;
        PixelShader = LayerPS;
        Sampler[0] = <DiffuseSampler>;
        Sampler[1] = <SplatSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaTestEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}
