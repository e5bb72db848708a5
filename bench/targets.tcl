# targets.tcl -- one row of the target table of `make bench`, in a process
# of its own so that no earlier row's memory decides it:
#   tclsh targets.tcl row MiB
# Prints a list: name, Vok figure, peer figure, ratio, unit, peer name.
# Throughput rows time Vok and its peer alternately, five rounds each, and
# take the median; the ratio is Vok's throughput over the peer's. Memory
# rows give the peak resident memory a run adds over its input, in input
# sizes, for one run of each.
package require Vok
lassign $argv row mib
set size [expr {$mib * 1048576}]
set tmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]

proc randomBytes {n} {
    set f [open /dev/urandom rb]
    set d [read $f $n]
    close $f
    # Passed as a plain last word: it must not look like an option.
    if {[string index $d 0] eq "-"} { set d x[string range $d 1 end] }
    return $d
}

# Compressible text: lines of base64 words and words from a short list.
proc textBytes {n} {
    set words {alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi}
    set random [randomBytes [expr {$n * 2 / 3 + 64}]]
    set lines {}
    set len 0
    for {set at 0} {$len < $n} {incr at 12} {
        set b [string range $random $at [expr {$at + 11}]]
        binary scan $b cu v
        set line "[binary encode base64 $b] [lindex $words [expr {$v & 15}]] [lindex $words [expr {($v >> 4) & 15}]] [string repeat . [expr {$v & 7}]]"
        lappend lines $line
        incr len [expr {[string length $line] + 1}]
    }
    return [string range [join $lines \n] 0 [expr {$n - 1}]]
}

proc writeFile {path bytes} {
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
}

proc median {values} {
    set s [lsort -real $values]
    return [lindex $s [expr {[llength $s] / 2}]]
}

