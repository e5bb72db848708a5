# transform: an identity script attached to a file, 64 KiB per write, next
# to a reflected transform (chan push) doing the same identity work.
proc benchIdentity {op data} { return $data }
proc benchPushIdentity {method handle args} {
    switch -- $method {
        initialize { return {initialize finalize write} }
        write { return [lindex $args 0] }
    }
}
set benchPieces {}
for {set i 0} {$i < $size} {incr i 65536} {
    lappend benchPieces [string range $random $i [expr {$i + 65535}]]
}
set benchPath [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-bench-[pid]]
row "transform identity write vs chan push" $size {
    set f [open $benchPath wb]
    transform -attach $f -command benchIdentity
    foreach piece $benchPieces { puts -nonewline $f $piece }
    close $f
} {
    set f [open $benchPath wb]
    chan push $f benchPushIdentity
    foreach piece $benchPieces { puts -nonewline $f $piece }
    close $f
}
file delete $benchPath
unset benchPieces
