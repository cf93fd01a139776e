#version 120
// Debugger monitor of a picture built from video memory: the picture inside texture coordinates 0 to 1, a grey
// checkerboard outside them (the bars that keep the picture's proportions).
uniform sampler2D sam;
varying vec2 vtex0;

void main() {
    vec2 uv = vtex0;
    if (uv.x >= 0.0 && uv.x <= 1.0 && uv.y >= 0.0 && uv.y <= 1.0) {
        gl_FragColor = vec4(texture2D(sam, uv).rgb, 1.0);
    } else {
        vec2 q = uv * vec2(36.0, 28.8);
        float offset = fract(q.y) <= 0.5 ? 0.5 : 0.0;
        float parity = fract(q.x + offset) <= 0.5 ? 1.0 : 0.0;
        gl_FragColor = vec4(vec3(0.2 + 0.2 * parity), 1.0);
    }
}
