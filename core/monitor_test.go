package main

import (
	"bufio"
	"fmt"
	"os"
	"os/exec"
	"path/filepath"
	"strings"
	"sync"
	"testing"
	"time"

	tun "github.com/sagernet/sing-tun"
	"github.com/sagernet/sing/common/logger"
)

// The core's network-change monitor after a burst of route changes far larger than its
// socket can queue (a TUN installing the rule set's excluded routes makes such a burst):
// once the burst has been told, a quiet network must raise no more updates, and a later
// change must still be heard. A monitor that lost its subscription in the burst either
// hears nothing more or wakes without pause.
func TestNetworkMonitorOutlastsARouteBurst(t *testing.T) {
	ns := newNamespace(t)
	command(t, "ip", "-n", ns, "link", "set", "lo", "up")

	bin, _ := os.Executable()
	cmd := exec.Command("ip", "netns", "exec", ns, bin)
	cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=monitor")
	out, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	cmd.Stderr = os.Stderr
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	t.Cleanup(func() { cmd.Process.Kill(); cmd.Wait() })

	var (
		mu      sync.Mutex
		updates []time.Time
	)
	listening := make(chan struct{})
	go func() {
		lines := bufio.NewScanner(out)
		for lines.Scan() {
			switch lines.Text() {
			case "listening":
				close(listening)
			case "update":
				mu.Lock()
				updates = append(updates, time.Now())
				mu.Unlock()
			}
		}
	}()
	select {
	case <-listening:
	case <-time.After(10 * time.Second):
		t.Fatal("the monitor did not start")
	}
	since := func(at time.Time) int {
		mu.Lock()
		defer mu.Unlock()
		n := 0
		for _, u := range updates {
			if u.After(at) {
				n++
			}
		}
		return n
	}

	var batch strings.Builder
	for i := 0; i < 60000; i++ {
		fmt.Fprintf(&batch, "route add 10.%d.%d.0/24 dev lo table 300\n", i/256, i%256)
	}
	path := filepath.Join(t.TempDir(), "routes")
	if err := os.WriteFile(path, []byte(batch.String()), 0o600); err != nil {
		t.Fatal(err)
	}
	burst := time.Now()
	command(t, "ip", "-n", ns, "-batch", path)
	if !eventually(5*time.Second, func() bool { return since(burst) > 0 }) {
		t.Fatal("the burst raised no update")
	}

	// The burst's last update comes at most a second after its notifications end.
	time.Sleep(2500 * time.Millisecond)
	quiet := time.Now()
	time.Sleep(3 * time.Second)
	if n := since(quiet); n != 0 {
		t.Errorf("%d updates in 3 s of a quiet network after the burst", n)
	}

	change := time.Now()
	command(t, "ip", "-n", ns, "route", "add", "192.0.2.0/24", "dev", "lo", "table", "300")
	if !eventually(5*time.Second, func() bool { return since(change) > 0 }) {
		t.Error("a route added after the burst raised no update")
	}
}

func eventually(limit time.Duration, ok func() bool) bool {
	for end := time.Now().Add(limit); time.Now().Before(end); time.Sleep(50 * time.Millisecond) {
		if ok() {
			return true
		}
	}
	return ok()
}

// The monitor as the core runs it, reporting each update it passes on as a line.
func networkMonitor() {
	m, err := tun.NewNetworkUpdateMonitor(logger.NOP())
	if err == nil {
		m.RegisterCallback(func() { fmt.Println("update") })
		err = m.Start()
	}
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	fmt.Println("listening")
	select {}
}
