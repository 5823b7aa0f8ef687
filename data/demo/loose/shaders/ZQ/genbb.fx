// The billboard atlas capture: a class's static mesh drawn into one cell of the atlas, as colour
// (lit from the front by the capture's sun) or, with GenerateNMap, as its normal packed into
// colour. TangentSpace picks the static meshes' tangent-frame vertex layout over the plain one;
// Granny reads float positions and texture coordinates as they are.
float4x4 World;
float4x4 WorldViewProjection;
float4 SunDirWorld = {0, -0.7071, 0.7071, 0};
float4 SunColor = {1, 1, 1, 1};
float4 SkyColor = {0.5, 0.5, 0.5, 1};
float TangentSpace = 0;
float Granny = 0;
float GenerateNMap = 0;
texture DiffuseMap;

sampler2D CaptureSampler = sampler_state {
    Texture = <DiffuseMap>;
    MinFilter = Linear;
    MagFilter = Linear;
    MipFilter = Linear;
    AddressU = Wrap;
    AddressV = Wrap;
};

vertex_shader CaptureVS {
    out vec3 normal;
    out vec2 uv;
    void main() {
        vec3 local = Granny > 0.5 ? inPosition.xyz : inPosition.xyz / 300.0;
        gl_Position = WorldViewProjection * vec4(local, 1.0);
        vec3 n = inColor0.rgb * 2.0 - 1.0;
        if (TangentSpace > 0.5) n = cross(inTexCoord1.xyz, inTexCoord2.xyz) * sign(inTexCoord1.w);
        normal = (World * vec4(n, 0.0)).xyz;
        uv = Granny > 0.5 ? inTexCoord0.xy : inTexCoord0.xy / 5000.0;
    }
}

pixel_shader CapturePS {
    in vec3 normal;
    in vec2 uv;
    void main() {
        vec4 texel = texture(CaptureSampler, uv);
        if (texel.a < 0.5) discard;
        vec3 n = normalize(normal + vec3(0.0, 0.0, 1e-4));
        if (GenerateNMap > 0.5) {
            outColor0 = vec4(n * 0.5 + 0.5, 1.0);
        } else {
            float sun = saturate(dot(n, -SunDirWorld.xyz) * 0.75 + 0.25);
            outColor0 = vec4(texel.rgb * (SkyColor.rgb + SunColor.rgb * sun), 1.0);
        }
    }
}

technique Capture {
    pass P0 {
        VertexShader = CaptureVS;
        PixelShader = CapturePS;
        Sampler[0] = <CaptureSampler>;
        ZEnable = True;
        ZWriteEnable = True;
        AlphaBlendEnable = False;
    }
}
