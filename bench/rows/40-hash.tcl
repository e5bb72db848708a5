# Digests against Python's hashlib on the same bytes, and the built-in
# hashes without a peer. The peer times only the hashing: Python reads the
# data from a file before its clock starts.
set hashPath [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-bench-[pid].bin]
set hashF [open $hashPath wb]
puts -nonewline $hashF $random
close $hashF

# Seconds hashlib takes for one digest of the file (best of three).
proc pyHashSeconds {alg path} {
    exec python3 -c {
import hashlib, sys, time
data = open(sys.argv[2], 'rb').read()
best = None
for i in range(3):
    t = time.perf_counter()
    hashlib.new(sys.argv[1], data).digest()
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print(best)
} $alg $path
}

# A row whose peer is hashlib: Vok timed here, Python in its own process.
proc hashRow {name cmd alg} {
    global random size hashPath rows
    set tv [timeIt [list $cmd $random]]
    set mbv [expr {$size / 1048576.0 / $tv}]
    if {[catch {pyHashSeconds $alg $hashPath} tp]} {
        lappend rows [format "%-38s %10.1f %10s %8s" $name $mbv - -]
    } else {
        set mbp [expr {$size / 1048576.0 / $tp}]
        lappend rows [format "%-38s %10.1f %10.1f %8.2f" $name $mbv $mbp [expr {$mbv / $mbp}]]
    }
    puts [lindex $rows end]
    flush stdout
}

hashRow "md5 vs hashlib.md5" md5 md5
hashRow "sha1 vs hashlib.sha1" sha1 sha1
hashRow "ripemd160 vs hashlib ripemd160" ripemd160 ripemd160
foreach cmd {md2 sha haval ripemd128 otp_md5 otp_sha1} {
    row $cmd $size [list $cmd $random]
}
file delete $hashPath
unset hashF hashPath
