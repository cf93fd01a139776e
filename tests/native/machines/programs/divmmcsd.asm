; The SD card of DivMMC slot 0 through ports E7 and EB: CMD0, CMD8, CMD55/ACMD41, CMD58, CMD17 of sector 0 into
; 9000-91FF, then CMD24 of 9400-95FF to sector 1. Results: 8F00 CMD0, 8F01 CMD8, 8F02 ACMD41, 8F03 CMD58,
; 8F04 CMD17, 8F05 CMD24, 8F06 the data response, 8F07 = 77h when done.
        org 8000h
start:  di
        ld a,0FFh
        out (0E7h),a            ; both cards deselected
        ld b,10
clocks: ld a,0FFh
        out (0EBh),a
        djnz clocks
        ld a,0FEh
        out (0E7h),a            ; card 0 selected
        ld hl,cmd0
        call cmd
        ld (8F00h),a
        ld hl,cmd8
        call cmd
        ld (8F01h),a
        ld b,5
        call skip
        ld c,20
acmd:   ld hl,cmd55
        call cmd
        ld hl,acmd41
        call cmd
        ld (8F02h),a
        or a
        jr z,ready
        dec c
        jr nz,acmd
ready:  ld hl,cmd58
        call cmd
        ld (8F03h),a
        ld b,4
        call skip
        ld hl,cmd17
        call cmd
        ld (8F04h),a
token:  in a,(0EBh)
        cp 0FEh
        jr nz,token
        ld hl,9000h
        ld de,512
read:   in a,(0EBh)
        ld (hl),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,read
        ld b,2
        call skip               ; CRC
        ld hl,cmd24
        call cmd
        ld (8F05h),a
        ld a,0FFh
        out (0EBh),a
        ld a,0FEh
        out (0EBh),a            ; start token
        ld hl,9400h
        ld de,512
write:  ld a,(hl)
        out (0EBh),a
        inc hl
        dec de
        ld a,d
        or e
        jr nz,write
        ld a,0FFh
        out (0EBh),a
        out (0EBh),a            ; CRC
        in a,(0EBh)
        ld (8F06h),a
busy:   in a,(0EBh)
        or a
        jr z,busy
        ld a,0FFh
        out (0E7h),a
        ld a,77h
        ld (8F07h),a
        jr $

; Sends the 6-byte command at HL, then reads until a byte with bit 7 clear (at most 16 reads): that byte in A.
cmd:    ld b,6
send:   ld a,(hl)
        out (0EBh),a
        inc hl
        djnz send
        ld b,16
resp:   in a,(0EBh)
        bit 7,a
        ret z
        djnz resp
        ret

; Reads B bytes.
skip:   in a,(0EBh)
        djnz skip
        ret

cmd0:   db 40h,0,0,0,0,95h
cmd8:   db 48h,0,0,1,0AAh,87h
cmd55:  db 77h,0,0,0,0,65h
acmd41: db 69h,40h,0,0,0,77h
cmd58:  db 7Ah,0,0,0,0,0FDh
cmd17:  db 51h,0,0,0,0,0FFh
cmd24:  db 58h,0,0,2,0,0FFh
