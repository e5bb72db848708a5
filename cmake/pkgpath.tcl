# Prints where the package goes, relative to the install prefix given as the
# argument: the first directory of Tcl's package path under the prefix (one
# under its lib folder before one under share), or nothing when there is none.
set prefix [string trimright [file normalize [lindex $argv 0]] /]
foreach top {lib share} {
    foreach d $tcl_pkgPath {
        set d [file normalize $d]
        if {[string match $prefix/$top* $d]} {
            puts [string range $d [string length $prefix/] end]
            exit
        }
    }
}
