// The headless harness's family table, through a stub family of this test: its own options and outputs, the
// key timing, and the firmware pages a model gets.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/headless.h"
#include "machines/headlessFamily.h"

namespace {

using namespace kvo::headless;

// A machine of one 8 x 4 frame: every frame is filled with `colour`; keys are logged with the frame they came in.
struct Box {
    kvoMachine k{};
    u32 colour = 0xFF000000u;
    u64 frame = 0;
    std::vector<u8> page;
    std::string log;
};

Box *of(void *p) { return (Box *)p; }
Box *of(kvoMachine *k) { return (Box *)k; }
Box *last = nullptr;  // the box of the last run, kept for the checks

void boxFrame(kvoMachine *k) {
    for (int i = 0; i < 8 * 4; i++) *k->video++ = of(k)->colour;
    of(k)->frame++;
    k->swap(k);
}
void boxKey(void *k, u32 code, const char *what) {
    of((kvoMachine *)k)->log += what + std::to_string(code) + "@" + std::to_string(of((kvoMachine *)k)->frame) + " ";
}

const Firmware kBoxFirmware[] = {{"kvo_test_no_such_firmware", 16}, {}};
const Model kBoxModels[] = {{"testbox", 8, 4, 50, kBoxFirmware, nullptr}, {}};
const Option kBoxOptions[] = {{"--colour", "RGBA", "the colour of every frame"}, {"--report", nullptr, "print it"}, {}};

const Family kBox = {
    "Test box",
    kBoxModels,
    kBoxOptions,
    [](const Model &, const Setup &setup) -> void * {
        Box *b = new Box;
        delete last;
        last = b;
        b->k.frame = b->k.warp = boxFrame;
        b->k.reset = [](kvoMachine *, u32) {};
        b->k.keyDown = [](void *k, u32 code) { boxKey(k, code, "+"); };
        b->k.keyUp = [](void *k, u32 code) { boxKey(k, code, "-"); };
        for (const std::string &v : setup.values("--colour")) b->colour = (u32)std::stoul(v, nullptr, 0);
        b->page = setup.pages.at(0);
        return b;
    },
    [](void *) {},  // kept in `last` for the checks
    [](void *p) { return &of(p)->k; },
    [](void *, u16) -> u8 { return 0; },
    [](void *, u16, u8) {},
    [](void *, u16) {},
    nullptr,
    nullptr,
    [](void *p, const Setup &setup, FILE *out) {
        if (setup.has("--report")) fprintf(out, "colour %08x\n", of(p)->colour);
    },
};
KVO_HEADLESS_FAMILY(kBox);

int harness(std::vector<std::string> args) {
    args.insert(args.begin(), {"--machine", "testbox"});
    return kvoHeadlessRunArgs(std::move(args));
}

TEST(Headless, FamilyRowsBringTheirOptionsFirmwareAndKeys) {
    const std::string rom = testing::TempDir() + "kvo_box.rom";
    FILE *f = fopen(rom.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("0123456789", f);
    fclose(f);

    // The model's firmware is not built in: without --rom the run stops and names the resource.
    testing::internal::CaptureStderr();
    EXPECT_EQ(harness({}), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Firmware not available: kvo_test_no_such_firmware"),
              std::string::npos);

    // The family's own option with a value and its flag reach the row; its output comes after the run.
    testing::internal::CaptureStdout();
    ASSERT_EQ(harness({"--rom", rom, "--colour", "0xFF0000FF", "--report", "--hash"}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, out.find('\n')), "colour ff0000ff");
    EXPECT_EQ(last->page, std::vector<u8>({'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'}));

    // Keys: held, then released for the gap; wN waits; the default is 3 frames held and 6 released.
    ASSERT_EQ(harness({"--rom", rom, "--keys", "4,4+5,w10,6", "--key-frames", "2,4", "--frames", "0"}), 0);
    EXPECT_EQ(last->log, "+4@0 -4@2 +4@6 +5@6 -4@8 -5@8 +6@22 -6@24 ");
    EXPECT_EQ(last->frame, 28u);
    ASSERT_EQ(harness({"--rom", rom, "--keys", "4,4", "--frames", "0"}), 0);
    EXPECT_EQ(last->log, "+4@0 -4@3 +4@9 -4@12 ");

    // Options of the row only, and no tape deck.
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"--rom", rom, "--colour"}, {"--rom", rom, "--disk", "x"}, {"--rom", rom, "--tape", rom}})
        EXPECT_EQ(harness(bad), 1);
    remove(rom.c_str());
    delete last;
    last = nullptr;
}

}  // namespace
