#!/usr/bin/env python3
"""Writes src/regex/unicode/unicode_tables.cpp from the Unicode Character Database.

Usage: python3 tools/gen_unicode_tables.py --ucd DIR > src/regex/unicode/unicode_tables.cpp

DIR is the folder of Debian's unicode-data package (/usr/share/unicode). The
output defines only data; its shapes are declared in src/regex/unicode/unicode_tables.h.
Every set is a list of sorted, non-overlapping, non-adjacent inclusive ranges
of Unicode scalar values (surrogates never appear). A property value whose set
is a union of other tables (gc=L, age=6.0) or the complement of one (gc=Cn,
gcb=Other) is stored as that recipe instead of as another copy of the ranges.
Standard library only.
"""

import argparse
import os
import re
import sys

MAX_CODEPOINT = 0x10FFFF
SURROGATES = [(0xD800, 0xDFFF)]

# The order here is the PropertyKind enumeration of unicode_tables.h.
KINDS = [
    "Unsupported",
    "GeneralCategory",
    "Script",
    "ScriptExtensions",
    "Binary",
    "Age",
    "GraphemeClusterBreak",
    "WordBreak",
    "SentenceBreak",
]
# Short property names (as in PropertyAliases.txt) of the enumerated
# properties that have value tables.
ENUMERATED = {
    "gc": "GeneralCategory",
    "sc": "Script",
    "scx": "ScriptExtensions",
    "age": "Age",
    "GCB": "GraphemeClusterBreak",
    "WB": "WordBreak",
    "SB": "SentenceBreak",
}


# ---------------------------------------------------------------- range sets


def merge(ranges):
    """Sorts and merges overlapping or adjacent ranges."""
    out = []
    for lo, hi in sorted(ranges):
        if out and lo <= out[-1][1] + 1:
            if hi > out[-1][1]:
                out[-1] = (out[-1][0], hi)
        else:
            out.append((lo, hi))
    return out


def complement(ranges):
    """The scalar values not in `ranges` (which must be merged)."""
    out = []
    next_lo = 0
    for lo, hi in ranges:
        if lo > next_lo:
            out.append((next_lo, lo - 1))
        next_lo = hi + 1
    if next_lo <= MAX_CODEPOINT:
        out.append((next_lo, MAX_CODEPOINT))
    return subtract(out, SURROGATES)


def intersect(a, b):
    out = []
    i = j = 0
    while i < len(a) and j < len(b):
        lo = max(a[i][0], b[j][0])
        hi = min(a[i][1], b[j][1])
        if lo <= hi:
            out.append((lo, hi))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return out


def subtract(a, b):
    """a minus b, both merged."""
    inverse = []
    next_lo = 0
    for lo, hi in b:
        if lo > next_lo:
            inverse.append((next_lo, lo - 1))
        next_lo = hi + 1
    if next_lo <= MAX_CODEPOINT:
        inverse.append((next_lo, MAX_CODEPOINT))
    return intersect(a, inverse)


def scalars(ranges):
    return subtract(merge(ranges), SURROGATES)


# ------------------------------------------------------------------- reading


def loose(name):
    """Loose form of a property name or value (UAX #44 LM3), as the C++ side
    computes it: lower case, without spaces, '_' and '-'."""
    return re.sub(r"[ _-]", "", name).lower()


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_range(text):
    if ".." in text:
        lo, hi = text.split("..")
        return int(lo, 16), int(hi, 16)
    return int(text, 16), int(text, 16)


def read_property_file(path):
    """Maps each value named in the second field to its merged scalar ranges."""
    by_value = {}
    for fields in data_lines(path):
        by_value.setdefault(fields[1], []).append(parse_range(fields[0]))
    return {value: scalars(ranges) for value, ranges in by_value.items()}


def read_general_categories(path):
    by_gc = {}
    first = None
    for fields in data_lines(path):
        cp = int(fields[0], 16)
        name, gc = fields[1], fields[2]
        if name.endswith(", First>"):
            first = cp
            continue
        lo = first if name.endswith(", Last>") else cp
        first = None
        by_gc.setdefault(gc, []).append((lo, cp))
    return {gc: scalars(ranges) for gc, ranges in by_gc.items()}


