// GL contexts over GLX and the GL state every context starts with (see context.h).
#include "common/render/context.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <time.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/render/gl.h"
#include "common/startupWarm.h"
#include "common/render/warmup.h"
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
    GLXFBConfig fbc = nullptr;        // the configuration the default context was made with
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
// than the drawing itself: such a driver keeps the launch's heap settings (common/startupWarm.h).
void keepHeapForSoftwareGL() {
    const char *renderer = (const char *)glGetString(GL_RENDERER);
    brxStartupHeapSettle(renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")) ? 1 : 0);
}

// What the current context's driver lacks of GL 2.1 with vertex-array and framebuffer objects and the entry
// points beyond GL 1.1 (resolved here), or null when it has everything; `detail` names the version or entry.
const char *resolveEntryPoints(Display *dpy, const char **detail) {
    const char *version = (const char *)glGetString(GL_VERSION);
    *detail = version;
    int major = 0, minor = 0;
    if (!version || sscanf(version, "%d.%d", &major, &minor) != 2) return "the GL driver reports no version";
    if (major < 2 || (major == 2 && minor < 1)) return "OpenGL 2.1 is needed, the driver offers";
    const char *ext = (const char *)glGetString(GL_EXTENSIONS);
    if (major < 3 && !hasWord(ext, "GL_ARB_vertex_array_object"))
        return "the GL driver lacks vertex-array objects (GL_ARB_vertex_array_object)";
    if (major < 3 && !hasWord(ext, "GL_ARB_framebuffer_object"))
        return "the GL driver lacks framebuffer objects (GL_ARB_framebuffer_object)";
#define BRX_GL_RESOLVE(type, name)                                                       \
    brx_##name = (type)glXGetProcAddressARB((const GLubyte *)#name);                     \
    if (!brx_##name) {                                                                   \
        *detail = #name;                                                                 \
        return "the GL driver lacks the entry point";                                    \
    }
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
    return nullptr;
}

// A window of the contexts' configuration that is never mapped: the default context is made current on it, and
// so is a window's context whose X window was destroyed from outside (its drawing then goes nowhere). 0 when the
// configuration has no visual.
::Window anchorWindow(Display *dpy, GLXFBConfig fbc) {
    XVisualInfo *vi = glXGetVisualFromFBConfig(dpy, fbc);
    if (!vi) return 0;
    ::Window root = RootWindow(dpy, vi->screen);
    XSetWindowAttributes a = {};
    a.colormap = XCreateColormap(dpy, root, vi->visual, AllocNone);
    a.border_pixel = 0;
    ::Window xw = XCreateWindow(dpy, root, 0, 0, 1, 1, 0, vi->depth, InputOutput, vi->visual,
                                CWColormap | CWBorderPixel, &a);
    XFree(vi);
    return xw;
}

// Whether the X event queue already holds the destroy notice of `arg`'s window (an XCheckIfEvent predicate that
// takes nothing from the queue: the pump handles the notice as ever).
Bool seesDestroy(Display *, XEvent *ev, XPointer arg) {
    auto *w = (brxWindowPrivate *)arg;
    if (ev->type == DestroyNotify && ev->xdestroywindow.window == w->xwin) w->destroySeen = 1;
    return False;
}

// The drawable a window's frame uses: its X window, or the anchor once the X window is gone. The frame looks for
// the destroy notice itself first (reading what the server has sent): the pump on the main thread may see it
// much later (a busy machine, a file dialog's loop), and frames drawn into a destroyed window meanwhile have
// crashed the GL driver. Render lock held.
::Window drawable(brxWindowPrivate *w) {
    if (!brxWindowIsGone(w)) {
        XEvent ev;
        XCheckIfEvent(brxWindowDisplay(), &ev, seesDestroy, (XPointer)w);
        if (w->destroySeen) __atomic_store_n(&w->gone, 1u, __ATOMIC_RELAXED);
    }
    return brxWindowIsGone(w) ? gl.defaultWindow : w->xwin;
}

}  // namespace

