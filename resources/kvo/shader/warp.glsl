#version 120
// The colour screen while the machine runs at full speed: a tape-glitch look with strong curvature, a
// wobbling vignette, rolling tearing and vertical shifts switched by sine patterns of the time, moving noise
// stripes, value noise and a faint line pattern.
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
    c = (clamp(colourControls(c), 0.0, 10.0) * vignette(u, a) + beam(u.y)) * 0.8 * scanWeight(u.y) * mask();
    gl_FragColor = vec4(c, 1.0);
}
