#version 120
// The screen of a paused machine: the warp screen's glitch with stronger shifts and tearing, a 17-tap
// horizontal blur and more jitter, in sepia.
#include "kvo_shader_crt_screen"

void main() {
    vec2 u;
    if (!glitchAt(0.4, (1.0 / 50.0), (0.015 + offset), u)) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = glitchLook(blurred(uv), u, uv);
    float a = glitchVignette();
    float l = dot(clamp(colourControls(c), 0.0, 1.0), vec3(0.299, 0.587, 0.114));
    c = (l * vec3(1.0, 0.78, 0.56) * vignette(u, a) + beam(u.y)) * 0.8 * scanWeight(u.y) * mask();
    gl_FragColor = vec4(c, 1.0);
}
