// Screenshots and PNG files for the GUI tests (see screenshot.h).
#include "screenshot.h"

#include <string.h>

#include <vector>

#include "common/render/gl.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "stb_image.h"
#include "stb_image_write.h"
#pragma GCC diagnostic pop

extern "C" void kvoTestScreenshot(u32 w, u32 h, u8 *out) {
    std::vector<u8> rows((size_t)w * h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    size_t stride = (size_t)w * 4;
    for (u32 y = 0; y < h; y++) memcpy(out + y * stride, rows.data() + (size_t)(h - 1 - y) * stride, stride);
    // The windows' visual has no alpha: what a window shows is opaque. (The back buffer's alpha depends on how many
    // frames were drawn into it before, which the frame loop's pacing decides.)
    for (size_t i = 3; i < (size_t)w * h * 4; i += 4) out[i] = 255;
}

extern "C" i32 kvoTestWritePNG(const char *path, u32 w, u32 h, const u8 *rgba) {
    return stbi_write_png(path, (int)w, (int)h, 4, rgba, (int)w * 4) ? 0 : -1;
}

extern "C" u8 *kvoTestReadPNG(const char *path, u32 *w, u32 *h) {
    int iw, ih, n;
    u8 *p = stbi_load(path, &iw, &ih, &n, 4);
    if (!p) return nullptr;
    *w = (u32)iw, *h = (u32)ih;
    return p;
}

extern "C" void kvoTestFreeImage(u8 *pixels) { stbi_image_free(pixels); }
