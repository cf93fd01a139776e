/* Test helper: a minimal window manager for the test's X server. It takes the root window's substructure
 * redirection, maps the windows that ask to be mapped, grants their size and place requests, and withdraws a
 * window its client withdraws (the synthetic UnmapNotify a client sends to the root when it takes a window off the
 * screen, whether or not the window was mapped yet). While the file HOLD exists, a map request waits for it to go:
 * the map stays pending, as with a busy window manager. Each step is appended to LOG as a line: "ready", then
 * "request ID", "mapped ID", "withdrawn ID" (decimal X window ids, as xdotool prints them). With "deaf" it leaves
 * withdrawn windows as they are (a manager that maps a window whatever its client did meanwhile).
 *   kvo_fakewm HOLD LOG [deaf] */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <X11/Xlib.h>

static const char *logPath;
static int refused;

static void say(const char *fmt, ...) {
    FILE *f = fopen(logPath, "a");
    if (!f) return;
    va_list a;
    va_start(a, fmt);
    vfprintf(f, fmt, a);
    va_end(a);
    fputc('\n', f);
    fclose(f);
}

static int onError(Display *d, XErrorEvent *e) {
    (void)d;
    /* (a second manager: the redirection is refused; a window destroyed meanwhile: nothing to do) */
    if (e->error_code == BadAccess) refused = 1;
    return 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: kvo_fakewm HOLD LOG [deaf]\n");
        return 2;
    }
    const char *hold = argv[1];
    logPath = argv[2];
    int deaf = argc > 3 && strcmp(argv[3], "deaf") == 0;
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "kvo_fakewm: no display\n");
        return 2;
    }
    XSetErrorHandler(onError);
    Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(d, False);
    if (refused) {
        fprintf(stderr, "kvo_fakewm: another window manager runs\n");
        return 1;
    }
    say("ready");
    int fd = ConnectionNumber(d);
    for (;;) {
        if (!XPending(d)) {
            fd_set r;
            FD_ZERO(&r);
            FD_SET(fd, &r);
            struct timeval tv = {1, 0};
            select(fd + 1, &r, NULL, NULL, &tv);
            continue; /* (the server gone ends the program in XPending) */
        }
        XEvent ev;
        XNextEvent(d, &ev);
        switch (ev.type) {
        case MapRequest: {
            Window w = ev.xmaprequest.window;
            say("request %lu", (unsigned long)w);
            /* (an hour at most: a test that ended without taking the file away leaves no manager behind) */
            double end = now() + 3600;
            while (access(hold, F_OK) == 0 && now() < end) usleep(2000);
            XMapWindow(d, w);
            XSync(d, False);
            say("mapped %lu", (unsigned long)w);
            break;
        }
        case ConfigureRequest: {
            XConfigureRequestEvent *c = &ev.xconfigurerequest;
            XWindowChanges ch = {c->x, c->y, c->width, c->height, c->border_width, c->above, c->detail};
            XConfigureWindow(d, c->window, (unsigned)c->value_mask, &ch);
            XSync(d, False);
            break;
        }
        case UnmapNotify:
            if (ev.xunmap.send_event && ev.xunmap.event == root && !deaf) {
                XUnmapWindow(d, ev.xunmap.window);
                XSync(d, False);
                say("withdrawn %lu", (unsigned long)ev.xunmap.window);
            }
            break;
        default:
            break;
        }
    }
}
