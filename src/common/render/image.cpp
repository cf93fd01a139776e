/* image.cpp -- CPU-side images (see image.h). */
#include "common/render/image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/render/distanceField.h"

#define STBI_NO_STDIO
/* A picture larger than this in either direction is refused before its pixels are allocated. */
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include "stb_image.h"
#pragma GCC diagnostic pop

namespace {

u32 channelsOf(u32 format) { return 4 - (format & 3); }
u32 elementSize(u32 format) {
    static const u32 sizes[4] = {1, 2, 4, 4};
    return sizes[(format >> 2) & 3];
}

/* Bytes of a w x h image, or 0 when it is empty or larger than 32 bits can count. */
size_t bytesOf(u32 w, u32 h, u32 format) {
    unsigned long long n = (unsigned long long)w * h * brxImagePixelSize(format);
    if (n > 0xFFFFFFFFull) return 0;
    return (size_t)n;
}

brxImage *record(u32 w, u32 h, u32 format, u8 *data, u32 external) {
    brxImage *im = (brxImage *)calloc(1, sizeof(brxImage));
    if (!im) return nullptr;
    im->w = w;
    im->h = h;
    im->format = format & 15;
    im->data = data;
    im->external = external;
    return im;
}

bool inside(const brxImage *src, u32 x, u32 y, u32 w, u32 h) {
    return src && src->data && w > 0 && h > 0 && x <= src->w && y <= src->h && w <= src->w - x && h <= src->h - y;
}

/* One channel scaled to 0..1 by its element type. */
double sample(const u8 *p, u32 format) {
    switch ((format >> 2) & 3) {
    case 0: return p[0] / 255.0;
    case 1: { u16 v; memcpy(&v, p, 2); return v / 65535.0; }
    case 2: { u32 v; memcpy(&v, p, 4); return v * (1.0 / 4294967296.0); }
    default: { float v; memcpy(&v, p, 4); return v; }
    }
}

brxImage *decode(const u8 *bytes, u32 size, u32 channels) {
    if (!bytes || size == 0 || size > 0x7FFFFFFFu) return nullptr;
    int req = channels <= 3 ? (int)(4 - channels) : 0;
    int w = 0, h = 0, n = 0;
    u8 *px = stbi_load_from_memory(bytes, (int)size, &w, &h, &n, req);
    if (!px) return nullptr;
    u32 format = channels <= 3 ? channels : (u32)(4 - n);
    brxImage *im = record((u32)w, (u32)h, format, px, 0);
    if (!im) stbi_image_free(px);
    return im;
}

/* Pictures decoded ahead (brxImagePrefetch): a job per picture, taken by the first load of the same bytes, size
 * and channels. Up to kHelpers helpers, started as jobs come or all at once ahead (brxImagePrefetchHelpers), wait
 * for jobs for the rest of the process. */
struct Prefetch {
    struct Job {
        const u8 *bytes;
        u32 size, channels;
        brxImage *image = nullptr;
        bool started = false, done = false;
    };
    std::mutex lock;
    std::condition_variable finished, work;
    std::vector<Job *> jobs;  // every job not yet taken by a load
    std::deque<Job *> todo;   // the jobs no helper has started
    u32 helpers = 0;
    std::atomic<u32> count{0};  // jobs.size(), read by loads without the lock
};
Prefetch &prefetch = *new Prefetch;  // never destroyed (helpers may outlive the exit handlers)
const u32 kHelpers = 3;

void prefetchHelper() {
    std::unique_lock<std::mutex> g(prefetch.lock);
    for (;;) {
        prefetch.work.wait(g, [] { return !prefetch.todo.empty(); });
        Prefetch::Job *job = prefetch.todo.front();
        prefetch.todo.pop_front();
        job->started = true;
        g.unlock();
        brxImage *im = decode(job->bytes, job->size, job->channels);
        g.lock();
        job->image = im;
        job->done = true;
        prefetch.finished.notify_all();
    }
}

// Starts one more helper (prefetch.lock held); false when none can be started.
bool startHelper() {
    try {
        std::thread(prefetchHelper).detach();
        prefetch.helpers++;
        return true;
    } catch (...) {
        return false;
    }
}

/* The prefetched decode of the bytes: true with its image (null when they did not decode) once it is done, or
 * false when there is none (the caller decodes). A job no helper has started yet is decoded by the caller. */
bool takePrefetched(const u8 *bytes, u32 size, u32 channels, brxImage **out) {
    if (prefetch.count.load(std::memory_order_acquire) == 0) return false;
    std::unique_lock<std::mutex> g(prefetch.lock);
    auto it = std::find_if(prefetch.jobs.begin(), prefetch.jobs.end(), [&](Prefetch::Job *j) {
        return j->bytes == bytes && j->size == size && j->channels == channels;
    });
    if (it == prefetch.jobs.end()) return false;
    Prefetch::Job *job = *it;
    prefetch.jobs.erase(it);
    prefetch.count.store((u32)prefetch.jobs.size(), std::memory_order_release);
    if (!job->started) {
        prefetch.todo.erase(std::find(prefetch.todo.begin(), prefetch.todo.end(), job));
        delete job;
        return false;
    }
    prefetch.finished.wait(g, [job] { return job->done; });
    *out = job->image;
    delete job;
    return true;
}

} // namespace

