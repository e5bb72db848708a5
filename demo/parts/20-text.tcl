section "base64 and uuencode: three bytes as four characters"
show {string trimright [base64 -mode encode "Vok"] \n}
show {base64 -mode decode "Vm9r"}
show {base64 -mode decode "Vm\n9r"}
show {uuencode -mode encode "Vok"}

section "ascii85: four bytes as five characters, four zero bytes as z"
show {ascii85 -mode encode "Man \x00\x00\x00\x00"}
show {binary encode hex [ascii85 -mode decode "9jqo^z"]}

section "otp_words: eight bytes as six words of RFC 2289"
show {otp_words -mode encode [binary decode hex 9E876134D90499DD]}
show {binary encode hex [otp_words -mode decode "inch sea anne long ahem tour"]}

section "quoted-printable: mail-safe text"
show {string map {\n <LF>} [quoted-printable -mode encode "caf\u00e9 = coffee  \n"]}
show {quoted-printable -mode decode "caf=E9 =3D coffee"}

section "a base64 file, written and read through the same command"
set path [scratch vok.b64]
set f [open $path wb]
base64 -attach $f
puts -nonewline $f [string repeat "Vok " 20]
close $f
show {set f [open $path rb]; set text [read $f]; close $f; split [string trimright $text \n] \n}
# Reading seeks by whole lines: 57 bytes are a line of 76 characters and its line feed.
show {set f [open $path rb]; base64 -attach $f; seek $f 57; set text [read $f 8]; close $f; set text}

section "bad input: decoders fail with a message"
show {catch {base64 -mode decode "TQ==TWFu"} msg; set msg}
show {catch {hex -mode decode "4g"} msg; set msg}
