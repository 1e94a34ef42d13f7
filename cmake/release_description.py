#!/usr/bin/env python3
"""Derives the constants of the firmware release the tool serves from the
release's JSON description, and writes them as a C++ header and a CMake include.

The description names the S-record image (relative to the description's
folder) and its SHA-256, the firmware version text of the report, the address
of the first of the serial's four digit bytes and that of the 16-bit timer value
(low byte first), and the bytes the approved image holds at each. Addresses are
JSON strings of hexadecimal digits after "0x"; decimal text and JSON numbers are
refused, so that "8748" is never read in the wrong base. In place of an
address a description may name a symbol ("name" or "name+offset") of the ELF
the image was exported from: the ELF, read with pyelftools, gives the address
the image holds, and every byte the image holds from the sections the ELF
loads must be the ELF's. The image must be a
well-formed S-record file, lines broken as the tool breaks them; empty lines
and a last line holding only 0x1A (Ctrl-Z) are lines the tool keeps as they are.
Lines and characters are counted from 1 in every message.

    python3 cmake/release_description.py <release.json> <release.h> <release.cmake>

Prints the derived constants and the parameter record with the six bytes
marked; a warning goes to stderr. A description the build cannot serve gets one
line on stderr naming the file, the field and the reason, and exit code 1.
Other scripts import this file and call describe_release(path).
"""
import hashlib
import json
import os
import re
import stat
import sys
from dataclasses import dataclass

FIELDS = {"image": str, "image_sha256": str, "firmware_version": str, "serial_placeholder": str,
          "timer_placeholder": str}
# Each parameter is given by one of its address and its symbol; a symbol needs "elf".
OPTIONAL_FIELDS = {"elf": str, "serial_address": str, "serial_symbol": str, "timer_address": str,
                   "timer_symbol": str}
PARAMETER_BYTES = {"serial": 4, "timer": 2}
# An address this many bytes off, either way, must not find the placeholder again.
PIN_DISTANCE = 8

# Bytes of the address field of each record type; S4 is reserved.
ADDRESS_BYTES = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}
DATA_TYPES = "123"
TERMINATION_TYPES = "789"
END_OF_FILE = b"\x1a"  # Ctrl-Z, which DOS-era tools append to a text file

HEX_ADDRESS = re.compile(r"0[xX][0-9A-Fa-f]+")
HEX_DIGITS = re.compile(r"[0-9A-Fa-f]+")
SYMBOL = re.compile(r"([^+\s]+)(?:\+(0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*))?")
NOT_HEX = re.compile(rb"[^0-9A-Fa-f]")


def windows_1252_characters():
    """Every character the tool writes in Windows-1252: the code page's own, and
    the C1 controls it keeps for the five bytes the code page leaves undefined."""
    characters = set()
    for byte in range(256):
        try:
            characters.add(bytes([byte]).decode("cp1252"))
        except UnicodeDecodeError:
            characters.add(chr(byte))
    return frozenset(characters)


WINDOWS_1252 = windows_1252_characters()


class DescriptionError(Exception):
    """A description the build cannot serve; the text is the whole message."""


@dataclass(frozen=True)
class Release:
    description: str  # absolute path of the description
    image: str  # absolute path of the S-record file
    elf: str  # absolute path of the ELF it was exported from, or empty
    firmware_version: str
    serial_address: int
    timer_address: int
    length: int
    byte_sum: int  # wrapped to 32 bits, signed
    sha256: bytes
    serial_placeholder: bytes
    timer_placeholder: bytes  # in address order: low byte first
    parameter_record_index: int  # from 0
    parameter_record_address: int
    parameter_record_text: str
    parameter_record_length: int  # characters, checksum field included
    serial_digit_positions: tuple  # characters from 1: the low digit of each serial byte
    timer_low_byte_position: int  # characters from 1: the first digit of each byte
    timer_high_byte_position: int
    symbols: tuple  # a Symbol for each parameter given by its symbol
    warnings: tuple


@dataclass(frozen=True)
class Symbol:
    """Where a parameter given by a symbol lies: while the firmware runs, and in
    the image."""
    field: str  # serial_symbol or timer_symbol
    text: str  # as the description gives it: name or name+offset
    run_time_address: int
    load_address: int
    name: str
    start: int  # the load address of the symbol's first byte
    size: int


@dataclass(frozen=True)
class Section:
    """An allocated ELF section: where it runs and, for one with contents that
    a program segment loads, where the image holds them."""
    name: str
    run_time_address: int  # sh_addr
    load_address: int  # through its PT_LOAD segment; None when no segment loads it
    data: bytes  # its contents; empty when no segment loads it

    def loads(self, address, count):
        return bool(self.data) and self.load_address <= address and \
            address + count <= self.load_address + len(self.data)


@dataclass(frozen=True)
class ElfSymbol:
    value: int
    size: int
    kind: str  # st_info's type: STT_OBJECT, STT_FUNC, ...
    section: object  # the Section it is defined in, None for SHN_ABS and the like


@dataclass(frozen=True)
class Elf:
    name: str  # as the description gives it
    sections: tuple  # the allocated ones
    symbols: dict  # name: the ElfSymbols of its definitions
    padding: tuple  # (load address, bytes): what the segments load between sections


