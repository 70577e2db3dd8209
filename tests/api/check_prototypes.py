"""The Python package prototypes exactly the functions include/kova.h declares.

usage: check_prototypes.py EXPORTS_TXT PYTHON_DIR
EXPORTS_TXT is the list the build reads from the header, one name a line.
"""

import sys


def main() -> int:
    exports_txt, python_dir = sys.argv[1], sys.argv[2]
    with open(exports_txt, encoding="ascii") as f:
        wanted = sorted(line.strip() for line in f if line.strip())
    sys.path.insert(0, python_dir)
    from kova import _library

    prototyped = sorted(_library._PROTOTYPES)
    if prototyped != wanted:
        print("kova/_library.py prototypes other names than include/kova.h declares")
        print("  missing:", sorted(set(wanted) - set(prototyped)))
        print("  extra:  ", sorted(set(prototyped) - set(wanted)))
        return 1
    print(f"kova/_library.py: {len(prototyped)} prototypes, as include/kova.h")
    return 0


if __name__ == "__main__":
    sys.exit(main())
