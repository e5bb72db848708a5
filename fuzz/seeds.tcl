# seeds.tcl -- writes a small seed corpus for one fuzz target:
#   tclsh seeds.tcl command directory
# Each seed is [selector][control length][control][payload] (vok_fuzz.cpp).
# Decoder seeds carry valid encodings made with the package itself.
package require Vok
lassign $argv cmd dir
file mkdir $dir

proc seed {name sel ctl payload} {
    set f [open [file join $::dir $name] wb]
    puts -nonewline $f [binary format cc $sel [string length $ctl]]$ctl$payload
    close $f
}

set plain "The quick brown fox jumps over the lazy dog.\n[string repeat \x00\xff\x10 9]"
set modes {
    zip {-mode compress} bz2 {-mode compress} zstd {-mode compress} xz {-mode compress}
    lz4 {-mode compress} transform {}
}
if {[dict exists $modes $cmd]} {
    set enc [dict get $modes $cmd]
} elseif {$cmd in {bin oct hex uuencode base64 ascii85 quoted-printable otp_words rs_ecc}} {
    set enc {-mode encode}
} else {
    set enc {}
}
# The bzip2 decoder's target: [selector][payload], selector 0 a piece as
# it is (streams made here, alone, joined, an empty one), 1 data that
# bzip2 compresses at level 1 + selector / 3 % 9, 2 the same damaged
# (bit offset high and low, xor, cut; bzdec_fuzz.cpp).
if {$cmd eq "bzdec"} {
    proc rawSeed {name bytes} {
        set f [open [file join $::dir $name] wb]
        puts -nonewline $f $bytes
        close $f
    }
    set runs {}
    foreach n {1 3 4 5 8 255 256 259 260 300} { append runs [string repeat a $n] b }
    set all [binary format c* [lsearch -all [lrepeat 256 x] x]]
    foreach {name data} [list plain $plain runs $runs all $all] {
        rawSeed $name-stream \x00[bz2 -mode compress -level 1 $data]
        rawSeed $name-data \x01$data
        rawSeed $name-damaged \x05[binary format c* {0 200 16 0}]$data
    }
    rawSeed joined \x00[bz2 -mode compress $plain][bz2 -mode compress {}][bz2 -mode compress -level 3 $runs]
    rawSeed empty \x00[bz2 -mode compress {}]
    exit 0
}
# The stream target: selector 2 * row + path (0 round trip, 1 corrupt), the
# rows zlib, raw, gzip, bz2, zstd, xz, lz4 as in vok_fuzz.cpp. Control bytes: level,
# ending, reader choices, the count of writer operations; the operations
# (0-3 n: write n bytes, 4: flush, 5: flush and -flush sync, 6: the same
# with full, 7 k: -flush alone, 8 k: -buffering, 9 k: -buffersize); for
# the corrupt path the damage (count, then kind, position high and low,
# value); then the reader's sizes (0-239: one more than that).
if {$cmd eq "stream"} {
    set text [string repeat $plain 6][string repeat "abcdefgh" 40]
    set ops1 {0 10 5 1 20 6 2 7 4 7 0 8 2 3 30 5 9 3 0 50 7 1}
    set ops2 {0 1 5 0 1 5 5 6 1 3 4 8 1 2 100 6 9 0 3 60}
    set reads {0 6 99 240 200 1 255}
    foreach row {0 1 2 3 4 5 6} name {zlib raw gzip bz2 zstd xz lz4} {
        set rt [expr {2 * $row}]
        set ct [expr {2 * $row + 1}]
        set trailerBuffer [expr {4 | 5 << 4}]
        seed $name-flushes $rt [binary format c* [list 0 0 0 13 {*}$ops1 {*}$reads]] $text
        seed $name-trailer $rt [binary format c* \
            [list 9 1 $trailerBuffer 13 {*}$ops2 {*}$reads]] $text
        seed $name-ending $rt [binary format c* [list 1 2 9 13 {*}$ops2 0xfc 2 0xfd 3]] $text
        seed $name-empty $rt [binary format c* {0 0 0 2 5 6}] {}
        seed $name-flip $ct [binary format c* \
            [list 0 0 0 13 {*}$ops1 1 0 0 40 0x55 {*}$reads]] $text
        seed $name-cut $ct [binary format c* [list 6 1 2 13 {*}$ops2 1 1 0 30 0 {*}$reads]] $text
        seed $name-mixed $ct [binary format c* \
            [list 3 0 0 13 {*}$ops1 3 3 0 9 4 4 0 20 7 5 0 0 1 0]] $text
    }
    exit 0
}
set data $plain
if {$cmd eq "otp_words"} {set data [string range $plain 0 15]}
if {$cmd ne "transform"} {
    set encoded [$cmd {*}$enc $data]
    # Record path, decoder, whole payload; then split in pieces of 7.
    seed decode 0 "" $encoded
    seed decode-split 0 [binary format c* {0 7 7 7 7 7 7 0 7 7 1}] $encoded
    # Command path: "-mode decode" (tokens 0 and 30) and the data word.
    seed command 2 [binary format c* {2 0 30 0 1}] $encoded
}
# Round trip of the plain bytes, in pieces of 5.
seed roundtrip 3 [binary format c* {3 1 5 5 5 5 5 5}] $data
# Attach to the read-write memory channel (tokens 3, 59) and use it.
seed attach 2 [binary format c* {2 3 59 8 0 1 20 2 40 4 0 0 7 3 60}] $data
# Self touch: the script closes its own channel at "write" (op 6, act 0),
# on memrw, with the command below it; then writes and flushes.
seed self-touch 5 [binary format c* {6 0 0 10 0 0 1}] $data
# Channels open at the end (finalisation, exit from a script, Tcl_Exit):
# the script only renames itself at "clear/read", after eight uses.
foreach ending {0 1 2} {
    seed exit-$ending 7 [binary format c* [list 9 2 0 10 0 0 1 0 1 0 1 0 1 $ending]] $data
}
# A transform script that calls exit at the first call of each operation
# word (ops 0-11), on memrw, over the command; then writes, flushes,
# reads, seeks and closes.
for {set op 0} {$op < 12} {incr op} {
    seed exit-script-$op 15 [binary format c* [list $op 0 0 0 10 0 0 1 2 3 6 2]] $data
}
