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

put("deviceid", "txm610", b"\x00\x00MFG:Norvane;CMD:NCL;MDL:TXM-610C;CLS:PRINTER;")
put("deviceid", "jp_lower", b"\x01\x00mfg:norvane;mdl:txm-115cl;")
put("deviceid", "utf8", b"\x00\x01MDL:TXM-720J;\xe2\x82\xac")

# A sound two-pass page (R 2,0, colour 0x10) as streamdump's own tests build it.
sound = hdr + (b"\x1b|\x01\x00\x06" + b"R\x02\x00I\x10M\x06D\xffN\x04\x00N\x05\x00" + b"P\x80\x00\x4aT\x01s\x01"
               + b"S\x20\x00\x30\x00\x50\x00\x50\x00" + b"Y\x00\x00X\x00\x00")
sound += b"F" + struct.pack("<H", 1192) + b"i\xb1" + b"Z" * 300
sound += b"F" + struct.pack("<H", 8) + b"i\xb1" + b"Z" * 296 + b"G\x01\x80\x80" + b"ZZZ" + b"\x0c\x1b@"
put("streamdump", "print_two_pass", sound)

# ---- Jobs through the engine and the core ------------------------------------------------------------------------
QUALITIES = [12, 8, 13, 15, 11]


def job_mode(quality, mono=False, document=1, half_tone=1, fax=False):
    """The mode byte that the pages and bands targets read as these settings."""
    for m in range(256):
        # A fax job has no document type or halftone of its own.
        if (QUALITIES[m % 5] == quality and bool(m & 0x08) == mono and bool((m & 0x80) and (m & 0x20)) == fax
                and (fax or (1 + (m >> 4) % 3 == document and (2 if m & 0x40 else 1) == half_tone))):
            return m
    raise ValueError("no mode byte for these settings")


def picture(n, seed):
    """Pixel bytes with detail: a small deterministic generator, not a smooth ramp."""
    out, x = bytearray(), seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF if i % 7 else (i * 37) & 0xFF)
    return bytes(out)


def page_seed(quality, mono=False, document=1, half_tone=1, fax=False, medium=1, sheet=2, w=20, h=30, left=0, top=0,
              pages=1, vct=None):
    head = bytes([job_mode(quality, mono, document, half_tone, fax), (medium - 1) % 6, 1 if vct else 0])
    if vct:
        head += bytes(v & 0xFF for v in vct)
    sheet_byte = sheet | ((pages - 1) << 4)
    return head + bytes([sheet_byte, (w - 1) % 48, (h - 1) % 72, left, top]) + picture(509, quality * 7 + medium)


put("pages", "draft_colour_diffusion_custom", page_seed(12, sheet=2))
put("pages", "normal_colour_dither_a4", page_seed(8, document=2, sheet=0, w=30, h=20, left=5, top=3))
put("pages", "normal_mono_diffusion_letter", page_seed(8, mono=True, sheet=1))
put("pages", "fine_colour_diffusion_two_pages", page_seed(13, pages=2, w=17, h=11))
put("pages", "fine_mono_composite_grey", page_seed(13, mono=True, medium=3, w=15, h=25))
put("pages", "fine_colour_mirror", page_seed(13, document=2, medium=5, w=13, h=9, left=3))
put("pages", "photo1200_colour", page_seed(15, medium=4, w=9, h=8))
put("pages", "photo1200_mono_custom_halftone", page_seed(15, mono=True, document=3, half_tone=2, w=7, h=6))
put("pages", "photo2400_colour_adjusted", page_seed(11, w=8, h=5, vct=[5, -7, 20, -20, 3]))
put("pages", "normal_custom_diffusion", page_seed(8, document=3, half_tone=1, medium=2, w=25, h=9))
put("pages", "fax_one_page", page_seed(8, fax=True, w=40, h=30))
put("pages", "fax_two_pages", page_seed(13, fax=True, w=10, h=70, pages=2))


def page_seed_qr6(quality, mono=False, document=1, half_tone=1, medium=1, sheet=2, w=20, h=30, left=0, top=0,
                  pages=1, extra_bands=0, blank_bands=0):
    """The page target on the QR6 core: the same head, then the shape byte (taller page, white bands)."""
    head = bytes([job_mode(quality, mono, document, half_tone), (medium - 1) % 6, 0])
    sheet_byte = sheet | ((pages - 1) << 4)
    shape = (extra_bands << 6) | blank_bands
    return head + bytes([sheet_byte, (w - 1) % 48, (h - 1) % 72, left, top, shape]) + picture(509, quality * 5 + medium)


