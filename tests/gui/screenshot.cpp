// Screenshots and PNG files for the GUI tests (see screenshot.h).
#include "screenshot.h"

#include <string.h>

#include <vector>

#include "common/render/gl.h"
#include "common/windowPrivate.h"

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

// (read into `out` itself and turned upside down there: a picture-sized buffer made for every screenshot cost the
// tests its page faults each time)
extern "C" void kvoTestScreenshot(u32 w, u32 h, u8 *out) {
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, out);
    size_t stride = (size_t)w * 4;
    std::vector<u8> row(stride);
    for (u32 y = 0; y < h / 2; y++) {
        u8 *top = out + y * stride, *bottom = out + (size_t)(h - 1 - y) * stride;
        memcpy(row.data(), top, stride);
        memcpy(top, bottom, stride);
        memcpy(bottom, row.data(), stride);
    }
    // The windows' visual has no alpha: what a window shows is opaque. (The back buffer's alpha depends on how many
    // frames were drawn into it before, which the frame loop's pacing decides.)
    for (size_t i = 3; i < (size_t)w * h * 4; i += 4) out[i] = 255;
}

extern "C" u32 kvoTestWindowImage(brxWindow *win, u32 w, u32 h, u8 *out) {
    Display *dpy = brxWindowDisplay();
    brxWindowPrivate *p = brxWindowPriv(win);
    if (!dpy || !win || !p->xwin || brxWindowIsGone(p) || !p->visual) return 0;
    XImage *img = XGetImage(dpy, p->xwin, 0, 0, w, h, AllPlanes, ZPixmap);
    if (!img) return 0;
    Visual *v = p->visual;
    auto channel = [](unsigned long px, unsigned long mask) {
        int s = 0;
        while (mask && !(mask >> s & 1)) s++;
        return (u8)((px & mask) >> s);
    };
    for (u32 y = 0; y < h; y++)
        for (u32 x = 0; x < w; x++) {
            unsigned long px = XGetPixel(img, (int)x, (int)y);
            u8 *o = out + ((size_t)y * w + x) * 4;
            o[0] = channel(px, v->red_mask), o[1] = channel(px, v->green_mask), o[2] = channel(px, v->blue_mask);
            o[3] = 255;
        }
    XDestroyImage(img);
    return 1;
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
