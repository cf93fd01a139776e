// The SG-1000: assembled test screens in every mode, ports, pads and pause, memory, resets, the audio run
// through the controller, breakpoints and the jump hook, warp against the dot loop, and the harness rows of
// both TMS9918A families (runs and refusals).
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "app/headless.h"
#include "common/bufferChain.h"
#include "common/timer.h"
#include "emulation/controller.h"
#include "tms_rig.h"

namespace {

using namespace tmstest;
using tms::kPaletteNtsc;

std::unique_ptr<Sg> rig() { return std::unique_ptr<Sg>(newSg()); }

void load(Sg &r, const std::vector<u8> &program) {
    memset(r.m->rom, 0xFF, 0xC000);
    memcpy(r.m->rom, program.data(), std::min<size_t>(program.size(), 0xC000));
    r.m->machine.reset(&r.m->machine, 1);
}

std::string temp(const std::string &name) { return testing::TempDir() + "kvo_" + std::to_string(getpid()) + "_" + name; }

// The test screen in mode `mode`, assembled for the SG-1000 (RAM at 0xC000) or the ColecoVision (0x6000).
std::vector<u8> screen(int mode, bool coleco = false) {
    const std::string out = temp("screen" + std::to_string(mode) + (coleco ? "c" : "s") + ".bin");
    const std::string equs = "--equ MODE=" + std::to_string(mode) + " --equ RAM=" + (coleco ? "0x6000" : "0xC000");
    if (assemble("tmsscreen.asm", equs, out).empty()) return {};
    std::vector<u8> v = readAll(out);
    remove(out.c_str());
    return v;
}

int harness(std::vector<std::string> args) {
    std::vector<char *> argv{(char *)"kvoheadless"};
    for (std::string &a : args) argv.push_back(a.data());
    return kvoHeadlessRun((int)argv.size(), argv.data());
}

// Each mode of the test screen at known pixels: x, y, palette index.
struct Screen {
    int mode;
    const char *what;
    std::vector<std::tuple<int, int, u32>> pixels;
};
const Screen kScreens[] = {
    {0, "Graphics I", {{0, 0, 1}, {24, 16, 10}, {31, 23, 10}, {32, 16, 2}, {36, 16, 1}, {100, 100, 15}, {99, 100, 1},
                       {-1, 0, 4}}},
    {1, "Graphics II", {{0, 0, 6}, {4, 0, 1}, {0, 64, 12}, {0, 128, 13}, {255, 191, 1}, {100, 100, 15}}},
    {2, "multicolour", {{0, 0, 2}, {4, 0, 8}, {0, 4, 3}, {4, 4, 9}, {0, 8, 4}, {4, 8, 15}, {100, 100, 15}}},
    {3, "text", {{4, 0, 15}, {9, 0, 15}, {10, 0, 4}, {10, 8, 15}, {3, 0, 4}, {100, 100, 4}}},
};

TEST(Sg1000, TestScreensInEveryMode) {
    for (const Screen &s : kScreens) {
        SCOPED_TRACE(s.what);
        const std::vector<u8> program = screen(s.mode);
        if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
        auto r = rig();
        load(*r, program);
        for (int i = 0; i < 30; i++) r->frame();
        for (auto [x, y, c] : s.pixels) EXPECT_EQ(r->pixel(x, y), kPaletteNtsc[c]) << "at " << x << "," << y;
        EXPECT_GT(r->m->ram[0], 10) << "frame interrupts counted";
    }
}

TEST(Sg1000, PortsReachTheChipsTheyDecode) {
    auto r = rig();
    z80 *z = &r->m->z80;
    // 0x3E: the sound chip and the video chip's data port; 0x7F the sound chip alone; 0xBE the video chip alone.
    struct Case {
        u8 port, value;
        bool psg, vdp;
    } cases[] = {{0x3E, 0x9A, true, true}, {0x7F, 0x9B, true, false}, {0xBE, 0x9C, false, true},
                 {0xFE, 0x9D, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        r->m->psg.psgVol0 = 15;
        r->m->tmsDataBuffer[r->m->tmsWriteB] = 0xFFFF;
        kvoSG1000NTSCIOWriteL(z, c.port, c.value);
        EXPECT_EQ(r->m->psg.psgVol0 != 15, c.psg);
        EXPECT_EQ(r->m->tmsDataBuffer[r->m->tmsWriteB] == c.value, c.vdp);
    }
    r->m->j1 = 0x12;
    r->m->j2 = 0xF4;
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0xDC), 0x12);
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0xDD), 0xF4);
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0xC0), 0x12);
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0xFF), 0xFF);
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0x7E), 0xFF);
    r->m->tmsStatus = 0xA3;
    EXPECT_EQ(kvoSG1000NTSCIORead(z, 0xBF), 0xA3);
    EXPECT_EQ(r->m->tmsStatus, 0x03);
}

