; RINGFLOW.COM's entry. DOS loads a .COM at offset 100h of one segment, with CS = DS = ES =
; SS. Until the machine has been checked this is 8086 code: the checks say what is missing in
; one line and end with status 1. Then it widens the data segment's limit, sets up the stack
; and the x87, takes Ctrl+Break, and calls the C++ start-up, whose result is the exit status.
; The C++ code is 32-bit code run in a 16-bit segment: calls and returns take 32-bit
; addresses (o32 call, o32 ret).

        cpu     386
        bits    16

        section .start progbits alloc exec

        global  _start
        extern  dos_main, __bss_start, __bss_end, dos_stack_top
_start:
        ; 8086 and 80186: FLAGS bits 12 to 15 always set. 80286 in real mode: always clear.
        pushf
        pop     ax
        mov     cx, ax
        and     ax, 0x0FFF
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0xF000
        cmp     ax, 0xF000
        je      .no_386
        or      cx, 0xF000
        push    cx
        popf
        pushf
        pop     ax
        test    ax, 0xF000
        jz      .no_386
        push    cx                      ; the flags as they were
        popf
        ; An x87: none where CR0 says it is emulated; else FNINIT must clear the status word
        ; and leave the control word's default.
        smsw    ax                      ; CR0's low half, readable in every mode
        test    al, 4                   ; EM
        jnz     .no_387
        test    al, 1                   ; PE: we are a virtual-8086 task under a memory manager
        jnz     .v86
        fninit
        mov     word [fpu_word], 0x5A5A
        fnstsw  [fpu_word]
        cmp     word [fpu_word], 0
        jne     .no_387
        fnstcw  [fpu_word]
        and     word [fpu_word], 0x103F
        cmp     word [fpu_word], 0x003F
        jne     .no_387
        ; The whole 64 KB segment: code and data below, the stack at its top.
        mov     ax, cs
        add     ax, 0x1000
        cmp     [2], ax                 ; the PSP's first segment past our memory
        jb      .no_memory

        mov     esp, dos_stack_top      ; its upper half too: the C++ code addresses through ESP
        cld
        mov     di, __bss_start
        mov     cx, __bss_end
        sub     cx, di
        xor     al, al
        rep     stosb
        fldcw   [fpu_precision]         ; 53-bit precision, round to nearest, all masked
        call    dword dos_flat_data
        ; Ctrl+Break: ours until the end (dos_exit gives it back).
        mov     ax, 0x351B
        int     0x21
        mov     [old_1b], bx
        mov     [old_1b + 2], es
        push    ds
        pop     es
        mov     ax, 0x251B
        mov     dx, dos_break_handler
        int     0x21
        call    dword dos_main
        push    eax
        call    dword dos_exit               ; never returns

.no_386:
.no_387:
        mov     dx, msg_cpu
        jmp     .refuse
.v86:
        mov     dx, msg_v86
        jmp     .refuse
.no_memory:
        mov     dx, msg_memory
.refuse:
        mov     ah, 9
        int     0x21
        mov     ax, 0x4C01
        int     0x21

        section .text

; void dos_exit(int status): the int 1Bh vector back, then DOS's end with the status.
        global  dos_exit
dos_exit:
        push    ds
        mov     dx, [old_1b]
        mov     ds, [old_1b + 2]
        mov     ax, 0x251B
        int     0x21
        pop     ds
        mov     al, [esp + 4]           ; the argument, above the 32-bit return address
        mov     ah, 0x4C
        int     0x21

; void dos_flat_data(): DS and ES get a limit of 4 GB through a data descriptor loaded in
; protected mode, kept when back in real mode, where reloading them changes only their base.
        global  dos_flat_data
dos_flat_data:
        push    ebx
        pushf
        cli
        xor     eax, eax
        mov     ax, cs
        shl     eax, 4
        add     eax, gdt
        mov     [gdt_pointer + 2], eax
        o32 lgdt [gdt_pointer]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     short .protected
.protected:
        mov     bx, 8
        mov     ds, bx
        mov     es, bx
        and     al, 0xFE
        mov     cr0, eax
        jmp     short .real
.real:
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        popf
        pop     ebx
        o32 ret

; Interrupt 1Bh, which the BIOS calls on Ctrl+Break: noted for the next key call.
        global  dos_break_handler, dos_break_flag
dos_break_handler:
        mov     byte [cs:dos_break_flag], 1
        iret

        section .data
        align   8
gdt:    dq      0
        dw      0xFFFF, 0               ; data, base 0, limit 4 GB (4 KB pages), writable
        db      0, 0x92, 0x8F, 0
gdt_pointer:
        dw      15
        dd      0
fpu_precision:
        dw      0x027F
msg_cpu:
        db      "RINGFLOW needs a 386 or later with a maths coprocessor (387).", 13, 10, "$"
msg_v86:
        db      "RINGFLOW needs real mode: start DOS without EMM386 (HIMEM.SYS alone is fine).", 13, 10, "$"
msg_memory:
        db      "RINGFLOW needs 64 KB of free memory.", 13, 10, "$"
dos_break_flag:
        db      0

        section .bss
fpu_word:
        resw    1
old_1b:
        resw    2
