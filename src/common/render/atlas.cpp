// Texture atlases (see atlas.h).
#include "common/render/atlas.h"

#include <cstdlib>

#include "common/render/skyline.h"

extern "C" brxTextureAtlas *brxTextureAtlasNew(brxTexture *texture) {
    brxTextureAtlas *a = (brxTextureAtlas *)calloc(1, sizeof(brxTextureAtlas));
    if (!a) return nullptr;
    a->nodes = lumoArrayNew(100, sizeof(brx::SkylineNode));
    a->padding = 1;
    a->t = texture;
    brxTextureZeroFill(texture);
    brx::skylineReset(a->nodes, texture->w);
    return a;
}

extern "C" brxTextureAtlasRegion *brxTextureAtlasAdd(brxTextureAtlas *a, const brxImage *image) {
    if (!a || !image || !image->data) return nullptr;
    u32 x, y;
    if (!brx::skylinePack(a->nodes, a->t->w, a->t->h, a->padding, image->w, image->h, &x, &y, &a->used))
        return nullptr;
    // Staged, not uploaded: an upload into a texture that draws already issued still read makes the driver wait
    // for them, once per image. The staged images go to GL together before the atlas is next drawn with.
    brxTextureAtlasRegion *r = (brxTextureAtlasRegion *)calloc(1, sizeof(brxTextureAtlasRegion));
    if (!r) return nullptr;
    if (!brxTextureStageZone(a->t, x, y, image->data, image->w, image->h, image->format)) {
        free(r);
        return nullptr;
    }
    double W = a->t->w, H = a->t->h;
    r->u0 = x / W, r->v0 = y / H, r->u1 = (x + image->w) / W, r->v1 = (y + image->h) / H;
    return r;
}

extern "C" void brxTextureAtlasClear(brxTextureAtlas *a) { brx::skylineReset(a->nodes, a->t->w); }

extern "C" void brxTextureAtlasFree(brxTextureAtlas *a) {
    if (!a) return;
    lumoArrayFree(a->nodes);
    free(a);
}
