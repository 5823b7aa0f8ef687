// The interface layer over the finished frame. The vertex holds the clip position (y growing down
// the screen) with the first texture coordinates, the second texture coordinates, desaturation,
// the second texture's angle and aspect, and the colour. Passes: 0 atlas or texture with a clamped
// second texture, 1 with a wrapped second texture, 2 a video from its Y, Cr and Cb planes, 3 a
// video with a second texture.
texture tex;
texture tex2wrap;
texture tex2clamp;
texture tex_Y;
texture tex_Cr;
texture tex_Cb;

sampler2D TexSampler = sampler_state {
    Texture = <tex>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D Tex2WrapSampler = sampler_state {
    Texture = <tex2wrap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Wrap;
    AddressV = Wrap;
};

sampler2D Tex2ClampSampler = sampler_state {
    Texture = <tex2clamp>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D YSampler = sampler_state {
    Texture = <tex_Y>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D CrSampler = sampler_state {
    Texture = <tex_Cr>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

sampler2D CbSampler = sampler_state {
    Texture = <tex_Cb>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader UILVS {
    out vec4 colour;
    out vec2 uv;
    out vec2 uv2;
    out float grey;
    void main() {
        gl_Position = vec4(inPosition.x, -inPosition.y, 0.0, 1.0);
        uv = inPosition.zw;
        uv2 = inTexCoord0.xy;
        grey = inTexCoord1.x;
        colour = inColor0;
    }
}

// Grey by the vertex's desaturation; a video texel from its Y, Cr and Cb planes.
#define UIL_DESATURATE(c, amount) vec4(mix((c).rgb, vec3(dot((c).rgb, vec3(0.299, 0.587, 0.114))), amount), (c).a)
#define UIL_Y(at) (1.1643 * (texture(YSampler, at).r - 0.0625))
#define UIL_CR(at) (texture(CrSampler, at).r - 0.5)
#define UIL_CB(at) (texture(CbSampler, at).r - 0.5)
#define UIL_VIDEO(at) vec4(UIL_Y(at) + 1.5958 * UIL_CR(at), UIL_Y(at) - 0.39173 * UIL_CB(at) - 0.81290 * UIL_CR(at), UIL_Y(at) + 2.017 * UIL_CB(at), 1.0)

pixel_shader ClampPS {
    in vec4 colour;
    in vec2 uv;
    in vec2 uv2;
    in float grey;
    void main() {
        vec4 c = texture(TexSampler, uv) * texture(Tex2ClampSampler, uv2) * colour;
        outColor0 = UIL_DESATURATE(c, grey);
    }
}

pixel_shader WrapPS {
    in vec4 colour;
    in vec2 uv;
    in vec2 uv2;
    in float grey;
    void main() {
        vec4 c = texture(TexSampler, uv) * texture(Tex2WrapSampler, uv2) * colour;
        outColor0 = UIL_DESATURATE(c, grey);
    }
}

pixel_shader VideoPS {
    in vec4 colour;
    in vec2 uv;
    in vec2 uv2;
    in float grey;
    void main() { outColor0 = UIL_DESATURATE(UIL_VIDEO(uv) * colour, grey); }
}

pixel_shader VideoSecondPS {
    in vec4 colour;
    in vec2 uv;
    in vec2 uv2;
    in float grey;
    void main() { outColor0 = UIL_DESATURATE(UIL_VIDEO(uv) * texture(Tex2ClampSampler, uv2) * colour, grey); }
}

technique UIL {
    pass P0 {
        VertexShader = UILVS;
        PixelShader = ClampPS;
        Sampler[0] = <TexSampler>;
        Sampler[1] = <Tex2ClampSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P1 {
        VertexShader = UILVS;
        PixelShader = WrapPS;
        Sampler[0] = <TexSampler>;
        Sampler[1] = <Tex2WrapSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P2 {
        VertexShader = UILVS;
        PixelShader = VideoPS;
        Sampler[0] = <YSampler>;
        Sampler[1] = <CrSampler>;
        Sampler[2] = <CbSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P3 {
        VertexShader = UILVS;
        PixelShader = VideoSecondPS;
        Sampler[0] = <YSampler>;
        Sampler[1] = <CrSampler>;
        Sampler[2] = <CbSampler>;
        Sampler[3] = <Tex2ClampSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}
