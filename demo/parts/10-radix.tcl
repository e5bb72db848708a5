section "bin, oct, hex: every byte as a group of digits"
show {hex -mode encode "Vok"}
show {hex -mode decode 566F6B}
show {oct -mode encode "A"}
show {bin -mode encode "A"}

section "attached to a channel: writes are encoded on their way to the file"
set path [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] vok-tour-[pid].txt]
set f [open $path w]
hex -mode encode -attach $f
puts -nonewline $f "hello"
close $f
show {set f [open $path]; set text [read $f]; close $f; set text}
section "reading through the same transformation decodes"
show {set f [open $path]; hex -attach $f; set text [read $f]; close $f; set text}
file delete $path
