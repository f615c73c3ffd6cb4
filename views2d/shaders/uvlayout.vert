#version 120
// The UV layout of a mesh, drawn flat in quad space: (u, v) lands at (2u - 1, 2v - 1).
attribute vec3 vertex;
attribute vec3 normal;
attribute vec3 texCoord;
uniform mat4 MVP;
varying float UVIsland;
varying vec3 GeometryPosition;
varying vec3 GeometryNormal;
void main()
{
    gl_Position = MVP * vec4(texCoord.xy * 2.0 - 1.0, 0.0, 1.0);
    UVIsland = texCoord.z;
    GeometryPosition = vertex;
    GeometryNormal = normal;
}
