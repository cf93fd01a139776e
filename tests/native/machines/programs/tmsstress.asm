; tmsstress.asm -- keeps a TMS9918A busy for the warp tests: data-port writes in bursts (OUT and OTIR) and reads
; after address set-ups (the delay ring full and accesses waiting for free slots), status reads, six sprites that
; meet on lines (the fifth-sprite and collision flags), and register writes that switch modes, sprite sizes, the
; display and the interrupt output while the picture runs. Assembled by the tests with pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0 tmsstress.asm out.bin
; RAM: the machine's RAM; VD, VC: the data and control ports; SLOTS=1 puts page 3 on the RAM slot first (MSX),
; SLOTS=2 also pages 0-2 on the cartridge in slot 1, which shows this program at 0 too.
; The frame interrupt (INT, or NMI on the ColecoVision) keeps the status it read at RAM+4 and counts at RAM+5;
; the main loop gathers the status flags it reads at RAM+11.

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
        push af                 ; INT
        in a, (VC)
        ld (RAM + 4), a
        ld a, (RAM + 5)
        inc a
        ld (RAM + 5), a
        pop af
        ei
        reti

        ds 0x66 - $, 0
        push af                 ; NMI
        in a, (VC)
        ld (RAM + 4), a
        pop af
        retn

start:  ld hl, regs             ; registers 0-7
        ld c, 0x80
rloop:  ld a, (hl)
        out (VC), a
        ld a, c
        out (VC), a
        inc hl
        inc c
        ld a, c
        cp 0x88
        jr nz, rloop
        xor a                   ; sprite attributes at 0x3B00
        out (VC), a
        ld a, 0x7B
        out (VC), a
        ld hl, sprites
        ld b, sprend - sprites
sloop:  ld a, (hl)
        out (VD), a
        inc hl
        djnz sloop
        ei

main:   ld a, (RAM + 6)         ; the loop count
        inc a
        ld (RAM + 6), a
        out (VC), a             ; a burst of writes at 0x18nn (sprite patterns: the sprites meet)
        ld a, 0x58
        out (VC), a
        ld b, 6
wloop:  out (VD), a
        inc a
        djnz wloop
        ld hl, sprites          ; a block output after them (OTIR repeats at one address)
        ld bc, 0x0600 + VD
        otir
        ld a, (RAM + 6)         ; two reads from 0x18nn
        out (VC), a
        ld a, 0x18
        out (VC), a
        in a, (VD)
        ld (RAM + 8), a
        in a, (VD)
        ld (RAM + 9), a
        in a, (VC)
        ld (RAM + 10), a
        ld hl, RAM + 11         ; every status flag the loop has seen
        or (hl)
        ld (hl), a
        ld a, (RAM + 6)         ; sprite 0's Y follows the count
        out (VC), a
        ld a, 0x7B
        out (VC), a
        ld a, (RAM + 6)
        out (VD), a
        ld a, (RAM + 6)         ; every 32 loops the next R1 of the list, R0 from bit 7 of the count
        and 0x1F
        jr nz, main
        ld a, (RAM + 6)
        rlca
        and 1
        add a, a
        out (VC), a
        ld a, 0x80
        out (VC), a
        ld a, (RAM + 7)
        inc a
        and 7
        ld (RAM + 7), a
        ld e, a
        ld d, 0
        ld hl, r1s
        add hl, de
        ld a, (hl)
        out (VC), a
        ld a, 0x81
        out (VC), a
        jr main

; Graphics I, name table 0x3800, colours 0x2000, patterns 0x0000, sprite attributes 0x3B00, patterns 0x1800.
regs:   db 0x00, 0xE3, 0x0E, 0x80, 0x00, 0x76, 0x03, 0x04
; R1: 16x16 magnified, 8x8, text, display off, no interrupt output, multicolour, 16x16, 8x8 magnified.
r1s:    db 0xE3, 0xE0, 0xF0, 0xA3, 0xC2, 0xE8, 0xE2, 0xE1
; Six sprites on lines 40-71 (Y, X, name, colour), then the end of the list.
sprites:
        db 39, 10, 0, 15
        db 41, 40, 4, 1
        db 43, 70, 8, 2
        db 45, 100, 12, 0x83
        db 47, 130, 16, 4
        db 49, 160, 20, 5
        db 0xD0
sprend:
