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
    h = hashlib.new(sys.argv[1], data)
    h.digest(32) if h.name.startswith('shake') else h.digest()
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
foreach {cmd alg} {
    sha224 sha224 sha256 sha256 sha384 sha384 sha512 sha512 sha512-256 sha512_256
    sha3-256 sha3_256 sha3-512 sha3_512 shake128 shake_128 blake2b blake2b blake2s blake2s
} {
    hashRow "$cmd vs hashlib.$alg" $cmd $alg
}
# PBKDF2-HMAC-SHA256, 100,000 iterations of 32 bytes, next to
# hashlib.pbkdf2_hmac (OpenSSL's): the figure is iterations per second in
# thousands, in the MB/s columns.
set tv [timeIt {pbkdf2 -digest sha256 -iterations 100000 -length 32 -salt salt password}]
if {![catch {exec python3 -c {
import hashlib, time
best = None
for i in range(3):
    t = time.perf_counter()
    hashlib.pbkdf2_hmac('sha256', b'password', b'salt', 100000, 32)
    t = time.perf_counter() - t
    best = t if best is None or t < best else best
print(best)
}} tp]} {
    lappend rows [format "%-38s %10.1f %10.1f %8.2f" "pbkdf2 sha256 (k iterations/s)" \
        [expr {100.0 / $tv}] [expr {100.0 / $tp}] [expr {$tp / $tv}]]
    puts [lindex $rows end]
}
# tcllib's sha2::sha256, where tcllib is installed, on 1 MiB (its pure Tcl
# form takes seconds for that).
if {![catch {package require sha256}]} {
    set oneMiB [string range $random 0 1048575]
    row "sha256 vs tcllib sha2::sha256, 1 MiB" 1048576 [list sha256 $oneMiB] \
        [list sha2::sha256 -bin -- $oneMiB]
    unset oneMiB
}
foreach cmd {md2 sha haval ripemd128 otp_md5 otp_sha1} {
    row $cmd $size [list $cmd $random]
}
file delete $hashPath
unset hashF hashPath
