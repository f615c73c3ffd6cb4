#version 150 compatibility
out vec4 fragColour;
void main()
{
    fragColour = vec4(0.7, 0.8, 1.0, 1.0);
}
