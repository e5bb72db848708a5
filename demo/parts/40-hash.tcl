section "md5, sha1, ripemd160, haval ...: digests are binary, shown here in hex"
show {binary encode hex [md5 "abc"]}
show {binary encode hex [sha1 "abc"]}
show {binary encode hex [sha "abc"]}
show {binary encode hex [ripemd160 "abc"]}
show {binary encode hex [haval "HAVAL"]}

section "a digest appended to a file as it is written, and checked as it is read"
set path [scratch data.md5]
set f [open $path wb]
md5 -attach $f -mode absorb
puts -nonewline $f "some data"
close $f
show {file size $path}
show {set f [open $path rb]; md5 -attach $f -mode absorb -matchflag ::verdict; set text [read $f]; close $f; list $text $::verdict}

section "one-time passwords (RFC 2289): the seed and pass phrase folded to 64 bits"
show {binary encode hex [otp_md5 "testThis is a test."]}
show {binary encode hex [otp_sha1 "testThis is a test."]}
show {otp_words -mode encode [otp_md5 "testThis is a test."]}

section "md5crypt: the MD5-based password hash (salt, \$, hash)"
show {md5crypt password ab}
