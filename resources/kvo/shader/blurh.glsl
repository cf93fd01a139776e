#version 120
// Seven-tap Gaussian blur along x; delta: one texel of the target (1 / its width).
uniform sampler2D sam;
uniform float delta;
varying vec2 vtex0;

void main() {
    vec2 d = vec2(delta, 0.0);
    vec3 c = texture2D(sam, vtex0).rgb * 0.39650872817955;
    c += (texture2D(sam, vtex0 + d).rgb + texture2D(sam, vtex0 - d).rgb) * 0.24189526184539;
    c += (texture2D(sam, vtex0 + 2.0 * d).rgb + texture2D(sam, vtex0 - 2.0 * d).rgb) * 0.054862842892768;
    c += (texture2D(sam, vtex0 + 3.0 * d).rgb + texture2D(sam, vtex0 - 3.0 * d).rgb) * 0.0049875311720698;
    gl_FragColor = vec4(c, 1.0);
}
