// Drawn in place of a terrain type variant that cannot be built, with the same defines: the patch
// at its height in plain magenta, so the broken type stands out instead of leaving a hole.
float4x4 WorldViewProjection;

vertex_shader TerrainErrorVS {
    void main() {
        gl_Position = WorldViewProjection * vec4(inPosition.xy, inColor0.b * 256.0 + inColor0.a, 1.0);
    }
}

pixel_shader TerrainErrorPS {
    void main() { outColor0 = vec4(1.0, 0.0, 1.0, 1.0); }
}

technique TerrainError {
    pass P0 {
        VertexShader = TerrainErrorVS;
        PixelShader = TerrainErrorPS;
        CullMode = None;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
}
