; tmssprwrite.asm -- data-port writes into the sprite tables while the sprites are searched and fetched, with a
; status read after every write: whether a write reaches video memory before or after the search and fetch slots
; around it changes the fifth-sprite number and the collision flag the program reads. Assembled by the tests with
; pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ SLOTS=0 tmssprwrite.asm out.bin
; RAM: the machine's RAM; VD, VC: the data and control ports; SLOTS=1 puts page 3 on the RAM slot first (MSX).
; Interrupts stay off. RAM+6 counts the loops, RAM+8 folds in every status read, RAM+9 ORs them.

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
        ld hl, 0x7B00           ; 32 sprites: Y = 7 x j, X = 8 x j, pattern 0, white
        out (c), l
        out (c), h
        ld b, 32
        xor a
        ld d, a
sat:    out (VD), a
        ld e, a
        ld a, d
        out (VD), a
        add a, 8
        ld d, a
        xor a
        out (VD), a
        ld a, 15
        out (VD), a
        ld a, e
        add a, 7
        djnz sat

; Even loops: a new Y for sprite (count / 2) mod 32 (the sprites on a line change, with the fifth sprite);
; odd loops: a burst of 16 bytes, mostly 0, into sprite pattern 0, which every sprite draws (the collisions
; change). A status read after every write.
main:   ld a, (RAM + 8)
        ld d, a
        ld a, (RAM + 9)
        ld e, a
        ld a, (RAM + 6)
        inc a
        ld (RAM + 6), a
        rrca
        jr c, patt
        and 0x1F                ; the Y byte of sprite (count / 2) mod 32: 0x3B00 + 4n
        add a, a
        add a, a
        out (c), a
        ld a, 0x7B
        out (c), a
        ld a, (RAM + 6)
        ld b, a
        add a, a
        add a, b                ; Y = 3 x count (0xD0 at times: the list ends there)
        out (VD), a
        call status
        jr done
patt:   and 0x10                ; the pattern's first or second half: 0x1800 or 0x1810
        out (c), a
        ld a, 0x58
        out (c), a
        ld a, (RAM + 6)
        ld b, 16
ploop:  ld h, a
        and 0x03
        ld a, 0
        jr nz, pbyte
        ld a, h
pbyte:  out (VD), a             ; every fourth value of the sequence as itself, the rest 0
        call status
        ld a, h
        add a, 37
        djnz ploop
done:   ld a, d
        ld (RAM + 8), a
        ld a, e
        ld (RAM + 9), a
        jr main

; Reads the status into the fold (D) and the OR (E).
status: in a, (c)
        ld l, a
        or e
        ld e, a
        ld a, d
        rlca
        xor l
        ld d, a
        ret

; Graphics I, names 0x3800, colours 0x2000, patterns 0x0000, sprite attributes 0x3B00, sprite patterns 0x1800,
; 16x16 magnified sprites (32 lines tall: several on every line), display on, no interrupt output.
regs:   db 0x00, 0xC3, 0x0E, 0x80, 0x00, 0x76, 0x03, 0x04
