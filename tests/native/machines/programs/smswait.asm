; smswait.asm -- a Master System program that waits as games do between its screen updates: mode 4 with
; sprites and the frame interrupt on. The main loop waits for a line by reading the V counter twice until two
; reads agree and the count is the one it waits for (the line steps through a table, so the wait starts at
; every point of a line), then three lines more while counting its polls in a register, uploads 64 bytes to
; the sprite table and the tiles with OUTI, counts its rounds in RAM, then waits for the frame interrupt by
; polling a flag in RAM that the handler sets ("jp" back while it is clear). The handler acknowledges through the status port, logs the V counter and sets the flag. Assembled
; by the tests with pasmo:
;   pasmo smswait.asm out.bin

rounds  equ 0xC000          ; main-loop rounds
flag    equ 0xC002          ; set by the frame interrupt
next    equ 0xC003          ; index into the line table
logp    equ 0xC004          ; next log entry
polls   equ 0xC006          ; the polls of the last wait with a count
log     equ 0xC100          ; V counter per interrupt, 256 entries

        org 0
        di
        im 1
        ld sp, 0xDFF0
        jp start

        org 0x38
        jp irq

        org 0x66
        retn

regs:   db 0x04, 0x80       ; mode 4
        db 0xE2, 0x81       ; display, frame interrupt, 8x16 sprites
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x77, 0x85       ; sprite table at 0x3B00
        db 0x00, 0x86       ; sprite patterns at 0x0000
        db 0xFF, 0x8A       ; no line interrupts
regs_end:

lines:  db 0x10, 0x60, 0x61, 0xB0, 0x02, 0xC5, 0x80, 0xBF

start:  ld hl, regs
        ld b, regs_end - regs
        ld c, 0xBF
        otir
        ld hl, log
        ld (logp), hl
        ei

main:   ld a, (next)        ; the line to wait for
        inc a
        and 7
        ld (next), a
        ld e, a
        ld d, 0
        ld hl, lines
        add hl, de
        ld c, (hl)
        call vwait
        ld a, c             ; three lines on, with the polls counted
        add a, 3
        ld c, a
        call vpolls
        ld a, d
        ld (polls), a
        ld a, 0x00          ; 64 bytes from the code at 0 to the sprite table (sprites at y 0x00-0x3F)
        out (0xBF), a
        ld a, 0x7B
        out (0xBF), a
        ld hl, 0
        ld b, 64
        ld c, 0xBE
up:     outi
        nop
        nop
        jp nz, up
        ld hl, (rounds)
        inc hl
        ld (rounds), hl
        xor a
        ld (flag), a
fwait:  ld a, (flag)        ; the frame interrupt
        or a
        jp z, fwait
        jr main

vwait:  in a, (0x7E)        ; two reads that agree, then the count
        ld b, a
vagain: in a, (0x7E)
        cp b
        jp nz, vagain - 1   ; (the LD B,A before: read again)
        cp c
        jp nz, vwait
        ret

vpolls: in a, (0x7E)        ; D counts the polls: read before it is written, so each run of the loop changes
        inc d               ; what the next one reads
        cp c
        jp nz, vpolls
        ret

irq:    push af
        push hl
        in a, (0xBF)
        ld hl, (logp)
        in a, (0x7E)
        ld (hl), a
        inc l
        ld (logp), hl
        ld a, 1
        ld (flag), a
        pop hl
        pop af
        ei
        ret
