; A cartridge for the MSX board tests, started by the firmware's cartridge search (the "AB" header's INIT at
; BASE + 10h, called with the cartridge's slot in page 1). It puts the same slot in page 2, then runs the table
; at BASE + 100h: per entry a register address (word), a value (byte) and an address to read (word), it stores
; the value, reads the byte and writes it to video memory from 3C00h on. A register address of 0 ends the table.
        org BASE
        db "AB"
        dw init
        dw 0, 0, 0, 0, 0, 0
init:   di
        in a,(0A8h)             ; page 2 from the slot of page 1
        ld b,a
        and 0Ch
        add a,a
        add a,a
        ld c,a
        ld a,b
        and 0CFh
        or c
        out (0A8h),a
        in a,(99h)              ; control port latch reset, then VRAM address 3C00h for writing
        xor a
        out (99h),a
        ld a,3Ch OR 40h
        out (99h),a
        ld hl,BASE + 100h
next:   ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld a,d
        or e
        jr z,done
        ld a,(hl)
        inc hl
        ld (de),a
        ld e,(hl)
        inc hl
        ld d,(hl)
        inc hl
        ld a,(de)
        out (98h),a
        jr next
done:   jr done
