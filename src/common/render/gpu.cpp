// GPU objects (see gpu.h).
#include "common/render/gpu.h"

#include <GL/glx.h>

#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/render/gl.h"
#include "common/render/warmup.h"

#include <time.h>

#include <algorithm>

// Debug and sanitizer builds (the test builds) stop at a GL call made with no context current, which GL would
// silently ignore.
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__)
#define BRX_NEEDS_CONTEXT() needsContext(__func__)
static void needsContext(const char *fn) {
    if (glXGetCurrentContext()) return;
    fprintf(stderr, "FATAL: %s ran with no GL context current\n", fn);
    abort();
}
#else
#define BRX_NEEDS_CONTEXT() ((void)0)
#endif

static_assert(sizeof(brxVertex) == 80, "brxVertex is 20 floats");

namespace {

// ---- format tables ----

const GLenum kInternal[16] = {
    GL_RGBA,   GL_RGB,   GL_LUMINANCE8_ALPHA8,   GL_LUMINANCE8,   // 8-bit
    GL_RGBA16, GL_RGB16, GL_LUMINANCE16_ALPHA16, GL_LUMINANCE16,  // 16-bit
    GL_RGBA12, GL_RGB12, GL_LUMINANCE12_ALPHA12, GL_LUMINANCE12,  // 12-bit
    GL_RGBA4,  GL_RGB4,  GL_LUMINANCE4_ALPHA4,   GL_LUMINANCE4,   // 4-bit
};
const GLenum kChannels[4] = {GL_RGBA, GL_RGB, GL_LUMINANCE_ALPHA, GL_LUMINANCE};
const GLenum kTypes[4] = {GL_UNSIGNED_BYTE, GL_UNSIGNED_SHORT, GL_UNSIGNED_INT, GL_FLOAT};
const GLenum kModes[3] = {GL_TRIANGLES, GL_TRIANGLE_STRIP, GL_QUADS};

GLenum internalOf(u32 i) { return kInternal[i & 15]; }
GLenum channelsOf(u32 e) { return kChannels[e & 3]; }
GLenum typeOf(u32 e) { return kTypes[(e >> 2) & 3]; }
size_t pixelBytes(u32 e) { return (size_t)(4 - (e & 3)) * (((e >> 2) & 3) == 0 ? 1 : ((e >> 2) & 3) == 1 ? 2 : 4); }

// Internal format 7 (16-bit luminance); external formats: one float channel, one 16-bit channel.
const u32 kLuminance16 = 7, kFloatLuminance = 3 + 12, kShortLuminance = 3 + 4;

}  // namespace

// Scaled by 65535/65536 and rounded to nearest (even on ties) by adding 2^7, whose float keeps exactly 16 bits
// below the binary point: the rounding of Mesa's software rasteriser, so that a zone looks the same whichever
// side converts it.
void brxFloatToUnorm16(const float *in, size_t n, u16 *out) {
    for (size_t i = 0; i < n; i++) {
        float f = in[i];
        f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;  // NaN to 0
        float r = f * (65535.0f / 65536.0f);
        float biased = r + 128.0f;
        u32 bits;
        memcpy(&bits, &biased, 4);
        out[i] = (u16)(bits & 0xFFFF);
    }
}

namespace {

// ---- deferred deletion of GL names ----

enum class Kind { Texture, Buffer, Program, Framebuffer, VertexArray, Shader };
struct Pending {
    Kind kind;
    GLuint name;
    GLXContext context;  // VAOs only: the context that owns it
};
std::mutex pendingLock;
std::vector<Pending> pending;
u32 liveNames = 0;  // guarded by pendingLock

void made() {
    std::lock_guard<std::mutex> g(pendingLock);
    liveNames++;
}

void queue(Kind kind, GLuint name, GLXContext context = nullptr) {
    if (name == 0) return;
    std::lock_guard<std::mutex> g(pendingLock);
    pending.push_back({kind, name, context});
}

char *copyText(const char *s) {
    size_t n = strlen(s);
    char *c = (char *)malloc(n + 1);
    if (c) memcpy(c, s, n + 1);
    return c;
}

// The info log of a shader or program, or null when it is empty.
template <class GetIv, class GetLog>
char *infoLog(GLuint id, GetIv getIv, GetLog getLog) {
    GLint n = 0;
    getIv(id, GL_INFO_LOG_LENGTH, &n);
    if (n <= 1) return nullptr;
    char *log = (char *)calloc((size_t)n + 1, 1);
    if (log) getLog(id, n, nullptr, log);
    return log;
}

void applyFilter(u32 filter) {
    bool nearest = filter & 1, mipmaps = filter & 2;
    GLint minf = mipmaps ? GL_LINEAR_MIPMAP_LINEAR : nearest ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minf);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
}

void unpackState() {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
}

// Pixels staged for a zone of a texture (see brxTextureStageZone).
struct StagedZone {
    u32 x, y, w, h, external;
    std::vector<u8> bytes;
};

// A texture record with its private tail: whether its mipmaps are older than its level 0, the zones staged on the
// CPU side that GL has not received yet, and whether GL has its storage yet. A texture made without pixels gets
// its storage when GL first needs it (sampled, drawn into, updated in part): a texture that is never drawn with
// (a font no view shows) costs the driver nothing. `zeroed`: that storage starts zero-filled (an atlas).
struct Texture {
    brxTexture pub;
    bool stale;
    bool clamp;  // clamped to the edge (brxTextureClamp), else repeated
    std::vector<StagedZone> *staged;
    bool blank, zeroed;
    u32 external;
};

