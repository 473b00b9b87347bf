; TICKS.COM: writes the BIOS tick count (0040:006Ch) as eight hex digits and a line end, for
; the tests to measure a run in the PC's own ticks.
        cpu     386
        bits    16
        org     0x100
        push    0x40
        pop     es
        mov     eax, [es:0x6C]
        mov     di, line + 7
        mov     cx, 8
.digit: mov     bl, al
        and     bx, 15
        mov     dl, [digits + bx]
        mov     [di], dl
        dec     di
        shr     eax, 4
        loop    .digit
        mov     ah, 0x40
        mov     bx, 1
        mov     cx, 10
        mov     dx, line
        int     0x21
        mov     ax, 0x4C00
        int     0x21
digits: db      "0123456789abcdef"
line:   db      "00000000", 13, 10
