#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/ (run once; the files are committed)."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    d = os.path.join(here, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def bits_to_bytes(bits):
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


EOL = "000000000001"
WHITE_1728 = "010011011"
WHITE_0 = "00110101"
# One all-white line, then the return-to-control signal.
t4_page = bits_to_bytes(EOL + WHITE_1728 + WHITE_0 + EOL * 6)


def fax(pages, numbers=(b"5551234",)):
    s = b"\x00\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n\x1bRESOLUTION[FINE]\n\x1bCOLOR[MONO]\n"
    for n in numbers:
        s += b"\x1bDIALNUM[" + n + b"]\n\x1bSENDFAX[]\n"
    for p in pages:
        s += b"\x1bPUTDATA[" + str(len(p)).encode() + b"," + p + b"]\n"
    return s + b"\x1b%-12345X"


put("streamdump", "fax_one_page", fax([t4_page]))
put("streamdump", "fax_two_pages_two_numbers", fax([t4_page, t4_page], (b"1", b"+49 30 1234")))
put("streamdump", "fax_truncated", fax([t4_page])[:-20])
hdr = bytes(2560) + b"\x1b|\x01\x00\x06\x1b@"
page = (b"\x1b|\x01\x00\x06" + b"R\x02\x02I\x01M\x06D\xffN\x04\x00N\x05\x00" + b"P\x80\x00\x4aT\x01s\x01"
        + b"S\x20\x00\x30\x00\x50\x00\x50\x00" + b"Y\x00\x00X\x00\x00")
put("streamdump", "print_page", hdr + page + b"i\xb1G\x84\x80" + b"\xff\x00\xf0\x0f" + b"ZZF\x10\x00\x0c\x1b@")
put("streamdump", "print_coded", hdr + page + b"i\xb1G\x03\x00\x02\xaa\xbb\x0c\x1b@")

# setSParam: shape byte, then (ticket, key, op, value) records; see setsparam.cpp.
put("setsparam", "empty_tickets", b"\x03")
put("setsparam", "quality_and_mode", b"\x03" + b"\x01\x00\x01" + struct.pack("<i", 2) + b"\x01\x01\x01" + struct.pack("<i", 1))
put("setsparam", "paper_rects", b"\x03" + b"\x02\x12\x00" + struct.pack("<4d", 0, 0, 842, 595)
    + b"\x02\x13\x00" + struct.pack("<4d", -18, -12, 824, 583))
put("setsparam", "fax_numbers", b"\x03" + b"\x00\x0f\x01" + struct.pack("<i", 4)
    + b"\x00\x10\x03\x06\x03" + b"\x04\x07555123\x00" + b"\x04\x021]\x01" + b"\x00\x03123"
    + b"\x00\x11\x03\x04\x09+1 555 01\x00")

put("t4encoder", "white_raw", b"\x02" + bytes(216 * 2))
put("t4encoder", "runs", b"\x03\x01" + struct.pack("<6H", 1, 63, 64, 1727, 2560, 5))
put("t4encoder", "short_area", b"\x7e" + bytes(50) + b"\xff" * 50)

plist = b"""<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>PMColorDeviceDefaultProfileID</key><integer>1</integer>
  <key>PMColorDeviceProfiles</key>
  <array>
    <dict><key>PMColorDeviceProfileID</key><integer>1</integer>
      <key>PMColorDeviceProfileName</key><string>Plain paper</string>
      <key>PMColorDeviceProfileURL</key><string>file://localhost/x.icc</string>
      <key>PMColorDeviceProfileData</key><data>AAEC</data>
      <key>Scale</key><real>1.5</real><key>On</key><true/><key>Off</key><false/>
      <key>When</key><date>2004-01-01T00:00:00Z</date></dict>
  </array>
</dict>
</plist>
"""
put("profilelist", "profiles", plist)
put("profilelist", "no_default", plist.replace(b"PMColorDeviceDefaultProfileID", b"Other"))
put("profilelist", "array_root", b'<?xml version="1.0"?><plist version="1.0"><array><string>a</string></array></plist>')


def row(name, page, paper):
    n = name.encode("mac_roman")
    return bytes([len(n)]) + n.ljust(15, b"\x00") + struct.pack(">4h", *page) + struct.pack(">4h", *paper)


rows = [row("ZqA4", (0, 0, 806, 559), (-12, -18, 830, 577)), row("ZqLetter", (0, 0, 756, 576), (-12, -18, 780, 594))]
put("paperrows", "two_rows", struct.pack(">H", 2) + b"".join(rows))
put("paperrows", "count_too_large", struct.pack(">H", 9) + rows[0])
put("paperrows", "long_name", struct.pack(">H", 1) + b"\xff" + b"N" * 31)

put("deviceid", "txm610", b"\x00\x00MFG:Norvane;CMD:PCL;MDL:TXM-610C;CLS:PRINTER;")
put("deviceid", "jp_lower", b"\x01\x00mfg:norvane;mdl:txm-115cl;")
put("deviceid", "utf8", b"\x00\x01MDL:TXM-720J;\xe2\x82\xac")

# A sound two-pass page (R 2,0, colour 0x10) as streamdump's own tests build it.
sound = hdr + (b"\x1b|\x01\x00\x06" + b"R\x02\x00I\x10M\x06D\xffN\x04\x00N\x05\x00" + b"P\x80\x00\x4aT\x01s\x01"
               + b"S\x20\x00\x30\x00\x50\x00\x50\x00" + b"Y\x00\x00X\x00\x00")
sound += b"F" + struct.pack("<H", 1192) + b"i\xb1" + b"Z" * 300
sound += b"F" + struct.pack("<H", 8) + b"i\xb1" + b"Z" * 296 + b"G\x01\x80\x80" + b"ZZZ" + b"\x0c\x1b@"
put("streamdump", "print_two_pass", sound)
