// Hash noise of the television pictures: random (one value in 0..1) and random3 (three) of a position, the same
// for the same position. Taken in with #include "kvo_shader_crt_noise".
float random(vec2 p) {
    p = fract(p * vec2(5.3983, 5.4427));
    p += dot(p.yx, p.xy + vec2(21.5351, 14.3137));
    return fract(p.x * p.y * 95.4337);
}

vec3 random3(vec2 p) {
    p = fract(p * vec2(5.3983, 5.4427));
    p += dot(p.yx, p.xy + vec2(21.5351, 14.3137));
    float q = p.x * p.y;
    return fract(vec3(q * 95.4337, q * 97.597, q * 93.8365));
}
