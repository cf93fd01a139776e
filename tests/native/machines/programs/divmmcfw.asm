; A stand-in DivMMC firmware (8 KB EEPROM image) with markers at its entry points.
; 0000: the reset fetch comes from the Spectrum ROM (its DI); from 0001 the firmware paints the screen's
;       attributes with its marker colour (magenta paper, white ink, 5Fh) and the bitmap with a stripe, then
;       halts with interrupts off.
; 0008: RST 8 / CALL 8: the opcode there comes from the Spectrum ROM; from 0009 the firmware writes D8h to 8F10
;       and leaves through 1FF8 (a RET there, which unmaps after it).
        org 0
        di
        jp init

        org 8
        nop
        ld a,0D8h
        ld (8F10h),a
        jp 1FF8h

        org 100h
init:   ld hl,5800h
        ld de,5801h
        ld bc,767
        ld (hl),5Fh
        ldir
        ld hl,4000h
        ld de,4001h
        ld bc,6143
        ld (hl),0F0h
        ldir
        ld a,3
        out (0FEh),a
park:   halt
        jr park

        org 1FF8h
        ret
        ds 7,0FFh
