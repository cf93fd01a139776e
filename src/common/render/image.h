/* image.h -- CPU-side images: decoded pictures, raw images over caller memory, sub-images and distance fields.
 *
 * `format` uses the external-format encoding of textures: channels in bits 0-1 (0 four, 1 three, 2 two, 3 one),
 * element type in bits 2-3 (0 8-bit, 1 16-bit, 2 32-bit unsigned, 3 float, 4 bytes each for the last two).
 * Rows hold w pixels without padding. Every function that makes an image returns null when the size does not fit
 * in memory (or in 32 bits of bytes) or a rectangle lies outside its source. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN brx.interfaces.render.image */
typedef struct brxImage {
    u32 w, h;     /* size in pixels */
    u32 format;   /* channels | type << 2 */
    u8 *data;     /* pixels */
    u32 external; /* set when data belongs to the caller and is not freed with the image */
} brxImage;

/* Zero-filled image, owned. */
brxImage *brxImageNew(u32 w, u32 h, u32 format);
/* Image over the caller's pixels (not copied, not freed). */
brxImage *brxImageFromData(u32 w, u32 h, u32 format, void *data);
/* Decodes a PNG (or another format of the stb_image library) to 8-bit pixels. channels 0-3 asks for four,
 * three, two or one channel (converting); any other value keeps the file's layout (format 0-3 by its channel
 * count). Null when the bytes do not decode. */
brxImage *brxImageLoad(const u8 *bytes, u32 size, u32 channels);
/* Starts decoding bytes as brxImageLoad would with the same channels, on a helper thread: the first
 * brxImageLoad of the same bytes, size and channels then takes the result (waiting for it if need be). The bytes
 * must stay valid until that load (built-in resources do); a picture never loaded keeps its result. Returns 1
 * when queued or queued already, 0 for no bytes. */
u32 brxImagePrefetch(const u8 *bytes, u32 size, u32 channels);
/* Starts the prefetch's helper threads now, before any picture is queued. A thread started while another one
 * loads a library (the GL driver at start-up) waits for that load to end: the boot starts them first. */
void brxImagePrefetchHelpers(void);
/* Owned copy of the w x h rectangle at (x, y). */
brxImage *brxImageSubimage(const brxImage *src, u32 x, u32 y, u32 w, u32 h);
/* Owned (w + 2) x (h + 2) image: the rectangle at (1, 1) and a one-pixel border repeating its edge pixels. */
brxImage *brxImageSubimageBorderWrap(const brxImage *src, u32 x, u32 y, u32 w, u32 h);
/* Signed distance field of one channel (numbered from 0) as a one-channel float image of
 * (w + 2 padding) x (h + 2 padding): above 0.5 inside the shape, 0.5 on its outline, below outside. Null for a
 * channel the image does not have. */
brxImage *brxImageDistanceField(const brxImage *src, u32 channel, u32 padding);
/* brxImageDistanceField of n images at once, side by side on up to four threads: out[i] is the field of src[i]
 * (null where that gives null). */
void brxImageDistanceFields(const brxImage *const *src, u32 n, u32 channel, u32 padding, brxImage **out);
/* brxImageDistanceField of n images on a thread of its own, for work that should not hold up the caller: the
 * images are copied first (the caller may free them at once). Poll brxImageJobDone, then brxImageJobTake; free
 * the job with brxImageJobFree, done or not (a running job finishes and frees itself). */
typedef struct brxImageJob brxImageJob;
brxImageJob *brxImageDistanceFieldsStart(const brxImage *const *src, u32 n, u32 channel, u32 padding);
/* 1 once every field of the job is made. */
u32 brxImageJobDone(brxImageJob *job);
/* A done job's fields, moved to out (n entries, null where brxImageDistanceField gives null): the caller owns
 * them. 0 when the job is not done (out untouched), else n. */
u32 brxImageJobTake(brxImageJob *job, brxImage **out);
void brxImageJobFree(brxImageJob *job);
void brxImageFree(brxImage *image);
/* Bytes per pixel of a format. */
u32 brxImagePixelSize(u32 format);
/* FFI-END */

#ifdef __cplusplus
}
#endif
