#version 120
#extension GL_ARB_shader_texture_lod : enable
// Physically based surface shading of the 3D preview: ambient and environment light, up to four
// directional lights (LIGHT_0 .. LIGHT_3, view space) and, with NEED_TANGENTSPACE, normal and
// iterative parallax mapping. Normal maps hold signed vectors (uploaded unchanged).

uniform sampler2D color_texture;
uniform sampler2D normal_map;
uniform sampler2D displacement_map;
uniform sampler2D AO_map;
uniform sampler2D roughness_map;
uniform sampler2D metalness_map;
uniform sampler2D EnvMap;

uniform float ambientScaler;
uniform vec3 ambientColor;
uniform float const_metalness;
uniform float const_roughness;
uniform float useRoughnessMap;
uniform float useMetalnessMap;
uniform float envmapScaler;

varying vec3 VPos;
varying vec3 WPos;
varying vec3 VNorm;
varying vec3 WNorm;
varying vec3 WV;
varying vec3 VDir;
varying vec2 vertCoord;
varying float UVIsland;

#ifdef NEED_TANGENTSPACE
uniform float normalScale;
uniform float useDisplacement;
uniform float HEIGHT_SCALE;
uniform float HEIGHT_BIAS;
varying vec3 VT;
varying vec3 VB;
varying vec3 WT;
varying vec3 WB;
#endif

#ifdef LIGHT_0
uniform float LScale0;
varying vec3 L0;
#endif
#ifdef LIGHT_1
uniform float LScale1;
varying vec3 L1;
#endif
#ifdef LIGHT_2
uniform float LScale2;
varying vec3 L2;
#endif
#ifdef LIGHT_3
uniform float LScale3;
varying vec3 L3;
#endif

const float PI = 3.14159265359;
const vec3 dielectricReflectivity = vec3(0.04);

// Latitude-longitude lookup; 3.14 rather than pi, as the environment maps were made for.
vec2 envCoord(vec3 d)
{
    return vec2(atan(d.z, d.x) / 3.14 / 2.0 + 0.5, asin(clamp(d.y, -1.0, 1.0)) / 3.14 + 0.5);
}

vec3 envSample(vec2 uv, float level)
{
#ifdef GL_ARB_shader_texture_lod
    return texture2DLod(EnvMap, uv, level).rgb;
#else
    return texture2D(EnvMap, uv, level).rgb;  // bias instead of level: close enough without the extension
#endif
}

// The shader's own names: Degamma brightens, Gamma darkens.
vec3 Degamma(vec3 c) { return pow(max(c, vec3(0.0)), vec3(0.45)); }
float Degamma(float c) { return pow(max(c, 0.0), 0.45); }
float Gamma(float c) { return pow(max(c, 0.0), 2.2); }

// x is a cosine, but one taken with a normal that is not quite unit length (a normal-map
// vector in an interpolated, no longer orthonormal frame) can exceed 1; pow of the negative base
// is undefined and gives NaN, drawn as black speckles. Clamped into the cosine's range.
vec3 F_Schlick(float x, vec3 F0)
{
    return F0 + (vec3(1.0) - F0) * pow(clamp(1.0 - x, 0.0, 1.0), 5.0);
}

float D_GGX(float NdotH, float r)
{
    float r2 = r * r;
    float f = (NdotH * r2 - NdotH) * NdotH + 1.0;
    return r2 / (PI * f * f + 1e-5);
}

float Vis(float NdotV, float NdotL, float r)
{
    return 0.5 / (NdotL * (NdotV * (1.0 - r) + r) + NdotV * (NdotL * (1.0 - r) + r) + 1e-4);
}

vec3 BRDF(vec3 N, vec3 L, vec3 V, float roughness, float metalness, vec3 kd, float LScale)
{
    float r = max(roughness, 0.01);
    vec3 H = normalize(L + V);
    float NdotL = max(dot(N, L), 0.0);
    float NdotH = max(dot(N, H), 0.0);
    float LdotH = max(dot(L, H), 0.0);
    float NdotV = max(dot(N, V), 0.0);
    vec3 F0 = mix(dielectricReflectivity, kd, metalness);
    float oneMinusReflectivity = 0.96 - metalness * 0.96;
    return (kd * oneMinusReflectivity + F_Schlick(LdotH, F0) * Vis(NdotV, NdotL, r) * D_GGX(NdotH, r)) * LScale * NdotL;
}

void main()
{
    vec3 N = normalize(VNorm);
    vec3 WN = normalize(WNorm);
    vec3 V = normalize(VDir);
    vec2 tc = vertCoord;

#ifdef NEED_TANGENTSPACE
    vec3 T = normalize(VT);
    vec3 B = normalize(VB);
    mat3 TBN = mat3(T, B, N);
    if (useDisplacement > 0.0) {
        // Iterative parallax mapping: walk along the view ray in tangent space, five steps.
        vec3 TV = V * TBN;
        vec3 p = vec3(tc, 0.0);
        for (int i = 0; i < 5; ++i) {
            vec3 n = texture2D(normal_map, p.xy).xyz;
            n = normalize(vec3(n.xy * normalScale, n.z));
            float h = texture2D(displacement_map, p.xy).r * HEIGHT_SCALE + HEIGHT_BIAS;
            p = p + (h - p.z) * n.z * TV;
        }
        tc = p.xy;
    }
    vec3 TN = texture2D(normal_map, tc).xyz;
    TN = normalize(vec3(TN.xy * normalScale, TN.z));
    N = TBN * TN;
    WN = mat3(normalize(WT), normalize(WB), WN) * TN;
#endif

    vec3 kd = texture2D(color_texture, tc).rgb;
    float roughness = useRoughnessMap > 0.0 ? Gamma(texture2D(roughness_map, tc).x) : Gamma(const_roughness);
    float metalness = useMetalnessMap > 0.0 ? Gamma(texture2D(metalness_map, tc).x) : Gamma(const_metalness);
    float AO = Degamma(texture2D(AO_map, tc).x);

    vec3 colour = kd * ambientColor * ambientScaler * AO + ambientColor * ambientScaler;

    // Environment light: reflections from a mip level chosen by roughness (0 for a mirror, 3 for
    // roughness 1), diffuse light from the most blurred level.
    vec3 R = reflect(normalize(-WV), WN);
    float power = pow(2.0, (1.0 - roughness) * 10.0 + 1.0);
    float level = (1.0 - (power - 2.0) / 2046.0) * 3.0;
    vec3 envSpecular = Degamma(envSample(envCoord(R), level));
    vec3 envDiffuse = Degamma(envSample(envCoord(WN), 3.0) * AO);

    vec3 F0 = mix(dielectricReflectivity, kd, metalness);
    float oneMinusReflectivity = 0.96 - metalness * 0.96;
    vec3 F = F_Schlick(abs(dot(N, V)), F0);
    colour += (envDiffuse * kd * oneMinusReflectivity + envSpecular * F) * envmapScaler;

#ifdef LIGHT_0
    colour += BRDF(N, normalize(L0), V, roughness, metalness, kd, LScale0);
#endif
#ifdef LIGHT_1
    colour += BRDF(N, normalize(L1), V, roughness, metalness, kd, LScale1);
#endif
#ifdef LIGHT_2
    colour += BRDF(N, normalize(L2), V, roughness, metalness, kd, LScale2);
#endif
#ifdef LIGHT_3
    colour += BRDF(N, normalize(L3), V, roughness, metalness, kd, LScale3);
#endif

    gl_FragColor = vec4(colour, 1.0);
}
