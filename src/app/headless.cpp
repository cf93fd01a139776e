// headless.cpp -- the headless harness: runs a native machine with a real emulation controller and frame buffer
// chain but no window and no sound card, for tests and benchmarks. See kvoHeadlessRun for the options.
#include "app/headless.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/bufferChain.h"
#include "common/resources.h"
#include "emulation/controller.h"
#include "machines/headlessFamily.h"
#include "storage/tape.h"

#include <lua.hpp>

#include "app/runtime.h"
#include "lumo/file.h"
#include "lumo/init.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include "stb_image_write.h"
#pragma GCC diagnostic pop

namespace kvo::headless {

struct Failure {
    std::string msg;
};

void fail(const std::string &msg) { throw Failure{msg}; }

std::vector<std::string> Setup::values(const char *name) const {
    std::vector<std::string> v;
    for (const auto &[n, value] : options)
        if (n == name) v.push_back(value);
    return v;
}

namespace {

std::vector<const Family *> &families() {
    static std::vector<const Family *> all;
    return all;
}

}  // namespace

bool registerFamily(const Family *family) {
    families().push_back(family);
    return true;
}

std::vector<u8> readFile(const std::string &path, const char *what, size_t limit) {
    // (a regular file only: a named pipe or a device would wait or never end)
    const i32 fd = lumoFileOpen(path.c_str(), 0);
    FILE *f = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (!f) {
        if (fd >= 0) close(fd);
        fail(std::string("cannot open ") + what + " " + path + ": " + lumoFileError(fd < 0 ? fd : -errno));
    }
    auto tooLarge = [&](const std::string &size) {
        fclose(f);
        fail(std::string(what) + " " + path + " holds " + size + " bytes, more than the limit of " +
             std::to_string(limit));
    };
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size > limit)
        tooLarge(std::to_string((u64)st.st_size));
    std::vector<u8> data;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        data.insert(data.end(), buf, buf + n);
        if (data.size() > limit) tooLarge("more than " + std::to_string(limit));
    }
    const bool bad = ferror(f);
    fclose(f);
    if (bad) fail(std::string("cannot read ") + what + " " + path);
    return data;
}

void writeFile(const std::string &path, const void *data, size_t size) {
    const i32 r = lumoFileSaveAtomic(path.c_str(), data, size);
    if (r < 0) fail("cannot write " + path + ": " + lumoFileError(r));
}

}  // namespace kvo::headless

namespace {

using namespace kvo::headless;

const char *kUsage =
    "usage: kvoheadless --machine PREFIX [options]\n"
    "  --machine PREFIX     native model prefix (listed below)\n"
    "  --rom FILE           firmware page, repeatable: replaces the model's built-in pages in order\n"
    "  --frames N           frames to run (default 1)\n"
    "  --boot-frames N      frames to run first, before the loads, the jump and the keys\n"
    "  --load ADDR:FILE     write FILE at ADDR through the debug poke (repeatable)\n"
    "  --jump ADDR          set the program counter through the machine's jump entry\n"
    "  --keys ITEMS         comma-separated items after the boot frames: a HID usage code (join with + to press\n"
    "                       together), held and then released (see --key-frames); wN waits N frames\n"
    "  --key-frames H,G     frames a key is held and frames between its release and the next press\n"
    "                       (default 3,6)\n"
    "  --tape FILE          a tape image (tap, tzx, cdt, tsx, pzx, csw, cas), read by its format class and\n"
    "                       played from the start of the run\n"
    "  --warp               run frames through the warp entry; the last frame is drawn\n"
    "  --png FILE           write the last frame as PNG\n"
    "  --dump-ram FILE      write the 64 KB the CPU sees (debug peek)\n"
    "  --hash               print the FNV-1a hash of the last frame\n"
    "  --speed              print emulated seconds, host seconds and the ratio to real time\n";

// The usage with every family's prefixes and options.
std::string usage() {
    std::string u = kUsage;
    for (const Family *f : families()) {
        u += std::string(f->name) + ":";
        for (const Model *m = f->models; m->prefix; m++) u += std::string(" ") + m->prefix;
        u += "\n";
        for (const Option *o = f->options; o && o->name; o++) {
            std::string n = std::string("  ") + o->name + (o->value ? std::string(" ") + o->value : "");
            if (n.size() < 22) n.resize(22, ' ');
            u += n + " " + o->help + "\n";
        }
    }
    return u;
}

// A --keys item: keys pressed together, or a wait.
struct KeyItem {
    std::vector<u32> codes;
    u64 wait = 0;
};

struct Options {
    const Family *family = nullptr;
    const Model *model = nullptr;
    std::vector<std::string> roms;
    u64 frames = 1, bootFrames = 0;
    std::vector<std::pair<u32, std::string>> loads;
    long jump = -1;
    std::vector<KeyItem> keys;
    u64 hold = 3, gap = 6;
    bool warp = false, speed = false, hash = false;
    std::string png, dumpRam, tape;
    Setup setup;
};

u64 number(const std::string &s, const char *what, u64 max) {
    if (s.empty()) fail(std::string("missing ") + what);
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno || *end || s[0] == '-' || s[0] == '+' || isspace((unsigned char)s[0]) || v > max)
        fail(std::string("bad ") + what + ": " + s);
    return v;
}

