; V86.COM ARGS: runs RINGFLOW.COM ARGS with DOS in virtual-8086 mode, as under a memory
; manager, and ends with its exit status; 255 when it cannot get there. It asks the memory
; manager's interface (VCPI, which DOSBox's EMS gives) for the switch: first into protected
; mode with a table of our own, then back to DOS in virtual-8086 mode under the manager's
; monitor. DOS stays in that mode after it.
        cpu     386
        bits    16
        org     0x100
        mov     sp, stack_top
        mov     ax, 0xDE00              ; VCPI there? (DOSBox answers in real mode only to
        xor     cx, cx                  ; a caller that says it will run DOS in virtual-8086
        mov     di, 0x0012              ; mode: CX 0, DI 12h)
        int     0x67
        mov     cl, 251
        test    ah, ah
        jnz     .fail
        ; The interface: its three descriptors into our table from the fourth on, its
        ; entry's offset in EBX. It also fills a page table we do not use.
        mov     di, page_table
        mov     si, gdt + 3 * 8
        mov     ax, 0xDE01
        int     0x67
        mov     cl, 252
        test    ah, ah
        jnz     .fail
        mov     [vcpi_entry], ebx
        ; Our code and stack segments: base our segment, 64 KB, 16-bit.
        xor     eax, eax
        mov     ax, cs
        mov     [v86_segment], eax
        shl     eax, 4
        mov     [gdt + 8 + 2], ax
        mov     [gdt + 16 + 2], ax
        shr     eax, 16
        mov     [gdt + 8 + 4], al
        mov     [gdt + 16 + 4], al
        xor     eax, eax
        mov     ax, cs
        shl     eax, 4
        add     eax, gdt
        mov     [gdt_pointer + 2], eax
        cli
        o32 lgdt [gdt_pointer]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     0x08:.protected
.protected:
        mov     ax, 0x10
        mov     ss, ax
        mov     ds, ax
        ; What the switch back takes, from the top: GS FS DS ES SS ESP EFLAGS CS EIP.
        mov     eax, [v86_segment]
        push    eax                     ; GS
        push    eax                     ; FS
        push    eax                     ; DS
        push    eax                     ; ES
        push    eax                     ; SS
        push    dword stack_top - 64    ; ESP
        push    dword 0                 ; EFLAGS: the manager sets them
        push    eax                     ; CS
        push    dword .v86              ; EIP
        mov     ax, 0xDE0C
        o32 call far [vcpi_entry]
        jmp     $                       ; not reached

.v86:   sti
        ; Give back the memory beyond our own, then run the program.
        mov     ah, 0x4A
        mov     bx, (end_of_us - $$ + 0x100 + 15) / 16 + 1
        int     0x21
        smsw    ax
        mov     cl, 253
        test    al, 1
        jz      .fail                   ; not in virtual-8086 mode after all
        mov     [block + 4], cs
        mov     word [block + 2], 0x80  ; our command tail, passed on
        mov     [block + 8], cs
        mov     [block + 12], cs
        mov     ax, 0x4B00
        mov     dx, program
        mov     bx, block
        int     0x21
        mov     cl, 254
        jc      .fail
        mov     ah, 0x4D
        int     0x21
        mov     ah, 0x4C
        int     0x21
.fail:  mov     al, cl                  ; 251 to 254: which step failed
        mov     ah, 0x4C
        int     0x21

        align   8
gdt:    dq      0
        dw      0xFFFF, 0               ; 08h: our code, 16-bit
        db      0, 0x9A, 0, 0
        dw      0xFFFF, 0               ; 10h: our data and stack, 16-bit
        db      0, 0x92, 0, 0
        times 3 dq 0                    ; 18h, 20h, 28h: the interface's
gdt_pointer:
        dw      6 * 8 - 1
        dd      0
vcpi_entry:
        dd      0
        dw      0x18
v86_segment:
        dd      0
program:
        db      "RINGFLOW.COM", 0
block:  dw      0                       ; the environment: ours
        dw      0x80, 0                 ; command tail
        dw      0x5C, 0                 ; the two FCBs
        dw      0x6C, 0
        align   16
page_table:
        times 4096 db 0
        times 512 db 0
stack_top:
end_of_us:
