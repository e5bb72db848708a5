# bigdata.tcl -- 1 GiB through attached zip, base64 and md5 (written and
# read back), the same as -in/-out immediate runs, positions beyond 2 GiB
# on a sparse file, all in bounded memory; and immediate results near and
# past 2 GiB in processes of their own. Run by `make bigdata-test`:
#   tclsh bigdata.tcl workdir ?MiB?
# Prints the peak resident memory; exits 1 on any failure.
package require Vok
lassign $argv dir mib
if {$mib eq ""} {set mib 1024}
file mkdir $dir
set failures 0

proc check {name ok {detail {}}} {
    puts [format "%-58s %s %s" $name [expr {$ok ? "ok" : "FAILED"}] $detail]
    if {!$ok} {incr ::failures}
}

proc peakRss {} {
    set f [open /proc/self/status]
    regexp {VmHWM:\s+(\d+) kB} [read $f] -> kb
    close $f
    return [expr {$kb / 1024}]
}

# Chunk i of the data: 1 MiB of fixed random bytes led by the chunk number.
expr {srand(20240601)}
set base {}
for {set i 0} {$i < 1048576 / 4} {incr i} {
    append base [binary format i [expr {int(rand() * 4294967296.0) - 2147483648}]]
}
proc chunk {i} {return [binary format W $i][string range $::base 8 end]}

# Writes the data through the attached words, then reads it back through
# them and compares chunk by chunk.
proc roundTrip {name words {readWords {}}} {
    if {$readWords eq {}} {set readWords $words}
    set path [file join $::dir $name.dat]
    set t0 [clock seconds]
    set f [open $path wb]
    {*}$words -attach $f
    for {set i 0} {$i < $::mib} {incr i} {puts -nonewline $f [chunk $i]}
    close $f
    set size [file size $path]
    set f [open $path rb]
    {*}$readWords -attach $f
    set same 1
    for {set i 0} {$i < $::mib} {incr i} {
        if {[read $f 1048576] ne [chunk $i]} {set same 0; break}
    }
    set tail [read $f]
    close $f
    file delete $path
    check "$name: $::mib MiB written and read back attached" [expr {$same && $tail eq ""}] \
        "($size bytes below, [expr {[clock seconds] - $t0}] s, peak [peakRss] MiB)"
}

roundTrip base64 {base64 -mode encode}
set ::match {}
roundTrip md5 {md5 -mode absorb} {md5 -mode absorb -matchflag ::match}
check "md5: the digest appended while writing matches on reading" [expr {$::match eq "ok"}]

# Immediate runs: -in a 1 GiB file, -out another, and back.
set src [file join $dir src.dat]
set f [open $src wb]
for {set i 0} {$i < $mib} {incr i} {puts -nonewline $f [chunk $i]}
close $f
foreach {name enc dec} {
    zip {zip -mode compress} {zip -mode decompress}
    base64 {base64 -mode encode} {base64 -mode decode}
    hex {hex -mode encode} {hex -mode decode}
} {
    set t0 [clock seconds]
    set mid [file join $dir $name.mid]
    set back [file join $dir $name.back]
    foreach {words from to} [list $enc $src $mid $dec $mid $back] {
        set in [open $from rb]
        set out [open $to wb]
        {*}$words -in $in -out $out
        close $in
        close $out
    }
    set in [open $back rb]
    set same 1
    for {set i 0} {$i < $mib} {incr i} {
        if {[read $in 1048576] ne [chunk $i]} {set same 0; break}
    }
    close $in
    check "$name: $mib MiB -in/-out and back" [expr {$same && [file size $back] == $mib * 1048576}] \
        "([file size $mid] bytes between, [expr {[clock seconds] - $t0}] s, peak [peakRss] MiB)"
    file delete $mid $back
}
set f [open $src rb]
set digest [binary encode hex [md5 -in $f]]
close $f
check "md5 -in over $mib MiB" [expr {[string length $digest] == 32}] "($digest, peak [peakRss] MiB)"
file delete $src

