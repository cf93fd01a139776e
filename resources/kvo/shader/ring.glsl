#version 120
// A tape reel's wound tape: a ring between the radii aradious (inner) and bradious (outer), in the view's
// colour, on a quad of 160 x 160 design units (vtex0 from 0 to 1 across it); soft edges, faint winding lines.
uniform float aradious;
uniform float bradious;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    float r = length(vtex0 - vec2(0.5)) * 160.0;
    float inner = smoothstep(aradious - 0.8, aradious + 0.8, r);
    float outer = 1.0 - smoothstep(bradious - 0.8, bradious + 0.8, r);
    float a = inner * outer;
    if (a <= 0.0) discard;
    float lines = 0.9 + 0.1 * sin(r * 2.2);
    gl_FragColor = vec4(vcolor.rgb * lines, vcolor.a * a);
}
