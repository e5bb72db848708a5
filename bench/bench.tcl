# bench.tcl -- throughput of Vok's commands next to their closest peers,
# measured side by side in one run on the same data. Not a test.
# Run with: make bench
package require Vok

set MiB [expr {1024 * 1024}]
set size [expr {16 * $MiB}]
if {[info exists env(VOK_BENCH_MB)]} { set size [expr {$env(VOK_BENCH_MB) * $MiB}] }

# Random bytes, made once.
proc randomBytes {n} {
    set f [open /dev/urandom rb]
    set d [read $f $n]
    close $f
    return $d
}
set random [randomBytes $size]
# The rows pass the data as a plain last word: it must not look like an option.
if {[string index $random 0] eq "-"} { set random x[string range $random 1 end] }

# Seconds one run of script takes (best of three).
proc timeIt {script} {
    set best {}
    for {set i 0} {$i < 3} {incr i} {
        set t [lindex [time {uplevel #0 $script} 1] 0]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return [expr {$best / 1e6}]
}

set rows {}
# Records one row: the Vok script and its peer (or {} for none), on bytes.
proc row {name bytes vok {peer {}}} {
    global rows
    set tv [timeIt $vok]
    set mbv [expr {$bytes / 1048576.0 / $tv}]
    if {$peer ne {}} {
        set tp [timeIt $peer]
        set mbp [expr {$bytes / 1048576.0 / $tp}]
        lappend rows [format "%-38s %10.1f %10.1f %8.2f" $name $mbv $mbp [expr {$mbv / $mbp}]]
    } else {
        lappend rows [format "%-38s %10.1f %10s %8s" $name $mbv - -]
    }
    puts [lindex $rows end]
    flush stdout
}

puts [format "%-38s %10s %10s %8s" "row" "Vok MB/s" "peer MB/s" "ratio"]
foreach file [lsort [glob -directory [file join [file dirname [info script]] rows] *.tcl]] {
    source $file
}

# Peak memory of an immediate run, measured in a fresh process.
set script {
    package require Vok
    set f [open /dev/urandom rb]; set d [read $f SIZE]; close $f
    set r [hex -mode encode $d]
    set fh [open /proc/self/status]; set st [read $fh]; close $fh
    regexp {VmHWM:\s+(\d+)} $st -> hwm
    puts $hwm
}
set script [string map [list SIZE $size] $script]
set hwm [exec [info nameofexecutable] << $script]
puts [format "peak memory of hex -mode encode on %d MiB: %.1f MiB (input %d MiB, result %d MiB)" \
    [expr {$size / $MiB}] [expr {$hwm / 1024.0}] [expr {$size / $MiB}] [expr {2 * $size / $MiB}]]
