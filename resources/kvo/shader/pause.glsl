#version 120
// The screen of a paused machine: the warp screen's glitch with stronger shifts and tearing, a 17-tap
// horizontal blur and more jitter, in sepia.
#include "kvo_shader_crt_screen"

void main() {
    vec2 t = vtex1;
    float shifting = step(0.0, sin(time * 1.7) * sin(time * 0.43 + 2.0));
    float tearing = step(0.2, sin(time * 2.3 + 1.0) * cos(time * 0.61));
    t.y = fract(t.y + shifting * 0.4 * sin(time * 9.0));
    t.x += tearing * sin(t.y * 50.0 + time * 23.0) * (1.0 / 50.0);
    vec2 u = curve(t, max(2.0, curvature));
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * (0.015 + offset);
    if (u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = blurred(uv);
    c = mix(c, before(uv), interlaced);
    c = mix(c, texture2D(sam, uv + ghostOffset).rgb, ghostIntensity);
    float stripe = smoothstep(0.96, 1.0, sin(u.y * 6.0 - time * 3.0));
    c = mix(c, vec3(random(floor(u * screen / 2.0) + vec2(time))), stripe * 0.7);
    c += (valueNoise(u * screen / 3.0 + vec2(time * 97.0, time * 31.0)) - 0.5) * (0.1 + noise);
    c *= (12.0 + fract(30.0 * u.y + time)) / 13.0;
    float a = max(vigAmp, 3.0 + 0.3 * sin(time + 5.0 * cos(5.0 * time))) + random(vec2(time, 0.0)) * vigRnd;
    float l = dot(clamp(colourControls(c), 0.0, 1.0), vec3(0.299, 0.587, 0.114));
    c = (l * vec3(1.0, 0.78, 0.56) * vignette(u, a) + beam(u.y)) * 0.8 * scanWeight(u.y) * mask();
    gl_FragColor = vec4(c, 1.0);
}
