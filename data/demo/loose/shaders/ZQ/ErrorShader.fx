// Drawn in place of any effect that cannot be built, with the same defines: plain magenta, so the
// broken material stands out instead of vanishing.
float4x4 WorldViewProjection;

vertex_shader ErrorVS {
    void main() { gl_Position = WorldViewProjection * inPosition; }
}

pixel_shader ErrorPS {
    void main() { outColor0 = vec4(1.0, 0.0, 1.0, 1.0); }
}

technique Error {
    pass P0 {
        VertexShader = ErrorVS;
        PixelShader = ErrorPS;
        CullMode = None;
    }
}
