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
    uniform mat4 WorldViewProjection;
    uniform mat4 Projection;
    in vec4 position;
    in vec4 colour;
    in vec2 texcoord;
    out vec4 vertexColour;
    out vec2 uv;
    void main() {
#if defined(PPSPACE)
        gl_Position = position;
#elif defined(CAMERASPACE)
        gl_Position = position * Projection;
#else
        gl_Position = position * WorldViewProjection;
#endif
#ifdef DIFFUSE
        vertexColour = colour;
#else
        vertexColour = vec4(1.0);
#endif
#ifdef TEX0
        uv = texcoord;
#else
        uv = vec2(0.0);
#endif
    }
}

pixel_shader GrPS {
    uniform sampler2D DiffuseSampler;
    in vec4 vertexColour;
    in vec2 uv;
    out vec4 result;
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
        result = vec4(rgb, a);
    }
}

technique Gr {
    pass P0 {
        VertexShader = GrVS;
        PixelShader = GrPS;
        ZEnable = True;
        ZFunc = <ZFunc>;
        ZWriteEnable = <ZWriteEnable>;
        AlphaBlendEnable = <AlphaBlendEnable>;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        CullMode = <CullMode>;
    }
}
