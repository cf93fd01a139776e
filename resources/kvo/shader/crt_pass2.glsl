#version 120
// Second pass of the colour screen, per screen pixel: curvature, random line jitter, sharpened source pixels,
// a ghost image, vignette, the moving beam, scan lines and the aperture mask. With keep 1 it draws the picture
// that is kept while its input stays the same, without what changes at every frame (vignette, beam and mask: the
// third pass, crt_pass3, adds them), alpha 0 outside the curved screen. sam: the first pass's picture (fbuffer
// texels); vtex1: the position in the picture (0..1); vauxA: the picture's crop in sam (u0, u1, v0, v1).
uniform sampler2D sam;
uniform vec2 size;
uniform vec2 fbuffer;
uniform float scanlines;
uniform float maskB;
uniform float maskS;
uniform float curvature;
uniform float offset;
uniform vec2 ghostOffset;
uniform float ghostIntensity;
uniform float vigAmp;
uniform float vigRnd;
uniform float time;
uniform float blur;
uniform float beamI;
uniform float beamSpeed;
uniform float keep;
varying vec2 vtex1;
varying vec4 vauxA;

float random(vec2 p) {
    p = fract(p * vec2(5.3983, 5.4427));
    p += dot(p.yx, p.xy + vec2(21.5351, 14.3137));
    return fract(p.x * p.y * 95.4337);
}

float sharpAxis(float f) {
    if (f < blur) return f / blur * 0.5;
    if (f > 1.0 - blur) return 1.0 - (1.0 - f) / blur * 0.5;
    return 0.5;
}

vec3 source(vec2 uv) {
    vec2 p = uv * fbuffer;
    vec2 i = floor(p);
    vec2 f = p - i;
    return texture2D(sam, (i + vec2(sharpAxis(f.x), sharpAxis(f.y))) / fbuffer).rgb;
}

vec3 mask() {
    float column = mod(floor(gl_FragCoord.x * maskS), 3.0);
    return column < 1.0 ? vec3(1.0, maskB, maskB) : column < 2.0 ? vec3(maskB, 1.0, maskB) : vec3(maskB, maskB, 1.0);
}

void main() {
    vec2 u = vtex1 - 0.5;
    u = u * 1.2 * (1.0 / 1.2 + curvature * u.x * u.x * u.y * u.y) + 0.5;
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * offset;
    if (u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - keep);
        return;
    }
    vec2 uv = vec2(mix(vauxA.x, vauxA.y, u.x), mix(vauxA.z, vauxA.w, u.y));
    vec3 c = source(uv);
    if (ghostIntensity > 0.0) c = mix(c, source(uv + ghostOffset), ghostIntensity);
    float d = -(fract(u.y * size.y) - 0.5);
    float weight = exp2(-scanlines * d * d);
    if (keep > 0.5) {
        gl_FragColor = vec4(c * weight, 1.0);
        return;
    }
    float a = vigAmp + random(vec2(time, 0.0)) * vigRnd;
    c *= (1.0 - a * (u.y - 0.5) * (u.y - 0.5)) * (1.0 - a * (u.x - 0.5) * (u.x - 0.5));
    float b = clamp(u.y - fract(time * beamSpeed), 0.0, 1.0);
    if (b > 0.0) c += beamI * (0.5 - b) * (0.5 - b);
    gl_FragColor = vec4(c * weight * mask(), 1.0);
}
