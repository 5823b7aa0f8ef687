// Trails: ribbons of cross-sections written in world space (float3 position, short2 texture
// coordinates in 1/4096ths), drawn blended over the scene with the material's diffuse map.
float4x4 WorldViewProjection;
float4 FogColor = {0.6, 0.65, 0.7, 1};
texture DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Clamp;
};

vertex_shader TrailVS {
    out vec2 uv;
    void main() {
        gl_Position = WorldViewProjection * vec4(inPosition.xyz, 1.0);
        uv = inTexCoord0.xy / 4096.0;
    }
}

pixel_shader TrailPS {
    in vec2 uv;
    void main() {
        outColor0 = texture(DiffuseSampler, uv);
    }
}

technique Trail {
    pass P0 {
        VertexShader = TrailVS;
        PixelShader = TrailPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}
