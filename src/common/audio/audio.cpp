// The playback device: back-end choice, the period (direct callback, then the voice mixer), voices and
// decoded samples.
#include "common/audio/audio.h"

#include <atomic>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

#include "common/audio/drivers/driver.h"

namespace {

using brxaudio::Backend;
using brxaudio::Driver;

struct Voice {
    brxAudioVoice pub;
    Voice *nextFree;
    bool live;  // linked into the device's list
};
static_assert(offsetof(Voice, pub) == 0, "a voice pointer is a pool entry pointer");

// One sound of a machine device: the wanted state written by machine code without a lock (relaxed atomics,
// the sample published with release), the voice served by the device under its lock.
struct Request {
    std::atomic<const void *> owner{nullptr};  // claimed by compare-and-swap
    std::atomic<u32> ready{0};                 // 1 once owner and slot are set, 2 once forgotten
    u32 slot = 0;
    std::atomic<brxAudioSample *> sample{nullptr};
    std::atomic<u32> type{0};
    std::atomic<float> gain{0};
    std::atomic<u32> want{0};
    std::atomic<u32> shots{0};
    // Device side, under the device lock.
    brxAudioVoice *voice = nullptr;
    u32 gen = 0;
    brxAudioSample *playing = nullptr;
    u32 served = 0;
};

struct Device {
    brxAudioDevice pub;
    std::recursive_mutex lock;  // the whole period, and every change of the voice list
    u32 rate, frames;
    const Driver *driver;
    Backend *backend;
    std::vector<Voice *> chunks;  // the voice pool, released with the device
    Voice *freeList;
    Request requests[BRX_AUDIO_REQUESTS];
};
static_assert(offsetof(Device, pub) == 0, "a device pointer is a record pointer");

constexpr u32 voicesPerChunk = 32;

// A decoded sample knows its own layout, so that no voice reads it with the wrong one.
struct SampleRec {
    brxAudioSample pub;
    u32 channels;
};
static_assert(offsetof(SampleRec, pub) == 0, "a sample pointer is a record pointer");

Device *priv(brxAudioDevice *d) { return reinterpret_cast<Device *>(d); }

Voice *takeVoice(Device *d) {
    if (!d->freeList) {
        Voice *chunk = new (std::nothrow) Voice[voicesPerChunk]();
        if (!chunk) return nullptr;
        d->chunks.push_back(chunk);
        for (u32 i = 0; i < voicesPerChunk; i++) {
            chunk[i].nextFree = d->freeList;
            d->freeList = &chunk[i];
        }
    }
    Voice *v = d->freeList;
    d->freeList = v->nextFree;
    return v;
}

// Unlinks a playing voice and returns it to the pool; its generation moves on so that old handles miss it.
void endVoice(Device *d, Voice *v) {
    brxAudioVoice *p = &v->pub;
    if (p->prev) p->prev->next = p->next;
    else d->pub.head = p->next;
    if (p->next) p->next->prev = p->prev;
    else d->pub.tail = p->prev;
    p->prev = p->next = nullptr;
    p->sample = nullptr;
    p->gen++;
    v->live = false;
    v->nextFree = d->freeList;
    d->freeList = v;
}

bool ownsVoice(Device *d, brxAudioVoice *v) {
    for (Voice *chunk : d->chunks)
        if (v >= &chunk[0].pub && (Voice *)v < chunk + voicesPerChunk) return true;
    return false;
}

void mixVoices(Device *d, float *out, u32 frames) {
    for (u32 i = 0; i < frames; i++) {
        double accL = out[2 * i], accR = out[2 * i + 1];
        brxAudioVoice *next;
        for (brxAudioVoice *v = d->pub.head; v; v = next) {
            next = v->next;  // the voice may end below
            u32 mode = v->type & 3;
            if (i == 0 && mode == BRX_AUDIO_STREAM) v->pos = 0;
            const brxAudioSample *s = v->sample;
            const u64 len = s->length;
            const float *data = s->data;
            const u64 ip = (u64)v->pos;
            const double f = v->pos - (double)ip;
            double L, R;
            if (v->type & BRX_AUDIO_STEREO) {
                u64 k = (2 * ip) % (2 * len);
                double L0 = data[k], R0 = data[k + 1], L1 = 0, R1 = 0;
                if (k + 2 < 2 * len) {
                    L1 = data[k + 2];
                    R1 = data[k + 3];
                }
                L = (1 - f) * L0 + f * L1;
                R = (1 - f) * R0 + f * R1;
            } else {
                u64 k = ip % len;
                double x0 = data[k], x1 = k + 1 < len ? data[k + 1] : 0;
                L = R = (1 - f) * x0 + f * x1;
            }
            float vl = (float)(L * v->gainL), vr = (float)(R * v->gainR);
            v->pos += v->speed;
            if (v->pos >= (double)len) {
                switch (mode) {
                case BRX_AUDIO_ONESHOT: endVoice(d, (Voice *)v); break;
                case BRX_AUDIO_LOOP: v->pos -= (double)len; break;
                default: v->pos = 0; break;  // stream and restart
                }
            }
            accL += vl;
            accR += vr;
        }
        out[2 * i] = (float)accL;
        out[2 * i + 1] = (float)accR;
    }
}

brxAudioVoice *play(Device *d, brxAudioSample *s, u32 type, float gain, float pan);
bool stopGen(Device *d, brxAudioVoice *v, u32 gen);

// Start of a period: brings every requested sound to its wanted state.
void serveRequests(Device *d) {
    for (Request &r : d->requests) {
        const u32 state = r.ready.load(std::memory_order_acquire);
        if (!state) continue;
        if (state == 2) {  // forgotten: stop its voice and free the entry
            if (r.voice) stopGen(d, r.voice, r.gen);
            r.voice = nullptr;
            r.playing = nullptr;
            r.served = 0;
            r.want.store(0, std::memory_order_relaxed);
            r.shots.store(0, std::memory_order_relaxed);
            r.sample.store(nullptr, std::memory_order_relaxed);
            r.ready.store(0, std::memory_order_relaxed);
            r.owner.store(nullptr, std::memory_order_release);
            continue;
        }
        const u32 want = r.want.load(std::memory_order_acquire);
        brxAudioSample *s = r.sample.load(std::memory_order_acquire);
        if (r.voice && r.voice->gen != r.gen) r.voice = nullptr;  // it ended by itself
        if (r.voice && (!want || s != r.playing)) {
            stopGen(d, r.voice, r.gen);
            r.voice = nullptr;
        }
        if (want && !r.voice && s) {
            r.voice = play(d, s, r.type.load(std::memory_order_relaxed), r.gain.load(std::memory_order_relaxed), 0);
            if (r.voice) {
                r.gen = r.voice->gen;
                r.playing = s;
            }
        }
        const u32 shots = r.shots.load(std::memory_order_acquire);
        u32 n = shots - r.served;
        r.served = shots;
        if (n > 4) n = 4;
        while (s && n--) play(d, s, BRX_AUDIO_ONESHOT, r.gain.load(std::memory_order_relaxed), 0);
    }
}

// The request of (owner, slot), claimed when `claim` and there is none yet; null when there is none or no room.
Request *findRequest(Device *d, const void *owner, u32 slot, bool claim) {
    for (Request &r : d->requests)
        if (r.owner.load(std::memory_order_relaxed) == owner && r.ready.load(std::memory_order_acquire) == 1 &&
            r.slot == slot)
            return &r;
    if (!claim) return nullptr;
    for (Request &r : d->requests) {
        const void *none = nullptr;
        if (r.owner.compare_exchange_strong(none, owner, std::memory_order_relaxed)) {
            r.slot = slot;
            r.ready.store(1, std::memory_order_release);
            return &r;
        }
    }
    return nullptr;
}

// The period, on the back end's thread with a silenced buffer.
void period(void *user, float *out, u32 frames) {
    Device *d = (Device *)user;
    std::lock_guard<std::recursive_mutex> g(d->lock);
    serveRequests(d);
    if (d->pub.direct) d->pub.direct(out, frames, d->pub.context);
    if (!d->pub.head || frames == 0) return;
    mixVoices(d, out, frames);
}

// The back ends tried in turn: KVO_AUDIO_DRIVER=null plays silently, =jack tries JACK only, =alsa ALSA only;
// otherwise JACK when a server runs, then ALSA. The silent back end is the last resort of every choice.
std::vector<const Driver *> driverOrder() {
    const char *e = getenv("KVO_AUDIO_DRIVER");
    if (e && strcmp(e, "null") == 0) return {};
    if (e && strcmp(e, "jack") == 0) return {&brxaudio::jackDriver};
    if (e && strcmp(e, "alsa") == 0) return {&brxaudio::alsaDriver};
    return {&brxaudio::jackDriver, &brxaudio::alsaDriver};
}

}  // namespace

