#!/usr/bin/python3
# A fibonacci in Python, whose integers are exact at any size. The count is
# read as scanf's %d reads it: blanks, a sign, digits. No count, a negative
# one, or more than 20000 terms end it with status 1 after the prompt.
import re
import sys

MOST_TERMS = 20000


def main():
    print("enter the number of terms in the fibonacci series:", flush=True)
    text = sys.stdin.buffer.read().decode("latin-1")
    match = re.match(r"[ \t\n\v\f\r]*([+-]?)([0-9]+)", text)
    if not match:
        return 1
    count = int(match.group(2))
    if match.group(1) == "-" and count != 0:
        return 1
    if count > MOST_TERMS:
        return 1
    print("Fibonacci series up to the term: ")
    current, following = 0, 1
    terms = []
    for _ in range(count):
        terms.append(f"{current} ")
        current, following = following, current + following
    sys.stdout.write("".join(terms) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