TEST(Sg1000, KeysPadsAndKeyboardEmulation) {
    struct Case {
        u32 code;
        bool joyEmu;
        u8 j1, j2;
        u32 ctrl;
    } cases[] = {
        {82, false, 0xFE, 0xFF, 0}, {27, false, 0xDF, 0xFF, 0}, {44, false, 0xEF, 0xFF, 0},
        {82, true, 0xBF, 0xFF, 0},  {81, true, 0x7F, 0xFF, 0},  {80, true, 0xFF, 0xFE, 0},
        {27, true, 0xFF, 0xF7, 0},  {19, true, 0xFF, 0xFF, 2},  {41, false, 0xFF, 0xFF, 2},
        {4, false, 0xFF, 0xFF, 0},  {300, false, 0xFF, 0xFF, 0},
    };
    auto r = rig();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        r->m->machine.joyEmu = c.joyEmu;
        kvoSG1000NTSCKeyDown(r->m, c.code);
        EXPECT_EQ(r->m->j1, c.j1);
        EXPECT_EQ(r->m->j2, c.j2);
        EXPECT_EQ(r->m->ctrl, c.ctrl);
        kvoSG1000NTSCKeyUp(r->m, c.code);
        EXPECT_EQ(r->m->j1, 0xFF);
        EXPECT_EQ(r->m->j2, 0xFF);
        EXPECT_EQ(r->m->ctrl, 0u);
    }
    // Key-up -1 releases everything, the held pause button included.
    r->m->machine.joyEmu = 0;
    for (u32 code : {82u, 79u, 29u, 19u}) kvoSG1000NTSCKeyDown(r->m, code);
    EXPECT_EQ(r->m->j1, 0xE6);
    kvoSG1000NTSCKeyUp(r->m, 0xFFFFFFFFu);
    EXPECT_EQ(r->m->j1, 0xFF);
    EXPECT_EQ(r->m->ctrl, 0u);
}

// di; ld hl,0xC100; jr $ -- and at 0x66: inc (hl); retn
const std::vector<u8> kCountNmi = [] {
    std::vector<u8> p(0x69, 0);
    const u8 start[] = {0xF3, 0x21, 0x00, 0xC1, 0x18, 0xFE};
    memcpy(p.data(), start, sizeof start);
    p[0x66] = 0x34;
    p[0x67] = 0xED;
    p[0x68] = 0x45;
    return p;
}();

TEST(Sg1000, PauseRaisesOneNmiPerPress) {
    auto r = rig();
    load(*r, kCountNmi);
    r->frame();
    for (u8 press = 1; press <= 3; press++) {
        kvoSG1000NTSCKeyDown(r->m, 19);
        for (int i = 0; i < 5; i++) r->frame();
        EXPECT_EQ(r->m->ram[0x100], press) << "held: one NMI";
        kvoSG1000NTSCKeyUp(r->m, 19);
        r->frame();
    }
}

TEST(Sg1000, MemoryAndResets) {
    auto r = rig();
    z80 *z = &r->m->z80;
    r->m->rom[0x1234] = 0x56;
    z->set(z, 0x1234, 0x99);
    z->set(z, 0xBFFF, 0x99);
    EXPECT_EQ(z->get(z, 0x1234), 0x56) << "ROM writes are ignored";
    EXPECT_EQ(r->m->rom[0xBFFF], 0);
    z->set(z, 0xC400, 0x77);
    EXPECT_EQ(z->get(z, 0xC000), 0x77) << "1 KB mirrored";
    EXPECT_EQ(z->get(z, 0xFC00), 0x77);
    r->m->tmsMem[0x3FFF] = 0x42;
    r->frame();
    r->m->machine.reset(&r->m->machine, 0);
    EXPECT_EQ(r->m->machine.time, 0u);
    EXPECT_EQ(r->m->ram[0], 0x77);
    EXPECT_EQ(r->m->tmsMem[0x3FFF], 0x42);
    EXPECT_EQ(r->m->tmsLine, 0xFFFF);
    EXPECT_EQ(r->m->psg.psgVol0, 15);
    EXPECT_EQ(r->m->psg.psgSh, 0x4000);
    r->frame();
    r->m->machine.reset(&r->m->machine, 1);
    EXPECT_EQ(r->m->machine.time, 0u);
    EXPECT_EQ(r->m->ram[0], 0);
    EXPECT_EQ(r->m->tmsMem[0x3FFF], 0);
    EXPECT_EQ(r->m->rom[0x1234], 0x56) << "the cartridge stays";
}