// Splits at `sep`, keeping empty parts.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// The model of --machine, looked up before the other options so that the family's own options are known.
void findModel(Options &o, int argc, char **argv) {
    std::string prefix;
    for (int i = 1; i + 1 < argc; i++)
        if (!strcmp(argv[i], "--machine")) prefix = argv[i + 1];
    if (prefix.empty()) {
        for (int i = 1; i < argc; i++)
            if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) fail(usage());
        fail("no machine given (--machine PREFIX)\n" + usage());
    }
    std::string known;
    for (const Family *f : families())
        for (const Model *m = f->models; m->prefix; m++) {
            if (prefix == m->prefix) {
                o.family = f;
                o.model = m;
                return;
            }
            known += std::string(" ") + m->prefix;
        }
    fail("unknown machine prefix " + prefix + " (known:" + known + ")");
}

Options parse(int argc, char **argv) {
    Options o;
    findModel(o, argc, argv);
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail("option " + a + " needs a value");
            return argv[++i];
        };
        if (a == "--machine") value();
        else if (a == "--rom") o.roms.push_back(value());
        else if (a == "--frames") o.frames = number(value(), "frame count", 100000000);
        else if (a == "--boot-frames") o.bootFrames = number(value(), "frame count", 100000000);
        else if (a == "--load") {
            std::string v = value();
            size_t colon = v.find(':');
            if (colon == std::string::npos) fail("--load needs ADDR:FILE, got " + v);
            o.loads.push_back({(u32)number(v.substr(0, colon), "address", 0xFFFF), v.substr(colon + 1)});
        } else if (a == "--jump") o.jump = (long)number(value(), "address", 0xFFFF);
        else if (a == "--keys") {
            for (const std::string &item : split(value(), ',')) {
                KeyItem k;
                if (!item.empty() && item[0] == 'w')
                    k.wait = number(item.substr(1), "wait in --keys", 100000000);
                else
                    for (const std::string &code : split(item, '+'))
                        k.codes.push_back((u32)number(code, "key code", 255));
                o.keys.push_back(k);
            }
        } else if (a == "--key-frames") {
            const std::string kf = value();
            const std::vector<std::string> v = split(kf, ',');
            if (v.size() != 2) fail("--key-frames needs HOLD,GAP, got " + kf);
            o.hold = number(v[0], "hold frame count", 10000);
            o.gap = number(v[1], "gap frame count", 10000);
            if (!o.hold) fail("--key-frames: a key must be held for at least one frame");
        } else if (a == "--warp") o.warp = true;
        else if (a == "--speed") o.speed = true;
        else if (a == "--hash") o.hash = true;
        else if (a == "--png") o.png = value();
        else if (a == "--tape") o.tape = value();
        else if (a == "--dump-ram") o.dumpRam = value();
        else if (a == "--help" || a == "-h") fail(usage());
        else {
            const Option *opt = o.family->options;
            while (opt && opt->name && a != opt->name) opt++;
            if (!opt || !opt->name)
                fail("unknown option " + a + " for " + o.model->prefix + " (--help lists the options)");
            o.setup.options.push_back({a, opt->value ? value() : ""});
        }
    }
    return o;
}

// The record a resource is built in as, or nullptr.
const lumoResourceS *resource(const char *name) {
    return brxResourceFind(name);
}

// The model's firmware pages: --rom files first, in page order, then the built-in resources.
std::vector<std::vector<u8>> firmware(const Options &o) {
    const Model &md = *o.model;
    size_t pages = 0;
    while (md.firmware && md.firmware[pages].resource) pages++;
    if (o.roms.size() > pages)
        fail(std::string(md.prefix) + " has " + std::to_string(pages) + " ROM page(s), " +
             std::to_string(o.roms.size()) + " given");
    std::vector<std::vector<u8>> out;
    for (size_t i = 0; i < pages; i++) {
        const Firmware &fw = md.firmware[i];
        if (i < o.roms.size()) {
            out.push_back(readFile(o.roms[i], "ROM", fw.size));
            if (out.back().empty()) fail("ROM " + o.roms[i] + " is empty");
            continue;
        }
        const lumoResourceS *r = resource(fw.resource);
        if (!r)
            fail(std::string(md.prefix) + ": Firmware not available: " + fw.resource +
                 " is not built in (give the page with --rom FILE)");
        if (r->size == 0 || r->size > fw.size)
            fail(std::string("built-in firmware ") + fw.resource + " holds " + std::to_string(r->size) +
                 " bytes, the page holds " + std::to_string(fw.size));
        out.emplace_back(r->data, r->data + r->size);
    }
    return out;
}

}  // namespace

namespace kvo::headless {

lua_State *newScriptState() {
    static bool init = false;
    if (!init) {
        lumoInit();
        init = true;
    }
    lua_State *L = brxInitLua();
    if (!L) fail("cannot create a script state");
    return L;
}

std::string runScript(lua_State *L, const char *code, const std::string &arg) {
    std::string err;
    if (luaL_loadstring(L, code) != 0) {
        err = lua_tostring(L, -1);
    } else {
        lua_pushlstring(L, arg.data(), arg.size());
        if (kvoCallTraced(L, 1) != 0) err = lua_tostring(L, -1);
    }
    if (err.empty()) return err;
    err = err.substr(0, err.find("\nstack traceback"));
    return err.empty() ? "error" : err;
}

DiskArg loadDisk(lua_State *&L, const std::string &arg, u32 units, const char *exts) {
    std::string path = arg;
    u32 unit = 0;
    const size_t colon = arg.rfind(':');
    if (colon != std::string::npos && colon + 1 < arg.size() &&
        arg.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
        path = arg.substr(0, colon);
        const std::string u = arg.substr(colon + 1);
        if (u.size() > 1 || (u32)(u[0] - '0') >= units)
            fail("--disk: drive " + u + " (0 to " + std::to_string(units - 1) + ")");
        unit = (u32)(u[0] - '0');
    }
    if (!L) L = newScriptState();
    // The disk image classes' own limit, checked before the file is read.
    const std::string lerr = runScript(L, "__diskLimit = require('kvo.devices.storage.disk.decoder.hfe').MAX_FILE\n", "");
    if (!lerr.empty()) fail(lerr);
    lua_getglobal(L, "__diskLimit");
    const size_t limit = (size_t)lua_tonumber(L, -1);
    lua_pop(L, 1);
    const std::vector<u8> data = readFile(path, "disk", limit);
    lua_pushlstring(L, path.data(), path.size());
    lua_setglobal(L, "__diskPath");
    lua_pushstring(L, exts);
    lua_setglobal(L, "__diskExts");
    const char *code =
        "local path, exts = __diskPath, {}\n"
        "for e in __diskExts:gmatch('%w+') do exts[#exts + 1] = e; exts[e] = true end\n"
        "local ext = path:lower():match('%.(%w+)$')\n"
        "local cls = require('kvo.devices.storage.disk.decoder.' .. (exts[ext] and ext or exts[1]))\n"
        "local img = cls.new(..., path)\n"
        "__disks = __disks or {}\n"
        "__disks[#__disks + 1] = img\n"
        "__disk = tonumber(require('ffi').cast('uintptr_t', img.handle))\n";
    const std::string err = runScript(L, code, std::string(data.begin(), data.end()));
    if (!err.empty()) fail("cannot load the disk " + path + ": " + err);
    lua_getglobal(L, "__disk");
    kvoDisk *disk = (kvoDisk *)(uintptr_t)lua_tonumber(L, -1);
    lua_pop(L, 1);
    return {disk, unit};
}

}  // namespace kvo::headless

