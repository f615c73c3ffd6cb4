#version 150 compatibility
// One arrow per point along the direction map: a thin shaft and a triangular head.
layout(points) in;
layout(triangle_strip, max_vertices = 16) out;
uniform mat4 MVP;
uniform sampler2D dirMap;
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
    vec2 Dir = texture(dirMap, c).xy;
    vec2 P = vec2(-Dir.y, Dir.x);
    float s = scaler;
    emit(M - P * 0.003 * s);
    emit(M + P * 0.003 * s);
    emit(M - P * 0.003 * s + Dir * 0.08 * s);
    emit(M + P * 0.003 * s + Dir * 0.08 * s);
    EndPrimitive();
    emit(M - P * 0.01 * s + Dir * 0.08 * s);
    emit(M + P * 0.01 * s + Dir * 0.08 * s);
    emit(M + Dir * 0.12 * s);
    EndPrimitive();
}
