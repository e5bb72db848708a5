# tour.tcl -- a short printed tour of what the Vok package can do.
# Run with: make demo
package require Vok
puts "Vok [package present Vok]: byte transformations for Tcl\n"

# Prints a script and what it returns.
proc show {script} {
    set r [uplevel #0 $script]
    if {[string is print $r] && [string length $r] < 200} {
        puts "  % $script\n  => $r"
    } else {
        puts "  % $script\n  => ([string length $r] bytes) [binary encode hex [string range $r 0 31]]..."
    }
}
proc section {title} { puts "\n== $title" }

foreach part [lsort [glob -directory [file join [file dirname [info script]] parts] *.tcl]] {
    source $part
}
puts "\nEnd of the tour."
