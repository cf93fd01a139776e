#version 120
// The monochrome screen while the machine runs at full speed: the colour warp screen's tape glitch in
// the phosphor colour.
#include "kvo_shader_crt_screen"

void main() {
    vec2 u;
    if (!glitchAt(0.04, (1.0 / 200.0), offset, u)) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = glitchLook(softened(uv), u, uv);
    float a = glitchVignette();
    c = (monochrome(c, 1.0) * vignette(u, a) + beam(u.y)) * 0.8 * scanWeight(u.y);
    gl_FragColor = vec4(c, 1.0);
}
