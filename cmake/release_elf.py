"""The ELF a release's image was exported from, read with pyelftools (Debian's
python3-pyelftools, imported only when a description names an ELF): its
allocated sections, where the image holds their contents (their load
addresses), and its symbols; the check that the image came from it."""
import os
import re
import sys
from dataclasses import dataclass

from refusal import DescriptionError, check_regular

# name, name+offset or name-offset, the offset in decimal or hexadecimal.
SYMBOL = re.compile(r"([^+\-\s]+)(?:([+-])(0[xX][0-9A-Fa-f]+|0|[1-9][0-9]*))?")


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
    absolute: bool  # SHN_ABS: a linker script's address outside any section


@dataclass(frozen=True)
class Elf:
    name: str  # as the description gives it
    sections: tuple  # the allocated ones
    symbols: dict  # name: the ElfSymbols of its definitions
    padding: tuple  # (load address, bytes): what the segments load between sections
    segments: tuple  # (load address, size): what each PT_LOAD segment loads from the file
    big_endian: bool


SHF_ALLOC = 0x2


def read_elf(name, folder):
    """The ELF's allocated sections, where the image holds their contents, and
    its defined symbols, read with pyelftools; name as the description gives it."""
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
                            sections.get(index) if isinstance(index, int) else None,
                            index == "SHN_ABS"))
    except OSError as error:
        raise DescriptionError(f"elf: {name} cannot be read: {error.strerror}") from None
    except ELFError as error:
        raise DescriptionError(f"elf: {name} is not an ELF file: {error}") from None
    unique = {key: sorted(set(value), key=lambda symbol: (symbol.value, symbol.size))
              for key, value in symbols.items()}
    loads = tuple((segment["p_paddr"], segment["p_filesz"]) for segment in segments)
    return Elf(name, tuple(sections.values()), unique, padding, loads, not elf.little_endian)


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


def defined_symbol(elf, field, text, wanted):
    """The symbol text names (name, name+offset or name-offset), defined once
    in the ELF and no function: its name, the offset and its definition.
    wanted says what to name instead of a function."""
    match = SYMBOL.fullmatch(text)
    if not match:
        raise DescriptionError(
            f"{field}: {text!r} is not a symbol: write name, name+offset or name-offset, the "
            "offset in decimal or as 0x and hexadecimal digits")
    name, sign, digits = match.groups()
    offset = int(digits or "0", 0) * (-1 if sign == "-" else 1)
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
            f"set); name {wanted}")
    return name, offset, symbol


def load_address(symbol):
    """The load address of the symbol's first byte through the section that
    defines it, None where the ELF loads none there. A symbol of size 0 (a
    linker script's) may stand at its section's end."""
    section = symbol.section
    if section is None or not section.data or not (
            section.run_time_address <= symbol.value and
            symbol.value + symbol.size <= section.run_time_address + len(section.data)):
        return None
    return section.load_address + symbol.value - section.run_time_address


def locate_symbol(elf, field, text, parameter, count):
    """Where the parameter of count bytes the description names by its symbol
    (text, in field) lies: its run-time address, and the load address of the
    same byte through the section that defines the symbol (an AVR's .data
    variable: its flash copy)."""
    name, offset, symbol = defined_symbol(elf, field, text, "the variable that holds the parameter")
    if offset < 0:
        raise DescriptionError(f"{field}: {text} lies before {name}, which holds the {parameter}")
    if offset + count > symbol.size:
        raise DescriptionError(
            f"{field}: {text} leaves no room for the {parameter}'s {count} bytes: {name} is "
            f"{symbol.size} bytes long")
    run_time = symbol.value + offset
    start = load_address(symbol)
    if start is None:
        why = "it belongs to no section" if symbol.section is None else \
            "a variable set to zero (.bss) has none in the image"
        raise DescriptionError(
            f"{field}: {text} at 0x{run_time:X} lies in no bytes {elf.name} loads; {why}")
    return Symbol(field, text, run_time, start + offset, name, start, symbol.size)


def locate_address(elf, field, text, value_bytes=None, what=""):
    """The load address the symbol text names, for the image check: a sized
    symbol's first byte, or a linker script's symbol of size 0 (in a section,
    or an absolute address) with the offset added. value_bytes, for the
    check's stored value (what, named in a refusal), must fit a sized symbol,
    and fill it when text gives no offset."""
    name, offset, symbol = defined_symbol(elf, field, text,
                                          "a variable or a linker script's symbol")
    if value_bytes and symbol.size:
        if text == name and symbol.size != value_bytes:
            raise DescriptionError(
                f"{field}: {name} is {symbol.size} bytes long, {what} {value_bytes}")
        if offset < 0 or offset + value_bytes > symbol.size:
            raise DescriptionError(
                f"{field}: {text} leaves no room for {what}, {value_bytes} bytes: {name} is "
                f"{symbol.size} bytes long")
    if symbol.absolute and not symbol.size:
        return symbol.value + offset
    start = load_address(symbol)
    if start is None:
        raise DescriptionError(
            f"{field}: {text} at 0x{symbol.value + offset:X} lies in no bytes {elf.name} loads")
    return start + offset


def overlaps(records, address, loaded):
    """Each run of bytes the image holds from address on, with the bytes loaded
    there: (first address, record, held, loaded)."""
    for record in records:
        start = max(record.address, address)
        end = min(record.address + record.size, address + len(loaded))
        if start < end:
            yield (start, record, record.data()[start - record.address:end - record.address],
                   loaded[start - address:end - address])


def check_exported(elf, records, image_name, excused=range(0)):
    """Every byte the image holds where the ELF's sections load their contents
    must be the ELF's; what the image leaves out (an AVR's .eeprom, exported
    apart) is not required, nor the bytes at the addresses excused (a check's
    value inserted after linking). Between sections the image may hold the
    ELF's padding or one value of its own, as objcopy --gap-fill writes it."""
    def differs(start, held, loaded):
        """Where the image's bytes from start differ from the ELF's, unexcused."""
        if held == loaded:
            return []
        return [i for i, (a, b) in enumerate(zip(held, loaded))
                if a != b and start + i not in excused]

    for section in elf.sections:
        if not section.data:
            continue
        for start, record, held, loaded in overlaps(records, section.load_address, section.data):
            different = differs(start, held, loaded)
            if different:
                at = different[0]
                raise DescriptionError(
                    f"elf: {image_name} was not exported from {elf.name}: at 0x{start + at:X} "
                    f"(line {record.line_index + 1}) the image holds {held[at]:02X}, {elf.name} "
                    f"loads {loaded[at]:02X} ({section.name})")
    fills = {}
    for address, padding in elf.padding:
        for start, record, held, loaded in overlaps(records, address, padding):
            for at in differs(start, held, loaded):
                fills.setdefault(held[at], (start + at, record.line_index + 1))
    if len(fills) > 1:
        (first, (at, line)), (second, (other, other_line)) = sorted(
            fills.items(), key=lambda fill: fill[1])[:2]
        raise DescriptionError(
            f"elf: {image_name} was not exported from {elf.name}: between its sections, where "
            f"{elf.name} loads padding, the image holds {first:02X} at 0x{at:X} (line {line}) and "
            f"{second:02X} at 0x{other:X} (line {other_line}), where objcopy --gap-fill writes "
            "one value")


def check_loaded(elf, field, parameter, address, count):
    """A parameter's count bytes must lie where a section of the ELF loads its
    contents, so that the image's bytes there were checked against the ELF's."""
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
