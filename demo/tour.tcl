# tour.tcl -- a short printed tour of what the Vok package can do.
# Run with: make demo (or TCLLIBPATH=build tclsh demo/tour.tcl)
package require Vok
puts "Vok [package present Vok]: byte transformations for Tcl"

# Prints a script and what it returns (bytes that do not print as hex).
proc show {script} {
    set r [uplevel #0 $script]
    if {[string is print $r] && [string length $r] < 200} {
        puts "  % $script\n  => $r"
    } else {
        puts "  % $script\n  => ([string length $r] bytes) [binary encode hex [string range $r 0 31]]..."
    }
}
proc section {title} { puts "\n== $title" }

# The tour's files live in one folder of its own, removed at the end.
set scratchDir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-tour-[pid]]
file mkdir $scratchDir
# Returns the path of a scratch file of the tour.
proc scratch {name} { file join $::scratchDir $name }

try {
    foreach part [lsort [glob -directory [file join [file dirname [info script]] parts] *.tcl]] {
        source $part
    }
} finally {
    file delete -force $scratchDir
}
puts "\nEnd of the tour."
