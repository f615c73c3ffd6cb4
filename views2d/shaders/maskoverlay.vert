#version 120
// The image quad with its texture coordinates.
attribute vec3 vertex;
uniform mat4 MVP;
varying vec2 UV;
void main()
{
    gl_Position = MVP * vec4(vertex, 1.0);
    UV = vertex.xy * 0.5 + 0.5;
}
