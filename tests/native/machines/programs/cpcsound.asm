; cpcsound.asm -- keeps the CPC's sound side busy for the loop tests: a main loop that writes all fourteen PSG
; registers through the PPI (register select, then write) with values that change every pass, flips the cassette
; output and the motor line now and then, and copies over the screen; an interrupt handler that counts and
; sets the border. Runs from the lower ROM; RAM at 4000h holds the interrupt count, 4100h the passes.
; Assembled by the tests with pasmo: pasmo cpcsound.asm out.bin

        org 0
        di
        im 1
        ld bc, 0xF782           ; PPI: port B in, A and C out
        out (c), c
        ld sp, 0x8000
        jp start

        ds 0x38 - $, 0
        push af                 ; INT
        push bc
        ld a, (0x4000)
        inc a
        ld (0x4000), a
        ld bc, 0x7F10           ; the border
        out (c), c
        and 0x1F
        or 0x40
        out (c), a
        pop bc
        pop af
        ei
        ret

start:
        ld ix, 0x4100
        ei
main:
        ld d, 0                 ; register 0..13, value: passes + register
regs:
        ld a, (ix+0)
        add a, d
        ld e, a
        call psg
        inc d
        ld a, d
        cp 14
        jr nz, regs
        inc (ix+0)
        ld a, (ix+0)            ; port C bits 4 and 5: the motor and the cassette output
        and 0x30
        ld (ix+1), a
        ld hl, 0x4000
        ld de, 0xC000
        ld bc, 0x0100
        ldir
        jr main

psg:                            ; register D := E
        ld b, 0xF4
        out (c), d
        ld b, 0xF6
        ld a, (ix+1)
        or 0xC0
        out (c), a              ; select
        and 0x3F
        out (c), a              ; inactive
        ld b, 0xF4
        out (c), e
        ld b, 0xF6
        or 0x80
        out (c), a              ; write
        and 0x3F
        out (c), a
        ret
