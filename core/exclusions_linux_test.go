package main

import (
	"bufio"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
	"time"
)

// The core run in a namespace of the test's own, whose only way out is a veth pair named wan:
// what the configuration excludes leaves through wan, everything else through the tunnel,
// and a stop leaves the namespace's routes and rules as they were. A throw route that an
// earlier run left for a range the configuration no longer excludes is gone once the core
// has started. Needs root, `ip` and /dev/net/tun.
func TestExcludedDestinationsLeavePastTheTunnelAndTheStopTidiesThem(t *testing.T) {
	ns := newNamespace(t)
	command(t, "ip", "-n", ns, "link", "set", "lo", "up")
	command(t, "ip", "-n", ns, "link", "add", "wan", "type", "veth", "peer", "name", "wan-peer")
	for _, args := range [][]string{
		{"link", "set", "wan", "up"}, {"link", "set", "wan-peer", "up"},
		{"address", "add", "10.77.0.2/24", "dev", "wan"},
		{"route", "add", "default", "via", "10.77.0.1"},
		{"-6", "address", "add", "fd77::2/64", "dev", "wan", "nodad"},
		{"-6", "route", "add", "default", "via", "fd77::1"},
	} {
		command(t, "ip", append([]string{"-n", ns}, args...)...)
	}
	before := namespaceState(t, ns)
	// What an earlier, killed run left: the range is no longer excluded.
	command(t, "ip", "-n", ns, "route", "add", "throw", "192.0.2.0/24", "table", "2022")

	doc := map[string]any{
		"log": map[string]any{"level": "error"},
		"inbounds": []any{map[string]any{"type": "tun", "tag": "tun-in", "interface_name": "vtest0",
			"address": []string{"172.19.0.1/30", "fdfe:dcba:9876::1/126"}, "auto_route": true, "stack": "system",
			"route_exclude_address": []string{"198.51.100.0/24"}, "route_exclude_address_set": []string{"ru"}}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route": map[string]any{"auto_detect_interface": true, "rule_set": []any{map[string]any{"type": "inline",
			"tag": "ru", "rules": []any{map[string]any{"ip_cidr": []string{"203.0.113.0/24", "2001:db8:1::/48"}}}}}},
	}
	bin, _ := os.Executable()
	core := exec.Command("ip", "netns", "exec", ns, bin, "run", "-c", writeConfig(t, doc))
	core.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
	var stderr strings.Builder
	core.Stderr = &stderr
	stdout, _ := core.StdoutPipe()
	if err := core.Start(); err != nil {
		t.Fatal(err)
	}
	ended := false
	t.Cleanup(func() {
		if !ended {
			core.Process.Kill()
			core.Wait()
		}
	})
	started := make(chan bool, 1)
	go func() {
		lines := bufio.NewScanner(stdout)
		for lines.Scan() {
			if lines.Text() == startedLine {
				started <- true
			}
		}
		started <- false
	}()
	select {
	case ok := <-started:
		if !ok {
			core.Wait()
			t.Fatalf("the core ended before it started:\n%s", stderr.String())
		}
	case <-time.After(20 * time.Second):
		t.Fatalf("the core did not start:\n%s", stderr.String())
	}

	cases := []struct {
		dest, via string
	}{
		{"198.51.100.9", "wan"},
		{"203.0.113.200", "wan"},
		{"2001:db8:1::5", "wan"},
		{"10.77.0.1", "wan"},
		{"192.0.2.9", "vtest0"},
		{"8.8.8.8", "vtest0"},
		{"2001:db8:2::1", "vtest0"},
	}
	for _, c := range cases {
		if got := routeDevice(t, ns, c.dest); got != c.via {
			t.Errorf("%s leaves through %s, want %s", c.dest, got, c.via)
		}
	}

	core.Process.Signal(syscall.SIGTERM)
	if err := core.Wait(); err != nil {
		t.Fatalf("the core's stop: %v\n%s", err, stderr.String())
	}
	ended = true
	if after := namespaceState(t, ns); after != before {
		t.Errorf("the stop left the namespace as\n%s\nwant\n%s", after, before)
	}
}

// A killed core's throw routes are removed by tidy, and only those: a table that is not the
// core's, and a route in its table of another kind, are someone else's.
func TestTidyRemovesTheThrowRoutesOfTheCoresTable(t *testing.T) {
	ns := newNamespace(t)
	command(t, "ip", "-n", ns, "link", "set", "lo", "up")
	for _, args := range [][]string{
		{"route", "add", "throw", "203.0.113.0/24", "table", "2022"},
		{"-6", "route", "add", "throw", "2001:db8:1::/48", "table", "2022"},
		{"route", "add", "throw", "198.51.100.0/24", "table", "2023"},
		{"route", "add", "unreachable", "192.0.2.0/24", "table", "2022"},
	} {
		command(t, "ip", append([]string{"-n", ns}, args...)...)
	}
	tidyIn(t, ns, map[string]any{"inbounds": []any{map[string]any{"type": "tun",
		"address": []string{"172.19.0.1/30"}, "auto_route": true}}})
	got := namespaceState(t, ns)
	for _, kept := range []string{"throw 198.51.100.0/24", "unreachable 192.0.2.0/24"} {
		if !strings.Contains(got, kept) {
			t.Errorf("tidy removed %q", kept)
		}
	}
	for _, gone := range []string{"203.0.113.0/24", "2001:db8:1::/48"} {
		if strings.Contains(got, gone) {
			t.Errorf("tidy left %q", gone)
		}
	}
}

// namespaceState is every route and policy rule of the namespace, as text to compare.
func namespaceState(t *testing.T, ns string) string {
	var parts []string
	for _, family := range []string{"-4", "-6"} {
		parts = append(parts, command(t, "ip", family, "-n", ns, "route", "show", "table", "all"))
		parts = append(parts, command(t, "ip", family, "-n", ns, "rule", "show"))
	}
	return strings.Join(parts, "")
}

// routeDevice names the interface the namespace's routing sends dest out of.
func routeDevice(t *testing.T, ns, dest string) string {
	fields := strings.Fields(command(t, "ip", "-n", ns, "route", "get", dest))
	for i := 0; i+1 < len(fields); i++ {
		if fields[i] == "dev" {
			return fields[i+1]
		}
	}
	return ""
}
