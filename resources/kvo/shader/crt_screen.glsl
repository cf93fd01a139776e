// What the screen programs share: their uniforms, the varyings of the picture quad and the helpers of the
// television look. Each screen program takes it in with #include "kvo_shader_crt_screen".
// sam: the first pass's picture (vauxA: its crop, u0 u1 v0 v1), previous: the emulated frame before it (upright);
// vtex1: the position in the picture (0..1); screen: the picture's size; size.y: its scan lines.
#include "kvo_shader_crt_tube"
#include "kvo_shader_crt_colour"
uniform sampler2D sam;
uniform sampler2D previous;
uniform float noise;
uniform float offset;
uniform float interlaced;
uniform vec2 ghostOffset;
uniform float ghostIntensity;
uniform float blurOffset;
uniform float blur;
uniform float curvature;
uniform vec2 screen;

float valueNoise(vec2 p) {
    vec2 i = floor(p);
    vec2 f = p - i;
    return mix(mix(random(i), random(i + vec2(1.0, 0.0)), f.x),
               mix(random(i + vec2(0.0, 1.0)), random(i + vec2(1.0)), f.x), f.y);
}

vec3 hsv(float h, float s, float v) {
    vec3 k = clamp(abs(mod(h * 6.0 + vec3(0.0, 4.0, 2.0), 6.0) - 3.0) - 1.0, 0.0, 1.0);
    return v * mix(vec3(1.0), k, s);
}

vec3 before(vec2 uv) { return texture2D(previous, vec2(uv.x, 1.0 - uv.y)).rgb; }

// The picture softened across: three taps a blur width apart.
vec3 softened(vec2 uv) {
    vec2 d = vec2(blurOffset * blur, 0.0);
    return (texture2D(sam, uv - d).rgb + 2.0 * texture2D(sam, uv).rgb + texture2D(sam, uv + d).rgb) / 4.0;
}

vec3 blurred(vec2 uv) {
    vec3 c = vec3(0.0);
    for (int i = -8; i <= 8; i++) c += texture2D(sam, uv + vec2(float(i) * blurOffset * blur, 0.0)).rgb;
    return c / 17.0;
}

vec3 monochrome(vec3 c, float shade) {
    vec3 cc = mix(vec3(0.5), c, contrast);
    float l = dot(cc * mask(), vec3(0.299, 0.587, 0.114));
    return (hsv(saturation, 1.0, 0.42 * shade) + l * hsv(saturation, 1.0, 0.8 * (1.0 + 0.3 * brightness)) + brightness);
}

// The tape glitch of the warp and pause screens. Its position: rolling vertical shifts of `shift`, tearing of
// `tear`, strong curvature and line jitter of `jitter`; false outside the picture.
bool glitchAt(float shift, float tear, float jitter, out vec2 u) {
    vec2 t = vtex1;
    float shifting = step(0.0, sin(time * 1.7) * sin(time * 0.43 + 2.0));
    float tearing = step(0.2, sin(time * 2.3 + 1.0) * cos(time * 0.61));
    t.y = fract(t.y + shifting * shift * sin(time * 9.0));
    t.x += tearing * sin(t.y * 50.0 + time * 23.0) * tear;
    u = curve(t, max(2.0, curvature));
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * jitter;
    return !(u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0);
}

// The glitch's look over the picture `c` at `u`: the previous frame and the ghost blended in, moving noise
// stripes, value noise and a faint line pattern.
vec3 glitchLook(vec3 c, vec2 u, vec2 uv) {
    c = mix(c, before(uv), interlaced);
    c = mix(c, texture2D(sam, uv + ghostOffset).rgb, ghostIntensity);
    float stripe = smoothstep(0.96, 1.0, sin(u.y * 6.0 - time * 3.0));
    c = mix(c, vec3(random(floor(u * screen / 2.0) + vec2(time))), stripe * 0.7);
    c += (valueNoise(u * screen / 3.0 + vec2(time * 97.0, time * 31.0)) - 0.5) * (0.1 + noise);
    return c * (12.0 + fract(30.0 * u.y + time)) / 13.0;
}

// The glitch's wobbling vignette amplitude.
float glitchVignette() {
    return max(vigAmp, 3.0 + 0.3 * sin(time + 5.0 * cos(5.0 * time))) + random(vec2(time, 0.0)) * vigRnd;
}
