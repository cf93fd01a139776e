#version 120
// The audio panel's visualiser, drawn behind the panel on a unit quad (vtex0 0..1 across the view): the last
// frame of the mixer's output as two glowing traces, left above and right below, over a slow dark wash.
// texture0: 1024 x 1, the red channel the left sample and the green channel the right one, each stored as
// 0.5 + 0.5 x sample. time: seconds; sam: a sample offset along the texture (0..1).
uniform sampler2D texture0;
uniform float time;
uniform float sam;
varying vec4 vcolor;
varying vec2 vtex0;

float trace(float y, float centre, float s) {
    float d = abs(y - (centre + (s - 0.5) * 0.5));
    return 0.004 / (d + 0.004) + 0.35 * exp(-d * 40.0);
}

void main() {
    vec2 p = vtex0;
    vec2 s = texture2D(texture0, vec2(fract(p.x + sam), 0.5)).rg;
    float l = trace(p.y, 0.33, s.r);
    float r = trace(p.y, 0.67, s.g);
    float t = time * 0.15;
    vec3 wash = vec3(0.02, 0.04, 0.08) + 0.03 * vec3(sin(p.x * 3.0 + t), sin(p.y * 4.0 - t * 1.3), cos(p.x * 2.0 + p.y + t));
    vec3 c = wash + l * vec3(0.10, 0.55, 0.75) + r * vec3(0.55, 0.20, 0.70);
    float edge = smoothstep(0.0, 0.15, p.x) * smoothstep(1.0, 0.85, p.x);
    gl_FragColor = vec4(mix(wash, c, edge), 1.0) * vcolor;
}
