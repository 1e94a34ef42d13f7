#!/usr/bin/env python3
"""Writes kimu-2.0-teste.s, a small release unlike the reference in every part
of its layout, so that a build configured with this folder's release.json shows
that the tool follows its description.

The image is a 32-bit microcontroller's flash: an S0 header, S3 data records of
24 bytes from 0x08000000, one 40-byte parameter block as line 23 with the timer
placeholder before the serial's, an S5 record count and an S7 record with the
entry point. Every byte other than the placeholders comes from a fixed-seed
xorshift generator, so the file is the same on every run.

    cd firmware/test-release-s3 && python3 make_test_release.py > kimu-2.0-teste.s
"""
import os
import sys

# The reference release's generator, for its xorshift generator and records.
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from make_reference_release import (XorShift32, append_data_records, placeholder_block,  # noqa: E402
                                    record, write_release)

SEED = 0x54455354  # "TEST"
CODE_START = 0x08000000
CODE_BYTES = 1536
RECORD_BYTES = 24
PARAMETER_LINE = 23  # line index of the parameter record (line 0 is the S0 header)
PARAMETER_BYTES = 40
TIMER_OFFSET = 13  # 16-bit timer adjustment, low byte first, at an odd offset
SERIAL_OFFSET = 29  # four ASCII digits, the serial goes into their low nibbles
ENTRY_POINT = CODE_START


def parameter_block(rng):
    return placeholder_block(rng, PARAMETER_BYTES, b"KIMU 2.0", SERIAL_OFFSET, TIMER_OFFSET)


def main():
    lines = [record(0, 0x0000, b"kimu-2.0-teste.s")]
    append_data_records(lines, XorShift32(SEED), 3, CODE_START, CODE_BYTES, RECORD_BYTES,
                        PARAMETER_LINE, parameter_block)
    lines.append(record(5, len(lines) - 1, b""))  # the S3 records so far
    lines.append(record(7, ENTRY_POINT, b""))
    write_release(lines)


if __name__ == "__main__":
    main()