// The texture unit last made active (application thread), and a texture's key for the warm-up's notes.
u32 activeUnit = 0;
bool noteOnly = false;  // application thread: brxRenderNoteOnly
u32 keyOf(const brxTexture *t) {
    return brx::warmup::textureKey(t->format, t->filter, ((const Texture *)t)->clamp, t->w, t->h);
}

// The external format with the internal format's own channels and a type of its precision: zeroes GL copies as
// they are.
u32 sameLayout(u32 internal) {
    u32 group = (internal >> 2) & 3;  // 8, 16, 12, 4 bits
    return (internal & 3) + (group == 1 || group == 2 ? 4u : 0u);
}

// Makes the storage of the texture bound on the active unit if it has none yet.
void store(Texture *t) {
    if (!t->blank) return;
    t->blank = false;
    brxTexture *p = &t->pub;
    unpackState();
    u32 external = t->zeroed ? sameLayout(p->format) : t->external;
    void *zero = t->zeroed ? calloc((size_t)p->w * p->h * pixelBytes(external) + 1, 1) : nullptr;
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(p->format), (GLsizei)p->w, (GLsizei)p->h, 0,
                 channelsOf(external), typeOf(external), zero);
    free(zero);
}

// Binds the texture on the active unit with its storage made.
void bindStored(Texture *t) {
    glBindTexture(GL_TEXTURE_2D, t->pub.tid);
    store(t);
}

// Textures with staged zones (render thread), uploaded before the next draw, which may sample them.
std::vector<Texture *> stagedTextures;

void dropStaged(Texture *t) {
    if (!t->staged) return;
    delete t->staged;
    t->staged = nullptr;
    for (size_t i = 0; i < stagedTextures.size(); i++)
        if (stagedTextures[i] == t) {
            stagedTextures[i] = stagedTextures.back();
            stagedTextures.pop_back();
            break;
        }
}

// Mipmaps of a "trilinear" texture follow its uploads: an upload marks them stale and the next bind makes them
// again, so a texture filled piece by piece (a glyph atlas) builds its mipmaps once per frame, not per piece.
void regenerateMipmaps(brxTexture *t) {
    if (t->filter & 2) ((Texture *)t)->stale = true;
}

// Uploads the staged zones of the texture bound on the active unit, then its mipmaps when it has them.
void uploadStaged(Texture *t) {
    store(t);
    unpackState();
    for (const StagedZone &z : *t->staged)
        glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)z.x, (GLint)z.y, (GLsizei)z.w, (GLsizei)z.h, channelsOf(z.external),
                        typeOf(z.external), z.bytes.data());
    dropStaged(t);
    if (t->pub.filter & 2) {
        glGenerateMipmap(GL_TEXTURE_2D);
        t->stale = false;
    }
}

// Before a draw: every texture with staged zones that a draw may sample receives them (the active unit keeps its
// binding). A texture GL has no storage for yet has never been bound: it waits for its first use.
void uploadAllStaged() {
    bool any = false;
    for (Texture *t : stagedTextures) any = any || !t->blank;
    if (!any) return;
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    for (size_t i = stagedTextures.size(); i-- > 0;) {
        if (i >= stagedTextures.size()) continue;
        Texture *t = stagedTextures[i];
        if (t->blank) continue;
        glBindTexture(GL_TEXTURE_2D, t->pub.tid);
        uploadStaged(t);
    }
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

}  // namespace

// ---- textures ----

extern "C" brxTexture *brxTextureNewSized(u32 w, u32 h, const void *data, u32 filter, u32 internal, u32 external) {
    BRX_NEEDS_CONTEXT();
    Texture *rec = (Texture *)calloc(1, sizeof(Texture));
    if (!rec) return nullptr;
    brxTexture *t = &rec->pub;
    t->w = w, t->h = h, t->format = internal & 15, t->filter = filter & 3;
    GLuint id = 0;
    glGenTextures(1, &id);
    made();
    t->tid = id;
    glBindTexture(GL_TEXTURE_2D, id);
    applyFilter(t->filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    rec->external = external;
    if (data) {
        unpackState();
        glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(t->format), (GLsizei)w, (GLsizei)h, 0,
                     channelsOf(external), typeOf(external), data);
    } else {
        rec->blank = true;  // made when GL first needs it
    }
    regenerateMipmaps(t);
    glBindTexture(GL_TEXTURE_2D, 0);
    brx::warmup::texture(activeUnit, 0);
    return t;
}

extern "C" void brxTextureUpdate(brxTexture *t, const void *data, u32 external, u32 w, u32 h) {
    BRX_NEEDS_CONTEXT();
    dropStaged((Texture *)t);  // the whole texture is replaced
    ((Texture *)t)->blank = false;
    t->w = w, t->h = h;
    glBindTexture(GL_TEXTURE_2D, t->tid);
    brx::warmup::texture(activeUnit, keyOf(t));
    unpackState();
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(t->format), (GLsizei)w, (GLsizei)h, 0, channelsOf(external),
                 typeOf(external), data);
    regenerateMipmaps(t);
}

extern "C" void brxTextureUpdateBuffer(brxTexture *t, u32 buffer, u32 w, u32 h) {
    BRX_NEEDS_CONTEXT();
    dropStaged((Texture *)t);  // the whole texture is replaced
    t->w = w, t->h = h;
    bindStored((Texture *)t);
    brx::warmup::texture(activeUnit, keyOf(t));
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    regenerateMipmaps(t);
}

