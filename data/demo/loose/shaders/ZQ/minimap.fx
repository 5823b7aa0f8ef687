// The minimap. Passes: 0 the terrain picture lit by the normal map, 2 the object texture, 3 the
// camera's frustum, 4 the influence overlay, 5 the object markers into the object texture (pass 1
// is not drawn). The on-screen passes turn a unit quad into the rotated minimap rectangle with
// scale_rot (x and y scale, cosine, sine) and trans, and cut it by the mask.
float4 sky_col;
float4 sun_col;
float4 height_fog;
float4 sun_dir;
float4 scale_rot;
float4 trans;
float4 mask_map;
float4 BuildObjsScale;
float inf_scale;
texture NormalMap;
texture Terrain;
texture Objects;
texture Mask;
texture InfMap;
texture InfPalette;

sampler2D NormalSampler = sampler_state { Texture = <NormalMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };
sampler2D TerrainSampler = sampler_state { Texture = <Terrain>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };
sampler2D ObjectsSampler = sampler_state { Texture = <Objects>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };
sampler2D MaskSampler = sampler_state { Texture = <Mask>; MinFilter = Linear; MagFilter = Linear; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };
sampler2D InfSampler = sampler_state { Texture = <InfMap>; MinFilter = Point; MagFilter = Point; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };
sampler2D PaletteSampler = sampler_state { Texture = <InfPalette>; MinFilter = Point; MagFilter = Point; MipFilter = None; AddressU = Clamp; AddressV = Clamp; };

// The unit quad (or a frustum vertex in minimap coordinates) on the screen, its minimap
// coordinates and its place in the mask.
vertex_shader ScreenVS {
    out vec2 uv;
    out vec2 maskUv;
    out vec4 colour;
    void main() {
        vec2 p = inPosition.xy;
        vec2 turned = vec2((p.x * scale_rot.z + p.y * scale_rot.w) * scale_rot.x,
                           (p.y * scale_rot.z - p.x * scale_rot.w) * scale_rot.y);
        gl_Position = vec4(trans.zw + turned, 0.0, 1.0);
        uv = p;
        maskUv = mask_map.xy + p * mask_map.zw;
        colour = inColor0;
    }
}

// No mask: its rectangle is empty.
#define MaskOf(at) ((mask_map.z == 0.0 && mask_map.w == 0.0) ? 1.0 : texture(MaskSampler, at).a)

pixel_shader TerrainPS {
    in vec2 uv;
    in vec2 maskUv;
    in vec4 colour;
    void main() {
        vec4 n = texture(NormalSampler, uv);
        vec3 normal = normalize(vec3(n.r, n.g, n.b) * 2.0 - 1.0);
        float light = max(dot(normal, normalize(sun_dir.xyz + vec3(0.0, 0.0, 0.001))), 0.0);
        vec3 c = texture(TerrainSampler, uv).rgb * (sky_col.rgb + sun_col.rgb * light) * 2.0;
        outColor0 = vec4(c, MaskOf(maskUv));
    }
}

pixel_shader ObjectsPS {
    in vec2 uv;
    in vec2 maskUv;
    in vec4 colour;
    void main() {
        vec4 c = texture(ObjectsSampler, uv);
        outColor0 = vec4(c.rgb, c.a * MaskOf(maskUv));
    }
}

pixel_shader FrustumPS {
    in vec2 uv;
    in vec2 maskUv;
    in vec4 colour;
    void main() { outColor0 = vec4(colour.rgb, colour.a * 0.5 * MaskOf(maskUv)); }
}

pixel_shader InfluencePS {
    in vec2 uv;
    in vec2 maskUv;
    in vec4 colour;
    void main() {
        float v = texture(InfSampler, uv).r * inf_scale;
        vec4 c = texture(PaletteSampler, vec2(v, 0.5));
        outColor0 = vec4(c.rgb, c.a * MaskOf(maskUv));
    }
}

// A marker in world units onto the object texture, whose x and y run against the world's.
vertex_shader MarkerVS {
    out vec4 colour;
    void main() {
        vec2 t = inPosition.xy / BuildObjsScale.xy;
        gl_Position = vec4(1.0 - 2.0 * t.x, 2.0 * t.y - 1.0, 0.0, 1.0);
        colour = inColor0;
    }
}

pixel_shader MarkerPS {
    in vec4 colour;
    void main() { outColor0 = vec4(colour.rgb, 1.0); }
}

technique Minimap {
    pass P0 {
        VertexShader = ScreenVS;
        PixelShader = TerrainPS;
        Sampler[0] = <NormalSampler>;
        Sampler[1] = <TerrainSampler>;
        Sampler[2] = <MaskSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P1 {
        VertexShader = ScreenVS;
        PixelShader = ObjectsPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
    }
    pass P2 {
        VertexShader = ScreenVS;
        PixelShader = ObjectsPS;
        Sampler[0] = <ObjectsSampler>;
        Sampler[2] = <MaskSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P3 {
        VertexShader = ScreenVS;
        PixelShader = FrustumPS;
        Sampler[2] = <MaskSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P4 {
        VertexShader = ScreenVS;
        PixelShader = InfluencePS;
        Sampler[0] = <InfSampler>;
        Sampler[1] = <PaletteSampler>;
        Sampler[2] = <MaskSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
    pass P5 {
        VertexShader = MarkerVS;
        PixelShader = MarkerPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
    }
}
