#version 120
// A direction per texel from the surface under it, encoded as (d * (0.5, -0.5) + 0.5) in red and
// green. Modes 0-2: a pair of normal components; 3-5: the gradient of a world coordinate over
// the layout (screen-space derivatives of this pass are derivatives over the UV square).
uniform int AutoMode;
varying vec3 GeometryPosition;
varying vec3 GeometryNormal;
void main()
{
    vec3 n = GeometryNormal;
    vec2 d;
    // The encoding flips y, so modes 0-2 decode as (a, -b) and modes 3-5 as the gradient itself.
    if (AutoMode == 0) {
        d = normalize(vec2(n.y, n.z));
    } else if (AutoMode == 1) {
        d = normalize(vec2(n.x, n.z));
    } else if (AutoMode == 2) {
        d = normalize(vec2(n.x, n.y));
    } else {
        float c = AutoMode == 3 ? GeometryPosition.x : (AutoMode == 4 ? GeometryPosition.y : GeometryPosition.z);
        d = normalize(vec2(dFdx(c), -dFdy(c)));
    }
    gl_FragColor = vec4(d * vec2(0.5, -0.5) + vec2(0.5), 0.0, 1.0);
}
