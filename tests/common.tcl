# common.tcl -- shared set-up for the tcltest files: loads tcltest, the
# package and (on request) the test extension.
if {"::tcltest" ni [namespace children]} {
    package require tcltest 2
    namespace import -force ::tcltest::*
}
package require Vok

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