@dataclass(frozen=True)
class DataRecord:
    line_index: int
    address_bytes: int
    address: int
    size: int
    body: bytes  # count byte to checksum
    text: str

    def bytes_at(self, address, count):
        start = 1 + self.address_bytes + address - self.address
        return self.body[start:start + count]

    def holds(self, address, count=1):
        return self.address <= address and address + count <= self.address + self.size

    def data(self):
        return self.body[1 + self.address_bytes:-1]

    def line_length(self):
        # Type, count byte, address, data and checksum byte.
        return 2 + 2 * (1 + self.address_bytes + self.size + 1)

    def first_digit_position(self, address):
        # "S", the type digit, then count byte, address and data: two digits a byte.
        return 3 + 2 * (1 + self.address_bytes + address - self.address)


def split_lines(data):
    """The lines as the tool counts them: breaks at CR, LF or CR LF, and none
    added by a break at the very end."""
    lines = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return lines


def parse_record(line):
    """Returns the record's type digit and bytes, or raises ValueError saying what
    is wrong with the line."""
    if not line:
        raise ValueError("empty line")
    if line[:1] != b"S":
        raise ValueError("does not start with S")
    kind = line[1:2].decode("latin-1")
    if kind not in ADDRESS_BYTES:
        raise ValueError(f"S{kind} is no record type" if kind else "no record type after S")
    digits = line[2:]
    bad = NOT_HEX.search(digits)
    if bad:
        character = chr(bad.group()[0])
        raise ValueError(f"character {bad.start() + 3} ({character!r}) is not a hexadecimal digit")
    if len(digits) % 2:
        raise ValueError("odd number of hexadecimal digits")
    body = bytes.fromhex(digits.decode("ascii"))
    if len(body) < 2 + ADDRESS_BYTES[kind]:
        raise ValueError(f"too short for an S{kind} record")
    if body[0] != len(body) - 1:
        raise ValueError(f"count byte says {body[0]} bytes follow, {len(body) - 1} do")
    expected = 0xFF - (sum(body[:-1]) & 0xFF)
    if body[-1] != expected:
        raise ValueError(f"checksum is {body[-1]:02X}, the record's bytes give {expected:02X}")
    return kind, body


def check_encoding(data, image_name):
    """Refuses text that is no single-byte text, naming what it is: the tool
    would read such a file otherwise than an editor shows it."""
    if data.startswith(b"\xef\xbb\xbf"):
        raise DescriptionError(f"image: {image_name} begins with a UTF-8 byte-order mark")
    two = data[:2]
    if two in (b"\xff\xfe", b"\xfe\xff") or (len(two) == 2 and two.count(0) == 1):
        raise DescriptionError(f"image: {image_name} is UTF-16 text")
    for index, line in enumerate(split_lines(data)):
        if 0 in line:
            raise DescriptionError(f"image: {image_name} line {index + 1} holds NUL (0x00) bytes")


def image_records(data, image_name):
    """The data records, and the line numbers and types of the termination
    records. Empty lines and a last line of 0x1A alone are no records but count
    as lines."""
    records = []
    terminations = []
    lines = split_lines(data)
    if lines and lines[-1] == END_OF_FILE:
        lines.pop()
    for index, line in enumerate(lines):
        if not line:
            continue
        try:
            kind, body = parse_record(line)
        except ValueError as fault:
            raise DescriptionError(f"image: {image_name} line {index + 1}: {fault}") from None
        if kind in DATA_TYPES:
            width = ADDRESS_BYTES[kind]
            address = int.from_bytes(body[1:1 + width], "big")
            records.append(DataRecord(index, width, address, len(body) - 2 - width, body,
                                      line.decode("ascii")))
        elif kind in TERMINATION_TYPES:
            terminations.append((index + 1, f"S{kind}"))
    if not any(lines):
        raise DescriptionError(f"image: {image_name} holds no records")
    return records, terminations


# Where an initialised variable's run-time address (nm's) leads.
NO_RECORD_HINT = ("; an initialised variable's run-time address is not where the image holds "
                  "it: describe it by its symbol, or give its load address "
                  "(docs/release-description.md, run-time and load addresses)")


def record_holding(records, field, address):
    holding = [record for record in records if record.holds(address)]
    if not holding:
        raise DescriptionError(f"{field}: 0x{address:X} lies in no data record{NO_RECORD_HINT}")
    if len(holding) > 1:
        lines = " and ".join(str(record.line_index + 1) for record in holding[:2])
        raise DescriptionError(f"{field}: 0x{address:X} lies in the data records of lines {lines}")
    return holding[0]


# Where a parameter block that straddles two records belongs.
ONE_RECORD_REMEDY = ("if the address is right, put the parameter block first in a section of its "
                     "own, whose first record objcopy starts with it "
                     "(docs/release-description.md, the parameter block)")


