// snooze in Go: SIGALRM is routed to a channel before the alarm is armed,
// so an alarm that rings before the wait is kept in the channel.
package main

import (
	"fmt"
	"math"
	"os"
	"os/signal"
	"strings"
	"syscall"
)

// The seconds as atoi reads them (blanks, a sign, digits up to the first
// other character: none read as 0), or false when they do not fit in an int.
func seconds(text string) (int64, bool) {
	text = strings.TrimLeft(text, " \t\n\v\f\r")
	sign := int64(1)
	if text != "" && (text[0] == '+' || text[0] == '-') {
		if text[0] == '-' {
			sign = -1
		}
		text = text[1:]
	}
	var n int64
	for ; text != "" && text[0] >= '0' && text[0] <= '9'; text = text[1:] {
		n = n*10 + int64(text[0]-'0')
		if n > math.MaxInt32+1 {
			return 0, false
		}
	}
	n *= sign
	return n, n >= math.MinInt32 && n <= math.MaxInt32
}

func main() {
	if len(os.Args) != 2 {
		fmt.Printf("Usage: %s seconds\n", os.Args[0])
		os.Exit(1)
	}
	n, ok := seconds(os.Args[1])
	if !ok || n <= 0 {
		os.Exit(1)
	}

	alarm := make(chan os.Signal, 1)
	signal.Notify(alarm, syscall.SIGALRM)
	if _, _, errno := syscall.Syscall(syscall.SYS_ALARM, uintptr(n), 0, 0); errno != 0 {
		fmt.Fprintf(os.Stderr, "alarm failed: %v\n", errno)
		os.Exit(1)
	}
	<-alarm
	fmt.Println("Che bella dormita!")
}
