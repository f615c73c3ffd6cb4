#version 120
// Island numbers for picking (number + 1 in red, 0 is the background), or one island in white
// for an island mask.
uniform int drawMask;
uniform float selIslandID;
varying float UVIsland;
void main()
{
    if (drawMask == 0) {
        gl_FragColor = vec4(UVIsland + 1.0, 0.0, 0.0, 1.0);
    } else {
        if (abs(UVIsland - selIslandID) >= 0.5)
            discard;
        gl_FragColor = vec4(1.0);
    }
}
