# uuencode, base64, ascii85, quoted-printable and otp_words; base64 and
# uuencode against Tcl's binary encode/decode.
set b64Text [base64 -mode encode $random]
row "base64 encode vs binary -maxlen 76" $size {base64 -mode encode $random} \
    {binary encode base64 -maxlen 76 $random}
row "base64 decode vs binary decode base64" [string length $b64Text] \
    {base64 -mode decode $b64Text} {binary decode base64 $b64Text}
unset b64Text
row "uuencode encode vs binary encode uu" $size {uuencode -mode encode $random} \
    {binary encode uuencode $random}
set uuText [uuencode -mode encode $random]
row "uuencode decode" [string length $uuText] {uuencode -mode decode $uuText}
unset uuText
row "ascii85 encode" $size {ascii85 -mode encode $random}
set a85Text [ascii85 -mode encode $random]
row "ascii85 decode" [string length $a85Text] {ascii85 -mode decode $a85Text}
unset a85Text
row "quoted-printable encode" $size {quoted-printable -mode encode $random}
set qpText [quoted-printable -mode encode $random]
row "quoted-printable decode" [string length $qpText] {quoted-printable -mode decode $qpText}
unset qpText
row "otp_words encode" $size {otp_words -mode encode $random}
set otpText [otp_words -mode encode $random]
row "otp_words decode" [string length $otpText] {otp_words -mode decode $otpText}
unset otpText
