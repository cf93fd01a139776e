/* machine.h -- the entry table at the start of every native machine record, and the family keyboard tables.
 *
 * Each family's configure function fills the entries; the emulation controller fills `swap` and `controller`.
 * The controller calls the entries from the audio callback or the warp thread under its lock; the key handlers
 * run on the main thread without it and only flip bits of single bytes. */
#pragma once
#include "lumo/types.h"
#include "common/input/keyboard.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine */
/* FFI-REQUIRE brx.interfaces.input.keyboard */
struct kvoMixer;
typedef void (*kvoMachineAction)(struct kvoMachine *m);
typedef void (*kvoMachineActionReset)(struct kvoMachine *m, u32 hard);
typedef void (*kvoMachineJump)(struct kvoMachine *m, u16 address);
typedef void (*kvoMachineSwap)(struct kvoMachine *m);
typedef void (*kvoMachineRun)(struct kvoMachine *m, u32 count);

/* The family a record belongs to (`family`), set when the record is made: an add-on attaches only to a record of
 * its own family, whose layout it knows. The families that take no add-on leave it 0. */
enum {
    KVO_FAMILY_NONE = 0,
    KVO_FAMILY_SPECTRUM = 1,    /* the Spectrum models (records that begin with the Spectrum fields) */
    KVO_FAMILY_CPC = 2          /* the CPC, Plus and GX4000 builds (records that begin with the 464's fields) */
};

typedef struct kvoMachine {
    kvoMachineAction frame;         /* run to the end of the current frame (swap included); stops on debug stop */
    kvoMachineAction warp;          /* run one frame without sound or picture, as fast as possible */
    kvoMachineActionReset reset;    /* reset; hard = 1 is a power-on reset */
    kvoMachineAction step;          /* advance one clock step (one T-state) */
    kvoMachineAction stepI;         /* advance until the processor stands at an instruction boundary */
    kvoMachineAction swap;          /* frame-end hook, installed by the emulation controller */
    kvoMachineAction audio;         /* run until the mixer holds the output frames it was asked for (`c`) */
    kvoMachineAction device;        /* unused: every family leaves it null */
    kvoMachineJump jump;            /* set the processor's program counter (debugger) */
    kvoMachineAction mapper;        /* re-evaluate the memory paging (families with paging registers) */
    struct kvoMixer *mixer;         /* the machine's mixer */
    u32 *video;                     /* write pointer into the frame buffer chain's current write buffer */
    void *controller;               /* the owning kvoEmulationController */
    u64 time;                       /* emulated clock cycles since the last reset */
    u32 nmiCounter;                 /* set to 3 by an NMI request; the family counts it down at frame ends */
    u32 nmiLine;                    /* NMI line state kept by the family */
    kvoMachineAction nmi;           /* optional NMI hook of an add-on */
    brxKeyboardDispatch keyDown;    /* host key pressed (main thread) */
    brxKeyboardDispatch keyUp;      /* host key released (main thread) */
    u32 joyEmu;                     /* joystick emulation mode of the family */
    u32 family;                     /* KVO_FAMILY_...: set at creation, never changed */
} kvoMachine;

/* A family's host key table: per HID usage code up to eight (row, mask) pairs, ended by a row with bit 7 set. */
typedef i8 kvoKeyMap[256][16];
/* FFI-END */

#ifdef __cplusplus
}

/* Whether `m` (a native machine record, or null) is a record of `family` (KVO_FAMILY_...). An add-on's attach
 * asks before it takes the record for its family's. */
inline bool kvoMachineOfFamily(const void *m, u32 family) {
    return m != nullptr && static_cast<const kvoMachine *>(m)->family == family;
}
#endif
