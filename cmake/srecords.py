"""Reading a Motorola S-record image as the tool reads it: its lines, broken
at CR, LF or CR LF, and its data records, each with the bytes it holds and the
characters that hold them. Empty lines and a last line holding only 0x1A
(Ctrl-Z) are lines the tool keeps as they are. Lines and characters are
counted from 1 in every message."""
import re
from dataclasses import dataclass

from refusal import DescriptionError

# Bytes of the address field of each record type; S4 is reserved.
ADDRESS_BYTES = {"0": 2, "1": 2, "2": 3, "3": 4, "5": 2, "6": 3, "7": 4, "8": 3, "9": 2}
DATA_TYPES = "123"
TERMINATION_TYPES = "789"
END_OF_FILE = b"\x1a"  # Ctrl-Z, which DOS-era tools append to a text file

NOT_HEX = re.compile(rb"[^0-9A-Fa-f]")
# An address in a description: 0x and hexadecimal digits, never decimal text.
HEX_ADDRESS = re.compile(r"0[xX][0-9A-Fa-f]+")


@dataclass(frozen=True)
class DataRecord:
    line_index: int
    address_bytes: int
    address: int
    size: int
    body: bytes  # count byte to checksum
    text: str

    def bytes_at(self, address, count):
        # The data's only, never the checksum byte after them.
        start = address - self.address
        return self.data()[start:start + count]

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


def record_holding(records, field, address, hint=NO_RECORD_HINT):
    """The one record holding the byte at address, which no later record loads again."""
    holding = [record for record in records if record.holds(address)]
    if not holding:
        raise DescriptionError(f"{field}: 0x{address:X} lies in no data record{hint}")
    if len(holding) > 1:
        lines = " and ".join(str(record.line_index + 1) for record in holding[:2])
        raise DescriptionError(f"{field}: 0x{address:X} lies in the data records of lines {lines}")
    return holding[0]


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


def range_bytes(records, start, end, fill):
    """The bytes from start up to end as a device loaded with the image holds
    them: fill where no record has any, and the records laid over it in file
    order, a later record's byte winning, as the run time lays them."""
    held = bytearray([fill]) * (end - start)
    for record in records:
        first = max(record.address, start)
        last = min(record.address + record.size, end)
        if first < last:
            data = record.data()
            held[first - start:last - start] = data[first - record.address:last - record.address]
    return held


def data_spans(records):
    """The address ranges the image holds data in, (start, end) with end the
    first address after, touching records merged, in address order."""
    spans = []
    for record in sorted((r for r in records if r.size), key=lambda r: r.address):
        if spans and record.address <= spans[-1][1]:
            spans[-1][1] = max(spans[-1][1], record.address + record.size)
        else:
            spans.append([record.address, record.address + record.size])
    return [tuple(span) for span in spans]


# Where bytes that must share a record, in an image whose records are laid out
# per section, belong.
ONE_RECORD_REMEDY = ("if the address is right, put the parameter block first in a section of its "
                     "own, whose first record objcopy starts with it "
                     "(docs/release-description.md, the parameter block)")


def record_length_fitting(offset, count, longer_than, address_bytes, powers_of_two=False):
    """The shortest record length above longer_than (a power of two, where
    asked), within what a record of this address width can hold, whose records
    counted from offset 0 hold the bytes offset to offset + count - 1 in one;
    None when none does."""
    longest = 0xFF - address_bytes - 1
    for length in range(max(longer_than + 1, count), longest + 1):
        if powers_of_two and length & (length - 1):
            continue
        if offset // length == (offset + count - 1) // length:
            return length
    return None


def one_record_remedy(records, addresses, what, sections=()):
    """What puts the bytes at addresses (the parameter block, the check's
    value), which straddle two records, in one, said for where this image's
    records start: at multiples of the record length from address 0, as
    srec_cat -Output_Block_Alignment writes them, or at each section's start
    and every record length from it, as objcopy does. sections are the ELF's,
    (load address, end)."""
    if not all(any(record.holds(address) for record in records) for address in addresses):
        return ONE_RECORD_REMEDY.replace("the parameter block", what)
    first, count = min(addresses), max(addresses) + 1 - min(addresses)
    holding = next(record for record in records if record.holds(first))
    length = max(record.size for record in records)
    if all(r.address // length == (r.address + r.size - 1) // length for r in records if r.size):
        fitting = record_length_fitting(first, count, length, holding.address_bytes, True)
        alignment = 1 << (count - 1).bit_length()
        remedies = [f"align {what} to {alignment} bytes"] if length % alignment == 0 else []
        if fitting:
            remedies.append(f"write records of {fitting} bytes (objcopy --srec-len={fitting}, "
                            f"srec_cat -Output_Block_Size {fitting} -Output_Block_Alignment)")
        return (f"this image's records start at multiples of {length} bytes from address 0, as "
                "srec_cat -Output_Block_Alignment writes them (and objcopy, where each section "
                "starts at one): " + ", or ".join(remedies))
    start, end = next(((start, end) for start, end in sections if start <= first < end),
                      section_of(records, holding, length))
    layout = (f"this image's records start at each section's start and every {length} bytes "
              "after it, as objcopy writes them")
    offset = first - start
    if offset == 0:
        return (f"{layout}, and {what} already starts its record at 0x{first:X}: export with a "
                f"larger objcopy --srec-len, at least {count}, its length in bytes")
    fitting = record_length_fitting(offset, count, length, holding.address_bytes)
    longer = f", or export with objcopy --srec-len={fitting}" \
        if fitting and first + count <= end else ""
    unit = "byte" if offset == 1 else "bytes"
    return (f"{layout}, and {what} lies {offset} {unit} into the section at 0x{start:X}: put it "
            "first in a section of its own, whose first record objcopy starts with it "
            f"(docs/release-description.md, the parameter block){longer}")


def section_of(records, holding, length):
    """The section, (start, end), that the record holding belongs to in an
    image without its ELF: objcopy writes a section's records one after the
    other, each of the full length but the last."""
    full = {record.address + record.size: record for record in records if record.size == length}
    start = holding.address
    while start in full:
        start = full[start].address
    after = {record.address: record for record in records}
    end = holding.address + holding.size
    while holding.size == length and end in after:
        holding = after[end]
        end = holding.address + holding.size
    return start, end
