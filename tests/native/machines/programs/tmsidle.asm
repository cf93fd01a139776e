; tmsidle.asm -- idle loops between frame interrupts, for the warp tests: each interrupt leaves the loop it
; ends (the return address is dropped), waits a count-long delay, and starts the next of eight loops: HALT, JR $,
; JP $, JR Z,$ and JP C,$ taken, HALT with a data-port write still in the delay ring, JR $ with R bit 7 set, and
; DJNZ $ (a loop that changes B) before JR $. Assembled by the tests with pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0 tmsidle.asm out.bin
; RAM: the machine's RAM; VD, VC: the data and control ports; SLOTS=1 puts page 3 on the RAM slot first (MSX),
; SLOTS=2 also pages 0-2 on the cartridge in slot 1, which shows this program at 0 too.
; The interrupt (INT in mode 1, or the NMI) counts at RAM+5.

        org 0
        di
        im 1
if SLOTS = 1
        ld a, 0xA0
        out (0xA8), a
endif
if SLOTS = 2
        ld a, 0x95
        out (0xA8), a
endif
        ld sp, RAM + 0x400
        jp start

        ds 0x38 - $, 0
        jp irq

        ds 0x66 - $, 0
        jp irq

start:  ld a, 0xE0               ; display and interrupt output on, sprites at 0x3B00 (Y = 0 after a reset)
        out (VC), a
        ld a, 0x81
        out (VC), a
        ld a, 0x76
        out (VC), a
        ld a, 0x85
        out (VC), a
        xor a
        ld (RAM + 5), a
        ei
        halt

irq:    in a, (VC)               ; the frame flag read: the interrupt output falls
        pop hl                   ; the loop is left
        ld hl, RAM + 5
        inc (hl)
        ld a, (hl)
        ld b, a
dly:    djnz dly
        and 7
        add a, a
        ld e, a
        ld d, 0
        ld hl, loops
        add hl, de
        ld a, (hl)
        inc hl
        ld h, (hl)
        ld l, a
        jp (hl)

loops:  dw l0, l1, l2, l3, l4, l5, l6, l7

l0:     ei
        halt
l1:     ei
        jr $
l2:     ei
        jp $
l3:     ei
        xor a
        jr z, $
l4:     ei
        scf
        jp c, $
l5:     ld a, (RAM + 5)
        out (VD), a
        ei
        halt
l6:     ld a, 0xC0
        ld r, a
        ei
        jr $
l7:     ei
        ld b, 0
        djnz $
        jr $
