"""A checker for the JSON Schema (draft 2020-12) keywords that the protocol's
two schemas use, run on the schema files shipped in this package.

It refuses a schema with any other keyword, so a schema change it does not
understand fails loudly instead of checking less.
"""

import json
import math
import re
from pathlib import Path
from typing import Any, Dict, List, Optional, Pattern

from ._errors import SchemaFault

_KEYWORDS = frozenset([
    "$schema", "$id", "$defs", "$ref", "title", "description", "default",
    "type", "enum", "const", "properties", "required", "additionalProperties",
    "items", "prefixItems", "minItems", "maxItems", "minimum", "maximum", "pattern",
    "oneOf", "anyOf", "allOf", "if", "then", "else",
])


def _type_of(value: Any) -> str:
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "boolean"
    if isinstance(value, int):
        return "integer"
    if isinstance(value, float):
        if not math.isfinite(value):
            return "not a JSON number"
        return "integer" if value.is_integer() else "number"
    if isinstance(value, str):
        return "string"
    if isinstance(value, (list, tuple)):
        return "array"
    if isinstance(value, dict):
        return "object"
    return type(value).__name__


def _equal(a: Any, b: Any) -> bool:
    """JSON equality: true is not 1, and 1.0 is 1."""
    ta, tb = _type_of(a), _type_of(b)
    if ta != tb:
        return False
    if ta == "array":
        return len(a) == len(b) and all(_equal(x, y) for x, y in zip(a, b))
    if ta == "object":
        return a.keys() == b.keys() and all(_equal(a[k], b[k]) for k in a)
    return a == b


def _pointer(base: str, token: Any) -> str:
    return base + "/" + str(token).replace("~", "~0").replace("/", "~1")


