section "the vok filter: any transformation from standard input to standard output"
# demo/parts/80-cli.tcl -> bin/vok
set vok [file join [file dirname [file dirname [file dirname [file normalize [info script]]]]] bin vok]
set path [scratch words.txt]
set f [open $path wb]; puts -nonewline $f "abc"; close $f
show {exec $vok md5 < $path | $vok hex -mode encode}
show {exec $vok zip -mode compress < $path | $vok zip -mode decompress}
show {exec $vok transform -mode write -command {apply {{op data} {string toupper $data}}} < $path}
show {list [catch {exec $vok hex -mode decode << "4g"} msg] $msg}