extern "C" u32 brxImagePrefetch(const u8 *bytes, u32 size, u32 channels) {
    if (!bytes || size == 0) return 0;
    std::lock_guard<std::mutex> g(prefetch.lock);
    for (Prefetch::Job *j : prefetch.jobs)
        if (j->bytes == bytes && j->size == size && j->channels == channels) return 1;
    Prefetch::Job *job = new Prefetch::Job{bytes, size, channels};
    prefetch.jobs.push_back(job);
    prefetch.todo.push_back(job);
    prefetch.count.store((u32)prefetch.jobs.size(), std::memory_order_release);
    prefetch.work.notify_one();
    // (no thread: the loads decode it themselves)
    if (prefetch.helpers < kHelpers && prefetch.helpers < prefetch.todo.size()) startHelper();
    return 1;
}

extern "C" void brxImagePrefetchHelpers(void) {
    std::lock_guard<std::mutex> g(prefetch.lock);
    while (prefetch.helpers < kHelpers && startHelper()) {
    }
}

extern "C" u32 brxImagePixelSize(u32 format) { return channelsOf(format) * elementSize(format); }

extern "C" brxImage *brxImageNew(u32 w, u32 h, u32 format) {
    size_t n = bytesOf(w, h, format);
    if (n == 0 && (u64)w * h != 0) return nullptr;
    u8 *data = (u8 *)calloc(n ? n : 1, 1);
    if (!data) return nullptr;
    brxImage *im = record(w, h, format, data, 0);
    if (!im) free(data);
    return im;
}

extern "C" brxImage *brxImageFromData(u32 w, u32 h, u32 format, void *data) {
    return record(w, h, format, (u8 *)data, 1);
}

extern "C" brxImage *brxImageLoad(const u8 *bytes, u32 size, u32 channels) {
    brxImage *im = nullptr;
    if (takePrefetched(bytes, size, channels, &im)) return im;
    return decode(bytes, size, channels);
}

extern "C" brxImage *brxImageSubimage(const brxImage *src, u32 x, u32 y, u32 w, u32 h) {
    if (!inside(src, x, y, w, h)) return nullptr;
    brxImage *im = brxImageNew(w, h, src->format);
    if (!im) return nullptr;
    size_t ps = brxImagePixelSize(src->format), row = (size_t)w * ps;
    for (u32 r = 0; r < h; r++)
        memcpy(im->data + r * row, src->data + ((size_t)(y + r) * src->w + x) * ps, row);
    return im;
}

extern "C" brxImage *brxImageSubimageBorderWrap(const brxImage *src, u32 x, u32 y, u32 w, u32 h) {
    if (!inside(src, x, y, w, h) || w > 0xFFFFFFFDu || h > 0xFFFFFFFDu) return nullptr;
    brxImage *im = brxImageNew(w + 2, h + 2, src->format);
    if (!im) return nullptr;
    size_t ps = brxImagePixelSize(src->format), W = w + 2;
    /* Every pixel of the bordered image repeats the nearest pixel of the rectangle (the corners repeat its
     * corners). */
    for (size_t r = 0; r < h + 2; r++) {
        size_t sr = y + (r == 0 ? 0 : r > h ? h - 1 : r - 1);
        for (size_t c = 0; c < W; c++) {
            size_t sc = x + (c == 0 ? 0 : c > w ? w - 1 : c - 1);
            memcpy(im->data + (r * W + c) * ps, src->data + (sr * src->w + sc) * ps, ps);
        }
    }
    return im;
}

