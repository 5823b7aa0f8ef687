// The terrain's other passes over the near patches (grid on stream 0, the patch's height and
// normal colour on stream 1, z scaled by the patch scale into metres). RT_SHADOWMAP writes the
// depth of the light's view into the shadow map; RENDER_DEBUG lays the debug overlay texture over
// the map (DebugInfo: the patch's place in the map and the map's size in overlay texels).
float4x4 World;
float4x4 WorldViewProjection;
float4 DebugInfo = {0, 0, 1, 1};
texture DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

#if defined(RENDER_DEBUG)

vertex_shader DebugVS {
    out vec2 overlayUV;
    void main() {
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        gl_Position = WorldViewProjection * local;
        overlayUV = DebugInfo.xy + inTexCoord0.xy * 32.0 / max(DebugInfo.zw, vec2(1.0, 1.0)) * 2.0;
    }
}

pixel_shader DebugPS {
    in vec2 overlayUV;
    void main() { outColor0 = texture(DiffuseSampler, overlayUV); }
}

technique Debug {
    pass P0 {
        VertexShader = DebugVS;
        PixelShader = DebugPS;
        Sampler[0] = <DiffuseSampler>;
        CullMode = None;
        ZEnable = True;
        ZFunc = LessEqual;
        ZWriteEnable = False;
        AlphaBlendEnable = True;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
    }
}

#else

vertex_shader ShadowVS {
    out float depth;
    void main() {
        vec4 local = vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
        gl_Position = WorldViewProjection * local;
        depth = gl_Position.z / max(gl_Position.w, 0.000001);
    }
}

pixel_shader ShadowPS {
    in float depth;
    void main() { outColor0 = vec4(depth, depth, depth, 1.0); }
}

technique Shadow {
    pass P0 {
        VertexShader = ShadowVS;
        PixelShader = ShadowPS;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
        AlphaTestEnable = False;
    }
}

#endif
