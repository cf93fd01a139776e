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

// A texture record with its private tail: whether its mipmaps are older than its level 0.
struct Texture {
    brxTexture pub;
    bool stale;
};

// Mipmaps of a "trilinear" texture follow its uploads: an upload marks them stale and the next bind makes them
// again, so a texture filled piece by piece (a glyph atlas) builds its mipmaps once per frame, not per piece.
void regenerateMipmaps(brxTexture *t) {
    if (t->filter & 2) ((Texture *)t)->stale = true;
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
    unpackState();
    applyFilter(t->filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(t->format), (GLsizei)w, (GLsizei)h, 0, channelsOf(external),
                 typeOf(external), data);
    regenerateMipmaps(t);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

extern "C" void brxTextureUpdate(brxTexture *t, const void *data, u32 external, u32 w, u32 h) {
    BRX_NEEDS_CONTEXT();
    t->w = w, t->h = h;
    glBindTexture(GL_TEXTURE_2D, t->tid);
    unpackState();
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internalOf(t->format), (GLsizei)w, (GLsizei)h, 0, channelsOf(external),
                 typeOf(external), data);
    regenerateMipmaps(t);
}

extern "C" void brxTextureUpdateBuffer(brxTexture *t, u32 buffer, u32 w, u32 h) {
    BRX_NEEDS_CONTEXT();
    t->w = w, t->h = h;
    glBindTexture(GL_TEXTURE_2D, t->tid);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, buffer);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)w, (GLsizei)h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    regenerateMipmaps(t);
}

extern "C" void brxTextureUpdateZone(brxTexture *t, u32 x, u32 y, const void *data, u32 w, u32 h, u32 external) {
    BRX_NEEDS_CONTEXT();
    glBindTexture(GL_TEXTURE_2D, t->tid);
    unpackState();
    if (t->filter & 2) glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexSubImage2D(GL_TEXTURE_2D, 0, (GLint)x, (GLint)y, (GLsizei)w, (GLsizei)h, channelsOf(external),
                    typeOf(external), data);
    regenerateMipmaps(t);
}

extern "C" void brxTextureClamp(brxTexture *t) {
    BRX_NEEDS_CONTEXT();
    glBindTexture(GL_TEXTURE_2D, t->tid);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

extern "C" void brxTextureUse(brxTexture *t, u32 unit) {
    BRX_NEEDS_CONTEXT();
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, t ? t->tid : 0);
    if (t && ((Texture *)t)->stale) {
        glGenerateMipmap(GL_TEXTURE_2D);
        ((Texture *)t)->stale = false;
    }
}

extern "C" void brxTextureUnuse(u32 unit) {
    BRX_NEEDS_CONTEXT();
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, 0);
}

extern "C" void brxTextureFree(brxTexture *t) {
    if (!t) return;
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
    glBindTexture(GL_TEXTURE_2D, texture ? texture->tid : 0);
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
}

extern "C" void brxFramebufferDisable(void) {
    BRX_NEEDS_CONTEXT();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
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

extern "C" void brxMeshUpdate(brxMesh *m) {
    if (!meshBuffer(m)) return;
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
    glBufferData(GL_ARRAY_BUFFER, m->vertices->c, m->vertices->data, GL_STREAM_DRAW);
}

extern "C" void brxMeshUse(brxMesh *m) {
    BRX_NEEDS_CONTEXT();
    meshBuffer(m);
    glBindBuffer(GL_ARRAY_BUFFER, m->buffer);
}

extern "C" void brxMeshDraw(brxMesh *m) {
    BRX_NEEDS_CONTEXT();
    u32 n = lumoArrayCount(m->vertices);
    if (n) glDrawArrays(m->type, 0, (GLsizei)n);
}

extern "C" void brxMeshClear(brxMesh *m) { lumoArrayClear(m->vertices); }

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
        glBufferSubData(GL_ARRAY_BUFFER, 0, n * sizeof(brxVertex), b->vertices.data());
        glBindBuffer(GL_ARRAY_BUFFER, b->buffers[1]);
        glBufferSubData(GL_ARRAY_BUFFER, 0, n * sizeof(float), b->items.data());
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

extern "C" u32 brxRenderLiveNames(void) {
    std::lock_guard<std::mutex> g(pendingLock);
    return liveNames;
}
