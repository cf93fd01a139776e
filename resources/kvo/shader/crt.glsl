#version 120
// The whole CRT look in one pass (colour controls, noise, curvature, jitter, ghost, vignette, beam, scan
// lines and mask) over the emulated frame.
#include "kvo_shader_crt_screen"

void main() {
    vec2 u = curve(vtex1, curvature);
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * offset;
    if (u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = softened(uv);
    c = mix(c, before(uv), interlaced);
    c = mix(c, texture2D(sam, uv + ghostOffset).rgb, ghostIntensity);
    c = clamp(c + (random3(floor(vtex1 * screen) + vec2(time)) - 0.5) * noise, 0.0, 1.0);
    c = clamp(colourControls(c), 0.0, 10.0);
    float a = flicker();
    c = (c * vignette(u, a) + beam(u.y)) * scanWeight(u.y) * mask();
    gl_FragColor = vec4(c, 1.0);
}
