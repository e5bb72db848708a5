# bz2-small-read-buffer.tcl -- times an attached bz2 reader next to zip's
# with small and default -buffersize. The bz2 reader once took time that
# grew with the square of the decoded size (each read decoded all the input
# it had, and each read of the Tcl buffer's size moved the rest forward);
# it now decodes into the reader's buffer with a bounded read-ahead, and
# both columns grow linearly. fuzz_stream found it with damaged streams,
# kept beside this file as regression inputs (stream-timeout-bz2-small-
# buffer: 1.7 MB decoded in reads of 8 bytes, once 73 s, now under 1 s;
# stream-timeout-bz2-large-output: 19.8 MB in reads of 4096):
#   TCLLIBPATH=build tclsh fuzz/crashers/bz2-small-read-buffer.tcl
#   build-fuzz/fuzz_stream fuzz/crashers/stream-timeout-bz2-*
package require Vok

# Milliseconds to read n zeros compressed by cmd through cmd attached, with
# the given -buffersize.
proc readTime {cmd n buffer} {
    set path /tmp/vok-small-buffer.$cmd
    set f [open $path wb]
    puts -nonewline $f [$cmd -mode compress [string repeat \x00 $n]]
    close $f
    set f [open $path rb]
    $cmd -attach $f
    fconfigure $f -buffersize $buffer
    set t [clock milliseconds]
    set got [string length [read $f]]
    set ms [expr {[clock milliseconds] - $t}]
    close $f
    file delete $path
    if {$got != $n} { error "$cmd read $got bytes of $n" }
    return $ms
}

foreach {n buffer} {1000000 8 2000000 8 4000000 8 12500000 4096 25000000 4096 50000000 4096} {
    foreach cmd {bz2 zip} {
        puts "$cmd, $n zeros, -buffersize $buffer: [readTime $cmd $n $buffer] ms"
    }
}
