; smspoll.asm -- a Master System program whose main loop waits for the same lines every round, as a game's does
; once a frame: mode 4 with eight sprites over lines 0x20-0x3F and the frame interrupt on (line interrupts too
; with LINES set). One round waits for line 0xB0 by reading the V counter twice until two reads agree, for line
; 0x30 by one read against C, then for line 0x50 or 0x60 in a poll copied to work RAM whose compared count is
; its own immediate byte, flipped after each wait; R goes to a log after each wait. The interrupt handler
; acknowledges through the status port, counts, and logs the V counter and where it interrupted. Assembled by
; the tests with pasmo:
;   pasmo [--equ LINES=1] smspoll.asm out.bin

rounds  equ 0xC000          ; main-loop rounds
ticks   equ 0xC002          ; interrupts taken
logp    equ 0xC004          ; next entry of the interrupts' log
rlogp   equ 0xC006          ; next entry of the waits' log
log     equ 0xC100          ; V counter and return address (low byte) per interrupt, 128 entries
rlog    equ 0xC200          ; R after each wait, 256 entries
ramwait equ 0xC800          ; the poll in work RAM

        if defined LINES
r0      equ 0x14            ; mode 4, line interrupts
        else
r0      equ 0x04            ; mode 4
        endif

        org 0
        di
        im 1
        ld sp, 0xDFF0
        jp start

        org 0x38
        jp irq

        org 0x66
        retn

regs:   db r0, 0x80
        db 0xE2, 0x81       ; display, frame interrupt, 8x16 sprites
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x77, 0x85       ; sprite table at 0x3B00
        db 0x00, 0x86       ; sprite patterns at 0x0000
        db 0x1F, 0x8A       ; a line interrupt every 32 lines (with LINES)
regs_end:

ys:     db 0x20, 0x22, 0x24, 0x26, 0x28, 0x2A, 0x2C, 0x2E, 0xD0
ys_end:

poll:   in a, (0x7E)        ; copied to ramwait: the count compared is the CP's own byte (ramwait + 3)
        cp 0x50
        jr nz, poll
        ret
poll_end:

start:  ld hl, regs
        ld b, regs_end - regs
        ld c, 0xBF
        otir
        ld a, 0x00          ; the sprite table's y bytes
        out (0xBF), a
        ld a, 0x7B
        out (0xBF), a
        ld hl, ys
        ld b, ys_end - ys
        ld c, 0xBE
        otir
        ld hl, poll
        ld de, ramwait
        ld bc, poll_end - poll
        ldir
        ld hl, log
        ld (logp), hl
        ld hl, rlog
        ld (rlogp), hl
        ei

main:   ld c, 0xB0
        call vwait
        call logr
        ld c, 0x30
        call vone
        call logr
        call ramwait
        call logr
        ld a, (ramwait + 3) ; 0x50 and 0x60 in turn
        xor 0x30
        ld (ramwait + 3), a
        ld hl, (rounds)
        inc hl
        ld (rounds), hl
        jr main

logr:   ld a, r
        ld hl, (rlogp)
        ld (hl), a
        inc l
        ld (rlogp), hl
        ret

vwait:  in a, (0x7E)        ; two reads that agree, then the count
        ld b, a
vagain: in a, (0x7E)
        cp b
        jp nz, vagain - 1   ; (the LD B,A before: read again)
        cp c
        jp nz, vwait
        ret

vone:   in a, (0x7E)
        cp c
        jr nz, vone
        ret

irq:    push af
        push hl
        push de
        in a, (0xBF)
        ld hl, 6            ; the return address
        add hl, sp
        ld e, (hl)
        ld hl, (logp)
        in a, (0x7E)
        ld (hl), a
        inc l
        ld (hl), e
        inc l
        ld (logp), hl
        ld a, (ticks)
        inc a
        ld (ticks), a
        pop de
        pop hl
        pop af
        ei
        ret
