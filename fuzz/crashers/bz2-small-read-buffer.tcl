# bz2-small-read-buffer.tcl -- an attached bz2 reader under a small Tcl
# buffer takes time that grows with the square of the decoded size, where
# zip's stays linear: each read of the buffer's size moves the rest of the
# decoded bytes forward. fuzz_stream ran into it with a damaged stream
# (stream-timeout-bz2-small-buffer beside this file):
#   TCLLIBPATH=build tclsh fuzz/crashers/bz2-small-read-buffer.tcl
package require Vok

# Milliseconds to read the stream in path through cmd attached, with the
# given -buffersize; the decoded length must be n.
proc readTime {cmd path buffer n} {
    set f [open $path rb]
    $cmd -attach $f
    fconfigure $f -buffersize $buffer
    set t [clock milliseconds]
    set got [string length [read $f]]
    set ms [expr {[clock milliseconds] - $t}]
    close $f
    if {$got != $n} { error "$cmd read $got bytes of $n" }
    return $ms
}

set n 4000000
set zeros [string repeat \x00 $n]
foreach cmd {bz2 zip} {
    set path /tmp/vok-small-buffer.$cmd
    set f [open $path wb]
    puts -nonewline $f [$cmd -mode compress $zeros]
    close $f
    foreach buffer {4096 256 8} {
        puts "$cmd, $n zeros, -buffersize $buffer: [readTime $cmd $path $buffer $n] ms"
    }
    file delete $path
}