def straddle_remedy(records, serial, timer):
    """What puts a parameter block that straddles two records in one: a block
    that already starts its record, all its bytes in the image, needs longer
    records; any other a record of its own."""
    first = min(serial, timer)
    six = [*range(serial, serial + 4), timer, timer + 1]
    if not any(record.address == first for record in records) or \
            not all(any(record.holds(address) for record in records) for address in six):
        return ONE_RECORD_REMEDY
    span = max(serial + 4, timer + 2) - first
    return (f"the parameter block already starts its record at 0x{first:X}: export with a larger "
            f"objcopy --srec-len, at least {span}, the block's length in bytes")


def parameter_record(records, serial, timer, names):
    """The one data record holding the serial's four bytes and the timer's two.
    names gives the field each address came from."""
    serial_field, timer_field = names["serial"], names["timer"]
    remedy = straddle_remedy(records, serial, timer)
    record = record_holding(records, serial_field, serial)
    if not record.holds(serial, 4):
        raise DescriptionError(
            f"{serial_field}: the serial's bytes 0x{serial:X}-0x{serial + 3:X} run past the end of "
            f"the record on line {record.line_index + 1}; {remedy}")
    timer_record = record_holding(records, timer_field, timer)
    if timer_record is not record:
        raise DescriptionError(
            f"{timer_field}: 0x{timer:X} lies in the record on line {timer_record.line_index + 1}, "
            f"the serial's bytes in the one on line {record.line_index + 1}; "
            f"all six must lie in one: {remedy}")
    if not record.holds(timer, 2):
        raise DescriptionError(
            f"{timer_field}: the timer's bytes 0x{timer:X}-0x{timer + 1:X} run past the end of the "
            f"record on line {record.line_index + 1}; {remedy}")
    # A byte that a later record loads again would not keep the value written here.
    for field, first, count in ((serial_field, serial, 4), (timer_field, timer, 2)):
        for address in range(first, first + count):
            record_holding(records, field, address)
    return record


def spaced(data):
    return " ".join(f"{byte:02X}" for byte in data)


def check_placeholder(record, field, address_field, address, expected):
    found = record.bytes_at(address, len(expected))
    if found != expected:
        raise DescriptionError(
            f"{field}: expected {spaced(expected)} at {address_field} 0x{address:X}, the image holds "
            f"{spaced(found)} there (line {record.line_index + 1}, characters "
            f"{record.first_digit_position(address)}-"
            f"{record.first_digit_position(address + len(expected) - 1) + 1})")


def read_fields(path):
    def no_repeats(pairs):
        names = [name for name, _ in pairs]
        for name in names:
            if names.count(name) > 1:
                raise DescriptionError(f"{name}: given twice")
        return dict(pairs)

    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8-sig")
    except OSError as error:
        raise DescriptionError(f"cannot be read: {error.strerror}") from None
    except UnicodeDecodeError:
        raise DescriptionError("not UTF-8 text") from None
    try:
        fields = json.loads(text, object_pairs_hook=no_repeats)
    except json.JSONDecodeError as error:
        raise DescriptionError(f"not valid JSON: {error}") from None
    if not isinstance(fields, dict):
        raise DescriptionError("not a JSON object")
    for name in fields:
        if name not in FIELDS and name not in OPTIONAL_FIELDS:
            raise DescriptionError(f"{name}: unknown field")
    for name in FIELDS:
        if name not in fields:
            raise DescriptionError(f"{name}: missing")
    for name, kind in (FIELDS | OPTIONAL_FIELDS).items():
        if name in fields and not isinstance(fields[name], kind):
            found = type(fields[name]).__name__
            raise DescriptionError(f"{name}: must be a JSON string, not {found}")
    for parameter in PARAMETER_BYTES:
        address, symbol = f"{parameter}_address", f"{parameter}_symbol"
        if address in fields and symbol in fields:
            raise DescriptionError(
                f"{symbol}: the {parameter} is given both as {address} and as {symbol}; give one")
        if address not in fields and symbol not in fields:
            raise DescriptionError(f"{address}: missing")
        if symbol in fields and "elf" not in fields:
            raise DescriptionError(f"{symbol}: needs elf, the ELF the image was exported from")
    return fields


def check_version(version):
    if not version:
        raise DescriptionError("firmware_version: is empty")
    for character in version:
        if character < " ":
            raise DescriptionError(
                f"firmware_version: holds control character U+{ord(character):04X}; "
                "the version is part of one report line")
        # The report is read as HTML, and the version names the station package.
        if character in '<>/\\:*?"|;':
            raise DescriptionError(
                f"firmware_version: {character!r} may not be part of a report line or a file name")
        if character not in WINDOWS_1252:
            raise DescriptionError(
                f"firmware_version: {character!r} (U+{ord(character):04X}) cannot be written in "
                "Windows-1252")


def parse_address(fields, name):
    text = fields[name]
    if not HEX_ADDRESS.fullmatch(text):
        raise DescriptionError(
            f"{name}: {text!r} is not an address: write 0x and hexadecimal digits")
    return int(text, 16)


def parse_hex(fields, name, digits, what):
    text = fields[name]
    if len(text) != digits or not HEX_DIGITS.fullmatch(text):
        raise DescriptionError(f"{name}: {text!r} is not {what}: write {digits} hexadecimal digits")
    return bytes.fromhex(text)


