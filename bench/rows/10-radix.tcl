# bin, oct, hex against Tcl's binary encode/decode.
set hexText [hex -mode encode $random]
row "hex encode vs binary encode hex" $size {hex -mode encode $random} {binary encode hex $random}
row "hex decode vs binary decode hex" $size {hex -mode decode $hexText} {binary decode hex $hexText}
unset hexText
row "bin encode" $size {bin -mode encode $random}
row "oct encode" $size {oct -mode encode $random}
set binText [bin -mode encode [string range $random 0 [expr {$size / 8}]]]
row "bin decode (of 1/8 of the data)" [string length $binText] {bin -mode decode $binText}
unset binText
