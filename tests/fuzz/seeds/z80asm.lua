-- Seeds of the assembler target: sources with sections, labels, expressions, conditionals, data and the
-- directives that include files, align, print and deploy. Writes into arg[1].
local fuzz = dofile(arg[0]:gsub("seeds/[^/]*$", "fuzz.lua"))
fuzz.writeSeeds(assert(arg[1], "usage: z80asm.lua FOLDER"), {
  ["1.asm"] = "  org #8000\nstart:\n  ld hl,message\n  ld b,10\nloop:\n  ld a,(hl)\n  inc hl\n  djnz loop\n  ret\n"
    .. "message:\n  db 'Hello',13,0\n",
  ["2.asm"] = "value equ 3*4+1\n  org 0\n  ld a,value\n  ld (ix+5),a\n  bit 7,(iy-2)\n  jr nz,$-4\n  ds 4,#ff\n"
    .. "  dw value,start\nstart: halt\n",
  ["3.asm"] = "  if 1\n  nop\n  else\n  halt\n  endif\n  im 2\n  ex af,af'\n  out (c),a\n  in a,(#fe)\n",
  ["4.asm"] = '  org #8000,code\n  include "inc.asm"\n  readbin "data.bin"\n  align 16\n  dl #12345678\n'
    .. '  section buf,8\n  deploy code,buf,2,4,0\n  deploy code,buf\n  run included\n',
  ["5.asm"] = '  org 0\n  if undefined\n  db 1\n  elseif 1\n  db 2\n  else\n  db 3\n  else\n  db 4\n  endif\n'
    .. '  print red,"%d %s\\n",1+2,"x"\n  error "stop %d",3\n',
  ["6.asm"] = '  org #fff0\n  ds 8,$aa\n  db "long string past the end",0\n  incbin "data.bin"\n  align 256\n',
})