// Processor clocks on two dots of three; a frame is 342 x 262 dots.
TEST(Sg1000, FrameAndProcessorClock) {
    auto r = rig();
    r->settle();
    const u64 t0 = r->m->machine.time;
    const u32 c0 = r->m->cputime, s0 = r->swaps;
    r->frame();
    EXPECT_EQ(r->m->machine.time - t0, 342u * 262);
    EXPECT_EQ(r->m->cputime - c0, 342u * 262 * 2 / 3);
    EXPECT_EQ(r->swaps, s0 + 1);
}

// The audio run through the controller's audio callback: exactly the mixer's request, a tone of the period the
// sound chip gives it.
TEST(Sg1000, AudioRunsExactlyTheRequestedSteps) {
    auto r = rig();
    brxBufferChain *chain = brxBufferChainNew(tms::Ntsc::width, tms::Ntsc::height);
    kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
    ASSERT_NE(c, nullptr);
    c->audioFrec = 3579545 / 16;
    r->mixer->a0 = 1.0f;  // unfiltered, as the sound chip tests measure
    r->mixer->gainL = r->mixer->gainR = 1.0f;
    kvoEmulationControllerSetStatus(c, KVO_STATUS_RUNNING | KVO_STATUS_POWERED);
    z80 *z = &r->m->z80;
    for (u8 b : {0x81, 0x03, 0x90}) kvoSG1000NTSCIOWriteL(z, 0x7F, b);  // tone 0: period 49, full volume
    std::vector<float> out(2 * 4096);
    std::vector<float> left;
    for (int call = 0; call < 4; call++) {
        const u32 c0 = r->m->cputime;
        kvoEmulationControllerAudioCallback(out.data(), 1024, c);
        const u32 need = (u32)r->mixer->c;
        ASSERT_GT(need, 0u);
        EXPECT_EQ(r->mixer->i / 2, need);
        EXPECT_NEAR((double)(r->m->cputime - c0), 16.0 * need, 16.0);
        for (u32 i = 0; i < need; i++) left.push_back(r->mixer->output[2 * i]);
    }
    double mean = 0;
    for (float v : left) mean += v;
    mean /= left.size();
    u32 rising = 0, first = 0, last = 0;
    for (size_t i = 1; i < left.size(); i++)
        if (left[i - 1] < mean && left[i] >= mean) {
            if (!rising++) first = (u32)i;
            last = (u32)i;
        }
    ASSERT_GT(rising, 10u);
    EXPECT_NEAR((double)(last - first) / (rising - 1), 2.0 * (49 + 1), 0.5);
    // A request of 0 returns at once.
    const u64 t = r->m->machine.time;
    r->mixer->c = 0;
    r->m->machine.audio(&r->m->machine);
    EXPECT_EQ(r->m->machine.time, t);
    kvoEmulationControllerFree(c);
    brxBufferChainFree(chain);
    r->m->machine.video = nullptr;
}

TEST(Sg1000, BreakpointAndJump) {
    const std::vector<u8> program = screen(0);
    if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    // The main loop's "inc (hl)" sits after "ld hl, RAM + 2": find it.
    size_t at = 0;
    for (size_t i = 0; i + 3 < program.size(); i++)
        if (program[i] == 0x21 && program[i + 1] == 0x02 && program[i + 2] == 0xC0 && program[i + 3] == 0x34) at = i + 3;
    ASSERT_NE(at, 0u);
    for (bool warp : {false, true}) {
        SCOPED_TRACE(warp ? "warp thread" : "frames");
        auto r = rig();
        load(*r, program);
        brxBufferChain *chain = brxBufferChainNew(tms::Ntsc::width, tms::Ntsc::height);
        kvoEmulationController *c = kvoEmulationControllerNew(&r->m->machine, chain, nullptr);
        r->m->cpuD[at] = 1;
        EXPECT_TRUE(runToBreakpoint(c, &r->m->machine, warp));
        EXPECT_EQ(r->m->z80.ipc, at);
        kvoEmulationControllerFree(c);
        brxBufferChainFree(chain);
        r->m->machine.video = r->buf.data();
        r->m->machine.swap = nullptr;
    }
    // The jump hook: the instruction in progress ends, then PC, interrupt mode 1, no halt.
    auto r = rig();
    load(*r, program);
    r->frame();
    r->m->z80.flags |= 1;
    kvoSG1000NTSCJump(r->m, 0x1234);
    EXPECT_EQ(r->m->z80.r.pc, 0x1234);
    EXPECT_EQ(r->m->z80.r.iMode, 1);
    EXPECT_EQ(r->m->z80.flags, 0);
    EXPECT_EQ(r->m->z80.T, 0u);
}

