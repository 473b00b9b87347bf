; RUNAS.COM F|M ARGS: runs RINGFLOW.COM ARGS on a PC that lacks something, and ends with its
; exit status (255 when it could not be run).
;   F: no x87, as CR0 says where there is none (EM set); CR0 is put back after.
;   M: too little memory: all but 40 KB of the free memory taken first, so that the program's
;      segment is cut short.
        cpu     386
        bits    16
        org     0x100
        mov     sp, stack_top
        mov     ah, 0x4A                ; give back what lies beyond us
        mov     bx, (end_of_us - $$ + 0x100 + 15) / 16
        int     0x21
        ; The letter, then the rest of the tail as the program's.
        mov     si, 0x81
        mov     cl, [0x80]
        xor     ch, ch
.skip:  test    cx, cx
        jz      .fail
        lodsb
        dec     cx
        cmp     al, ' '
        je      .skip
        mov     [mode], al
        mov     di, tail + 1
        rep     movsb
        mov     cx, di
        sub     cx, tail + 1
        mov     [tail], cl
        mov     byte [di], 13
        cmp     byte [mode], 'F'
        je      .no_x87
        cmp     byte [mode], 'M'
        jne     .fail
        mov     ah, 0x48                ; the largest free block: asked too much, DOS says
        mov     bx, 0xFFFF
        int     0x21
        sub     bx, 40 * 64             ; leave 40 KB
        jbe     .fail
        mov     ah, 0x48
        int     0x21
        jc      .fail
        jmp     .run
.no_x87:
        mov     eax, cr0
        mov     [cr0_was], eax
        or      al, 4                   ; EM
        and     al, ~2                  ; MP
        mov     cr0, eax
.run:   mov     [block + 4], cs
        mov     [block + 8], cs
        mov     [block + 12], cs
        mov     ax, 0x4B00
        mov     dx, program
        mov     bx, block
        int     0x21
        mov     bl, 255
        jc      .back
        mov     ah, 0x4D
        int     0x21
        mov     bl, al
.back:  cmp     byte [mode], 'F'
        jne     .end
        mov     eax, [cr0_was]
        mov     cr0, eax
.end:   mov     al, bl
        mov     ah, 0x4C
        int     0x21
.fail:  mov     ax, 0x4CFF
        int     0x21

program:
        db      "RINGFLOW.COM", 0
block:  dw      0                       ; the environment: ours
        dw      tail, 0                 ; command tail
        dw      0x5C, 0                 ; the two FCBs
        dw      0x6C, 0
mode:   db      0
cr0_was:
        dd      0
tail:   times 130 db 0
        times 256 db 0
stack_top:
end_of_us:
