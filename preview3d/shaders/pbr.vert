#version 120
// Vertex stage of the flat and all physically based surface programs of the 3D preview.
// Defines inserted after the version line: LIGHT_0 .. LIGHT_3 (directional lights given in view
// space) and NEED_TANGENTSPACE (normal and parallax mapping).

attribute vec3 vertex;
attribute vec3 normal;
attribute vec3 texCoord;  // u, v, UV island number
attribute vec3 tangent;
attribute vec3 binormal;

uniform mat4 projMatrix;
uniform mat4 mvMatrix;
uniform mat4 mMatrix;
uniform mat3 mvITMatrix;
uniform mat3 mITMatrix;
uniform vec3 cameraPos;
uniform vec2 UVTiling;

varying vec3 VPos;   // view space
varying vec3 WPos;   // world space
varying vec3 VNorm;
varying vec3 WNorm;
varying vec3 WV;     // from the surface point to the camera, world space
varying vec3 VDir;   // from the surface point to the camera, view space
varying vec2 vertCoord;
varying float UVIsland;

#ifdef NEED_TANGENTSPACE
varying vec3 VT;
varying vec3 VB;
varying vec3 WT;
varying vec3 WB;
#endif

#ifdef LIGHT_0
uniform vec3 lightPos0;
varying vec3 L0;
#endif
#ifdef LIGHT_1
uniform vec3 lightPos1;
varying vec3 L1;
#endif
#ifdef LIGHT_2
uniform vec3 lightPos2;
varying vec3 L2;
#endif
#ifdef LIGHT_3
uniform vec3 lightPos3;
varying vec3 L3;
#endif

void main()
{
    vec4 position = vec4(vertex, 1.0);
    VPos = (mvMatrix * position).xyz;
    WPos = (mMatrix * position).xyz;
    vec3 n = normalize(normal);
    VNorm = mvITMatrix * n;
    WNorm = mITMatrix * n;
    WV = cameraPos - WPos;
    VDir = -VPos;

#ifdef NEED_TANGENTSPACE
    // An orthonormal frame around the normal; the stored tangent and binormal only choose
    // the directions, so mirrored UVs keep working.
    vec3 B = normalize(cross(normal, tangent));
    if (dot(B, binormal) < 0.0)
        B = -B;
    vec3 T = normalize(cross(B, normal));
    if (dot(T, tangent) < 0.0)
        T = -T;
    VT = mvITMatrix * T;
    VB = mvITMatrix * B;
    WT = mITMatrix * T;
    WB = mITMatrix * B;
#endif

#ifdef LIGHT_0
    L0 = lightPos0;
#endif
#ifdef LIGHT_1
    L1 = lightPos1;
#endif
#ifdef LIGHT_2
    L2 = lightPos2;
#endif
#ifdef LIGHT_3
    L3 = lightPos3;
#endif

    vertCoord = texCoord.xy * UVTiling;
    UVIsland = texCoord.z;
    gl_Position = projMatrix * mvMatrix * position;
}
