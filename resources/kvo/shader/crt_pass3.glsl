#version 120
// Third pass of the colour screen, per screen pixel, at every frame: the second pass's picture (still, the same
// pixel of the target; alpha 0 outside the curved screen) with the vignette and its flicker, the moving beam
// (under the same scan lines) and the aperture mask. vtex0: the pixel in still; vtex1: the position in the
// picture (0..1).
#include "kvo_shader_crt_tube"
uniform sampler2D still;
uniform float curvature;
varying vec2 vtex0;

void main() {
    vec4 s = texture2D(still, vtex0);
    if (s.a < 0.5) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 u = curve(vtex1, curvature);
    vec3 c = s.rgb * vignette(u, flicker());
    float b = beam(u.y);
    if (b > 0.0) c += b * scanWeight(u.y);
    gl_FragColor = vec4(c * mask(), 1.0);
}
