#version 120
// Debugger monitor: the part of the current frame drawn so far (sam) over a grey copy of the previous frame
// (previous), lightened so that the two tell apart.
uniform sampler2D sam;
uniform sampler2D previous;
varying vec2 vtex0;

void main() {
    vec4 a = texture2D(sam, vtex0);
    vec4 p = texture2D(previous, vtex0);
    float g = dot(p.rgb, vec3(0.2125, 0.7154, 0.0721)) * 0.8 + 0.2;
    gl_FragColor = vec4(mix(vec3(g), a.rgb, a.a), 1.0);
}
