// Turns the scene's depth buffer into linear view-space depth in metres: the full-screen quad
// samples the depth texture and unprojects each value through the inverse projection.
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
    in vec4 position;
    in vec2 texcoord;
    out vec2 uv;
    void main() {
        gl_Position = position;
        uv = texcoord;
    }
}

pixel_shader LinearDepthPS {
    uniform sampler2D DepthSampler;
    uniform mat4 ProjectionIT;
    in vec2 uv;
    out vec4 colour;
    void main() {
        float depth = texture(DepthSampler, uv).r;
        vec4 view = vec4(uv * 2.0 - 1.0, depth, 1.0) * ProjectionIT;
        colour = vec4(view.z / view.w, 0.0, 0.0, 1.0);
    }
}

technique LinearDepth {
    pass P0 {
        VertexShader = LinearDepthVS;
        PixelShader = LinearDepthPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
    }
}
