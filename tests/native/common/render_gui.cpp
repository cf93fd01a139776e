// GL contexts: shared objects between windows, the frame's stencil state, the default context made ahead, the
// screenshot path against what the X server shows after the present, and the warmed spare context.
#include "gui.h"  // first: GoogleTest before the X headers' macros

#include "common/render/atlas.h"
#include "common/render/gl.h"
#include "common/render/gpu.h"
#include "common/render/image.h"
#include "common/render/warmup.h"
#include "screenshot.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using gui::Gui;

// The thread that loads the driver makes the default context and the first window's ahead of that window
// (KVO_NO_GL_WARMUP: the first brxRenderInit makes both); the default one can be made current before any window,
// and the first window gets a context of its own that draws.
TEST_F(Gui, DefaultContextIsMadeAheadOfTheFirstWindow) {
    const bool ahead = getenv("KVO_NO_GL_WARMUP") == nullptr;
    brxLinuxSettleVideo();  // the warm-up has ended
    brxRenderDefaultContext(1);
    GLXContext made = glXGetCurrentContext();
    EXPECT_EQ(made != nullptr, ahead);
    brxRenderDefaultContext(0);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);

    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    EXPECT_NE(brxWindowPriv(w)->ctx, nullptr);
    EXPECT_NE(brxWindowPriv(w)->ctx, made);
    brxRenderDefaultContext(1);
    if (ahead) {
        EXPECT_EQ(glXGetCurrentContext(), made);
    }
    brxRenderDefaultContext(0);
    brxRenderReset(w);
    brxRenderResetViewport(w, 64, 48);
    brxRenderClear(0.0f, 1.0f, 0.0f, 1.0f);
    std::vector<u8> px(64 * 48 * 4);
    kvoTestScreenshot(64, 48, px.data());
    brxRenderPresent(w);
    EXPECT_EQ(px[(24 * 64 + 32) * 4 + 1], 255);
    EXPECT_EQ(px[(24 * 64 + 32) * 4 + 0], 0);
}

