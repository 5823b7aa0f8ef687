// Full-screen passes shared by the post-processing steps. Each draws the full-screen quad into
// the current target from "tex0"; "data" holds the destination's width and height.
//   copy     the source texel under each pixel, unfiltered
//   down_4x  a source four times larger in each direction, each pixel the mean of its 4 x 4 texels
//   vgauss   a nine-texel Gaussian blur down the columns of an equal-sized source
//   hgauss   the same along the rows
texture tex0;
float4 data = {1, 1, 0, 0};

sampler2D PointSampler = sampler_state {
    Texture = <tex0>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D LinearSampler = sampler_state {
    Texture = <tex0>;
    MinFilter = Linear;
    MagFilter = Linear;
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
    void main() { outColor0 = texture(PointSampler, uv); }
}

// Four bilinear taps, each the mean of a 2 x 2 block, cover the 4 x 4 block under the pixel.
pixel_shader Down4xPS {
    in vec2 uv;
    void main() {
        vec2 texel = 1.0 / (4.0 * data.xy);
        outColor0 = 0.25 * (texture(LinearSampler, uv + vec2(-texel.x, -texel.y)) +
                            texture(LinearSampler, uv + vec2( texel.x, -texel.y)) +
                            texture(LinearSampler, uv + vec2(-texel.x,  texel.y)) +
                            texture(LinearSampler, uv + vec2( texel.x,  texel.y)));
    }
}

// Weights of the taps 0 to 4 texels away; they sum to one over the nine taps.
pixel_shader VGaussPS {
    in vec2 uv;
    void main() {
        const float w[5] = float[5](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
        vec2 step = vec2(0.0, 1.0 / data.y);
        vec4 sum = texture(PointSampler, uv) * w[0];
        for (int i = 1; i < 5; ++i)
            sum += (texture(PointSampler, uv + step * float(i)) + texture(PointSampler, uv - step * float(i))) * w[i];
        outColor0 = sum;
    }
}

pixel_shader HGaussPS {
    in vec2 uv;
    void main() {
        const float w[5] = float[5](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
        vec2 step = vec2(1.0 / data.x, 0.0);
        vec4 sum = texture(PointSampler, uv) * w[0];
        for (int i = 1; i < 5; ++i)
            sum += (texture(PointSampler, uv + step * float(i)) + texture(PointSampler, uv - step * float(i))) * w[i];
        outColor0 = sum;
    }
}

technique PostProc {
    pass copy {
        VertexShader = QuadVS;
        PixelShader = CopyPS;
        Sampler[0] = <PointSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass down_4x {
        VertexShader = QuadVS;
        PixelShader = Down4xPS;
        Sampler[0] = <LinearSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass vgauss {
        VertexShader = QuadVS;
        PixelShader = VGaussPS;
        Sampler[0] = <PointSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
    pass hgauss {
        VertexShader = QuadVS;
        PixelShader = HGaussPS;
        Sampler[0] = <PointSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = False;
    }
}