extern "C" brxImage *brxImageDistanceField(const brxImage *src, u32 channel, u32 padding) {
    if (!src || !src->data || channel >= channelsOf(src->format)) return nullptr;
    if (padding > 0x10000 || src->w > 0x10000 || src->h > 0x10000) return nullptr;
    int W = (int)(src->w + 2 * padding), H = (int)(src->h + 2 * padding);
    brxImage *out = brxImageNew((u32)W, (u32)H, 3 | (3 << 2));
    if (!out) return nullptr;
    std::vector<double> cover((size_t)W * H, 0.0), dist;
    size_t ps = brxImagePixelSize(src->format), es = elementSize(src->format);
    for (u32 y = 0; y < src->h; y++)
        for (u32 x = 0; x < src->w; x++)
            cover[(size_t)(y + padding) * W + x + padding] =
                sample(src->data + ((size_t)y * src->w + x) * ps + channel * es, src->format);
    brx::bipolarDistance(cover.data(), W, H, dist);
    /* m: the largest inside distance. A field with no inside at all is outside everywhere (every value 0),
     * instead of dividing by m = 0. */
    double m = 0.0;
    for (double d : dist)
        if (-d > m) m = -d;
    float *px = (float *)out->data;
    for (size_t i = 0; i < dist.size(); i++) {
        if (!(m > 0.0) || !std::isfinite(m)) {
            px[i] = 0.0f;
            continue;
        }
        double v = dist[i] < -m ? -m : dist[i] > m ? m : dist[i];
        px[i] = (float)(1.0 - (v + m) / (2.0 * m));
    }
    return out;
}

extern "C" void brxImageDistanceFields(const brxImage *const *src, u32 n, u32 channel, u32 padding, brxImage **out) {
    if (n == 0) return;
    std::atomic<u32> next{0};
    auto work = [&] {
        for (u32 i; (i = next.fetch_add(1)) < n;) out[i] = brxImageDistanceField(src[i], channel, padding);
    };
    u32 threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    if (threads > n) threads = n;
    std::vector<std::thread> helpers;
    for (u32 t = 1; t < threads; t++) {
        try {
            helpers.emplace_back(work);
        } catch (...) {
            break;  // no more threads: the ones running and this one do the rest
        }
    }
    work();
    for (std::thread &t : helpers) t.join();
}

struct brxImageJob {
    std::vector<brxImage *> src, out;
    u32 channel = 0, padding = 0;
    std::atomic<u32> done{0};
    std::atomic<u32> owners{2};  // the caller and the thread: the last to let go frees the job
};

namespace {

brxImage *copyOf(const brxImage *src) {
    if (!src) return nullptr;
    size_t n = bytesOf(src->w, src->h, src->format);
    u8 *data = nullptr;
    if (src->data) {
        data = (u8 *)malloc(n ? n : 1);
        if (!data) return nullptr;
        if (n) memcpy(data, src->data, n);
    }
    brxImage *im = record(src->w, src->h, src->format, data, 0);
    if (!im) free(data);
    return im;
}

void runJob(brxImageJob *job) {
    for (size_t i = 0; i < job->src.size(); i++) job->out[i] = brxImageDistanceField(job->src[i], job->channel, job->padding);
    job->done.store(1, std::memory_order_release);
}

void releaseJob(brxImageJob *job) {
    if (job->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    for (brxImage *im : job->src) brxImageFree(im);
    for (brxImage *im : job->out) brxImageFree(im);
    delete job;
}

}  // namespace

extern "C" brxImageJob *brxImageDistanceFieldsStart(const brxImage *const *src, u32 n, u32 channel, u32 padding) {
    brxImageJob *job = nullptr;
    try {
        job = new brxImageJob;
        job->channel = channel;
        job->padding = padding;
        job->out.assign(n, nullptr);
        job->src.reserve(n);
        for (u32 i = 0; i < n; i++) job->src.push_back(copyOf(src[i]));
    } catch (...) {
        if (job) {
            for (brxImage *im : job->src) brxImageFree(im);
            delete job;
        }
        return nullptr;
    }
    try {
        std::thread([job] {
            runJob(job);
            releaseJob(job);
        }).detach();
    } catch (...) {
        // no thread: made here
        runJob(job);
        job->owners.store(1, std::memory_order_relaxed);
    }
    return job;
}

extern "C" u32 brxImageJobDone(brxImageJob *job) { return job && job->done.load(std::memory_order_acquire) ? 1 : 0; }

extern "C" u32 brxImageJobTake(brxImageJob *job, brxImage **out) {
    if (!brxImageJobDone(job)) return 0;
    for (size_t i = 0; i < job->out.size(); i++) {
        out[i] = job->out[i];
        job->out[i] = nullptr;
    }
    return (u32)job->out.size();
}

extern "C" void brxImageJobFree(brxImageJob *job) {
    if (job) releaseJob(job);
}

extern "C" void brxImageFree(brxImage *image) {
    if (!image) return;
    if (!image->external) free(image->data);
    free(image);
}
