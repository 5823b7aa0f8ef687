// Accumulated screenshots and movie frames: the full-screen quad copies the back buffer's copy
// "Tex" into the floating-point sum (pass 0, the first sample), adds it (pass 1, every later
// sample), and finally scales the sum by "Factor", one over the samples taken (pass 2).
texture Tex;
float Factor = 1.0;

sampler2D TexSampler = sampler_state {
    Texture = <Tex>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader QuadVS {
    in vec4 position;
    in vec2 texcoord;
    out vec2 uv;
    void main() {
        gl_Position = position;
        uv = texcoord;
    }
}

pixel_shader CopyPS {
    uniform sampler2D TexSampler;
    in vec2 uv;
    out vec4 colour;
    void main() {
        colour = vec4(texture(TexSampler, uv).rgb, 1.0);
    }
}

pixel_shader ScalePS {
    uniform sampler2D TexSampler;
    uniform float Factor;
    in vec2 uv;
    out vec4 colour;
    void main() {
        colour = vec4(texture(TexSampler, uv).rgb * Factor, 1.0);
    }
}

technique ScreenshotProcessing {
    pass Copy {
        VertexShader = QuadVS;
        PixelShader = CopyPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass Add {
        VertexShader = QuadVS;
        PixelShader = CopyPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        BlendOp = Add;
        SrcBlend = One;
        DestBlend = One;
    }
    pass Scale {
        VertexShader = QuadVS;
        PixelShader = ScalePS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
}
