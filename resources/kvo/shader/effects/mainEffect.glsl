#version 120
// The sheets' moving background: slow soft waves of deep blue and violet over dark grey, drawn on a unit quad
// (vtex0 from 0 to 1 across the view) and tinted by the view's colour. time: seconds, modulo an hour.
uniform float time;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    vec2 p = vtex0 * vec2(3.0, 2.0);
    float t = time * 0.25;
    float w1 = sin(p.x * 1.7 + t + sin(p.y * 2.3 - t * 0.7));
    float w2 = sin(p.y * 2.9 - t * 1.3 + cos(p.x * 1.1 + t * 0.5));
    float k = 0.5 + 0.25 * (w1 + w2);
    vec3 deep = vec3(0.07, 0.09, 0.16);
    vec3 violet = vec3(0.20, 0.12, 0.30);
    vec3 blue = vec3(0.08, 0.20, 0.34);
    vec3 c = mix(deep, mix(violet, blue, vtex0.y), k * 0.8);
    gl_FragColor = vec4(c, 1.0) * vcolor;
}
