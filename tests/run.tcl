# run.tcl -- runs one tcltest file for CTest; exits 1 when any case failed
# or the file did not complete (tcltest alone exits 0 on failures).
package require tcltest 2
namespace import -force ::tcltest::*
set ::vokFailed -1
proc ::tcltest::cleanupTestsHook {} {
    set ::vokFailed $::tcltest::numTests(Failed)
    set ::vokTotal $::tcltest::numTests(Total)
}
::tcltest::configure -verbose {body error} -tmpdir [file join [pwd] tmp-[file rootname [file tail [lindex $argv 0]]]]
file mkdir [::tcltest::configure -tmpdir]
set ::vokTestDir [file dirname [file normalize [lindex $argv 0]]]
set code [catch {uplevel #0 [list source [lindex $argv 0]]} msg opts]
if {$code == 1} {
    puts stderr "error in [lindex $argv 0]: [dict get $opts -errorinfo]"
    exit 1
}
if {$::vokFailed != 0} {
    puts stderr "failed cases: $::vokFailed"
    exit 1
}
exit 0
