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
    zip {-mode compress} bz2 {-mode compress} transform {}
}
if {[dict exists $modes $cmd]} {
    set enc [dict get $modes $cmd]
} elseif {$cmd in {bin oct hex uuencode base64 ascii85 quoted-printable otp_words rs_ecc}} {
    set enc {-mode encode}
} else {
    set enc {}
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
