// GL contexts over GLX and the GL state every context starts with (see context.h).
#include "common/render/context.h"

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/render/gl.h"
#include "common/windowPrivate.h"

#define BRX_GL_DEFINE(type, name) type brx_##name = nullptr;
BRX_GL_ENTRY_POINTS(BRX_GL_DEFINE)
#undef BRX_GL_DEFINE

namespace {

typedef void (*SwapIntervalEXT)(Display *, GLXDrawable, int);
typedef Bool (*GetMscRateOML)(Display *, GLXDrawable, int32_t *, int32_t *);

// Process-wide: the default context (the first one made) and the window it is made current on, and the
// swap-interval setting.
struct Contexts {
    GLXContext defaultContext = nullptr;
    ::Window defaultWindow = 0;  // a 1 x 1 window of our own, never shown: no user window's end can take it away
    SwapIntervalEXT swapInterval = nullptr;
    int interval = 0;  // the interval every window gets; 0 = leave the driver's
    GetMscRateOML mscRate = nullptr;  // the display's refresh rate, where the driver reports it
};
Contexts gl;

[[noreturn]] void fatal(const char *what, const char *detail) {
    fprintf(stderr, "FATAL: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
    exit(-1);
}

bool hasWord(const char *list, const char *word) {
    if (!list) return false;
    size_t n = strlen(word);
    for (const char *p = list; (p = strstr(p, word)) != nullptr; p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0)) return true;
    return false;
}

// A software GL (llvmpipe) bins every frame's triangles and state into heap blocks and frees them once the frame
// is drawn: megabytes per frame. With the C library's default trim threshold (128 KB) the freed top of the heap
// goes back to the system after each frame and the next frame faults every page in again, which costs more
// than the drawing itself. Keep up to 64 MB of freed heap instead.
void keepHeapForSoftwareGL() {
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")))
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

// Resolves the entry points beyond GL 1.1 and checks that the driver offers GL 2.1 with vertex-array and
// framebuffer objects; stops the program naming the first thing missing.
void resolveEntryPoints(Display *dpy) {
    const char *version = (const char *)glGetString(GL_VERSION);
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) fatal("the GL driver reports no version", version);
    if (major < 2 || (major == 2 && minor < 1)) fatal("OpenGL 2.1 is needed, the driver offers", version);
    const char *ext = (const char *)glGetString(GL_EXTENSIONS);
    if (major < 3 && !hasWord(ext, "GL_ARB_vertex_array_object"))
        fatal("the GL driver lacks vertex-array objects (GL_ARB_vertex_array_object)", version);
    if (major < 3 && !hasWord(ext, "GL_ARB_framebuffer_object"))
        fatal("the GL driver lacks framebuffer objects (GL_ARB_framebuffer_object)", version);
#define BRX_GL_RESOLVE(type, name)                                                       \
    brx_##name = (type)glXGetProcAddressARB((const GLubyte *)#name);                     \
    if (!brx_##name) fatal("the GL driver lacks the entry point", #name);
    BRX_GL_ENTRY_POINTS(BRX_GL_RESOLVE)
#undef BRX_GL_RESOLVE

    // Interval 1 (a present waits for the display's refresh) only where the server offers swap control; a
    // server without it (Xvfb) answers any interval with an error, and the frame loop paces the presents.
    const char *glx = glXQueryExtensionsString(dpy, DefaultScreen(dpy));
    gl.swapInterval = (SwapIntervalEXT)glXGetProcAddressARB((const GLubyte *)"glXSwapIntervalEXT");
    gl.interval = gl.swapInterval && hasWord(glx, "GLX_EXT_swap_control") ? 1 : 0;
    if (hasWord(glx, "GLX_OML_sync_control"))
        gl.mscRate = (GetMscRateOML)glXGetProcAddressARB((const GLubyte *)"glXGetMscRateOML");

    keepHeapForSoftwareGL();
}

// A window of the contexts' configuration that is never mapped: the default context is made current on it, and
// so is a window's context whose X window was destroyed from outside (its drawing then goes nowhere).
::Window anchorWindow(Display *dpy, GLXFBConfig fbc) {
    XVisualInfo *vi = glXGetVisualFromFBConfig(dpy, fbc);
    if (!vi) fatal("Can't create the opengl context", "no visual for the default window");
    ::Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    a.border_pixel = 0;
    ::Window xw = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, vi->depth, InputOutput, vi->visual,
                                CWColormap | CWBorderPixel, &a);
    XFree(vi);
    return xw;
}

// The drawable a window's frame uses: its X window, or the anchor once the X window is gone.
::Window drawable(brxWindowPrivate *w) { return brxWindowIsGone(w) ? gl.defaultWindow : w->xwin; }

}  // namespace

