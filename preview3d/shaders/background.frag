#version 120
#extension GL_ARB_shader_texture_lod : enable
// Background pass: a plain colour, or the environment panorama seen from the camera.

uniform sampler2D EnvMap;
uniform vec3 backgroundColor;
uniform vec3 cameraPos;
uniform float environmentScaler;
uniform float EnvMapScaler;

varying vec3 D;

// Latitude-longitude lookup; 3.14 rather than pi, as the environment maps were made for.
vec2 envCoord(vec3 d)
{
    return vec2(atan(d.z, d.x) / 3.14 / 2.0 + 0.5, asin(clamp(d.y, -1.0, 1.0)) / 3.14 + 0.5);
}

vec4 Degamma(vec4 c)
{
    return pow(max(c, vec4(0.0)), vec4(0.45));
}

void main()
{
    if (environmentScaler == 0.0) {
        gl_FragColor = vec4(backgroundColor, 1.0);
        return;
    }
    vec2 uv = envCoord(normalize(D - cameraPos));
    // The automatic mip level comes from the screen-space change of uv, which jumps by one where
    // the longitude wraps; without the correction that line would read the most blurred level.
    vec2 dx = dFdx(uv);
    vec2 dy = dFdy(uv);
    dx.x -= floor(dx.x + 0.5);
    dy.x -= floor(dy.x + 0.5);
#ifdef GL_ARB_shader_texture_lod
    vec4 c = EnvMapScaler * Degamma(texture2DGradARB(EnvMap, uv, dx, dy));
#else
    vec4 c = EnvMapScaler * Degamma(texture2D(EnvMap, uv));
#endif
    gl_FragColor = vec4(c.rgb, 1.0);
}