def check_regular(field, name, path):
    """A FIFO or a device would block the open or never end the read."""
    try:
        mode = os.stat(path).st_mode
    except OSError as error:
        raise DescriptionError(f"{field}: {name} cannot be read: {error.strerror}") from None
    if not stat.S_ISREG(mode):
        raise DescriptionError(f"{field}: {name} is not a regular file")


def read_image(fields, folder):
    if not fields["image"]:
        raise DescriptionError("image: is empty")
    path = os.path.join(folder, fields["image"])
    check_regular("image", fields["image"], path)
    try:
        with open(path, "rb") as f:
            return path, f.read()
    except OSError as error:
        raise DescriptionError(
            f"image: {fields['image']} cannot be read: {error.strerror}") from None


SHF_ALLOC = 0x2


def read_elf(fields, folder):
    """The ELF's allocated sections, where the image holds their contents, and
    its defined symbols, read with pyelftools."""
    name = fields["elf"]
    if not name:
        raise DescriptionError("elf: is empty")
    try:
        from elftools.common.exceptions import ELFError
        from elftools.elf.elffile import ELFFile
        from elftools.elf.sections import SymbolTableSection
    except ImportError:
        raise DescriptionError(
            f"elf: reading {name} needs pyelftools, which {sys.executable} lacks: install "
            "Debian's python3-pyelftools") from None
    path = os.path.join(folder, name)
    check_regular("elf", name, path)
    symbols = {}
    try:
        with open(path, "rb") as f:
            elf = ELFFile(f)
            if not elf.little_endian:
                raise DescriptionError(
                    f"elf: {name} is big-endian (ELFDATA2MSB); the tool writes the timer low byte "
                    "first, which such a firmware reads as another value")
            segments = [segment for segment in elf.iter_segments()
                        if segment["p_type"] == "PT_LOAD" and segment["p_filesz"]]
            sections = {}
            for index, section in enumerate(elf.iter_sections()):
                if section["sh_flags"] & SHF_ALLOC:
                    sections[index] = loaded_section(section, segments)
            padding = tuple(chunk for segment in segments
                            for chunk in between_sections(segment, sections.values()))
            for table in elf.iter_sections():
                if not isinstance(table, SymbolTableSection):
                    continue
                for symbol in table.iter_symbols():
                    index = symbol["st_shndx"]
                    if symbol.name and index != "SHN_UNDEF" and \
                            symbol["st_info"]["type"] not in ("STT_SECTION", "STT_FILE"):
                        symbols.setdefault(symbol.name, []).append(ElfSymbol(
                            symbol["st_value"], symbol["st_size"], symbol["st_info"]["type"],
                            sections.get(index) if isinstance(index, int) else None))
    except OSError as error:
        raise DescriptionError(f"elf: {name} cannot be read: {error.strerror}") from None
    except ELFError as error:
        raise DescriptionError(f"elf: {name} is not an ELF file: {error}") from None
    unique = {key: sorted(set(value), key=lambda symbol: (symbol.value, symbol.size))
              for key, value in symbols.items()}
    return Elf(name, tuple(sections.values()), unique, padding)


def loaded_section(section, segments):
    """The section, with its load address and contents when a program segment
    loads them: that segment's p_paddr plus the section's place in it. Each
    section goes through its own segment, since overlays share run-time
    addresses."""
    offset, size = section["sh_offset"], section["sh_size"]
    if section["sh_type"] != "SHT_NOBITS" and size:
        for segment in segments:
            inside = offset - segment["p_offset"]
            if 0 <= inside and inside + size <= segment["p_filesz"] and \
                    segment["p_vaddr"] + inside == section["sh_addr"]:
                return Section(section.name, section["sh_addr"], segment["p_paddr"] + inside,
                               section.data())
    return Section(section.name, section["sh_addr"], None, b"")


def between_sections(segment, sections):
    """The runs of bytes a segment loads outside its sections' contents, each
    with its load address: alignment padding, which objcopy --gap-fill may set."""
    start, data = segment["p_paddr"], segment.data()[:segment["p_filesz"]]
    covered = sorted((section.load_address - start, len(section.data)) for section in sections
                     if section.data and 0 <= section.load_address - start < len(data))
    at = 0
    for offset, size in covered + [(len(data), 0)]:
        if at < offset:
            yield start + at, data[at:offset]
        at = max(at, offset + size)


