; The Kempston mouse as a cursor: every frame (HALT) the attribute cell under the mouse (column X / 8, row
; (255 - Y) / 8, the last row for anything below) turns red paper; the cell it left goes back to 38h.
        org 8000h
        di
        im 1
        ei
loop:   halt
        ld hl,(prev)
        ld (hl),38h
        ld bc,0FBDFh
        in a,(c)
        rrca
        rrca
        rrca
        and 1Fh
        ld e,a
        ld bc,0FFDFh
        in a,(c)
        cpl
        rrca
        rrca
        rrca
        and 1Fh
        cp 24
        jr c,inrange
        ld a,23
inrange: ld l,a
        ld h,0
        add hl,hl
        add hl,hl
        add hl,hl
        add hl,hl
        add hl,hl
        ld d,0
        add hl,de
        ld de,5800h
        add hl,de
        ld (hl),10h
        ld (prev),hl
        jr loop
prev:   dw 5800h
