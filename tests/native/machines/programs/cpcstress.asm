; cpcstress.asm -- keeps the CPC's video side busy for the warp tests: an interrupt handler that reads the VSYNC on
; PPI port B and rewrites CRTC registers mid-frame (HSYNC position and width, start address, vertical adjust,
; VSYNC position), pen and border colours and the screen mode (with the interrupt counter's reset now and then);
; a main loop that waits for the VSYNC, reads the CRTC's status and register ports, copies over the screen and
; halts until the next interrupt. Runs from the lower ROM; RAM at 4000h holds its counts:
;   4000h interrupts, 4001h interrupts taken during a VSYNC, 4002h VSYNCs the main loop saw,
;   4003h/4004h the last CRTC status and register reads.
; Assembled by the tests with pasmo: pasmo cpcstress.asm out.bin

        org 0
        di
        im 1
        ld bc, 0xF782           ; PPI: port B in (VSYNC), A and C out
        out (c), c
        ld sp, 0x8000
        jp start

        ds 0x38 - $, 0
        push af                 ; INT
        push bc
        push hl
        ld hl, 0x4000
        inc (hl)
        ld b, 0xF5
        in a, (c)               ; bit 0: VSYNC
        rra
        jr nc, novsync
        inc hl
        inc (hl)
novsync:
        ld a, (0x4000)
        ld h, a
        ld bc, 0xBC02           ; R2 = 45..48
        out (c), c
        inc b
        and 3
        add a, 45
        out (c), a
        dec b
        ld c, 3                 ; R3: HSYNC width 14 or 12, VSYNC width 8
        out (c), c
        inc b
        ld a, h
        and 2
        xor 0x8E
        out (c), a
        dec b
        ld c, 12                ; start address high
        out (c), c
        inc b
        ld a, h
        and 0x33
        out (c), a
        dec b
        ld c, 13                ; start address low
        out (c), c
        inc b
        out (c), h
        dec b
        ld c, 5                 ; vertical adjust 0..7
        out (c), c
        inc b
        ld a, h
        rrca
        rrca
        rrca
        and 7
        out (c), a
        dec b
        ld c, 7                 ; VSYNC at row 30 or 29
        out (c), c
        inc b
        ld a, h
        rrca
        rrca
        rrca
        rrca
        and 1
        xor 30
        out (c), a
        ld b, 0x7F              ; a pen colour, the border every fourth time
        ld a, h
        and 0x13
        out (c), a
        ld a, h
        and 0x1F
        or 0x40
        out (c), a
        ld a, h                 ; mode; every sixteenth time the interrupt counter restarts
        and 0x0F
        ld a, h
        jr nz, keepcount
        and 3
        or 0x98
        jr setmode
keepcount:
        and 3
        or 0x88
setmode:
        out (c), a
        pop hl
        pop bc
        pop af
        ei
        ret

start:
        ei
main:
        ld b, 0xF5
waitv:
        in a, (c)
        rra
        jr nc, waitv
        ld hl, 0x4002
        inc (hl)
        ld b, 0xBE              ; CRTC status
        in a, (c)
        ld (0x4003), a
        ld bc, 0xBC0C           ; CRTC register read (R12)
        out (c), c
        ld b, 0xBF
        in a, (c)
        ld (0x4004), a
        ld hl, 0x4000
        ld de, 0xC000
        ld bc, 0x0300
        ldir
        halt
        jr main
