; Stand-in Multiface One firmware (mfstandin.asm).
KIND    equ 1
RELEASE equ 1Fh
PAGEOUT equ 1Fh
        include "mfstandin.asm"
