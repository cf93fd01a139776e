; smsevent.asm -- finds the H count at which a Master System video event shows, as a timing test does: once a
; frame it reads PORT twice, WIN NOPs apart (the first status read clears the flags), latches the H counter
; through TH right after the second read, and stores the latched count, the second read and the first from
; 0xC000 on, three bytes a round, ROUNDS rounds. A round lasts a frame and one clock, so the second read comes one
; clock later in each: the first round whose second read differs from its first (the V counter) or shows the
; flag (the status) read just after the event, and its latched count is the one the event shows at. Mode 4 with
; the display on, nine sprites on lines 50-57 (the overflow flag), no interrupts. Assembled by the tests with
; pasmo:
;   pasmo --equ PORT=0x7E --equ LINE=0x40 --equ LEAD=12 --equ WIN=4 --equ ROUNDS=100 --equ COUNT=2482
;         --equ NOPS=1 --equ EXTRA=0 smsevent.asm out.bin
; The program waits for V count LINE, LEAD NOPs, then the rounds; a round is 167 + 4 WIN + 24 COUNT + 4 NOPS +
; EXTRA clocks (EXTRA 0, 5, 6 or 7).

left    equ 0xDF00          ; rounds left

        org 0
        di
        im 1
        ld sp, 0xDFF0
        ld hl, regs
        ld b, regs_end - regs
        ld c, 0xBF
        otir
        ld hl, ys           ; the sprite table's y bytes from 0x3F00
        ld b, ys_end - ys
        ld c, 0xBE
        otir
        ld a, ROUNDS
        ld (left), a
        ld hl, 0xC000
wait:   in a, (0x7E)
        cp LINE
        jr nz, wait
        rept LEAD
        nop
        endm
round:  xor a               ; 4
        out (0x3F), a       ; 11: TH an output at level 0
        ld bc, 0x203F       ; 10
        in a, (PORT)        ; 11: first read
        ld e, a             ; 4
        rept WIN
        nop
        endm
        in a, (PORT)        ; 11: second read
        out (c), b          ; 12: TH to 1 latches the H counter
        ld d, a             ; 4
        in a, (0x7F)        ; 11
        ld (hl), a          ; 7
        inc hl              ; 6
        ld (hl), d          ; 7
        inc hl              ; 6
        ld (hl), e          ; 7
        inc hl              ; 6
        ld de, COUNT        ; 10
delay:  dec de              ; 6
        ld a, d             ; 4
        or e                ; 4
        jp nz, delay        ; 10
        rept NOPS
        nop
        endm
        if EXTRA = 5
        ret nz              ; 5 (Z is set)
        endif
        if EXTRA = 6
        inc de              ; 6
        endif
        if EXTRA = 7
        ld a, 0             ; 7
        endif
        ld a, (left)        ; 13
        dec a               ; 4
        ld (left), a        ; 13
        jp nz, round        ; 10
done:   jr done

regs:   db 0x04, 0x80       ; mode 4
        db 0x40, 0x81       ; display on, 8x8 sprites, no frame interrupt
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x7F, 0x85       ; sprite table at 0x3F00
        db 0xFB, 0x86       ; sprite patterns at 0x0000
        db 0xFF, 0x8A       ; no line interrupts
        db 0x00, 0x7F       ; the sprite table's address, to write
regs_end:

ys:     db 49, 49, 49, 49, 49, 49, 49, 49, 49, 0xD0
ys_end:
