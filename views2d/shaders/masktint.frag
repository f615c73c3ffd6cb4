#version 120
// Purple tint: light where output is generated, strong where it is masked out.
uniform sampler2D maskImage;
varying vec2 UV;
void main()
{
    float a = texture2D(maskImage, UV).r > 0.5 ? 0.25 : 0.75;
    gl_FragColor = vec4(0.5, 0.0, 1.0, a);
}