put("pages_qr6", "draft_colour_diffusion", page_seed_qr6(12, w=21, h=30))
put("pages_qr6", "draft_mono_dither_two_pages", page_seed_qr6(12, mono=True, document=2, pages=2, w=33, h=11))
put("pages_qr6", "normal_colour_dither_short_last_band", page_seed_qr6(8, document=2, w=17, h=71, extra_bands=1))
put("pages_qr6", "normal_colour_diffusion_inked_blank_inked",
    page_seed_qr6(8, w=13, h=60, extra_bands=3, blank_bands=0b0010))
put("pages_qr6", "normal_mono_diffusion_media5", page_seed_qr6(8, mono=True, medium=5, w=29, h=20))
put("pages_qr6", "fine_colour_dither_mirror", page_seed_qr6(13, document=2, medium=6, w=19, h=25, left=3))
put("pages_qr6", "fine_colour_diffusion_ink_in_last_band", page_seed_qr6(13, w=11, h=50, extra_bands=1, blank_bands=0b0011))
put("pages_qr6", "fine_mono_custom_diffusion_mirror", page_seed_qr6(13, mono=True, document=3, medium=6, w=9, h=40))
put("pages_qr6", "finest_colour_dither", page_seed_qr6(15, document=2, w=7, h=9, pages=2))
put("pages_qr6", "finest_mono_diffusion_a4", page_seed_qr6(15, mono=True, sheet=0, w=12, h=8, left=5, top=7))
put("pages_qr6", "quality11_colour_custom_dither_letter", page_seed_qr6(11, document=3, half_tone=2, sheet=1, w=10, h=6))


def band(rows="exact", size="exact", order=0, depth=32, end="ok", arg=0, size_arg=0, fill=0x80):
    """One answer of the band procedure as the bands target reads it."""
    rows_case = {"full": 0, "exact": 2, "none": 4, "byte": 5, "few": 6, "over": 7}[rows]
    # The depth index shares its high bit with the one that turns an end into a cancel or an error.
    end_case, bit7 = {"ok": (0, None), "end": (2, 0), "cancel": (2, 1), "error": (3, 1), "end2": (3, 0)}[end]
    if bit7 is None:
        bit7 = 0 if depth == 32 else 1
    if bit7 == 0 and depth != 32:
        raise ValueError("this end takes depth 32 only")
    depth_idx = 4 + [32, 8, 24, 0].index(depth) if bit7 else 0
    what = rows_case | (end_case << 3) | (bit7 << 7)
    size_case = {"exact": 0, "short": 5, "long": 6, "zero": 7 | 8, "null": 7}[size]
    how = size_case | ((order & 3) << 4) | ((depth_idx & 3) << 6)
    out = bytes([what])
    if rows in ("byte", "few", "over"):
        out += bytes([arg])
    out += bytes([how])
    if size in ("short", "long"):
        out += bytes([size_arg])
    if size not in ("zero", "null"):
        out += bytes([fill])
    return out


def bands_seed(steps, quality=8, mono=False, document=1, fax=False, medium=1, a4=False, w=20, h=30, left=0, top=0,
               pages=1):
    head = bytes([job_mode(quality, mono, document, 1, fax), medium - 1, (1 if a4 else 0) | ((pages - 1) << 1),
                  (w - 1) % 40, (h - 1) % 96, left & 0xFF, top & 0xFF])
    return head + b"".join(steps)


put("bands", "whole_page", bands_seed([band()] * 2))
put("bands", "empty_bands_between", bands_seed([band("none", "zero"), band("few", arg=3), band("none", "zero"),
                                                band()], quality=13, h=60))
put("bands", "short_size", bands_seed([band(size="short", size_arg=9)]))
put("bands", "long_size_odd_width", bands_seed([band(size="long", size_arg=33)], w=7, left=-3))
put("bands", "null_buffer", bands_seed([band(size="null")]))
put("bands", "repeat_order2", bands_seed([band("few", order=2, arg=1), band()], document=2))
put("bands", "cancel_second_band", bands_seed([band("full"), band("full", end="cancel"), band()], quality=13, h=95,
                                              pages=2))
