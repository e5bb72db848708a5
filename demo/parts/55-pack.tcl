section "zstd, xz and lz4: the libraries opened at first use, frames read one after another"
if {[catch {zstd -mode compress x; xz -mode compress x; lz4 -mode compress x} msg]} {
    puts "  (skipped: $msg)"
} else {
    show {string length [zstd -mode compress $sample]}
    show {string length [xz -mode compress -level 9 -extreme 1 $sample]}
    show {string length [lz4 -mode compress $sample]}
    show {set two [zstd -mode compress $sample][zstd -mode compress !]; string length [zstd -mode decompress $two]}
}

section "compression on several threads: one ordinary stream any inflater reads"
set big [string repeat $sample 2000]
show {expr {[zlib decompress [zip -mode compress -threads 4 $big]] eq $big}}
show {expr {[bz2 -mode decompress [bz2 -mode compress -threads 4 $big]] eq $big}}
