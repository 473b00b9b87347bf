; SHOT.COM: writes what the VGA shows in mode 13h to SHOT.BIN: the 64000 bytes of video memory
; at A000:0000, then the DAC's 256 entries as read back through ports 3C7h and 3C9h (768 bytes
; of 6 bits each), for the tests to hold a picture left on screen against the native one.
        bits    16
        org     0x100
        mov     ah, 0x3C                ; create SHOT.BIN
        xor     cx, cx
        mov     dx, name
        int     0x21
        jc      .fail
        mov     bx, ax
        ; The DAC first into our buffer, then the video memory straight from its segment.
        mov     dx, 0x3C7
        xor     al, al
        out     dx, al
        mov     dx, 0x3C9
        mov     di, dac
        mov     cx, 768
.dac:   in      al, dx
        stosb
        loop    .dac
        push    ds
        mov     ax, 0xA000
        mov     ds, ax
        mov     ah, 0x40
        xor     dx, dx
        mov     cx, 64000
        int     0x21
        pop     ds
        jc      .fail
        mov     ah, 0x40
        mov     dx, dac
        mov     cx, 768
        int     0x21
        jc      .fail
        mov     ah, 0x3E
        int     0x21
        mov     ax, 0x4C00
        int     0x21
.fail:  mov     ax, 0x4C01
        int     0x21
name:   db      "SHOT.BIN", 0
dac:
