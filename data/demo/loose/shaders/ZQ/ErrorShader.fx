// Drawn in place of any effect that cannot be built, with the same defines: plain magenta, so the
// broken material stands out instead of vanishing.
float4x4 WorldViewProjection;

vertex_shader ErrorVS {
    uniform mat4 WorldViewProjection;
    in vec4 position;
    void main() { gl_Position = position * WorldViewProjection; }
}

pixel_shader ErrorPS {
    out vec4 colour;
    void main() { colour = vec4(1.0, 0.0, 1.0, 1.0); }
}

technique Error {
    pass P0 {
        VertexShader = ErrorVS;
        PixelShader = ErrorPS;
        CullMode = None;
    }
}
