; smsstress.asm -- keeps a Master System busy for the warp tests, with the instructions whose handling differs
; between whole instructions and steps: mode 4 with line interrupts every LINE + 1 lines and the frame
; interrupt; the main loop writes the colour RAM and VRAM with OTIR, reads VRAM back with INIR, reads the status
; port with INI (a port read that clears the interrupt flags with a memory write after it), runs chains of DD/FD
; prefixes, reads R, latches the H counter through the I/O control port, writes the PSG, polls the V counter,
; halts now and then and toggles the line interrupts through register writes. The handler acknowledges through
; the status port and counts. Assembled by the tests with pasmo:
;   pasmo --equ LINE=5 smsstress.asm out.bin

count   equ 0xC000          ; interrupts taken
rounds  equ 0xC002          ; main loop rounds
logp    equ 0xC004          ; next log entry
buf     equ 0xC100          ; INIR's target, 64 bytes
log     equ 0xC200          ; status, V and H counters and R per round, 256 entries of 4 bytes

        org 0
        di
        im 1
        ld sp, 0xDFF0
        jp start

        org 0x38
        jp irq

        org 0x66
        retn

regs:   db 0x16, 0x80       ; mode 4 (with M2), line interrupts
        db 0xE2, 0x81       ; display, frame interrupt, 8x16 sprites
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x77, 0x85       ; sprite table at 0x3B00
        db 0x00, 0x86       ; sprite patterns at 0x0000
        db LINE, 0x8A       ; line counter reload
regsEnd:

start:  ld hl, regs
        ld b, regsEnd - regs
        ld c, 0xBF
        otir
        ld hl, 0
        ld (count), hl
        ld (rounds), hl
        ld hl, log
        ld (logp), hl
        ei

main:   ld hl, (rounds)         ; the round number into the colour RAM
        inc hl
        ld (rounds), hl
        xor a
        out (0xBF), a
        ld a, 0xC0
        out (0xBF), a
        ld hl, rounds
        ld bc, 0x02BE
        otir
        ld a, 0x00              ; VRAM 0x3B00 (sprite table): 64 bytes from the program
        out (0xBF), a
        ld a, 0x7B
        out (0xBF), a
        ld hl, 0x0100
        ld bc, 0x40BE
        otir
        ld a, 0x00              ; read them back
        out (0xBF), a
        ld a, 0x3B
        out (0xBF), a
        ld hl, buf
        ld bc, 0x40BE
        inir
        ld hl, (logp)           ; the status through INI, the counters, R
        ld c, 0xBF
        ini
        ld a, 0xFF              ; TH high: latches the H counter
        out (0x3F), a
        ld a, 0xF5
        out (0x3F), a
        in a, (0x7F)
        ld (hl), a
        inc hl
        in a, (0x7E)
        ld (hl), a
        inc hl
        db 0xDD, 0xDD, 0xFD     ; a chain of prefixes
        ld a, r
        ld (hl), a
        inc hl
        ld a, h                 ; wrap the log
        and 0x03
        or 0xC2
        ld h, a
        ld (logp), hl
        ld ix, buf
        db 0xFD, 0xDD           ; FD DD then an indexed read
        ld a, (ix + 3)
        add a, (ix + 5)
        ld (ix + 7), a
        set 3, (ix + 9)
        ld iy, buf
        rl (iy + 11)
        ld a, (rounds)          ; the PSG
        and 0x0F
        or 0x90
        out (0x7F), a
        ld a, (rounds)          ; every 16th round: line interrupts off or on again
        and 0x0F
        jr nz, keep
        ld a, (rounds)
        and 0x10
        ld a, 0x14
        jr z, set0
        ld a, 0x06
set0:   out (0xBF), a
        ld a, 0x80
        out (0xBF), a
keep:   ld b, 4                 ; poll the V counter for a change
        in a, (0x7E)
        ld e, a
poll:   in a, (0x7E)
        cp e
        jr nz, moved
        djnz poll
moved:  ld a, (rounds)          ; every 64th round: halt once
        and 0x3F
        jr nz, nohalt
        halt
nohalt: jp main

irq:    push af
        push hl
        in a, (0xBF)
        ld hl, (count)
        inc hl
        ld (count), hl
        pop hl
        pop af
        ei
        ret