namespace {

// The GL state every context starts with (the current one).
void startState() {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA);
    glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_NICEST);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    for (GLuint i = 0; i <= 5; i++) glEnableVertexAttribArray(i);
}

}  // namespace

extern "C" void brxRenderInit(brxWindow *pw) {
    Display *dpy = brxWindowDisplay();
    brxWindowPrivate *w = brxWindowPriv(pw);
    if (!dpy || !w || !w->xwin || !w->fbc) fatal("Can't create the opengl context", "the window has no X window");
    // The default context is one of its own, always current on the anchor window: a context moved between
    // drawables has its buffers made again each time (with a software GL, tens of milliseconds a frame).
    if (!gl.defaultContext) {
        ::Window anchor = anchorWindow(dpy, w->fbc);
        GLXContext def = glXCreateNewContext(dpy, w->fbc, GLX_RGBA_TYPE, nullptr, True);
        if (!def || !glXMakeCurrent(dpy, anchor, def)) fatal("Can't create the opengl context", nullptr);
        resolveEntryPoints(dpy);
        startState();
        gl.defaultContext = def;
        gl.defaultWindow = anchor;
    }
    GLXContext ctx = glXCreateNewContext(dpy, w->fbc, GLX_RGBA_TYPE, gl.defaultContext, True);
    if (!ctx || !glXMakeCurrent(dpy, w->xwin, ctx)) fatal("Can't create the opengl context", nullptr);
    w->ctx = ctx;
    w->presented = 0;
    if (gl.interval) gl.swapInterval(dpy, w->xwin, gl.interval);
    startState();
    glXMakeCurrent(dpy, None, nullptr);
}

extern "C" void brxRenderDefaultContext(u32 on) {
    Display *dpy = brxWindowDisplay();
    if (!dpy || !gl.defaultContext) return;
    if (on) glXMakeCurrent(dpy, gl.defaultWindow, gl.defaultContext);
    else glXMakeCurrent(dpy, None, nullptr);
}

extern "C" void brxRenderReset(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    w->render.lock();
    glXMakeCurrent(brxWindowDisplay(), drawable(w), w->ctx);
    // Every frame starts on a cleared window (black): views drawn with some transparency over the ground would
    // otherwise keep what earlier frames left beneath them (a faded opening's logo stayed as a ghost).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glStencilMask(0xFF);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    brxRenderStencilGreater(0);
}

extern "C" void brxRenderPresent(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    Display *dpy = brxWindowDisplay();
    if (!brxWindowIsGone(w)) glXSwapBuffers(dpy, w->xwin);
    glXMakeCurrent(dpy, None, nullptr);
    __atomic_add_fetch(&w->presented, 1u, __ATOMIC_RELAXED);
    w->render.unlock();
}

extern "C" void brxRenderRelease(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    glXMakeCurrent(brxWindowDisplay(), None, nullptr);
    w->render.unlock();
}

extern "C" u32 brxRenderFrameCount(brxWindow *pw) {
    return __atomic_load_n(&brxWindowPriv(pw)->presented, __ATOMIC_RELAXED);
}

extern "C" void brxRenderResetViewport(brxWindow *, u32 width, u32 height) {
    glViewport(0, 0, (GLsizei)width, (GLsizei)height);
}

extern "C" void brxRenderViewport(u32 width, u32 height) { glViewport(0, 0, (GLsizei)width, (GLsizei)height); }

extern "C" void brxRenderClear(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

extern "C" void brxRenderStencilWrite(u32 increment) {
    GLenum op = increment ? GL_INCR : GL_DECR;
    glStencilOp(op, op, op);
    glStencilMask(0xFF);
}

extern "C" void brxRenderStencilGreater(u32 ref) {
    glStencilFunc(GL_LEQUAL, (GLint)ref, 0xFF);
    glStencilMask(0);
}

extern "C" void brxRenderStencilClear(void) {
    glStencilMask(0xFF);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glStencilMask(0);
}

extern "C" const char *brxRenderVendor(void) { return (const char *)glGetString(GL_VENDOR); }
extern "C" const char *brxRenderRenderer(void) { return (const char *)glGetString(GL_RENDERER); }
extern "C" const char *brxRenderVersion(void) { return (const char *)glGetString(GL_VERSION); }

extern "C" float brxRenderRefreshRate(brxWindow *pw) {
    Display *dpy = brxWindowDisplay();
    brxWindowPrivate *w = pw ? brxWindowPriv(pw) : nullptr;
    int32_t num = 0, den = 0;
    if (dpy && w && w->xwin && !brxWindowIsGone(w) && gl.mscRate && gl.mscRate(dpy, w->xwin, &num, &den) && num > 0 &&
        den > 0)
        return (float)num / (float)den;
    return 60.0f;
}

extern "C" void brxRenderWaitVSync(void) {}