extern "C" void brxTextureUpdateZone(brxTexture *t, u32 x, u32 y, const void *data, u32 w, u32 h, u32 external) {
    BRX_NEEDS_CONTEXT();
    bindStored((Texture *)t);
    brx::warmup::texture(activeUnit, keyOf(t));
    if (((Texture *)t)->staged) uploadStaged((Texture *)t);  // in the order given
    unpackState();
    if (t->filter & 2) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, channelsOf(external),
                    typeOf(external), data);
    regenerateMipmaps(t);
}

extern "C" u32 brxTextureStageZone(brxTexture *t, u32 x, u32 y, const void *data, u32 w, u32 h, u32 external) {
    if (!w || !h) return 1;
    Texture *rec = (Texture *)t;
    // One float channel into a 16-bit luminance texture (the glyph atlases' distance fields) is converted here,
    // so that GL copies the zone as it is: a driver that converts formats itself may compile code for it first
    // (llvmpipe: a blit program, tens of milliseconds at the first upload).
    const bool toUnorm16 = t->format == kLuminance16 && external == kFloatLuminance;
    const u32 staged = toUnorm16 ? kShortLuminance : external;
    size_t n = (size_t)w * h * pixelBytes(staged);
    try {
        if (!rec->staged) {
            stagedTextures.reserve(stagedTextures.size() + 1);
            rec->staged = new std::vector<StagedZone>();
            stagedTextures.push_back(rec);
        }
        StagedZone z{x, y, w, h, staged, std::vector<u8>(n)};
        if (toUnorm16) {
            brxFloatToUnorm16((const float *)data, (size_t)w * h, (u16 *)z.bytes.data());
        } else {
            memcpy(z.bytes.data(), data, n);
        }
        rec->staged->push_back(std::move(z));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    return 1;
}

void brxTextureZeroFill(brxTexture *t) {
    Texture *rec = (Texture *)t;
    if (rec->blank && !rec->staged) {
        rec->zeroed = true;
        return;
    }
    // Zeroes as luminance and alpha (8 bits each): half the bytes of RGBA, and transparent black in every
    // internal format (luminance alone would give opaque black in RGBA).
    void *zero = calloc((size_t)t->w * t->h * 2 + 1, 1);
    if (zero) {
        brxTextureUpdateZone(t, 0, 0, zero, t->w, t->h, 2);
        free(zero);
    }
}

extern "C" void brxTextureClamp(brxTexture *t) {
    BRX_NEEDS_CONTEXT();
    glBindTexture(GL_TEXTURE_2D, t->tid);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ((Texture *)t)->clamp = true;
    brx::warmup::texture(activeUnit, keyOf(t));
}

extern "C" void brxTextureUse(brxTexture *t, u32 unit) {
    BRX_NEEDS_CONTEXT();
    glActiveTexture(GL_TEXTURE0 + unit);
    if (t) {
        bindStored((Texture *)t);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    activeUnit = unit;
    brx::warmup::texture(unit, t ? keyOf(t) : 0);
    // (while draws are only noted, the texture's staged zones and mipmaps wait for the next real draw, which
    // uploads them (uploadAllStaged) or binds the texture again: a glyph atlas's first mipmaps have llvmpipe make
    // the code of its blit in the context, which the warm-up of the noted draws makes on its thread, see warmTexture)
    if (noteOnly) return;
    if (t && ((Texture *)t)->staged) uploadStaged((Texture *)t);
    if (t && ((Texture *)t)->stale) {
        glGenerateMipmap(GL_TEXTURE_2D);
        ((Texture *)t)->stale = false;
    }
}

extern "C" void brxTextureUnuse(u32 unit) {
    BRX_NEEDS_CONTEXT();
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    activeUnit = unit;
    brx::warmup::texture(unit, 0);
}

extern "C" void brxTextureFree(brxTexture *t) {
    if (!t) return;
    dropStaged((Texture *)t);
    queue(Kind::Texture, t->tid);
    free(t);
}

// ---- framebuffers ----

extern "C" brxFramebuffer *brxFramebufferNew(brxTexture *texture) {
    BRX_NEEDS_CONTEXT();
    GLuint id = 0;
    glGenFramebuffers(1, &id);
    glBindFramebuffer(GL_FRAMEBUFFER, id);
    glActiveTexture(GL_TEXTURE0);
    if (texture) {
        bindStored((Texture *)texture);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    activeUnit = 0;
    brx::warmup::texture(0, texture ? keyOf(texture) : 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture ? texture->tid : 0, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        glDeleteFramebuffers(1, &id);
        return nullptr;
    }
    brxFramebuffer *fb = (brxFramebuffer *)calloc(1, sizeof(brxFramebuffer));
    if (!fb) {
        glDeleteFramebuffers(1, &id);
        return nullptr;
    }
    made();
    fb->id = id;
    fb->tex = texture;
    return fb;
}

extern "C" void brxFramebufferUse(brxFramebuffer *fb) {
    BRX_NEEDS_CONTEXT();
    glBindFramebuffer(GL_FRAMEBUFFER, fb ? fb->id : 0);
    brx::warmup::target(fb && fb->tex ? keyOf(fb->tex) : 0);
}

extern "C" void brxFramebufferDisable(void) {
    BRX_NEEDS_CONTEXT();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    brx::warmup::target(0);
}

extern "C" void brxFramebufferFree(brxFramebuffer *fb) {
    if (!fb) return;
    queue(Kind::Framebuffer, fb->id);
    free(fb);
}

extern "C" void brxFramebufferRead(u32 x, u32 y, u32 w, u32 h, u8 *out) {
    BRX_NEEDS_CONTEXT();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels((GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, out);
}

// ---- shaders and programs ----

extern "C" brxShader *brxShaderNew(const char *code, i32 type) {
    BRX_NEEDS_CONTEXT();
    brxShader *s = (brxShader *)calloc(1, sizeof(brxShader));
    if (!s) return nullptr;
    s->type = type == 0 ? 0 : 1;
    GLuint id = glCreateShader(type == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
    if (id == 0) {
        s->type = -1;
        s->error = copyText("FATAL: Cannot create a shader\n");
        return s;
    }
    glShaderSource(id, 1, &code, nullptr);
    glCompileShader(id);
    GLint ok = 0;
    glGetShaderiv(id, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        s->error = infoLog(id, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(id);
        s->type = -1;
        s->id = 0;
        return s;
    }
    s->id = id;
    made();
    return s;
}

extern "C" void brxShaderFree(brxShader *s) {
    if (!s) return;
    if (s->type >= 0 && s->id) queue(Kind::Shader, s->id);
    free(s->error);
    free(s);
}

extern "C" brxProgram *brxProgramNew(void) {
    brxProgram *p = (brxProgram *)calloc(1, sizeof(brxProgram));
    if (!p) return nullptr;
    p->shaders = lumoArrayNew(10, sizeof(brxShader));
    return p;
}

extern "C" void brxProgramAttach(brxProgram *p, const brxShader *shader) { lumoArrayAdd(p->shaders, shader); }

extern "C" u32 brxProgramCompileProgram(brxProgram *p) {
    BRX_NEEDS_CONTEXT();
    static const char *attributes[7] = {"pos", "color", "tex0", "tex1", "auxA", "auxB", "batchItem"};
    GLuint pid = glCreateProgram();
    made();
    u32 n = lumoArrayCount(p->shaders);
    for (u32 i = 0; i < n; i++) glAttachShader(pid, ((brxShader *)lumoArrayItem(p->shaders, i))->id);
    for (GLuint i = 0; i < 7; i++) glBindAttribLocation(pid, i, attributes[i]);
    glLinkProgram(pid);
    GLint ok = 0;
    glGetProgramiv(pid, GL_LINK_STATUS, &ok);
    if (!ok) {
        free(p->error);
        p->error = infoLog(pid, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(pid);
        {
            std::lock_guard<std::mutex> g(pendingLock);
            liveNames--;
        }
        p->pid = 0;
        return 1;
    }
    if (p->pid) queue(Kind::Program, p->pid);
    p->pid = pid;
    return 0;
}

extern "C" void brxProgramUse(brxProgram *p) {
    BRX_NEEDS_CONTEXT();
    glUseProgram(p ? p->pid : 0);
    brx::warmup::program(p ? p->pid : 0);
}

extern "C" i32 brxProgramGetUniformLocation(brxProgram *p, const char *name) {
    BRX_NEEDS_CONTEXT();
    return glGetUniformLocation(p->pid, name);
}

extern "C" void brxProgramSetUniformFloat(brxProgram *, i32 loc, float v) {
    BRX_NEEDS_CONTEXT();
    glUniform1f(loc, v);
}
extern "C" void brxProgramSetUniformInteger(brxProgram *, i32 loc, i32 v) {
    BRX_NEEDS_CONTEXT();
    glUniform1i(loc, v);
}
extern "C" void brxProgramSetUniformVector2(brxProgram *, i32 loc, float x, float y) {
    BRX_NEEDS_CONTEXT();
    glUniform2f(loc, x, y);
}
extern "C" void brxProgramSetUniformVector4(brxProgram *, i32 loc, const float *v) {
    BRX_NEEDS_CONTEXT();
    glUniform4fv(loc, 1, v);
}
extern "C" void brxProgramSetUniformVector4Array(brxProgram *, i32 loc, u32 count, const float *v) {
    BRX_NEEDS_CONTEXT();
    glUniform4fv(loc, (GLsizei)count, v);
}
extern "C" void brxProgramSetUniformMatrix(brxProgram *, i32 loc, const brxMatrix *m) {
    BRX_NEEDS_CONTEXT();
    glUniformMatrix4fv(loc, 1, GL_FALSE, m->data);
}

extern "C" void brxProgramFree(brxProgram *p) {
    if (!p) return;
    queue(Kind::Program, p->pid);
    lumoArrayFree(p->shaders);
    free(p->error);
    free(p);
}

// ---- meshes and vertex-array objects ----

namespace {
// Makes the mesh's buffer when a context is current and it has none yet; true when it has one.
bool meshBuffer(brxMesh *m) {
    if (m->buffer) return true;
    if (!glXGetCurrentContext()) return false;
    glGenBuffers(1, &m->buffer);
    made();
    return true;
}
}  // namespace

extern "C" brxMesh *brxMeshNew(u32 capacity, u32 type) {
    brxMesh *m = (brxMesh *)calloc(1, sizeof(brxMesh));
    if (!m) return nullptr;
    m->type = kModes[type <= 2 ? type : 0];
    m->vertices = lumoArrayNew(capacity ? capacity : 1, sizeof(brxVertex));
    brxMeshUpdate(m);
    return m;
}

namespace {
// The largest piece of a vertex upload in one call. Mesa's threaded dispatch records a call and its data in a
// command buffer of 8 KB; a call carrying more first waits for the driver's thread to run everything recorded
// before it, and runs what was not yet handed over on the calling thread: the draws of the frame so far, and
// with a software GL the code it compiles for a state drawn the first time (a warm-up draw: 30-90 ms of the
// application thread for one text row's upload). Pieces that fit (with room for the call's own fields) are
// recorded like any other call.
constexpr size_t kUploadPiece = 8192 - 128;

// Writes n bytes at data to the start of the bound array buffer, in pieces.
void uploadPieces(const void *data, size_t n) {
    const char *bytes = (const char *)data;
    for (size_t at = 0; at < n; at += kUploadPiece)
        glBufferSubData(GL_ARRAY_BUFFER, (GLintptr)at, (GLsizeiptr)std::min(kUploadPiece, n - at), bytes + at);
}

// Fills the bound array buffer with n bytes at data: fresh storage (draws still reading the old contents keep
// them, and nothing waits for them), then the bytes.
void uploadVertices(const void *data, size_t n) {
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)n, nullptr, GL_STREAM_DRAW);
    uploadPieces(data, n);
}
}  // namespace

// (the vertices in use only: the array's spare capacity is never drawn)
extern "C" void brxMeshUpdate(brxMesh *m) {
    if (!meshBuffer(m)) return;
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    uploadVertices(m->vertices->data, m->vertices->i);
}

extern "C" void brxMeshUse(brxMesh *m) {
    BRX_NEEDS_CONTEXT();
    meshBuffer(m);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
}

extern "C" void brxRenderNoteOnly(u32 on) { noteOnly = on != 0; }

extern "C" void brxMeshDraw(brxMesh *m) {
    BRX_NEEDS_CONTEXT();
    u32 n = lumoArrayCount(m->vertices);
    if (!n) return;
    if (noteOnly) {
        brx::warmup::collect(0, m->type);
        return;
    }
    uploadAllStaged();
    brx::warmup::draw(0, m->type);
    glDrawArrays(m->type, 0, (GLsizei)n);
}

// The vertices go, their storage stays (up to 64 KB, a line of some 200 glyphs): a mesh refilled again and again (a
// text run laid out anew, a terminal row bound to another line) writes into the buffer it had, where a cleared array
// shrinks to one step and grows back step by step as it is refilled. A larger one is cleared as an array is (a label
// that once held a page of text does not keep its storage).
extern "C" void brxMeshClear(brxMesh *m) {
    lumoArrayS *v = m->vertices;
    if (v->c > 65536)
        lumoArrayClear(v);
    else
        v->i = 0;
}

extern "C" void brxMeshFree(brxMesh *m) {
    if (!m) return;
    queue(Kind::Buffer, m->buffer);
    lumoArrayFree(m->vertices);
    free(m);
}

namespace {
// Points attributes 0-5 of the bound vertex array at the brxVertex layout of the bound array buffer.
void vertexLayout() {
    static const struct { GLint n; size_t offset; } layout[6] = {
        {4, offsetof(brxVertex, x)}, {4, offsetof(brxVertex, r)},  {2, offsetof(brxVertex, u)},
        {2, offsetof(brxVertex, u1)}, {4, offsetof(brxVertex, ax)}, {4, offsetof(brxVertex, bx)},
    };
    for (GLuint i = 0; i < 6; i++) {
        glEnableVertexAttribArray(i);
        glVertexAttribPointer(i, layout[i].n, GL_FLOAT, GL_FALSE, sizeof(brxVertex), (const void *)layout[i].offset);
    }
}

struct VAO {
    brxVAO pub;
    GLXContext context;
};
}  // namespace

extern "C" brxVAO *brxVAONew(brxMesh *m) {
    BRX_NEEDS_CONTEXT();
    VAO *v = (VAO *)calloc(1, sizeof(VAO));
    if (!v) return nullptr;
    v->context = glXGetCurrentContext();
    v->pub.m = m;
    glGenVertexArrays(1, &v->pub.id);
    made();
    glBindVertexArray(v->pub.id);
    if (!m->buffer) brxMeshUpdate(m);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    vertexLayout();
    glBindVertexArray(0);
    return &v->pub;
}

extern "C" void brxVAODraw(brxVAO *vao) {
    BRX_NEEDS_CONTEXT();
    glBindVertexArray(vao->id);
    brxMeshDraw(vao->m);
    glBindVertexArray(0);
}

extern "C" void brxVAOFree(brxVAO *vao) {
    if (!vao) return;
    VAO *v = (VAO *)vao;
    queue(Kind::VertexArray, vao->id, v->context);
    free(v);
}

// ---- batches ----

namespace {
struct Batch {
    brxBatch pub;
    std::vector<brxVertex> vertices;
    std::vector<float> items;
    GLuint buffers[2];
    size_t capacity;  // vertices the buffers hold
    GLuint vao;
    GLXContext context;  // the context of the buffers and the VAO
};
}  // namespace

extern "C" brxBatch *brxBatchNew(void) { return &(new Batch())->pub; }

extern "C" void brxBatchAdd(brxBatch *batch, brxMesh *m, u32 item) {
    Batch *b = (Batch *)batch;
    u32 per = m->type == GL_QUADS ? 4 : m->type == GL_TRIANGLES ? 3 : 1;
    u32 n = lumoArrayCount(m->vertices);
    n -= n % per;  // a draw of the mesh leaves out an incomplete last primitive
    if (!n) return;
    const brxVertex *v = (const brxVertex *)lumoArrayItem(m->vertices, 0);
    b->vertices.insert(b->vertices.end(), v, v + n);
    b->items.insert(b->items.end(), n, (float)item);
    b->pub.type = m->type;
    b->pub.count = (u32)b->vertices.size();
}

extern "C" void brxBatchDraw(brxBatch *batch) {
    BRX_NEEDS_CONTEXT();
    Batch *b = (Batch *)batch;
    if (!b->vertices.empty()) {
        GLXContext current = glXGetCurrentContext();
        if (b->vao && b->context != current) {
            queue(Kind::VertexArray, b->vao, b->context);
            queue(Kind::Buffer, b->buffers[0]);
            queue(Kind::Buffer, b->buffers[1]);
            b->vao = 0;
            b->capacity = 0;
        }
        if (!b->vao) {
            b->context = current;
            glGenBuffers(2, b->buffers);
            glGenVertexArrays(1, &b->vao);
            made(), made(), made();
            glBindVertexArray(b->vao);
            glBindBuffer(GL_ARRAY_BUFFER, b->buffers[0]);
            vertexLayout();
            glBindBuffer(GL_ARRAY_BUFFER, b->buffers[1]);
            glEnableVertexAttribArray(6);
            glVertexAttribPointer(6, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
        } else {
            glBindVertexArray(b->vao);
        }
        // The buffers only grow: refilling them costs less than making new storage at every draw.
        glBindBuffer(GL_ARRAY_BUFFER, b->buffers[0]);
        size_t n = b->vertices.size();
        if (n > b->capacity) {
            b->capacity = n + n / 2;
            glBufferData(GL_ARRAY_BUFFER, b->capacity * sizeof(brxVertex), nullptr, GL_STREAM_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, b->buffers[1]);
            glBufferData(GL_ARRAY_BUFFER, b->capacity * sizeof(float), nullptr, GL_STREAM_DRAW);
            glBindBuffer(GL_ARRAY_BUFFER, b->buffers[0]);
        }
        uploadPieces(b->vertices.data(), n * sizeof(brxVertex));
        glBindBuffer(GL_ARRAY_BUFFER, b->buffers[1]);
        uploadPieces(b->items.data(), n * sizeof(float));
        uploadAllStaged();
        brx::warmup::draw(1, b->pub.type);
        glDrawArrays(b->pub.type, 0, (GLsizei)b->vertices.size());
        glBindVertexArray(0);
    }
    b->vertices.clear();
    b->items.clear();
    b->pub.type = 0;
    b->pub.count = 0;
}

extern "C" void brxBatchFree(brxBatch *batch) {
    if (!batch) return;
    Batch *b = (Batch *)batch;
    if (b->vao) {
        queue(Kind::VertexArray, b->vao, b->context);
        queue(Kind::Buffer, b->buffers[0]);
        queue(Kind::Buffer, b->buffers[1]);
    }
    delete b;
}

extern "C" u32 brxRenderMaxVertexUniformVectors(void) {
    BRX_NEEDS_CONTEXT();
    GLint n = 0;
    glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &n);
    return n > 0 ? (u32)n / 4 : 0;
}

// ---- deferred deletion ----

extern "C" void brxRenderDeletePending(void) {
    GLXContext current = glXGetCurrentContext();
    if (!current) return;
    std::vector<Pending> now;
    {
        std::lock_guard<std::mutex> g(pendingLock);
        std::vector<Pending> keep;
        for (const Pending &p : pending) {
            if (p.kind == Kind::VertexArray && p.context != current) keep.push_back(p);
            else now.push_back(p);
        }
        pending.swap(keep);
        liveNames -= (u32)now.size();
    }
    for (const Pending &p : now) {
        switch (p.kind) {
        case Kind::Texture: glDeleteTextures(1, &p.name); break;
        case Kind::Buffer: glDeleteBuffers(1, &p.name); break;
        case Kind::Program: glDeleteProgram(p.name); break;
        case Kind::Framebuffer: glDeleteFramebuffers(1, &p.name); break;
        case Kind::VertexArray: glDeleteVertexArrays(1, &p.name); break;
        case Kind::Shader: glDeleteShader(p.name); break;
        }
    }
}

extern "C" void brxRenderWarmAhead(brxProgram *p, u32 internal, u32 filter, u32 clamp, u32 w, u32 h, u32 mode) {
    if (p && p->pid) brx::warmup::ahead(p->pid, brx::warmup::textureKey(internal, filter, clamp != 0, w, h), mode);
}

extern "C" void brxRenderWarmAheadTexture(brxProgram *p, const brxTexture *t, u32 mode) {
    if (p && p->pid && t) brx::warmup::ahead(p->pid, keyOf(t), mode);
}

extern "C" void brxRenderWarmAheadInto(brxProgram *p, u32 texture, u32 blend, u32 target, u32 mode) {
    if (p && p->pid) brx::warmup::ahead(p->pid, texture, mode, blend, target);
}

extern "C" u32 brxRenderTextureKey(u32 internal, u32 filter, u32 clamp, u32 w, u32 h) {
    return brx::warmup::textureKey(internal, filter, clamp != 0, w, h);
}

extern "C" u32 brxRenderTextureKeyOf(const brxTexture *t) { return t ? keyOf(t) : 0; }

extern "C" u32 brxRenderDrawnHere(brxProgram *p, u32 texture, u32 blend, u32 target, u32 mode) {
    return p && p->pid && brx::warmup::drawnHere(p->pid, texture, mode, blend, target) ? 1 : 0;
}

extern "C" u32 brxRenderWarmAheadHere(void) {
    BRX_NEEDS_CONTEXT();
    return brx::warmup::drawAheadHere();
}

extern "C" u32 brxRenderLiveNames(void) {
    std::lock_guard<std::mutex> g(pendingLock);
    return liveNames;
}

// ---- the combinations drawn, for warming spare contexts (warmup.h) ----

namespace brx::warmup {
namespace {

struct Key {
    u32 program, blend, stencilOp, stencilMask, tex[8], target, layout, mode;
};

// The state of each context (a context keeps its own) and the hashes of the combinations drawn in it (sorted),
// the one current noted by brxRenderReset and brxRenderDefaultContext (application thread).
const Key kStart = {0, 0, 0, 0xFF, {}, 0, 0, 0};
struct Context {
    const void *ctx;
    Key key;
    std::vector<u64> drawn;
};
std::vector<Context> contexts;
Key scratch = kStart;
Key *currentKey = &scratch;
Context *currentContext = nullptr;
#define current (*currentKey)
std::vector<Key> aheadKeys;  // application thread: the combinations noted ahead (brxRenderWarmAhead)
std::vector<Key> collected;  // application thread: the draws noted only (brxRenderNoteOnly), not yet taken
std::mutex keysLock;
std::vector<Key> keys;                                  // guarded by keysLock; only grows
std::vector<u64> seen;                                  // application thread: hashes of keys, sorted
double lastNew = 0;                                     // guarded by keysLock

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

u64 hashOf(const Key &k) {
    u64 h = 1469598103934665603ull;
    const u32 *w = (const u32 *)&k;
    for (size_t i = 0; i < sizeof(Key) / 4; i++) h = (h ^ w[i]) * 1099511628211ull;
    return h;
}

}  // namespace

void context(const void *ctx) {
    for (auto &c : contexts)
        if (c.ctx == ctx) {
            currentKey = &c.key;
            currentContext = &c;
            return;
        }
    if (!ctx) {
        currentKey = &scratch;
        currentContext = nullptr;
        return;
    }
    contexts.push_back({ctx, kStart, {}});
    currentKey = &contexts.back().key;
    currentContext = &contexts.back();
}
void program(u32 pid) { current.program = pid; }
void blend(u32 mode) { current.blend = mode; }
void stencilOp(u32 op) { current.stencilOp = op; }
void stencilMask(u32 mask) { current.stencilMask = mask; }
void texture(u32 unit, u32 key) {
    if (unit < 8) current.tex[unit] = key;  // (unit 7: the dithered gradients' pattern)
}
void target(u32 key) { current.target = key; }
u32 textureKey(u32 format, u32 filter, bool clamp, u32 w, u32 h) {
    auto pot = [](u32 n) { return n && !(n & (n - 1)); };
    return 1u | (format & 15) << 1 | (filter & 3) << 5 | (clamp ? 128 : 0) | (pot(w) ? 256 : 0) | (pot(h) ? 512 : 0);
}

namespace {

// Adds the hash to a sorted set; false when it was there.
bool addHash(std::vector<u64> &set, u64 h) {
    auto at = std::lower_bound(set.begin(), set.end(), h);
    if (at != set.end() && *at == h) return false;
    set.insert(at, h);
    return true;
}

bool hasHash(const std::vector<u64> &set, u64 h) { return std::binary_search(set.begin(), set.end(), h); }

void note(const Key &k, u64 h) {
    if (!addHash(seen, h)) return;
    std::lock_guard<std::mutex> g(keysLock);
    keys.push_back(k);
    lastNew = now();
}

// A small texture of the key's format, filter, edge and kinds of sides, bound on the active unit.
GLuint warmTexture(u32 key) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    unpackState();
    const u32 filter = key >> 5 & 3;
    applyFilter(filter);
    GLint wrap = key & 128 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    u8 pixels[4 * 4 * 4] = {};
    const GLsizei w = key & 256 ? 4 : 3, h = key & 512 ? 4 : 3;  // sides of the same kind as the key's
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(key >> 1 & 15), w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (filter & 2) glGenerateMipmap(GL_TEXTURE_2D);
    return id;
}

}  // namespace

void draw(u32 layout, u32 mode) {
    current.layout = layout;
    current.mode = mode;
    u64 h = hashOf(current);
    if (currentContext) addHash(currentContext->drawn, h);
    note(current, h);
}

void collect(u32 layout, u32 mode) {
    Key k = current;
    k.layout = layout;
    k.mode = mode;
    u64 h = hashOf(k);
    for (const Key &c : collected)
        if (hashOf(c) == h) return;
    collected.push_back(k);
}

struct Collected {
    std::vector<Key> keys;
};

Collected *takeCollected() {
    if (collected.empty()) return nullptr;
    Collected *c = new Collected{std::move(collected)};
    collected.clear();
    return c;
}

void dropCollected(Collected *c) { delete c; }

// A draw's key as noted ahead: brxRenderReset's stencil state (kept and not written), one texture on unit 0.
Key aheadKey(u32 program, u32 texture, u32 mode, u32 blend, u32 target) {
    return {program, blend, 0, 0, {texture}, target, 0, mode};
}

void ahead(u32 program, u32 texture, u32 mode, u32 blend, u32 target) {
    const Key k = aheadKey(program, texture, mode, blend, target);
    u64 h = hashOf(k);
    for (const Key &a : aheadKeys)
        if (hashOf(a) == h) return;
    aheadKeys.push_back(k);
    note(k, h);
}

bool drawnHere(u32 program, u32 texture, u32 mode, u32 blend, u32 target) {
    const Key k = aheadKey(program, texture, mode, blend, target);
    return currentContext && hasHash(currentContext->drawn, hashOf(k));
}

u32 drawAheadHere() {
    Context *c = currentContext;
    // (only in a frame's start state, which the combinations noted ahead are drawn with)
    if (!c || current.stencilOp != 0 || current.stencilMask != 0 || current.target != 0) return 0;
    for (const Key &k : aheadKeys) {
        u64 h = hashOf(k);
        if (hasHash(c->drawn, h)) continue;
        addHash(c->drawn, h);
        // Six vertices at the origin: nothing is covered, but the driver compiles the code of the state drawn.
        GLuint buffer = 0, vao = 0, tex = 0;
        glGenBuffers(1, &buffer);
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        std::vector<u8> zeros(6 * sizeof(brxVertex), 0);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)zeros.size(), zeros.data(), GL_STATIC_DRAW);
        vertexLayout();
        glActiveTexture(GL_TEXTURE0);
        if (k.tex[0]) tex = warmTexture(k.tex[0]);
        // (a picture's target: a framebuffer over a small texture of its kind)
        GLuint targetTex = 0, fb = 0;
        if (k.target) {
            targetTex = warmTexture(k.target);
            glGenFramebuffers(1, &fb);
            glBindFramebuffer(GL_FRAMEBUFFER, fb);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, targetTex, 0);
            glBindTexture(GL_TEXTURE_2D, tex);
        }
        if (current.blend != k.blend) applyBlend(k.blend);
        glUseProgram(k.program);
        glDrawArrays(k.mode, 0, 6);
        // (the frame goes on with what it had: no program, the blend mode noted, nothing bound, the window)
        glUseProgram(0);
        if (fb) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &fb);
            glDeleteTextures(1, &targetTex);
        }
        if (current.blend != k.blend) applyBlend(current.blend);
        glBindTexture(GL_TEXTURE_2D, 0);
        current.tex[0] = 0;
        glActiveTexture(GL_TEXTURE0 + activeUnit);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (tex) glDeleteTextures(1, &tex);
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &buffer);
        // (handed over at once: with Mesa's threaded dispatch the driver's thread compiles while this one lays out
        // and records the frame; left in the calls still being recorded, the compilation would run on this thread
        // at the next call that waits for the driver's, the present at the latest)
        glFlush();
        return 1;
    }
    return 0;
}

