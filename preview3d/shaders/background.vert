#version 120
// Background pass: the screen triangle lies at clip z = -1, so the inverse view-projection
// gives the world point under each pixel on the near plane.

attribute vec3 vertex;

uniform mat4 viewprojMatrixI;

varying vec3 D;

void main()
{
    vec4 p = viewprojMatrixI * vec4(vertex, 1.0);
    D = p.xyz / p.w;
    gl_Position = vec4(vertex, 1.0);
}
