#version 120
// First pass of the monitor picture, per pixel of the emulated frame: the previous frame blended in
// (interlaced), random noise, saturation around the luma, contrast around 0.5, brightness and gamma.
// sam: the newest frame, previous: the frame before it; time: seconds modulo an hour.
uniform sampler2D sam;
uniform sampler2D previous;
uniform float saturation;
uniform float contrast;
uniform float brightness;
uniform float gamma;
uniform float interlaced;
uniform float noise;
uniform float time;
varying vec2 vtex0;

vec3 random3(vec2 p) {
    p = fract(p * vec2(5.3983, 5.4427));
    p += dot(p.yx, p.xy + vec2(21.5351, 14.3137));
    float q = p.x * p.y;
    return fract(vec3(q * 95.4337, q * 97.597, q * 93.8365));
}

void main() {
    vec3 c = mix(texture2D(sam, vtex0).rgb, texture2D(previous, vtex0).rgb, interlaced);
    c = clamp(c + (random3(gl_FragCoord.xy + vec2(time)) - 0.5) * noise, 0.0, 1.0);
    float luma = dot(c, vec3(0.2125, 0.7154, 0.0721));
    c = mix(vec3(luma), c, saturation);
    c = mix(vec3(0.5), c, contrast) + brightness;
    c = clamp(c, 0.0, 10.0);
    c = pow(c, vec3(1.0 / gamma));
    gl_FragColor = vec4(c, 1.0);
}
