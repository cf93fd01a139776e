// The floppy controllers' drive sounds through the audio device's request path (null back end, no sound card).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/audio/audio.h"
#include "disk_fixture.h"
#include "emulation/controller.h"
#include "storage/upd765.h"
#include "storage/wd1793.h"

namespace {

struct Upd765SoundTest : ::testing::Test {
    brxAudioDevice *dev = nullptr;
    brxAudioSample *motor = nullptr, *seek = nullptr, *other = nullptr;
    kvoEmulationController ctl{};
    kvoMachine machine{};
    kvoUpd765 *u = nullptr;
    kvoDisk *disk = nullptr;
    std::vector<float> out;

    void SetUp() override {
        setenv("KVO_AUDIO_DRIVER", "null", 1);
        dev = brxAudioDeviceNew(48000, 0);
        ASSERT_NE(dev, nullptr);
        const std::vector<float> tone(441, 0.25f);
        motor = brxAudioSampleNew(tone.data(), (u32)(tone.size() * 4), 3, 44100);
        seek = brxAudioSampleNew(tone.data(), (u32)(tone.size() * 4), 3, 44100);
        other = brxAudioSampleNew(tone.data(), (u32)(tone.size() * 4), 3, 44100);
        ctl.audio = dev;
        machine.controller = &ctl;
        u = kvoUpd765Create();
        kvoUpd765Reset(u);
        u->tag = &machine;
        u->motorS = motor;
        u->seekS = seek;
        u->power = 3;
        disk = disktest::makeDisk(20, 1, 0xC1);
        kvoUpd765InsertDisk(u, disk, 0);
        out.resize(2 * brxAudioDevicePeriodFrames(dev));
    }
    void TearDown() override {
        kvoUpd765Free(u);
        kvoDiskFree(disk);
        brxAudioDeviceFree(dev);
        brxAudioSampleFree(motor);
        brxAudioSampleFree(seek);
        brxAudioSampleFree(other);
    }
    void period() { brxAudioDeviceMix(dev, out.data(), brxAudioDevicePeriodFrames(dev)); }
    std::vector<brxAudioSample *> voices() {
        std::vector<brxAudioSample *> v;
        brxAudioLockDevice(dev);
        for (brxAudioVoice *x = dev->head; x; x = x->next) v.push_back(x->sample);
        brxAudioUnlockDevice(dev);
        return v;
    }
    void send(std::initializer_list<u8> bytes) {
        for (u8 b : bytes) kvoUpd765WriteData(u, b);
    }
};

using Samples = std::vector<brxAudioSample *>;

TEST_F(Upd765SoundTest, MotorAndSeekReachTheVoiceListWithinAPeriod) {
    kvoUpd765Motor(u, 1);
    EXPECT_TRUE(voices().empty()) << "the request waits for the period";
    period();
    EXPECT_EQ(voices(), Samples{motor});
    EXPECT_NE(out[0], 0.0f);
    kvoUpd765Motor(u, 1);  // already on: no second voice
    period();
    EXPECT_EQ(voices(), Samples{motor});

    send({0x03, 0x0F, 0x02});  // 8000 steps per track
    send({0x0F, 0, 5});
    for (int k = 0; k < 9000; k++) kvoUpd765Step(u);
    period();
    EXPECT_EQ(voices(), (Samples{motor, seek}));
    while (u->status & 1) kvoUpd765Step(u);
    kvoUpd765Step(u);
    period();
    EXPECT_EQ(voices(), Samples{motor}) << "the seek sound ends with the seek";

    kvoUpd765Motor(u, 0);
    period();
    EXPECT_TRUE(voices().empty());
    kvoUpd765Motor(u, 1);
    kvoUpd765Reset(u);  // a reset stops the motor and its sound
    period();
    EXPECT_TRUE(voices().empty());
}

// The device stops the voice it started by its generation: a slot that went to another sound meanwhile is
// left alone.
TEST_F(Upd765SoundTest, StopAfterTheSlotWasReusedTouchesNothing) {
    kvoUpd765Motor(u, 1);
    period();
    ASSERT_EQ(voices(), Samples{motor});
    brxAudioVoice *v = dev->head;
    brxAudioDeviceStopVoice(dev, v);  // someone else ends it...
    brxAudioVoice *w = brxAudioDevicePlaySample(dev, other, BRX_AUDIO_LOOP, 0.5f, 0);
    ASSERT_EQ(w, v) << "...and the slot is reused";
    kvoUpd765Motor(u, 0);
    period();
    EXPECT_EQ(voices(), Samples{other});
}

// Freeing a controller whose motor runs (as a machine's finaliser may, under the controller lock) takes no
// lock: the device stops the voice at its next period.
TEST_F(Upd765SoundTest, FreeDropsItsSounds) {
    kvoUpd765Motor(u, 1);
    period();
    ASSERT_EQ(voices(), Samples{motor});
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {  // the device lock is busy while the controller is freed
        brxAudioLockDevice(dev);
        held = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        brxAudioUnlockDevice(dev);
    });
    while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kvoUpd765Free(u);
    done = true;
    holder.join();
    u = kvoUpd765Create();
    period();
    EXPECT_TRUE(voices().empty());
}

