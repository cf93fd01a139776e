#version 120
// The emulated picture as it is: texture0 is the newest frame of the machine's chain; alpha is forced to 1
// (some machines leave it 0 in their pixel words).
uniform sampler2D texture0;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    gl_FragColor = vec4(texture2D(texture0, vtex0).rgb, 1.0) * vcolor;
}
