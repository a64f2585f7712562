// relay in Go. A Go program cannot fork without exec, so the parent starts
// its two children by running itself again, told which child it is by its
// environment. Signals come to channels (os/signal): one sent before the
// goroutine that waits for it is kept there, never lost. A child's signal
// handling exists only once its runtime has started, so each child tells the
// parent it is ready through a pipe, and the parent sends it nothing before.
package main

import (
	"errors"
	"fmt"
	"os"
	"os/exec"
	"os/signal"
	"strconv"
	"syscall"
)

const role = "RELAY_CHILD" // "1" or "2" in a child, with its parent's PID

func main() {
	// Ctrl+C has no effect on any of the processes; SIG_IGN goes on to the
	// children across exec.
	signal.Ignore(syscall.SIGINT)
	if which := os.Getenv(role); which != "" {
		child(which)
	}
	parent()
}

func child(which string) {
	var parent int
	fmt.Sscanf(os.Getenv(role+"_PARENT"), "%d", &parent)
	awaited := map[string]syscall.Signal{"1": syscall.SIGUSR2, "2": syscall.SIGUSR1}[which]
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, awaited)
	// The parent may have ended before this child started: the death
	// signal asked for at the start (Pdeathsig) would never come then.
	if os.Getppid() != parent {
		os.Exit(1)
	}
	ready := os.NewFile(3, "ready")
	ready.Write([]byte{1})
	ready.Close()

	if which == "1" {
		fmt.Println("<child1> sending SIGUSR1 to parent")
		if err := syscall.Kill(parent, syscall.SIGUSR1); err != nil {
			fmt.Fprintf(os.Stderr, "send SIGUSR1 failed: %s\n", cText(err))
			os.Exit(1)
		}
		<-signals
		fmt.Println("<child1> received SIGUSR2!")
	} else {
		<-signals
		fmt.Println("<child2> received SIGUSR1. Sending SIGUSR2 to parent")
		if err := syscall.Kill(parent, syscall.SIGUSR2); err != nil {
			fmt.Fprintf(os.Stderr, "send SIGUSR2 failed: %s\n", cText(err))
			os.Exit(1)
		}
	}
	os.Exit(0)
}

type ended struct {
	name  string
	state *os.ProcessState
}

// Starts a child and returns it with the end of its ready pipe.
func start(which string) (*exec.Cmd, *os.File, error) {
	readyIn, readyOut, err := os.Pipe()
	if err != nil {
		return nil, nil, err
	}
	defer readyOut.Close()
	self, err := os.Executable()
	if err != nil {
		return nil, nil, err
	}
	cmd := exec.Command(self)
	cmd.Args = os.Args
	cmd.Env = append(os.Environ(), role+"="+which, role+"_PARENT="+strconv.Itoa(os.Getpid()))
	cmd.Stdin, cmd.Stdout, cmd.Stderr = os.Stdin, os.Stdout, os.Stderr
	cmd.ExtraFiles = []*os.File{readyOut}
	cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	if err := cmd.Start(); err != nil {
		readyIn.Close()
		return nil, nil, err
	}
	return cmd, readyIn, nil
}

func parent() {
	signals := make(chan os.Signal, 2)
	signal.Notify(signals, syscall.SIGUSR1, syscall.SIGUSR2)

	var children []*exec.Cmd
	fail := func(what string, err error) {
		for _, c := range children {
			c.Process.Kill()
		}
		fmt.Fprintf(os.Stderr, "%s: %s\n", what, cText(err))
		os.Exit(1)
	}
	child1, _, err := start("1")
	if err != nil {
		fail("fork failed", err)
	}
	children = append(children, child1)
	child2, ready2, err := start("2")
	if err != nil {
		fail("fork failed", err)
	}
	children = append(children, child2)

	ends := make(chan ended, 2)
	for name, c := range map[string]*exec.Cmd{"child1": child1, "child2": child2} {
		go func(name string, c *exec.Cmd) {
			c.Wait()
			ends <- ended{name, c.ProcessState}
		}(name, c)
	}

	for left := 2; left > 0; {
		select {
		case sig := <-signals:
			if sig == syscall.SIGUSR1 {
				fmt.Println("<parent> received SIGUSR1. Sending SIGUSR1 to child2")
				// Once child2 is ready, or has ended (and so is reported).
				ready2.Read(make([]byte, 1))
				if err := syscall.Kill(child2.Process.Pid, syscall.SIGUSR1); err != nil {
					fail("send SIGUSR1 failed", err)
				}
			} else {
				fmt.Println("<parent> received SIGUSR2. Sending SIGUSR2 to child1")
				if err := syscall.Kill(child1.Process.Pid, syscall.SIGUSR2); err != nil {
					fail("send SIGUSR2 failed", err)
				}
			}
		case end := <-ends:
			left--
			if end.state.Success() {
				continue
			}
			for _, c := range children {
				c.Process.Kill()
			}
			status := end.state.Sys().(syscall.WaitStatus)
			if status.Signaled() {
				fmt.Fprintf(os.Stderr, "<parent> %s ended by %s\n", end.name, signalName(status.Signal()))
			} else {
				fmt.Fprintf(os.Stderr, "<parent> %s ended with exit status %d\n", end.name, status.ExitStatus())
			}
			os.Exit(1)
		}
	}
	fmt.Println("Both the child processes are terminated")
}

// The error number's text as the C library's strerror gives it: Go's
// texts are the same, but begin in lower case ("fork/exec ...: resource
// temporarily unavailable" is "Resource temporarily unavailable").
func cText(err error) string {
	var errno syscall.Errno
	if !errors.As(err, &errno) {
		return err.Error()
	}
	text := errno.Error()
	if text != "" && text[0] >= 'a' && text[0] <= 'z' {
		text = string(text[0]-'a'+'A') + text[1:]
	}
	return text
}

// "SIGKILL", as the C library's sigabbrev_np names it.
func signalName(sig syscall.Signal) string {
	names := map[syscall.Signal]string{
		syscall.SIGHUP: "SIGHUP", syscall.SIGINT: "SIGINT", syscall.SIGQUIT: "SIGQUIT",
		syscall.SIGILL: "SIGILL", syscall.SIGTRAP: "SIGTRAP", syscall.SIGABRT: "SIGABRT",
		syscall.SIGBUS: "SIGBUS", syscall.SIGFPE: "SIGFPE", syscall.SIGKILL: "SIGKILL",
		syscall.SIGUSR1: "SIGUSR1", syscall.SIGSEGV: "SIGSEGV", syscall.SIGUSR2: "SIGUSR2",
		syscall.SIGPIPE: "SIGPIPE", syscall.SIGALRM: "SIGALRM", syscall.SIGTERM: "SIGTERM",
	}
	if name, ok := names[sig]; ok {
		return name
	}
	return "signal " + strconv.Itoa(int(sig))
}