class SchemaChecker:
    def __init__(self, root: Any) -> None:
        self._root = root
        self._patterns: Dict[str, Pattern[str]] = {}
        self._check_keywords(root, "#")

    @classmethod
    def load(cls, file: Path) -> "SchemaChecker":
        with open(file, encoding="utf-8") as f:
            return cls(json.load(f))

    def check(self, value: Any) -> List[SchemaFault]:
        """The faults of a value, empty when it satisfies the schema."""
        return self._visit(self._root, value, "", "#")

    def _check_keywords(self, schema: Any, at: str) -> None:
        if isinstance(schema, bool):
            return
        for key in schema:
            if key not in _KEYWORDS:
                raise ValueError(f"schema keyword {key} at {at} is not supported by this client")
        for key in ("$defs", "properties"):
            for name, sub in schema.get(key, {}).items():
                self._check_keywords(sub, f"{at}/{key}/{name}")
        for key in ("oneOf", "anyOf", "allOf", "prefixItems"):
            for i, sub in enumerate(schema.get(key, [])):
                self._check_keywords(sub, f"{at}/{key}/{i}")
        for key in ("items", "additionalProperties", "if", "then", "else"):
            if key in schema:
                self._check_keywords(schema[key], f"{at}/{key}")

    def _resolve(self, ref: str) -> Any:
        if not ref.startswith("#"):
            raise ValueError(f"schema $ref {ref} is not local")
        node = self._root
        for token in ref[1:].split("/")[1:]:
            node = node[token.replace("~1", "/").replace("~0", "~")]
        return node

    def _regex(self, pattern: str) -> Pattern[str]:
        compiled = self._patterns.get(pattern)
        if compiled is None:
            compiled = self._patterns[pattern] = re.compile(pattern)
        return compiled

    def _visit(self, schema: Any, value: Any, at: str, where: str) -> List[SchemaFault]:
        def fault(keyword: str, message: str) -> List[SchemaFault]:
            return [SchemaFault(at, f"{where}/{keyword}", message)]

        if schema is True:
            return []
        if schema is False:
            return [SchemaFault(at, where, "is not allowed here")]
        s = schema
        faults: List[SchemaFault] = []
        if "$ref" in s:
            faults += self._visit(self._resolve(s["$ref"]), value, at, s["$ref"])
        actual = _type_of(value)
        if "type" in s:
            types = s["type"] if isinstance(s["type"], list) else [s["type"]]
            if not any(t == actual or (t == "number" and actual == "integer") for t in types):
                return faults + fault("type", f"must be {' or '.join(types)}, not {actual}")
        if "const" in s and not _equal(value, s["const"]):
            faults += fault("const", f"must be {json.dumps(s['const'])}")
        if "enum" in s and not any(_equal(value, e) for e in s["enum"]):
            faults += fault("enum", "must be one of " + ", ".join(json.dumps(e) for e in s["enum"]))

        if actual in ("integer", "number"):
            if "minimum" in s and value < s["minimum"]:
                faults += fault("minimum", f"must be at least {s['minimum']}")
            if "maximum" in s and value > s["maximum"]:
                faults += fault("maximum", f"must be at most {s['maximum']}")
        if actual == "string" and "pattern" in s and not self._regex(s["pattern"]).search(value):
            faults += fault("pattern", f"must match {s['pattern']}")

        if actual == "array":
            if "minItems" in s and len(value) < s["minItems"]:
                faults += fault("minItems", f"must have at least {s['minItems']} elements")
            if "maxItems" in s and len(value) > s["maxItems"]:
                faults += fault("maxItems", f"must have at most {s['maxItems']} elements")
            prefix = s.get("prefixItems", [])
            for i, (sub, item) in enumerate(zip(prefix, value)):
                faults += self._visit(sub, item, _pointer(at, i), f"{where}/prefixItems/{i}")
            if "items" in s:
                for i in range(len(prefix), len(value)):
                    faults += self._visit(s["items"], value[i], _pointer(at, i), f"{where}/items")

        if actual == "object":
            for member in s.get("required", []):
                if member not in value:
                    faults += fault("required", f"must have member {json.dumps(member)}")
            properties = s.get("properties", {})
            for member, sub in properties.items():
                if member in value:
                    faults += self._visit(sub, value[member], _pointer(at, member), f"{where}/properties/{member}")
            if "additionalProperties" in s:
                for member in value:
                    if member not in properties:
                        faults += self._visit(
                            s["additionalProperties"], value[member], _pointer(at, member), f"{where}/additionalProperties"
                        )

        for i, sub in enumerate(s.get("allOf", [])):
            faults += self._visit(sub, value, at, f"{where}/allOf/{i}")
        for keyword in ("anyOf", "oneOf"):
            if keyword not in s:
                continue
            results = [self._visit(sub, value, at, f"{where}/{keyword}/{i}") for i, sub in enumerate(s[keyword])]
            passed = sum(1 for r in results if not r)
            if keyword == "oneOf" and passed > 1:
                faults += fault(keyword, "matches more than one alternative")
            elif passed == 0:
                faults += self._closest(results, at) or fault(keyword, "matches none of the alternatives")
        if "if" in s:
            branch = "then" if not self._visit(s["if"], value, at, f"{where}/if") else "else"
            if branch in s:
                faults += self._visit(s[branch], value, at, f"{where}/{branch}")
        return faults

    @staticmethod
    def _closest(results: List[List[SchemaFault]], at: str) -> Optional[List[SchemaFault]]:
        """Of alternatives that all failed, the faults of the one that fits the
        value's type, when only one does."""
        fitting = [r for r in results if not any(f.instance_path == at and f.schema_path.endswith("/type") for f in r)]
        return fitting[0] if len(fitting) == 1 else None


_SCHEMA_DIR = Path(__file__).parent / "schema"
_checkers: Dict[str, SchemaChecker] = {}


def request_schema() -> SchemaChecker:
    """The checker of the request schema shipped in this package."""
    if "request" not in _checkers:
        _checkers["request"] = SchemaChecker.load(_SCHEMA_DIR / "request.schema.json")
    return _checkers["request"]


def reply_schema() -> SchemaChecker:
    """The checker of the reply schema shipped in this package."""
    if "reply" not in _checkers:
        _checkers["reply"] = SchemaChecker.load(_SCHEMA_DIR / "reply.schema.json")
    return _checkers["reply"]
