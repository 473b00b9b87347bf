; PIT.COM N: sets the timer's channel 0 to N times the PC's rate (N from 1 to 99; 1 is the
; PC's own 18.2 Hz), so the BIOS clock and every DOS time read from it run N times as fast.
; The tests use it to run many frames in little time; the frames do not change.
        bits    16
        org     0x100
        mov     si, 0x81
        xor     bx, bx
.skip:  lodsb
        cmp     al, ' '
        je      .skip
.digit: sub     al, '0'
        cmp     al, 9
        ja      .done
        xor     ah, ah
        imul    bx, bx, 10
        add     bx, ax
        lodsb
        jmp     .digit
.done:  cmp     bx, 1
        jb      .bad
        cmp     bx, 99
        ja      .bad
        xor     dx, dx
        mov     ax, 0                   ; 65536 / N, where N = 1 gives the divisor 0 (65536)
        cmp     bx, 1
        je      .set
        mov     dx, 1
        div     bx
.set:   mov     cx, ax
        cli
        mov     al, 0x36                ; channel 0, low then high byte, mode 3
        out     0x43, al
        mov     al, cl
        out     0x40, al
        mov     al, ch
        out     0x40, al
        sti
        mov     ax, 0x4C00
        int     0x21
.bad:   mov     ax, 0x4C02
        int     0x21