// The driver options the window system asks for (threaded GL dispatch, quiet option reports) are read when GLX
// opens the screen and then taken back out of the environment: the programs the emulator starts do not inherit
// them. A variable the test's own environment set keeps its value (gui/driver_options_own runs this with the
// user's own settings).
TEST_F(Gui, DriverOptionsAreNotLeftInTheEnvironment) {
    std::string initial;
    FILE *f = fopen("/proc/self/environ", "rb");
    ASSERT_NE(f, nullptr);
    for (int c; (c = fgetc(f)) != EOF;) initial += (char)(c ? c : '\n');
    fclose(f);
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    // (the settings are taken back when the driver's start has ended, its shader compiler's warm-up included)
    brxWindowAwaitDriver();
    for (const char *name : {"mesa_glthread", "MESA_DEBUG"}) {
        std::string key = "\n" + std::string(name) + "=";
        size_t at = ("\n" + initial).find(key);
        if (at == std::string::npos) {
            EXPECT_EQ(getenv(name), nullptr) << name;
        } else {
            size_t from = at + key.size() - 1;
            std::string own = initial.substr(from, initial.find('\n', from) - from);
            EXPECT_STREQ(getenv(name), own.c_str()) << name;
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

// The texels of a 16-bit luminance texture, read back.
std::vector<u16> luminance16(GLuint tex, int n) {
    std::vector<u16> out(n);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_LUMINANCE, GL_UNSIGNED_SHORT, out.data());
    return out;
}

// Float zones staged into a 16-bit luminance texture (the glyph atlases' distance fields) are converted on the
// CPU side; the texels must be those GL's own conversion stores: ties, the ends, values outside 0..1.
TEST_F(Gui, FloatZoneStagedIntoLuminance16StoresWhatGlStores) {
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    brxRenderReset(w);
    const int W = 256, H = 64;
    std::vector<float> f(W * H);
    for (int i = 0; i < W * H; i++) f[i] = (float)i / (W * H - 1);
    const float edges[] = {-1.0f, -0.0f, 0.0f, 1.0f, 2.0f, 0.5f, 1.0f / 65535, 0.5f / 65535, 1.5f / 65535,
                           2.5f / 65535, 65534.5f / 65535, 0.999999f, NAN};
    for (size_t i = 0; i < sizeof edges / sizeof *edges; i++) f[i * 97] = edges[i];
    for (int i = 0; i < 512; i++) f[W * H - 1 - i] = (float)(i + 0.5) / 65535;

    GLuint plain = 0;
    glGenTextures(1, &plain);
    glBindTexture(GL_TEXTURE_2D, plain);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE16, W, H, 0, GL_LUMINANCE, GL_FLOAT, f.data());
    std::vector<u16> expected = luminance16(plain, W * H);
    glDeleteTextures(1, &plain);

    brxTexture *t = brxTextureNewSized(W, H, nullptr, 0, 7, 3 + 12);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(brxTextureStageZone(t, 0, 0, f.data(), W, H, 3 + 12), 1u);
    brxTextureUse(t, 0);
    std::vector<u16> staged = luminance16(t->tid, W * H);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    int diffs = 0;
    for (int i = 0; i < W * H; i++)
        if (staged[i] != expected[i] && diffs++ < 5)
            ADD_FAILURE() << "texel " << i << " (" << f[i] << "): " << staged[i] << ", GL stores " << expected[i];
    EXPECT_EQ(diffs, 0);
    brxTextureFree(t);
    brxRenderDeletePending();
}

// An atlas over a texture made without pixels: GL makes its storage only when the texture is first used, and
// then it holds zeroes around the images staged into it, whatever was drawn meanwhile.
TEST_F(Gui, AtlasStorageIsMadeAtFirstUseZeroFilled) {
    brxWindow *w = window(64, 48);
    brxRenderInit(w);
    brxRenderReset(w);
    const int N = 64;
    for (u32 internal : {0u, 7u}) {  // RGBA8, 16-bit luminance
        brxTexture *t = brxTextureNewSized(N, N, nullptr, 2, internal, internal == 7 ? 3 + 12 : 0);
        ASSERT_NE(t, nullptr);
        brxTextureAtlas *a = brxTextureAtlasNew(t);
        ASSERT_NE(a, nullptr);
        std::vector<float> ones(4 * 4, 1.0f);
        std::vector<u8> white(4 * 4 * 4, 255);
        brxImage *img = internal == 7 ? brxImageFromData(4, 4, 3 + 12, ones.data()) : brxImageFromData(4, 4, 0, white.data());
        ASSERT_NE(img, nullptr);
        brxTextureAtlasRegion *r = brxTextureAtlasAdd(a, img);
        ASSERT_NE(r, nullptr);
        // another texture drawn with in between: the atlas, never bound, keeps its zone staged
        brxTexture *other = brxTextureNewSized(2, 2, white.data(), 0, 0, 0);
        brxTextureUse(other, 0);
        brxTextureUse(t, 0);
        std::vector<u8> rgba(N * N * 4, 7);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        int x0 = (int)lround(r->u0 * N), y0 = (int)lround(r->v0 * N), lit = 0, wrong = 0;
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++) {
                bool in = x >= x0 && x < x0 + 4 && y >= y0 && y < y0 + 4;
                u8 red = rgba[(y * N + x) * 4];
                lit += in && red == 255;
                wrong += !in && red != 0;
            }
        EXPECT_EQ(lit, 16) << "internal " << internal;
        EXPECT_EQ(wrong, 0) << "internal " << internal;
        free(r);
        brxImageFree(img);
        brxTextureAtlasFree(a);
        brxTextureFree(t);
        brxTextureFree(other);
    }
    brxRenderDeletePending();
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

namespace {

// Draws a red quad (half transparent, blended) over the window's left half through the mesh, VAO and program
// functions, with a stencil mask drawn and popped first as the views do.
struct Quad {
    brxProgram *program = nullptr;
    brxMesh *mesh = nullptr;

    Quad() {
        static const char *vs = "attribute vec4 pos; attribute vec4 color; varying vec4 c;\n"
                                "void main() { gl_Position = pos; c = color; }\n";
        static const char *fs = "varying vec4 c; void main() { gl_FragColor = c; }\n";
        brxShader *v = brxShaderNew(vs, 0), *f = brxShaderNew(fs, 1);
        program = brxProgramNew();
        brxProgramAttach(program, v);
        brxProgramAttach(program, f);
        EXPECT_EQ(brxProgramCompileProgram(program), 0u) << (program->error ? program->error : "");
        free(v);  // (the program keeps copies; the GL shaders stay attached)
        free(f);
        mesh = brxMeshNew(4, 2);
        const float xy[4][2] = {{-1, -1}, {0, -1}, {0, 1}, {-1, 1}};
        for (auto &p : xy) {
            brxVertex vert = {};
            vert.x = p[0], vert.y = p[1], vert.w = 1;
            vert.r = 1, vert.a = 0.5f;
            lumoArrayAdd(mesh->vertices, &vert);
        }
        brxMeshUpdate(mesh);
    }

    void draw() {
        brxVAO *vao = brxVAONew(mesh);
        brxProgramUse(program);
        brxRenderStencilWrite(1);
        brxVAODraw(vao);
        brxRenderStencilGreater(1);
        brxRenderBlend(0);
        brxVAODraw(vao);
        brxRenderStencilWrite(0);
        brxVAODraw(vao);
        brxRenderStencilGreater(0);
        brxProgramUse(nullptr);
        brxVAOFree(vao);
    }
};

// A window made once the drawing has been still for a while gets the spare context warmed with what was drawn
// (state combinations noted at each draw): it starts with the state a new context has and draws the same
// pixels.
TEST_F(Gui, LaterWindowTakesTheWarmedSpareAndDrawsAlike) {
    if (getenv("KVO_NO_GL_WARMUP")) GTEST_SKIP() << "KVO_NO_GL_WARMUP is set";
    brxWindow *a = window(64, 48);
    brxRenderInit(a);
    brxRenderReset(a);
    brxRenderResetViewport(a, 64, 48);
    Quad quad;
    quad.draw();
    std::vector<u8> first(64 * 48 * 4);
    kvoTestScreenshot(64, 48, first.data());
    brxRenderPresent(a);
    usleep(1600 * 1000);
    brxRenderReset(a);
    brxRenderPresent(a);  // the list has been still long enough: the spare is warmed
    EXPECT_GE(brxRenderSpareWarmed(), 1u);

    brxWindow *b = window(64, 48, 100, 0);
    brxRenderInit(b);
    EXPECT_EQ(brxRenderSpareWarmed(), 0u);  // taken
    brxRenderReset(b);
    GLint program = -1, vao = -1, fb = -1, src = 0, dst = 0, pass = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
    glGetIntegerv(GL_BLEND_SRC_RGB, &src);
    glGetIntegerv(GL_BLEND_DST_RGB, &dst);
    glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &pass);
    EXPECT_EQ(program, 0);
    EXPECT_EQ(vao, 0);
    EXPECT_EQ(fb, 0);
    EXPECT_EQ(src, GL_SRC_ALPHA);
    EXPECT_EQ(dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(pass, GL_KEEP);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_TRUE(glIsEnabled(GL_STENCIL_TEST));
    for (GLenum unit = 0; unit < 4; unit++) {
        GLint tex = -1;
        glActiveTexture(GL_TEXTURE0 + unit);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
        EXPECT_EQ(tex, 0) << "unit " << unit;
    }
    glActiveTexture(GL_TEXTURE0);
    brxRenderResetViewport(b, 64, 48);
    quad.draw();
    std::vector<u8> second(64 * 48 * 4);
    kvoTestScreenshot(64, 48, second.data());
    brxRenderPresent(b);
    EXPECT_EQ(first, second);
    EXPECT_GT(first[(24 * 64 + 16) * 4], 100);  // the quad's half is red, the rest black
    EXPECT_EQ(first[(24 * 64 + 48) * 4], 0);
    brxMeshFree(quad.mesh);
    brxProgramFree(quad.program);
}

// A window whose picture stands still presents nothing after its first frames: the spare context is warmed from
// the loop's turns that draw no frame, once the combinations noted have been still for a while.
TEST_F(Gui, SpareIsWarmedWhileNoFrameIsPresented) {
    if (getenv("KVO_NO_GL_WARMUP")) GTEST_SKIP() << "KVO_NO_GL_WARMUP is set";
    brxWindow *a = window(64, 48);
    brxRenderInit(a);
    brxRenderReset(a);
    brxRenderResetViewport(a, 64, 48);
    Quad quad;
    quad.draw();
    brxRenderPresent(a);  // (the last present: the list has just grown)
    const size_t noted = brx::warmup::noted(nullptr);
    u32 warmed = 0;
    for (int i = 0; i < 6000 && (warmed = brxRenderSpareWarmed()) < noted; i++) {
        brxRenderWarmIdle();
        usleep(10 * 1000);
    }
    EXPECT_EQ(warmed, noted);
    brxMeshFree(quad.mesh);
    brxProgramFree(quad.program);
}

// A draw noted ahead is made once in each context, at the start of a frame: it covers no pixel and leaves the
// frame's state as it was (no program, vertex array or texture bound, the blend and stencil of the frame, the
// window as the target), whether it draws into the window or into a picture (a view's cached picture, with
// another blend).
TEST_F(Gui, DrawNotedAheadIsMadeOncePerContextAndLeavesTheFrameAsItWas) {
    brxWindow *a = window(64, 48);
    brxRenderInit(a);
    brxRenderDefaultContext(1);
    Quad quad;  // (its program)
    brxRenderDefaultContext(0);
    auto frame = [&](brxWindow *w) {
        brxRenderReset(w);
        brxRenderResetViewport(w, 64, 48);
        brxRenderClear(0.0f, 1.0f, 0.0f, 1.0f);
        brxRenderBlend(1);
        // (a mipmapped, clamped RGBA texture 17 x 16 on unit 0, drawn as quads)
        brxRenderWarmAhead(quad.program, 0, 2, 1, 17, 16, 7);
        brxRenderWarmAhead(quad.program, 0, 2, 1, 17, 16, 7);  // the same, noted once
        // (the same texture into a picture: an RGBA texture of linear filter, clamped, 30 x 20, with blend 2)
        brxRenderWarmAheadInto(quad.program, brxRenderTextureKey(0, 2, 1, 17, 16), 2, brxRenderTextureKey(0, 0, 1, 30, 20), 7);
        u32 made = 0;
        while (brxRenderWarmAheadHere()) made++;
        GLint program = -1, vao = -1, tex = -1, fb = -1, src = 0, srcRgb = 0, pass = 0, mask = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &fb);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &src);
        glGetIntegerv(GL_BLEND_SRC_RGB, &srcRgb);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &pass);
        glGetIntegerv(GL_STENCIL_WRITEMASK, &mask);
        EXPECT_EQ(program, 0);
        EXPECT_EQ(vao, 0);
        EXPECT_EQ(tex, 0);
        EXPECT_EQ(fb, 0);
        EXPECT_EQ(src, GL_ONE);  // blend mode 1's, not the modes drawn ahead with
        EXPECT_EQ(srcRgb, GL_SRC_ALPHA);
        EXPECT_EQ(pass, GL_KEEP);
        EXPECT_EQ(mask, 0);
        std::vector<u8> px(64 * 48 * 4);
        kvoTestScreenshot(64, 48, px.data());
        brxRenderPresent(w);
        int green = 0;
        for (size_t i = 0; i < px.size(); i += 4) green += px[i] == 0 && px[i + 1] == 255 && px[i + 2] == 0;
        EXPECT_EQ(green, 64 * 48);
        return made;
    };
    EXPECT_GE(frame(a), 2u);
    EXPECT_EQ(frame(a), 0u);  // made already in this context
    // (what the context has drawn, asked with the arguments the draws were noted by)
    const u32 picture = brxRenderTextureKey(0, 2, 1, 17, 16), target = brxRenderTextureKey(0, 0, 1, 30, 20);
    auto drawn = [&](brxWindow *w, u32 texture, u32 blend, u32 into) {
        brxRenderReset(w);
        u32 yes = brxRenderDrawnHere(quad.program, texture, blend, into, 7);
        brxRenderRelease(w);
        return yes;
    };
    EXPECT_EQ(drawn(a, picture, 0, 0), 1u);
    EXPECT_EQ(drawn(a, picture, 2, target), 1u);
    EXPECT_EQ(drawn(a, picture, 1, 0), 0u);  // (another blend)
    EXPECT_EQ(drawn(a, brxRenderTextureKey(0, 1, 1, 17, 16), 0, 0), 0u);  // (another filter)
    brxWindow *b = window(64, 48, 100, 0);
    brxRenderInit(b);
    EXPECT_EQ(drawn(b, picture, 0, 0), 0u);
    EXPECT_GE(frame(b), 2u);  // every context compiles its own
    EXPECT_EQ(drawn(b, picture, 0, 0), 1u);
    EXPECT_EQ(brxRenderDrawnHere(quad.program, picture, 0, 0, 7), 0u);  // (no context current)
    brxMeshFree(quad.mesh);
    brxProgramFree(quad.program);
}

}  // namespace
