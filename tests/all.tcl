# all.tcl -- runs the tcltest files of this folder the way Tcl extensions
# run theirs, each file in a fresh process of the shell that runs this
# script, with tcltest's options from the command line:
#     tclsh tests/all.tcl ?-file zip.test? ?-match zip-3*? ?-verbose bpe? ...
# "make test TESTFLAGS=..." runs it with the package of the build directory
# (TCLLIBPATH) and the test fixtures (VOK_BUILD). Exits 1 when a case failed
# or a file did not complete.
package require tcltest 2
namespace import -force ::tcltest::*
configure -testdir [file dirname [file normalize [info script]]] {*}$argv
puts [outputChannel] "Tcl [info patchlevel]"
exit [runAllTests]
