// unstoppable in Go, with every signal but SIGINT blocked in every thread:
// Go has no call to block a signal in all its threads, so the program
// blocks them in its own thread and starts itself again with exec, which
// keeps the mask; the runtime then starts every thread with it. The
// runtime still lets in, in every thread alike, the signals it needs
// (SIGHUP, SIGQUIT and SIGTERM among them), so those are ignored.
package main

import (
	"fmt"
	"os"
	"os/signal"
	"runtime"
	"syscall"
	"time"
	"unsafe"
)

const masked = "UNSTOPPABLE_MASKED"

// Blocks every signal but SIGINT in this thread, and runs the program again
// with that mask.
func restartMasked() {
	runtime.LockOSThread()
	set := ^uint64(0) &^ (1 << (uint(syscall.SIGINT) - 1))
	const setMask = 2 // SIG_SETMASK
	syscall.RawSyscall6(syscall.SYS_RT_SIGPROCMASK, setMask, uintptr(unsafe.Pointer(&set)), 0, 8, 0, 0)
	self, err := os.Executable()
	if err == nil {
		err = syscall.Exec(self, os.Args, append(os.Environ(), masked+"=1"))
	}
	fmt.Fprintf(os.Stderr, "exec failed: %v\n", err)
	os.Exit(1)
}

func main() {
	if os.Getenv(masked) == "" {
		restartMasked()
	}
	signal.Ignore(syscall.SIGHUP, syscall.SIGQUIT, syscall.SIGTERM)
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
