; tmsburst.asm -- long runs of data-port writes for the warp tests, with no other port access between them: 256
; bytes by OTIR into the sprite attributes and on (the program's own bytes: sprites all over the screen, the end
; of the list at times), a hundred bytes by OUT into the sprite patterns, writes right after a read and between
; status reads, and every 16 loops the next R1 of a list (modes, sprite sizes, the display and the interrupt
; output). Assembled by the tests with pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0 tmsburst.asm out.bin
; RAM: the machine's RAM; VD, VC: the data and control ports; SLOTS=1 puts page 3 on the RAM slot first (MSX).
; The frame interrupt (INT, or NMI on the ColecoVision) keeps the status it read at RAM+4 and counts at RAM+5;
; RAM+6 counts the loops, RAM+8 keeps the byte read, RAM+9 ORs the status reads of the main loop.

        org 0
        di
        im 1
if SLOTS = 1
        ld a, 0xA0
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
        ld a, (RAM + 5)
        inc a
        ld (RAM + 5), a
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
        ei

main:   ld a, (RAM + 6)         ; the loop count
        inc a
        ld (RAM + 6), a
        and 0x3F                ; 256 bytes from 0x3B00 + count mod 64, the program's bytes from count on
        out (VC), a
        ld a, 0x7B
        out (VC), a
        ld a, (RAM + 6)
        ld l, a
        ld h, 0
        ld bc, VD               ; (B = 0: 256 bytes)
        otir
        ld a, (RAM + 6)         ; 100 bytes from 0x18nn (the sprite patterns): a step of 37 between them
        out (VC), a
        ld a, 0x58
        out (VC), a
        ld b, 100
wloop:  out (VD), a
        add a, 37
        djnz wloop
        ld a, (RAM + 6)         ; a read from 0x18nn, then two writes at once (the last access a read)
        out (VC), a
        ld a, 0x18
        out (VC), a
        in a, (VD)
        ld (RAM + 8), a
        out (VD), a
        out (VD), a
        ld b, 3                 ; three status reads, a write after each
sloop:  in a, (VC)
        ld hl, RAM + 9
        or (hl)
        ld (hl), a
        out (VD), a
        djnz sloop
        ld a, (RAM + 6)         ; every 16 loops the next R1 of the list
        and 0x0F
        jr nz, main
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
        jp main

; Graphics I, name table 0x3800, colours 0x2000, patterns 0x0000, sprite attributes 0x3B00, patterns 0x1800.
regs:   db 0x00, 0xE3, 0x0E, 0x80, 0x00, 0x76, 0x03, 0x04
; R1: 16x16 magnified, 8x8, text, display off, no interrupt output, multicolour, 16x16, 8x8 magnified.
r1s:    db 0xE3, 0xE0, 0xF0, 0xA3, 0xC2, 0xE8, 0xE2, 0xE1
