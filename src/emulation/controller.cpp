// controller.cpp -- the emulation controller: audio pacing, warp thread, frame swaps and the status word.
#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/audio/audio.h"
#include "common/bufferChain.h"
#include "common/timer.h"
#include "emulation/controllerPrivate.h"
#include "emulation/mixer.h"

namespace {

u32 status(kvoEmulationController *c) { return __atomic_load_n(&c->status, __ATOMIC_RELAXED); }
void setStatus(kvoEmulationController *c, u32 v) { __atomic_store_n(&c->status, v, __ATOMIC_RELAXED); }
void orStatus(kvoEmulationController *c, u32 v) { __atomic_fetch_or(&c->status, v, __ATOMIC_RELAXED); }
void andStatus(kvoEmulationController *c, u32 v) { __atomic_fetch_and(&c->status, v, __ATOMIC_RELAXED); }

std::thread *warpThread(kvoEmulationController *c) { return static_cast<std::thread *>(c->t); }

// Joins the warp thread if there is one and forgets it, so that it is never joined twice. Returns whether
// there was one.
bool joinWarp(kvoEmulationController *c) {
    kvoControllerPrivate *p = kvoControllerPriv(c);
    std::thread *t;
    {
        std::lock_guard<std::mutex> g(p->warpMutex);
        t = warpThread(c);
        c->t = nullptr;
    }
    if (!t) return false;
    t->join();
    delete t;
    return true;
}

// Starts the warp thread unless one runs. Returns false when no thread could be started.
bool startWarp(kvoEmulationController *c) {
    kvoControllerPrivate *p = kvoControllerPriv(c);
    std::thread *finished = nullptr;
    bool started = true;
    {
        std::lock_guard<std::mutex> g(p->warpMutex);
        if (c->t && p->warpDone) {
            // The loop ended (a breakpoint, a stop) after deciding under this mutex: collect it and start anew.
            finished = warpThread(c);
            c->t = nullptr;
        }
        if (!c->t) {
            p->warpDone = false;
            try {
                auto *t = new std::thread(kvoEmulationControllerWarpLoop, c);
                pthread_setname_np(t->native_handle(), "emuWarp");
                c->t = t;
            } catch (...) {
                c->t = nullptr;
                started = false;
            }
        }
    }
    if (finished) {
        finished->join();
        delete finished;
    }
    return started;
}

// Runs after every change of the warp, running or pause bits.
void resume(kvoEmulationController *c) {
    if (status(c) & KVO_STATUS_WARP) {
        if (c->audio) brxAudioDeviceStop(c->audio);
        brxTimerSleep(100);
        if (!startWarp(c)) {
            // Nothing would run the machine: say so and leave it paused (warp stays asked for, so resuming
            // tries again).
            kvoControllerPriv(c)->error = "cannot start the warp thread";
            andStatus(c, ~KVO_STATUS_RUNNING);
            orStatus(c, KVO_STATUS_PAUSED);
        }
    } else {
        // The pause lets a warp run that just ended settle before the device plays again. With no warp thread
        // to join there is nothing to settle: a launch starts the machine twice (the window's init and show)
        // and each pause would hold back the first frame.
        if (joinWarp(c)) brxTimerSleep(50);
        if (c->audio) brxAudioDevicePlay(c->audio);
    }
}

void halt(kvoEmulationController *c) {
    if (!joinWarp(c) && c->audio) brxAudioDeviceStop(c->audio);
}

void swap(kvoEmulationController *c) {
    kvoMachine *m = c->machine;
    if (c->chain) {
        brxBufferChainSwap(c->chain);
        kvoControllerPriv(c)->frameStart = c->chain->buf;
        m->video = c->chain->buf;
    }
    if (m->mixer) kvoMixerEndFrame(m->mixer);
    c->frame++;
    const double t = brxTimerGetTime();
    if (c->fTLast != 0.0) c->fTAvg = c->fTAvg + ((t - c->fTLast) - c->fTAvg) / (double)c->frame;
    c->fTLast = t;
}

}  // namespace

extern "C" {

kvoEmulationController *kvoEmulationControllerNew(kvoMachine *machine, brxBufferChain *chain, brxAudioDevice *dev) {
    if (!machine) return nullptr;
    auto *c = new (std::nothrow) kvoControllerPrivate();
    if (!c) return nullptr;
    c->resampler = brxAudioResampleNew(44100, 44100);
    setStatus(c, 0);
    c->machine = machine;
    machine->controller = c;
    machine->swap = kvoEmulationControllerSwap;
    c->chain = chain;
    c->audio = dev;
    if (dev) {
        brxAudioLockDevice(dev);
        dev->context = c;
        dev->direct = kvoEmulationControllerAudioCallback;
        brxAudioUnlockDevice(dev);
    }
    swap(c);
    c->tm = 1000.0;
    return c;
}

const char *kvoEmulationControllerError(kvoEmulationController *c) {
    kvoControllerPrivate *p = kvoControllerPriv(c);
    const char *e = p->error;
    p->error = nullptr;
    return e;
}

void kvoEmulationControllerFree(kvoEmulationController *c) {
    if (!c) return;
    setStatus(c, 0);
    halt(c);
    if (c->audio) {
        brxAudioLockDevice(c->audio);
        if (c->audio->context == c) {
            c->audio->direct = nullptr;
            c->audio->context = nullptr;
        }
        brxAudioUnlockDevice(c->audio);
    }
    if (c->machine && c->machine->controller == c) {
        c->machine->controller = nullptr;
        c->machine->swap = nullptr;
    }
    brxAudioResampleFree(c->resampler);
    delete kvoControllerPriv(c);
}

void kvoEmulationControllerStart(kvoEmulationController *c) {
    orStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
    resume(c);
}

void kvoEmulationControllerStop(kvoEmulationController *c) {
    andStatus(c, ~KVO_STATUS_RUNNING);
    halt(c);
}

void kvoEmulationControllerTogglePause(kvoEmulationController *c) {
    const u32 s = __atomic_xor_fetch(&c->status, KVO_STATUS_PAUSED, __ATOMIC_RELAXED);
    if (s & KVO_STATUS_PAUSED) {
        andStatus(c, ~KVO_STATUS_RUNNING);
        halt(c);
    } else {
        orStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
        resume(c);
    }
}

void kvoEmulationControllerWarp(kvoEmulationController *c) {
    __atomic_fetch_xor(&c->status, KVO_STATUS_WARP, __ATOMIC_RELAXED);
    resume(c);
}

void kvoEmulationControllerWarpOff(kvoEmulationController *c) {
    andStatus(c, ~KVO_STATUS_WARP);
    resume(c);
}

void kvoEmulationControllerPowerOff(kvoEmulationController *c) {
    setStatus(c, 0);
    halt(c);
}

void kvoEmulationControllerReset(kvoEmulationController *c, u32 hard) {
    kvoMachine *m = c->machine;
    if (!m->reset) return;
    if (c->t) {
        std::lock_guard<std::recursive_mutex> g(kvoControllerPriv(c)->lock);
        m->reset(m, hard);
    } else {
        m->reset(m, hard);
    }
}

void kvoEmulationControllerLock(kvoEmulationController *c) { kvoControllerPriv(c)->lock.lock(); }

void kvoEmulationControllerUnlock(kvoEmulationController *c) { kvoControllerPriv(c)->lock.unlock(); }

void kvoEmulationControllerActualFrame(kvoEmulationController *c) {
    std::lock_guard<std::recursive_mutex> g(kvoControllerPriv(c)->lock);
    brxBufferChain *ch = c->chain;
    if (!ch || !ch->buf || !ch->temp) return;
    const u64 size = (u64)ch->w * ch->h * 4;
    const u32 *video = c->machine->video;
    u64 len = 0;
    if (video && video >= ch->buf) len = (u64)(video - ch->buf) * 4;
    if (len > size) len = size;  // a machine past its frame: the picture is cut, never overrun
    memcpy(ch->temp, ch->buf, len);
    memset((u8 *)ch->temp + len, 0, size - len);
}

void kvoEmulationControllerSwap(kvoMachine *m) {
    if (m && m->controller) swap(static_cast<kvoEmulationController *>(m->controller));
}

void kvoEmulationControllerAudioCallback(float *out, u32 frames, void *context) {
    auto *c = static_cast<kvoEmulationController *>(context);
    if (!c || (status(c) & 0x1F) != (KVO_STATUS_RUNNING | KVO_STATUS_POWERED)) return;
    std::lock_guard<std::recursive_mutex> g(kvoControllerPriv(c)->lock);
    // Asked again under the lock: a debugger hold set while this callback waited for it runs nothing more.
    if ((status(c) & 0x1F) != (KVO_STATUS_RUNNING | KVO_STATUS_POWERED)) return;
    kvoMachine *m = c->machine;
    kvoMixer *mx = m->mixer;
    if (!mx || !m->audio) return;
    kvoMixerReset(mx);
    const u32 rate = c->audio ? brxAudioDeviceRate(c->audio) : 48000;
    brxAudioResampleSetRatio(c->resampler, (float)c->audioFrec / (float)rate);
    u64 need = brxAudioResampleInputNeeded(c->resampler, frames);
    // Never more than the mixer's output buffer holds.
    need = std::min<u64>(need, KVO_MIXER_MAX_FRAMES);
    mx->c = (float)need;
    m->audio(m);
    // A debug stop may end the run early: resample only what the machine produced.
    u64 in = std::min<u64>((u64)mx->c, mx->i / 2), outFrames = frames;
    brxAudioResampleResample(c->resampler, mx->output, out, &in, &outFrames);
    mx->oc = frames;
}

void kvoEmulationControllerWarpLoop(kvoEmulationController *c) {
    kvoControllerPrivate *p = kvoControllerPriv(c);
    double last = brxTimerGetTime();
    for (;;) {
        {
            // The decision to end is taken under the mutex that startWarp takes, so a resume either sees this
            // loop still running or sees it finished, never a loop about to end that it counts as running.
            std::lock_guard<std::mutex> g(p->warpMutex);
            if ((status(c) & 0xF) != (KVO_STATUS_RUNNING | KVO_STATUS_POWERED | KVO_STATUS_WARP)) {
                p->warpDone = true;
                return;
            }
        }
        bool full;
        {
            std::lock_guard<std::recursive_mutex> g(p->lock);
            // (a hold or a stop set while this loop waited for the lock: the check above ends the loop)
            if ((status(c) & 0xF) != (KVO_STATUS_RUNNING | KVO_STATUS_POWERED | KVO_STATUS_WARP)) continue;
            kvoMachine *m = c->machine;
            const double now = brxTimerGetTime();
            full = now - last > 0.05;
            if (full) {
                m->frame(m);  // a whole frame with its swap, about 20 times a second
                last = now;
            } else {
                m->warp(m);
            }
            const double d = brxTimerGetTime() - now;
            c->tm = std::min(c->tm, d);
            c->tM = std::max(c->tM, d);
            c->ta = c->ta + (d - c->ta) / (double)(c->ti ? c->ti : 1);
        }
        if (full) brxTimerSleep(1);
    }
}

}  // extern "C"
