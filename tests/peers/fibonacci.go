// fibonacci in Go: the count read as scanf's "%d" reads it, the terms as
// 32-bit ints, which hold the series exactly up to its 47th term.
package main

import (
	"bufio"
	"fmt"
	"math"
	"os"
)

const maxTerms = 47

func isSpace(c byte) bool { return c == ' ' || (c >= '\t' && c <= '\r') }
func isDigit(c byte) bool { return c >= '0' && c <= '9' }

// One decimal int: white space skipped, a sign, then digits up to the first
// other character; false when there is no number or it does not fit.
func readCount(in *bufio.Reader) (int, bool) {
	c, err := in.ReadByte()
	for err == nil && isSpace(c) {
		c, err = in.ReadByte()
	}
	negative := err == nil && c == '-'
	if err == nil && (c == '-' || c == '+') {
		c, err = in.ReadByte()
	}
	if err != nil || !isDigit(c) {
		return 0, false
	}
	var n int64
	for ; err == nil && isDigit(c); c, err = in.ReadByte() {
		n = n*10 + int64(c-'0')
		if n > math.MaxInt32+1 {
			return 0, false
		}
	}
	if negative {
		n = -n
	}
	if n > math.MaxInt32 {
		return 0, false
	}
	return int(n), true
}

func main() {
	fmt.Println("enter the number of terms in the fibonacci series:")
	count, ok := readCount(bufio.NewReader(os.Stdin))
	if !ok || count < 0 || count > maxTerms {
		os.Exit(1)
	}
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	fmt.Fprintln(out, "Fibonacci series up to the term: ")
	var current, next int32 = 0, 1
	for i := 0; i < count; i++ {
		fmt.Fprintf(out, "%d ", current)
		current, next = next, current+next
	}
	fmt.Fprintln(out)
}