namespace {

// Reads a tape image through its script class (a script state of its own) and takes over the native deck.
kvoTapeS *loadTape(const std::string &path) {
    lua_State *L = newScriptState();
    const char *code =
        "local images = require('kvo.devices.storage.tape.images')\n"
        "__tape = images.detach(images.open(...))\n";
    std::string err = runScript(L, code, path);
    kvoTapeS *tape = nullptr;
    if (err.empty()) {
        lua_getglobal(L, "__tape");
        tape = (kvoTapeS *)(uintptr_t)lua_tonumber(L, -1);
    }
    lua_close(L);
    if (!tape) fail("cannot load the tape " + path + ": " + err);
    return tape;
}

// Everything the run owns, released in reverse order on every path.
struct Rig {
    const Family *family = nullptr;
    void *m = nullptr;
    brxBufferChain *chain = nullptr;
    kvoEmulationController *c = nullptr;
    kvoTapeS *tape = nullptr;
    ~Rig() {
        if (c) {
            kvoEmulationControllerPowerOff(c);
            kvoEmulationControllerFree(c);
        }
        if (chain) brxBufferChainFree(chain);
        if (m) family->destroy(m);
        if (tape) kvoTapeFree(tape);
    }
};

int run(int argc, char **argv, FILE *out) {
    Options o = parse(argc, argv);
    const Family &fam = *o.family;
    const Model &md = *o.model;
    Rig rig;
    rig.family = &fam;
    o.setup.pages = firmware(o);
    std::vector<std::pair<u32, std::vector<u8>>> loads;
    for (auto &[addr, file] : o.loads) loads.push_back({addr, readFile(file, "file", 0x10000 - addr)});

    if (!o.tape.empty()) {
        if (!fam.tape) fail(std::string(md.prefix) + " has no tape deck");
        rig.tape = loadTape(o.tape);
    }

    rig.chain = brxBufferChainNew(md.width, md.height);
    if (!rig.chain) fail("out of memory");
    rig.m = fam.create(md, o.setup);
    kvoMachine *k = fam.machine(rig.m);
    rig.c = kvoEmulationControllerNew(k, rig.chain, nullptr);
    if (!rig.c) fail("cannot create the emulation controller");
    k->reset(k, 1);
    kvoEmulationControllerStart(rig.c);
    if (rig.tape) {
        fam.tape(rig.m, rig.tape);
    }

    u64 keyFrames = 0;
    for (const KeyItem &item : o.keys) keyFrames += item.codes.empty() ? item.wait : o.hold + o.gap;
    const u64 total = o.bootFrames + keyFrames + o.frames;
    u64 ran = 0;
    auto frames = [&](u64 n) {
        for (u64 i = 0; i < n; i++, ran++) {
            if (o.warp && ran + 1 < total)
                k->warp(k);
            else
                k->frame(k);
        }
    };
    auto key = [&](u32 code, bool down) {
        if (fam.key)
            fam.key(rig.m, code, down);
        else
            (down ? k->keyDown : k->keyUp)(k, code);
    };
    auto t0 = std::chrono::steady_clock::now();
    const u64 time0 = k->time;
    frames(o.bootFrames);
    for (auto &[addr, data] : loads)
        for (size_t i = 0; i < data.size(); i++) fam.poke(rig.m, (u16)(addr + i), data[i]);
    if (o.jump >= 0) fam.jump(rig.m, (u16)o.jump);
    for (const KeyItem &item : o.keys) {
        if (item.codes.empty()) {
            frames(item.wait);
            continue;
        }
        for (u32 code : item.codes) key(code, true);
        frames(o.hold);
        for (u32 code : item.codes) key(code, false);
        frames(o.gap);
    }
    frames(o.frames);
    auto t1 = std::chrono::steady_clock::now();
    const u64 time1 = k->time;

    if (fam.outputs) fam.outputs(rig.m, o.setup, out);
    // The last finished frame sits in the slot before the one being written.
    const u32 w = rig.chain->w, h = rig.chain->h;
    const u32 *last = rig.chain->chain[(rig.chain->iw + 3) & 3].buf;
    if (!o.png.empty()) {
        int len = 0;
        unsigned char *png = stbi_write_png_to_mem((const unsigned char *)last, (int)w * 4, (int)w, (int)h, 4, &len);
        if (!png) fail("cannot write " + o.png + ": out of memory");
        const i32 r = lumoFileSaveAtomic(o.png.c_str(), png, (u64)len);
        free(png);
        if (r < 0) fail("cannot write " + o.png + ": " + lumoFileError(r));
    }
    if (o.hash) {
        u64 hsh = 0xcbf29ce484222325ull;
        const u8 *b = (const u8 *)last;
        for (size_t i = 0; i < (size_t)w * h * 4; i++) hsh = (hsh ^ b[i]) * 0x100000001b3ull;
        fprintf(out, "frame hash %016llx\n", (unsigned long long)hsh);
    }
    if (!o.dumpRam.empty()) {
        std::vector<u8> ram(65536);
        for (u32 a = 0; a < 65536; a++) ram[a] = fam.peek(rig.m, (u16)a);
        writeFile(o.dumpRam, ram.data(), ram.size());
    }
    if (o.speed) {
        const double host = std::chrono::duration<double>(t1 - t0).count();
        const double emulated = md.clock ? (double)(time1 - time0) / (double)md.clock : (double)ran / md.fps;
        fprintf(out, "%s: %llu frames, emulated %.3f s, host %.3f s, %.1fx real time\n", md.prefix,
                (unsigned long long)ran, emulated, host, host > 0 ? emulated / host : 0.0);
    }
    return 0;
}

}  // namespace

extern "C" int kvoHeadlessRun(int argc, char **argv) {
    try {
        return run(argc, argv, stdout);
    } catch (const Failure &f) {
        fprintf(stderr, "kvoheadless: %s\n", f.msg.c_str());
        return 1;
    }
}