def locate_symbol(elf, fields, parameter):
    """Where the parameter the description names by its symbol lies: its
    run-time address, and the load address of the same byte through the
    section that defines the symbol (an AVR's .data variable: its flash copy)."""
    field = f"{parameter}_symbol"
    text = fields[field]
    match = SYMBOL.fullmatch(text)
    if not match:
        raise DescriptionError(
            f"{field}: {text!r} is not a symbol: write name or name+offset, the offset in decimal "
            "or as 0x and hexadecimal digits")
    name, offset = match.group(1), int(match.group(2) or "0", 0)
    count = PARAMETER_BYTES[parameter]
    definitions = elf.symbols.get(name, [])
    if not definitions:
        raise DescriptionError(f"{field}: {elf.name} has no symbol {name!r}")
    if len(definitions) > 1:
        places = ", ".join(f"0x{symbol.value:X}" for symbol in definitions)
        raise DescriptionError(
            f"{field}: {elf.name} has {len(definitions)} symbols {name!r}, at {places}")
    symbol = definitions[0]
    if symbol.kind == "STT_FUNC":
        raise DescriptionError(
            f"{field}: {name} is a function, whose value is a code address (on Thumb with bit 0 "
            "set); name the variable that holds the parameter")
    if offset + count > symbol.size:
        raise DescriptionError(
            f"{field}: {text} leaves no room for the {parameter}'s {count} bytes: {name} is "
            f"{symbol.size} bytes long")
    run_time = symbol.value + offset
    section = symbol.section
    if section is None or not section.data or not (
            section.run_time_address <= symbol.value and
            symbol.value + symbol.size <= section.run_time_address + len(section.data)):
        why = "it belongs to no section" if section is None else \
            "a variable set to zero (.bss) has none in the image"
        raise DescriptionError(
            f"{field}: {text} at 0x{run_time:X} lies in no bytes {elf.name} loads; {why}")
    start = section.load_address + symbol.value - section.run_time_address
    return Symbol(field, text, run_time, start + offset, name, start, symbol.size)


def overlaps(records, address, loaded):
    """Each run of bytes the image holds from address on, with the bytes loaded
    there: (first address, record, held, loaded)."""
    for record in records:
        start = max(record.address, address)
        end = min(record.address + record.size, address + len(loaded))
        if start < end:
            yield (start, record, record.data()[start - record.address:end - record.address],
                   loaded[start - address:end - address])


def check_exported(elf, records, image_name):
    """Every byte the image holds where the ELF's sections load their contents
    must be the ELF's; what the image leaves out (an AVR's .eeprom, exported
    apart) is not required. Between sections the image may hold the ELF's
    padding or one value of its own, as objcopy --gap-fill writes it."""
    for section in elf.sections:
        if not section.data:
            continue
        for start, record, held, loaded in overlaps(records, section.load_address, section.data):
            if held != loaded:
                at = next(i for i, (a, b) in enumerate(zip(held, loaded)) if a != b)
                raise DescriptionError(
                    f"elf: {image_name} was not exported from {elf.name}: at 0x{start + at:X} "
                    f"(line {record.line_index + 1}) the image holds {held[at]:02X}, {elf.name} "
                    f"loads {loaded[at]:02X} ({section.name})")
    fills = {}
    for address, padding in elf.padding:
        for start, record, held, loaded in overlaps(records, address, padding):
            for at, (a, b) in enumerate(zip(held, loaded)):
                if a != b:
                    fills.setdefault(a, (start + at, record.line_index + 1))
    if len(fills) > 1:
        (first, (at, line)), (second, (other, other_line)) = sorted(
            fills.items(), key=lambda fill: fill[1])[:2]
        raise DescriptionError(
            f"elf: {image_name} was not exported from {elf.name}: between its sections, where "
            f"{elf.name} loads padding, the image holds {first:02X} at 0x{at:X} (line {line}) and "
            f"{second:02X} at 0x{other:X} (line {other_line}), where objcopy --gap-fill writes "
            "one value")


def check_loaded(elf, field, parameter, address):
    """A parameter must lie where a section of the ELF loads its contents, so
    that the image's bytes there were checked against the ELF's."""
    count = PARAMETER_BYTES[parameter]
    if any(section.loads(address, count) for section in elf.sections):
        return
    # nm gives an initialised RAM variable's run-time address; the image holds its copy elsewhere.
    for section in elf.sections:
        if section.data and section.load_address != section.run_time_address and \
                section.run_time_address <= address and \
                address + count <= section.run_time_address + len(section.data):
            raise DescriptionError(
                f"{field}: 0x{address:X} is a run-time address in {section.name}, whose bytes the "
                f"image holds at load address "
                f"0x{section.load_address + address - section.run_time_address:X}: give "
                f"{parameter}_symbol (or the load address)")
    raise DescriptionError(
        f"{field}: the {parameter}'s bytes 0x{address:X}-0x{address + count - 1:X} lie in no "
        f"bytes {elf.name} loads")


def bytes_near(records, first, count):
    """The bytes the image holds from first on, by address, for as many of the
    count addresses as it holds."""
    near = {}
    for record in records:
        start = max(record.address, first)
        end = min(record.address + record.size, first + count)
        if start < end:
            data = record.data()
            for address in range(start, end):
                near.setdefault(address, data[address - record.address])
    return near


# What each parameter is, for a refusal that names a symbol wider than it.
WHAT = {"serial": "the serial (4 bytes of digits)",
        "timer": "the timer (a 2-byte little-endian value)"}


def shifts(parameter, address, symbol):
    """The shifts of a parameter's address that a slip could make: any within
    PIN_DISTANCE of an address; for a symbol, those that keep its bytes inside
    the symbol, since the ELF pins the bytes outside it."""
    count = PARAMETER_BYTES[parameter]
    near = range(-PIN_DISTANCE, PIN_DISTANCE + 1)
    if symbol is None:
        return near
    return [d for d in near
            if symbol.start <= address + d and address + d + count <= symbol.start + symbol.size]


