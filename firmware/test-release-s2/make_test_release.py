#!/usr/bin/env python3
"""Writes kimu-3.0-zeros.s, a small release whose placeholders are zeros and
whose text is laid out as other exporters write it, so that a build configured
with this folder's release.json shows that the tool and its tests serve any
valid release, not only one holding "0000" and FF FF.

The image is a 24-bit address space: an S0 header, S2 data records of 16 bytes
from 0x010000 with an empty line among them, one 24-byte parameter block with
the serial's four zero bytes before the timer's two, an S8 record with the
entry point, two empty lines and a Ctrl-Z (0x1A) as the very last byte. Lines
end in LF alone. Every other byte comes from a fixed-seed xorshift generator,
so the file is the same on every run.

    cd firmware/test-release-s2 && python3 make_test_release.py > kimu-3.0-zeros.s
"""
import os
import sys

# The reference release's generator, for its xorshift generator and records.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from make_reference_release import XorShift32, append_data_records, record  # noqa: E402

SEED = 0x5A45524F  # "ZERO"
CODE_START = 0x010000
CODE_BYTES = 768
RECORD_BYTES = 16
PARAMETER_LINE = 30  # line index of the parameter record, the empty line counted
EMPTY_LINE = 12  # where an exporter left an empty line among the records
PARAMETER_BYTES = 24
SERIAL_OFFSET = 5  # four bytes, zero until the serial goes into their low nibbles
TIMER_OFFSET = 11  # 16-bit timer adjustment, low byte first
ENTRY_POINT = CODE_START


def parameter_block(rng):
    block = bytearray(rng.bytes(PARAMETER_BYTES))
    block[0:8] = b"KIMU 3.0"
    block[SERIAL_OFFSET:SERIAL_OFFSET + 4] = bytes(4)
    block[TIMER_OFFSET:TIMER_OFFSET + 2] = bytes(2)
    return bytes(block)


def main():
    lines = [record(0, 0x0000, b"kimu-3.0-zeros.s")]
    # The empty line counts as a line for the tool: the parameter record's index
    # among the records is one less.
    append_data_records(lines, XorShift32(SEED), 2, CODE_START, CODE_BYTES, RECORD_BYTES,
                        PARAMETER_LINE - 1, parameter_block)
    lines.insert(EMPTY_LINE, "")
    lines.append(record(8, ENTRY_POINT, b""))
    lines += ["", ""]
    sys.stdout.buffer.write(("\n".join(lines) + "\n\x1a").encode("ascii"))


if __name__ == "__main__":
    main()
