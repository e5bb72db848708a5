# past2g.tcl -- on Tcl 9, immediate results past 2 GiB (the largest value
# of Tcl 8.6), each run in a process of its own: the result is limited by
# memory, not by the int lengths of the codec records, which the core
# feeds in runs. About 5 GiB of memory at the peak. Run by
# `make bigdata-test` when there is a Tcl 9:
#   tclsh9.0 past2g.tcl workdir
# Exits 1 on any failure.
package require Vok
lassign $argv dir
if {![package vsatisfies [info patchlevel] 9-]} {
    puts "past2g.tcl needs Tcl 9, not [info patchlevel]"
    exit 1
}
file mkdir $dir
set failures 0

proc check {name ok {detail {}}} {
    puts [format "%-58s %s %s" $name [expr {$ok ? "ok" : "FAILED"}] $detail]
    if {!$ok} {incr ::failures}
}

# The child looks at the ends of a result with binary scan: string range
# could make a string of four bytes a character.
set child [file join $dir past2g-child.tcl]
set f [open $child w]
puts $f {
    package require Vok
    proc ends {r} {
        binary scan $r a4 head
        binary scan $r @[expr {[string length $r] - 4}]a4 tail
        return [list [string length $r] $head $tail]
    }
    switch [lindex $::argv 0] {
        hex {
            # 1 GiB + 1 bytes, the last 0xAB, become 2 GiB + 2 digits.
            puts [ends [hex -mode encode [binary format x1073741824cu 171]]]
        }
        hex-back {
            # And back: an input past 2 GiB goes to the codec in runs.
            set text [hex -mode encode [binary format x1073741824cu 171]]
            set r [hex -mode decode $text]
            unset text
            binary scan $r @1073741824cu last
            puts [list [string length $r] $last]
        }
        zip {
            # 2112 MiB of zero bytes from a stream made 64 MiB at a time: a
            # result grown as it comes, past 2 GiB.
            set zero [binary format x67108864]
            set path [file join [lindex $::argv 1] past2g.z]
            set f [open $path wb]
            zip -mode compress -attach $f
            for {set i 0} {$i < 2112} {incr i 64} {puts -nonewline $f $zero}
            close $f
            set f [open $path rb]
            set packed [read $f]
            close $f
            file delete $path
            set r [zip -mode decompress $packed]
            puts [list [string length $r] [string equal [lindex [ends $r] 2] "\0\0\0\0"]]
        }
    }
}
close $f
foreach {name expect} {
    hex {2147483650 0000 00AB}
    hex-back {1073741825 171}
    zip {2214592512 1}
} {
    set t0 [clock seconds]
    if {[catch {exec [info nameofexecutable] $child $name $dir} got]} {
        set got "failed: $got"
    }
    check "Tcl 9 result of $name past 2 GiB" [string match $expect $got] \
        "($got, [expr {[clock seconds] - $t0}] s)"
}
file delete $child
exit [expr {$failures > 0}]
