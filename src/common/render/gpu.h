/* gpu.h -- the engine's GPU objects over OpenGL 2.1 / GLSL 1.20: textures, framebuffers, shaders, programs,
 * meshes, vertex-array objects, the shared vertex layout and the 4 x 4 matrix.
 *
 * Every function that touches GL acts on the current context (common/render/context.h) and runs on the
 * application thread; debug builds check that a context is current. Meshes are the exception: a mesh can be
 * made and filled before any context exists; its GL buffer is made and filled by the first update with a context
 * current.
 *
 * GL names: the Free functions do not delete GL names at once (a script object may be collected while no
 * context is current). They queue the name; brxRenderDeletePending, called when a context is made current,
 * deletes the queued textures, buffers, programs and framebuffers (shared by every context) and the
 * vertex-array objects of the current context (a VAO belongs to the context it was made in). */
#pragma once
#include <stddef.h>

#include "lumo/array.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.render */
/* FFI-REQUIRE lumo.interfaces.array */
typedef struct brxVertex {
    float x, y, z, w;     /* "pos", location 0 */
    float r, g, b, a;     /* "color", location 1 */
    float u, v;           /* "tex0", location 2 */
    float u1, v1;         /* "tex1", location 3 */
    float ax, ay, az, aw; /* "auxA", location 4 */
    float bx, by, bz, bw; /* "auxB", location 5 */
} brxVertex;

typedef struct brxMatrix {
    float data[16]; /* row-major: element (r, c) at data[4r + c] */
} brxMatrix;

typedef struct brxShader {
    i32 type;    /* 0 vertex, 1 fragment, -1 failed */
    char *error; /* compiler log or a fixed message (owned), null on success */
    u32 id;      /* GL shader, 0 after a failure */
} brxShader;

typedef struct brxProgram {
    char *error;         /* link log (owned), null on success */
    u32 pid;             /* GL program */
    lumoArrayS *shaders; /* brxShader records copied at attach time */
} brxProgram;

typedef struct brxMesh {
    u32 type;             /* GL primitive mode */
    lumoArrayS *vertices; /* brxVertex */
    u32 buffer;           /* GL array buffer, 0 until made */
} brxMesh;

typedef struct brxVAO {
    u32 id;     /* GL vertex-array object */
    brxMesh *m; /* the mesh it reads */
} brxVAO;

/* Meshes drawn as one (see brxBatchAdd). */
typedef struct brxBatch {
    u32 type;  /* GL primitive mode of the meshes added, 0 while empty */
    u32 count; /* vertices added */
} brxBatch;

typedef struct brxTexture {
    u32 w, h;
    u32 format; /* internal-format index 0-15 */
    u32 tid;    /* GL texture */
    u32 filter; /* bit 0 nearest, bit 1 mipmaps */
} brxTexture;

typedef struct brxFramebuffer {
    u32 id;          /* GL framebuffer */
    brxTexture *tex; /* colour texture (not owned) */
} brxFramebuffer;

/* Textures. `internal` is the internal-format index; `external` the pixel format channels + type (channels
 * "rgba" 0, "rgb" 1, "rg" 2, "r" 3; type u8 0, u16 4, u32 8, float 12). */
brxTexture *brxTextureNewSized(u32 w, u32 h, const void *data, u32 filter, u32 internal, u32 external);
void brxTextureUpdate(brxTexture *t, const void *data, u32 external, u32 w, u32 h);
void brxTextureUpdateBuffer(brxTexture *t, u32 buffer, u32 w, u32 h);
void brxTextureUpdateZone(brxTexture *t, u32 x, u32 y, const void *data, u32 w, u32 h, u32 external);
/* Copies the pixels of a zone to the CPU side; GL receives every staged zone, in order, once: when the texture
 * is next bound with brxTextureUse, before the next draw or before a direct update of the zone. Staging needs no
 * GL context. 0 when out of memory. */
u32 brxTextureStageZone(brxTexture *t, u32 x, u32 y, const void *data, u32 w, u32 h, u32 external);
void brxTextureClamp(brxTexture *t);
void brxTextureUse(brxTexture *t, u32 unit);
void brxTextureUnuse(u32 unit);
void brxTextureFree(brxTexture *t);

brxFramebuffer *brxFramebufferNew(brxTexture *texture);
void brxFramebufferUse(brxFramebuffer *fb);
void brxFramebufferDisable(void);
void brxFramebufferFree(brxFramebuffer *fb);
/* Reads back w x h RGBA pixels of the bound framebuffer from (x, y) (GL's bottom-up rows). */
void brxFramebufferRead(u32 x, u32 y, u32 w, u32 h, u8 *out);

brxShader *brxShaderNew(const char *code, i32 type);
void brxShaderFree(brxShader *s);

brxProgram *brxProgramNew(void);
void brxProgramAttach(brxProgram *p, const brxShader *shader);
u32 brxProgramCompileProgram(brxProgram *p);
void brxProgramUse(brxProgram *p);
i32 brxProgramGetUniformLocation(brxProgram *p, const char *name);
void brxProgramSetUniformFloat(brxProgram *p, i32 loc, float v);
void brxProgramSetUniformInteger(brxProgram *p, i32 loc, i32 v);
void brxProgramSetUniformVector2(brxProgram *p, i32 loc, float x, float y);
void brxProgramSetUniformVector4(brxProgram *p, i32 loc, const float *v);
void brxProgramSetUniformMatrix(brxProgram *p, i32 loc, const brxMatrix *m);
void brxProgramFree(brxProgram *p);

brxMesh *brxMeshNew(u32 capacity, u32 type);
void brxMeshUpdate(brxMesh *m);
void brxMeshUse(brxMesh *m);
void brxMeshDraw(brxMesh *m);
void brxMeshClear(brxMesh *m);
void brxMeshFree(brxMesh *m);

brxVAO *brxVAONew(brxMesh *m);
void brxVAODraw(brxVAO *vao);
void brxVAOFree(brxVAO *vao);

/* Batches: the vertices of several meshes of independent primitives (triangles or quads) in one stream, each
 * vertex tagged with a number given with its mesh (the float attribute "batchItem", location 6), drawn by one
 * call. Adding copies the mesh's vertices (whole primitives only, as a draw of the mesh would use them) and
 * needs no context; the batch's buffers and vertex-array object belong to the context current at its first
 * draw (the batch of one render context). */
brxBatch *brxBatchNew(void);
void brxBatchAdd(brxBatch *b, brxMesh *m, u32 item);
/* Uploads and draws what was added, then empties the batch. */
void brxBatchDraw(brxBatch *b);
void brxBatchFree(brxBatch *b);
/* glUniform4fv of `count` vectors. */
void brxProgramSetUniformVector4Array(brxProgram *p, i32 loc, u32 count, const float *v);
/* The vec4 uniforms the vertex stage may hold (GL_MAX_VERTEX_UNIFORM_COMPONENTS / 4). */
u32 brxRenderMaxVertexUniformVectors(void);

/* Deletes the GL names queued by the Free functions that may be deleted now (see above). */
void brxRenderDeletePending(void);
/* GL names made by these functions and not yet deleted (textures, buffers, programs, framebuffers, VAOs). */
u32 brxRenderLiveNames(void);
/* Draws expected before they happen: the program (compiled) sampling on unit 0 a texture of this internal
 * format, filter, edge (clamp 1: clamped, 0: repeated) and size (only whether each side is a power of two
 * counts), or `t`'s, drawn as GL primitive `mode` into a window with a frame's blend and stencil state. Noted
 * for the spare context's warm-up (warmup.h), whose compiled code every context then finds; nothing when that
 * combination was drawn or noted already. */
void brxRenderWarmAhead(brxProgram *p, u32 internal, u32 filter, u32 clamp, u32 w, u32 h, u32 mode);
void brxRenderWarmAheadTexture(brxProgram *p, const brxTexture *t, u32 mode);
/* The same with the state given by keys: `texture` and `target` are brxRenderTextureKey's (0: no texture; the
 * window), blend a brxRenderBlend mode. A view drawn from a picture of itself (brx.view.cache) draws its subtree
 * into a texture with blend 1, and the picture over the window with blend 2: a software GL compiles other code
 * for each. */
void brxRenderWarmAheadInto(brxProgram *p, u32 texture, u32 blend, u32 target, u32 mode);
/* The key of a texture of this internal format, filter, edge and size (only whether each side is a power of two
 * counts) for brxRenderWarmAheadInto; brxRenderTextureKeyOf: t's. */
u32 brxRenderTextureKey(u32 internal, u32 filter, u32 clamp, u32 w, u32 h);
u32 brxRenderTextureKeyOf(const brxTexture *t);
/* In the current context at the start of a frame (before its first draw): draws one combination noted ahead
 * that this context has not drawn, covering no pixel, so that the driver compiles its code now rather than in
 * the frame that first needs it (a panel opening in a window that exists). 0 when none is left to draw. */
u32 brxRenderWarmAheadHere(void);
/* 1 when the current context has drawn the combination brxRenderWarmAheadInto would note with these arguments
 * (drawn ahead, or by a frame in the same state), 0 when it has not or no context is current. */
u32 brxRenderDrawnHere(brxProgram *p, u32 texture, u32 blend, u32 target, u32 mode);
/* on != 0: the mesh draws that follow only note the state they would draw with (nothing reaches the target)
 * until it is called with 0; brxRenderWarmWindow then makes the driver compile the code of those draws in a
 * window's context on a thread of its own. */
void brxRenderNoteOnly(u32 on);
/* FFI-END */

#ifdef __cplusplus
}

/* Floats as a 16-bit normalised luminance texture stores them (what staging a float zone into one does): clamped
 * to 0..1, times 65535 rounded to nearest. */
void brxFloatToUnorm16(const float *in, size_t n, u16 *out);
/* Zeroes the whole texture (transparent black): at once, or, while GL has no storage for it yet, by making that
 * storage zero-filled when it is needed. */
void brxTextureZeroFill(brxTexture *t);
#endif
