; smssound.asm -- writes the Master System's sound chips at changing intervals for the audio loop tests: PSG
; latch and data bytes, the FM unit's register and data ports and its audio control (ports 0xF0-0xF2, ignored
; by the models without it), with VRAM writes, a mode-4 picture with a sprite, line interrupts every 7 lines
; and the frame interrupt between them. The handler acknowledges through the status port. Assembled by the
; tests with pasmo:
;   pasmo smssound.asm out.bin

        org 0
        di
        im 1
        ld sp, 0xDFF0
        jp start

        org 0x38
        push af
        in a, (0xBF)
        pop af
        ei
        reti

        org 0x66
        retn

regs:   db 0x16, 0x80       ; mode 4, line interrupts
        db 0xE0, 0x81       ; display, frame interrupt
        db 0xFF, 0x82       ; name table at 0x3800
        db 0x7F, 0x85       ; sprite table at 0x3F00
        db 0x06, 0x8A       ; line counter reload
        db 0x00, 0x7F       ; VRAM 0x3F00: the first sprite's y, then the table's end
sat:    db 0x40, 0xD0
regsEnd:

start:  ld hl, regs
        ld b, sat - regs
        ld c, 0xBF
        otir
        ld b, regsEnd - sat
        ld c, 0xBE
        otir
        ld a, 0x03              ; FM and PSG on
        out (0xF2), a
        ld a, 0x00              ; VRAM writes from 0x0000 (the sprite's tiles)
        out (0xBF), a
        ld a, 0x40
        out (0xBF), a
        ei
        ld hl, 0x1234
loop:   inc hl
        ld a, l
        out (0xBE), a
        and 0x70                ; a PSG register's latch byte, then a data byte
        or 0x80
        out (0x7F), a
        ld a, h
        and 0x3F
        out (0x7F), a
        ld a, l                 ; an FM register (0x10-0x17 F-numbers, 0x20-0x27 key and block, 0x30 volume)
        and 0x37
        out (0xF0), a
        ld a, h
        out (0xF1), a
        ld a, l
        and 0x1F
        jr nz, same
        ld a, h                 ; now and then the audio control: FM only, both, PSG only
        and 3
        out (0xF2), a
same:   ld b, l
wait:   djnz wait
        jr loop