def check_pinned(records, addresses, placeholders, symbols, names):
    """Refuses parameters whose placeholders are found again, together, with one
    or both shifted a few bytes, the shifted fields apart: a slip, or a swap, of
    that much would pass every check, and the tool would write beside the
    parameters. A symbol pins where it starts, not its offset or its width, so
    shifts inside a symbol count too."""
    low = min(addresses.values()) - PIN_DISTANCE
    near = bytes_near(records, low, max(addresses.values()) + 4 + PIN_DISTANCE - low)

    def found(parameter, distance):
        address, placeholder = addresses[parameter] + distance, placeholders[parameter]
        return all(near.get(address + i) == byte for i, byte in enumerate(placeholder))

    moves = {parameter: [d for d in shifts(parameter, addresses[parameter], symbols.get(parameter))
                         if found(parameter, d)] for parameter in PARAMETER_BYTES}

    def apart(ds, dt):
        serial, timer = addresses["serial"] + ds, addresses["timer"] + dt
        return not (serial < timer + 2 and timer < serial + 4)

    slips = [(ds, dt) for ds in moves["serial"] for dt in moves["timer"]
             if (ds, dt) != (0, 0) and apart(ds, dt)]
    if not slips:
        return
    # One field moved before both, the serial before the timer, nearest first.
    ds, dt = min(slips, key=lambda slip: (0 not in slip, slip[0] == 0,
                                          abs(slip[0]) + abs(slip[1]), slip[0] > 0, slip[1] > 0))
    moved = [(parameter, distance) for parameter, distance in (("serial", ds), ("timer", dt))
             if distance]

    def where(parameter, distance):
        unit = "byte" if abs(distance) == 1 else "bytes"
        side = "below" if distance < 0 else "above"
        return f"0x{addresses[parameter] + distance:X}, {abs(distance)} {unit} {side}"

    if len(moved) == 2:
        remedy = "use placeholders that differ from their neighbours"
        if any(name.endswith("_address") for name in names.values()):
            remedy = ("describe the release by symbols (elf, serial_symbol and timer_symbol), or "
                      + remedy)
        raise DescriptionError(
            f"{names['serial']}, {names['timer']}: the placeholders are also found together with "
            f"the serial at {where('serial', ds)}, and the timer at {where('timer', dt)}, so "
            f"a swapped or shifted pair would pass; {remedy}")
    (parameter, distance), = moved
    placeholder = spaced(placeholders[parameter])
    symbol = symbols.get(parameter)
    if symbol is None:
        unit = "byte" if abs(distance) == 1 else "bytes"
        raise DescriptionError(
            f"{parameter}_address: the placeholder {placeholder} is also at "
            f"{where(parameter, distance)}, so an address {abs(distance)} {unit} off would pass; "
            f"describe the release by symbols (elf and {parameter}_symbol), or use placeholders "
            "that differ from their neighbours")
    raise DescriptionError(
        f"{symbol.field}: the placeholder {placeholder} is also at {where(parameter, distance)}, "
        f"inside {symbol.name}: a wrong offset, or a symbol wider than {WHAT[parameter]}, would "
        f"pass; give the {parameter} a variable or member of its own, with placeholders that "
        f"differ from {symbol.name}'s other bytes")


def byte_sum(data):
    """The sum of the bytes as the tool keeps it: wrapped to 32 bits, signed."""
    total = sum(data) & 0xFFFFFFFF
    return total - (1 << 32) if total >= 1 << 31 else total


