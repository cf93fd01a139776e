// The JACK back end against a real server: jackd with its dummy driver (no sound card), started and stopped by
// the test under a server name of its own, and a capture client of the test's that listens to what the device
// plays.
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "common/audio/audio.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Waits for `cond` up to a minute (a loaded machine starts a server slowly); false on time-out.
bool waitFor(const std::function<bool()> &cond) {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (!cond()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void quiet(const char *) {}

struct Server {
    std::string name;
    std::string log;  // jackd's output when it did not start
    pid_t pid = -1;

    // Starts `jackd -n NAME --no-realtime -d dummy -r 48000 -p PERIOD` and waits until a client can connect (or
    // the server has ended: its output is then in `log`).
    bool start(int period) {
        name = "kvotest" + std::to_string(getpid());
        std::string p = std::to_string(period);
        const char *argv[] = {"jackd", "-n", name.c_str(), "--no-realtime", "-d", "dummy", "-r", "48000",
                              "-p", p.c_str(), nullptr};
        char out[] = "/tmp/kvo-jackd-XXXXXX";
        int fd = mkstemp(out);
        if (fd < 0) return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, fd, 2);
        int rc = posix_spawnp(&pid, "jackd", &fa, nullptr, (char **)argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid = -1;
            close(fd);
            unlink(out);
            return false;
        }
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        bool ended = false;
        bool up = waitFor([&] {
            if (waitpid(pid, nullptr, WNOHANG) == pid) return ended = true;
            jack_client_t *c = jack_client_open("kvoprobe", JackNoStartServer, nullptr);
            if (c) jack_client_close(c);
            return c != nullptr;
        });
        if (ended) {
            pid = -1;
            up = false;
        }
        if (!up) {
            char buf[2048];
            ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
            log.assign(buf, n > 0 ? (size_t)n : 0);
        }
        close(fd);
        unlink(out);
        return up;
    }
    // Ends the server as its user would (SIGTERM): a server killed outright keeps its entry in JACK's registry
    // of the user's servers, which holds eight, and later servers then refuse to start ("Too many servers
    // already active").
    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            auto end = Clock::now() + std::chrono::seconds(30);
            while (waitpid(pid, nullptr, WNOHANG) != pid) {
                if (Clock::now() > end) {
                    kill(pid, SIGKILL);
                    waitpid(pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        pid = -1;
    }
    ~Server() {
        stop();
        unsetenv("JACK_DEFAULT_SERVER");
    }
};

// A client that takes what the device's two ports play and keeps the last non-silent values it heard.
struct Capture {
    jack_client_t *client = nullptr;
    jack_port_t *in[2] = {nullptr, nullptr};
    std::atomic<float> last[2] = {0.0f, 0.0f};
    std::atomic<u32> heard{0};

    static int process(jack_nframes_t n, void *arg) {
        Capture *c = (Capture *)arg;
        for (int ch = 0; ch < 2; ch++) {
            const float *p = (const float *)jack_port_get_buffer(c->in[ch], n);
            for (jack_nframes_t i = 0; i < n; i++)
                if (p[i] != 0.0f) {
                    c->last[ch].store(p[i]);
                    c->heard.fetch_add(1);
                }
        }
        return 0;
    }
    bool open() {
        client = jack_client_open("kvocapture", JackNoStartServer, nullptr);
        if (!client) return false;
        in[0] = jack_port_register(client, "in_L", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        in[1] = jack_port_register(client, "in_R", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, process, this);
        return jack_activate(client) == 0;
    }
    // Connects the device's outputs (the only client whose ports are named out_L and out_R) to ours.
    bool listen() {
        const char *ours[2] = {"in_L", "in_R"};
        const char *theirs[2] = {":out_L$", ":out_R$"};
        for (int ch = 0; ch < 2; ch++) {
            const char **ports = jack_get_ports(client, theirs[ch], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
            if (!ports || !ports[0]) return false;
            std::string dst = std::string(jack_get_client_name(client)) + ":" + ours[ch];
            int rc = jack_connect(client, ports[0], dst.c_str());
            jack_free(ports);
            if (rc != 0) return false;
        }
        return true;
    }
    ~Capture() {
        if (client) jack_client_close(client);
    }
};

struct Tone {
    std::atomic<u32> calls{0};
    std::atomic<u32> badSize{0};
};

void tone(float *out, u32 frames, void *ctx) {
    Tone *t = (Tone *)ctx;
    if (frames != 480) t->badSize.fetch_add(1);
    for (u32 i = 0; i < frames; i++) {
        out[2 * i] = 0.25f;
        out[2 * i + 1] = -0.5f;
    }
    t->calls.fetch_add(1);
}

struct Env {
    Env() { jack_set_error_function(quiet), jack_set_info_function(quiet); }
    ~Env() { unsetenv("KVO_AUDIO_DRIVER"); }
};

// With a server running, a device opens on JACK (also when no back end is named), plays its period's frames
// through its ports at the server's pace (periods of 256 frames, device periods of 480), stops and plays again;
// when the server goes away it keeps calling the period at real-time pace, silent.
TEST(AudioJack, PlaysThroughARunningServerAndOutlivesIt) {
    Env env;
    Server server;
    ASSERT_TRUE(server.start(256)) << "jackd (Debian's jackd2, installed by tools/setup.sh) did not start:\n"
                                   << server.log;

    unsetenv("KVO_AUDIO_DRIVER");
    brxAudioDevice *first = brxAudioDeviceNew(48000, 128);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(brxAudioDeviceDriver(first), "jack") << "a running server is tried first";
    brxAudioDeviceFree(first);

    setenv("KVO_AUDIO_DRIVER", "jack", 1);
    brxAudioDevice *d = brxAudioDeviceNew(48000, 128);
    ASSERT_NE(d, nullptr);
    ASSERT_STREQ(brxAudioDeviceDriver(d), "jack");
    Tone t;
    d->direct = tone;
    d->context = &t;

    Capture cap;
    ASSERT_TRUE(cap.open());
    ASSERT_TRUE(cap.listen()) << "the device's ports out_L and out_R";
    brxAudioDevicePlay(d);
    EXPECT_TRUE(waitFor([&] { return cap.last[0].load() == 0.25f && cap.last[1].load() == -0.5f; }))
        << "heard " << cap.last[0].load() << ", " << cap.last[1].load();
    EXPECT_TRUE(waitFor([&] { return t.calls.load() >= 20; }));
    EXPECT_EQ(t.badSize.load(), 0u);

    brxAudioDeviceStop(d);
    u32 stopped = t.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.calls.load(), stopped) << "no period after Stop returned";
    brxAudioDevicePlay(d);
    EXPECT_TRUE(waitFor([&] { return t.calls.load() >= stopped + 5; })) << "plays again after a stop";

    // The server goes away: the periods go on at real-time pace, and Stop still holds.
    server.stop();
    u32 atKill = t.calls.load();
    EXPECT_TRUE(waitFor([&] { return t.calls.load() >= atKill + 50; })) << "periods after the server went away";
    brxAudioDeviceStop(d);
    stopped = t.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(t.calls.load(), stopped) << "no period after Stop returned";
    brxAudioDevicePlay(d);
    EXPECT_TRUE(waitFor([&] { return t.calls.load() >= stopped + 5; }));
    brxAudioDeviceFree(d);
}

// Without a server, the JACK choice falls back to the silent back end, and the default choice to ALSA or it.
TEST(AudioJack, NoServerFallsBack) {
    Env env;
    setenv("JACK_DEFAULT_SERVER", "kvotest-none", 1);
    setenv("KVO_AUDIO_DRIVER", "jack", 1);
    brxAudioDevice *d = brxAudioDeviceNew(48000, 128);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(brxAudioDeviceDriver(d), "null");
    brxAudioDeviceFree(d);
    unsetenv("KVO_AUDIO_DRIVER");
    d = brxAudioDeviceNew(48000, 128);
    ASSERT_NE(d, nullptr);
    EXPECT_STRNE(brxAudioDeviceDriver(d), "jack");
    brxAudioDeviceFree(d);
    unsetenv("JACK_DEFAULT_SERVER");
}

}  // namespace
