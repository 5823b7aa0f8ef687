// Turns the scene's depth buffer into linear view-space depth: the full-screen quad samples the
// depth texture and unprojects each value through the inverse projection the engine sets.
texture Tex;
float4x4 ProjectionIT;

sampler2D DepthSampler = sampler_state {
    Texture = <Tex>;
    MinFilter = Point;
    MagFilter = Point;
    MipFilter = None;
    AddressU = Clamp;
    AddressV = Clamp;
};

vertex_shader LinearDepthVS {
    out vec2 uv;
    void main() {
        gl_Position = vec4(inPosition.xy, 0.0, 1.0);
        uv = inTexCoord0.xy;
    }
}

pixel_shader LinearDepthPS {
    in vec2 uv;
    void main() {
        float depth = texture(DepthSampler, uv).r;
        // The quad's texture coordinates run down the target, clip space runs up it.
        vec4 view = ProjectionIT * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, depth, 1.0);
        outColor0 = vec4(view.z / view.w, 0.0, 0.0, 1.0);
    }
}

technique LinearDepth {
    pass P0 {
        VertexShader = LinearDepthVS;
        PixelShader = LinearDepthPS;
        Sampler[0] = <DepthSampler>;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
    }
}