def read_property_aliases(path):
    """Returns [(short name, [all names])] for every property."""
    return [(fields[0], fields) for fields in data_lines(path)]


def read_value_aliases(path):
    """Maps a short property name to [(short value, [all value names], group)]
    where group lists the member values given in a trailing comment
    ('gc ; L ; Letter # Ll | Lm | Lo | Lt | Lu')."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            body, _, comment = line.partition("#")
            fields = [field.strip() for field in body.split(";")]
            group = [m.strip() for m in comment.split("|")] if "|" in comment else []
            prop = fields[0]
            if prop == "ccc":
                # ccc; 0; NR; Not_Reordered: the numeric value comes first.
                fields = [prop] + fields[2:] + [fields[1]]
            out.setdefault(prop, []).append((fields[1], fields[1:], group))
    return out


def read_case_fold_orbits(path):
    """Simple case folding (statuses C and S) closed into orbits: every set of
    scalars that fold to the same scalar, with that scalar."""
    by_target = {}
    for fields in data_lines(path):
        if fields[1] not in ("C", "S"):
            continue
        source, target = int(fields[0], 16), int(fields[2], 16)
        by_target.setdefault(target, {target}).add(source)
    return [sorted(orbit) for orbit in by_target.values()]


def ucd_version(ucd):
    with open(os.path.join(ucd, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
        match = re.match(r"# DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", f.readline())
    if not match:
        sys.exit("DerivedCoreProperties.txt: no version on its first line")
    return match.group(1)


def find_file(ucd, name):
    for sub in ("", "auxiliary", "emoji"):
        path = os.path.join(ucd, sub, name)
        if os.path.exists(path):
            return path
    sys.exit(f"{name}: not found under {ucd}")


# ------------------------------------------------------------------ building


class Tables:
    """Distinct range tables, each stored once however many values use it."""

    def __init__(self):
        self.tables = []  # [(c_name, ranges, [labels])]
        self.by_content = {}

    def add(self, c_name, label, ranges):
        key = tuple(ranges)
        if key in self.by_content:
            index = self.by_content[key]
            self.tables[index][2].append(label)
            return index
        index = len(self.tables)
        self.tables.append((c_name, ranges, [label]))
        self.by_content[key] = index
        return index


def c_identifier(prefix, name):
    return prefix + "_" + re.sub(r"[^A-Za-z0-9]", "_", name).upper()


class Builder:
    def __init__(self):
        self.tables = Tables()
        self.values = []  # (kind, loose key, [table indices], complement, ranges)

    def add_value(self, kind, names, members, complement_of, expected):
        resolved = merge(r for m in members for r in self.tables.tables[m][1])
        if complement_of:
            resolved = complement(resolved)
        if resolved != expected:
            sys.exit(f"{kind} {names[0]}: recipe does not give the expected set")
        keys = sorted({loose(n) for n in names})
        for key in keys:
            if key.startswith("is"):
                # The C++ side drops a leading "is" from what it looks up.
                sys.exit(f"{kind} {key}: a name starting with 'is' cannot be looked up")
            self.values.append((kind, key, members, complement_of))


def build(ucd):
    b = Builder()
    aliases = read_value_aliases(os.path.join(ucd, "PropertyValueAliases.txt"))
    any_scalar = scalars([(0, MAX_CODEPOINT)])

    # General_Category, its groups, and Any, ASCII, Assigned.
    gc_sets = read_general_categories(os.path.join(ucd, "UnicodeData.txt"))
    gc_tables = {}
    for short, names, group in aliases["gc"]:
        if group or short == "Cn":
            continue
        gc_tables[short] = b.tables.add(c_identifier("GC", short), "gc=" + short,
                                        gc_sets.get(short, []))
    assigned_members = sorted(gc_tables.values())
    assigned = merge(r for m in assigned_members for r in b.tables.tables[m][1])
    for short, names, group in aliases["gc"]:
        if short == "Cn":
            b.add_value("GeneralCategory", names, assigned_members, True, complement(assigned))
        elif group:
            expected = merge(r for m in group for r in
                             (complement(assigned) if m == "Cn" else gc_sets.get(m, [])))
            if "Cn" in group:
                # C: whatever is in none of the other categories.
                members = sorted(gc_tables[m] for m in gc_tables if m not in group)
            else:
                members = [gc_tables[m] for m in group]
            b.add_value("GeneralCategory", names, members, "Cn" in group, expected)
        else:
            b.add_value("GeneralCategory", names, [gc_tables[short]], False,
                        gc_sets.get(short, []))
    b.add_value("GeneralCategory", ["Any"], [], True, any_scalar)
    b.add_value("GeneralCategory", ["Assigned"], assigned_members, False, assigned)
    ascii_table = b.tables.add("ASCII", "ASCII", [(0, 0x7F)])
    b.add_value("GeneralCategory", ["ASCII"], [ascii_table], False, [(0, 0x7F)])

    # Script: code points not listed are Unknown (Zzzz).
    sc_sets = read_property_file(os.path.join(ucd, "Scripts.txt"))
    sc_long = {names[1]: short for short, names, _ in aliases["sc"]}
    sc_sets = {sc_long[name]: ranges for name, ranges in sc_sets.items()}
    sc_tables = {}
    for short, names, _ in aliases["sc"]:
        if short != "Zzzz":
            sc_tables[short] = b.tables.add(c_identifier("SC", names[1]), "sc=" + short,
                                            sc_sets.get(short, []))
    known = merge(r for ranges in sc_sets.values() for r in ranges)
    for short, names, _ in aliases["sc"]:
        if short == "Zzzz":
            b.add_value("Script", names, sorted(sc_tables.values()), True, complement(known))
        else:
            b.add_value("Script", names, [sc_tables[short]], False, sc_sets.get(short, []))

    # Script_Extensions: a code point listed in ScriptExtensions.txt has the
    # scripts listed there; any other has just its Script value.
    listed_by_script = {}
    listed = []
    for fields in data_lines(os.path.join(ucd, "ScriptExtensions.txt")):
        lo_hi = parse_range(fields[0])
        listed.append(lo_hi)
        for short in fields[1].split():
            listed_by_script.setdefault(short, []).append(lo_hi)
    listed = scalars(listed)
    scx_tables = {}
    for short, names, _ in aliases["sc"]:
        if short == "Zzzz":
            continue
        ranges = merge(subtract(sc_sets.get(short, []), listed) +
                       scalars(listed_by_script.get(short, [])))
        scx_tables[short] = b.tables.add(c_identifier("SCX", names[1]), "scx=" + short, ranges)
    for short, names, _ in aliases["sc"]:
        if short == "Zzzz":
            # No listed code point is of unknown script, so this equals sc=Zzzz.
            b.add_value("ScriptExtensions", names, sorted(scx_tables.values()), True,
                        complement(known))
        else:
            index = scx_tables[short]
            b.add_value("ScriptExtensions", names, [index], False, b.tables.tables[index][1])

    # Binary properties, named by every alias in PropertyAliases.txt.
    binary_sets = {}
    for name in ("PropList.txt", "DerivedCoreProperties.txt", "emoji-data.txt"):
        for prop, ranges in read_property_file(find_file(ucd, name)).items():
            if prop in binary_sets:
                sys.exit(f"{name}: {prop} defined twice")
            binary_sets[prop] = ranges
    property_aliases = read_property_aliases(os.path.join(ucd, "PropertyAliases.txt"))
    long_to_names = {names[1]: names for _, names in property_aliases}
    for prop in sorted(binary_sets):
        names = long_to_names.get(prop, [prop])
        index = b.tables.add(c_identifier("BIN", prop), prop, binary_sets[prop])
        b.add_value("Binary", names, [index], False, binary_sets[prop])

    # Age: a version means every code point assigned in it or before it.
    age_sets = read_property_file(os.path.join(ucd, "DerivedAge.txt"))
    versions = sorted(age_sets, key=lambda v: tuple(int(p) for p in v.split(".")))
    age_tables = [b.tables.add(c_identifier("AGE", "V" + v), "age=" + v + " alone", age_sets[v])
                  for v in versions]
    for short, names, _ in aliases["age"]:
        if short == "NA":
            members, negate = age_tables, True
        else:
            members, negate = age_tables[: versions.index(short) + 1], False
        expected = merge(r for m in members for r in b.tables.tables[m][1])
        b.add_value("Age", names, members, negate, complement(expected) if negate else expected)

    # The break properties: code points not listed are Other (XX).
    for kind, short_prop, file_name, prefix in (
        ("GraphemeClusterBreak", "GCB", "GraphemeBreakProperty.txt", "GCB"),
        ("WordBreak", "WB", "WordBreakProperty.txt", "WB"),
        ("SentenceBreak", "SB", "SentenceBreakProperty.txt", "SB"),
    ):
        sets = read_property_file(find_file(ucd, file_name))
        long_to_short = {names[1]: short for short, names, _ in aliases[short_prop]}
        unknown = set(sets) - set(long_to_short)
        if unknown:
            sys.exit(f"{file_name}: values without aliases: {sorted(unknown)}")
        sets = {long_to_short[name]: ranges for name, ranges in sets.items()}
        value_tables = {}
        for short, names, _ in aliases[short_prop]:
            if short != "XX":
                value_tables[short] = b.tables.add(c_identifier(prefix, names[1]),
                                                   short_prop + "=" + short, sets.get(short, []))
        listed_all = merge(r for ranges in sets.values() for r in ranges)
        for short, names, _ in aliases[short_prop]:
            if short == "XX":
                b.add_value(kind, names, sorted(value_tables.values()), True,
                            complement(listed_all))
            else:
                b.add_value(kind, names, [value_tables[short]], False, sets.get(short, []))

    # Property names for \p{name=value}: every alias of every property, so
    # that a real but unsupported property is told apart from a misspelling.
    property_names = {}
    for short, names in property_aliases:
        if short in ENUMERATED:
            kind = ENUMERATED[short]
        elif names[1] in binary_sets:
            kind = "Binary"
        else:
            kind = "Unsupported"
        for name in names:
            key = loose(name)
            if key.startswith("is") and key != "isc":
                # Unreachable once "is" is dropped (ISO_Comment's long name);
                # harmless for a property we have no tables for. The lookup
                # keeps "isc" whole (an "is" that leaves just "c"), so that
                # alias stays.
                if kind != "Unsupported":
                    sys.exit(f"property {name}: a name starting with 'is' cannot be looked up")
                continue
            if property_names.get(key, kind) != kind:
                sys.exit(f"property name {key} names two properties")
            property_names[key] = kind

    # The Perl classes: \w is Alphabetic, M, Nd, Pc and Join_Control.
    word = merge(binary_sets["Alphabetic"] + gc_sets["Mn"] + gc_sets["Mc"] + gc_sets["Me"] +
                 gc_sets["Nd"] + gc_sets["Pc"] + binary_sets["Join_Control"])
    perl_word = b.tables.add("WORD", "\\w", word)

    orbits = read_case_fold_orbits(os.path.join(ucd, "CaseFolding.txt"))
    return b, property_names, perl_word, gc_tables["Nd"], \
        b.tables.by_content[tuple(binary_sets["White_Space"])], orbits


# ------------------------------------------------------------------- writing


def format_ranges(ranges, indent="    "):
    items = [f"{{0x{lo:X}, 0x{hi:X}}}" for lo, hi in ranges]
    lines, line = [], indent
    for item in items:
        if len(line) + len(item) + 2 > 100 and line.strip():
            lines.append(line.rstrip())
            line = indent
        line += item + ", "
    if line.strip():
        lines.append(line.rstrip())
    return "\n".join(lines)


def write(out, version, b, property_names, perl_word, perl_digit, perl_space, orbits):
    w = out.write
    w(f"// GENERATED by tools/gen_unicode_tables.py from UCD {version}. DO NOT EDIT.\n")
    w("// Regenerate: python3 tools/gen_unicode_tables.py --ucd DIR > src/regex/unicode/unicode_tables.cpp\n")
    w("// clang-format off\n")
    w('#include "regex/unicode/unicode_tables.h"\n\n')
    w("namespace sidecar::regex::unicode {\n")
    w("namespace {\n\n")

    for c_name, ranges, labels in b.tables.tables:
        w(f"// {', '.join(labels)}\n")
        if ranges:
            w(f"constexpr CodepointRange {c_name}[] = {{\n{format_ranges(ranges)}\n}};\n")
        else:
            w(f"constexpr std::span<const CodepointRange> {c_name};\n")
    w("\n")

    w("constexpr std::span<const CodepointRange> TABLE_LIST[] = {\n")
    for index, (c_name, _, _) in enumerate(b.tables.tables):
        w(f"    {c_name},  // {index}\n")
    w("};\n\n")

    # Values sorted by (kind, key); each names a slice of MEMBER_LIST.
    member_list = []
    member_offsets = {}
    rows = []
    for kind, key, members, negate in sorted(b.values, key=lambda v: (KINDS.index(v[0]), v[1])):
        members = tuple(members)
        if members not in member_offsets:
            member_offsets[members] = len(member_list)
            member_list.extend(members)
        rows.append((kind, key, member_offsets[members], len(members), negate))
    w("constexpr std::uint16_t MEMBER_LIST[] = {\n")
    for i in range(0, len(member_list), 16):
        w("    " + ", ".join(str(m) for m in member_list[i:i + 16]) + ",\n")
    w("};\n\n")

    w("constexpr PropertyValue VALUE_LIST[] = {\n")
    for kind, key, offset, count, negate in rows:
        flag = "true" if negate else "false"
        w(f'    {{PropertyKind::{kind}, "{key}", {offset}, {count}, {flag}}},\n')
    w("};\n\n")

    w("constexpr PropertyName NAME_LIST[] = {\n")
    for key in sorted(property_names):
        w(f'    {{"{key}", PropertyKind::{property_names[key]}}},\n')
    w("};\n\n")

    # Each orbit member links to the next, the last back to the first.
    links = []
    for orbit in orbits:
        for i, cp in enumerate(orbit):
            links.append((cp, orbit[(i + 1) % len(orbit)]))
    links.sort()
    w("constexpr CaseFoldLink FOLD_LIST[] = {\n")
    w(format_ranges(links) + "\n")
    w("};\n\n")

    w("}  // namespace\n\n")
    w(f'constexpr std::string_view UCD_VERSION = "{version}";\n')
    w("constexpr std::span<const std::span<const CodepointRange>> RANGE_TABLES = TABLE_LIST;\n")
    w("constexpr std::span<const std::uint16_t> VALUE_MEMBERS = MEMBER_LIST;\n")
    w("constexpr std::span<const PropertyValue> PROPERTY_VALUES = VALUE_LIST;\n")
    w("constexpr std::span<const PropertyName> PROPERTY_NAMES = NAME_LIST;\n")
    w("constexpr std::span<const CaseFoldLink> CASE_FOLD_LINKS = FOLD_LIST;\n")
    w(f"constexpr std::span<const CodepointRange> PERL_WORD = {b.tables.tables[perl_word][0]};\n")
    w(f"constexpr std::span<const CodepointRange> PERL_DIGIT = {b.tables.tables[perl_digit][0]};\n")
    w(f"constexpr std::span<const CodepointRange> PERL_SPACE = {b.tables.tables[perl_space][0]};\n")
    w("\n}  // namespace sidecar::regex::unicode\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", required=True, help="folder of the UCD files (/usr/share/unicode)")
    args = parser.parse_args()
    version = ucd_version(args.ucd)
    b, property_names, perl_word, perl_digit, perl_space, orbits = build(args.ucd)
    write(sys.stdout, version, b, property_names, perl_word, perl_digit, perl_space, orbits)


if __name__ == "__main__":
    main()
