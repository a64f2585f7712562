#!/bin/bash
# fibonacci in bash: its arithmetic is 64-bit, exact up to the 92nd term
# and wrapping past it. The count is read a line at a time, as scanf's %d
# reads it: blank lines and leading blanks skipped, an optional sign, the
# digits up to the first other character.
echo "enter the number of terms in the fibonacci series:"

LC_ALL=C
line=
while IFS= read -r line || [[ -n $line ]]; do
    [[ $line =~ ^[[:space:]]*$ ]] || break
    line=
done
# No number: no count to use. A count beyond int is refused too.
[[ $line =~ ^[[:space:]]*([+-]?)0*([0-9]+) ]] || exit 1
sign=${BASH_REMATCH[1]} digits=${BASH_REMATCH[2]}
((${#digits} <= 10 && 10#$digits <= 2147483647)) || exit 1
[[ $sign == - && $digits != 0 ]] && exit 1
count=$((10#$digits))

echo "Fibonacci series up to the term: "
current=0 next=1 terms=
for ((i = 0; i < count; i++)); do
    terms+="$current "
    ((sum = current + next, current = next, next = sum))
    if ((${#terms} > 4096)); then
        printf '%s' "$terms"
        terms=
    fi
done
printf '%s\n' "$terms"
