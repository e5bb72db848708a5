section "rs_ecc: blocks of 255 bytes that repair up to three wrong bytes each"
# Flips every bit of the bytes at the given positions.
proc rsHurt {bytes positions} {
    binary scan $bytes cu* l
    foreach p $positions { lset l $p [expr {[lindex $l $p] ^ 0xFF}] }
    binary format cu* $l
}
show {set protected [rs_ecc -mode encode "All the world's a stage"]; string length $protected}
# Three bytes of the block are hit: a check byte, the count and a data byte.
show {set hurt [rsHurt $protected {2 6 250}]; string equal $hurt $protected}
show {rs_ecc -mode decode $hurt}

section "attached: the file holds the blocks, reading repairs them"
set path [scratch hamlet.rs]
set f [open $path wb]
rs_ecc -attach $f
puts -nonewline $f [string repeat "To be, or not to be. " 20]
close $f
show {file size $path}
set f [open $path rb]; set blocks [read $f]; close $f
# Three wrong bytes in each of the two blocks.
set f [open $path wb]; puts -nonewline $f [rsHurt $blocks {0 100 200 255 400 509}]; close $f
show {set f [open $path rb]; rs_ecc -attach $f; set text [read $f]; close $f; string range $text 0 40}
show {string equal $text [string repeat "To be, or not to be. " 20]}
