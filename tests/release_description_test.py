#!/usr/bin/env python3
"""Tests of cmake/release_description.py: the descriptions it must refuse and
why, the positions it must find in S1, S2 and S3 images, the shipped release,
descriptions by the symbols of ELF files that arm-none-eabi-gcc and avr-gcc
build here, the files it writes, and a configure of the repository that must
stop on a bad description.

    /usr/bin/python3 tests/release_description_test.py   # a python3 with pyelftools
"""
import binascii
import contextlib
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib
from dataclasses import dataclass
from unittest import mock

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPT = os.path.join(ROOT, "cmake", "release_description.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
import check_catalogue  # noqa: E402
import image_check  # noqa: E402
import release_description  # noqa: E402
import srecords  # noqa: E402
from refusal import DescriptionError, spaced  # noqa: E402
from release_description import describe_release  # noqa: E402
from srecords import NO_RECORD_HINT  # noqa: E402

sys.path.insert(0, os.path.join(ROOT, "firmware"))
from make_reference_release import record  # noqa: E402

# A small 16-bit image: serial digits at 0x1004, timer at 0x1009, CR LF breaks.
S1_HEADER = "S005000066781C"  # S0, the name "fx"
S1_CODE = "S107100012345678D4"  # four code bytes at 0x1000, before the parameters
# The parameter record, line index 2: the serial's "0000", a filler byte, the
# timer's FF FF, another filler. Count 0B = address 2 + data 8 + checksum 1.
# Sum 0B+10+04 + 4*30 + AA+FF+FF+BB = 0x442; checksum FF - 42 = BD.
S1_PARAMETER = "S10B100430303030AAFFFFBBBD"
S1_END = "S9031000EC"  # entry point 0x1000
S1_IMAGE = "\r\n".join([S1_HEADER, S1_CODE, S1_PARAMETER, S1_END, ""])
S1_SHA256 = hashlib.sha256(S1_IMAGE.encode("ascii")).hexdigest()
# The approved digest is that of the image each test writes beside the description.
OF_IMAGE = "sha256-of-the-image"
S1_FIELDS = {"image": "s1.s", "image_sha256": OF_IMAGE, "firmware_version": "1.0",
             "serial_address": "0x1004", "serial_placeholder": "30303030",
             "timer_address": "0x1009", "timer_placeholder": "FFFF"}

# A 24-bit image with LF breaks; the timer comes before the serial.
S2_IMAGE = "\n".join([
    "S005000066781C",
    "S20A0123400102030405067C",  # six code bytes at 0x012340
    # Line index 2 at 0x012346: filler, timer FF FF at 0x012347, filler, serial at 0x01234A.
    "S20C0123465AFFFF003030303071",
    "S80401234097",  # entry point 0x012340
    "",
])

# A 32-bit image whose breaks are CR, CR LF and none after the last line.
S3_IMAGE = (
    "S005000066781C\r"
    "S30908000000DEADBEEFB6\r\n"  # four code bytes at 0x08000000
    # Line index 2 at 0x08000004: EE EE, serial at 0x08000006, filler, timer at
    # 0x0800000B, filler.
    "S30F08000004EEEE3030303011FFFF2217\r"
    "S5030002FA\r\n"  # two data records
    "S70508000000F2"  # entry point 0x08000000, no break after it
)

DROP = object()  # a field left out of a description
# What a refusal of a parameter block across two records advises where some of
# its bytes lie in no record.
ONE_RECORD_REMEDY = ("if the address is right, put the parameter block first in a section of its "
                     "own, whose first record objcopy starts with it "
                     "(docs/release-description.md, the parameter block)")


def objcopy_remedy(length, what, offset, section, srec_len=None):
    """What a refusal of bytes across two records advises for an image whose
    records start at each section's start and every length bytes after it."""
    unit = "byte" if offset == 1 else "bytes"
    longer = f", or export with objcopy --srec-len={srec_len}" if srec_len else ""
    return (f"this image's records start at each section's start and every {length} bytes after "
            f"it, as objcopy writes them, and {what} lies {offset} {unit} into the section at "
            f"{section}: put it first in a section of its own, whose first record objcopy starts "
            f"with it (docs/release-description.md, the parameter block){longer}")


def srec_cat_remedy(length, remedies):
    """The same for an image whose records start at multiples of length."""
    return (f"this image's records start at multiples of {length} bytes from address 0, as "
            "srec_cat -Output_Block_Alignment writes them (and objcopy, where each section starts "
            f"at one): {remedies}")

# A release as a compiler lays it out: the timer variable (FF FF) at 0x2000 before
# the serial's "0000" at 0x2004, two bytes of padding between them.
# 0F+20+00 + FF+FF + 4*30 + 12+34+56+78 = 0x401; checksum FF - 01 = FE.
COMPILED_PARAMETERS = "S10F2000FFFF00003030303012345678FE"
COMPILED_IMAGE = "\r\n".join([S1_HEADER, COMPILED_PARAMETERS, "S9032000DC", ""])
COMPILED_FIELDS = {"serial_address": "0x2004", "timer_address": "0x2000"}
# The same built with a zeroed serial placeholder: the sum drops by 4*30, FE becomes BE.
ZEROED_IMAGE = COMPILED_IMAGE.replace(COMPILED_PARAMETERS, "S10F2000FFFF00000000000012345678BE")


def compiled(data):
    """COMPILED_IMAGE with other bytes, given in hexadecimal, from 0x2000."""
    return COMPILED_IMAGE.replace(COMPILED_PARAMETERS, record(1, 0x2000, bytes.fromhex(data)))


ZEROS_FIELDS = COMPILED_FIELDS | {"serial_placeholder": "00000000", "timer_placeholder": "0000"}
# A zero serial at 0x2000 and the timer's 11 22 after it.
PAST_THE_SLIPS = {"serial_address": "0x2000", "serial_placeholder": "00000000",
                  "timer_address": "0x2004", "timer_placeholder": "1122"}


SWAPPED = ("serial_address, timer_address: the placeholders are also found together with the "
           "serial at {}, and the timer at {}, so a swapped or shifted pair would pass; describe "
           "the release by symbols (elf, serial_symbol and timer_symbol), or use placeholders that "
           "differ from their neighbours")


def slip(parameter, placeholder, found, distance, side):
    """The refusal of a placeholder found again near its address."""
    unit = "byte" if distance == 1 else "bytes"
    return (f"{parameter}_address: the placeholder {placeholder} is also at {found}, {distance} "
            f"{unit} {side}, so an address {distance} {unit} off would pass; describe the release "
            f"by symbols (elf and {parameter}_symbol), or use placeholders that differ from their "
            "neighbours")


# The S1 release rebuilt: the code grew by two bytes and the parameters moved with it.
# 09+10+00+12+34+56+78+9A+BC = 0x2E5, checksum 1A; 0B+10+06+4*30+AA+FF+FF+BB = 0x444, BB.
REBUILT_IMAGE = S1_IMAGE.replace(S1_CODE, "S1091000123456789ABC1A").replace(
    S1_PARAMETER, "S10B100630303030AAFFFFBBBB")


def changed(fields, changes):
    """The fields with changes made: a value DROP leaves its field out."""
    fields = dict(fields)
    for name, value in changes.items():
        if value is DROP:
            del fields[name]
        else:
            fields[name] = value
    return fields


def described(**changes):
    return json.dumps(changed(S1_FIELDS, changes))


def with_line(index, line):
    lines = S1_IMAGE.split("\r\n")
    lines[index] = line
    return "\r\n".join(lines)


# Each row: name, description text, S1 image text (None: no image written), the
# message after "release description <path>: ".
BROKEN = [
    ("not JSON", '{"image": "s1.s"', S1_IMAGE,
     "not valid JSON: Expecting ',' delimiter: line 1 column 17 (char 16)"),
    ("not an object", '["s1.s"]', S1_IMAGE, "not a JSON object"),
    ("a field given twice", described()[:-1] + ', "timer_address": "0x100A"}', S1_IMAGE,
     "timer_address: given twice"),
    ("a field missing", described(timer_address=DROP), S1_IMAGE, "timer_address: missing"),
    ("an unknown field", described(comment="x"), S1_IMAGE, "comment: unknown field"),
    ("an address as a JSON number", described(serial_address=4100), S1_IMAGE,
     "serial_address: must be a JSON string, not int"),
    ("a version as a JSON number", described(firmware_version=1.0), S1_IMAGE,
     "firmware_version: must be a JSON string, not float"),
    ("an address that is no number", described(timer_address="0x10G9"), S1_IMAGE,
     "timer_address: '0x10G9' is not an address: write 0x and hexadecimal digits"),
    # Decimal text is refused, so that "4100" is never taken for 0x4100 or back.
    ("an address as decimal text", described(serial_address="4100"), S1_IMAGE,
     "serial_address: '4100' is not an address: write 0x and hexadecimal digits"),
    ("an address with digit separators", described(serial_address="0x10_04"), S1_IMAGE,
     "serial_address: '0x10_04' is not an address: write 0x and hexadecimal digits"),
    ("an empty version", described(firmware_version=""), S1_IMAGE, "firmware_version: is empty"),
    ("a version outside Windows-1252", described(firmware_version="1.0\u03b2"), S1_IMAGE,
     "firmware_version: 'β' (U+03B2) cannot be written in Windows-1252"),
    ("a line break in the version", described(firmware_version="1.0\n"), S1_IMAGE,
     "firmware_version: holds control character U+000A; the version is part of one report line"),
    ("markup in the version", described(firmware_version="1.0<br>OK"), S1_IMAGE,
     "firmware_version: '<' may not be part of a report line or a file name"),
    ("a folder in the version", described(firmware_version="1.0/x"), S1_IMAGE,
     "firmware_version: '/' may not be part of a report line or a file name"),
    ("no image field text", described(image=""), S1_IMAGE, "image: is empty"),
    ("the image missing", described(), None,
     "image: s1.s cannot be read: No such file or directory"),
    ("an empty image", described(), "", "image: s1.s holds no records"),
    ("a line not starting with S", described(), with_line(1, "X107100012345678D4"),
     "image: s1.s line 2: does not start with S"),
    ("no type digit", described(), with_line(3, "S"), "image: s1.s line 4: no record type after S"),
    ("the reserved type S4", described(), with_line(3, "S4031000EC"),
     "image: s1.s line 4: S4 is no record type"),
    # "S1", count 07, address 1000, then 1234567 puts the G at character 2 + 2 + 4 + 8.
    ("a character that is no hex digit", described(), with_line(1, "S10710001234567GD4"),
     "image: s1.s line 2: character 16 ('G') is not a hexadecimal digit"),
    ("a UTF-8 byte-order mark", described(), "\ufeff" + S1_IMAGE,
     "image: s1.s begins with a UTF-8 byte-order mark"),
    ("UTF-16 with its byte-order mark", described(), S1_IMAGE.encode("utf-16"),
     "image: s1.s is UTF-16 text"),
    ("UTF-16 without a byte-order mark", described(), S1_IMAGE.encode("utf-16-be"),
     "image: s1.s is UTF-16 text"),
    # The tool would stop reading at the first NUL: everything after it would be lost.
    ("NUL padding after the last line", described(), S1_IMAGE + "\0" * 16,
     "image: s1.s line 5 holds NUL (0x00) bytes"),
    ("a NUL inside a record", described(), with_line(1, "S1071000\x0012345678D4"),
     "image: s1.s line 2 holds NUL (0x00) bytes"),
    ("an image of empty lines only", described(), "\r\n\r\n", "image: s1.s holds no records"),
    # Only one 0x1A, on a line of its own at the end, is the end-of-file mark.
    ("two Ctrl-Z at the end", described(), S1_IMAGE + "\x1a\x1a",
     "image: s1.s line 5: does not start with S"),
    ("a Ctrl-Z on a record's line", described(), S1_IMAGE[:-2] + "\x1a",
     "image: s1.s line 4: character 11 ('\\x1a') is not a hexadecimal digit"),
    ("an odd digit count", described(), with_line(1, "S107100012345678D"),
     "image: s1.s line 2: odd number of hexadecimal digits"),
    ("a record shorter than its address", described(), with_line(3, "S902FF"),
     "image: s1.s line 4: too short for an S9 record"),
    # 06 announces six bytes; address 2, data 4 and checksum 1 make seven.
    ("a count byte that does not match", described(), with_line(1, "S106100012345678D5"),
     "image: s1.s line 2: count byte says 6 bytes follow, 7 do"),
    # 07+10+00+12+34+56+78 = 0x12B; FF - 2B = D4, not D5.
    ("a wrong checksum", described(), with_line(1, "S107100012345678D5"),
     "image: s1.s line 2: checksum is D5, the record's bytes give D4"),
    ("an address in no record", described(serial_address="0x9000"), S1_IMAGE,
     "serial_address: 0x9000 lies in no data record" + NO_RECORD_HINT),
    # 0x0000 is the S0 header's address field, which holds no data.
    ("an address only a header holds", described(timer_address="0x0000"), S1_IMAGE,
     "timer_address: 0x0 lies in no data record" + NO_RECORD_HINT),
    # 0x100C is one past the parameter record's last data byte.
    ("an address just past the last record", described(timer_address="0x100C"), S1_IMAGE,
     "timer_address: 0x100C lies in no data record" + NO_RECORD_HINT),
    # A second record for 0x1000-0x1003 puts the same bytes on two lines.
    ("an address in two records", described(serial_address="0x1002"),
     S1_IMAGE.replace(S1_CODE, S1_CODE + "\r\n" + S1_CODE),
     "serial_address: 0x1002 lies in the data records of lines 2 and 3"),
    # A later record loads 0x1006-0x1007 again, over the serial's third and fourth
    # bytes: 05+10+06+AA+BB = 0x180, checksum FF - 80 = 7F.
    ("a serial byte loaded again by a later record", described(),
     S1_IMAGE.replace(S1_END, "S1051006AABB7F\r\n" + S1_END),
     "serial_address: 0x1006 lies in the data records of lines 3 and 4"),
    # The 4-byte record at 0x1000 is shorter than the 8-byte one after it: a
    # section of its own, which no longer record would join to the next.
    ("serial bytes running into the next record", described(serial_address="0x1002"), S1_IMAGE,
     "serial_address: the serial's bytes 0x1002-0x1005 run past the end of the record on line 2; "
     + objcopy_remedy(8, "the parameter block", 2, "0x1000")),
    ("the timer in another record", described(timer_address="0x1001"), S1_IMAGE,
     "timer_address: 0x1001 lies in the record on line 2, the serial's bytes in the one on line 3;"
     " all six must lie in one: " + objcopy_remedy(8, "the parameter block", 1, "0x1000")),
    ("timer bytes running past the record", described(timer_address="0x100B"), S1_IMAGE,
     "timer_address: the timer's bytes 0x100B-0x100C run past the end of the record on line 3; "
     + ONE_RECORD_REMEDY),
    # The placeholders given are the bytes found, so that only the overlap is wrong.
    ("timer bytes over the serial's last",
     described(timer_address="0x1007", timer_placeholder="30AA"), S1_IMAGE,
     "timer_address: the timer's bytes 0x1007-0x1008 overlap the serial's 0x1004-0x1007"),
    ("the approved digest missing", described(image_sha256=DROP), S1_IMAGE,
     "image_sha256: missing"),
    ("a digest one digit short", described(image_sha256=S1_SHA256[:-1]), S1_IMAGE,
     f"image_sha256: '{S1_SHA256[:-1]}' is not a SHA-256: write 64 hexadecimal digits"),
    ("the serial placeholder missing", described(serial_placeholder=DROP), S1_IMAGE,
     "serial_placeholder: missing"),
    ("a serial placeholder as its characters", described(serial_placeholder="0000"), S1_IMAGE,
     "serial_placeholder: '0000' is not four bytes: write 8 hexadecimal digits"),
    ("a timer placeholder as a JSON number", described(timer_placeholder=65535), S1_IMAGE,
     "timer_placeholder: must be a JSON string, not int"),
    ("a timer placeholder of one byte", described(timer_placeholder="0xFF"), S1_IMAGE,
     "timer_placeholder: '0xFF' is not two bytes: write 4 hexadecimal digits"),
    # The four mistakes engineers make, each stopped at its field.
    ("swapped addresses: the serial's taken for the timer's",
     described(serial_address="0x2000", timer_address="0x2004"), COMPILED_IMAGE,
     "serial_placeholder: expected 30 30 30 30 at serial_address 0x2000, the image holds "
     "FF FF 00 00 there (line 2, characters 9-16)"),
    ("a serial address off by two", described(serial_address="0x2006", timer_address="0x2000"),
     COMPILED_IMAGE,
     "serial_placeholder: expected 30 30 30 30 at serial_address 0x2006, the image holds "
     "30 30 12 34 there (line 2, characters 21-28)"),
    # Two bytes low, the serial's first two would be the padding.
    ("a serial address two low", described(**COMPILED_FIELDS | {"serial_address": "0x2002"}),
     COMPILED_IMAGE,
     "serial_placeholder: expected 30 30 30 30 at serial_address 0x2002, the image holds "
     "00 00 30 30 there (line 2, characters 13-20)"),
    ("a timer address off by two", described(**COMPILED_FIELDS | {"timer_address": "0x2002"}),
     COMPILED_IMAGE,
     "timer_placeholder: expected FF FF at timer_address 0x2002, the image holds 00 00 there "
     "(line 2, characters 13-16)"),
    ("an unexpected serial placeholder", described(**COMPILED_FIELDS), ZEROED_IMAGE,
     "serial_placeholder: expected 30 30 30 30 at serial_address 0x2004, the image holds "
     "00 00 00 00 there (line 2, characters 17-24)"),
    ("a rebuilt image", described(image_sha256=S1_SHA256), REBUILT_IMAGE,
     f"image_sha256: s1.s has SHA-256 {hashlib.sha256(REBUILT_IMAGE.encode()).hexdigest()}, "
     f"not the approved {S1_SHA256}"),
    # Placeholders that cannot pin their address: the tool would write beside the parameter.
    ("zero placeholders in zero padding", described(**ZEROS_FIELDS),
     compiled("000000000000000012345678"), slip("serial", "00 00 00 00", "0x2003", 1, "below")),
    ("a timer placeholder found again two bytes above",
     described(**COMPILED_FIELDS, timer_placeholder="ABCD"), compiled("ABCDABCD3030303012345678"),
     slip("timer", "AB CD", "0x2002", 2, "above")),
    ("a placeholder found again 8 bytes away", described(**PAST_THE_SLIPS),
     compiled("000000001122334400000000"), slip("serial", "00 00 00 00", "0x2008", 8, "above")),
    # The code record before the parameters ends in "0000" too, a byte short of them.
    ("a placeholder found again in the record before", described(),
     S1_IMAGE.replace(S1_CODE, record(1, 0x0FFF, b"0000")),
     slip("serial", "30 30 30 30", "0xFFF", 5, "below")),
    # 30 30 30 30 30 30: the serial two bytes up and the timer four down hold the
    # placeholders too, apart, so a swapped pair would pass, whichever is described.
    ("a placeholder found again over the other field, where a swapped pair matches",
     described(serial_address="0x2000", timer_address="0x2004", timer_placeholder="3030"),
     compiled("303030303030AABB"),
     SWAPPED.format("0x2002, 2 bytes above", "0x2000, 4 bytes below")),
    ("the swapped pair", described(serial_address="0x2002", timer_address="0x2000",
                                   timer_placeholder="3030"),
     compiled("303030303030AABB"),
     SWAPPED.format("0x2000, 2 bytes below", "0x2004, 4 bytes above")),
    # objcopy --srec-len=4 splits the block that starts its record at 0x2000;
    # records of 4 at multiples of 4 are srec_cat's layout as well, in which 8
    # is the shortest length that holds 0x2000-0x2005 (6 and 7 split it at
    # 0x2004 = 1366 * 6 and 0x2005 = 1171 * 7), and no alignment of 6 bytes
    # fits records of 4.
    ("a block that starts its record, in records too short",
     described(serial_address="0x2000", timer_address="0x2004"),
     "\r\n".join([S1_HEADER, record(1, 0x2000, b"0000"), record(1, 0x2004, b"\xff\xff\xaa\xbb"),
                   "S9032000DC", ""]),
     "timer_address: 0x2004 lies in the record on line 3, the serial's bytes in the one on line 2; "
     "all six must lie in one: " + srec_cat_remedy(
         4, "write records of 8 bytes (objcopy --srec-len=8, srec_cat -Output_Block_Size 8 "
         "-Output_Block_Alignment)")),
    # A section from 0x1003 in records of 16: the serial at 0x1010, 13 bytes in,
    # runs into the second record; records of 19 hold 0x1010-0x1015, 13 to 18
    # from the section's start, in the first (17 and 18 split it at 17 and 18).
    ("a block across two records of a section", described(
        serial_address="0x1010", timer_address="0x1014"), "\r\n".join([
            S1_HEADER, record(1, 0x1003, bytes(range(13)) + b"000"),
            record(1, 0x1013, b"0\xff\xff" + bytes(13)), record(1, 0x1023, bytes(5)),
            "S9031000EC", ""]),
     "serial_address: the serial's bytes 0x1010-0x1013 run past the end of the record on line 2; "
     + objcopy_remedy(16, "the parameter block", 13, "0x1003", srec_len=19)),
    # Records of 16 at multiples of 16: 0x100C-0x1011 crosses 0x1010; aligned to
    # 8, the six bytes never cross one, nor in records of 32 from 0x1000.
    ("a block across two records at multiples of their length", described(
        serial_address="0x100C", timer_address="0x1010"), "\r\n".join([
            S1_HEADER, record(1, 0x1000, bytes(range(12)) + b"0000"),
            record(1, 0x1010, b"\xff\xff" + bytes(14)), "S9031000EC", ""]),
     "timer_address: 0x1010 lies in the record on line 3, the serial's bytes in the one on line 2; "
     "all six must lie in one: " + srec_cat_remedy(
         16, "align the parameter block to 8 bytes, or write records of 32 bytes (objcopy "
         "--srec-len=32, srec_cat -Output_Block_Size 32 -Output_Block_Alignment)")),
    ("timer bytes over the serial's first",
     described(serial_address="0x1005", serial_placeholder="303030AA", timer_address="0x1004",
               timer_placeholder="3030"), S1_IMAGE,
     "timer_address: the timer's bytes 0x1004-0x1005 overlap the serial's 0x1005-0x1008"),
]

# Each row: name, image text, the description's fields other than S1's, then
# what must be found: line index, serial digit positions, timer low and high
# byte positions.
# A byte at data offset d of a record with an a-byte address starts at
# character 3 + 2 * (1 + a + d); the serial's digit is the byte's second.
CORRECT = [
    # d = 0..3 and 5..6, a = 2: 9 -> 10, 12, 14, 16; 3 + 2 * 8 = 19, 21.
    ("S1, CR LF", S1_IMAGE, {}, 2, (10, 12, 14, 16), 19, 21),
    # d = 4..7 and 1..2, a = 3: 19 -> 20, 22, 24, 26; 3 + 2 * 5 = 13, 15.
    ("S2, LF, timer first", S2_IMAGE, {"serial_address": "0x01234A", "timer_address": "0x012347"},
     2, (20, 22, 24, 26), 13, 15),
    # d = 2..5 and 7..8, a = 4: 17 -> 18, 20, 22, 24; 3 + 2 * 12 = 27, 29.
    ("S3, CR and CR LF", S3_IMAGE,
     {"serial_address": "0x08000006", "timer_address": "0x0800000b"}, 2, (18, 20, 22, 24), 27, 29),
    # The timer's high byte is the record's last data byte, 0x100B: d = 6..7, 21, 23.
    ("S1, timer at the record's end", S1_IMAGE,
     {"timer_address": "0x100A", "timer_placeholder": "FFBB"}, 2, (10, 12, 14, 16), 21, 23),
    # Lines the tool keeps as they are still count: CR then CR LF make an empty
    # line 2, so the parameter record is line index 3.
    ("an empty line inside", S1_IMAGE.replace(S1_HEADER + "\r\n", S1_HEADER + "\r\r\n"), {},
     3, (10, 12, 14, 16), 19, 21),
    ("empty lines at the end", S1_IMAGE + "\r\n\n", {}, 2, (10, 12, 14, 16), 19, 21),
    ("a Ctrl-Z at the very end", S1_IMAGE + "\x1a", {}, 2, (10, 12, 14, 16), 19, 21),
    ("empty lines before the parameters and a Ctrl-Z after an empty last line",
     "\n\n" + S1_IMAGE.replace("\r\n", "\n") + "\n\x1a", {}, 4, (10, 12, 14, 16), 19, 21),
    # A zeroed serial and timer, as a compiler's .data initialises them, with
    # other bytes beside them: an address off by a few bytes finds no zeros.
    ("zero placeholders among other bytes", compiled("0000AABB0000000012345678"), ZEROS_FIELDS,
     1, (18, 20, 22, 24), 9, 11),
    # 32 33 is also at 0x2001, but a timer there would overlap the serial, which
    # itself is found nowhere else: no slip or swap of the pair passes.
    ("a placeholder found again only over the other field", compiled("313233343233AABB"),
     {"serial_address": "0x2000", "serial_placeholder": "31323334", "timer_address": "0x2004",
      "timer_placeholder": "3233"}, 1, (10, 12, 14, 16), 17, 19),
    # The zeros again 9 bytes above the serial, one past the distance a slip is looked for.
    ("a placeholder found again 9 bytes away", compiled("00000000112233445500000000"),
     PAST_THE_SLIPS, 1, (10, 12, 14, 16), 17, 19),
]


# The S1 release with a check kept over its 12 bytes 0x1000-0x100B (code,
# parameters) in a record of its own at 0x100C. zlib's crc32 is CRC-32/ISO-HDLC
# and binascii's crc_hqx from 0 CRC-16/XMODEM: computed apart from crcmod.
CHECKED_BYTES = bytes.fromhex("1234567830303030AAFFFFBB")
CHECKED_CRC = zlib.crc32(CHECKED_BYTES)  # 0x271809AE
# The same bytes after a run with serial 1234 and timer 400.
WRITTEN_BYTES = bytes.fromhex("1234567831323334AA9001BB")
# 12+34+56+78 + 4*30 + AA+FF+FF+BB = 0x537; written, 4*30 and FF FF give way to
# 31+32+33+34 and 90 01: 0x537 - 0xC0 - 0x1FE + 0xCA + 0x91 = 0x3D4.
CHECKED_SUM, WRITTEN_SUM = 0x537, 0x3D4
CHECK = {"algorithm": "CRC-32/ISO-HDLC", "from": "0x1000", "to": "0x100C", "at": "0x100C",
         "byte_order": "little"}


def checked(*values):
    """The S1 image with records after the parameters, each (address, bytes)."""
    return S1_IMAGE.replace(S1_END, "".join(record(1, address, value) + "\r\n"
                                            for address, value in values) + S1_END)


CHECKED_IMAGE = checked((0x100C, CHECKED_CRC.to_bytes(4, "little")))


def check_of(**changes):
    """A description of the S1 release with CHECK changed as for described()."""
    return described(image_check=changed(CHECK, changes))


def mismatch(held, rest):
    return ("image_check: CRC-32/ISO-HDLC over 0x1000-0x100B (fill FF) gives 0x271809AE, stored "
            f"little-endian as AE 09 18 27, but the image holds {held} at 0x100C (line 4, "
            f"characters 9-16); {rest}")


# Each row as in BROKEN; every refusal names image_check.
CHECK_REFUSED = [
    ("a check that is no object", described(image_check="crc"), CHECKED_IMAGE,
     'image_check: must be a JSON object or "none", not str'),
    ("an unknown field of the check", check_of(length="0xC"), CHECKED_IMAGE,
     "image_check: length: unknown field"),
    ("a field of the check missing", check_of(to=DROP), CHECKED_IMAGE, "image_check: to: missing"),
    ("an address of the check as a JSON number", check_of(to=0x100C), CHECKED_IMAGE,
     "image_check: to: must be a JSON string, not int"),
    ("an algorithm not in the catalogue", check_of(algorithm="CRC32"), CHECKED_IMAGE,
     "image_check: algorithm: 'CRC32' is not in the catalogue: CRC-32/ISO-HDLC, CRC-32/MPEG-2, "
     "CRC-16/IBM-3740, CRC-16/XMODEM, CRC-16/ARC, CRC-16/MODBUS, SUM-8, SUM-16, SUM-32, "
     "SUM-8/NEG, SUM-16/NEG, SUM-32/NEG"),
    ("a byte order that is neither", check_of(byte_order="le"), CHECKED_IMAGE,
     "image_check: byte_order: 'le' is neither little nor big"),
    ("a 32-bit value without its byte order", check_of(byte_order=DROP), CHECKED_IMAGE,
     "image_check: byte_order: missing; CRC-32/ISO-HDLC's value is 4 bytes: little or big"),
    ("a fill of one digit", check_of(fill="F"), CHECKED_IMAGE,
     "image_check: fill: 'F' is not one byte: write 2 hexadecimal digits"),
    ("a symbol without the ELF", check_of(at="image_crc"), CHECKED_IMAGE,
     "image_check: at: 'image_crc' is not an address: write 0x and hexadecimal digits (a symbol "
     "needs elf, the ELF the image was exported from)"),
    ("a range the wrong way round", check_of(**{"from": "0x100C", "to": "0x1000"}), CHECKED_IMAGE,
     "image_check: the range from 0x100C to 0x1000 holds no byte: to is the first address after "
     "it"),
    ("a range past 32-bit addresses", check_of(to="0x100000000"), CHECKED_IMAGE,
     "image_check: to: 0x100000000 is past the 32-bit addresses the run holds"),
    # A value's first byte within 32-bit addresses, its last two past them.
    ("a value past 32-bit addresses", check_of(at="0xFFFFFFFE"), CHECKED_IMAGE,
     "image_check: at: 0xFFFFFFFE-0x100000001 is past the 32-bit addresses the run holds"),
    ("a range past what the tool holds", check_of(to="0x5001000", at="0x5001000"),
     CHECKED_IMAGE, "image_check: the range from 0x1000 to 0x5001000 is 83886080 bytes; the "
     "tool checks at most 64 MiB"),
    # to one past the value: the value would be part of what it checks.
    ("the value inside its range", check_of(to="0x1010"), CHECKED_IMAGE,
     "image_check: the value's bytes 0x100C-0x100F lie inside the range 0x1000-0x100F they "
     "check; keep the value outside it (to is the first address after the range)"),
    # A value at 0x1008-0x100B, over the timer at 0x1009-0x100A, of a range before it.
    ("the value over the timer", check_of(to="0x1004", at="0x1008"), CHECKED_IMAGE,
     "image_check: the value's bytes 0x1008-0x100B overlap the timer's 0x1009-0x100A"),
    ("the value where the image holds nothing", check_of(at="0x2000"), CHECKED_IMAGE,
     "image_check: 0x2000 lies in no data record, where a run could not write the check's value"),
    ("the value loaded again by a later record", check_of(),
     checked((0x100C, CHECKED_CRC.to_bytes(4, "little")), (0x100E, b"\x00\x00")),
     "image_check: 0x100E lies in the data records of lines 4 and 5"),
    # Records of 8 from the section's start: the 2-byte record at 0x100C is taken
    # for the last of a section from 0x1004, which the value runs past.
    ("the value across two records", check_of(),
     checked((0x100C, CHECKED_CRC.to_bytes(4, "little")[:2]),
             (0x100E, CHECKED_CRC.to_bytes(4, "little")[2:])),
     "image_check: the value's bytes 0x100C-0x100F run past the end of the record on line 4; all "
     "must lie in one: " + objcopy_remedy(8, "the value", 8, "0x1004")),
    ("a value the check does not give", check_of(), checked((0x100C, bytes(4))),
     mismatch("00 00 00 00", "no other algorithm of the catalogue nor byte order gives that over "
                             "this range: check from, to and fill")),
    # The CRC itself, written big-endian as crc32 gives it, or the other CRC-32 taken.
    ("the value in the other byte order", check_of(),
     checked((0x100C, CHECKED_CRC.to_bytes(4, "big"))),
     mismatch("27 18 09 AE", "CRC-32/ISO-HDLC stored big-endian gives the stored value over the "
                             "same range")),
    ("the value of another algorithm", check_of(algorithm="CRC-32/MPEG-2"), CHECKED_IMAGE,
     "image_check: CRC-32/MPEG-2 over 0x1000-0x100B (fill FF) gives 0xCF442CE9, stored "
     "little-endian as E9 2C 44 CF, but the image holds AE 09 18 27 at 0x100C (line 4, characters "
     "9-16); CRC-32/ISO-HDLC stored little-endian gives the stored value over the same range"),
    # The value 37, SUM-8 of the range, alone in a record whose checksum byte is
    # FF - (04 + 10 + AF + 37) = 05: read on into the checksum, 37 05 would pass
    # for SUM-16's 0x0537 stored little-endian.
    ("a value the check does not give, at its record's end",
     check_of(algorithm="SUM-8/NEG", at="0x10AF", byte_order=DROP), checked((0x10AF, b"\x37")),
     "image_check: SUM-8/NEG over 0x1000-0x100B (fill FF) gives 0xC9, stored as C9, but the "
     "image holds 37 at 0x10AF (line 4, characters 9-10); SUM-8 gives the stored value over the "
     "same range"),
    # An undescribed check over the parameter bytes is found, not shipped: a
    # CRC-32 at 4-aligned 0x100C straight after 0x1000-0x100B, and a CRC-16 as
    # the image's last two bytes.
    ("an undescribed CRC-32 after its range", described(), CHECKED_IMAGE,
     "image_check: s1.s holds at 0x100C-0x100F (line 4, characters 9-16) the CRC-32/ISO-HDLC of "
     "0x1000-0x100B, little-endian: a check over the parameter bytes that a run would leave "
     'stale; describe it ("image_check": {"algorithm": "CRC-32/ISO-HDLC", "from": "0x1000", '
     '"to": "0x100C", "at": "0x100C", "byte_order": "little"}), or state "image_check": "none" if '
     "the firmware does not check that value (docs/release-description.md, firmwares that check "
     "their image)"),
    ("an undescribed CRC-16 as the image's last bytes", described(),
     checked((0x100C, binascii.crc_hqx(CHECKED_BYTES, 0).to_bytes(2, "big"))),
     "image_check: s1.s holds at 0x100C-0x100D (line 4, characters 9-12) the CRC-16/XMODEM of "
     "0x1000-0x100B, big-endian: a check over the parameter bytes that a run would leave "
     'stale; describe it ("image_check": {"algorithm": "CRC-16/XMODEM", "from": "0x1000", '
     '"to": "0x100C", "at": "0x100C", "byte_order": "big"}), or state "image_check": "none" if '
     "the firmware does not check that value (docs/release-description.md, firmwares that check "
     "their image)"),
    # The CRC-32 at 0x100C again, beside a SUM-8 described at 0x1010: the search
    # runs all the same. Over 0x1000-0x1003 the sum, 12+34+56+78 = 0x114, leaves
    # out the parameters, so the CRC alone could be the one described.
    ("an undescribed CRC-32 beside a check left alone",
     check_of(algorithm="SUM-8", to="0x1004", at="0x1010", byte_order=DROP),
     checked((0x100C, CHECKED_CRC.to_bytes(4, "little") + b"\x14")),
     "image_check: the tool refreshes one check; s1.s holds another at 0x100C-0x100F (line 4, "
     "characters 9-16), the CRC-32/ISO-HDLC of 0x1000-0x100B, little-endian, over the parameter "
     "bytes, which a run would leave stale: the check described leaves out the parameter bytes: "
     'describe this one instead ("image_check": {"algorithm": "CRC-32/ISO-HDLC", "from": '
     '"0x1000", "to": "0x100C", "at": "0x100C", "byte_order": "little"}) '
     "(docs/release-description.md, firmwares that check their image)"),
    # The SUM-8 over the parameters too, 0x537 & FF = 37: a run refreshes it
    # and leaves the CRC stale.
    ("an undescribed CRC-32 beside a check refreshed",
     check_of(algorithm="SUM-8", at="0x1010", byte_order=DROP),
     checked((0x100C, CHECKED_CRC.to_bytes(4, "little") + bytes([CHECKED_SUM & 0xFF]))),
     "image_check: the tool refreshes one check; s1.s holds another at 0x100C-0x100F (line 4, "
     "characters 9-16), the CRC-32/ISO-HDLC of 0x1000-0x100B, little-endian, over the parameter "
     "bytes, which a run would leave stale: the tool cannot serve both: keep the parameter block "
     "out of one of the two ranges (docs/release-description.md, firmwares that check their "
     "image)"),
]

# Each row: name, image, the check's fields changed from CHECK (None: the
# description says "none"), then what must be found: whether a run computes
# the check again, the approved value and what serial 1234 and timer 400 make it.
CHECK_PROVEN = [
    ("CRC-32 little-endian", CHECKED_IMAGE, {}, True, CHECKED_CRC, zlib.crc32(WRITTEN_BYTES)),
    ("CRC-32 big-endian", checked((0x100C, CHECKED_CRC.to_bytes(4, "big"))),
     {"byte_order": "big"}, True, CHECKED_CRC, zlib.crc32(WRITTEN_BYTES)),
    ("a sum, big-endian", checked((0x100C, CHECKED_SUM.to_bytes(2, "big"))),
     {"algorithm": "SUM-16", "byte_order": "big"}, True, CHECKED_SUM, WRITTEN_SUM),
    # From 0x0FFC, four bytes before the image's first: what the fill gives there.
    ("a range beginning where the image holds nothing, filled with 00",
     checked((0x100C, zlib.crc32(bytes(4) + CHECKED_BYTES).to_bytes(4, "little"))),
     {"from": "0x0FFC", "fill": "00"}, True, zlib.crc32(bytes(4) + CHECKED_BYTES),
     zlib.crc32(bytes(4) + WRITTEN_BYTES)),
    # Over the code alone: a run leaves it as it is.
    ("a range without the parameter bytes",
     checked((0x100C, zlib.crc32(CHECKED_BYTES[:4]).to_bytes(4, "little"))), {"to": "0x1004"},
     False, zlib.crc32(CHECKED_BYTES[:4]), zlib.crc32(CHECKED_BYTES[:4])),
    ('"none", over an image that holds a CRC', CHECKED_IMAGE, None, False, None, None),
]


# Two firmwares built by the cross toolchains as the guide lays them out, each
# exported as its release pipeline would. The Cortex-M one keeps a parameter
# block, volatile, in a section of its own, and a zeroed block inside zero
# padding; REBUILT changes its code (one more read), as a later build of the same
# version would, and GROWN appends a constant to .text, where the padding was.
ARM_SOURCE = """
struct params { char model[8]; char serial[4]; unsigned short timer; };
__attribute__((section(".params"), used))
volatile const struct params params = {"KIMU 9.9", "0000", 0xFFFF};
struct zeros { char pad[4]; char serial[4]; unsigned short timer; char tail[2]; };
__attribute__((section(".zeros"), used)) volatile const struct zeros zeros;
#ifdef REBUILT
#define MODEL params.model[0]
#else
#define MODEL 0
#endif
#ifdef GROWN
__attribute__((used)) const char revision[4] = "r2";
#endif
#ifdef CHECKED
__attribute__((section(".crc"), used)) const unsigned image_crc = 0;
#endif
void _start(void) {
  unsigned sum = 0;
  for (;;) sum += params.serial[0] + params.timer + zeros.timer + MODEL;
}
"""
ARM_LINK = """
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > FLASH
  .params : ALIGN(16) { KEEP(*(.params)) } > FLASH
  .zeros : ALIGN(16) { KEEP(*(.zeros)) } > FLASH
}
"""
# The same keeping a CRC of its flash after its blocks: image_crc, 4 bytes, and
# the linker script's symbols of size 0 around it.
ARM_CHECKED_LINK = """
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K }
SECTIONS {
  .text : { flash_start = .; *(.text*) *(.rodata*) } > FLASH
  .params : ALIGN(16) { KEEP(*(.params)) } > FLASH
  .zeros : ALIGN(16) { KEEP(*(.zeros)) } > FLASH
  .crc : ALIGN(4) { KEEP(*(.crc)) crc_end = .; } > FLASH
}
"""
# The ATmega328P one keeps the serial and the timer as initialised RAM variables:
# their run-time addresses are in RAM (0x800100 on), the image holds their copy
# in flash. Its EEPROM contents are exported apart, so the image lacks them.
AVR_SOURCE = """
volatile char serial[4] = "0000";
volatile unsigned int timer = 0xFFFF;
volatile unsigned char zeroed[4];
__attribute__((section(".eeprom"), used)) const char eeprom[4] = "EEPR";
#ifdef BANNER
volatile char banner[24] = "KIMU firmware build 2.4";
#endif
int main(void) { return serial[0] + timer + zeroed[0]; }
"""
# The Cortex-M one again with initialised RAM variables: .data runs in RAM, and
# its copy in flash, 36 bytes after .text, is longer than the gap between it and
# the end of any record before it. Two overlays share their run-time addresses,
# each copied from flash of its own; a 32-bit variable holds what a timer
# wrongly declared wider would.
ARM_RAM_SOURCE = """
struct params { char serial[4]; unsigned short timer; char tag[2]; };
volatile struct params params = {"0000", 0xFFFF, "P1"};
volatile unsigned long wide_timer = 0xFFFFFFFF;
volatile unsigned char short_timer[3] = {0xFF, 0xFF, 0xFF};
__attribute__((section(".banner"))) volatile char banner[24] = "KIMU firmware build 2.4";
__attribute__((section(".ov1"), used)) volatile struct params factory = {"0000", 0xFFFF, "F1"};
__attribute__((section(".ov2"), used)) volatile struct params overlay = {"0000", 0xFFFF, "O2"};
void _start(void) {
  for (;;) (void)(params.timer + banner[0] + wide_timer + short_timer[0] + factory.timer +
                  overlay.timer);
}
"""
ARM_RAM_LINK = """
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 64K
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 8K }
SECTIONS {
  .text : { *(.text*) *(.rodata*) } > FLASH
  .data : { *(.data) *(.banner) } > RAM AT> FLASH
  OVERLAY : NOCROSSREFS { .ov1 { KEEP(*(.ov1)) } .ov2 { KEEP(*(.ov2)) } } > RAM AT> FLASH
}
"""
ARM_GCC = ["arm-none-eabi-gcc", "-mcpu=cortex-m3", "-mthumb", "-Os", "-nostdlib", "-T", "link.ld"]
ARM_EXPORT = ["arm-none-eabi-objcopy", "-O", "srec", "--srec-len=16"]
AVR_GCC = ["avr-gcc", "-mmcu=atmega328p", "-Os"]
AVR_EXPORT = ["avr-objcopy", "-O", "srec", "-j", ".text", "-j", ".data"]


def insert_crc(built):
    """Writes the CRC-32/ISO-HDLC of the flash from flash_start up to image_crc
    into the image at image_crc after linking, as a release pipeline's srec_cat
    step would: image_crc's placeholder left out and the holes filled with FF
    first, since srec_cat's CRC skips holes."""
    start, at = built.symbols["flash_start"], built.symbols["image_crc"]
    subprocess.run(["srec_cat", "fw.s", "-exclude", hex(at), hex(at + 4), "-fill", "0xFF",
                    hex(start), hex(at), "-crc32-l-e", hex(at), "-o", "fw-crc.s"],
                   cwd=built.path, check=True)
    os.replace(os.path.join(built.path, "fw-crc.s"), os.path.join(built.path, "fw.s"))


# Each: compiler command, export command, source, linker script, and a step
# after the export, if any.
FIRMWARE_BUILDS = {
    "arm": (ARM_GCC, ARM_EXPORT, ARM_SOURCE, ARM_LINK),
    "arm-rebuilt": (ARM_GCC + ["-DREBUILT"], ARM_EXPORT, ARM_SOURCE, ARM_LINK),
    "arm-grown": (ARM_GCC + ["-DGROWN"], ARM_EXPORT, ARM_SOURCE, ARM_LINK),
    # The padding between .text, .params and .zeros exported as FF, not as the ELF's 00.
    "arm-gap-fill": (ARM_GCC, ARM_EXPORT + ["--gap-fill=0xFF"], ARM_SOURCE, ARM_LINK),
    "arm-big-endian": (ARM_GCC + ["-mbig-endian"], ARM_EXPORT, ARM_SOURCE, ARM_LINK),
    "arm-checked": (ARM_GCC + ["-DCHECKED"], ARM_EXPORT, ARM_SOURCE, ARM_CHECKED_LINK),
    # The same ELF, its image's CRC inserted after linking.
    "arm-checked-crc": (ARM_GCC + ["-DCHECKED"], ARM_EXPORT, ARM_SOURCE, ARM_CHECKED_LINK,
                        insert_crc),
    "arm-ram": (ARM_GCC, ARM_EXPORT, ARM_RAM_SOURCE, ARM_RAM_LINK),
    "avr": (AVR_GCC, AVR_EXPORT, AVR_SOURCE, ""),
    # .data's copy grows past 16 bytes, longer than the gap before it.
    "avr-banner": (AVR_GCC + ["-DBANNER"], AVR_EXPORT, AVR_SOURCE, ""),
}


class Firmware:
    """A firmware built into a folder of its own: fw.elf, its image fw.s, and
    what binutils say of it, to check the script's reading against."""

    def __init__(self, folder, name):
        compile_command, export, source, link, *after_export = FIRMWARE_BUILDS[name]
        self.path = os.path.join(folder, name)
        os.makedirs(self.path)
        for file, text in (("fw.c", source), ("link.ld", link)):
            with open(os.path.join(self.path, file), "w") as f:
                f.write(text)
        binutils = compile_command[0].rsplit("-", 1)[0]
        subprocess.run(compile_command + ["fw.c", "-o", "fw.elf"], cwd=self.path, check=True)
        subprocess.run(export + ["fw.elf", "fw.s"], cwd=self.path, check=True)
        nm = subprocess.run([f"{binutils}-nm", "fw.elf"], cwd=self.path, check=True,
                            capture_output=True, text=True).stdout
        self.symbols = {line.split()[2]: int(line.split()[0], 16)
                        for line in nm.splitlines() if len(line.split()) == 3}
        # objdump -h: the run-time (VMA) and load (LMA) address of each section.
        headers = subprocess.run([f"{binutils}-objdump", "-h", "fw.elf"], cwd=self.path,
                                 check=True, capture_output=True, text=True).stdout
        self.sections = {words[1]: (int(words[3], 16), int(words[4], 16))
                         for words in (line.split() for line in headers.splitlines())
                         if len(words) == 7 and words[0].isdigit()}
        for step in after_export:
            step(self)

    def load_address(self, symbol, offset, section):
        run_time, load = self.sections[section]
        return self.symbols[symbol] + offset - run_time + load


FIRMWARES = {}


def firmware(name):
    """Each firmware is built once, on first use."""
    if name not in FIRMWARES:
        folder = tempfile.mkdtemp(prefix="release-description-firmware-")
        unittest.addModuleCleanup(shutil.rmtree, folder)
        FIRMWARES[name] = Firmware(folder, name)
    return FIRMWARES[name]


def by_symbols(firmware_fields, **changes):
    """The fields of a description of fw.s by fw.elf; changes as for
    described(), a value that is an At() taken from the firmware built."""
    fields = {"image": "fw.s", "image_sha256": OF_IMAGE, "firmware_version": "9.9", "elf": "fw.elf"}
    return changed(fields | firmware_fields, changes)


@dataclass(frozen=True)
class At:
    """An address as nm gives it: a symbol's value and an offset."""
    symbol: str
    offset: int = 0

    def of(self, built):
        return f"0x{built.symbols[self.symbol] + self.offset:X}"


ARM_PARAMETERS = {"serial_symbol": "params+8", "serial_placeholder": "30303030",
                  "timer_symbol": "params+0xC", "timer_placeholder": "FFFF"}
ARM_ZEROS = {"serial_symbol": "zeros+4", "serial_placeholder": "00000000",
             "timer_symbol": "zeros+8", "timer_placeholder": "0000"}
AVR_PARAMETERS = {"serial_symbol": "serial", "serial_placeholder": "30303030",
                  "timer_symbol": "timer", "timer_placeholder": "FFFF"}
ARM_RAM_PARAMETERS = {"serial_symbol": "params", "serial_placeholder": "30303030",
                      "timer_symbol": "params+4", "timer_placeholder": "FFFF"}

# Each row: name, the firmware whose image is served, its ELF's firmware, the
# description, and where each parameter given by a symbol must be found:
# symbol, offset and section, whose run-time and load addresses binutils give.
BY_SYMBOLS = [
    ("Cortex-M: struct members by name+offset, decimal and hexadecimal", "arm", "arm",
     by_symbols(ARM_PARAMETERS), {"serial": ("params", 8, ".params"),
                                  "timer": ("params", 12, ".params")}),
    ("Cortex-M: initialised RAM variables, .data's copy longer than the gap before it",
     "arm-ram", "arm-ram", by_symbols(ARM_RAM_PARAMETERS),
     {"serial": ("params", 0, ".data"), "timer": ("params", 4, ".data")}),
    # factory in .ov1 runs where overlay does, its copy holding the same placeholders.
    ("Cortex-M: an overlay, through its own section's copy", "arm-ram", "arm-ram",
     by_symbols(ARM_RAM_PARAMETERS, serial_symbol="overlay", timer_symbol="overlay+4"),
     {"serial": ("overlay", 0, ".ov2"), "timer": ("overlay", 4, ".ov2")}),
    ("Cortex-M: exported with --gap-fill 0xFF", "arm-gap-fill", "arm-gap-fill",
     by_symbols(ARM_PARAMETERS), {"serial": ("params", 8, ".params"),
                                  "timer": ("params", 12, ".params")}),
    # RAM addresses from 0x800100, the image holding their copy after .text; the
    # ELF's .eeprom bytes are not in the image and need not be.
    ("AVR: initialised RAM variables, through their flash copy", "avr", "avr",
     by_symbols(AVR_PARAMETERS), {"serial": ("serial", 0, ".data"), "timer": ("timer", 0, ".data")}),
    ("AVR: .data's copy longer than the gap before it", "avr-banner", "avr-banner",
     by_symbols(AVR_PARAMETERS),
     {"serial": ("serial", 0, ".data"), "timer": ("timer", 0, ".data")}),
    ("the serial by its symbol, the timer by its address", "arm", "arm",
     by_symbols(ARM_PARAMETERS, timer_symbol=DROP, timer_address=At("params", 12)),
     {"serial": ("params", 8, ".params")}),
    # The timer is written low byte first on a big-endian part too.
    ("Cortex-M big-endian", "arm-big-endian", "arm-big-endian", by_symbols(ARM_PARAMETERS),
     {"serial": ("params", 8, ".params"), "timer": ("params", 12, ".params")}),
]

# The CRC of arm-checked's flash, from flash_start up to image_crc.
CHECKED_FIELDS = {"algorithm": "CRC-32/ISO-HDLC", "from": "flash_start", "to": "image_crc",
                  "at": "image_crc", "byte_order": "little"}
# Each row: name, the check's fields, as the description gives them, of the
# CRC inserted after linking into arm-checked's image.
CHECKED_BY_SYMBOLS = [
    ("symbols: a linker script's of size 0 and a sized one", CHECKED_FIELDS),
    ("an address, and a linker script's symbol less an offset",
     CHECKED_FIELDS | {"from": "0x08000000", "to": "crc_end-4", "at": "crc_end-4"}),
]

# Each row: name, image's firmware, ELF's firmware, description, the field the
# refusal names and what it says.
REFUSED_BY_SYMBOLS = [
    ("a symbol the ELF lacks", "arm", "arm", by_symbols(ARM_PARAMETERS, serial_symbol="serail"),
     "serial_symbol", "fw.elf has no symbol 'serail'"),
    # params is 14 bytes: the timer fits from offset 12, not from 13.
    ("a timer one byte past its symbol's end", "arm", "arm",
     by_symbols(ARM_PARAMETERS, timer_symbol="params+13"),
     "timer_symbol", "params+13 leaves no room for the timer's 2 bytes: params is 14 bytes long"),
    ("a serial from its variable's second byte", "avr", "avr",
     by_symbols(AVR_PARAMETERS, serial_symbol="serial+1"),
     "serial_symbol", "serial+1 leaves no room for the serial's 4 bytes: serial is 4 bytes long"),
    ("a variable set to zero, which the image does not hold", "avr", "avr",
     by_symbols(AVR_PARAMETERS, serial_symbol="zeroed"),
     "serial_symbol", "lies in no bytes fw.elf loads; a variable set to zero (.bss) has none in "
     "the image"),
    # nm's address of a RAM variable: the ELF loads its bytes, but at .data's flash copy.
    ("a serial at its run-time address in RAM", "avr", "avr",
     by_symbols(AVR_PARAMETERS, serial_symbol=DROP, serial_address=At("serial")),
     "serial_address", "is a run-time address in .data, whose bytes the image holds at load "
     "address 0x"),
    ("a symbol with a leading zero in its offset", "arm", "arm",
     by_symbols(ARM_PARAMETERS, serial_symbol="params+08"),
     "serial_symbol", "'params+08' is not a symbol: write name, name+offset or name-offset"),
    ("an image from another build", "arm-rebuilt", "arm", by_symbols(ARM_PARAMETERS),
     "elf", "fw.s was not exported from fw.elf: at 0x"),
    # "r2" lies where fw.elf's segment holds padding: no --gap-fill writes two values.
    ("an image from another build, grown into the padding", "arm-grown", "arm",
     by_symbols(ARM_PARAMETERS), "elf", "fw.s was not exported from fw.elf: between its sections, "
     "where fw.elf loads padding, the image holds 72 at 0x"),
    ("a field given as an address and as a symbol", "arm", "arm",
     by_symbols(ARM_PARAMETERS, serial_address=At("params", 8)),
     "serial_symbol", "the serial is given both as serial_address and as serial_symbol; give one"),
    ("a symbol without the ELF", "arm", "arm", by_symbols(ARM_PARAMETERS, elf=DROP),
     "serial_symbol", "needs elf, the ELF the image was exported from"),
    ("an ELF that is not one", "arm", "arm", by_symbols(ARM_PARAMETERS, elf="fw.s"),
     "elf", "fw.s is not an ELF file"),
    ("an ELF that is not there", "arm", "arm", by_symbols(ARM_PARAMETERS, elf="none.elf"),
     "elf", "none.elf cannot be read: No such file or directory"),
    ("placeholders the ELF does not hold", "arm", "arm",
     by_symbols(ARM_PARAMETERS, serial_placeholder="31313131"),
     "serial_placeholder", "expected 31 31 31 31 at serial_symbol 0x"),
    # A symbol pins where it starts, not an offset or a width wider than the field:
    # zeros+3 would pass as well, and the tool would write beside the serial.
    ("zero placeholders inside a zeroed struct", "arm", "arm", by_symbols(ARM_ZEROS),
     "serial_symbol", ", 1 byte below, inside zeros: a wrong offset, or a symbol wider than the "
     "serial (4 bytes of digits), would pass"),
    # A uint32_t timer 0xFFFFFFFF: its FF FF is found a byte further on as well.
    ("a timer symbol wider than the timer", "arm-ram", "arm-ram",
     by_symbols(ARM_RAM_PARAMETERS, timer_symbol="wide_timer"),
     "timer_symbol", ", 1 byte above, inside wide_timer: a wrong offset, or a symbol wider than "
     "the timer (a 2-byte little-endian value), would pass"),
    # On Thumb the function's value has bit 0 set: not even the address of its code.
    ("a function's symbol", "arm", "arm", by_symbols(ARM_PARAMETERS, serial_symbol="_start"),
     "serial_symbol", "_start is a function, whose value is a code address"),
    # A 3-byte FF FF FF timer variable: its one slip, a byte up, ends at its end.
    ("a 3-byte timer symbol", "arm-ram", "arm-ram",
     by_symbols(ARM_RAM_PARAMETERS, timer_symbol="short_timer"),
     "timer_symbol", ", 1 byte above, inside short_timer: a wrong offset, or a symbol wider than "
     "the timer (a 2-byte little-endian value), would pass"),
    ("a parameter before its symbol", "arm", "arm",
     by_symbols(ARM_PARAMETERS, serial_symbol="params-2"),
     "serial_symbol", "params-2 lies before params, which holds the serial"),
    # srec_cat's CRC differs from the ELF's 0 at image_crc; without image_check
    # the image is refused for the check it holds, with "none" as not the ELF's.
    ("a CRC inserted after linking, not described", "arm-checked-crc", "arm-checked-crc",
     by_symbols(ARM_PARAMETERS), "image_check", "fw.s differs from fw.elf only at 0x800003C-"
     "0x800003F (line 3, characters 69-76), where it holds the CRC-32/ISO-HDLC of "
     "0x8000000-0x800003B, little-endian, inserted after linking"),
    ('a CRC inserted after linking, said to be "none"', "arm-checked-crc", "arm-checked-crc",
     by_symbols(ARM_PARAMETERS, image_check="none"), "elf",
     "fw.s was not exported from fw.elf: at 0x800003C"),
    ("the check described over the image before its CRC was inserted", "arm-checked",
     "arm-checked", by_symbols(ARM_PARAMETERS, image_check=CHECKED_FIELDS), "image_check",
     "but the image holds 00 00 00 00 at 0x800003C"),
    ("a CRC-16 at a 4-byte symbol", "arm-checked-crc", "arm-checked-crc",
     by_symbols(ARM_PARAMETERS, image_check=CHECKED_FIELDS | {"algorithm": "CRC-16/XMODEM"}),
     "image_check", "at: image_crc is 4 bytes long, CRC-16/XMODEM's value 2"),
    ("a check's value past its symbol's end", "arm-checked-crc", "arm-checked-crc",
     by_symbols(ARM_PARAMETERS, image_check=CHECKED_FIELDS | {"at": "image_crc+2"}),
     "image_check", "at: image_crc+2 leaves no room for CRC-32/ISO-HDLC's value, 4 bytes: "
     "image_crc is 4 bytes long"),
    ("a check's symbol the ELF lacks", "arm-checked-crc", "arm-checked-crc",
     by_symbols(ARM_PARAMETERS, image_check=CHECKED_FIELDS | {"to": "crc_start"}),
     "image_check", "to: fw.elf has no symbol 'crc_start'"),
    # The same zeroed block as above, by its addresses: the zeros around it would
    # let an address a byte off pass.
    ("zero placeholders in zero padding by their addresses", "arm", "arm",
     by_symbols(ARM_ZEROS, serial_symbol=DROP, timer_symbol=DROP, serial_address=At("zeros", 4),
                timer_address=At("zeros", 8)),
     "serial_address", "the placeholder 00 00 00 00 is also at 0x"),
]


def release_of(test, image_firmware, elf_firmware, fields):
    """A folder holding the image of one firmware, the ELF of another and the
    description approving the image; returns the description's path."""
    folder = Folder(test)
    built = firmware(elf_firmware)
    shutil.copy(os.path.join(built.path, "fw.elf"), folder.path)
    with open(os.path.join(firmware(image_firmware).path, "fw.s"), "rb") as f:
        image = f.read()
    fields = {name: value.of(built) if isinstance(value, At) else value
              for name, value in fields.items()}
    return folder.release(json.dumps(fields), image, "fw.s")


class DescribedBySymbols(unittest.TestCase):
    def test_rows(self):
        for name, image_firmware, elf_firmware, description, expected in BY_SYMBOLS:
            with self.subTest(name):
                release = describe_release(release_of(self, image_firmware, elf_firmware,
                                                      description))
                built = firmware(elf_firmware)
                symbols = {symbol.field: symbol for symbol in release.symbols}
                self.assertEqual(sorted(symbols), sorted(f"{p}_symbol" for p in expected))
                for parameter, (symbol, offset, section) in expected.items():
                    found = symbols[f"{parameter}_symbol"]
                    self.assertEqual(found.run_time_address, built.symbols[symbol] + offset)
                    self.assertEqual(found.load_address, built.load_address(symbol, offset, section))
                    self.assertEqual(getattr(release, f"{parameter}_address"), found.load_address)

    def test_refused_rows(self):
        for name, image_firmware, elf_firmware, description, field, expected in REFUSED_BY_SYMBOLS:
            with self.subTest(name):
                path = release_of(self, image_firmware, elf_firmware, description)
                with self.assertRaises(DescriptionError) as refusal:
                    describe_release(path)
                message = str(refusal.exception)
                self.assertTrue(message.startswith(f"release description {path}: {field}: "),
                                message)
                self.assertIn(expected, message)

    def test_checked_rows(self):
        # The check proven is the CRC srec_cat inserted: zlib's crc32 of the
        # flash objcopy reads back from the image, holes filled, up to image_crc.
        built = firmware("arm-checked-crc")
        binary = os.path.join(built.path, "fw.bin")
        subprocess.run(["arm-none-eabi-objcopy", "-I", "srec", "-O", "binary", "fw.s", binary],
                       cwd=built.path, check=True)
        with open(binary, "rb") as f:
            flash = f.read()
        start, at = built.symbols["flash_start"], built.symbols["image_crc"]
        inserted = int.from_bytes(flash[at - start:at - start + 4], "little")
        self.assertEqual(zlib.crc32(flash[:at - start]), inserted)
        for name, fields in CHECKED_BY_SYMBOLS:
            with self.subTest(name):
                release = describe_release(release_of(
                    self, "arm-checked-crc", "arm-checked-crc",
                    by_symbols(ARM_PARAMETERS, image_check=fields)))
                proven = release.image_check
                self.assertEqual((proven.check.start, proven.check.end, proven.check.at),
                                 (start, at, at))
                self.assertEqual(proven.approved, inserted)
                self.assertTrue(proven.refreshed)

    def test_a_big_endian_elf_prints_how_its_timer_reads(self):
        # 400 is written 90 01; a big-endian load of those two bytes gives 0x9001.
        folder = Folder(self)
        path = release_of(self, "arm-big-endian", "arm-big-endian", by_symbols(ARM_PARAMETERS))
        with contextlib.redirect_stdout(io.StringIO()) as printed:
            self.assertEqual(release_description.main(
                [path, os.path.join(folder.path, "r.h"), os.path.join(folder.path, "r.cmake")]), 0)
        self.assertIn("\n  fw.elf is big-endian: the timer is written low byte first all the same, "
                      "so a native 16-bit read sees 400 as 0x9001 = 36865; read it as "
                      "b[0] | b[1] << 8\n", printed.getvalue())

    def test_the_avr_elf_loads_eeprom_bytes_the_image_lacks(self):
        # What makes the AVR row prove that bytes exported apart are not required:
        # a segment loads .eeprom at 0x810000, which S1 records cannot address.
        avr = firmware("avr")
        segments = subprocess.run(["avr-readelf", "-l", "fw.elf"], cwd=avr.path, check=True,
                                  capture_output=True, text=True).stdout
        self.assertRegex(segments, r"LOAD +0x[0-9a-f]+ 0x00810000 0x00810000 0x00004")
        with open(os.path.join(avr.path, "fw.s")) as f:
            self.assertEqual({line[:2] for line in f.read().splitlines()}, {"S0", "S1", "S9"})

    def test_the_gap_filled_image_holds_bytes_the_elf_does_not(self):
        # What makes the gap-fill row prove something: one segment loads .text,
        # .params and .zeros with 00 between them, where the image holds FF.
        built = firmware("arm-gap-fill")
        segments = subprocess.run(["arm-none-eabi-readelf", "-l", "fw.elf"], cwd=built.path,
                                  check=True, capture_output=True, text=True).stdout
        self.assertRegex(segments, r"\n +00 +\.text \.params \.zeros \n")
        subprocess.run(ARM_EXPORT + ["fw.elf", "plain.s"], cwd=built.path, check=True)
        held = {}
        for name in ("fw.s", "plain.s"):
            with open(os.path.join(built.path, name), "rb") as f:
                records, _ = srecords.image_records(f.read(), name)
            held[name] = {record.address + i: byte for record in records
                          for i, byte in enumerate(record.data())}
        filled = [byte for address, byte in held["fw.s"].items() if address not in held["plain.s"]]
        self.assertEqual(set(filled), {0xFF})

    def test_a_fifo_is_refused_before_it_is_opened(self):
        # Opening a FIFO to read it waits for a writer: configure would hang.
        for field in ("elf", "image"):
            with self.subTest(field):
                path = release_of(self, "arm", "arm", by_symbols(ARM_PARAMETERS, **{field: "pipe"}))
                os.mkfifo(os.path.join(os.path.dirname(path), "pipe"))
                with self.assertRaises(DescriptionError) as refusal:
                    describe_release(path)
                self.assertEqual(str(refusal.exception),
                                 f"release description {path}: {field}: pipe is not a regular file")

    def test_an_address_outside_what_the_elf_loads(self):
        # A record the ELF has no bytes for is left alone by the export check; a
        # parameter there is not, since the ELF would then vouch for nothing.
        with open(os.path.join(firmware("arm").path, "fw.s")) as f:
            lines = f.read().splitlines()
        lines.insert(-1, record(3, 0x09000000, bytes.fromhex("30303030AAFFFFBB")))
        image = "\n".join(lines) + "\n"
        folder = Folder(self)
        shutil.copy(os.path.join(firmware("arm").path, "fw.elf"), folder.path)
        path = folder.release(json.dumps(by_symbols(
            ARM_PARAMETERS, serial_symbol=DROP, timer_symbol=DROP, serial_address="0x09000000",
            timer_address="0x09000005")), image, "fw.s")
        with self.assertRaises(DescriptionError) as refusal:
            describe_release(path)
        self.assertEqual(str(refusal.exception),
                         f"release description {path}: serial_address: the serial's bytes "
                         "0x9000000-0x9000003 lie in no bytes fw.elf loads")

    def test_without_pyelftools(self):
        # An interpreter without the library refuses a description naming an ELF,
        # naming the package, and serves one that names none.
        path = release_of(self, "arm", "arm", by_symbols(ARM_PARAMETERS))
        without = Folder(self).release(described())
        blocked = {name: None for name in ("elftools", "elftools.common.exceptions",
                                           "elftools.elf.elffile", "elftools.elf.sections")}
        with mock.patch.dict(sys.modules, blocked):
            with self.assertRaises(DescriptionError) as refusal:
                describe_release(path)
            self.assertEqual(describe_release(without).serial_address, 0x1004)
        self.assertEqual(str(refusal.exception),
                         f"release description {path}: elf: reading fw.elf needs pyelftools, which "
                         f"{sys.executable} lacks: install Debian's python3-pyelftools")

    def test_summary_follows_each_symbol_to_its_characters(self):
        # Each symbol's line: nm's address, the load address objdump's section
        # headers give, and a line and characters of the image that hold the placeholder.
        folder = Folder(self)
        path = release_of(self, "avr", "avr", by_symbols(AVR_PARAMETERS))
        header, cmake = (os.path.join(folder.path, name) for name in ("r.h", "r.cmake"))
        with contextlib.redirect_stdout(io.StringIO()) as printed:
            self.assertEqual(release_description.main([path, header, cmake]), 0)
        with open(os.path.join(firmware("avr").path, "fw.s")) as f:
            image_lines = f.read().splitlines()
        avr = firmware("avr")
        for symbol, placeholder in (("serial", "30303030"), ("timer", "FFFF")):
            with self.subTest(symbol):
                found = re.search(
                    f"^  {symbol}_symbol {symbol}: run-time address 0x([0-9A-F]+) -> load address "
                    r"0x([0-9A-F]+) -> line (\d+), characters (\d+)-(\d+)$", printed.getvalue(),
                    re.MULTILINE)
                self.assertIsNotNone(found, printed.getvalue())
                run_time, load, line, first, last = (int(found.group(i), 16 if i < 3 else 10)
                                                     for i in range(1, 6))
                self.assertEqual(run_time, avr.symbols[symbol])
                self.assertEqual(load, avr.load_address(symbol, 0, ".data"))
                self.assertEqual(image_lines[line - 1][first - 1:last], placeholder)


class Folder:
    def __init__(self, test):
        self.path = tempfile.mkdtemp(prefix="release-description-")
        test.addCleanup(shutil.rmtree, self.path)

    def write(self, name, text):
        path = os.path.join(self.path, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(text.encode("utf-8") if isinstance(text, str) else text)
        return path

    def release(self, description, image=S1_IMAGE, name="s1.s"):
        """Writes the image (None: none) and the description approving it; returns
        the description's path."""
        data = image.encode("utf-8") if isinstance(image, str) else image
        if data is not None:
            self.write(name, data)
        approved = hashlib.sha256(data or b"").hexdigest()
        return self.write("release.json", description.replace(OF_IMAGE, approved))


class RefusedDescriptions(unittest.TestCase):
    def test_rows(self):
        for name, description, image, expected in BROKEN + CHECK_REFUSED:
            with self.subTest(name):
                path = Folder(self).release(description, image)
                with self.assertRaises(DescriptionError) as refusal:
                    describe_release(path)
                self.assertEqual(str(refusal.exception), f"release description {path}: {expected}")

    def test_missing_description(self):
        path = os.path.join(Folder(self).path, "none.json")
        with self.assertRaises(DescriptionError) as refusal:
            describe_release(path)
        self.assertEqual(str(refusal.exception),
                         f"release description {path}: cannot be read: No such file or directory")

    def test_command_gives_one_line_and_exit_code_1(self):
        folder = Folder(self)
        path = folder.release(described(serial_address="0x9000"))
        run = subprocess.run([sys.executable, SCRIPT, path, os.path.join(folder.path, "r.h"),
                              os.path.join(folder.path, "r.cmake")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        expected = (f"release description {path}: serial_address: 0x9000 lies in no data record"
                    f"{NO_RECORD_HINT}\n")
        self.assertEqual(run.stderr, expected)
        self.assertEqual(sorted(os.listdir(folder.path)), ["release.json", "s1.s"])


class FoundPositions(unittest.TestCase):
    def test_rows(self):
        for name, image, fields, index, digits, low, high in CORRECT:
            with self.subTest(name):
                path = Folder(self).release(described(image="image.s", **fields), image, "image.s")
                release = describe_release(path)
                self.assertEqual(release.parameter_record_index, index)
                self.assertEqual(release.serial_digit_positions, digits)
                self.assertEqual(release.timer_low_byte_position, low)
                self.assertEqual(release.timer_high_byte_position, high)

    def test_the_positions_name_the_placeholders(self):
        # Whatever the width, the serial's positions read "0000" and the timer's "FFFF".
        for name, image, _, index, digits, low, high in CORRECT[:3]:
            with self.subTest(name):
                line = image.replace("\r\n", "\n").replace("\r", "\n").split("\n")[index]
                self.assertEqual("".join(line[p - 2:p] for p in digits), "30303030")
                self.assertEqual(line[low - 1:low + 1] + line[high - 1:high + 1], "FFFF")

    def test_shipped_release(self):
        release = describe_release(os.path.join(ROOT, "firmware", "release.json"))
        self.assertEqual(release.image, os.path.join(ROOT, "firmware", "kimu-1.1.s"))
        self.assertEqual(release.firmware_version, "1.1")
        self.assertEqual(release.length, 56012)
        self.assertEqual(release.byte_sum, 3190474)
        self.assertEqual(release.sha256.hex(),
                         "b12013a4bef181f8267588c1b0db9ff0a5a13b40258218c3e841095e30e5f439")

    def test_shipped_releases_records_and_placeholders(self):
        # The S2 release's line index 30 counts the empty line 13; 0x0101C5 is data
        # byte 5 of an S2 record: 3 + 2 * (1 + 3 + 5) = 21, the serial's low digits
        # from 22.
        rows = [
            # folder, record index, serial digits, timer low and high, placeholders
            ("firmware", 58, (90, 92, 94, 96), 149, 151, (b"0000", b"\xff\xff")),
            ("firmware/test-release-s3", 23, (72, 74, 76, 78), 39, 41,
             (b"0000", b"\xff\xff")),
            ("firmware/test-release-s2", 30, (22, 24, 26, 28), 33, 35, (bytes(4), bytes(2))),
            ("firmware/test-release-crc", 40, (26, 28, 30, 32), 33, 35, (b"0000", b"\xff\xff")),
        ]
        for folder, index, digits, low, high, placeholders in rows:
            with self.subTest(folder):
                release = describe_release(os.path.join(ROOT, folder, "release.json"))
                self.assertEqual(release.parameter_record_index, index)
                self.assertEqual(release.serial_digit_positions, digits)
                self.assertEqual(
                    (release.timer_low_byte_position, release.timer_high_byte_position),
                    (low, high))
                self.assertEqual((release.serial_placeholder, release.timer_placeholder),
                                 placeholders)

    def test_version_with_the_undefined_code_page_bytes(self):
        # The tool writes U+0081, U+008D, U+008F, U+0090 and U+009D as the bytes of the same value.
        folder = Folder(self)
        path = folder.release(described(firmware_version="1.0\u0081\u008d\u008f\u0090\u009d\u00e9"))
        self.assertEqual(describe_release(path).firmware_version,
                         "1.0\u0081\u008d\u008f\u0090\u009d\u00e9")

    def test_byte_sum_wraps_to_a_signed_32_bit_value(self):
        rows = [
            ("empty", b"", 0),
            ("small", b"\xff" * 3, 765),
            # 8421505 * 255 = 2147483775, past 2^31 - 1: 2147483775 - 2^32.
            ("past the signed range", b"\xff" * 8421505, -2147483521),
            # 16843010 * 255 = 4294967550 = 2^32 + 254.
            ("past 32 bits", b"\xff" * 16843010, 254),
        ]
        for name, data, expected in rows:
            with self.subTest(name):
                self.assertEqual(release_description.byte_sum(data), expected)


class ProvenChecks(unittest.TestCase):
    def test_rows(self):
        for name, image, changes, refreshed, approved, written in CHECK_PROVEN:
            with self.subTest(name):
                description = described(image_check="none") if changes is None else \
                    check_of(**changes)
                release = describe_release(Folder(self).release(description, image))
                self.assertEqual(release.image_check_none, changes is None)
                if changes is None:
                    self.assertIsNone(release.image_check)
                    continue
                proven = release.image_check
                self.assertEqual((proven.refreshed, proven.approved, proven.sample),
                                 (refreshed, approved, written))

    def test_without_crcmod(self):
        # An interpreter without crcmod refuses what needs a CRC, naming the
        # package, and serves "none"; the search for another check runs beside a
        # sum described too.
        rows = [
            ("a CRC described", check_of(), CHECKED_IMAGE, "computing CRC-32/ISO-HDLC"),
            ("no check described: the search", described(), S1_IMAGE,
             "looking for a check the firmware may keep over the parameter bytes"),
            ("a sum described: the search", check_of(algorithm="SUM-16", byte_order="big"),
             checked((0x100C, CHECKED_SUM.to_bytes(2, "big"))),
             "looking for a check the firmware may keep over the parameter bytes"),
            ('"none"', described(image_check="none"), CHECKED_IMAGE, None),
        ]
        for name, description, image, work in rows:
            with self.subTest(name), mock.patch.dict(sys.modules, {"crcmod": None}), \
                    mock.patch.dict(check_catalogue._crc_functions, clear=True):
                path = Folder(self).release(description, image)
                if work is None:
                    describe_release(path)
                    continue
                with self.assertRaises(DescriptionError) as refusal:
                    describe_release(path)
                alternative = ', or state "image_check": "none" if the firmware keeps none' \
                    if name.startswith("no check") else ""
                self.assertEqual(str(refusal.exception),
                                 f"release description {path}: image_check: {work} needs crcmod, "
                                 f"which {sys.executable} lacks: install Debian's python3-crcmod"
                                 + alternative)

    def test_the_shipped_releases_hold_no_undescribed_check(self):
        # The search ran over each, tried candidates and found none.
        for folder in ("firmware", "firmware/test-release-s2", "firmware/test-release-s3"):
            with self.subTest(folder):
                release = describe_release(os.path.join(ROOT, folder, "release.json"))
                self.assertEqual(release.search.found, ())
                self.assertGreater(release.search.candidates[32], 0)
                self.assertGreater(release.search.candidates[16], 0)

    def test_the_search_carries_each_crc_on_over_one_pass(self):
        # Each range start and algorithm reads the region's bytes once, however
        # many ends it tries: the reference release's thousands of candidate ends
        # cost no more than one pass each.
        fed = []

        def counting(algorithm):
            crc = check_catalogue.crc_function(algorithm)

            def counted(data, *value):
                fed.append(len(data))
                return crc(data, *value)
            return counted

        with mock.patch.object(image_check, "crc_function", counting):
            release = describe_release(os.path.join(ROOT, "firmware", "release.json"))
        # One region, 0x8000 to the reset vectors' end at 0x10000, and one start.
        passes = len(image_check.SEARCHED_AFTER_RANGE) + len(image_check.SEARCHED_AT_END)
        self.assertGreater(release.search.candidates[32], 20000)
        self.assertLessEqual(sum(fed), passes * (0x10000 - 0x8000))


class WrittenFiles(unittest.TestCase):
    def run_script(self, description, folder):
        header = os.path.join(folder.path, "out", "release.h")
        cmake = os.path.join(folder.path, "out", "release.cmake")
        with contextlib.redirect_stdout(io.StringIO()) as printed:
            self.assertEqual(release_description.main([description, header, cmake]), 0)
        return header, cmake, printed.getvalue()

    def test_header_escapes_the_version(self):
        folder = Folder(self)
        path = folder.release(described(firmware_version="1.0 b\u00fc\u0081"))
        header, _, _ = self.run_script(path, folder)
        with open(header, encoding="ascii") as f:
            text = f.read()
        self.assertIn('inline const Text FirmwareVersion = u"1.0 b\\u00FC\\u0081";\n', text)
        self.assertTrue(text.startswith("// Generated by cmake/release_description.py from "
                                        "release.json,"))
        self.assertIn("constexpr std::array<std::size_t, 4> SerialDigitPositions = "
                      "{10, 12, 14, 16};\n", text)

    def test_header_and_cmake_include_hand_the_check_on(self):
        # The header's names and types the run compiles against, 0 and false
        # where a run leaves the check alone; and what the station notes and the
        # objcopy check read from the CMake include, as package-check.sh reads
        # set() lines: the check's algorithm, range, value's address, byte
        # order, fill, line, characters and value for the sample, all empty there.
        names = ["Refreshed", "IsSum", "SumNegated", "Width", "Polynomial", "Init", "Reflected",
                 "XorOut", "From", "To", "At", "BigEndian", "Fill"]
        types = ["bool", "bool", "bool", "unsigned", "std::uint32_t", "std::uint32_t", "bool",
                 "std::uint32_t", "std::uint32_t", "std::uint32_t", "std::uint32_t", "bool",
                 "std::uint8_t"]
        nothing = ["false", "false", "false", "0", "0", "0", "false", "0", "0", "0", "0", "false",
                   "0"]
        variables = ["ALGORITHM", "FROM", "TO", "AT", "BYTE_ORDER", "FILL", "LINE", "CHARACTERS",
                     "SAMPLE"]
        no_variables = [""] * len(variables)
        rows = [
            # CRC-32/ISO-HDLC's catalogue parameters: poly 04C11DB7, init and xorout
            # FFFFFFFF, reflected. The value's record is line 4; its 4 bytes at
            # 0x100C are characters 9-16.
            ("a CRC", check_of(fill="A5"), CHECKED_IMAGE,
             ["true", "false", "false", "32", "0x04C11DB7", "0xFFFFFFFF", "true", "0xFFFFFFFF",
              "0x1000", "0x100C", "0x100C", "false", "0xA5"],
             ["CRC-32/ISO-HDLC", "4096", "4108", "4108", "little", "A5", "4", "9-16",
              spaced(zlib.crc32(WRITTEN_BYTES).to_bytes(4, "little"))]),
            ("a sum, big-endian", check_of(algorithm="SUM-16", byte_order="big"),
             checked((0x100C, CHECKED_SUM.to_bytes(2, "big"))),
             ["true", "true", "false", "16", "0", "0", "false", "0", "0x1000", "0x100C", "0x100C",
              "true", "0xFF"],
             ["SUM-16", "4096", "4108", "4108", "big", "FF", "4", "9-12", "03 D4"]),
            ("a range without the parameter bytes", check_of(to="0x1004"),
             checked((0x100C, zlib.crc32(CHECKED_BYTES[:4]).to_bytes(4, "little"))), nothing,
             no_variables),
            ('"none"', described(image_check="none"), CHECKED_IMAGE, nothing, no_variables),
            ("no check", described(), S1_IMAGE, nothing, no_variables),
        ]
        for name, description, image, values, variable_values in rows:
            with self.subTest(name):
                folder = Folder(self)
                header, include, _ = self.run_script(folder.release(description, image), folder)
                with open(header, encoding="ascii") as f:
                    found = re.findall(r"^constexpr (.+) ImageCheck(\w+) = ([^;]+);", f.read(),
                                       re.MULTILINE)
                self.assertEqual(found, list(zip(types, names, values)))
                with open(include, encoding="utf-8") as f:
                    found = re.findall(r'^set\(TARVEX_IMAGE_CHECK_(\w+) "?([^"\n]*?)"?\)$',
                                       f.read(), re.MULTILINE)
                self.assertEqual(found, list(zip(variables, variable_values)))

    def test_cmake_include_reads_back_the_same_values(self):
        cmake = shutil.which(os.environ.get("CMAKE", "cmake"))
        if not cmake:
            self.skipTest("no cmake")
        folder = Folder(self)
        odd = 'odd $ {x} ${y} \\ "dir"; é'
        folder.write(os.path.join(odd, "s1.s"), S1_IMAGE)
        version = "1.0 ${x} $ {y} é"
        path = folder.write("release.json", described(
            image=odd + "/s1.s", image_sha256=S1_SHA256, firmware_version=version))
        _, include, _ = self.run_script(path, folder)
        script = folder.write("read.cmake", f"""
include([[{include}]])
foreach(name IN ITEMS TARVEX_RELEASE_IMAGE TARVEX_FIRMWARE_VERSION TARVEX_SERIAL_ADDRESS
        TARVEX_TIMER_ADDRESS TARVEX_RELEASE_SHA256)
  message("${{${{name}}}}")
endforeach()
""")
        run = subprocess.run([cmake, "-P", script], capture_output=True, text=True, check=True)
        self.assertEqual(run.stderr.split("\n")[:-1], [
            os.path.join(folder.path, odd, "s1.s"),
            version,
            "4100",  # 0x1004
            "4105",  # 0x1009
            hashlib.sha256(S1_IMAGE.encode("ascii")).hexdigest(),
        ])

    def test_unchanged_files_are_left_alone(self):
        folder = Folder(self)
        path = folder.release(described())
        header, cmake, _ = self.run_script(path, folder)
        for written in (header, cmake):
            os.utime(written, (1000, 1000))
        self.run_script(path, folder)
        self.assertEqual([os.stat(header).st_mtime, os.stat(cmake).st_mtime], [1000, 1000])
        folder.release(described(firmware_version="1.1"))
        self.run_script(path, folder)
        self.assertNotEqual(os.stat(header).st_mtime, 1000)
        self.assertNotEqual(os.stat(cmake).st_mtime, 1000)

    def test_summary(self):
        folder = Folder(self)
        _, _, printed = self.run_script(folder.release(described()), folder)
        # What configure prints under the release's first line, the six bytes marked.
        self.assertEqual(printed.split("\n", 1)[1], """\
Lines and characters are counted from 1, lines as the tool counts them.
Parameter record: line 3, record address 0x1004 (s marks the serial's bytes, t the timer's):
  S10B100430303030AAFFFFBBBD
          ssssssss  tttt
  serial byte 1: address 0x1004, characters 9-10, now 30
  serial byte 2: address 0x1005, characters 11-12, now 30
  serial byte 3: address 0x1006, characters 13-14, now 30
  serial byte 4: address 0x1007, characters 15-16, now 30
  timer low byte: address 0x1009, characters 19-20, now FF
  timer high byte: address 0x100A, characters 21-22, now FF
What a run writes, for example: serial 1234 -> 31 32 33 34 at 0x1004; timer 400 -> 90 01 at 0x1009 \
(0x0190, low byte first)
Image check: none described, and none found over the parameter bytes among 0 32-bit and 0 16-bit \
candidates (a range, a CRC and a byte order each)
""")

    def test_summary_of_a_check(self):
        # Where the value lies, what the approved image holds and what a run makes of it.
        rows = [
            ("computed again", check_of(), CHECKED_IMAGE, [
                "Image check: CRC-32/ISO-HDLC over 0x1000-0x100B, fill FF, stored little-endian at "
                "0x100C (line 4, characters 9-16): approved AE 09 18 27 (0x271809AE)",
                "  a run computes it again: for serial 1234 and timer 400 it becomes "
                f"{spaced(zlib.crc32(WRITTEN_BYTES).to_bytes(4, 'little'))} "
                f"(0x{zlib.crc32(WRITTEN_BYTES):08X})"]),
            ("left alone", check_of(to="0x1004"),
             checked((0x100C, zlib.crc32(CHECKED_BYTES[:4]).to_bytes(4, "little"))), [
                 "Image check: CRC-32/ISO-HDLC over 0x1000-0x1003, fill FF, stored little-endian "
                 "at 0x100C (line 4, characters 9-16): approved 98 0E 09 4A (0x4A090E98)",
                 "  the range leaves out the parameter bytes: a run leaves the check as it is"]),
            # An 8-bit value has no byte order: 0x537 & FF, 0x3D4 & FF written.
            ("an 8-bit value", check_of(algorithm="SUM-8", byte_order=DROP),
             checked((0x100C, bytes([CHECKED_SUM & 0xFF]))), [
                 "Image check: SUM-8 over 0x1000-0x100B, fill FF, stored at 0x100C (line 4, "
                 "characters 9-10): approved 37 (0x37)",
                 "  a run computes it again: for serial 1234 and timer 400 it becomes D4 (0xD4)"]),
            ('"none"', described(image_check="none"), CHECKED_IMAGE,
             ['Image check: none ("image_check": "none")']),
        ]
        for name, description, image, expected in rows:
            with self.subTest(name):
                folder = Folder(self)
                _, _, printed = self.run_script(folder.release(description, image), folder)
                self.assertEqual(printed.splitlines()[-len(expected):], expected)

    def test_a_parameter_record_after_the_termination_record_is_served_with_a_warning(self):
        # objcopy reads up to the S9 on line 2 only; the tool patches line 3 all the same.
        folder = Folder(self)
        image = "\r\n".join([S1_HEADER, S1_END, S1_PARAMETER, ""])
        path = folder.release(described(), image)
        run = subprocess.run([sys.executable, SCRIPT, path, os.path.join(folder.path, "r.h"),
                              os.path.join(folder.path, "r.cmake")], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr,
                         f"release description {path}: image: s1.s line 3, the parameter record, "
                         "follows the S9 termination record on line 2; binutils (objcopy) stops "
                         "reading there and would not see the serial and timer\n")


class ShippedImages(unittest.TestCase):
    # The images are committed; their generators must still write them byte for
    # byte, or the next remake of a release silently changes its other bytes.
    def test_each_image_is_what_its_generator_writes(self):
        firmware = os.path.join(ROOT, "firmware")
        for folder, generator, image in [
                (firmware, "make_reference_release.py", "kimu-1.1.s"),
                (os.path.join(firmware, "test-release-s3"), "make_test_release.py", "kimu-2.0-teste.s"),
                (os.path.join(firmware, "test-release-s2"), "make_test_release.py", "kimu-3.0-zeros.s"),
                (os.path.join(firmware, "test-release-crc"), "make_test_release.py",
                 "kimu-4.0-crc.s")]:
            with self.subTest(image):
                written = subprocess.run([sys.executable, generator], cwd=folder,
                                         check=True, capture_output=True).stdout
                with open(os.path.join(folder, image), "rb") as committed:
                    self.assertEqual(written, committed.read())


class Configure(unittest.TestCase):
    # The four mistakes engineers make, and an address the image does not hold.
    MISTAKES = ["swapped addresses: the serial's taken for the timer's", "a serial address two low",
                "an unexpected serial placeholder", "a rebuilt image", "an address in no record",
                "zero placeholders in zero padding"]

    def configure(self, build, path, *options):
        cmake = shutil.which(os.environ.get("CMAKE", "cmake"))
        if not cmake:
            self.skipTest("no cmake")
        return subprocess.run([cmake, "-S", ROOT, "-B", build, f"-DTARVEX_RELEASE={path}",
                               "-DBUILD_TESTING=OFF", *options], capture_output=True, text=True)

    def test_configure_stops_on_each_mistake(self):
        # One build folder, configured again for each, as an engineer would.
        build = os.path.join(Folder(self).path, "build")
        rows = {name: (description, image, expected) for name, description, image, expected
                in BROKEN}
        for name in self.MISTAKES:
            with self.subTest(name):
                description, image, expected = rows[name]
                path = Folder(self).release(description, image)
                run = self.configure(build, path)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn(f"release description {path}: {expected}\n", run.stderr)

    def test_configure_reads_the_elf_whichever_python3_it_finds(self):
        # A python3 without Debian's packages (-S leaves out their folder), as one
        # first on PATH may be: configure runs the script under one that has pyelftools.
        folder = Folder(self)
        python3 = folder.write("python3", f'#!/bin/sh\nexec "{sys.executable}" -S "$@"\n')
        os.chmod(python3, 0o755)
        self.assertNotEqual(subprocess.run([python3, "-c", "import elftools"],
                                           capture_output=True).returncode, 0)
        path = release_of(self, "avr", "avr", by_symbols(AVR_PARAMETERS))
        run = self.configure(os.path.join(folder.path, "build"), path,
                             f"-DPython3_EXECUTABLE={python3}")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("-- Found Python3: " + python3, run.stdout)
        self.assertIn("--   serial_symbol serial: run-time address 0x800", run.stdout)
        # One line, its semicolon kept.
        self.assertRegex(run.stdout, r"\n-- What a run writes, for example: serial 1234 -> "
                         r"31 32 33 34 at 0x[0-9A-F]+; timer 400 -> 90 01 at 0x[0-9A-F]+ "
                         r"\(0x0190, low byte first\)\n")

    def test_configure_runs_under_an_interpreter_with_crcmod_too(self):
        # A python3 with pyelftools but whose crcmod fails to import, as one
        # without python3-crcmod: configure takes /usr/bin/python3, which has
        # both, and the search for an undescribed check runs.
        folder = Folder(self)
        folder.write(os.path.join("blocked", "crcmod.py"), 'raise ImportError("blocked")\n')
        python3 = folder.write("python3", f'#!/bin/sh\nPYTHONPATH="{folder.path}/blocked" '
                                          f'exec "{sys.executable}" "$@"\n')
        os.chmod(python3, 0o755)
        imports = [subprocess.run([python3, "-c", f"import {module}"], capture_output=True)
                   .returncode for module in ("elftools", "crcmod")]
        self.assertEqual(imports[0], 0)
        self.assertNotEqual(imports[1], 0)
        path = folder.release(described())
        run = self.configure(os.path.join(folder.path, "build"), path,
                             f"-DPython3_EXECUTABLE={python3}")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("-- Image check: none described, and none found over the parameter bytes",
                      run.stdout)

    def test_configure_warns_of_a_parameter_record_after_the_termination_record(self):
        folder = Folder(self)
        path = folder.release(described(), "\r\n".join([S1_HEADER, S1_END, S1_PARAMETER, ""]))
        run = self.configure(os.path.join(folder.path, "build"), path)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("CMake Warning", run.stderr)
        self.assertIn("follows the S9 termination record on line 2", run.stderr)
        self.assertIn("-- Parameter record: line 3, record address 0x1004", run.stdout)


if __name__ == "__main__":
    unittest.main()
