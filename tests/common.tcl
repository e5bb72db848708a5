# common.tcl -- shared set-up for the tcltest files: loads tcltest, the
# package and (on request) the test extension.
if {"::tcltest" ni [namespace children]} {
    package require tcltest 2
    namespace import -force ::tcltest::*
}
package require Vok

# The folder of the test files: run.tcl sets it; a file run by all.tcl, or
# alone, finds it here.
if {![info exists ::vokTestDir]} {
    set ::vokTestDir [file dirname [file normalize [info script]]]
}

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

# Watchdogs: a test that waits on a socket, a pipe or a thread fails after
# a while instead of hanging the run. waitFor waits in the event loop until
# the global variable is set, or ms milliseconds have passed (it is then set
# to "timeout"), and returns its value.
proc waitFor {varName {ms 20000}} {
    set watchdog [after $ms [list set ::$varName timeout]]
    vwait ::$varName
    after cancel $watchdog
    return [set ::$varName]
}

# Runs the event loop until the condition (an expression, evaluated in the
# caller) holds: 1, or 0 once ms milliseconds have passed without.
proc waitUntil {condition {ms 20000}} {
    set deadline [expr {[clock milliseconds] + $ms}]
    while {![uplevel 1 [list expr $condition]]} {
        if {[clock milliseconds] >= $deadline} { return 0 }
        after 5 {set ::waitTick 1}
        vwait ::waitTick
    }
    return 1
}

# A connected pair of loopback sockets: {client server}.
proc socketPair {} {
    set ::accepted {}
    set server [socket -server {apply {{s a p} {set ::accepted $s}}} -myaddr 127.0.0.1 0]
    set port [lindex [fconfigure $server -sockname] 2]
    set client [socket 127.0.0.1 $port]
    waitFor accepted 2000
    close $server
    if {$::accepted eq "timeout"} { error "the loopback connection was not accepted" }
    return [list $client $::accepted]
}

# Live peers for blocking reads, which no event can interrupt: the bytes of
# the file at path come from another process that then keeps its end open,
# as a peer that waits for an answer does, until this end closes, or until
# holdMs have passed: then it writes "<watchdog>" and closes, so that a
# read waiting for more returns and fails the test. socketFeed gives the
# binary socket, pipeFeed the binary pipe; closeFeed closes either without
# waiting for the process.
proc socketFeed {path {holdMs 10000}} {
    set ::fed {}
    set server [socket -server {apply {{s a p} {set ::fed $s}}} -myaddr 127.0.0.1 0]
    set peer [string map [list @PORT@ [lindex [fconfigure $server -sockname] 2] \
                              @PATH@ [list $path] @HOLD@ $holdMs] {
        set s [socket 127.0.0.1 @PORT@]
        fconfigure $s -translation binary
        set f [open @PATH@ rb]
        puts -nonewline $s [read $f]
        close $f
        flush $s
        fileevent $s readable {if {[catch {read $s}] || [eof $s]} {set ::done closed}}
        after @HOLD@ {set ::done watchdog}
        vwait ::done
        if {$::done eq "watchdog"} { catch {puts -nonewline $s <watchdog>; flush $s} }
        catch {close $s}
    }]
    exec env -u LD_PRELOAD [info nameofexecutable] << $peer > /dev/null 2> /dev/null &
    waitFor fed 10000
    close $server
    if {$::fed eq "timeout"} { error "the feeding process did not connect" }
    fconfigure $::fed -translation binary
    return $::fed
}

proc pipeFeed {path {holdMs 10000}} {
    set hold [expr {$holdMs / 1000.0}]
    open |[list env -u LD_PRELOAD sh -c {exec 2>/dev/null; cat "$1"; sleep "$2"; printf '<watchdog>'} \
        sh $path $hold] rb
}

proc closeFeed {chan} {
    catch {fconfigure $chan -blocking 0}
    catch {close $chan}
}

# A channel that reads the file at path: the file itself, or a live pipe
# or socket (how: file, pipe or socket).
proc openFeed {how path} {
    switch $how {
        file { return [open $path rb] }
        pipe { return [pipeFeed $path] }
        socket { return [socketFeed $path] }
    }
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
