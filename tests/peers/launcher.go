// launcher in Go: draws the two numbers the C library's rand() gives for
// the time in seconds, then becomes ./worker with execve, keeping its PID.
package main

import (
	"fmt"
	"os"
	"strconv"
	"syscall"
	"time"
	"unicode"
)

// The C library's rand(): an additive feedback generator seeded through a
// linear congruential one, so that a Go launcher and a C one hand the same
// pair to the worker in the same second.
type cRand struct {
	r []int32 // the last 34 values
}

func newCRand(seed uint32) *cRand {
	if seed == 0 {
		seed = 1
	}
	r := make([]int32, 34)
	r[0] = int32(seed)
	for i := 1; i < 31; i++ {
		next := (16807 * int64(r[i-1])) % 2147483647
		if next < 0 {
			next += 2147483647
		}
		r[i] = int32(next)
	}
	for i := 31; i < 34; i++ {
		r[i] = r[i-31]
	}
	g := &cRand{r: r}
	for k := 0; k < 310; k++ {
		g.next()
	}
	return g
}

func (g *cRand) next() int {
	n := len(g.r)
	value := g.r[n-31] + g.r[n-3]
	g.r = append(g.r[1:], value)
	return int(uint32(value) >> 1)
}

func main() {
	numbers := newCRand(uint32(time.Now().Unix()))
	first := strconv.Itoa(numbers.next() % 100)
	second := strconv.Itoa(numbers.next() % 100)

	err := syscall.Exec("./worker", []string{"./worker", first, second}, os.Environ())
	// As perror says it: the C library's words, capitalised.
	reason := []rune(err.Error())
	reason[0] = unicode.ToUpper(reason[0])
	fmt.Fprintf(os.Stderr, "Errore nell'esecuzione di exec: %s\n", string(reason))
	os.Exit(1)
}
