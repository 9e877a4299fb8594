// Shapes of the Unicode data tables. The data itself is generated from the
// Unicode Character Database into unicode_tables.cpp by
// tools/gen_unicode_tables.py; unicode.cpp is the only reader. Everything
// here is constant-initialised: no start-up cost, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "regex/hir.h"

namespace sidecar::regex::unicode {

// What a property name names. Unsupported is a real Unicode property that we
// keep no tables for (Bidi_Class, say): \p{bc=L} is then an unknown value,
// not an unknown property.
enum class PropertyKind : std::uint8_t {
  Unsupported,
  GeneralCategory,  // also the pseudo-categories Any, ASCII and Assigned
  Script,
  ScriptExtensions,
  Binary,  // its values are the names of the binary properties themselves
  Age,
  GraphemeClusterBreak,
  WordBreak,
  SentenceBreak,
};

// A property name or alias in loose form (lower case, no ' ', '_' or '-').
struct PropertyName {
  std::string_view key;
  PropertyKind kind;
};

// A property value or alias in loose form, and how to build its set: the
// union of VALUE_MEMBERS[first_member, first_member + member_count) as
// indices into RANGE_TABLES, complemented over the scalar values if
// `complement` is set. Unions and complements keep derived sets (gc=L,
// age=6.0, gc=Cn, gcb=Other) from being stored a second time.
struct PropertyValue {
  PropertyKind kind;
  std::string_view key;
  std::uint16_t first_member;
  std::uint16_t member_count;
  bool complement;
};

// One step around a simple case folding orbit: `next` is the following
// member of the orbit of `c`, the last member leading back to the first, so
// following `next` from any member visits the whole orbit.
struct CaseFoldLink {
  char32_t c;
  char32_t next;
};

// The UCD version the tables come from, such as "15.0.0".
extern const std::string_view UCD_VERSION;

// Each table is sorted, non-overlapping and non-adjacent, and holds only
// scalar values (never a surrogate).
extern const std::span<const std::span<const CodepointRange>> RANGE_TABLES;
extern const std::span<const std::uint16_t> VALUE_MEMBERS;

// Sorted by (kind, key); keys are unique within a kind.
extern const std::span<const PropertyValue> PROPERTY_VALUES;
// Sorted by key; keys are unique.
extern const std::span<const PropertyName> PROPERTY_NAMES;

// Sorted by `c`; only scalars that fold together with another one appear.
extern const std::span<const CaseFoldLink> CASE_FOLD_LINKS;

extern const std::span<const CodepointRange> PERL_WORD;   // Alphabetic, M, Nd, Pc, Join_Control
extern const std::span<const CodepointRange> PERL_DIGIT;  // gc=Nd
extern const std::span<const CodepointRange> PERL_SPACE;  // White_Space

}  // namespace sidecar::regex::unicode