// Warp has no pixel stage and ends its frames where a locked monitor does: after as many dots it leaves the
// processor, memory, time and the chip where the dot loop leaves them, and the next drawn frame is the same.
TEST(Sg1000, WarpMatchesTheDotLoop) {
    const std::vector<u8> program = screen(1);
    if (program.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    auto a = rig(), b = rig();
    load(*a, program);
    load(*b, program);
    for (int i = 0; i < 25; i++) a->m->machine.warp(&a->m->machine);
    while (b->m->machine.time < a->m->machine.time) b->step();
    EXPECT_EQ(a->m->machine.time, b->m->machine.time);
    EXPECT_EQ(a->m->cputime, b->m->cputime);
    EXPECT_EQ(a->m->z80.r.pc, b->m->z80.r.pc);
    EXPECT_EQ(a->m->z80.r.af, b->m->z80.r.af);
    EXPECT_EQ(a->m->z80.r.hl, b->m->z80.r.hl);
    EXPECT_EQ(a->m->z80.T, b->m->z80.T);
    EXPECT_EQ(memcmp(a->m->ram, b->m->ram, 0x400), 0);
    EXPECT_EQ(memcmp(a->m->tmsMem, b->m->tmsMem, 0x4000), 0);
    EXPECT_EQ(a->m->tmsLine, b->m->tmsLine);
    EXPECT_EQ(a->m->tmsChar, b->m->tmsChar);
    EXPECT_EQ(a->m->tmsCtrl, b->m->tmsCtrl);
    EXPECT_EQ(a->m->tmsAddress, b->m->tmsAddress);
    EXPECT_EQ(a->m->tmsReadB, b->m->tmsReadB);
    EXPECT_EQ(a->m->tmsStatus, b->m->tmsStatus);
    EXPECT_EQ(a->m->dline, 0u);
    a->frame();
    b->frame();
    EXPECT_EQ(a->last, b->last);
}

// Assembles `source` (RAM at 0xC000) and runs it in warp against the dot loop, compared after each of 40 warp
// frames; the warp run's rig, or null when pasmo is missing.
std::unique_ptr<Sg> warpAgainstTheDotLoop(const std::string &source) {
    const std::string out = temp(source + ".bin");
    if (assemble(source, "--equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0", out).empty()) return nullptr;
    const std::vector<u8> program = readAll(out);
    remove(out.c_str());
    auto a = rig(), b = rig();
    load(*a, program);
    load(*b, program);
    expectWarpMatchesTheDotLoop(*a, *b, 40, 0x400);
    return a;
}

// The same with a program that keeps the chip busy (write bursts, reads, status reads, five sprites on a line and
// sprites that meet, modes, sprite sizes, display and interrupt output switched while the picture runs), after
// every warp frame.
TEST(Sg1000, WarpMatchesTheDotLoopOnABusyChip) {
    const auto a = warpAgainstTheDotLoop("tmsstress.asm");
    if (!a) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    EXPECT_GT(a->m->ram[5], 10) << "frame interrupts taken";
    EXPECT_NE(a->m->ram[11] & 0x40, 0) << "a fifth sprite seen";
    EXPECT_NE(a->m->ram[11] & 0x20, 0) << "a collision seen";
}

// Writes into the sprite attributes and patterns while sprites are searched and fetched, a status read after each:
// warp makes a write ahead of the fetches around it only where they cannot see it, and its search table follows
// every write into the attributes.
TEST(Sg1000, WarpOrdersSpriteTableWritesAsTheDotLoop) {
    const auto a = warpAgainstTheDotLoop("tmssprwrite.asm");
    if (!a) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    EXPECT_EQ(a->m->ram[9] & 0x60, 0x60) << "fifth sprites and collisions read";
}

// The status port read in a tight loop (a wait for the frame flag) while sprites meet and five share lines, with
// data reads and writes into the sprite attributes between the reads and the modes switched: warp leaves the chip
// behind at a status read only where its dots up to the read cannot change the status, and every read returns
// what the dot loop's returns.
TEST(Sg1000, WarpReadsTheStatusAsTheDotLoop) {
    const auto a = warpAgainstTheDotLoop("tmspoll.asm");
    if (!a) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    EXPECT_GT(a->m->ram[6], 30) << "frame flags seen";
    EXPECT_EQ(a->m->ram[9] & 0xE0, 0xE0) << "frame flags, fifth sprites and collisions read";
}

// Long runs of data writes with no other port access between them (256 bytes by OTIR into the sprite attributes,
// a hundred OUTs into the sprite patterns, writes right after a read and between status reads) in every mode:
// warp's writes, taken by the chip as it catches up, land where the dot loop's land.
TEST(Sg1000, WarpTakesWriteBurstsAsTheDotLoop) {
    const auto a = warpAgainstTheDotLoop("tmsburst.asm");
    if (!a) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    EXPECT_GT(a->m->ram[5], 10) << "frame interrupts taken";
    EXPECT_EQ(a->m->ram[9] & 0x60, 0x60) << "fifth sprites and collisions read";
}

// Idle loops (HALT, jumps to themselves, DJNZ $) between frame interrupts, which warp skips up to the next
// interrupt: the same state as the dot loop after every warp frame, R included.
TEST(Sg1000, WarpSkipsIdleLoopsExactly) {
    const auto a = warpAgainstTheDotLoop("tmsidle.asm");
    if (!a) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    EXPECT_GE(a->m->ram[5], 38) << "an interrupt every frame";
}

TEST(TmsHarness, RunsTheTestScreensOnEveryModel) {
    const std::vector<u8> sg = screen(0), cv = screen(1, true);
    if (sg.empty() || cv.empty()) FAIL() << "pasmo is not installed (tools/setup.sh installs it)";
    const std::string sgFile = temp("sg.bin"), cvFile = temp("cv.bin");
    for (auto &[file, bytes] : {std::pair{sgFile, sg}, std::pair{cvFile, cv}}) {
        FILE *f = fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    struct Case {
        std::vector<std::string> args;
        const char *png;
    } cases[] = {
        {{"--machine", "kvoSG1000NTSC", "--cart", sgFile}, "sg1000.png"},
        {{"--machine", "kvoColecovisionNTSC", "--rom", cvFile}, "colecovision_ntsc.png"},
        {{"--machine", "kvoColecovisionPAL", "--rom", cvFile, "--warp"}, "colecovision_pal.png"},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.png);
        const std::string png = temp(c.png), vram = temp("vram.bin");
        c.args.insert(c.args.end(), {"--frames", "40", "--png", png, "--dump-vram", vram});
        EXPECT_EQ(harness(c.args), 0);
        EXPECT_EQ(readAll(vram).size(), 0x4000u);
        EXPECT_GT(readAll(png).size(), 100u);
        remove(vram.c_str());
    }
    remove(sgFile.c_str());
    remove(cvFile.c_str());
}

TEST(TmsHarness, Refusals) {
    auto file = [](const std::string &name, size_t size) {
        const std::string path = temp(name);
        FILE *f = fopen(path.c_str(), "wb");
        std::vector<u8> bytes(size, 0xC9);
        if (size) fwrite(bytes.data(), 1, size, f);
        fclose(f);
        return path;
    };
    const std::string bios9k = file("bios9k.rom", 9216), cart = file("cart49153.bin", 49153),
                      empty = file("empty.bin", 0), bios = file("bios.rom", 8192);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--machine", "kvoColecovisionNTSC"}, "Firmware not available: kvo_rom_colecovision_coleco"},
        {{"--machine", "kvoColecovisionPAL", "--rom", bios9k}, "holds 9216 bytes, more than the limit of 8192"},
        {{"--machine", "kvoSG1000NTSC", "--cart", cart}, "holds 49153 bytes, more than the limit of 49152"},
        {{"--machine", "kvoSG1000NTSC", "--cart", empty}, "is empty"},
        {{"--machine", "kvoColecovisionNTSC", "--rom", bios, "--cart", empty}, "is empty"},
        {{"--machine", "kvoColecovisionNTSC", "--rom", empty}, "is empty"},
        {{"--machine", "kvoSG1000NTSC", "--rom", bios}, "0 ROM page(s), 1 given"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        testing::internal::CaptureStderr();
        EXPECT_EQ(harness(c.args), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    for (const std::string &p : {bios9k, cart, empty, bios}) remove(p.c_str());
}

}  // namespace
