#version 120
// Third pass of the colour screen, per screen pixel, at every frame: the second pass's picture (still, the same
// pixel of the target; alpha 0 outside the curved screen) with the vignette and its flicker, the moving beam
// (under the same scan lines) and the aperture mask. vtex0: the pixel in still; vtex1: the position in the
// picture (0..1).
uniform sampler2D still;
uniform vec2 size;
uniform float scanlines;
uniform float maskB;
uniform float maskS;
uniform float curvature;
uniform float vigAmp;
uniform float vigRnd;
uniform float time;
uniform float beamI;
uniform float beamSpeed;
varying vec2 vtex0;
varying vec2 vtex1;

float random(vec2 p) {
    p = fract(p * vec2(5.3983, 5.4427));
    p += dot(p.yx, p.xy + vec2(21.5351, 14.3137));
    return fract(p.x * p.y * 95.4337);
}

vec3 mask() {
    float column = mod(floor(gl_FragCoord.x * maskS), 3.0);
    return column < 1.0 ? vec3(1.0, maskB, maskB) : column < 2.0 ? vec3(maskB, 1.0, maskB) : vec3(maskB, maskB, 1.0);
}

void main() {
    vec4 s = texture2D(still, vtex0);
    if (s.a < 0.5) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    vec2 u = vtex1 - 0.5;
    u = u * 1.2 * (1.0 / 1.2 + curvature * u.x * u.x * u.y * u.y) + 0.5;
    float a = vigAmp + random(vec2(time, 0.0)) * vigRnd;
    vec3 c = s.rgb * (1.0 - a * (u.y - 0.5) * (u.y - 0.5)) * (1.0 - a * (u.x - 0.5) * (u.x - 0.5));
    float b = clamp(u.y - fract(time * beamSpeed), 0.0, 1.0);
    if (b > 0.0) {
        float d = -(fract(u.y * size.y) - 0.5);
        c += beamI * (0.5 - b) * (0.5 - b) * exp2(-scanlines * d * d);
    }
    gl_FragColor = vec4(c * mask(), 1.0);
}