namespace {

// The GL state every context starts with (the current one).
void startState() {
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    brx::warmup::applyBlend(0);
    glHint(GL_FRAGMENT_SHADER_DERIVATIVE_HINT, GL_NICEST);
    glEnable(GL_STENCIL_TEST);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);  // (a mask sets its own: brxRenderStencilWrite)
    for (GLuint i = 0; i <= 5; i++) glEnableVertexAttribArray(i);
}

double monotonic() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

// The spare context (see warmup.h). The thread owns `spare` and `warmed` while `busy`; the application thread
// joins it before reading them.
struct Spare {
    std::thread thread;
    std::atomic<bool> busy{false};
    GLXContext spare = nullptr;
    ::Window window = 0;  // never shown; the spare is current on it while it is warmed
    size_t warmed = 0;    // combinations drawn in the spare
    double taken = 0;     // when a window last took the spare (monotonic seconds)
    bool off = false, atExit = false;
};
Spare &spare = *new Spare;  // never destroyed (a joinable thread must not be)
// Seconds without a new combination before the spare is warmed: a window that has just opened notes its
// combinations over its first frames, and a warm-up under way would hold up the compiles of those frames.
const double kStill = 1.5;

void joinSpare() {
    if (spare.thread.joinable()) spare.thread.join();
}

// After a present: warms the spare in a thread when combinations not drawn in it have been noted and the
// list has been still for a while.
void maybeWarm(Display *dpy, GLXFBConfig fbc) {
    if (spare.off || spare.busy.load(std::memory_order_acquire)) return;
    double last = 0;
    size_t n = brx::warmup::noted(&last);
    // (nor while the window that took the last spare draws its first frames: a warm-up would slow them down)
    const double t = monotonic();
    if (n == spare.warmed || t - last < kStill || t - spare.taken < kStill) return;
    joinSpare();
    if (!spare.window) spare.window = anchorWindow(dpy, fbc);
    if (!spare.atExit) {
        // (registered once the driver is loaded: runs before its own exit handlers)
        spare.atExit = true;
        atexit(joinSpare);
    }
    spare.busy.store(true, std::memory_order_release);
    spare.thread = std::thread([dpy, fbc, n] {
        if (!spare.spare) spare.spare = glXCreateNewContext(dpy, fbc, GLX_RGBA_TYPE, gl.defaultContext, True);
        if (spare.spare && glXMakeCurrent(dpy, spare.window, spare.spare)) {
            startState();  // the draws' variants are those of a window's context
            brx::warmup::replay(spare.warmed, n);
            spare.warmed = n;
            glXMakeCurrent(dpy, None, nullptr);
        } else {
            spare.off = true;
        }
        spare.busy.store(false, std::memory_order_release);
    });
}

// The warmed spare for a new window, or null (the window makes a fresh context). A warm-up under way is not
// waited for: it draws every combination noted so far, which on a busy machine takes the driver tens of seconds,
// and the new window's first frame would wait for all of it; the spare goes to a later window.
GLXContext takeSpare() {
    spare.taken = monotonic();
    if (spare.busy.load(std::memory_order_acquire)) return nullptr;
    joinSpare();
    GLXContext c = spare.spare;
    spare.spare = nullptr;
    spare.warmed = 0;
    return c;
}

// A window's own context warmed by a thread (brxRenderWarmWindow): one at a time. The thread holds the window's
// render lock while its context is current there; the application thread draws no frame of that window
// meanwhile (brxRenderWarming), so it never waits for the lock.
struct WindowWarm {
    std::thread thread;
    std::atomic<brxWindowPrivate *> window{nullptr};  // the window being warmed, null when none
};
WindowWarm &windowWarm = *new WindowWarm;  // never destroyed (a joinable thread must not be)

void joinWindowWarm() {
    if (windowWarm.thread.joinable()) windowWarm.thread.join();
}

}  // namespace

extern "C" void brxRenderStopWarmUp(void) {
    joinSpare();
    joinWindowWarm();
}

