#version 120
// The blurred picture behind the monitor: a quarter of its brightness, with opacity alpha.
uniform sampler2D sam;
uniform float alpha;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    gl_FragColor = vec4(texture2D(sam, vtex0).rgb * 0.25, alpha) * vcolor;
}
