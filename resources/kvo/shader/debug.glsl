#version 120
// Debugger monitor: a picture over a grey checkerboard of 72 x 57.6 cells; the checkerboard shows through
// wherever the picture is transparent (the part of the current frame not drawn yet). Alpha is the view's.
uniform sampler2D sam;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    vec4 c = texture2D(sam, vtex0);
    float checker = 0.2 + 0.2 * mod(floor(vtex0.x * 72.0) + floor(vtex0.y * 57.6), 2.0);
    gl_FragColor = vec4(mix(vec3(checker), c.rgb, c.a), vcolor.a);
}
