/* multiface.h -- the Multiface One, Multiface 128 and Multiface 3 freeze interfaces of the Spectrum family: an
 * 8 KB ROM and 8 KB of RAM paged over 0000-3FFF by the NMI button.
 *
 * Attaching puts the record in the machine's `devices`[7], its callbacks in front of the CPU's `get`, `set`,
 * `in`, `outL` and the machine's `reset`, and its NMI hook in `machine.nmi`; what it does not claim goes on to
 * the functions it replaced, so add-ons stack in attach order (the last attached sees each access first).
 *
 * While paged in, 0000-1FFF reads the ROM and 2000-3FFF reads and writes the RAM; writes to 0000-1FFF go to the
 * machine. The NMI hook runs on the emulation thread (the machine loop takes the NMI key's request) or under
 * the emulation lock (kvo.machine's nmi), like every other entry here.
 *
 *   One: the NMI holds the machine's NMI line until the interface's port is written ((port & 0x72) = 0x12); an
 *        opcode fetch from 0066 pages in; reading the port pages in (bit 7 set) or out (bit 7 clear).
 *   128: the NMI also arms the interface; the 0066 fetch pages in only when armed. Port reads decoded on
 *        (port & 0x74) = 0x34: 0x3F pages out, 0xBF while armed pages in and answers the machine's byte with
 *        bit 7 = the screen bit of the last 7FFD write; writes release the NMI line and, with bit 7 clear, disarm.
 *   3:   as the 128, but 0xBF pages out and a read with bit 7 clear while armed pages in and answers the last
 *        7FFD (high byte 7F) or 1FFD (high byte 1F) value; its own port writes are not passed on.
 *
 * Every reset clears `control` and releases the NMI line; a hard reset also clears the RAM. */
#pragma once
#include "chips/z80/z80.h"
#include "emulation/machine.h"
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.machine.zxspectrum.devices.misc.multiface */
/* FFI-REQUIRE kvo.interfaces.machine */
/* FFI-REQUIRE kvo.interfaces.devices.cpu.z80 */
#define KVO_MULTIFACE_FIELDS \
    u32 control;            /* bit 0 paged in, bit 1 NMI armed (128 and 3), bit 7 screen bit of 7FFD (128) */ \
    u8 rom[8192];           /* the firmware */ \
    u8 romD[8192];          /* debug maps of the ROM and the RAM */ \
    u8 ram[8192]; \
    u8 ramD[8192];

#define KVO_MULTIFACE_SAVED \
    z80get pget;            /* the machine's functions it replaced */ \
    z80set pset; \
    z80in pin; \
    z80out pout; \
    kvoMachineActionReset reset;

typedef struct kvoMultiface1 {
    KVO_MULTIFACE_FIELDS
    KVO_MULTIFACE_SAVED
} kvoMultiface1;

typedef struct kvoMultiface128 {
    KVO_MULTIFACE_FIELDS
    KVO_MULTIFACE_SAVED
} kvoMultiface128;

typedef struct kvoMultiface3 {
    KVO_MULTIFACE_FIELDS
    u8 m7f;                 /* last values written to ports 7FFD and 1FFD */
    u8 m1f;
    KVO_MULTIFACE_SAVED
} kvoMultiface3;

#define KVO_MULTIFACE_ENTRIES(P, R) \
    R *P##Create(void); \
    void P##Free(R *d); \
    u32 P##Attach(R *d, void *machine); \
    void P##Detach(R *d, void *machine); \
    u8 P##Get(struct z80 *z, u16 address); \
    u8 P##GetNoMap(struct z80 *z, u16 address); \
    void P##Set(struct z80 *z, u16 address, u8 value); \
    u8 P##In(struct z80 *z, u16 port); \
    void P##Out(struct z80 *z, u16 port, u8 value); \
    void P##Reset(kvoMachine *m, u32 hard); \
    void P##Nmi(kvoMachine *m);

/* Create: a zero-filled record (NULL when out of memory); the owner copies the firmware into `rom`.
 * Attach: into slot 7 of a configured Spectrum-family machine (any record that begins with the Spectrum
 * fields), after every configuration of it; attaching again over its own callbacks does nothing. 1, or 0 and
 * nothing touched when the record is not a Spectrum's.
 * Detach: empties slot 7, the NMI hook and the NMI line when they are this record's (the machine's next
 * configuration drops the other callbacks). GetNoMap: the byte the CPU would read, without paging in. */
KVO_MULTIFACE_ENTRIES(kvoMultiface1, kvoMultiface1)
KVO_MULTIFACE_ENTRIES(kvoMultiface128, kvoMultiface128)
KVO_MULTIFACE_ENTRIES(kvoMultiface3, kvoMultiface3)
/* FFI-END */

#ifdef __cplusplus
}
#endif
