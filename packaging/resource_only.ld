/* A resource-only DLL: the resources and nothing else, not even the empty
   export and import tables or the constructor lists a default link adds. */
SECTIONS
{
  .rsrc __image_base__ + __section_alignment__ : { *(.rsrc) *(SORT(.rsrc$*)) }
  /DISCARD/ : { *(*) }
}
