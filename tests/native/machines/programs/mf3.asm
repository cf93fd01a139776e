; Stand-in Multiface 3 firmware (mfstandin.asm).
KIND    equ 3
RELEASE equ 3Fh
PAGEOUT equ 0BFh
        include "mfstandin.asm"
