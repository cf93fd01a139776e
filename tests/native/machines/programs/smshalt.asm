; smshalt.asm -- a Master System program that waits for its interrupts: mode 4 with sprites, line interrupts
; every LINE + 1 lines and the frame interrupt. The main loop halts; every eighth interrupt it spins on a
; "jr $" instead (with interrupts on), and every 32nd it polls the V counter through sixteen lines with
; interrupts off (every other time counting its reads in RAM). The handler acknowledges through the status port, logs the status and the V counter
; in RAM, moves the sprites by writing the sprite table and a colour, and takes the spin's return address back
; to the main loop. Assembled by the tests with pasmo:
;   pasmo --equ LINE=23 --equ R0=0x14 --equ R1=0xE2 smshalt.asm out.bin

count   equ 0xC000          ; interrupts taken
logp    equ 0xC002          ; next log entry
reads   equ 0xC004          ; V-counter reads of the counting poll
log     equ 0xC100          ; status and V counter per interrupt, 256 entries

        org 0
        di
        im 1
        ld sp, 0xDFF0
        jp start

        org 0x38
        jp irq

        org 0x66
        retn

regs:   db R0, 0x80         ; 0x14: mode 4, line interrupts (0x16 with R1 = 0xF2: the 224-line mode)
        db R1, 0x81         ; 0xE2: display, frame interrupt, 8x16 sprites
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x77, 0x85       ; sprite table at 0x3B00
        db 0x00, 0x86       ; sprite patterns at 0x0000
        db 0x00, 0x88       ; no scroll
        db LINE, 0x8A       ; line counter
        db 0x00, 0x7B       ; address 0x3B00, write
regs_end:

start:  ld hl, regs
        ld b, regs_end - regs
        ld c, 0xBF
        otir
        ; sprite table: twelve sprites on one band (nine per line overflow), then the end mark
        ld b, 12
        ld a, 40
sat:    out (0xBE), a
        add a, 3
        djnz sat
        ld a, 0xD0
        out (0xBE), a
        ; x and pattern of each
        ld a, 0x80
        out (0xBF), a
        ld a, 0x7B
        out (0xBF), a
        ld b, 24
        ld a, 8
satx:   out (0xBE), a
        add a, 13
        djnz satx
        ; some pattern bytes
        xor a
        out (0xBF), a
        ld a, 0x40
        out (0xBF), a
        ld b, 0
pat:    ld a, b
        out (0xBE), a
        djnz pat
        ld hl, log
        ld (logp), hl
        ei

main:   halt
        ld a, (count)
        and 31
        jr z, poll
        and 7
        jr nz, main
        ei
spin:   jr spin             ; left by the handler

poll:   di                  ; sixteen V-counter changes with interrupts off (the line request stays up)
        ld c, 16
        ld hl, reads
        ld a, (count)
        and 32
        jr nz, pollc
        in a, (0x7E)
        ld b, a
wait:   in a, (0x7E)
        cp b
        jr z, wait
        ld b, a
        dec c
        jr nz, wait
        jr polled
pollc:  in a, (0x7E)        ; every other time the same, counting its reads in RAM
        ld b, a
waitc:  inc (hl)
        in a, (0x7E)
        cp b
        jr z, waitc
        ld b, a
        dec c
        jr nz, waitc
polled: ld hl, count
        inc (hl)
        ei
        jr main

irq:    push af
        push hl
        push bc
        in a, (0xBF)
        and 0xDF            ; (the collision bit: warp has no pixels to collide)
        ld hl, (logp)
        ld (hl), a
        inc l
        in a, (0x7E)
        ld (hl), a
        inc l
        ld (logp), hl
        ld hl, count
        inc (hl)
        ld b, (hl)
        ; sprite y of sprite (count mod 16) = V counter, and a colour
        ld a, b
        and 15
        out (0xBF), a
        ld a, 0x7B
        out (0xBF), a
        in a, (0x7E)
        out (0xBE), a
        ld a, b
        and 31
        out (0xBF), a
        ld a, 0xC0
        out (0xBF), a
        ld a, b
        out (0xBE), a
        ; out of the spin: the return address becomes the main loop
        ld hl, 6
        add hl, sp
        ld a, (hl)
        cp spin & 0xFF
        jr nz, done
        ld (hl), main & 0xFF
        inc hl
        ld (hl), main >> 8
done:   pop bc
        pop hl
        pop af
        ei
        ret
