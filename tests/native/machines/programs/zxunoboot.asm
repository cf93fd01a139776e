; A ZX-Uno boot ROM for the tests: reads 16 KB of the flash from offset 0 into RAM pages 16-17 (mastermapper 8 at
; C000), then a stub in RAM leaves boot mode (ROM 0 = pages 16-17 at 0000) and jumps to 0.
        org 0
        di
        ld sp,0bff0h
        ld bc,0fc3bh
        ld a,1
        out (c),a
        inc b
        ld a,8
        out (c),a               ; mastermapper 8
        dec b
        ld a,3
        out (c),a
        inc b
        ld a,1
        out (c),a
        xor a
        out (c),a               ; flash CS high, then low
        dec b
        ld a,2
        out (c),a
        inc b
        ld a,3
        out (c),a
        xor a
        out (c),a
        out (c),a
        out (c),a               ; READ 000000
        in a,(c)
        ld hl,0c000h
        ld de,4000h
copy:   in a,(c)
        ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,copy
        dec b
        ld a,3
        out (c),a
        inc b
        ld a,1
        out (c),a               ; CS high
        ld hl,stub
        ld de,8000h
        ld bc,stubend-stub
        ldir
        jp 8000h
stub:   ld bc,0fc3bh
        xor a
        out (c),a
        inc b
        out (c),a
        jp 0
stubend:
