#version 120
// First pass of the monitor picture, per pixel of the emulated frame: the previous frame blended in
// (interlaced), random noise, saturation around the luma, contrast around 0.5, brightness and gamma.
// sam: the newest frame, previous: the frame before it; time: seconds modulo an hour.
#include "kvo_shader_crt_noise"
#include "kvo_shader_crt_colour"
uniform sampler2D sam;
uniform sampler2D previous;
uniform float gamma;
uniform float interlaced;
uniform float noise;
uniform float time;
varying vec2 vtex0;

void main() {
    vec3 c = mix(texture2D(sam, vtex0).rgb, texture2D(previous, vtex0).rgb, interlaced);
    c = clamp(c + (random3(gl_FragCoord.xy + vec2(time)) - 0.5) * noise, 0.0, 1.0);
    c = clamp(colourControls(c), 0.0, 10.0);
    c = pow(c, vec3(1.0 / gamma));
    gl_FragColor = vec4(c, 1.0);
}