# Median seconds of vok and peer over five alternating rounds.
proc timePair {vok peer} {
    set tv {}
    set tp {}
    for {set i 0} {$i < 5} {incr i} {
        lappend tv [expr {[lindex [time {uplevel #0 $vok} 1] 0] / 1e6}]
        lappend tp [expr {[lindex [time {uplevel #0 $peer} 1] 0] / 1e6}]
    }
    return [list [median $tv] [median $tp]]
}

# A throughput row over bytes of input: MB/s (of 2^20 bytes) both ways.
proc throughput {name bytes vok peerName peer} {
    lassign [timePair $vok $peer] tv tp
    set mv [expr {$bytes / 1048576.0 / $tv}]
    set mp [expr {$bytes / 1048576.0 / $tp}]
    puts [list $name [format %.1f $mv] [format %.1f $mp] [format %.2f [expr {$mv / $mp}]] MB/s $peerName]
}

# Median seconds hashlib takes for one digest of the file, timed by Python.
proc pyHashSeconds {alg path} {
    exec python3 -c {
import hashlib, sys, time
data = open(sys.argv[2], 'rb').read()
times = []
for i in range(5):
    t = time.perf_counter()
    hashlib.new(sys.argv[1], data).digest()
    times.append(time.perf_counter() - t)
print(sorted(times)[2])
} $alg $path
}

# A row against a binascii function that Python times on the file's bytes
# in its own process (median of five), Vok's script timed here likewise.
proc binasciiRow {name bytes vok func path} {
    set t {}
    for {set i 0} {$i < 5} {incr i} {
        lappend t [expr {[lindex [time {uplevel #0 $vok} 1] 0] / 1e6}]
    }
    set tp [exec python3 -c {
import binascii, sys, time
data = open(sys.argv[2], 'rb').read()
f = getattr(binascii, sys.argv[1])
times = []
for i in range(5):
    t = time.perf_counter()
    f(data)
    times.append(time.perf_counter() - t)
print(sorted(times)[2])
} $func $path]
    file delete $path
    set mv [expr {$bytes / 1048576.0 / [median $t]}]
    set mp [expr {$bytes / 1048576.0 / $tp}]
    puts [list $name [format %.1f $mv] [format %.1f $mp] [format %.2f [expr {$mv / $mp}]] MB/s \
        "Python binascii.$func"]
}

# Resident memory now and its peak since the last reset, in KiB.
proc memory {} {
    set f [open /proc/self/status]
    set st [read $f]
    close $f
    regexp {VmRSS:\s+(\d+)} $st -> rss
    regexp {VmHWM:\s+(\d+)} $st -> hwm
    return [list $rss $hwm]
}
proc resetPeak {} {
    set f [open /proc/self/clear_refs w]
    puts -nonewline $f 5
    close $f
}
# Peak memory one run of script adds over what is resident before it, in
# KiB; the result is kept until the peak has been read.
proc peakOf {script} {
    resetPeak
    set before [lindex [memory] 0]
    set r [uplevel #0 $script]
    set after [lindex [memory] 1]
    unset r
    return [expr {$after - $before}]
}

set data [randomBytes $size]
switch -- $row {
    zip-read-random - zip-read-text {
        if {$row eq "zip-read-text"} { set data [textBytes $size] }
        set path [file join $tmp vok-bench-[pid].z]
        writeFile $path [zlib compress $data]
        throughput "attached zip read, [lindex [split $row -] end]" $size {
            set f [open $path rb]; zip -attach $f; read $f; close $f
        } "zlib push decompress" {
            set f [open $path rb]; zlib push decompress $f; read $f; close $f
        }
        file delete $path
    }
    crc-zlib {
        throughput "crc-zlib" $size {crc-zlib $data} "zlib crc32" {zlib crc32 $data}
    }
    adler {
        throughput "adler" $size {adler $data} "zlib adler32" {zlib adler32 $data}
    }
    hex-encode {
        throughput "hex encode" $size {hex -mode encode $data} "binary encode hex" \
            {binary encode hex $data}
    }
    hex-decode {
        set text [hex -mode encode $data]
        throughput "hex decode" $size {hex -mode decode $text} "binary decode hex" \
            {binary decode hex $text}
    }
    hex-decode-python {
        set text [hex -mode encode $data]
        set path [file join $tmp vok-bench-[pid].hex]
        writeFile $path $text
        binasciiRow "hex decode" $size {hex -mode decode $text} unhexlify $path
    }
    base64-encode {
        throughput "base64 encode" $size {base64 -mode encode $data} \
            "binary encode base64 -maxlen 76" {binary encode base64 -maxlen 76 $data}
    }
    base64-decode {
        set text [base64 -mode encode $data]
        throughput "base64 decode" $size {base64 -mode decode $text} "binary decode base64" \
            {binary decode base64 $text}
    }
    uuencode-decode {
        set text [uuencode -mode encode $data]
        # tcllib's uuencode::decode is its C part when tcllib-critcl is
        # installed: ::uuencode::CDecode, which takes the same text.
        if {![catch {package require tcllibc}] && [info commands ::uuencode::CDecode] ne ""} {
            throughput "uuencode decode" $size {uuencode -mode decode $text} \
                "tcllib uuencode::decode (C)" {uuencode::CDecode $text}
        } else {
            throughput "uuencode decode" $size {uuencode -mode decode $text} \
                "binary decode uuencode (no tcllib-critcl)" {binary decode uuencode $text}
        }
    }
    ascii85-encode - ascii85-decode {
        set text [ascii85 -mode encode $data]
        set script [expr {$row eq "ascii85-encode" ? {ascii85 -mode encode $data}
                                                 : {ascii85 -mode decode $text}}]
        # The target is a fixed rate: 400 MB/s.
        set t {}
        for {set i 0} {$i < 5} {incr i} {
            lappend t [expr {[lindex [time {uplevel #0 $script} 1] 0] / 1e6}]
        }
        set mv [expr {$size / 1048576.0 / [median $t]}]
        puts [list "ascii85 [lindex [split $row -] end]" [format %.1f $mv] 400.0 \
            [format %.2f [expr {$mv / 400.0}]] MB/s "target rate"]
    }
    qp-encode {
        set path [file join $tmp vok-bench-[pid].bin]
        writeFile $path $data
        binasciiRow "quoted-printable encode" $size {quoted-printable -mode encode -- $data} \
            b2a_qp $path
    }
    rs-encode {
        # The peer is bench/rsref.c (VOK_RSREF), which times its encoding
        # into memory touched beforehand; this row runs warm (bench.tcl
        # starts it with the allocator tuned to keep its memory).
        set path [file join $tmp vok-bench-[pid].bin]
        writeFile $path $data
        # Three of Vok's rounds before the peer's five, two after: a round
        # right after the peer started writes pages the fork made
        # copy-on-write, which the median leaves out.
        set tv {}
        for {set i 0} {$i < 5} {incr i} {
            if {$i == 3} { set tp [exec $env(VOK_RSREF) $path 5] }
            lappend tv [expr {[lindex [time {rs_ecc -mode encode -- $data} 1] 0] / 1e6}]
        }
        file delete $path
        set mv [expr {$size / 1048576.0 / [median $tv]}]
        set mp [expr {$size / 1048576.0 / $tp}]
        puts [list "rs_ecc encode (warm)" [format %.1f $mv] [format %.1f $mp] \
            [format %.2f [expr {$mv / $mp}]] MB/s "4-way interleaved C (bench/rsref.c)"]
    }
    zip-inout-file - zip-inout-null {
        # -in a file, -out a new file (or /dev/null) next to an attached
        # read of the same file into a value.
        set packed [file join $tmp vok-bench-[pid].z]
        writeFile $packed [zlib compress $data]
        set outPath [expr {$row eq "zip-inout-file" ? [file join $tmp vok-bench-[pid].out]
                                                    : "/dev/null"}]
        throughput "zip -in file -out [expr {$row eq "zip-inout-file" ? "file" : "/dev/null"}]" \
            $size {
            set i [open $packed rb]; set o [open $outPath wb]
            zip -mode decompress -in $i -out $o; close $i; close $o
        } "attached zip read of the file" {
            set f [open $packed rb]; zip -attach $f; read $f; close $f
        }
        file delete $packed
        if {$outPath ne "/dev/null"} { file delete $outPath }
    }
    zstd-compress-random - zstd-compress-text - zstd-decompress-random - zstd-decompress-text -
    zstd-read-random - zstd-read-text - xz-compress-random - xz-compress-text -
    xz-decompress-random - xz-decompress-text - xz-read-random - xz-read-text -
    lz4-compress-random - lz4-compress-text - lz4-decompress-random - lz4-decompress-text -
    lz4-read-random - lz4-read-text {
        # Against the library's own tool on one core, at the same level,
        # file to /dev/null; attached reading against the same command's
        # immediate decompression.
        lassign [split $row -] c op kind
        if {$kind eq "text"} { set data [textBytes $size] }
        set tool [dict get {zstd {zstd -T1 -3} xz {xz -T1 -6} lz4 {lz4 -1}} $c]
        set path [file join $tmp vok-bench-[pid].$c]
        set packed [$c -mode compress $data]
        if {$op eq "compress"} {
            writeFile $path $data
            throughput "$c compress, $kind" $size {$c -mode compress $data} \
                "[lrange $tool 0 1]" {exec {*}$tool -q -c < $path > /dev/null}
        } elseif {$op eq "decompress"} {
            writeFile $path $packed
            throughput "$c decompress, $kind" $size {$c -mode decompress $packed} \
                "[lindex $tool 0] -d" {exec {*}[lrange $tool 0 1] -q -dc < $path > /dev/null}
        } else {
            writeFile $path $packed
            throughput "attached $c read, $kind" $size {
                set f [open $path rb]; $c -attach $f; read $f; close $f
            } "$c -mode decompress" {$c -mode decompress $packed}
        }
        file delete $path
    }
    zip-decompress {
        set packed [zlib compress $data]
        throughput "zip decompress, random" $size {zip -mode decompress $packed} \
            "zlib decompress" {zlib decompress $packed}
    }
    sha256 - sha512 - sha3-256 - blake2b {
        # libcrypto's own speed on 16 KiB blocks (openssl speed -evp), the
        # library these commands call, between Vok's rounds as above.
        set evpName [dict get {sha256 sha256 sha512 sha512 sha3-256 sha3-256 blake2b blake2b512} $row]
        set t {}
        for {set i 0} {$i < 3} {incr i} {
            lappend t [expr {[lindex [time {$row $data} 1] 0] / 1e6}]
        }
        set failed [catch {
            exec env -u LD_PRELOAD openssl speed -evp $evpName -bytes 16384 -seconds 2 2>/dev/null
        } speed]
        for {set i 0} {$i < 2} {incr i} {
            lappend t [expr {[lindex [time {$row $data} 1] 0] / 1e6}]
        }
        set mv [expr {$size / 1048576.0 / [median $t]}]
        # Its last line: the name, then thousands of bytes per second.
        if {$failed || ![regexp {([0-9.]+)k\s*$} [lindex [split [string trim $speed] \n] end] -> kb]} {
            puts [list $row [format %.1f $mv] - - MB/s "openssl speed (not available)"]
        } else {
            set mp [expr {$kb * 1000 / 1048576.0}]
            puts [list $row [format %.1f $mv] [format %.1f $mp] [format %.2f [expr {$mv / $mp}]] \
                MB/s "openssl speed -evp $evpName"]
        }
    }
    md5 - ripemd160 - sha1 {
        set path [file join $tmp vok-bench-[pid].bin]
        writeFile $path $data
        # Three of Vok's rounds before Python's, two after, so that both
        # meet the same load on a shared machine.
        set t {}
        for {set i 0} {$i < 3} {incr i} {
            lappend t [expr {[lindex [time {$row $data} 1] 0] / 1e6}]
        }
        set failed [catch {pyHashSeconds $row $path} tp]
        for {set i 0} {$i < 2} {incr i} {
            lappend t [expr {[lindex [time {$row $data} 1] 0] / 1e6}]
        }
        set mv [expr {$size / 1048576.0 / [median $t]}]
        if {$failed} {
            puts [list $row [format %.1f $mv] - - MB/s "hashlib (not available)"]
        } else {
            set mp [expr {$size / 1048576.0 / $tp}]
            puts [list $row [format %.1f $mv] [format %.1f $mp] [format %.2f [expr {$mv / $mp}]] \
                MB/s "OpenSSL through Python hashlib"]
        }
        file delete $path
    }
    memory-hex - memory-md5 - memory-zip {
        # Which of the two runs goes first alternates nothing: each row is
        # a process of its own, and the two runs are one after the other,
        # the peer's after Vok's result is gone.
        set what [lindex [split $row -] end]
        switch $what {
            hex {set vok {hex -mode encode $data}; set peer {binary encode hex $data}
                 set peerName "binary encode hex"}
            md5 {set vok {md5 $data}; set peer {string length $data}
                 set peerName "input + output (16 bytes)"}
            zip {set vok {zip -mode compress $data}; set peer {zlib compress $data}
                 set peerName "zlib compress"}
        }
        set kv [peakOf $vok]
        set kp [peakOf $peer]
        set in [expr {$size / 1024.0}]
        if {$what eq "md5"} { set kp 0 }
        puts [list "peak memory of an immediate $what run" [format "+%.2f" [expr {$kv / $in}]] \
            [format "+%.2f" [expr {$kp / $in}]] \
            [expr {$kp > 0 ? [format %.2f [expr {double($kv) / $kp}]] : "-"}] \
            "x input" $peerName]
    }
    default {
        puts stderr "unknown row $row"
        exit 1
    }
}
