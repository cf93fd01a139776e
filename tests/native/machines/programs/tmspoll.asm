; tmspoll.asm -- the status port read in a tight loop, as a program waiting for the frame flag does, while six
; sprites move over the lines (five on some lines, some meeting), with a data read, a write into the sprite
; attributes and a write elsewhere between the reads, and the mode switched every few frames (16x16 sprites,
; 8x8 magnified, text, display off). What each read returns depends on the dot it falls on. Assembled by the
; tests with pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0 tmspoll.asm out.bin
; RAM: the machine's RAM; VD, VC: the data and control ports; SLOTS=1 puts page 3 on the RAM slot first (MSX).
; Interrupts stay off. RAM+6 counts the frames seen, RAM+8 folds in every status read, RAM+9 ORs them, RAM+10
; counts the reads.

        org 0
        di
if SLOTS = 1
        ld a, 0xA0
        out (0xA8), a
endif
        ld sp, RAM + 0x400
        ld hl, regs             ; registers 0-7
        ld b, 0x80
rloop:  ld a, (hl)
        out (VC), a
        ld a, b
        out (VC), a
        inc hl
        inc b
        ld a, b
        cp 0x88
        jr nz, rloop
        ld c, VC
        ld hl, 0x5800           ; sprite pattern 0 at 0x1800: 32 bytes of 0xFF
        out (c), l
        out (c), h
        ld b, 32
        ld a, 0xFF
pfill:  out (VD), a
        djnz pfill
        ld hl, 0x7B00           ; the sprite attributes
        out (c), l
        out (c), h
        ld hl, sprites
        ld b, sprend - sprites
sfill:  ld a, (hl)
        out (VD), a
        inc hl
        djnz sfill
        ld de, 0

; Polls until the frame flag is seen, then moves sprite (frame mod 6) and every eighth frame takes the next R1.
main:   call poll
        ld a, (RAM + 6)
        inc a
        ld (RAM + 6), a
        ld b, a
        and 7
        jr nz, move
        ld a, b                 ; R1 = r1s[(frame / 8) mod 4]
        rrca
        rrca
        rrca
        and 3
        ld hl, r1s
        add a, l
        ld l, a
        ld a, (hl)
        out (c), a
        ld a, 0x81
        out (c), a
move:   ld a, b                 ; sprite (frame mod 8) & 3 + 1: Y = 5 x frame
        and 3
        inc a
        add a, a
        add a, a
        out (c), a
        ld a, 0x7B
        out (c), a
        ld a, b
        add a, a
        add a, a
        add a, b
        out (VD), a
        jr main

; Status reads until bit 7: after each the fold (D) and the OR (E) in RAM; every 16th read a data read at 0x0100
; (the pattern table) and a write at 0x0200, every 64th a write to sprite 0's X.
poll:   in a, (c)
        ld (RAM + 11), a
        ld l, a
        or e
        ld e, a
        ld a, d
        rlca
        xor l
        ld d, a
        ld (RAM + 8), a
        ld a, e
        ld (RAM + 9), a
        ld hl, RAM + 10
        inc (hl)
        ld a, (hl)
        and 15
        jr nz, next
        out (c), a              ; (a = 0)
        ld a, 0x01
        out (c), a
        in a, (VD)
        ld a, (hl)
        out (c), a
        ld a, 0x42
        out (c), a
        ld a, (hl)
        out (VD), a
        and 63
        jr nz, next
        ld a, 0x01
        out (c), a
        ld a, 0x7B
        out (c), a
        ld a, (hl)
        out (VD), a
next:   ld a, (RAM + 11)        ; the frame flag read
        rlca
        jr nc, poll
        ret

; Graphics I, names 0x3800, colours 0x2000, patterns 0x0000, sprite attributes 0x3B00, sprite patterns 0x1800,
; 16x16 sprites, display on, no interrupt output.
regs:   db 0x00, 0xC2, 0x0E, 0x80, 0x00, 0x76, 0x03, 0x04
; R1: 16x16, 8x8 magnified, text, display off.
r1s:    db 0xC2, 0xC1, 0xD0, 0x82
; Six sprites (Y, X, name, colour): five on lines 40-55, two of them meeting, one further down; then the end.
sprites:
        db 39, 10, 0, 15
        db 41, 20, 0, 1
        db 43, 70, 0, 2
        db 45, 100, 0, 3
        db 47, 130, 0, 4
        db 99, 160, 0, 5
        db 0xD0
sprend:
