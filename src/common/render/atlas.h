/* atlas.h -- texture atlases: a skyline packer (common/render/skyline.h) over a texture, staging each image it
 * places for upload (brxTextureStageZone) and answering the image's texture coordinates. */
#pragma once
#include "common/render/gpu.h"
#include "common/render/image.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.render.atlas */
/* FFI-REQUIRE brx.interfaces.render */
/* FFI-REQUIRE brx.interfaces.render.image */
typedef struct brxTextureAtlas {
    lumoArrayS *nodes; /* skyline nodes {x, y, width}, i32 each */
    u32 used;          /* area handed out, padding included */
    u32 padding;       /* empty texels around every image: 1 */
    brxTexture *t;     /* the texture it fills (not owned) */
} brxTextureAtlas;

typedef struct brxTextureAtlasRegion {
    double u0, v0, u1, v1; /* the image's texels, the packing margin excluded */
} brxTextureAtlasRegion;

/* Clears the texture to zero and starts an empty skyline. */
brxTextureAtlas *brxTextureAtlasNew(brxTexture *texture);
/* Packs the image and stages its pixels (GL has them before the atlas is next drawn with); its region (free
 * it with lumoFree), or null when it does not fit. */
brxTextureAtlasRegion *brxTextureAtlasAdd(brxTextureAtlas *atlas, const brxImage *image);
/* Starts the skyline again (texture contents and `used` unchanged). */
void brxTextureAtlasClear(brxTextureAtlas *atlas);
void brxTextureAtlasFree(brxTextureAtlas *atlas);
/* FFI-END */

#ifdef __cplusplus
}
#endif