TEST_F(Upd765SoundTest, NoDeviceNoRequest) {
    ctl.audio = nullptr;
    kvoUpd765Motor(u, 1);
    send({0x0F, 0, 3});
    for (int k = 0; k < 100; k++) kvoUpd765Step(u);
    ctl.audio = dev;
    period();
    EXPECT_TRUE(voices().empty());
    u->tag = nullptr;  // a controller without a machine
    kvoUpd765Motor(u, 0);
    kvoUpd765Motor(u, 1);
    period();
    EXPECT_TRUE(voices().empty());
    u->tag = &machine;
}

TEST_F(Upd765SoundTest, ShotsPlayOnceEach) {
    int owner = 0;
    brxAudioDeviceShot(dev, &owner, 0, other, 1.0f);
    brxAudioDeviceShot(dev, &owner, 0, other, 1.0f);
    period();
    EXPECT_EQ(voices().size(), 2u);
    period();
    EXPECT_TRUE(voices().empty()) << "a 10 ms sample is over after a period";
    brxAudioDeviceForget(dev, &owner);
}

// The WD1793 asks for its motor at spin-up and for the head sound while it steps; the motor stops after 15 idle
// index pulses.
TEST_F(Upd765SoundTest, WD1793MotorAndSeek) {
    kvoWD1793 wd{};
    kvoWD1793Reset(&wd);
    wd.tag = &machine;
    wd.motorS = motor;
    wd.seekS = seek;
    wd.control |= 0x1000;
    wd.disk[0] = disk;
    disk->t = 3;
    wd.track = 3;
    kvoWD1793Write(&wd, 0, 0x08);  // Restore with spin-up
    for (int k = 0; k < 2000; k++) kvoWD1793Step(&wd);
    period();
    EXPECT_EQ(voices(), (Samples{motor, seek}));
    EXPECT_NE(wd.seekV, nullptr) << "the drive light reads it";
    while (wd.status & 1) kvoWD1793Step(&wd);
    period();
    EXPECT_EQ(voices(), Samples{motor});
    for (u32 k = 0; k < 16 * 50026; k++) kvoWD1793Step(&wd);
    period();
    EXPECT_TRUE(voices().empty());
    kvoWD1793Write(&wd, 0, 0x08);
    kvoWD1793Step(&wd);
    period();
    EXPECT_EQ(voices().size(), 1u);
    kvoWD1793Forget(&wd);
    period();
    EXPECT_TRUE(voices().empty());
}

// The controller runs on its own thread (as on the warp thread) with motor and seek traffic while the device's
// periods run on the back end's thread and serve its requests.
TEST_F(Upd765SoundTest, ControllerThreadAndDevicePeriods) {
    brxAudioDevicePlay(dev);
    std::atomic<bool> stop{false};
    std::thread machineThread([&] {
        u32 n = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            kvoUpd765Motor(u, (n >> 10) & 1);
            if ((n & 4095) == 0 && (u->status & 0x0F) == 0) {
                kvoUpd765WriteData(u, 0x0F);
                kvoUpd765WriteData(u, 0);
                kvoUpd765WriteData(u, (u8)((n >> 12) % 20));
            }
            if ((u->status & 0xD0) == 0xD0) kvoUpd765ReadData(u);
            kvoUpd765Step(u);
            n++;
        }
        kvoUpd765Motor(u, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop = true;
    machineThread.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    brxAudioDeviceStop(dev);
    period();
    for (brxAudioSample *s : voices()) EXPECT_NE(s, motor);
}

}  // namespace
