// The colour controls of the television pictures: saturation around the luma, contrast around 0.5, brightness.
// Taken in with #include "kvo_shader_crt_colour".
uniform float saturation;
uniform float contrast;
uniform float brightness;

vec3 colourControls(vec3 c) {
    float luma = dot(c, vec3(0.2125, 0.7154, 0.0721));
    return mix(vec3(0.5), mix(vec3(luma), c, saturation), contrast) + brightness;
}
