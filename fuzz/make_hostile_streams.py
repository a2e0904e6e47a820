#!/usr/bin/env python3
"""Writes the crafted streams that once made streamdump's readers unbounded: a few kilobytes each, they ask for
gigabytes when the rebuilt rows follow the records rather than the page, or a page runs on for hundreds of inches.
They go into the stream target's seed corpus (fuzz/corpus/streamdump/, all but the slow ones) and its regression
inputs (tests/fuzz_regress/inputs/streamdump/), with a few small sound QNL and QR6 jobs as seeds for those readers.
Run once; the files are committed."""
import os

here = os.path.dirname(os.path.abspath(__file__))
targets = [os.path.join(here, "corpus", "streamdump"),
           os.path.join(here, "..", "tests", "fuzz_regress", "inputs", "streamdump")]


def put(name, data, seed=True, finding=True):
    # The slow ones (hundreds of megabytes of planes, a thousand pages) only as regression inputs: as seeds they
    # would take most of a fuzzing run's time. The sound jobs only as seeds.
    for d in [t for t, use in zip(targets, (seed, finding)) if use]:
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


JOB = bytes(2560) + b"\x1b|\x01\x00\x06\x1b@"
END = b"\x1b@"


def page_header(paper=b"s\x01"):
    # Two-head page at 1200 x 1200 dpi, colour, coded records, A4 unless told otherwise.
    return (b"\x1b|\x01\x00\x06" + b"R\x03\x03" + b"I\x10" + b"M\x06" + b"D\xff" + b"N\x04\x00" + b"N\x05\x00" +
            b"P\x80\x00\x4a" + b"T\x01" + paper + b"S\x20\x00\x30\x00\x50\x00\x50\x00" + b"Y\x00\x00X\x00\x00")


def coded(repeats):
    # Word-run repeats of a 4-byte unit, 32 times each: 128 bytes of dots per 5 bytes of record.
    data = b"\xff\x01\x01\x01\x01" * repeats
    return b"G" + len(data).to_bytes(2, "little") + data


def feed(total):
    out = b""
    while total > 0:
        step = min(total, 0xFFFF)
        out += b"F" + step.to_bytes(2, "little")
        total -= step
    return out


def pass_with(record):
    # A two-head pass: 150 slots of two records; the first carries data, the rest are blank.
    return b"i\xb1" + record + b"Z" * 299


# The first record decodes to a row of 25600 bytes: the old planes took 25600 x 4 bytes for every row down to the
# last record, and one more pass far down asked for 6.5 GB.
long_row = JOB + page_header() + feed(1200) + pass_with(coded(200)) + feed(262000) + pass_with(coded(200)) + b"\x0c" + END
put("long_row", long_row)

# Rows of a sound length, dots 2^18 rows down a 14-inch page: 1.2 GB of planes before.
far_rows = JOB + page_header() + feed(1200) + pass_with(coded(9)) + feed(262000) + pass_with(coded(9)) + b"\x0c" + END
put("far_rows", far_rows)

# Twelve full-height pages of a custom paper (as tall as the largest), each with its last row inked: each page is
# within its paper, the job together is more than the decoder keeps.
pages = JOB
for _ in range(12):
    pages += page_header(b"s\xff\x78\x03") + feed(1200) + pass_with(coded(9)) + feed(16700) + pass_with(coded(9)) + b"\x0c"
put("many_full_pages", pages + END, seed=False)

# A thousand pages without a data record, each a feed far down and no pass: the rows' bookkeeping alone once grew to
# 2^18 rows a page (3 MB), 3 GB for the job.
blank = JOB
for _ in range(1000):
    blank += page_header() + feed(262000 + 1200) + b"\x0c"
put("many_blank_far_pages", blank + END, seed=False)


# ---- QNL jobs -------------------------------------------------------------------------------------------------------

QNL_JOB = (bytes(2000) + b"\x1b|\x01\x00\x04\x1b@\x1b|\x01\x00\x04" +
           b"R\x03\x03" + b"I\x10" + b"M\x06" + b"D\x00" + b"N\x04\x00" + b"N\x05\x00" + b"P\x80\x00\x4a")
QNL_PAGE = b"\x00T\x01" + b"s\x01" + b"Y\x00\x00X\x00\x00"


def qnl_pass(record):
    # A two-head pass: 75 nozzles of each head, two records a slot; the first record carries `record`.
    return b"i\xb1" + record + b"Z" * 299


def raw(data):
    # A record of the bytes as they are (the length with bit 15 set under a coding compression).
    return b"G" + (len(data) | 0x8000).to_bytes(2, "little") + data