extern "C" u32 brxRenderWarmWindow(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    brx::warmup::Collected *list = brx::warmup::takeCollected();
    if (!list) return 0;
    if (!w || !w->ctx || spare.off || windowWarm.window.load(std::memory_order_acquire) || brxWindowIsGone(w)) {
        brx::warmup::dropCollected(list);
        return 0;
    }
    joinWindowWarm();
    windowWarm.window.store(w, std::memory_order_release);
    windowWarm.thread = std::thread([w, list] {
        Display *dpy = brxWindowDisplay();
        {
            std::lock_guard<std::mutex> g(w->render);
            if (!brxWindowIsGone(w) && glXMakeCurrent(dpy, w->xwin, w->ctx)) {
                // (the window's frames set the viewport only when its size changes; replay leaves blend and
                // viewport as its last draw had them)
                GLint viewport[4];
                glGetIntegerv(GL_VIEWPORT, viewport);
                brx::warmup::replayCollected(list);
                startState();
                glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
                glXMakeCurrent(dpy, None, nullptr);
            }
        }
        brx::warmup::dropCollected(list);
        windowWarm.window.store(nullptr, std::memory_order_release);
    });
    return 1;
}

extern "C" u32 brxRenderWarming(brxWindow *pw) {
    brxWindowPrivate *busy = windowWarm.window.load(std::memory_order_acquire);
    if (busy) return busy == brxWindowPriv(pw) ? 1 : 0;
    joinWindowWarm();
    return 0;
}

extern "C" u32 brxRenderSpareWarmed(void) {
    joinSpare();
    return spare.spare ? (u32)spare.warmed : 0;
}

namespace {

// Held while the default context is made (by the warm-up thread ahead of the first window, or by the first
// brxRenderInit) and by every reader of it that may run meanwhile.
std::mutex &makingDefault = *new std::mutex;

// The default context, current on a new anchor window, with the entry points resolved and the start state set;
// null and the reason when the driver cannot give one. makingDefault held.
GLXContext makeDefault(Display *dpy, GLXFBConfig fbc, const char **why, const char **detail) {
    *why = "Can't create the opengl context", *detail = nullptr;
    ::Window anchor = anchorWindow(dpy, fbc);
    if (!anchor) {
        *detail = "no visual for the default window";
        return nullptr;
    }
    GLXContext def = glXCreateNewContext(dpy, fbc, GLX_RGBA_TYPE, nullptr, True);
    if (!def || !glXMakeCurrent(dpy, anchor, def)) {
        if (def) glXDestroyContext(dpy, def);
        XDestroyWindow(dpy, anchor);
        return nullptr;
    }
    if (const char *missing = resolveEntryPoints(dpy, detail)) {
        *why = missing;
        glXMakeCurrent(dpy, None, nullptr);
        glXDestroyContext(dpy, def);
        XDestroyWindow(dpy, anchor);
        return nullptr;
    }
    startState();
    gl.defaultContext = def;
    gl.defaultWindow = anchor;
    gl.fbc = fbc;
    spare.off = getenv("KVO_NO_GL_WARMUP") != nullptr;
    return def;
}

}  // namespace

// Before the first window (the driver's warm-up thread): the default context and the first window's context,
// made while the application thread is still running its boot scripts. Nothing when either is made already or
// the driver cannot give them (brxRenderInit then makes them, or reports why it cannot).
void brx::warmup::prepareContexts(Display *dpy, GLXFBConfig fbc) {
    std::lock_guard<std::mutex> g(makingDefault);
    if (gl.defaultContext || !dpy || !fbc) return;
    const char *why, *detail;
    GLXContext def = makeDefault(dpy, fbc, &why, &detail);
    if (!def) return;
    // (a spare not warmed: the first window's own context, which has drawn nothing yet either)
    spare.spare = glXCreateNewContext(dpy, fbc, GLX_RGBA_TYPE, def, True);
    spare.warmed = 0;
    glXMakeCurrent(dpy, None, nullptr);
}

