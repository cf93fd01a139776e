; tmssound.asm -- writes the sound chip at changing intervals, with video-chip traffic and the frame interrupt
; between them, for the audio loop tests. Assembled by the tests with pasmo:
;   pasmo --equ RAM=0xC000 --equ VD=0xBE --equ VC=0xBF --equ PSG=0x7F --equ AY=0 --equ SLOTS=0 tmssound.asm out.bin
; PSG: the SN76489's port (AY=0); AY=1: the AY-3-8910 at ports 0xA0/0xA1 and the key click on port 0xAA (MSX).
; SLOTS=1 puts page 3 on the RAM slot first (MSX). The frame interrupt (INT, or NMI on the ColecoVision) reads
; the status and returns.

        org 0
        di
        im 1
if SLOTS = 1
        ld a, 0xA0
        out (0xA8), a
endif
        ld sp, RAM + 0x400
        jp start

        ds 0x38 - $, 0
        push af                 ; INT
        in a, (VC)
        pop af
        ei
        reti

        ds 0x66 - $, 0
        push af                 ; NMI
        in a, (VC)
        pop af
        retn

start:  ld a, 0xE0              ; R1: display on, frame interrupt
        out (VC), a
        ld a, 0x81
        out (VC), a
if AY = 1
        ld a, 7                 ; tones on, noise off, port B output
        out (0xA0), a
        ld a, 0xB8
        out (0xA1), a
endif
        ei
        ld hl, 0x1234
loop:   inc hl
        ld a, l
        out (VD), a
if AY = 1
        and 7                   ; a tone register and the volume of channel A
        out (0xA0), a
        ld a, h
        out (0xA1), a
        ld a, 8
        out (0xA0), a
        ld a, l
        and 15
        out (0xA1), a
        ld a, l                 ; the key click with the low bits
        out (0xAA), a
else
        and 0x70                ; a register's latch byte, then a data byte
        or 0x80
        out (PSG), a
        ld a, h
        and 0x3F
        out (PSG), a
endif
        ld b, l
wait:   djnz wait
        jr loop