def describe(path):
    fields = read_fields(path)
    check_version(fields["firmware_version"])
    approved = parse_hex(fields, "image_sha256", 64, "a SHA-256")
    placeholders = {"serial": parse_hex(fields, "serial_placeholder", 8, "four bytes"),
                    "timer": parse_hex(fields, "timer_placeholder", 4, "two bytes")}
    folder = os.path.dirname(path)
    elf = read_elf(fields, folder) if "elf" in fields else None
    # Each parameter's address in the image, and the field that gave it.
    addresses, names, symbols = {}, {}, {}
    for parameter in PARAMETER_BYTES:
        if f"{parameter}_symbol" in fields:
            symbol = locate_symbol(elf, fields, parameter)
            symbols[parameter] = symbol
            addresses[parameter], names[parameter] = symbol.load_address, symbol.field
        else:
            names[parameter] = f"{parameter}_address"
            addresses[parameter] = parse_address(fields, names[parameter])
    serial, timer = addresses["serial"], addresses["timer"]
    image, data = read_image(fields, folder)
    sha256 = hashlib.sha256(data).digest()
    if sha256 != approved:
        raise DescriptionError(
            f"image_sha256: {fields['image']} has SHA-256 {sha256.hex()}, not the approved "
            f"{approved.hex()}")
    check_encoding(data, fields["image"])
    records, terminations = image_records(data, fields["image"])
    if elf is not None:
        check_exported(elf, records, fields["image"])
        for parameter, field in names.items():
            check_loaded(elf, field, parameter, addresses[parameter])
    record = parameter_record(records, serial, timer, names)
    for parameter in PARAMETER_BYTES:
        check_placeholder(record, f"{parameter}_placeholder", names[parameter],
                          addresses[parameter], placeholders[parameter])
    # After the placeholders, which name the address that moved.
    if timer < serial + 4 and serial < timer + 2:
        raise DescriptionError(
            f"{names['timer']}: the timer's bytes 0x{timer:X}-0x{timer + 1:X} overlap the serial's "
            f"0x{serial:X}-0x{serial + 3:X}")
    # An address only its placeholder pins; a symbol pins where it starts, but not
    # an offset or a width wider than the field, so shifts inside it are checked too.
    check_pinned(records, addresses, placeholders, symbols, names)
    warnings = ()
    if terminations and terminations[0][0] < record.line_index + 1:
        line, kind = terminations[0]
        warnings = (
            f"image: {fields['image']} line {record.line_index + 1}, the parameter record, follows "
            f"the {kind} termination record on line {line}; binutils (objcopy) stops reading there "
            "and would not see the serial and timer",)
    return Release(
        description=path,
        image=os.path.abspath(image),
        elf=os.path.abspath(os.path.join(folder, fields["elf"])) if elf is not None else "",
        firmware_version=fields["firmware_version"],
        serial_address=serial,
        timer_address=timer,
        length=len(data),
        byte_sum=byte_sum(data),
        sha256=sha256,
        serial_placeholder=placeholders["serial"],
        timer_placeholder=placeholders["timer"],
        parameter_record_index=record.line_index,
        parameter_record_address=record.address,
        parameter_record_text=record.text,
        parameter_record_length=record.line_length(),
        serial_digit_positions=tuple(
            record.first_digit_position(serial + i) + 1 for i in range(4)),
        timer_low_byte_position=record.first_digit_position(timer),
        timer_high_byte_position=record.first_digit_position(timer + 1),
        symbols=tuple(symbols.values()),
        warnings=warnings,
    )


def describe_release(path):
    """The release the description at path names, or DescriptionError with the
    whole message."""
    path = os.path.abspath(path)
    try:
        return describe(path)
    except DescriptionError as error:
        raise DescriptionError(f"release description {path}: {error}") from None


def cpp_text(text):
    """A C++ u"" literal's body: ASCII as it is, every other character escaped."""
    out = []
    for character in text:
        if character in '\\"':
            out.append("\\" + character)
        elif " " <= character <= "~":
            out.append(character)
        else:
            out.append(f"\\u{ord(character):04X}")
    return "".join(out)


def cmake_text(text):
    """A quoted CMake argument holding exactly text."""
    escapes = {"\\": "\\\\", '"': '\\"', "$": "\\$", "\n": "\\n", "\r": "\\r", "\t": "\\t"}
    return '"' + "".join(escapes.get(character, character) for character in text) + '"'


def byte_list(data):
    return ", ".join(f"0x{byte:02X}" for byte in data)


def header(release):
    sha_rows = [byte_list(release.sha256[i:i + 16]) + "," for i in (0, 16)]
    positions = ", ".join(str(position) for position in release.serial_digit_positions)
    return f"""\
// Generated by cmake/release_description.py from {os.path.basename(release.description)}, the
// description of the firmware release this build serves. Change that, not this file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "text.h"

namespace tarvex {{

inline const Text FirmwareVersion = u"{cpp_text(release.firmware_version)}";

// The release's exact size, the sum of its bytes and its SHA-256.
constexpr std::uint64_t ExpectedImageLength = {release.length};
constexpr std::int32_t ExpectedImageSum = {release.byte_sum};
constexpr std::array<std::uint8_t, 32> ExpectedImageSha256 = {{
    {sha_rows[0]}
    {sha_rows[1]}
}};

// The parameter record: its line index and the character positions (from 1) of
// the serial number's low nibbles and of the 16-bit timer value, low byte first.
constexpr std::size_t ParameterRecordIndex = {release.parameter_record_index};
constexpr std::size_t ParameterRecordLength = {release.parameter_record_length};
constexpr std::array<std::size_t, 4> SerialDigitPositions = {{{positions}}};
constexpr std::size_t TimerLowBytePosition = {release.timer_low_byte_position};
constexpr std::size_t TimerHighBytePosition = {release.timer_high_byte_position};

// The bytes the approved release holds there: the serial's four, then the
// timer's two in address order.
constexpr std::array<std::uint8_t, 4> SerialPlaceholder = {{{byte_list(release.serial_placeholder)}}};
constexpr std::array<std::uint8_t, 2> TimerPlaceholder = {{{byte_list(release.timer_placeholder)}}};

// The check the firmware keeps over a range of its own image, computed again by
// each run after the patch. ImageCheckRefreshed is false where the description
// names none, says "none", or gives a range without the parameter bytes; the
// other constants are then 0.
constexpr bool ImageCheckRefreshed = false;
constexpr bool ImageCheckIsSum = false;          // the bytes' sum rather than a CRC
constexpr bool ImageCheckSumNegated = false;     // a sum's two's complement
constexpr unsigned ImageCheckWidth = 0;          // bits: 8, 16 or 32
constexpr std::uint32_t ImageCheckPolynomial = 0x0;  // a CRC's, normal form, top bit left out
constexpr std::uint32_t ImageCheckInit = 0x0;
constexpr bool ImageCheckReflected = false;      // a CRC's refin and refout (equal here)
constexpr std::uint32_t ImageCheckXorOut = 0x0;
constexpr std::uint32_t ImageCheckFrom = 0x0;    // load addresses: the range is [From, To)
constexpr std::uint32_t ImageCheckTo = 0x0;
constexpr std::uint32_t ImageCheckAt = 0x0;      // the value's first byte; Width / 8 bytes
constexpr bool ImageCheckBigEndian = false;      // how the value is stored
constexpr std::uint8_t ImageCheckFill = 0x0;     // what the firmware reads where the image holds nothing

}}  // namespace tarvex
"""


