#version 120
// The monitor's frame over the picture: its picture as it is (transparent where the screen shows through).
uniform sampler2D sam;
varying vec4 vcolor;
varying vec2 vtex0;

void main() {
    gl_FragColor = texture2D(sam, vtex0) * vcolor;
}
