# Compression on threads: the vok filter next to pigz, pbzip2, lbzip2, zstd
# and xz
# on files of VOK_BENCH_PAR_MB MiB (256 by default) of text and of random
# bytes, each run a fresh process writing to a file (so start-up and first
# touches count on both sides); and the speed-up of zip -threads N over
# -threads 1 on a value in this process.
set parMiB [expr {[info exists env(VOK_BENCH_PAR_MB)] ? $env(VOK_BENCH_PAR_MB) : 256}]
set parTmp [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}]
set vokFilter [file join [file dirname [file normalize [info script]]] .. .. bin vok]
set cores [exec nproc]
set counts [lmap n {1 2 4 8} { if {$n > $cores} continue; set n }]

# Seconds of one run of the command line (a list for exec), best of two.
proc runTime {cmdline} {
    set best {}
    for {set i 0} {$i < 2} {incr i} {
        set t0 [clock microseconds]
        exec {*}$cmdline
        set t [expr {([clock microseconds] - $t0) / 1e6}]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return $best
}
proc parRow {name mib vokLine peerLine vokOut peerOut} {
    set tv [runTime $vokLine]
    set tp [runTime $peerLine]
    set size [expr {$vokOut eq "" ? "" : [format "  size %+.2f%%" \
        [expr {100.0 * ([file size $vokOut] - [file size $peerOut]) / [file size $peerOut]}]]}]
    puts [format "%-38s %10.1f %10.1f %8.2f%s" $name [expr {$mib / $tv}] [expr {$mib / $tp}] \
        [expr {$tp / $tv}] $size]
    flush stdout
}

# The compressible text of the compress rows (which drop theirs when done).
if {![info exists plain]} { set plain [compressibleText] }

puts ""
puts "On threads ($parMiB MiB files, a fresh process per run, best of two; ratio: Vok speed over peer's)"
set parPlain [file join $parTmp vok-par-[pid].txt]
set parRandom [file join $parTmp vok-par-[pid].bin]
set f [open $parPlain wb]
while {[tell $f] < $parMiB * 1048576} { puts -nonewline $f $plain }
close $f
exec head -c [expr {$parMiB * 1048576}] /dev/urandom > $parRandom
set vo [file join $parTmp vok-par-[pid].vok]
set po [file join $parTmp vok-par-[pid].peer]
foreach {kind path} [list text $parPlain random $parRandom] {
    foreach n $counts {
        if {[auto_execok pigz] ne ""} {
            parRow "vok gzip -T $n vs pigz -p $n, $kind" $parMiB \
                [list tclsh $vokFilter gzip -T $n $path > $vo] [list pigz -p $n -c $path > $po] $vo $po
        }
        if {[auto_execok pbzip2] ne ""} {
            parRow "vok bz2 -T $n vs pbzip2 -p$n, $kind" $parMiB \
                [list tclsh $vokFilter bz2 -T $n $path > $vo] [list pbzip2 -p$n -c $path > $po] $vo $po
            parRow "vok bz2 -d -T $n vs pbzip2 -d -p$n, $kind" $parMiB \
                [list tclsh $vokFilter bz2 -d -T $n $po > /dev/null] [list pbzip2 -d -p$n -c $po > /dev/null] {} {}
        }
        if {[auto_execok lbzip2] ne ""} {
            parRow "vok bz2 -T $n vs lbzip2 -n $n, $kind" $parMiB \
                [list tclsh $vokFilter bz2 -T $n $path > $vo] [list lbzip2 -n $n -c $path > $po] $vo $po
        }
        # The libraries' own workers; xz at level 1 (blocks of 3 MiB) on a
        # quarter of the file, which still gives every thread blocks.
        if {[auto_execok zstd] ne "" && [llength [info commands ::zstd]]} {
            parRow "vok zstd -T $n vs zstd -T$n, $kind" $parMiB \
                [list tclsh $vokFilter zstd -T $n $path > $vo] [list zstd -q -T$n -c $path > $po] $vo $po
        }
        if {[auto_execok xz] ne "" && [llength [info commands ::xz]]} {
            set quarter $path.quarter
            if {![file exists $quarter]} { exec head -c [expr {$parMiB * 262144}] $path > $quarter }
            parRow "vok xz -1 -T $n vs xz -1 -T$n, $kind" [expr {$parMiB / 4.0}] \
                [list tclsh $vokFilter xz -level 1 -T $n $quarter > $vo] [list xz -1 -T$n -c $quarter > $po] $vo $po
        }
    }
}
file delete $parPlain $parRandom $parPlain.quarter $parRandom.quarter $vo $po

puts ""
puts "Speed-up of zip -threads N over -threads 1 ([expr {$size / 1048576}] MiB value, in this process, best of three)"
foreach {kind data} [list text $plain random $random] {
    set t1 [timeIt {zip -mode compress -threads 1 $data}]
    foreach n [lrange $counts 1 end] {
        set tn [timeIt [list zip -mode compress -threads $n $data]]
        puts [format "  zip -threads %d, %-6s %6.2fx  (%.2f of %d)" $n $kind [expr {$t1 / $tn}] \
            [expr {$t1 / $tn / $n}] $n]
    }
}
