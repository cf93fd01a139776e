; A stand-in Multiface firmware (8 KB ROM image), included by mf1.asm, mf128.asm and mf3.asm, which set
; RELEASE (the port whose write releases the NMI line) and PAGEOUT (the port whose read pages the interface out).
; 0000: the marker bytes "MF" and the kind.
; 0066: the NMI entry: the program's SP and registers go to the interface RAM (2000h on), the RAM's byte 2002h
;       becomes A5h and 2003h counts the entries; the attributes are saved at 2100h and painted with the marker
;       colour (68h: bright, cyan paper, black ink); then it waits for every key to be released and for a key
;       (any half-row), puts the attributes back, releases the NMI line and leaves through a trampoline it
;       writes below the program's stack: IN A,(PAGEOUT) (pages out), POP AF, RETN.
        org 0
        db "MF", KIND

        org 66h
nmi:    ld (2000h),sp
        ld sp,4000h
        push af
        push bc
        push de
        push hl
        ld a,0A5h
        ld (2002h),a
        ld hl,2003h
        inc (hl)
        ld hl,5800h
        ld de,2100h
        ld bc,768
        ldir
        ld hl,5800h
        ld de,5801h
        ld bc,767
        ld (hl),68h
        ldir
free:   xor a
        in a,(0FEh)
        and 1Fh
        cp 1Fh
        jr nz,free
wait:   xor a
        in a,(0FEh)
        and 1Fh
        cp 1Fh
        jr z,wait
        ld hl,2100h
        ld de,5800h
        ld bc,768
        ldir
        out (RELEASE),a
        ; the trampoline at SP0-9: IN A,(PAGEOUT) / POP AF / RETN; its address at SP0-4; AF at SP0-2
        ld hl,(2000h)
        ld de,-9
        add hl,de
        ex de,hl
        ld hl,tramp
        ld bc,5
        ldir
        ld hl,(2000h)
        dec hl
        dec hl
        dec hl
        dec hl
        ld (2004h),hl
        ld de,-5
        add hl,de
        ld (2006h),hl
        ld hl,(2004h)
        ld de,(2006h)
        ld (hl),e
        inc hl
        ld (hl),d
        inc hl
        ld bc,(3FFEh)   ; the program's AF (pushed first)
        ld (hl),c
        inc hl
        ld (hl),b
        pop hl
        pop de
        pop bc
        pop af
        ld sp,(2004h)
        ret

tramp:  in a,(PAGEOUT)
        pop af
        retn

        org 1FFFh
        db 0
