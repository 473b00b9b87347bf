/* RINGFLOW.COM: one flat image loaded by DOS at offset 100h of its segment, the entry first;
   the uninitialised data after it (cleared by the start-up) and the stack at the segment's
   top. */
OUTPUT_FORMAT(binary)
ENTRY(_start)
SECTIONS
{
    . = 0x100;
    .text : {
        *(.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(2);
        __bss_end = .;
    }
    /* The program's stack: 4 KB, and below it room for the BIOS's interrupts. */
    dos_stack_top = 0xFFFE;
    dos_stack_limit = 0x10000 - 4096;
    ASSERT(__bss_end <= dos_stack_limit - 512, "RINGFLOW.COM: code and data reach the stack")
    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) }
}
