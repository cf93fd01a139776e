/* Z80 core against the per-opcode single-step vectors (gzip JSON): final registers with MEMPTR, Q, IFF1/IFF2,
 * IM, R, memory, port accesses, the T-state count, and the bus address and data of every access at its
 * T-state, and the address every internal T-state leaves on the bus; each vector through the step lists and
 * through the inlined form. */
#include "z80_bus.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <sstream>
#include <zlib.h>

using namespace z80test;

namespace {

/* A small JSON reader: enough for these files (objects, arrays, integers, strings, null). */
struct J {
    enum Type { Null, Num, Str, Arr, Obj } type = Null;
    long num = 0;
    std::string str;
    std::vector<J> arr;
    std::vector<std::pair<std::string, J>> obj;
    const J &operator[](const char *k) const {
        static const J none;
        for (auto &p : obj) if (p.first == k) return p.second;
        return none;
    }
    bool has(const char *k) const {
        for (auto &p : obj) if (p.first == k) return true;
        return false;
    }
};

struct Parser {
    const char *p, *end;
    bool ok = true;
    void ws() { while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++; }
    bool eat(char c) { ws(); if (p < end && *p == c) { p++; return true; } return false; }
    std::string string() {
        std::string s;
        if (!eat('"')) { ok = false; return s; }
        while (p < end && *p != '"') {
            if (*p == '\\' && p + 1 < end) p++;
            s += *p++;
        }
        p++;
        return s;
    }
    J value() {
        J v;
        ws();
        if (p >= end) { ok = false; return v; }
        if (*p == '{') {
            p++;
            v.type = J::Obj;
            if (eat('}')) return v;
            do {
                std::string k = string();
                if (!eat(':')) { ok = false; return v; }
                v.obj.emplace_back(k, value());
            } while (ok && eat(','));
            if (!eat('}')) ok = false;
        } else if (*p == '[') {
            p++;
            v.type = J::Arr;
            if (eat(']')) return v;
            do v.arr.push_back(value()); while (ok && eat(','));
            if (!eat(']')) ok = false;
        } else if (*p == '"') {
            v.type = J::Str;
            v.str = string();
        } else if (*p == 'n' && end - p >= 4) {
            p += 4;
        } else {
            char *e;
            v.type = J::Num;
            v.num = strtol(p, &e, 10);
            if (e == p) ok = false;
            p = e;
        }
        return v;
    }
};

bool readGz(const std::string &path, std::string &out) {
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    bool ok = n == 0;
    gzclose(f);
    return ok;
}

/* Runs one vector through the step lists or the inlined form on bus b (made new for it); returns what differs,
 * empty when it passes. */
std::string runVector(Bus *b, const J &t, bool fast) {
    b->renew();
    b->fast = fast;
    const J &in = t["initial"], &fin = t["final"];
    regs &r = b->cpu.r;
    r.pc = (u16)in["pc"].num; r.sp = (u16)in["sp"].num;
    r.a = (u8)in["a"].num; r.f = (u8)in["f"].num; r.b = (u8)in["b"].num; r.c = (u8)in["c"].num;
    r.d = (u8)in["d"].num; r.e = (u8)in["e"].num; r.h = (u8)in["h"].num; r.l = (u8)in["l"].num;
    r.i = (u8)in["i"].num; r.r = (u8)in["r"].num; r.mptr = (u16)in["wz"].num;
    r.ix = (u16)in["ix"].num; r.iy = (u16)in["iy"].num;
    r.afp = (u16)in["af_"].num; r.bcp = (u16)in["bc_"].num; r.dep = (u16)in["de_"].num; r.hlp = (u16)in["hl_"].num;
    r.iMode = (u8)in["im"].num; r.q = in["q"].num ? 1 : 0;
    r.iff = (u8)in["iff1"].num; r.iff2 = (u8)in["iff2"].num;
    b->cpu.flags = in["ei"].num ? 4 : 0;
    for (const J &m : in["ram"].arr) b->mem[m.arr[0].num & 0xFFFF] = (u8)m.arr[1].num;
    for (const J &p : t["ports"].arr)
        if (p.arr[2].str == "r") b->portIn.push_back({(u16)p.arr[0].num, (u8)p.arr[1].num});

    unsigned long long n = b->instruction();

    std::ostringstream err;
    auto cmp = [&](const char *name, long got, const J &want) {
        if (want.type == J::Num && got != want.num) err << " " << name << " " << got << "!=" << want.num;
    };
    cmp("pc", r.pc, fin["pc"]); cmp("sp", r.sp, fin["sp"]);
    cmp("a", r.a, fin["a"]); cmp("f", r.f, fin["f"]); cmp("b", r.b, fin["b"]); cmp("c", r.c, fin["c"]);
    cmp("d", r.d, fin["d"]); cmp("e", r.e, fin["e"]); cmp("h", r.h, fin["h"]); cmp("l", r.l, fin["l"]);
    cmp("i", r.i, fin["i"]); cmp("r", r.r, fin["r"]); cmp("wz", r.mptr, fin["wz"]);
    cmp("ix", r.ix, fin["ix"]); cmp("iy", r.iy, fin["iy"]);
    cmp("af_", r.afp, fin["af_"]); cmp("bc_", r.bcp, fin["bc_"]); cmp("de_", r.dep, fin["de_"]);
    cmp("hl_", r.hlp, fin["hl_"]); cmp("im", r.iMode, fin["im"]);
    cmp("iff1", r.iff, fin["iff1"]); cmp("iff2", r.iff2, fin["iff2"]);
    cmp("ei", (b->cpu.flags >> 2) & 1, fin["ei"]);
    /* the vectors keep the new F value as Q (0 when F was not written); the core keeps whether F was written */
    cmp("q", r.q ? r.f : 0, fin["q"]);
    for (const J &m : fin["ram"].arr) cmp("ram", b->mem[m.arr[0].num & 0xFFFF], m.arr[1]);

    const std::vector<J> &cyc = t["cycles"].arr;
    if (n != cyc.size()) err << " T " << n << "!=" << cyc.size();
    /* every access at its T-state: the address on the bus, and the data where the vectors show it */
    auto at = [&](unsigned long long k) -> const J * { return k < cyc.size() ? &cyc[k] : nullptr; };
    std::vector<const Ev *> ports;
    for (const Ev &e : b->log) {
        const J *c = at(e.t);
        if (e.kind == Ev::Read) {
            /* the data shows up within the three T-states from the core's access step */
            bool data = false;
            for (unsigned long long k = e.t; k <= e.t + 2; k++) {
                const J *d = at(k);
                if (d && d->arr[1].type == J::Num && d->arr[1].num == e.value) data = true;
            }
            if (!c || c->arr[0].num != e.addr || !data) err << " read " << e.addr << "@" << e.t;
        } else if (e.kind == Ev::Write) {
            bool data = false;
            for (unsigned long long k = e.t >= 2 ? e.t - 2 : 0; k <= e.t; k++) {
                const J *d = at(k);
                if (d && d->arr[0].num == e.addr && d->arr[1].type == J::Num && d->arr[1].num == e.value &&
                    d->arr[2].str.find('w') != std::string::npos)
                    data = true;
            }
            if (!c || c->arr[0].num != e.addr || !data) err << " write " << e.addr << "@" << e.t;
        } else if (e.kind == Ev::In) {
            /* IN r,(C) takes the byte in the step after its 2-T opening, one T-state after the strobe */
            const J *s = e.t ? at(e.t - 1) : nullptr;
            if (!c || c->arr[0].num != e.addr || (c->arr[2].str != "r--i" && (!s || s->arr[2].str != "r--i")))
                err << " in " << e.addr << "@" << e.t;
            ports.push_back(&e);
        } else if (e.kind == Ev::Con2) {
            /* an internal T-state: the address it leaves on the bus; for IR the vectors show R as the refresh
             * put it out, one count before the increment */
            long w = c ? c->arr[0].num : -1;
            if (w != e.addr && ((w & 0xFF80) != (e.addr & 0xFF80) || ((e.addr - w) & 0x7F) != 1))
                err << " internal " << e.addr << "@" << e.t;
        } else if (e.kind == Ev::OutL) {
            if (!c || c->arr[0].num != e.addr || c->arr[1].num != e.value || c->arr[2].str != "-w-i")
                err << " out " << e.addr << "@" << e.t;
            ports.push_back(&e);
        }
    }
    const std::vector<J> &want = t["ports"].arr;
    if (ports.size() != want.size()) err << " ports " << ports.size() << "!=" << want.size();
    else
        for (size_t k = 0; k < ports.size(); k++)
            if (want[k].arr[0].num != ports[k]->addr || want[k].arr[1].num != ports[k]->value ||
                (want[k].arr[2].str == "r") != (ports[k]->kind == Ev::In))
                err << " port " << k;
    return err.str();
}

/* Runs every vector file whose name starts with `prefix` and not with `exclude`; unprefixed opcodes are the
 * files named by two hex digits alone ("00.json.gz"). */
void runGroup(const char *prefix, const char *exclude) {
    std::string dir = testdata("singlestep-v1");
    if (dir.empty()) GTEST_SKIP() << "no testdata: z80/singlestep-v1";
    std::vector<std::string> files;
    DIR *d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 8 || n.compare(n.size() - 8, 8, ".json.gz") != 0) continue;
        if (*prefix ? n.compare(0, strlen(prefix), prefix) != 0 : n.size() != 10) continue;
        if (exclude && n.compare(0, strlen(exclude), exclude) == 0) continue;
        files.push_back(n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());
    int failedFiles = 0;
    size_t vectors = 0;
    auto bus = std::make_unique<Bus>();
    std::string text;
    for (const std::string &n : files) {
        text.clear();
        ASSERT_TRUE(readGz(dir + "/" + n, text)) << n;
        Parser p{text.data(), text.data() + text.size()};
        J all = p.value();
        ASSERT_TRUE(p.ok && all.type == J::Arr) << n << ": not a JSON array";
        int failed = 0;
        std::string first;
        for (const J &t : all.arr) {
            std::string e = runVector(bus.get(), t, false);
            const std::string f = runVector(bus.get(), t, true);
            if (!f.empty()) e += " inlined form:" + f;
            if (!e.empty() && failed++ == 0) first = t["name"].str + ":" + e;
        }
        vectors += all.arr.size();
        if (failed) {
            failedFiles++;
            ADD_FAILURE() << n << ": " << failed << " of " << all.arr.size() << " fail; first: " << first;
        }
    }
    EXPECT_EQ(failedFiles, 0) << "of " << files.size() << " files, " << vectors << " vectors";
}

} // namespace

TEST(Z80SingleStep, Unprefixed) { runGroup("", nullptr); }
TEST(Z80SingleStep, CB) { runGroup("cb ", nullptr); }
TEST(Z80SingleStep, DD) { runGroup("dd ", "dd cb"); }
TEST(Z80SingleStep, DDCB) { runGroup("dd cb", nullptr); }
TEST(Z80SingleStep, ED) { runGroup("ed ", nullptr); }
TEST(Z80SingleStep, FD) { runGroup("fd ", "fd cb"); }
TEST(Z80SingleStep, FDCB) { runGroup("fd cb", nullptr); }
