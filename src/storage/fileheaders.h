/* fileheaders.h -- headers the assembler writes in front of the bytes it saves: the 19-byte header block of a
 * Spectrum tape file and the 128-byte AMSDOS header of a CPC disk file. Both little-endian, packed.
 *
 * The scripts (the assembler's "tapeblock" and "file" directives) fill them in place; no native code uses them. */
#pragma once
#include "lumo/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FFI-BEGIN kvo.interfaces.storage.fileheaders */
#pragma pack(push, 1)
typedef struct kvoZXBlockHeader {
    u8 flag;      /* 0: a header block */
    u8 type;      /* 0 program, 3 code */
    u8 name[10];  /* the file name, space padded */
    u16 length;   /* length of the data block's bytes */
    u16 p1;       /* program: auto-start line (32768 and above: none); code: start address */
    u16 p2;       /* program: program length; code: 32768 */
    u8 sum;       /* exclusive or of the 18 bytes before it */
} kvoZXBlockHeader;

typedef struct kvoAmsdosHeader {
    u8 user;       /* directory user number of the file */
    u8 name[8];    /* name part, as in the directory entry */
    u8 ext[3];     /* extension part */
    u32 e1;
    u8 fblock[2];
    u8 type;       /* 2: binary */
    u16 e2;
    u16 address;   /* load address */
    u8 fblock2;
    u16 length;    /* file length */
    u16 exec;      /* entry address */
    u8 e3[36];
    u16 length2;   /* file length, low 16 bits of the 24-bit length */
    u8 e4;         /* high byte of the 24-bit length */
    u16 crc;       /* sum of bytes 0 to 66, modulo 65536 */
    u8 empty[59];
} kvoAmsdosHeader;
#pragma pack(pop)
/* FFI-END */

#ifdef __cplusplus
}
#endif
