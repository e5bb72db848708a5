section "SHA-2, SHA-3, BLAKE2 (libcrypto, opened at first use), hmac and key derivation"
if {[catch {sha256 abc} msg]} {
    puts "  (skipped: $msg)"
} else {
    show {binary encode hex [sha256 "abc"]}
    show {binary encode hex [sha3-256 "abc"]}
    show {binary encode hex [blake2b "abc"]}
    show {binary encode hex [shake128 -length 8 "abc"]}
    show {binary encode hex [hmac -digest sha256 -key "key" "The quick brown fox jumps over the lazy dog"]}
    show {binary encode hex [pbkdf2 -digest sha256 -iterations 1000 -length 16 -salt "salt" "password"]}
}
# hmac over a built-in digest needs no library.
show {binary encode hex [hmac -digest md5 -key "key" "The quick brown fox jumps over the lazy dog"]}
