// The immediate drawer's effect: position with optional normal, point size, colour and texture
// coordinate, in world, camera or post-projection space; the colour from the vertices or the
// texture. The drawer sets the depth, blend and cull states through the parameters below.
float4x4 World;
float4x4 WorldViewProjection;
float4x4 Projection;
texture DiffuseMap;
int ZFunc = 4;
bool ZWriteEnable = true;
bool AlphaBlendEnable = false;
int CullMode = 1;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = None;
};

vertex_shader GrVS {
    out vec4 vertexColour;
    out vec2 uv;
    void main() {
#if defined(PPSPACE)
        gl_Position = inPosition;
#elif defined(CAMERASPACE)
        gl_Position = Projection * inPosition;
#else
        gl_Position = WorldViewProjection * inPosition;
#endif
#ifdef DIFFUSE
        vertexColour = inColor0;
#else
        vertexColour = vec4(1.0);
#endif
#ifdef TEX0
        uv = inTexCoord0.xy;
#else
        uv = vec2(0.0);
#endif
    }
}

pixel_shader GrPS {
    in vec4 vertexColour;
    in vec2 uv;
    void main() {
        vec4 texel = texture(DiffuseSampler, uv);
#if defined(CLR_TEX)
        vec3 rgb = texel.rgb;
#elif defined(CLR_DIFF)
        vec3 rgb = vertexColour.rgb;
#else
        vec3 rgb = vertexColour.rgb * texel.rgb;
#endif
#if defined(ALPHA_TEX)
        float a = texel.a;
#else
        float a = vertexColour.a;
#endif
        outColor0 = vec4(rgb, a);
    }
}

technique Gr {
    pass P0 {
        VertexShader = GrVS;
        PixelShader = GrPS;
        Sampler[0] = <DiffuseSampler>;
        ZEnable = True;
        ZFunc = <ZFunc>;
        ZWriteEnable = <ZWriteEnable>;
        AlphaBlendEnable = <AlphaBlendEnable>;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        CullMode = <CullMode>;
    }
}
