# Writing 16 MiB through an attached hex in 64 KiB pieces and reading it
# back, next to the immediate hex of the same run.
set benchPath [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-bench-[pid].bin]
set pieces {}
for {set off 0} {$off < $size} {incr off 65536} {
    lappend pieces [string range $random $off [expr {$off + 65535}]]
}
proc writeAttached {path pieces} {
    set f [open $path wb]
    hex -attach $f
    foreach p $pieces { puts -nonewline $f $p }
    close $f
}
proc readAttached {path} {
    set f [open $path rb]
    hex -attach $f
    fconfigure $f -buffersize 65536
    while {![eof $f]} { read $f 65536 }
    close $f
}
row "attached hex write vs immediate encode" $size {writeAttached $benchPath $pieces} {hex -mode encode $random}
set hexText [hex -mode encode $random]
row "attached hex read vs immediate decode" $size {readAttached $benchPath} {hex -mode decode $hexText}
unset hexText pieces
file delete $benchPath
