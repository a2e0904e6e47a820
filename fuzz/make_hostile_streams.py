#!/usr/bin/env python3
"""Writes the crafted print streams that once made streamdump's planes unbounded: a few kilobytes each, they ask
for gigabytes when the planes follow the records rather than the page. They go into the stream target's seed
corpus (fuzz/corpus/streamdump/, all but the slow ones) and its regression inputs (tests/fuzz_regress/inputs/streamdump/). Run once; the
files are committed."""
import os

here = os.path.dirname(os.path.abspath(__file__))
targets = [os.path.join(here, "corpus", "streamdump"),
           os.path.join(here, "..", "tests", "fuzz_regress", "inputs", "streamdump")]


def put(name, data, seed=True):
    # The slow ones (hundreds of megabytes of planes, a thousand pages) only as regression inputs: as seeds they
    # would take most of a fuzzing run's time.
    for d in targets if seed else targets[1:]:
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
