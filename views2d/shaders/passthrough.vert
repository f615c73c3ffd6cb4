#version 150 compatibility
// Glyph sample points: (x, y) in 0..1, the texture coordinate of the map they show.
in vec3 vertex;
void main()
{
    gl_Position = vec4(vertex, 1.0);
}
