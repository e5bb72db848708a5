section "transform: a transformation written in Tcl"
# The script gets an operation word and the data; what it returns is passed on.
proc shout {op data} { if {$op in {write read}} { return [string toupper $data] } }
show {transform -mode write -command shout "scripted"}

section "a ROT13 channel: written turned, read back plain"
set rot13 {}
foreach letters {abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ} {
    set turned [string range $letters 13 end][string range $letters 0 12]
    foreach c [split $letters ""] r [split $turned ""] { lappend rot13 $c $r }
}
proc rot13 {op data} { if {$op in {write read}} { return [string map $::rot13 $data] } }
set path [scratch rot13.txt]
set f [open $path w]
transform -attach $f -command rot13
puts -nonewline $f "Hello, Vok"
close $f
show {set f [open $path]; set text [read $f]; close $f; set text}
show {set f [open $path]; transform -attach $f -command rot13; set text [read $f]; close $f; set text}