// The shader compiler's first use in a process costs far more than any later compile (with Mesa, its built-in
// functions are made then: about 100 ms of a core here). A thread pays it ahead, in a context and on a window of
// its own, while the driver's thread makes the contexts and the application thread its first window. (The entry
// points are its own: the shared ones are resolved meanwhile on the other thread.)
void brx::warmup::compiler(Display *dpy, GLXFBConfig fbc) {
    if (!dpy || !fbc) return;
#define BRX_OWN(type, name) auto name = (type)glXGetProcAddressARB((const GLubyte *)#name);
    BRX_OWN(PFNGLCREATESHADERPROC, glCreateShader)
    BRX_OWN(PFNGLSHADERSOURCEPROC, glShaderSource)
    BRX_OWN(PFNGLCOMPILESHADERPROC, glCompileShader)
    BRX_OWN(PFNGLCREATEPROGRAMPROC, glCreateProgram)
    BRX_OWN(PFNGLATTACHSHADERPROC, glAttachShader)
    BRX_OWN(PFNGLLINKPROGRAMPROC, glLinkProgram)
    BRX_OWN(PFNGLGETPROGRAMIVPROC, glGetProgramiv)
    BRX_OWN(PFNGLDELETEPROGRAMPROC, glDeleteProgram)
    BRX_OWN(PFNGLDELETESHADERPROC, glDeleteShader)
#undef BRX_OWN
    if (!glCreateShader || !glShaderSource || !glCompileShader || !glCreateProgram || !glAttachShader ||
        !glLinkProgram || !glGetProgramiv || !glDeleteProgram || !glDeleteShader)
        return;
    ::Window xw = anchorWindow(dpy, fbc);
    if (!xw) return;
    GLXContext ctx = glXCreateNewContext(dpy, fbc, GLX_RGBA_TYPE, nullptr, True);
    if (ctx && glXMakeCurrent(dpy, xw, ctx)) {
        static const char *vertex = "#version 120\nattribute vec4 pos;\nattribute vec2 tex0;\nuniform mat4 world;\n"
                                    "varying vec2 vtex0;\nvoid main() {\n    gl_Position = pos * world;\n"
                                    "    vtex0 = tex0;\n}\n";
        static const char *fragment = "#version 120\nvarying vec2 vtex0;\nuniform sampler2D texture0;\n"
                                      "void main() {\n    vec4 c = texture2D(texture0, vtex0);\n"
                                      "    gl_FragColor = vec4(mix(c.rgb, vec3(dot(c.rgb, vec3(0.3))), 0.5), 1.0);\n}\n";
        GLuint vs = glCreateShader(GL_VERTEX_SHADER), fs = glCreateShader(GL_FRAGMENT_SHADER);
        glShaderSource(vs, 1, &vertex, nullptr);
        glShaderSource(fs, 1, &fragment, nullptr);
        glCompileShader(vs);
        glCompileShader(fs);
        GLuint p = glCreateProgram();
        glAttachShader(p, vs);
        glAttachShader(p, fs);
        glLinkProgram(p);
        GLint ok = 0;
        glGetProgramiv(p, GL_LINK_STATUS, &ok);
        glDeleteProgram(p);
        glDeleteShader(vs);
        glDeleteShader(fs);
        glXMakeCurrent(dpy, None, nullptr);
    }
    if (ctx) glXDestroyContext(dpy, ctx);
    XDestroyWindow(dpy, xw);
}

extern "C" void brxRenderInit(brxWindow *pw) {
    Display *dpy = brxWindowDisplay();
    brxWindowPrivate *w = brxWindowPriv(pw);
    if (!dpy || !w || !w->xwin || !w->fbc) fatal("Can't create the opengl context", "the window has no X window");
    // The default context is one of its own, always current on the anchor window: a context moved between
    // drawables has its buffers made again each time (with a software GL, tens of milliseconds a frame).
    {
        std::lock_guard<std::mutex> g(makingDefault);
        if (!gl.defaultContext) {
            const char *why, *detail;
            if (!makeDefault(dpy, w->fbc, &why, &detail)) fatal(why, detail);
        }
    }
    GLXContext ctx = takeSpare();
    if (ctx && gl.fbc != w->fbc) {
        glXDestroyContext(dpy, ctx);  // made for another configuration
        ctx = nullptr;
    }
    if (!ctx) ctx = glXCreateNewContext(dpy, w->fbc, GLX_RGBA_TYPE, gl.defaultContext, True);
    if (!ctx || !glXMakeCurrent(dpy, w->xwin, ctx)) fatal("Can't create the opengl context", nullptr);
    w->ctx = ctx;
    w->presented = 0;
    if (gl.interval) gl.swapInterval(dpy, w->xwin, gl.interval);
    brx::warmup::context(ctx);
    startState();
    glXMakeCurrent(dpy, None, nullptr);
    brx::warmup::context(nullptr);
}

