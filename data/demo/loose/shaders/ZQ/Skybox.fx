// The sky: a cylinder, its caps and the sky sprites, drawn around the camera. Only the rotation of
// the view is applied (w = 0), so the sky travels with the camera. The sides map u through
// SkyboxRemap (offset, scale) so the four quarter draws wrap the side texture once; the caps turn
// their texture coordinates about the centre by SkyboxRemap's (cos, sin); the sprites take their
// texture's part from TexRemap and are tinted by diff_modulation.
float4x4 matView;
float4x4 matProj;
float4 TexRemap = {0, 0, 1, 1};
float4 SkyboxRemap = {0, 1, 1, 0};
float4 diff_modulation = {1, 1, 1, 1};
texture DiffuseMap;

sampler2D SkySampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Clamp;
};

vertex_shader SkyVS {
    out vec2 uv;
    void main() {
        vec4 eye = matView * vec4(inPosition.xyz, 0.0);
        gl_Position = matProj * vec4(eye.xyz, 1.0);
        vec2 c = inTexCoord0.xy - vec2(0.5, 0.5);
        vec2 turned = vec2(c.x * SkyboxRemap.z - c.y * SkyboxRemap.w, c.x * SkyboxRemap.w + c.y * SkyboxRemap.z);
        uv = vec2(SkyboxRemap.x + (turned.x + 0.5) * SkyboxRemap.y, turned.y + 0.5);
    }
}

pixel_shader SkyPS {
    in vec2 uv;
    void main() {
        outColor0 = texture(SkySampler, uv) * diff_modulation;
    }
}

vertex_shader SpriteVS {
    out vec2 uv;
    void main() {
        vec4 eye = matView * vec4(inPosition.xyz, 0.0);
        gl_Position = matProj * vec4(eye.xyz, 1.0);
        uv = TexRemap.xy + inTexCoord0.xy * (TexRemap.zw - TexRemap.xy);
    }
}

pixel_shader SpritePS {
    in vec2 uv;
    void main() {
        outColor0 = texture(SkySampler, uv) * diff_modulation;
    }
}

technique Sky {
    // On the far plane (the viewport's depth range is 1..1), after the scene.
    pass ZRange {
        VertexShader = SkyVS;
        PixelShader = SkyPS;
        Sampler[0] = <SkySampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        ZWriteEnable = False;
    }
    // Before the scene, without depth.
    pass Behind {
        VertexShader = SkyVS;
        PixelShader = SkyPS;
        Sampler[0] = <SkySampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
    }
    // The sprites, blended by the factors the sky sets per sprite.
    pass Sprites {
        VertexShader = SpriteVS;
        PixelShader = SpritePS;
        Sampler[0] = <SkySampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
    }
}
