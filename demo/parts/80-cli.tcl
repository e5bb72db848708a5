section "the vok filter: any transformation over files or standard input"
# demo/parts/80-cli.tcl -> bin/vok
set vok [file join [file dirname [file dirname [file dirname [file normalize [info script]]]]] bin vok]
set path [scratch words.txt]
set f [open $path wb]; puts -nonewline $f "abc"; close $f
show {exec $vok hex $path}
show {exec $vok md5 < $path}
show {exec $vok md5 --raw < $path | $vok hex}
show {exec $vok md5 $path > [scratch sums.md5]; exec $vok md5 -c [scratch sums.md5]}
show {exec $vok zip < $path | $vok zip -d}
show {exec $vok transform -mode write -command {apply {{op data} {string toupper $data}}} < $path}
show {list [catch {exec $vok hex -d << "4g"} msg] $msg}