extern "C" void brxRenderDefaultContext(u32 on) {
    Display *dpy = brxWindowDisplay();
    if (!dpy) return;
    {
        // (the warm-up thread may be making it: it is not current there any more once the lock is free)
        std::lock_guard<std::mutex> g(makingDefault);
        if (!gl.defaultContext) return;
    }
    if (on) glXMakeCurrent(dpy, gl.defaultWindow, gl.defaultContext);
    else glXMakeCurrent(dpy, None, nullptr);
    brx::warmup::context(on ? gl.defaultContext : nullptr);
}

extern "C" void brxRenderReset(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    w->render.lock();
    glXMakeCurrent(brxWindowDisplay(), drawable(w), w->ctx);
    brx::warmup::context(w->ctx);
    brx::warmup::target(0);
    // Every frame starts on a cleared window (black): views drawn with some transparency over the ground would
    // otherwise keep what earlier frames left beneath them (a faded opening's logo stayed as a ghost).
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glStencilMask(0xFF);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDisable(GL_SCISSOR_TEST);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    brxRenderStencilGreater(0);
}

extern "C" void brxRenderPresent(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    Display *dpy = brxWindowDisplay();
    if (!brxWindowIsGone(w)) glXSwapBuffers(dpy, w->xwin);
    glXMakeCurrent(dpy, None, nullptr);
    brx::warmup::context(nullptr);
    __atomic_add_fetch(&w->presented, 1u, __ATOMIC_RELAXED);
    if (w->early.load(std::memory_order_relaxed)) brxWindowDropEarly(w);  // (GL's frame is in the window now)
    w->render.unlock();
    maybeWarm(dpy, w->fbc);
}

extern "C" void brxRenderRelease(brxWindow *pw) {
    brxWindowPrivate *w = brxWindowPriv(pw);
    glXMakeCurrent(brxWindowDisplay(), None, nullptr);
    brx::warmup::context(nullptr);
    w->render.unlock();
}

extern "C" void brxRenderWarmIdle(void) {
    Display *dpy = brxWindowDisplay();
    GLXFBConfig fbc;
    {
        std::lock_guard<std::mutex> g(makingDefault);
        if (!dpy || !gl.defaultContext) return;
        fbc = gl.fbc;
    }
    maybeWarm(dpy, fbc);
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

extern "C" void brxRenderBlend(u32 mode) {
    brx::warmup::applyBlend(mode);
    brx::warmup::blend(mode);
}

extern "C" void brxRenderStencilWrite(u32 increment) {
    GLenum op = increment ? GL_INCR : GL_DECR;
    glStencilOp(op, op, op);
    glStencilMask(0xFF);
    brx::warmup::stencilOp(increment ? 1 : 2);
    brx::warmup::stencilMask(0xFF);
}

extern "C" void brxRenderStencilGreater(u32 ref) {
    glStencilFunc(GL_LEQUAL, (GLint)ref, 0xFF);
    // Nothing is written: the operation is set to keep so that every such draw has one stencil state (a software
    // GL compiles a program again for each state it meets).
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    glStencilMask(0);
    brx::warmup::stencilOp(0);
    brx::warmup::stencilMask(0);
}

extern "C" void brxRenderStencilClear(void) {
    glStencilMask(0xFF);
    glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glStencilMask(0);
    brx::warmup::stencilMask(0);
}

extern "C" void brxRenderScissor(i32 x, i32 y, i32 w, i32 h) {
    glScissor((GLint)x, (GLint)y, (GLsizei)(w > 0 ? w : 0), (GLsizei)(h > 0 ? h : 0));
    glEnable(GL_SCISSOR_TEST);
}

extern "C" void brxRenderScissorOff(void) { glDisable(GL_SCISSOR_TEST); }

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