def cmake_include(release):
    values = {
        "TARVEX_RELEASE_IMAGE": cmake_text(release.image),
        "TARVEX_RELEASE_ELF": cmake_text(release.elf),
        "TARVEX_FIRMWARE_VERSION": cmake_text(release.firmware_version),
        "TARVEX_RELEASE_SHA256": release.sha256.hex(),
        "TARVEX_SERIAL_ADDRESS": release.serial_address,
        "TARVEX_TIMER_ADDRESS": release.timer_address,
    }
    lines = [f"# Generated from {os.path.basename(release.description)} by "
             "cmake/release_description.py."]
    lines += [f"set({name} {value})" for name, value in values.items()]
    return "\n".join(lines) + "\n"


def summary(release):
    """What configure shows the engineer: the release, then the parameter record
    with each of the six bytes marked under it and named."""
    text = release.parameter_record_text
    serial = [(f"serial byte {i + 1}", release.serial_address + i, position - 1)
              for i, position in enumerate(release.serial_digit_positions)]
    timer = [("timer low byte", release.timer_address, release.timer_low_byte_position),
             ("timer high byte", release.timer_address + 1, release.timer_high_byte_position)]
    marks = [" "] * len(text)
    for marker, places in (("s", serial), ("t", timer)):
        for _, _, position in places:
            marks[position - 1:position + 1] = marker * 2
    lines = [
        f"Release {os.path.basename(release.image)}, firmware {release.firmware_version}: "
        f"{release.length} bytes, byte sum {release.byte_sum}, SHA-256 {release.sha256.hex()}",
        "Lines and characters are counted from 1, lines as the tool counts them.",
        f"Parameter record: line {release.parameter_record_index + 1}, record address "
        f"0x{release.parameter_record_address:X} (s marks the serial's bytes, t the timer's):",
        "  " + text,
        "  " + "".join(marks).rstrip(),
    ]
    record_bytes = bytes.fromhex(text[2:])
    for name, address, position in serial + timer:
        value = record_bytes[(position - 3) // 2]
        lines.append(f"  {name}: address 0x{address:X}, characters {position}-{position + 1}, "
                     f"now {value:02X}")
    characters = {"serial_symbol": (release.serial_digit_positions[0] - 1,
                                    release.serial_digit_positions[-1]),
                  "timer_symbol": (release.timer_low_byte_position,
                                   release.timer_high_byte_position + 1)}
    for symbol in release.symbols:
        first, last = characters[symbol.field]
        lines.append(f"  {symbol.field} {symbol.text}: run-time address "
                     f"0x{symbol.run_time_address:X} -> load address 0x{symbol.load_address:X} -> "
                     f"line {release.parameter_record_index + 1}, characters {first}-{last}")
    lines.append("What a run writes, for example: " + sample(release))
    return "".join(line + "\n" for line in lines)


SAMPLE_SERIAL = "1234"
SAMPLE_TIMER = 400


def sample(release):
    """The bytes the tool writes for a sample serial and timer: each serial
    character replaces the low hexadecimal digit of its byte, so that "0000"
    (30 30 30 30) gives the text "1234" and zeros give the values 1 to 4."""
    serial = bytes((high & 0xF0) | int(digit, 16)
                   for high, digit in zip(release.serial_placeholder, SAMPLE_SERIAL))
    timer = SAMPLE_TIMER.to_bytes(2, "little")
    return (f"serial {SAMPLE_SERIAL} -> {spaced(serial)} at 0x{release.serial_address:X}; "
            f"timer {SAMPLE_TIMER} -> {spaced(timer)} at 0x{release.timer_address:X} "
            f"(0x{SAMPLE_TIMER:04X}, low byte first)")


def write_if_changed(path, text):
    """Leaves an unchanged file alone, so that a reconfigure rebuilds nothing."""
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(arguments):
    if len(arguments) != 3:
        sys.exit("usage: release_description.py <release.json> <release.h> <release.cmake>")
    description, header_path, cmake_path = arguments
    try:
        release = describe_release(description)
    except DescriptionError as error:
        print(error, file=sys.stderr)
        return 1
    write_if_changed(header_path, header(release))
    write_if_changed(cmake_path, cmake_include(release))
    sys.stdout.write(summary(release))
    for warning in release.warnings:
        print(f"release description {release.description}: {warning}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
