/* Test helper: saves a window's picture as a binary PPM (when a path is given), then asks the window to close
 * the way a window manager does (WM_PROTOCOLS / WM_DELETE_WINDOW); with "keep" it only saves the picture.
 *   kvo_wmclose WINDOW-ID [OUT.ppm [keep]] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: kvo_wmclose WINDOW-ID [OUT.ppm [keep]]\n");
        return 2;
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "kvo_wmclose: no display\n");
        return 2;
    }
    Window w = (Window)strtoul(argv[1], NULL, 0);
    if (argc > 2) {
        XWindowAttributes a;
        if (!XGetWindowAttributes(d, w, &a)) return 1;
        XImage *img = XGetImage(d, w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        if (!img) return 1;
        FILE *f = fopen(argv[2], "wb");
        if (!f) return 1;
        fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; y++) {
            for (int x = 0; x < a.width; x++) {
                unsigned long p = XGetPixel(img, x, y);
                unsigned char rgb[3] = {(unsigned char)((p & img->red_mask) >> 16),
                                        (unsigned char)((p & img->green_mask) >> 8),
                                        (unsigned char)(p & img->blue_mask)};
                fwrite(rgb, 1, 3, f);
            }
        }
        fclose(f);
        XDestroyImage(img);
    }
    if (argc > 3 && strcmp(argv[3], "keep") == 0) {
        XCloseDisplay(d);
        return 0;
    }
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}
