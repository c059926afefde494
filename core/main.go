// Command sing-box is Veyra's build of the sing-box core: the stock protocols the client's
// configurations use, plus the "awg" endpoint (AmneziaWG). The host starts it as
// `sing-box run -c FILE`, as `sing-box tidy -c FILE` after a run that did not stop by
// itself, and as `sing-box block up|down` around a tunnel being re-established; `check` and
// `version` serve set-up, packaging and tests.
package main

import (
	"context"
	"errors"
	"fmt"
	"os"
	"os/signal"
	"runtime"
	"runtime/debug"
	"strings"
	"syscall"
	"time"

	box "github.com/sagernet/sing-box"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json"
)

const usage = `usage:
  sing-box run -c FILE     run the core with the configuration in FILE
  sing-box check -c FILE   load FILE and build every part of it without starting
  sing-box tidy -c FILE    remove what a run of FILE that was killed left in the system
  sing-box block up [-c FILE]
                           refuse every packet that would leave outside the tunnel of FILE
                           (without FILE: everything but loopback), replacing a block up
  sing-box block down      lift the block
  sing-box version         print the version of this build`

// Printed on its own line once every inbound, route and rule is in place: until then the host
// cannot tell a core still setting up its routes from one that carries traffic, and a
// connection opened in between would leave past the tunnel.
const startedLine = "veyra-core: started"

// How long a stop may take before the process ends anyway: the host waits for the exit,
// and a tunnel left half torn down is worse than one removed by the kernel.
const stopTimeout = 10 * time.Second

func main() {
	C.Version = singBoxVersion()
	if len(os.Args) < 2 {
		fail(errors.New(usage))
	}
	switch os.Args[1] {
	case "version":
		printVersion()
	case "check", "run", "tidy":
		command := map[string]func(string) error{"check": check, "run": run, "tidy": tidy}[os.Args[1]]
		path, err := configPath(os.Args[2:])
		if err == nil {
			err = command(path)
		}
		if err != nil {
			fail(err)
		}
	case "block":
		if err := block(os.Args[2:]); err != nil {
			fail(err)
		}
	case "help", "-h", "--help":
		fmt.Println(usage)
	default:
		fail(fmt.Errorf("unknown command %q\n%s", os.Args[1], usage))
	}
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, "FATAL", err)
	os.Exit(1)
}

func configPath(args []string) (string, error) {
	if len(args) == 2 && (args[0] == "-c" || args[0] == "--config") {
		return args[1], nil
	}
	return "", errors.New("expected -c FILE\n" + usage)
}

func readOptions(ctx context.Context, path string) (option.Options, error) {
	content, err := os.ReadFile(path)
	if err != nil {
		return option.Options{}, fmt.Errorf("read config: %w", err)
	}
	options, err := json.UnmarshalExtendedContext[option.Options](ctx, content)
	if err != nil {
		return option.Options{}, fmt.Errorf("decode config at %s: %w", path, err)
	}
	return options, nil
}

// newInstance builds every part of the configuration at path without starting any.
func newInstance(ctx context.Context, path string) (*box.Box, error) {
	options, err := readOptions(ctx, path)
	if err != nil {
		return nil, err
	}
	return box.New(box.Options{Context: ctx, Options: options})
}

func check(path string) error {
	ctx, cancel := context.WithCancel(newContext())
	defer cancel()
	instance, err := newInstance(ctx, path)
	if err != nil {
		return err
	}
	return instance.Close()
}

func run(path string) error {
	signals := make(chan os.Signal, 1)
	signal.Notify(signals, os.Interrupt, syscall.SIGTERM)
	defer signal.Stop(signals)

	ctx, cancel := context.WithCancel(newContext())
	defer cancel()
	options, err := readOptions(ctx, path)
	if err != nil {
		return err
	}
	var exclusions []exclusionRoutes
	if ownExclusions {
		exclusions = takeExclusions(&options)
	}
	instance, err := box.New(box.Options{Context: ctx, Options: options})
	if err != nil {
		return err
	}
	// Before the core's own routes: its policy rules send look-ups to the table at once.
	if err := putExclusions(exclusions); err != nil {
		removeExclusions(exclusions)
		instance.Close()
		return err
	}
	// The throw routes go while the core closes: with its interface gone they exclude nothing.
	stop := func() {
		removed := make(chan error, 1)
		go func() { removed <- removeExclusions(exclusions) }()
		closeWithin(instance)
		if err := <-removed; err != nil {
			fmt.Fprintln(os.Stderr, "ERROR", err)
		}
	}
	started := make(chan error, 1)
	go func() { started <- instance.Start() }()
	select {
	case err = <-started:
		if err != nil {
			stop()
			return fmt.Errorf("start service: %w", err)
		}
	case <-signals:
		cancel()
		stop()
		return nil
	}
	fmt.Println(startedLine)
	debug.FreeOSMemory()
	<-signals
	dropOwnInterfaces()
	cancel()
	stop()
	return nil
}

func closeWithin(instance *box.Box) {
	done := make(chan struct{})
	go func() {
		instance.Close()
		close(done)
	}()
	select {
	case <-done:
	case <-time.After(stopTimeout):
		fail(errors.New("the core did not stop in time"))
	}
}

// singBoxVersion is the sing-box release this program was linked with, as go.mod pins it.
func singBoxVersion() string {
	info, ok := debug.ReadBuildInfo()
	if ok {
		for _, dep := range info.Deps {
			if dep.Path == "github.com/sagernet/sing-box" {
				return strings.TrimPrefix(dep.Version, "v")
			}
		}
	}
	return "unknown"
}

func buildTags() string {
	if info, ok := debug.ReadBuildInfo(); ok {
		for _, s := range info.Settings {
			if s.Key == "-tags" {
				return s.Value
			}
		}
	}
	return ""
}

func printVersion() {
	fmt.Printf("sing-box version %s (Veyra build, with the awg endpoint)\n\n", C.Version)
	fmt.Printf("Environment: %s %s/%s\n", runtime.Version(), runtime.GOOS, runtime.GOARCH)
	fmt.Printf("Tags: %s\n", buildTags())
}