extern "C" brxAudioDevice *brxAudioDeviceNew(u32 rate, u32 want) {
    if (rate == 0) return nullptr;
    Device *d = new (std::nothrow) Device();
    if (!d) return nullptr;
    d->rate = rate;
    d->frames = rate >= 100 ? (rate + 50) / 100 : 1;  // 10 ms
    const char *err = nullptr;
    for (const Driver *drv : driverOrder()) {
        d->backend = drv->open(rate, d->frames, period, d, &err);
        if (d->backend) {
            d->driver = drv;
            break;
        }
    }
    if (!d->backend) {
        d->backend = brxaudio::nullDriver.open(rate, d->frames, period, d, &err);
        d->driver = &brxaudio::nullDriver;
    }
    if (!d->backend) {
        delete d;
        return nullptr;
    }
    return &d->pub;
}

extern "C" void brxAudioDevicePlay(brxAudioDevice *d) {
    if (d) priv(d)->driver->start(priv(d)->backend);
}

extern "C" void brxAudioDeviceStop(brxAudioDevice *d) {
    if (d) priv(d)->driver->stop(priv(d)->backend);
}

namespace {

// Under the device lock.
brxAudioVoice *play(Device *d, brxAudioSample *s, u32 type, float gain, float pan) {
    if (!s || s->length == 0 || !s->data) return nullptr;
    brxAudioDevice *dev = &d->pub;
    Voice *v = takeVoice(d);
    if (!v) return nullptr;
    brxAudioVoice *p = &v->pub;
    p->sample = s;
    p->pos = 0;
    p->speed = (double)s->frequency / (double)d->rate;
    p->gainL = gain * (pan >= 0 ? (pan <= 1 ? 1 - pan : 0) : 1);
    p->gainR = gain * (pan <= 0 ? (pan >= -1 ? 1 + pan : 0) : 1);
    // The stereo bit follows the sample's data: a mono sample played as stereo would read past its end.
    p->type = (type & 3) | (((const SampleRec *)s)->channels == 2 ? BRX_AUDIO_STEREO : 0);
    p->next = nullptr;
    p->prev = dev->tail;
    if (dev->tail) dev->tail->next = p;
    else dev->head = p;
    dev->tail = p;
    v->live = true;
    return p;
}

// Under the device lock.
bool stopGen(Device *d, brxAudioVoice *v, u32 gen) {
    if (!ownsVoice(d, v)) return false;
    Voice *pv = (Voice *)v;
    if (!pv->live || v->gen != gen) return false;
    endVoice(d, pv);
    return true;
}

}  // namespace

