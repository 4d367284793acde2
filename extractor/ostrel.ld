/* Section layout of the stub: one section, .text, for code, constants, imports and resources.
   One section means the smallest headers and one section's alignment padding only.

   The resource tree comes last, so that it may be replaced by a larger or smaller one without
   moving anything else (pack/stub_resources.cpp does so for an archive's own icon and version
   block). The linker fills the resource directory entry only for a section named .rsrc, so
   point_resources.py fills it after the link, from the address of __rsrc_start__ in the link
   map. Windows and Wine find resources through that entry alone, and resources are only ever
   read, so the section stays read-only.

   The base relocations (with QRV_STUB_RELOCATIONS: the image may then be loaded at any
   address) lie in the same section, after the code and constants, so that no place they fix
   moves when ld sizes them; point_resources.py fills their directory entry from
   __reloc_start__ and __reloc_end__. ld warns once for each of them that it is not in a
   section of its own past every other.

   The import directory is found through the symbols ".idata$2" and ".idata$5" (ld looks them
   up when no output section is called .idata); the loader makes the import address table
   writable while it binds it, as it does for the usual tables in .rdata.

   The image has no writable data: nothing may be static and mutable, since zero-filled data
   would be stored in the file. The assertion below keeps it that way. No C runtime start-up
   either: no constructor, TLS or CRT tables. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*)) *(.rodata) *(.rodata.*)
    . = ALIGN(4);
    __reloc_start__ = .;
    KEEP (*(.reloc))
    __reloc_end__ = .;
    . = ALIGN(4);
    ".idata$2" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    LONG (0); LONG (0); LONG (0); LONG (0); LONG (0);   /* end of the import list */
    ".idata$4" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    ".idata$5" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    ".idata$6" = ABSOLUTE(.) - __image_base__;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    . = ALIGN(4);
    __rsrc_start__ = .;
    KEEP (*(.rsrc)) KEEP (*(.rsrc$*))
  }
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*)) *(.data.*) *(.bss) *(SORT(.bss$*)) *(.bss.*) *(COMMON)
  }
  /DISCARD/ :
  {
    *(.debug$S) *(.debug$T) *(.debug$F) *(.drectve) *(.note.GNU-stack) *(.gnu.lto_*)
    *(.eh_frame*) *(.comment) *(.ctors) *(.dtors)
  }
}
ASSERT(SIZEOF(.data) == 0, "the stub must have no writable data: it would be stored in the file")
