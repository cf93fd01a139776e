// The JACK back end: a client with two output ports ("out_L", "out_R"), connected to the server's first two
// physical playback ports, at the server's rate, which must be the device's (the device asks 48 kHz; a server
// at another rate is refused and the next back end is tried). The server's process thread fills its buffers
// from a FIFO of whole periods: when the FIFO holds less than the server asks, the period is called (on that
// thread) until it holds enough, so the server's clock paces the calls. Should the server go away (shut down,
// killed, the client thrown out), a thread of our own goes on calling the period at real-time pace, so the
// machine keeps running at its speed, silent.
//
// The client is opened with JackNoStartServer: a JACK server is used only when one runs, never started for us.
#include <jack/jack.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <thread>

#include "common/audio/drivers/driver.h"

namespace brxaudio {
namespace {

struct JackBackend : PeriodCaller {
    JackBackend(u32 rate, u32 frames, PeriodF period, void *user)
        : PeriodCaller(rate, frames, period, user), fifo((size_t)frames * 2) {}
    jack_client_t *client = nullptr;
    jack_port_t *ports[2] = {nullptr, nullptr};
    std::vector<float> fifo;  // one period of interleaved frames, read from `head`
    u32 head = 0, fill = 0;   // frames already taken from the period in `fifo`, frames it holds
    std::atomic<bool> playing{false};
    std::atomic<bool> gone{false};  // the server has shut the client down
    std::atomic<bool> busy{false};  // inside a process call that may call the period
    std::mutex lock;                // start, stop and the server's shutdown
};

// libjack reports every failed connection on stderr; a machine without a JACK server is normal here, and the
// device says which back end it uses.
void quiet(const char *) {}

int process(jack_nframes_t n, void *arg) {
    JackBackend *b = (JackBackend *)arg;
    float *out[2] = {(float *)jack_port_get_buffer(b->ports[0], n), (float *)jack_port_get_buffer(b->ports[1], n)};
    b->busy.store(true);
    if (!b->playing.load() || b->gone.load()) {
        b->busy.store(false);
        memset(out[0], 0, n * sizeof(float));
        memset(out[1], 0, n * sizeof(float));
        return 0;
    }
    periodThreadEnter(&b->th);  // a stop from inside the period only asks
    for (jack_nframes_t i = 0; i < n;) {
        if (b->head == b->fill) {
            if (!b->playing.load()) {  // stopped from inside the period just called
                memset(out[0] + i, 0, (n - i) * sizeof(float));
                memset(out[1] + i, 0, (n - i) * sizeof(float));
                break;
            }
            const float *p = b->call();
            memcpy(b->fifo.data(), p, (size_t)b->frames * 2 * sizeof(float));
            b->head = 0;
            b->fill = b->frames;
        }
        u32 take = std::min<u32>(b->fill - b->head, n - i);
        const float *p = b->fifo.data() + (size_t)b->head * 2;
        for (u32 k = 0; k < take; k++) {
            out[0][i + k] = p[2 * k];
            out[1][i + k] = p[2 * k + 1];
        }
        b->head += take;
        i += take;
    }
    periodThreadEnter(nullptr);
    b->busy.store(false);
    return 0;
}

// On a thread of the server's library: no JACK call may be made here.
void shutdown(void *arg) {
    JackBackend *b = (JackBackend *)arg;
    std::lock_guard<std::mutex> g(b->lock);
    b->gone.store(true);
    if (b->playing.load() && !periodThreadRunning(&b->th))
        periodThreadStart(&b->th, pacedPeriods, (PeriodCaller *)b, "audioJackGone");
}

void connectPlayback(JackBackend *b) {
    const char **sinks = jack_get_ports(b->client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    if (!sinks) return;
    for (int c = 0; c < 2 && sinks[c]; c++) jack_connect(b->client, jack_port_name(b->ports[c]), sinks[c]);
    // A mono output gets both channels.
    if (sinks[0] && !sinks[1]) jack_connect(b->client, jack_port_name(b->ports[1]), sinks[0]);
    jack_free(sinks);
}

void closeClient(JackBackend *b) {
    if (b->client) jack_client_close(b->client);
    b->client = nullptr;
}

Backend *open(u32 rate, u32 frames, PeriodF period, void *user, const char **err) {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
    });
    *err = nullptr;
    JackBackend *b = new JackBackend(rate, frames, period, user);
    jack_status_t status;
    b->client = jack_client_open("Kestova", JackNoStartServer, &status);
    if (!b->client) {
        *err = "no JACK server";
        delete b;
        return nullptr;
    }
    if (jack_get_sample_rate(b->client) != rate) {
        *err = "the JACK server runs at another sample rate";
    } else {
        b->ports[0] = jack_port_register(b->client, "out_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        b->ports[1] = jack_port_register(b->client, "out_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (!b->ports[0] || !b->ports[1]) *err = "cannot register the JACK ports";
        else if (jack_set_process_callback(b->client, process, b) != 0) *err = "cannot set the JACK process callback";
    }
    if (!*err) {
        jack_on_shutdown(b->client, shutdown, b);
        if (jack_activate(b->client) != 0) *err = "cannot activate the JACK client";
    }
    if (*err) {
        closeClient(b);
        delete b;
        return nullptr;
    }
    connectPlayback(b);
    return (Backend *)b;
}

bool start(Backend *be) {
    JackBackend *b = (JackBackend *)be;
    std::lock_guard<std::mutex> g(b->lock);
    if (b->playing.load() && (!b->gone.load() || periodThreadRunning(&b->th))) return true;
    b->playing.store(true);
    if (!b->gone.load()) return true;
    periodThreadJoin(&b->th);  // a thread asked to end from inside a period may still be calling
    return periodThreadStart(&b->th, pacedPeriods, (PeriodCaller *)b, "audioJackGone");
}

void stop(Backend *be) {
    JackBackend *b = (JackBackend *)be;
    b->playing.store(false);
    // From inside a period (the server's thread or the pacing thread): only ask.
    if (!periodThreadStop(&b->th)) return;
    std::lock_guard<std::mutex> g(b->lock);
    periodThreadJoin(&b->th);
    // A process call that saw `playing` before it was cleared may still be calling the period.
    while (b->busy.load()) std::this_thread::yield();
}

void close(Backend *be) {
    JackBackend *b = (JackBackend *)be;
    stop(be);
    closeClient(b);  // no process or shutdown call after this returns
    periodThreadJoin(&b->th);
    delete b;
}

}  // namespace

const Driver jackDriver = {"jack", open, start, stop, close};

}  // namespace brxaudio
