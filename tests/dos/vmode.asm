; VMODE.COM: ends with the BIOS's current video mode as its exit status, for the tests to
; see what a program left on screen (IF ERRORLEVEL).
        bits    16
        org     0x100
        mov     ah, 0x0F
        int     0x10
        and     al, 0x7F
        mov     ah, 0x4C
        int     0x21
