// GL contexts: shared objects between windows, the frame's stencil state, the default context, and the
// screenshot path against what the X server shows after the present.
#include "gui.h"  // first: GoogleTest before the X headers' macros

#include "common/render/gl.h"
#include "screenshot.h"

#include <string>

namespace {

using gui::Gui;

TEST_F(Gui, DefaultContextBeforeAnyWindowDoesNothing) {
    brxRenderDefaultContext(1);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    brxRenderDefaultContext(0);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

// The driver options the window system asks for (threaded GL dispatch, quiet option reports) are read when GLX
// opens the screen and then taken back out of the environment: the programs the emulator starts do not inherit
// them. Only checked for variables the test's own environment did not set.
TEST_F(Gui, DriverOptionsAreNotLeftInTheEnvironment) {
    std::string initial;
    FILE *f = fopen("/proc/self/environ", "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = fgetc(f)) != EOF;) initial += (char)(c ? c : '\n');
    fclose(f);
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    for (const char *name : {"mesa_glthread", "MESA_DEBUG"}) {
        bool had = ("\n" + initial).find("\n" + std::string(name) + "=") != std::string::npos;
        if (!had) {
            EXPECT_EQ(getenv(name), nullptr) << name;
        }
    }
}

TEST_F(Gui, TextureOfTheSecondWindowReadsBackThroughTheFirst) {
    brxWindow *a = window(64, 48);
    brxWindow *b = window(64, 48, 100, 0);
    brxRenderInit(a);
    brxRenderInit(b);
    EXPECT_NE(brxWindowPriv(a)->ctx, brxWindowPriv(b)->ctx);

    const u8 texels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 40};
    brxRenderReset(b);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glFinish();
    brxRenderRelease(b);

    brxRenderReset(a);
    u8 back[sizeof texels] = {};
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    EXPECT_EQ(memcmp(back, texels, sizeof texels), 0);
    glDeleteTextures(1, &tex);
    // one more, read back through the default context below
    GLuint tex2 = 0;
    glGenTextures(1, &tex2);
    glBindTexture(GL_TEXTURE_2D, tex2);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
    glFinish();
    brxRenderRelease(a);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);

    // The default context is one of its own (it shares the windows' objects), never a window's.
    brxRenderDefaultContext(1);
    EXPECT_NE(glXGetCurrentContext(), nullptr);
    EXPECT_NE(glXGetCurrentContext(), brxWindowPriv(a)->ctx);
    EXPECT_NE(glXGetCurrentContext(), brxWindowPriv(b)->ctx);
    glBindTexture(GL_TEXTURE_2D, tex2);
    u8 back2[sizeof texels] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back2);
    EXPECT_EQ(memcmp(back2, texels, sizeof texels), 0);
    glDeleteTextures(1, &tex2);
    brxRenderDefaultContext(0);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
}

TEST_F(Gui, ResetLeavesStencilZeroAndPassing) {
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    // Leave stencil values behind in one frame...
    brxRenderReset(w);
    glStencilMask(0xFF);
    glClearStencil(7);
    glClear(GL_STENCIL_BUFFER_BIT);
    glClearStencil(0);
    brxRenderPresent(w);
    EXPECT_EQ(brxRenderFrameCount(w), 1u);
    // ...the next one starts from 0, and a quad drawn over everything passes the stencil test.
    brxRenderReset(w);
    brxRenderResetViewport(w, 64, 48);
    std::vector<u8> stencil(64 * 48, 0xAA);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 64, 48, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    for (u8 s : stencil) ASSERT_EQ(s, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_TEXTURE_2D);
    glColor4f(1, 0, 0, 1);
    glBegin(GL_QUADS);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    std::vector<u8> img(64 * 48 * 4);
    kvoTestScreenshot(64, 48, img.data());
    EXPECT_EQ(img[(24 * 64 + 32) * 4 + 0], 255);
    EXPECT_EQ(img[(24 * 64 + 32) * 4 + 1], 0);
    brxRenderPresent(w);
    EXPECT_EQ(brxRenderFrameCount(w), 2u);
}

TEST_F(Gui, ScreenshotEqualsWhatTheServerShows) {
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    brxRenderReset(w);
    brxRenderResetViewport(w, 64, 48);
    brxRenderClear(0.2f, 0.4f, 0.6f, 1.0f);
    std::vector<u8> shot(64 * 48 * 4);
    kvoTestScreenshot(64, 48, shot.data());
    ASSERT_NE(brxRenderVersion(), nullptr);
    EXPECT_GE(atof(brxRenderVersion()), 2.1);
    EXPECT_NE(brxRenderVendor(), nullptr);
    EXPECT_NE(brxRenderRenderer(), nullptr);
    brxRenderPresent(w);
    XSync(dpy(), False);
    XImage *img = XGetImage(dpy(), brxWindowPriv(w)->xwin, 0, 0, 64, 48, AllPlanes, ZPixmap);
    ASSERT_NE(img, nullptr);
    int differ = 0;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 64; x++) {
            unsigned long p = XGetPixel(img, x, y);
            const u8 *s = &shot[(y * 64 + x) * 4];
            if (((p >> 16) & 0xFF) != s[0] || ((p >> 8) & 0xFF) != s[1] || (p & 0xFF) != s[2]) differ++;
        }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(shot[0], 51);
    EXPECT_EQ(shot[1], 102);
    EXPECT_EQ(shot[2], 153);
    XDestroyImage(img);
}

}  // namespace