extern "C" brxAudioVoice *brxAudioDevicePlaySample(brxAudioDevice *dev, brxAudioSample *s, u32 type, float gain,
                                                   float pan) {
    if (!dev) return nullptr;
    Device *d = priv(dev);
    std::lock_guard<std::recursive_mutex> g(d->lock);
    return play(d, s, type, gain, pan);
}

extern "C" u32 brxAudioDeviceStopVoiceGen(brxAudioDevice *dev, brxAudioVoice *v, u32 gen) {
    if (!dev || !v) return 0;
    Device *d = priv(dev);
    std::lock_guard<std::recursive_mutex> g(d->lock);
    return stopGen(d, v, gen) ? 1 : 0;
}

extern "C" void brxAudioDeviceWant(brxAudioDevice *dev, const void *owner, u32 slot, brxAudioSample *s, u32 type,
                                   float gain, u32 on) {
    if (!dev || !owner) return;
    Request *r = findRequest(priv(dev), owner, slot, on != 0);
    if (!r) return;
    if (on) {
        r->type.store(type, std::memory_order_relaxed);
        r->gain.store(gain, std::memory_order_relaxed);
        r->sample.store(s, std::memory_order_release);
    }
    r->want.store(on ? 1 : 0, std::memory_order_release);
}

extern "C" void brxAudioDeviceShot(brxAudioDevice *dev, const void *owner, u32 slot, brxAudioSample *s, float gain) {
    if (!dev || !owner || !s) return;
    Request *r = findRequest(priv(dev), owner, slot, true);
    if (!r) return;
    r->gain.store(gain, std::memory_order_relaxed);
    r->sample.store(s, std::memory_order_release);
    r->shots.fetch_add(1, std::memory_order_release);
}

