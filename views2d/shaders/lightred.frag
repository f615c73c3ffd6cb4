#version 150 compatibility
out vec4 fragColour;
void main()
{
    fragColour = vec4(1.0, 0.42, 0.42, 1.0);
}
