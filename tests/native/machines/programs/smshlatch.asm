; smshlatch.asm -- latches the Master System's H counter at known processor clocks and stores what port 0x7F
; gives from 0xC000 on: 57 samples one line and 4 clocks apart (three counts apart: a whole line of counts),
; then SCAN samples one line and 1 clock apart (a dot or two apart) that cross the counter's jump from 0x93 to
; 0xE9. Interrupts stay off; the program stops in a loop. Assembled by the tests with pasmo:
;   pasmo --equ LEAD=42 --equ GAP=47 --equ SCAN=8 smshlatch.asm out.bin
; LEAD and GAP are NOPs before the first series (with an INC DE) and before the second.

        org 0
        di
        im 1
        ld sp, 0xDFF0
        ld hl, 0xC000
        rept LEAD
        nop
        endm
        inc de
        ld b, 57
line4:  xor a               ; 4: port A TH an output at level 0
        out (0x3F), a       ; 11
        ld a, 0x20          ; 7: level 1
        out (0x3F), a       ; 11: the rising edge latches the count
        in a, (0x7F)        ; 11
        ld (hl), a          ; 7
        inc hl              ; 6
        rept 39
        nop
        endm                ; 156
        inc de              ; 6
        djnz line4          ; 13: 232 clocks a sample
        rept GAP
        nop
        endm
        ld b, SCAN
line1:  xor a               ; 4
        out (0x3F), a       ; 11
        ld a, 0x20          ; 7
        out (0x3F), a       ; 11
        in a, (0x7F)        ; 11
        ld (hl), a          ; 7
        inc hl              ; 6
        rept 38
        nop
        endm                ; 152
        ld a, (hl)          ; 7
        djnz line1          ; 13: 229 clocks a sample
done:   jr done
