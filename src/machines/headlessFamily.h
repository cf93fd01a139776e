// headlessFamily.h -- a machine family as the headless harness sees it.
//
// The harness's core (headless.cpp) knows no family: each family describes its models, firmware, options and
// outputs in one `kvo::headless::Family` in a file of its own and registers it with KVO_HEADLESS_FAMILY. The
// core parses the command line, finds the model by its prefix, gathers the firmware pages (built-in resources,
// replaced in order by --rom files), creates the machine through the row, runs it with an emulation controller
// and a frame buffer chain, and writes the common outputs (--png, --hash, --dump-ram, --speed).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "emulation/machine.h"
#include "lumo/types.h"

struct kvoTapeS;
struct kvoDisk;
struct lua_State;

namespace kvo::headless {

// One firmware page of a model: the built-in resource that fills it and the most bytes it holds. `--rom FILE`
// replaces the pages in order (the first --rom the first page, ...); a file may be shorter than the page.
struct Firmware {
    const char *resource;  // resource name without "resource_", e.g. "kvo_rom_zxspectrum_zxspectrum48k"
    u32 size;
};

struct Model {
    const char *prefix;         // the --machine value
    u32 width, height;          // frame size in pixels
    u32 fps;                    // frames per emulated second
    const Firmware *firmware;   // its pages, ended by a null resource
    const void *info;           // the family's own description of the model
    u64 clock = 0;              // machine time units per emulated second for --speed; 0: frames / fps
};

// An option of the family's own ("--crtc", "--disk"): the core's parser reads it and hands the values over.
struct Option {
    const char *name;   // with the dashes
    const char *value;  // the value's name in the usage ("N", "FILE"), or nullptr for a flag
    const char *help;
};

// What the core hands the family when it creates a machine.
struct Setup {
    std::vector<std::vector<u8>> pages;  // one per firmware page: the --rom file or the built-in resource
    // The family's options in command-line order: name and value ("" for a flag). Repeatable by nature.
    std::vector<std::pair<std::string, std::string>> options;

    // The values given for an option (empty when it was not given).
    std::vector<std::string> values(const char *name) const;
    bool has(const char *name) const { return !values(name).empty(); }
};

struct Family {
    const char *name;        // "Spectrum"
    const Model *models;     // ended by a null prefix
    const Option *options;   // ended by a null name; nullptr when the family has none

    // Creates and configures a machine of the model with its firmware pages (a mixer of its own included); the
    // core then adds the controller, resets it (hard) and starts it. Fails through kvo::headless::fail.
    void *(*create)(const Model &model, const Setup &setup);
    void (*destroy)(void *m);
    kvoMachine *(*machine)(void *m);  // the entry table (first member of the machine's record)

    // The memory the CPU sees, through the debug access (no side effects, no contention).
    u8 (*peek)(void *m, u16 address);
    void (*poke)(void *m, u16 address, u8 value);
    void (*jump)(void *m, u16 address);

    // A host key (USB HID usage) pressed or released; nullptr: through the entry table's keyDown and keyUp.
    void (*key)(void *m, u32 code, bool down);
    // Puts a tape in the deck and plays it from the start of the run (the core frees it after the machine);
    // nullptr when the family has no tape deck.
    void (*tape)(void *m, kvoTapeS *tape);
    // Called after the run, before the common outputs: the family's own outputs. nullptr when none.
    void (*outputs)(void *m, const Setup &setup, FILE *out);
};

// Registers a family (at static initialisation; see KVO_HEADLESS_FAMILY).
bool registerFamily(const Family *family);

// Stops the run: kvoHeadlessRun prints "kvoheadless: " + msg and returns 1.
[[noreturn]] void fail(const std::string &msg);

// The bytes of a file, at most `limit` of them: a larger file is refused with its name, size and the limit.
std::vector<u8> readFile(const std::string &path, const char *what, size_t limit);
// Writes a whole file, or fails naming it.
void writeFile(const std::string &path, const void *data, size_t size);

// A script state with the runtime's modules (media image classes ...); the caller closes it. Fails when none
// can be made.
lua_State *newScriptState();
// Runs `code` in L with `arg` as its one argument: "" when it ran, else the error without its traceback.
std::string runScript(lua_State *L, const char *code, const std::string &arg);

// A disk image of `--disk FILE[:UNIT]`: the file read by the disk image class its extension names among `exts`
// (space-separated; any other extension takes the first), in L (made on first use, it keeps the image for the
// run). A unit of `units` or more, an unreadable file or an image its class refuses stops the run.
struct DiskArg {
    kvoDisk *disk;
    u32 unit;
};
DiskArg loadDisk(lua_State *&L, const std::string &arg, u32 units, const char *exts);

}  // namespace kvo::headless

#define KVO_HEADLESS_CAT2(a, b) a##b
#define KVO_HEADLESS_CAT(a, b) KVO_HEADLESS_CAT2(a, b)
// KVO_HEADLESS_FAMILY(family): adds the family (a kvo::headless::Family) to the harness's table.
#define KVO_HEADLESS_FAMILY(family) \
    static const bool KVO_HEADLESS_CAT(kvoHeadlessRegistered, __LINE__) = kvo::headless::registerFamily(&(family))
