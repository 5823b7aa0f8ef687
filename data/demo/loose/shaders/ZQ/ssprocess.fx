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
    out vec2 uv;
    void main() {
        gl_Position = vec4(inPosition.xy, 0.0, 1.0);
        uv = inTexCoord0.xy;
    }
}

pixel_shader CopyPS {
    in vec2 uv;
    void main() {
        outColor0 = vec4(texture(TexSampler, uv).rgb, 1.0);
    }
}

pixel_shader ScalePS {
    in vec2 uv;
    void main() {
        outColor0 = vec4(texture(TexSampler, uv).rgb * Factor, 1.0);
    }
}

technique ScreenshotProcessing {
    pass Copy {
        VertexShader = QuadVS;
        PixelShader = CopyPS;
        Sampler[0] = <TexSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass Add {
        VertexShader = QuadVS;
        PixelShader = CopyPS;
        Sampler[0] = <TexSampler>;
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
        Sampler[0] = <TexSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
}
