// The asset table built from the page, linked in as read-only data. The build puts the folder
// of the generated table on the include path.
    .section .rodata.qv_asset_table, "a"
    .balign 16
    .globl qv_asset_table_begin
    .hidden qv_asset_table_begin
qv_asset_table_begin:
    .incbin "asset_table.bin"
    .globl qv_asset_table_end
    .hidden qv_asset_table_end
qv_asset_table_end:
    .section .note.GNU-stack, "", @progbits
