#version 120
// Second pass of the colour screen, per screen pixel: curvature, random line jitter, sharpened source pixels,
// a ghost image, vignette, the moving beam, scan lines and the aperture mask. With keep 1 it draws the picture
// that is kept while its input stays the same, without what changes at every frame (vignette, beam and mask: the
// third pass, crt_pass3, adds them), alpha 0 outside the curved screen. sam: the first pass's picture (fbuffer
// texels); vtex1: the position in the picture (0..1); vauxA: the picture's crop in sam (u0, u1, v0, v1).
#include "kvo_shader_crt_tube"
uniform sampler2D sam;
uniform vec2 fbuffer;
uniform float curvature;
uniform float offset;
uniform vec2 ghostOffset;
uniform float ghostIntensity;
uniform float blur;
uniform float keep;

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

void main() {
    vec2 u = curve(vtex1, curvature);
    u.x += (0.5 - random(vec2(0.0, u.y + time))) * offset;
    if (u.x < 0.0 || u.x > 1.0 || u.y < 0.0 || u.y > 1.0) {
        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - keep);
        return;
    }
    vec2 uv = crop(u);
    vec3 c = source(uv);
    if (ghostIntensity > 0.0) c = mix(c, source(uv + ghostOffset), ghostIntensity);
    float weight = scanWeight(u.y);
    if (keep > 0.5) {
        gl_FragColor = vec4(c * weight, 1.0);
        return;
    }
    c = c * vignette(u, flicker()) + beam(u.y);
    gl_FragColor = vec4(c * weight * mask(), 1.0);
}
