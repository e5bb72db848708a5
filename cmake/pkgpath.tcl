# Prints the first directory of Tcl's package path that lies under a lib folder.
foreach d $tcl_pkgPath {
    if {[string match */lib/* $d/] || [string match */share/* $d/]} { puts $d; exit }
}
puts [lindex $tcl_pkgPath 0]
