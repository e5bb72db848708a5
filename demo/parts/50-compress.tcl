section "zip: zlib streams (RFC 1950), or raw deflate data with -nowrap"
set sample [string repeat "Vok compresses what repeats. " 20]
show {string length $sample}
show {string length [zip -mode compress $sample]}
show {expr {[zlib decompress [zip -mode compress -level 9 $sample]] eq $sample}}
show {zip -mode decompress -nowrap 1 [zlib deflate "raw deflate data"]}

section "bz2: bzip2 streams"
show {string range [bz2 -mode compress -level 1 $sample] 0 3}
show {bz2 -mode decompress [bz2 -mode compress "bzip2 and back"]}

section "attached: a compressed file written and read like a plain one"
set path [scratch sample.z]
set f [open $path wb]
zip -attach $f
puts -nonewline $f $sample
close $f
show {file size $path}
show {set f [open $path rb]; zip -attach $f; set text [read $f]; close $f; string length $text}

section "the stream ends where zlib says: what follows it stays for unstack"
set f [open $path ab]
puts -nonewline $f "plain trailer"
close $f
show {set f [open $path rb]; zip -attach $f; set n [string length [read $f]]; unstack $f; set rest [read $f]; close $f; list $n $rest}