# Beyond 2 GiB: a sparse file of 3 GiB with hex -mode decode attached at
# 2.5 GiB; the user's side counts two hex digits per byte below (ratio
# 2:1) from there, so up position 4 GiB + 10 is 4.5 GiB + 5 below.
set path [file join $dir sparse.dat]
set sparseBase [expr {5 * 1024 ** 3 / 2}]
set up [expr {4 * 1024 ** 3 + 10}]
set f [open $path wb+]
chan truncate $f [expr {3 * 1024 ** 3}]
seek $f $sparseBase
hex -mode decode -attach $f
set before [fconfigure $f -seekstate]
seek $f $up
puts -nonewline $f 41424344
flush $f
set state [fconfigure $f -seekstate]
set tell [tell $f]
seek $f $up
set readBack [read $f 8]
close $f
set f [open $path rb]
seek $f [expr {$sparseBase + $up / 2}]
set raw [read $f 4]
close $f
file delete $path
check "sparse: downBase at 2.5 GiB" [expr {[dict get $before downBase] == $sparseBase}] \
    "([dict get $before downBase])"
check "sparse: tell beyond 4 GiB on the user's side" [expr {$tell == $up + 8}] "($tell)"
check "sparse: -seekstate positions beyond 2 GiB" \
    [expr {[dict get $state up] == $up + 8 && [dict get $state down] == $sparseBase + $up / 2 + 4}] \
    "(up [dict get $state up] down [dict get $state down])"
check "sparse: the bytes landed at 4.5 GiB + 5" [expr {$raw eq "ABCD"}]
check "sparse: read back through the transformation" [expr {$readBack eq "41424344"}]

# Results near and past the largest Tcl value (2 GiB - 1 bytes), each in
# a process of its own so that this one's memory stays bounded: a result
# that fits is delivered whole, however its buffer grew (sized from the
# ratio for hex, grown as it came for zip); one that does not fit fails
# with its size, decompression bombs included.
set child [file join $dir bigresult.tcl]
set f [open $child w]
puts $f {
    package require Vok
    set zero [binary format x67108864]
    # A compressed stream of n MiB of zero bytes, made 64 MiB at a time.
    proc zeros {codec mib} {
        set path [file join [lindex $::argv 1] $codec.bomb]
        set f [open $path wb]
        $codec -mode compress -attach $f
        for {set i 0} {$i < $mib} {incr i 64} {puts -nonewline $f $::zero}
        close $f
        set f [open $path rb]
        set packed [read $f]
        close $f
        file delete $path
        return $packed
    }
    switch [lindex $::argv 0] {
        hex {
            # 1,073,741,823 bytes become 2,147,483,646 digits.
            set r [hex -mode encode [binary format x1073741823]]
            puts [list [string length $r] [string range $r 0 3] [string range $r end-3 end]]
        }
        zip {
            set r [zip -mode decompress [zeros zip 1984]]
            puts [list [string length $r] [expr {[string range $r end-3 end] eq "\0\0\0\0"}]]
        }
        default {
            set codec [lindex [split [lindex $::argv 0] -] 0]
            puts [list [catch {$codec -mode decompress [zeros $codec 2112]} m] $m]
        }
    }
}
close $f
foreach {name expect} {
    hex {2147483646 0000 0000}
    zip {2080374784 1}
    zip-bomb {1 {result too large for a Tcl value: * bytes or more, at most 2147483647 fit}}
    bz2-bomb {1 {result too large for a Tcl value: * bytes or more, at most 2147483647 fit}}
} {
    set t0 [clock seconds]
    set got [exec [info nameofexecutable] $child $name $dir]
    check "result of $name near 2 GiB" [string match $expect $got] \
        "($got, [expr {[clock seconds] - $t0}] s)"
}
file delete $child

# Last, as it is the slow part: an attached decompressor reads the stream
# below one byte per call, so that it stops exactly at the stream's end.
roundTrip zip {zip -mode compress}

set peak [peakRss]
check "peak resident memory bounded (< 256 MiB)" [expr {$peak < 256}] "($peak MiB)"
exit [expr {$failures > 0}]
