#version 120
// The monochrome screen: a 17-tap horizontal average of the picture, the previous frame and a ghost
// blended in, noise per doubled pixel, then one phosphor colour (hue `saturation`) lit by the luminance through
// the mask, with curvature, jitter, vignette, the moving beam and scan lines.
#include "kvo_shader_crt_screen"

void main() {
    vec2 u = curve(vtex1, curvature);
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * offset;
    if (u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = mix(blurred(uv), before(uv), interlaced);
    c = mix(c, texture2D(sam, uv + ghostOffset).rgb, ghostIntensity);
    c += (random(floor(vtex1 * screen / 2.0) + vec2(time)) - 0.5) * noise;
    float a = flicker();
    c = monochrome(c, 1.0) * vignette(u, a) * scanWeight(u.y) + beam(u.y);
    gl_FragColor = vec4(c, 1.0);
}
