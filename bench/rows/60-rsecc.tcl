# rs_ecc: no peer in Tcl; encode and decode on their own, then decoding
# with wrong bytes in every block (each block takes the repair path).
row "rs_ecc encode" $size {rs_ecc -mode encode $random}
set rsBlocks [rs_ecc -mode encode $random]
row "rs_ecc decode (clean)" [string length $rsBlocks] {rs_ecc -mode decode $rsBlocks}

# A copy of the blocks with the bytes at the given offsets (ascending,
# within 0 ... 254) of every block flipped. It is cut with binary scan from
# a pure byte array, so that no string form of the data is made on the way.
proc rsDamaged {blocks offsets} {
    set raw [binary format a* $blocks]
    set format {}
    set names {}
    set at 0
    foreach o $offsets {
        append format a[expr {$o - $at}]cu
        lappend names keep$o flip$o
        set at [expr {$o + 1}]
    }
    append format a[expr {255 - $at}]
    lappend names rest
    set out {}
    for {set i 0} {$i < [string length $raw]} {incr i 255} {
        binary scan $raw @$i$format {*}$names
        foreach o $offsets {
            append out [set keep$o] [binary format cu [expr {[set flip$o] ^ 0x5A}]]
        }
        append out $rest
    }
    return $out
}
foreach {what offsets} {"1 wrong byte" {100} "3 wrong bytes" {3 100 200}} {
    set rsHurt [rsDamaged $rsBlocks $offsets]
    row "rs_ecc decode ($what per block)" [string length $rsHurt] {rs_ecc -mode decode $rsHurt}
    if {[rs_ecc -mode decode $rsHurt] ne $random} { puts "rs_ecc: the damaged blocks did not decode" }
}
row "rs_ecc encode attached (4 KiB writes)" $size {
    set f [open /dev/null wb]; rs_ecc -attach $f; puts -nonewline $f $random; close $f
}
unset rsBlocks rsHurt