extern "C" void brxAudioDeviceForget(brxAudioDevice *dev, const void *owner) {
    if (!dev || !owner) return;
    for (Request &r : priv(dev)->requests) {
        u32 live = 1;
        if (r.owner.load(std::memory_order_relaxed) == owner)
            r.ready.compare_exchange_strong(live, 2, std::memory_order_release, std::memory_order_relaxed);
    }
}

extern "C" void brxAudioDeviceStopVoice(brxAudioDevice *dev, brxAudioVoice *v) {
    if (!dev || !v) return;
    Device *d = priv(dev);
    std::lock_guard<std::recursive_mutex> g(d->lock);
    if (ownsVoice(d, v) && ((Voice *)v)->live) endVoice(d, (Voice *)v);
}

extern "C" void brxAudioLockDevice(brxAudioDevice *d) { priv(d)->lock.lock(); }

extern "C" void brxAudioUnlockDevice(brxAudioDevice *d) { priv(d)->lock.unlock(); }

extern "C" void brxAudioDeviceMix(brxAudioDevice *d, float *out, u32 frames) {
    memset(out, 0, (size_t)frames * 2 * sizeof(float));
    period(priv(d), out, frames);
}

extern "C" const char *brxAudioDeviceDriver(brxAudioDevice *d) { return priv(d)->driver->name; }

extern "C" u32 brxAudioDeviceRate(brxAudioDevice *d) { return priv(d)->rate; }

extern "C" u32 brxAudioDevicePeriodFrames(brxAudioDevice *d) { return priv(d)->frames; }

extern "C" void brxAudioDeviceFree(brxAudioDevice *dev) {
    if (!dev) return;
    Device *d = priv(dev);
    d->driver->close(d->backend);
    for (Voice *chunk : d->chunks) delete[] chunk;
    delete d;
}

// ---- samples ----

namespace {

template <class T> double valueAt(const u8 *p) {
    T x;
    memcpy(&x, p, sizeof x);  // little-endian host; any alignment
    return (double)x;
}

}  // namespace

extern "C" brxAudioSample *brxAudioSampleNew(const void *data, u32 length, u32 format, u32 frequency) {
    if (!data && length) return nullptr;
    static constexpr u32 width[4] = {1, 2, 4, 4};
    static constexpr double scale[4] = {127.0, 32767.0, 2147483647.0, 1.0};
    const u32 enc = format & 3, channels = (format & 4) ? 2 : 1;
    const u64 frames = length / (width[enc] * channels), values = frames * channels;
    SampleRec *rec = (SampleRec *)calloc(1, sizeof(SampleRec));
    brxAudioSample *s = &rec->pub;
    float *out = (float *)malloc((size_t)(values ? values : 1) * sizeof(float));
    if (!rec || !out) {
        free(rec);
        free(out);
        return nullptr;
    }
    const u8 *p = (const u8 *)data;
    for (u64 i = 0; i < values; i++, p += width[enc]) {
        switch (enc) {
        case 0: out[i] = (float)(valueAt<i8>(p) / scale[0]); break;
        case 1: out[i] = (float)(valueAt<i16>(p) / scale[1]); break;
        case 2: out[i] = (float)(valueAt<i32>(p) / scale[2]); break;
        default: memcpy(&out[i], p, 4); break;
        }
    }
    s->length = (u32)frames;
    s->frequency = frequency;
    rec->channels = channels;
    s->data = out;
    return s;
}

extern "C" void brxAudioSampleFree(brxAudioSample *s) {
    if (!s) return;
    free(s->data);
    free(s);
}
