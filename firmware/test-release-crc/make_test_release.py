#!/usr/bin/env python3
"""Writes kimu-4.0-crc.s, a small release whose firmware checks its own image,
so that a build configured with this folder's release.json runs every test with
the check refreshed after each patch.

The image is a 16-bit microcontroller's flash: an S0 header, S1 data records of
16 bytes from 0x4000 up to 0x4400, with no record for the 32 bytes at
0x4180-0x419F (erased flash the firmware reads as FF, so a run that reads the
hole as anything else writes a wrong check), one 16-byte parameter block at
line index 40 (line 41 as configure counts), then the CRC-16/IBM-3740 of
0x4000-0x43FF, big-endian, in a record of its own at 0x4400, and an S9 record
with the entry point. Lines end in CR LF.
Every byte other than the placeholders and the CRC comes from a fixed-seed
xorshift generator, so the file is the same on every run. The CRC is computed
with the check catalogue (python3-crcmod): run it under /usr/bin/python3.

    cd firmware/test-release-crc && /usr/bin/python3 make_test_release.py > kimu-4.0-crc.s
"""
import os
import sys

# The reference release's generator, for its xorshift generator and records;
# the check catalogue, for the CRC.
FIRMWARE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, FIRMWARE)
sys.path.insert(0, os.path.join(os.path.dirname(FIRMWARE), "cmake"))
from check_catalogue import CATALOGUE, compute  # noqa: E402
from make_reference_release import (XorShift32, append_data_records, placeholder_block,  # noqa: E402
                                    record, write_release)

SEED = 0x43524331  # "CRC1"
CODE_START = 0x4000
HOLE_START = 0x4180  # no record loads 0x4180-0x419F
HOLE_BYTES = 0x20
CODE_END = 0x4400  # the check's range ends here; its value follows
RECORD_BYTES = 16
PARAMETER_LINE = 40  # line index of the parameter record (line 0 is the S0 header)
PARAMETER_BYTES = 16
SERIAL_OFFSET = 8  # four ASCII digits, the serial goes into their low nibbles
TIMER_OFFSET = 12  # 16-bit timer adjustment, low byte first
CHECK = CATALOGUE["CRC-16/IBM-3740"]
FILL = 0xFF
ENTRY_POINT = CODE_START


def parameter_block(rng):
    return placeholder_block(rng, PARAMETER_BYTES, b"KIMU CRC", SERIAL_OFFSET, TIMER_OFFSET)


def loaded(lines):
    """The bytes the S1 records load, by address."""
    memory = {}
    for line in lines:
        if line.startswith("S1"):
            body = bytes.fromhex(line[2:])
            address = int.from_bytes(body[1:3], "big")
            memory.update(zip(range(address, address + len(body) - 4), body[3:-1]))
    return memory


def main():
    lines = [record(0, 0x0000, b"kimu-4.0-crc.s")]
    rng = XorShift32(SEED)
    hole_end = HOLE_START + HOLE_BYTES
    append_data_records(lines, rng, 1, CODE_START, HOLE_START - CODE_START, RECORD_BYTES,
                        PARAMETER_LINE, parameter_block)
    append_data_records(lines, rng, 1, hole_end, CODE_END - hole_end, RECORD_BYTES,
                        PARAMETER_LINE, parameter_block)
    memory = loaded(lines)
    crc = compute(CHECK, bytes(memory.get(address, FILL)
                               for address in range(CODE_START, CODE_END)))
    lines.append(record(1, CODE_END, crc.to_bytes(CHECK.size, "big")))
    lines.append(record(9, ENTRY_POINT, b""))
    write_release(lines)


if __name__ == "__main__":
    main()
