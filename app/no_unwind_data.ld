/* Added to the default linker script of Ravlok.exe (-T with INSERT): drops
   the unwind tables the static libraries bring. Nothing in the program throws
   or unwinds, and without the C runtime's start-up code nothing registers
   them. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .text;
