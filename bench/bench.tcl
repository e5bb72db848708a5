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

# The target rows: each in a fresh process (targets.tcl), Vok next to its
# peer in that run, medians of five alternating rounds, the system
# allocator as it comes. Memory rows run on 256 MiB.
set targetRows {
    zip-read-random zip-read-text crc-zlib adler hex-encode hex-decode hex-decode-python
    base64-encode
    base64-decode uuencode-decode ascii85-encode ascii85-decode zip-decompress md5 ripemd160
    sha1 memory-hex memory-md5 memory-zip
}
foreach c {zstd xz lz4} {
    foreach op {compress decompress read} {
        foreach kind {random text} { lappend targetRows $c-$op-$kind }
    }
}
set targetScript [file join [file dirname [info script]] targets.tcl]
puts "Targets (a fresh process per row; ratio: Vok over peer, throughput or memory)"
puts [format "%-40s %10s %10s %7s  %-8s %s" row Vok peer ratio unit peer]
foreach r $targetRows {
    set mib [expr {[string match memory-* $r] ? 256 : $size / $MiB}]
    if {[catch {exec [info nameofexecutable] $targetScript $r $mib} line]} {
        puts [format "%-40s failed: %s" $r $line]
        continue
    }
    lassign $line name vok peer ratio unit peerName
    puts [format "%-40s %10s %10s %7s  %-8s %s" $name $vok $peer $ratio $unit $peerName]
    flush stdout
}

# Per call on small values: microseconds per call, best of five rounds of
# 20,000 calls; the ratio is Vok's time over the peer's (lower is better).
puts ""
puts "Per call (us per call; ratio: Vok time over peer time)"
puts [format "%-40s %10s %10s %7s" row Vok peer ratio]
proc perCall {script} {
    set best {}
    for {set i 0} {$i < 5} {incr i} {
        set t [lindex [time {uplevel #0 $script} 20000] 0]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return $best
}
foreach n {16 64 1024} {
    set small [string range $random 0 [expr {$n - 1}]]
    foreach {name vok peer} {
        crc-zlib {crc-zlib $small} {zlib crc32 $small}
        adler {adler $small} {zlib adler32 $small}
        "hex encode" {hex -mode encode $small} {binary encode hex $small}
        "base64 encode" {base64 -mode encode $small} {binary encode base64 -maxlen 76 $small}
        md5 {md5 $small} {}
    } {
        set tv [perCall $vok]
        if {$peer eq ""} {
            puts [format "%-40s %10.3f %10s %7s" "$name, $n bytes" $tv - -]
        } else {
            set tp [perCall $peer]
            puts [format "%-40s %10.3f %10.3f %7.2f" "$name, $n bytes" $tv $tp [expr {$tv / $tp}]]
        }
    }
}
unset small

puts ""
puts "All rows (in this process, best of three)"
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
