; Stand-in Multiface 128 firmware (mfstandin.asm).
KIND    equ 128
RELEASE equ 3Fh
PAGEOUT equ 3Fh
        include "mfstandin.asm"