# A sound page: one pass whose first record holds a dot in cyan on row 0.
put("qnl_one_pass", QNL_JOB + QNL_PAGE + feed(1200) + qnl_pass(raw(b"\x80\x00")) + b"\x0c\x1b@", finding=False)

# The first record of a page decodes to 25600 bytes: once every row of the page was that long, and pages far down
# and many of them asked for tens of gigabytes. A row longer than the widest paper is refused now.
qnl_long = QNL_JOB
for _ in range(3):
    qnl_long += QNL_PAGE + feed(1200) + qnl_pass(coded(200)) + feed(300000) + qnl_pass(coded(200)) + b"\x0c"
put("qnl_long_row", qnl_long + b"\x1b@")

# Rows of a sound length (2400 bytes), dots near the top and 27 inches down on every page: each page alone is within
# the page limit, the pages together are more than the budget.
qnl_pages = QNL_JOB
for _ in range(4):
    qnl_pages += (QNL_PAGE + feed(1200) + qnl_pass(raw(b"\xff" * 2400)) + feed(27 * 1200) +
                  qnl_pass(raw(b"\xff" * 2400)) + b"\x0c")
put("qnl_far_pages", qnl_pages + b"\x1b@", seed=False)

# A page fed on for 80 inches (one dot at its top): far longer than any paper.
put("qnl_long_page", QNL_JOB + QNL_PAGE + feed(1200) + qnl_pass(raw(b"\x80\x00")) + feed(80 * 1200) +
    b"\x0c\x1b@")

# ---- QR6 jobs -------------------------------------------------------------------------------------------------------

QR6_JOB = (bytes(500) + b"\x1b|\x01\x00\x03\x1b@\x1b|\x01\x00\x03" + b"R\x03\x03" + b"I\x10" + b"M\x05" +
           b"D\x00" + b"N\x04\x00" + b"N\x05\x00")
QR6_PAGE = b"\x00T\x01" + b"s\x01" + b"Y\x00\x00X\x00\x00"


def qr6_raster(record):
    # One colour raster: records for K, Y, C, M; the first is `record`, the others blank.
    return record + b"ZZZ"


# A sound page: one pass of two rasters.
put("qr6_one_pass", QR6_JOB + QR6_PAGE + b"F\x46\x00" + qr6_raster(raw(b"\xf0\x0f")) + qr6_raster(b"Z") +
    b"\x0c\x1b@", finding=False)

# Six feeds of 0xFFFF/400 inch between two rasters: a page of 983 inches, which the listing once called sound and
# whose preview asked for more than a gigabyte.
put("qr6_six_long_feeds", QR6_JOB + QR6_PAGE + b"F\x46\x00" + qr6_raster(raw(b"\xff" * 8)) + b"F\xff\xff" * 6 +
    qr6_raster(raw(b"\xff" * 8)) + b"\x0c\x1b@")

# A first row of 25600 bytes, far wider than any paper: every line of the page that long, and its preview as wide.
put("qr6_long_row", QR6_JOB + QR6_PAGE + b"F\x46\x00" + qr6_raster(coded(200)) + b"\x0c\x1b@")

# Rows as wide as the widest paper, 27 inches apart: a page within the page limit (so the listing calls it sound),
# whose preview at one pixel a dot would take about a gigabyte.
put("qr6_far_lines", QR6_JOB + QR6_PAGE + b"F\x46\x00" + qr6_raster(raw(b"\xff" * 1275)) + b"F\x40\x2a" +
    qr6_raster(raw(b"\xff" * 1275)) + b"\x0c\x1b@")

# ---- Fax jobs -------------------------------------------------------------------------------------------------------


def bits_to_bytes(bits):
    bits += "0" * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


def fax(pages):
    s = b"\x00\x1b%-12345X@PJL\n@PJL ENTER LANGUAGE=FCL\n\x1bRESOLUTION[FINE]\n\x1bCOLOR[MONO]\n"
    s += b"\x1bDIALNUM[5551234]\n\x1bSENDFAX[]\n"
    for p in pages:
        s += b"\x1bPUTDATA[" + str(len(p)).encode() + b"," + p + b"]\n"
    return s + b"\x1b%-12345X"


EOL = "000000000001"
WHITE_LINE = "010011011" + "00110101"  # 1728 white dots
# A page of 6000 white lines, 30 inches at the fax path's 198 lines per inch: longer than any paper.
put("fax_long_page", fax([bits_to_bytes(EOL + (WHITE_LINE + EOL) * 6000 + EOL * 5)]))
