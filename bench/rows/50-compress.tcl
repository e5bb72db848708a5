# zip against Tcl's own zlib command, bz2 against Python's bz2 module, on
# compressible data: lines of base64 text and words from a short list.
set plain [compressibleText]
set packed [zlib compress $plain]
puts [format "  (compressible data: %d bytes, %.1f%% after zlib)" [string length $plain] \
    [expr {100.0 * [string length $packed] / [string length $plain]}]]

row "zip compress vs zlib compress" $size {zip -mode compress $plain} {zlib compress $plain}
row "zip decompress vs zlib decompress" $size {zip -mode decompress $packed} {zlib decompress $packed}

set nullPath /dev/null
row "zip -attach write vs zlib push compress" $size {
    set f [open $nullPath wb]; zip -attach $f; puts -nonewline $f $plain; close $f
} {
    set f [open $nullPath wb]; zlib push compress $f; puts -nonewline $f $plain; close $f
}

set packedPath [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-bench-[pid].z]
set f [open $packedPath wb]; puts -nonewline $f $packed; close $f
row "zip -attach read vs zlib push decompress" $size {
    set f [open $packedPath rb]; zip -attach $f; read $f; close $f
} {
    set f [open $packedPath rb]; zlib push decompress $f; read $f; close $f
}
file delete $packedPath
unset packed

# Python's bz2 times itself; its start-up and file reading are not counted.
set plainPath [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-bench-[pid].txt]
set f [open $plainPath wb]; puts -nonewline $f $plain; close $f
proc pythonBz2 {op path} {
    set script {
import bz2, sys, time
d = open(sys.argv[2], 'rb').read()
best = None
for i in range(3):
    t = time.perf_counter()
    bz2.compress(d, 9) if sys.argv[1] == 'c' else bz2.decompress(d)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print(best)
}
    exec python3 -c $script $op $path
}
if {[auto_execok python3] ne ""} {
    set tv [timeIt {bz2 -mode compress -level 9 $plain}]
    set tp [pythonBz2 c $plainPath]
    set mbv [expr {$size / 1048576.0 / $tv}]
    set mbp [expr {$size / 1048576.0 / $tp}]
    puts [format "%-38s %10.1f %10.1f %8.2f" "bz2 -level 9 compress vs Python bz2" $mbv $mbp [expr {$mbv / $mbp}]]
    set bzPacked [bz2 -mode compress -level 9 $plain]
    set f [open $plainPath wb]; puts -nonewline $f $bzPacked; close $f
    set tv [timeIt {bz2 -mode decompress $bzPacked}]
    set tp [pythonBz2 d $plainPath]
    set mbv [expr {$size / 1048576.0 / $tv}]
    set mbp [expr {$size / 1048576.0 / $tp}]
    puts [format "%-38s %10.1f %10.1f %8.2f" "bz2 decompress vs Python bz2" $mbv $mbp [expr {$mbv / $mbp}]]
    unset bzPacked
} else {
    row "bz2 -level 9 compress" $size {bz2 -mode compress -level 9 $plain}
}
file delete $plainPath
unset plain

# Streaming 256 MiB channel to channel, in a fresh process: its peak memory.
set script {
    package require Vok
    set a [open "|head -c 268435456 /dev/zero" rb]
    set b [open /dev/null wb]
    zip -mode compress -in $a -out $b
    close $a
    close $b
    set fh [open /proc/self/status]; set st [read $fh]; close $fh
    regexp {VmHWM:\s+(\d+)} $st -> hwm
    puts $hwm
}
set hwm [exec [info nameofexecutable] << $script]
puts [format "peak memory of zip -in -out over 256 MiB: %.1f MiB (limit 64 MiB)" [expr {$hwm / 1024.0}]]
