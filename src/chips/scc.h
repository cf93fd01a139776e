/* scc.h -- Konami SCC wavetable sound generator (the sound chip of Konami's SCC cartridges for the MSX).
 *
 * Five channels, each playing a 32-sample signed 8-bit waveform at a 12-bit period with a 4-bit volume;
 * channels 4 and 5 share the last waveform. The record is embedded in the cartridge, whose memory-write
 * handler passes writes to the register window on to kvoSCCWrite, and whose audio hook calls kvoSCCStep once
 * per mixer sample (16 chip clocks) and routes `out` to a mixer input.
 *
 *   0x00-0x7F  waveforms 0-3, 32 bytes each      0x8A-0x8E  volumes of channels 1-5 (4 bits)
 *   0x80-0x89  periods of channels 1-5 (12 bits, low byte first)   0x8F  channel enable bits 0-4
 *
 * A period f advances the waveform every f + 1 clocks.
 *
 * Not emulated: the SCC+ (SCC-I) mode with its fifth waveform, the deformation register, reads of the
 * period and volume registers. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.devices.audio.scc */
typedef struct kvoSCC {
    double mem[128];  /* waveform samples as signed byte / 2048 */
    u8 memb[128];     /* the same bytes as written */
    u16 f[5];         /* channel periods, 12 bits */
    u16 c[5];         /* channel down-counters */
    u8 p[5];          /* channel sample positions, 0-31 */
    u8 v[5];          /* channel volumes, 0-15 */
    u32 ctrl;         /* channel enable bits 0-4 */
    float *out;       /* output slot */
} kvoSCC;

void kvoSCCWrite(kvoSCC *s, u8 address, u8 value);
u8 kvoSCCRead(kvoSCC *s, u8 address);
void kvoSCCReset(kvoSCC *s);
void kvoSCCStep(kvoSCC *s);
/* The same two as sound-unit hooks (an MSX cartridge's cartAudio and cartAudioReset take their unit as void *). */
void kvoSCCStepUnit(void *s);
void kvoSCCResetUnit(void *s);
/* FFI-END */

#ifdef __cplusplus
}
#endif
