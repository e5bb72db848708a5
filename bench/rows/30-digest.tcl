# Checksums against Tcl's zlib crc32 and adler32.
row "crc-zlib vs zlib crc32" $size {crc-zlib $random} {zlib crc32 $random}
row "adler vs zlib adler32" $size {adler $random} {zlib adler32 $random}
row "crc (CRC-24)" $size {crc $random}

# Per-call cost: 10,000 calls on 64 bytes each, in microseconds per call.
set small [string range $random 0 63]
foreach {name vok peer} {
    crc-zlib {crc-zlib $small} {zlib crc32 $small}
    adler {adler $small} {zlib adler32 $small}
    crc {crc $small} {}
} {
    set tv [lindex [time $vok 10000] 0]
    set tp [expr {$peer eq "" ? "-" : [format %.2f [lindex [time $peer 10000] 0]]}]
    puts [format "%-38s %10.2f %10s %8s" "$name, 64 bytes (us per call)" $tv $tp -]
}
unset small
