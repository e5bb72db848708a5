# common.tcl -- shared set-up for the tcltest files: loads tcltest, the
# package and (on request) the test extension.
if {"::tcltest" ni [namespace children]} {
    package require tcltest 2
    namespace import -force ::tcltest::*
}
package require Vok

# Tcl 9 words some POSIX messages differently from 8.6 (its own table).
testConstraint tcl9 [package vsatisfies [package provide Tcl] 9-]
proc posixMsg {name} {
    set messages {EIO {{I/O error} {input/output error}} EBADF {{bad file number} {bad file descriptor}}
        EISDIR {{illegal operation on a directory} {is a directory}}}
    lindex [dict get $messages $name] [testConstraint tcl9]
}

# Loads the test-only extension that registers custom transformers.
proc loadVokTest {} {
    if {[llength [info commands voktest::register]]} return
    load [file join $::env(VOK_BUILD) tests libvoktest[info sharedlibextension]] Voktest
}

# Writes bytes to a new binary file in the test directory; returns its path.
proc binFile {name bytes} {
    set path [makeFile {} $name]
    set f [open $path wb]
    puts -nonewline $f $bytes
    close $f
    return $path
}

proc readBin {path} {
    set f [open $path rb]
    set d [read $f]
    close $f
    return $d
}

# A connected pair of loopback sockets: {client server}.
proc socketPair {} {
    set ::accepted {}
    set server [socket -server {apply {{s a p} {set ::accepted $s}}} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $server -sockname] 2]
    set client [socket 127.0.0.1 $port]
    set watchdog [after 2000 {set ::accepted timeout}]
    vwait ::accepted
    after cancel $watchdog
    close $server
    return [list $client $::accepted]
}

# Runs a Debian tool without the sanitizer runtime the tests may preload,
# with the file in as its standard input; returns the bytes it writes.
proc toolOutput {in args} {
    set out [makeFile {} tool-out.bin]
    exec env -u LD_PRELOAD {*}$args < $in > $out
    set r [readBin $out]
    removeFile tool-out.bin
    return $r
}

# Opens a file for binary reading or writing (mode as open takes it).
proc openBin {path mode} {
    set f [open $path $mode]
    fconfigure $f -translation binary
    return $f
}

# n pseudo-random bytes from a fixed seed, so that a failure can be
# replayed.
proc randomBytes {n seed} {
    expr {srand($seed)}
    set d {}
    for {set i 0} {$i < $n} {incr i} { append d [binary format c [expr {int(rand() * 256)}]] }
    return $d
}

proc hexOf {bytes} { binary encode hex $bytes }

# True when the program is on the path.
proc tool {name} { expr {[auto_execok $name] ne ""} }

# Python runs without the sanitizer runtime that the sanitizer build preloads.
proc python3 {args} { exec env -u LD_PRELOAD python3 {*}$args }

# The script of an identity transform: hands on what it is given.
proc tIdent {op data} {
    if {$op in {write read flush/write flush/read}} {return $data}
    return {}
}

# True when python3 (run as above, without the sanitizer runtime) imports
# every module named: the constraint of the tests that use Python as oracle.
proc pythonHas {args} { expr {![catch {python3 -c "import [join $args {, }]"}]} }