put("bands", "end_with_data", bands_seed([band("few", arg=5, end="end"), band()], pages=3))
put("bands", "print_system_error", bands_seed([band("few", arg=2), band(end="error")], mono=True))
put("bands", "depth8", bands_seed([band(depth=8), band()], mono=True, document=2))
put("bands", "taller_than_page", bands_seed([band("over", arg=40)], quality=12))
put("bands", "photo1200_short_bands", bands_seed([band("byte", arg=17)] * 4, quality=15, w=5, h=9, a4=True))
put("bands", "fax_odd_bands", bands_seed([band("few", arg=4), band("none", "zero"), band("byte", arg=200)],
                                         fax=True, w=30, h=40, pages=2))

# The template's paper list from a module bundle's 'posx' resource: configuration 0, model 0, region not Japan,
# the resource under the id the template reads.
put("template", "two_rows", bytes([0, 0, 0, 1]) + struct.pack(">H", 2) + b"".join(rows))
put("template", "japan_count_too_large", bytes([0, 1, 1, 1]) + struct.pack(">H", 9) + rows[0])
put("template", "beside_the_id", bytes([0, 0, 0, 8]) + struct.pack(">H", 1) + rows[1])
put("template", "empty_resource", bytes([1, 0, 0, 1]))

# The setup-utility library against a fake machine: two header bytes (interrupt pipe first, failing call), then
# operations: 0 send (length, bytes, reply shape), 1 or 2 read (tree flag, limit, reply count, reply shapes).
put("setupusb", "send_and_read", bytes([0, 1, 0, 3, 0x1B, 0x40, 0x41, 0, 1, 0, 2, 1, 0x08, 3, 0x01, 0, 10]))
put("setupusb", "tree_after_empty", bytes([1, 1, 1, 1, 200, 1, 0x00, 0x02, 2, 40]))
put("setupusb", "long_reply", bytes([0, 1, 1, 0, 0, 0, 0x03, 2, 20]))
put("setupusb", "misreported", bytes([0, 1, 2, 1, 15, 0, 0x11, 0, 5, 3]))
put("setupusb", "never_then_send", bytes([0, 1, 1, 0, 1, 0, 0xE0, 0, 2, 0x1B, 0x40, 0]))
put("setupusb", "failing_read_start", bytes([0, 4, 6, 2, 1, 0, 0, 0, 0x01, 0, 7]))

# The QNL band driver: code index (of the 25), mode bits (document mode, custom choice, multi-level, medium,
# coder), shape bits (bands, pages, glossy media, colour matching), band width (16 + 3 n), band height, last band
# rows, then pixel bytes.
put("qnlbands", "colour_600_multi", bytes([17, 0x0A, 0x01, 100, 40, 17, 0, 64, 128, 255, 30, 200, 90, 10]))
put("qnlbands", "mono_300_pairs", bytes([19, 0x0A, 0x02, 60, 33, 5, 0, 128, 255, 40, 255, 255]))
put("qnlbands", "finest_positions", bytes([6, 0x11, 0x00, 40, 9, 3, 0, 20, 200, 120]))
put("qnlbands", "finest_mono_glossy", bytes([23, 0x30, 0x05, 30, 8, 1, 10, 250, 128]))
put("qnlbands", "draft_150", bytes([9, 0x02, 0x06, 90, 95, 95, 0, 255, 0, 255, 77]))
put("qnlbands", "mirror_dither", bytes([18, 0x59, 0x0A, 120, 16, 16, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0]))
put("qnlbands", "white", bytes([3, 0x02, 0x00, 20, 16, 16]))
# Pages of a few rows at 600 dpi whose bottom flush leaves its last pass out (nothing left to print): the rows on that
# pass's lines are white between rows its plane inks, and streamdump's QNL reader must not call them lost.
put("qnlbands", "tiny_page_last_pass_left_out", bytes.fromhex("80010adf020080"))
put("qnlbands", "tiny_page_last_pass_left_out_magenta",
    bytes.fromhex("03031200030312ffffffffffffff80ffffff0200ffeb"))
# The draft reads as colour, its black rows split between the heads' first planes.
put("qnlbands", "draft_tiny_page", bytes.fromhex("09020017065aff4d"))
put("qnlbands", "draft_two_passes_two_pages", bytes.fromhex("090205065f4000"))
