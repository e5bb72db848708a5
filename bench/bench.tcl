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

# Compressible text of the bench's size: lines of base64 words from the
# random bytes and words from a short list.
proc compressibleText {} {
    global random size
    set words {alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi}
    set lines {}
    for {set at 0} {$at < $size} {incr at 18} {
        set b [string range $random $at [expr {$at + 11}]]
        binary scan $b cu n
        lappend lines "[binary encode base64 $b] [lindex $words [expr {$n & 15}]] [lindex $words [expr {($n >> 4) & 15}]] [string repeat . [expr {$n & 7}]]"
    }
    return [string range [join $lines \n] 0 [expr {$size - 1}]]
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
    sha1 sha256 sha512 sha3-256 blake2b qp-encode rs-encode zip-inout-file zip-inout-null
    memory-hex memory-md5 memory-zip
}
foreach c {zstd xz lz4} {
    foreach op {compress decompress read} {
        foreach kind {random text} { lappend targetRows $c-$op-$kind }
    }
}
# Rows that run warm: the allocator keeps the memory it had, so that no
# first touch of a page is timed.
set warmRows {rs-encode}
set warm glibc.malloc.mmap_max=0:glibc.malloc.trim_threshold=4294967295
set targetScript [file join [file dirname [info script]] targets.tcl]
puts "Targets (a fresh process per row; ratio: Vok over peer, throughput or memory)"
puts [format "%-40s %10s %10s %7s  %-8s %s" row Vok peer ratio unit peer]
foreach r $targetRows {
    set mib [expr {[string match memory-* $r] ? 256 : $size / $MiB}]
    set cmd [list [info nameofexecutable] $targetScript $r $mib]
    if {$r in $warmRows} { set cmd [list env GLIBC_TUNABLES=$warm {*}$cmd] }
    if {$r eq "rs-encode" && ![info exists env(VOK_RSREF)]} {
        puts [format "%-40s skipped: no VOK_RSREF (make bench builds it)" $r]
        continue
    }
    if {[catch {exec {*}$cmd} line]} {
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
    set smallPacked [zlib compress $small]
    foreach {name vok peer} {
        crc-zlib {crc-zlib $small} {zlib crc32 $small}
        adler {adler $small} {zlib adler32 $small}
        "hex encode" {hex -mode encode $small} {binary encode hex $small}
        "zip decompress" {zip -mode decompress $smallPacked} {zlib decompress $smallPacked}
        "base64 encode" {base64 -mode encode $small} {binary encode base64 -maxlen 76 $small}
        md5 {md5 $small} {}
        "sha256 (peer: Vok's md5)" {sha256 $small} {md5 $small}
        "hmac sha256 (peer: Vok's md5)" {hmac -digest sha256 -key k $small} {md5 $small}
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
unset small smallPacked

# The same commands on Tcl 9 and on Tcl 8.6 (VOK_TCLSH9): a fresh process
# of each in turn, four rounds, the fastest of seven runs each; the ratio
# is Tcl 9's time over Tcl 8.6's.
if {[info exists env(VOK_TCLSH9)] && $env(VOK_TCLSH9) ne ""} {
    set script {
        package require Vok
        set f [open /dev/urandom rb]; set d [read $f SIZE]; close $f
        set rs [rs_ecc -mode encode -- $d]
        set octText [oct -mode encode -- $d]
        set a85Text [ascii85 -mode encode -- $d]
        set hexText [hex -mode encode -- $d]
        set out {}
        foreach s {{rs_ecc -mode encode -- $d} {rs_ecc -mode decode -- $rs}
                   {oct -mode decode -- $octText} {ascii85 -mode decode -- $a85Text}
                   {hex -mode decode -- $hexText} {quoted-printable -mode encode -- $d}} {
            set best {}
            for {set i 0} {$i < 7} {incr i} {
                set t [lindex [time $s 1] 0]
                if {$best eq {} || $t < $best} { set best $t }
            }
            lappend out $best
        }
        puts $out
    }
    set script [string map [list SIZE $size] $script]
    set names {"rs_ecc encode" "rs_ecc decode" "oct decode" "ascii85 decode" "hex decode"
               "quoted-printable encode"}
    array set best9 {}
    array set best8 {}
    for {set round 0} {$round < 4} {incr round} {
        foreach sh [list $env(VOK_TCLSH9) [info nameofexecutable]] which {9 8} {
            set times [exec env GLIBC_TUNABLES=$warm $sh << $script]
            foreach name $names t $times {
                set key best${which}($name)
                if {![info exists $key] || $t < [set $key]} { set $key $t }
            }
        }
    }
    puts ""
    puts "Tcl 9 next to Tcl 8.6 (warm; ms per run; ratio: Tcl 9's time over Tcl 8.6's)"
    puts [format "%-40s %10s %10s %7s" row "Tcl 9" "Tcl 8.6" ratio]
    foreach name $names {
        puts [format "%-40s %10.2f %10.2f %7.3f" $name [expr {$best9($name) / 1e3}] \
            [expr {$best8($name) / 1e3}] [expr {double($best9($name)) / $best8($name)}]]
    }
    unset best9 best8
}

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
