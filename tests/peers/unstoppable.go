// unstoppable in Go: the runtime takes every signal on threads of its own,
// so instead of a blocked mask every signal but SIGINT is ignored, and one
// goroutine both greets and answers Ctrl+C, so the two lines never mix.
package main

import (
	"fmt"
	"os"
	"os/signal"
	"time"
)

func main() {
	signal.Ignore()
	interrupts := make(chan os.Signal, 1)
	signal.Notify(interrupts, os.Interrupt)

	greeting := fmt.Sprintf("Ciao, io sono un processo in esecuzione (%d)\n", os.Getpid())
	period := time.NewTicker(5 * time.Second)
	// Each line is one write: os.Stdout is not buffered.
	os.Stdout.WriteString(greeting)
	for {
		select {
		case <-period.C:
			os.Stdout.WriteString(greeting)
		case <-interrupts:
			os.Stdout.WriteString("Ctrl+C non mi puo' fermare!\n")
		}
	}
}
