    di              ;#8000 #f3 
    xor a           ;#8001 #af 
    ld de,#ffff     ;#8002 #11 #ff #ff 
    jp #11cb        ;#8005 #c3 #cb #11 
    set 0,(ix+5)    ;#8008 #dd #cb #05 #c6 
    jr #800c        ;#800c #18 #fe 
    ldir            ;#800e #ed #b0 