#version 120
// A screen without signal: value noise, the bilinear interpolation of random values per cell of a grid of
// size cells over the picture, new at every time.
uniform vec2 size;
uniform float time;
varying vec4 vcolor;
varying vec2 vtex0;
#include "kvo_shader_crt_noise"

float cell(vec2 i) { return random(i + vec2(fract(time * 7.31) * 311.0, fract(time * 3.17) * 173.0)); }

void main() {
    vec2 p = vtex0 * size;
    vec2 i = floor(p);
    vec2 f = p - i;
    float v = mix(mix(cell(i), cell(i + vec2(1.0, 0.0)), f.x), mix(cell(i + vec2(0.0, 1.0)), cell(i + vec2(1.0)), f.x), f.y);
    gl_FragColor = vec4(vec3(v), 1.0) * vcolor;
}
