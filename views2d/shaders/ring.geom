#version 150 compatibility
// One ring per point whose radius shows the scale map (a filled dot for scale 0).
layout(points) in;
layout(triangle_strip, max_vertices = 64) out;
uniform mat4 MVP;
uniform sampler2D scaleMap;
uniform float scaler;
void emit(vec2 p)
{
    gl_Position = MVP * vec4(p, 0.0, 1.0);
    EmitVertex();
}
void main()
{
    vec2 c = gl_in[0].gl_Position.xy;
    vec2 M = c * 2.0 - 1.0;
    float r = texture(scaleMap, c).x * scaler * 0.03;
    float w = 0.008 * scaler;
    for (int i = 0; i <= 30; ++i) {
        float a = float(i) * 6.28 / 31.0;
        vec2 d = vec2(cos(a), sin(a));
        emit(M + d * (r + w));
        emit(M + d * r);
    }
    emit(M + vec2(1.0, 0.0) * (r + w));
    emit(M + vec2(1.0, 0.0) * r);
    EndPrimitive();
}
