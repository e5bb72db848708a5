section "bin, oct, hex: every byte as a group of digits"
show {hex -mode encode "Vok"}
show {hex -mode decode 566F6B}
show {oct -mode encode "A"}
show {bin -mode encode "A"}

section "attached to a channel: writes are encoded on their way to the file"
set path [scratch hello.hex]
set f [open $path w]
hex -mode encode -attach $f
puts -nonewline $f "hello"
close $f
show {set f [open $path]; set text [read $f]; close $f; set text}

section "reading through the same transformation decodes, and seeks by bytes"
show {set f [open $path]; hex -attach $f; set text [read $f]; close $f; set text}
show {set f [open $path]; hex -attach $f; seek $f 2; set text [read $f]; close $f; set text}
show {set f [open $path]; hex -attach $f; set cfg [fconfigure $f -seekcfg]; close $f; set cfg}
