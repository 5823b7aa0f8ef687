// Screen-facing labels and bars placed in the world: each vertex is an offset in clip units from
// the projected anchor in "position" (x, y, z after the division by w), so a quad keeps its size
// in pixels wherever it stands. The texel is tinted by "color"; the caller sets the depth test.
float4 position;
float4 color;
texture image;

sampler2D ImageSampler = sampler_state {
    Texture = <image>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader BillboardVS {
    out vec2 uv;
    void main() {
        gl_Position = vec4(position.xy + inPosition.xy, position.z, 1.0);
        uv = inTexCoord0.xy;
    }
}

pixel_shader BillboardPS {
    in vec2 uv;
    void main() {
        outColor0 = texture(ImageSampler, uv) * color;
    }
}

technique Billboard {
    pass P0 {
        VertexShader = BillboardVS;
        PixelShader = BillboardPS;
        Sampler[0] = <ImageSampler>;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        CullMode = None;
    }
}
