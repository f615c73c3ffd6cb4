#version 120
// Flat program of the 3D preview ("No lighting"): the colour layer as it is.

uniform sampler2D color_texture;

varying vec2 vertCoord;

void main()
{
    gl_FragColor = texture2D(color_texture, vertCoord);
}
