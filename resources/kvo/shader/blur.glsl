#version 120
// The background's blur in one pass: the seven-tap Gaussian across and down (the weights of a separable blur)
// over the picture, sampled at the small target's texel steps; delta: one texel of the target (1 / its width,
// 1 / its height).
uniform sampler2D sam;
uniform vec2 delta;
varying vec2 vtex0;

vec3 across(vec2 p) {
    vec2 d = vec2(delta.x, 0.0);
    vec3 c = texture2D(sam, p).rgb * 0.39650872817955;
    c += (texture2D(sam, p + d).rgb + texture2D(sam, p - d).rgb) * 0.24189526184539;
    c += (texture2D(sam, p + 2.0 * d).rgb + texture2D(sam, p - 2.0 * d).rgb) * 0.054862842892768;
    c += (texture2D(sam, p + 3.0 * d).rgb + texture2D(sam, p - 3.0 * d).rgb) * 0.0049875311720698;
    return c;
}

void main() {
    vec2 d = vec2(0.0, delta.y);
    vec3 c = across(vtex0) * 0.39650872817955;
    c += (across(vtex0 + d) + across(vtex0 - d)) * 0.24189526184539;
    c += (across(vtex0 + 2.0 * d) + across(vtex0 - 2.0 * d)) * 0.054862842892768;
    c += (across(vtex0 + 3.0 * d) + across(vtex0 - 3.0 * d)) * 0.0049875311720698;
    gl_FragColor = vec4(c, 1.0);
}
