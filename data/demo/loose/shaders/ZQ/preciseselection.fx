// Precise selection's one-pixel pass: a point whose third coordinate is the value written into
// the alpha channel (the stencil test lets it through only where its bit is set); the colour the
// scene left in the pixel stays.
vertex_shader PointVS {
    out float value;
    void main() {
        gl_Position = vec4(inPosition.xy, 0.0, 1.0);
        gl_PointSize = 3.0;
        value = inPosition.z;
    }
}

pixel_shader PointPS {
    in float value;
    void main() { outColor0 = vec4(0.0, 0.0, 0.0, value); }
}

technique PreciseSelection {
    pass P0 {
        VertexShader = PointVS;
        PixelShader = PointPS;
        CullMode = None;
        ZEnable = False;
        ZWriteEnable = False;
        SrcBlend = One;
        DestBlend = One;
        ColorWriteEnable = 8;
        AlphaTestEnable = False;
    }
}
