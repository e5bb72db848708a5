section "digests and checksums: the digest of a value, as raw bytes"
show {binary encode hex [crc "123456789"]}
show {binary encode hex [crc-zlib "123456789"]}
show {binary encode hex [adler "Wikipedia"]}

section "absorb: the digest travels with the data and is checked on reading"
set path [scratch payload.bin]
set f [open $path wb]
crc -mode absorb -attach $f
puts -nonewline $f "payload"
close $f
show {binary encode hex [set f [open $path rb]; set d [read $f]; close $f; set d]}
show {set f [open $path rb]; crc -mode absorb -matchflag verdict -attach $f; set d [read $f]; close $f; list $d $verdict}

section "transparent and write: the digest goes to a variable (or a channel)"
set f [open $path wb]
crc-zlib -mode transparent -write-type variable -write-destination sum -attach $f
puts -nonewline $f "payload"
close $f
show {list [file size $path] [binary encode hex $sum]}
show {set f [open $path rb]; adler -mode write -read-destination seen -attach $f; set d [read $f]; close $f; list [string length $d] [binary encode hex $seen]}
