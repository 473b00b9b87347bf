; LEFT.COM: takes every key left in the BIOS keyboard buffer and writes their characters as
; one line (an extended key as '.'), for the tests to see what a program left behind; the
; buffer is empty after it.
        bits    16
        org     0x100
        mov     di, line
.next:  mov     ah, 0x11                ; a key waiting? (ZF set: none)
        int     0x16
        jz      .done
        mov     ah, 0x10
        int     0x16
        cmp     al, 0
        je      .extended
        cmp     al, 0xE0
        jne     .store
.extended:
        mov     al, '.'
.store: cmp     di, line + 64
        jae     .next
        stosb
        jmp     .next
.done:  mov     ax, 0x0A0D
        stosw
        mov     cx, di
        sub     cx, line
        mov     ah, 0x40
        mov     bx, 1
        mov     dx, line
        int     0x21
        mov     ax, 0x4C00
        int     0x21
line:   times 66 db 0
