# Checksums against Tcl's zlib crc32 and adler32.
row "crc-zlib vs zlib crc32" $size {crc-zlib $random} {zlib crc32 $random}
row "adler vs zlib adler32" $size {adler $random} {zlib adler32 $random}
row "crc (CRC-24)" $size {crc $random}

