#!/usr/bin/python3
"""Strict checks of texts the core writes, for tests.

  strict_text_check.py utf8 FILE...
      every file must decode as UTF-8 with the strict decoder.
  strict_text_check.py report FILE TYPE NICK_FILE DATA_FILE
      FILE holds one data-tracking report: strict UTF-8, strict JSON (no
      control characters inside strings), the seven members in their order,
      "type" equal to TYPE and "nickName" / "userData" equal to the texts of
      NICK_FILE and DATA_FILE.
Exits 0 when every check holds; prints what failed otherwise.
"""
import json
import sys

KEYS = ["type", "webcastId", "userId", "timestamp", "id", "nickName", "userData"]


def read_text(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8", errors="strict")


def main(argv):
    if len(argv) >= 2 and argv[0] == "utf8":
        for path in argv[1:]:
            read_text(path)
        return 0
    if len(argv) == 5 and argv[0] == "report":
        text = read_text(argv[1])
        pairs = json.loads(text, strict=True, object_pairs_hook=lambda p: p)
        keys = [k for k, _ in pairs]
        if keys != KEYS:
            print("keys", keys)
            return 1
        obj = dict(pairs)
        expected = {"type": argv[2], "nickName": read_text(argv[3]), "userData": read_text(argv[4])}
        for key, value in expected.items():
            if obj[key] != value:
                print("member", key, repr(obj[key])[:200], "!=", repr(value)[:200])
                return 1
        if not isinstance(obj["userId"], int) or not isinstance(obj["timestamp"], int):
            print("numbers", obj["userId"], obj["timestamp"])
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (ValueError, UnicodeDecodeError) as error:
        print("invalid:", error)
        sys.exit(1)
