// smsHeadless.cpp -- the Master System's row of the headless harness: the five models, --cart and --dump-vram.
#include "lumo/memory.h"
#include "machines/dotHeadless.h"
#include "machines/sega/sms.h"
#include "machines/sega/smsVdp.h"

namespace {

using namespace kvo::headless;

// The entries a model's row needs, by prefix.
struct Info {
    // Each entry takes the model's record as an untyped pointer; the lambdas built by KVO_SMS_INFO
    // cast it back to the model's own type.
    void *(*create)();
    void (*configure)(void *m, kvoMixer *mixer);
    void (*mapper)(void *m);
    u8 (*peek)(void *m, u16 a);
    void (*poke)(void *m, u16 a, u8 v);
    void (*jump)(void *m, u16 a);
    // The video model's line count per frame, used to size the mixer's buffer in create.
    u32 lines;
};

// P is the function-name prefix, R the record type and V the video model (smsv::Ntsc or smsv::Pal)
// whose `lines` goes into the entry.
#define KVO_SMS_INFO(P, R, V) \
    Info { \
        [] { return (void *)P##CreateMachine(); }, [](void *m, kvoMixer *x) { P##Configure((R *)m, x); }, \
            [](void *m) { P##Mapper((R *)m); }, [](void *m, u16 a) { return P##MemPeek((R *)m, a); }, \
            [](void *m, u16 a, u8 v) { P##MemPoke((R *)m, a, v); }, [](void *m, u16 a) { P##Jump((R *)m, a); }, \
            V::lines \
    }

const Info kNtsc = KVO_SMS_INFO(kvoSMSNTSC, kvoSMSNTSC, smsv::Ntsc);
const Info kPal = KVO_SMS_INFO(kvoSMSPAL, kvoSMSPAL, smsv::Pal);
const Info kNtsc2 = KVO_SMS_INFO(kvoSMS2NTSC, kvoSMS2NTSC, smsv::Ntsc);
const Info kPal2 = KVO_SMS_INFO(kvoSMS2PAL, kvoSMS2PAL, smsv::Pal);
const Info kJap = KVO_SMS_INFO(kvoSMSJAP, kvoSMSJAP, smsv::Ntsc);

constexpr Firmware kNone[] = {{}};
// 3579545 * 3 / 2 = 5369317 in integer arithmetic.
constexpr u64 kClock = 3579545ull * 3 / 2;  // dots per second
constexpr u32 kW = smsv::Ntsc::width, kH = smsv::Ntsc::height, kWP = smsv::Pal::width, kHP = smsv::Pal::height;
// The empty entry ends the list; the PAL models take the PAL width, height and 50 frames per
// second.
const Model kModels[] = {
    {"kvoSMSNTSC", kW, kH, 60, kNone, &kNtsc, kClock},   {"kvoSMSPAL", kWP, kHP, 50, kNone, &kPal, kClock},
    {"kvoSMS2NTSC", kW, kH, 60, kNone, &kNtsc2, kClock}, {"kvoSMS2PAL", kWP, kHP, 50, kNone, &kPal2, kClock},
    {"kvoSMSJAP", kW, kH, 60, kNone, &kJap, kClock},     {}};
constexpr Option kOptions[] = {
    {"--cart", "FILE", "cartridge image (a 512-byte header is dropped; above 48 KB the mapper is detected)"},
    {"--dump-vram", "FILE", "write the 16 KB of video memory"},
    {}};

// Owns every piece that destroy frees; each pointer stays null until its piece exists.
struct Machine {
    const Info *info = nullptr;
    void *m = nullptr;
    kvoMixer *mixer = nullptr;
    segaCart *cart = nullptr;
    u8 *image = nullptr;
};

// The fields every model's record begins with.
kvoSMSNTSC *common(void *m) { return (kvoSMSNTSC *)m; }

// Frees only the pieces that are set, so create can call it on a partly built Machine before
// failing.
void destroy(void *p) {
    Machine *s = (Machine *)p;
    if (s->m) free(s->m);
    if (s->cart) lumoFree(s->cart);
    if (s->image) lumoFree(s->image);
    if (s->mixer) kvoMixerDelete(s->mixer);
    delete s;
}

void *create(const Model &model, const Setup &setup) {
    const std::vector<u8> file = dotm::cartridge(setup, dotm::kCartLimit + 512);
    Machine *s = new Machine;
    s->info = (const Info *)model.info;
    // Samples per frame come from lines * 342 dots * 2 / 3: NTSC's 262 lines give 59736.
    s->mixer = kvoMixerNew(s->info->lines * smsv::kDots * 2 / 3, model.fps, 3579545 / 16);
    // The kvoSMSJAP model gets a fifth channel.
    if (s->mixer) kvoMixerAddChannels(s->mixer, model.info == &kJap ? 5 : 4);
    s->m = s->info->create();
    if (!s->mixer || !s->m) {
        destroy(s);
        fail("out of memory");
    }
    s->info->configure(s->m, s->mixer);
    // With no cartridge file the machine keeps a null cart and the mapper is never called.
    if (!file.empty()) {
        u32 size = 0;
        const char *type = nullptr;
        s->cart = segaCartLoad(file.data(), (u32)file.size(), &s->image, &size, &type);
        if (!s->cart) {
            // The reason is copied before destroy, which frees the image that loading produced.
            std::string why = type ? type : "not loaded";
            destroy(s);
            fail("cartridge: " + why);
        }
        // The cart goes into the common record before the model's mapper runs.
        common(s->m)->cart = s->cart;
        s->info->mapper(s->m);
    }
    return s;
}

Machine *of(void *p) { return (Machine *)p; }

const Family kSms = {
    "Master System",
    kModels,
    kOptions,
    create,
    destroy,
    [](void *p) { return &common(of(p)->m)->machine; },
    [](void *p, u16 a) { return of(p)->info->peek(of(p)->m, a); },
    [](void *p, u16 a, u8 v) { of(p)->info->poke(of(p)->m, a, v); },
    [](void *p, u16 a) { of(p)->info->jump(of(p)->m, a); },
    nullptr,
    nullptr,
    [](void *p, const Setup &setup, FILE *) { dotm::dumpVram(common(of(p)->m)->vdpMem, setup); },
};

}  // namespace

KVO_HEADLESS_FAMILY(kSms);