void applyBlend(u32 mode) {
    if (mode == 1) {
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else if (mode == 2) {
        glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA, GL_DST_ALPHA);
    }
}

size_t noted(double *last) {
    std::lock_guard<std::mutex> g(keysLock);
    if (last) *last = lastNew;
    return keys.size();
}

namespace {
size_t replayKeys(const std::vector<Key> &list);
}  // namespace

size_t replay(size_t from, size_t to) {
    std::vector<Key> list;
    {
        std::lock_guard<std::mutex> g(keysLock);
        to = std::min(to, keys.size());
        if (from < to) list.assign(keys.begin() + (long)from, keys.begin() + (long)to);
    }
    return replayKeys(list);
}

size_t replayCollected(const Collected *c) { return c ? replayKeys(c->keys) : 0; }

namespace {
size_t replayKeys(const std::vector<Key> &list) {
    if (list.empty()) return 0;
    // What the draws read: six vertices of the mesh layout (and the batch's item numbers), a small texture per
    // format and filter, a framebuffer per target format.
    GLuint buffers[2], vaos[2];
    glGenBuffers(2, buffers);
    glGenVertexArrays(2, vaos);
    std::vector<u8> zeros(6 * sizeof(brxVertex), 0);
    for (int i = 0; i < 2; i++) {
        glBindVertexArray(vaos[i]);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        if (i == 0) glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)zeros.size(), zeros.data(), GL_STATIC_DRAW);
        vertexLayout();
        if (i == 1) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
            glBufferData(GL_ARRAY_BUFFER, 6 * sizeof(float), zeros.data(), GL_STATIC_DRAW);
            glEnableVertexAttribArray(6);
            glVertexAttribPointer(6, 1, GL_FLOAT, GL_FALSE, sizeof(float), nullptr);
        }
    }
    std::vector<std::pair<u32, GLuint>> textures, targets;  // key, GL name
    auto textureFor = [&](u32 key) -> GLuint {
        for (auto &t : textures)
            if (t.first == key) return t.second;
        GLuint id = warmTexture(key);
        textures.push_back({key, id});
        return id;
    };
    auto targetFor = [&](u32 key) -> GLuint {
        for (auto &t : targets)
            if (t.first == key) return t.second;
        GLuint tex = textureFor(key), fb = 0;
        glGenFramebuffers(1, &fb);
        glBindFramebuffer(GL_FRAMEBUFFER, fb);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        targets.push_back({key, fb});
        return fb;
    };
    glViewport(0, 0, 1, 1);
    for (const Key &k : list) {
        glBindFramebuffer(GL_FRAMEBUFFER, k.target ? targetFor(k.target) : 0);
        for (GLuint u = 0; u < 8; u++) {
            GLuint id = k.tex[u] ? textureFor(k.tex[u]) : 0;
            glActiveTexture(GL_TEXTURE0 + u);
            glBindTexture(GL_TEXTURE_2D, id);
        }
        glActiveTexture(GL_TEXTURE0);
        applyBlend(k.blend);
        GLenum op = k.stencilOp == 1 ? GL_INCR : k.stencilOp == 2 ? GL_DECR : GL_KEEP;
        glStencilOp(op, op, op);
        glStencilFunc(GL_LEQUAL, 0, 0xFF);
        glStencilMask(k.stencilMask);
        glUseProgram(k.program);
        glBindVertexArray(vaos[k.layout ? 1 : 0]);
        glDrawArrays(k.mode, 0, 6);
    }
    glFinish();
    // The state a new context starts with (brxRenderInit's start state puts back blend and stencil operation).
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(0);
    for (GLuint u = 0; u < 8; u++) {
        glActiveTexture(GL_TEXTURE0 + u);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glActiveTexture(GL_TEXTURE0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glStencilFunc(GL_ALWAYS, 0, 0xFF);
    glStencilMask(0xFF);
    for (auto &t : targets) glDeleteFramebuffers(1, &t.second);
    for (auto &t : textures) glDeleteTextures(1, &t.second);
    glDeleteVertexArrays(2, vaos);
    glDeleteBuffers(2, buffers);
    glFinish();
    return list.size();
}
}  // namespace

#undef current
}  // namespace brx::warmup
