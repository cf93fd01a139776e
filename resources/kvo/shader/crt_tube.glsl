// The tube of the television pictures, per screen pixel: the curved screen, scan lines, the aperture mask, the
// vignette with its flicker and the moving beam; with the hash noise. Taken in with #include "kvo_shader_crt_tube"
// by the screen programs and the passes of the colour screen.
// vtex1: the position in the picture (0..1); vauxA: the picture's crop in its texture (u0, u1, v0, v1); size.y: its
// scan lines; time: seconds modulo an hour.
#include "kvo_shader_crt_noise"
uniform vec2 size;
uniform float scanlines;
uniform float maskB;
uniform float maskS;
uniform float vigAmp;
uniform float vigRnd;
uniform float time;
uniform float beamI;
uniform float beamSpeed;
varying vec2 vtex1;
varying vec4 vauxA;

vec3 mask() {
    float column = mod(floor(gl_FragCoord.x * maskS), 3.0);
    return column < 1.0 ? vec3(1.0, maskB, maskB) : column < 2.0 ? vec3(maskB, 1.0, maskB) : vec3(maskB, maskB, 1.0);
}

vec2 curve(vec2 t, float k) {
    vec2 u = t - 0.5;
    return u * 1.2 * (1.0 / 1.2 + k * u.x * u.x * u.y * u.y) + 0.5;
}

vec2 crop(vec2 u) { return vec2(mix(vauxA.x, vauxA.y, u.x), mix(vauxA.z, vauxA.w, u.y)); }

float scanWeight(float y) {
    float d = -(fract(y * size.y) - 0.5);
    return exp2(-scanlines * d * d);
}

float vignette(vec2 u, float a) { return (1.0 - a * (u.y - 0.5) * (u.y - 0.5)) * (1.0 - a * (u.x - 0.5) * (u.x - 0.5)); }

// The vignette's amplitude at this time: its flicker is new at every time.
float flicker() { return vigAmp + random(vec2(time, 0.0)) * vigRnd; }

float beam(float y) {
    float b = clamp(y - fract(time * beamSpeed), 0.0, 1.0);
    return b > 0.0 ? beamI * (0.5 - b) * (0.5 - b) : 0.0;
}
