package main

import (
	"encoding/json"
	"os"
	"os/exec"
	"path/filepath"
	"slices"
	"strconv"
	"strings"
	"testing"
)

// Policy rules a killed core leaves are removed by priority; what must never happen is a rule
// outside the band the configuration claims being removed with them.
func TestTidyRemovesOnlyTheRulesOfTheConfiguredBand(t *testing.T) {
	tunInbound := func(members map[string]any) map[string]any {
		in := map[string]any{"type": "tun", "tag": "tun-in", "address": []string{"172.19.0.1/30"}}
		for k, v := range members {
			in[k] = v
		}
		return map[string]any{"inbounds": []any{in}}
	}
	// Each rule is "family priority"; the namespace starts with only the kernel's defaults.
	planted := []string{"4 8999", "4 9000", "4 9005", "4 9010", "4 9011", "6 9001", "6 9010", "4 7000", "4 7010", "6 7004"}
	cases := []struct {
		name string
		doc  map[string]any
		left []string
	}{
		{"automatic routing, default band", tunInbound(map[string]any{"auto_route": true}),
			[]string{"4 8999", "4 9011", "4 7000", "4 7010", "6 7004"}},
		{"automatic routing, band of its own", tunInbound(map[string]any{"auto_route": true, "iproute2_rule_index": 7000}),
			[]string{"4 8999", "4 9000", "4 9005", "4 9010", "4 9011", "6 9001", "6 9010"}},
		{"no automatic routing", tunInbound(nil), planted},
		{"no TUN inbound", map[string]any{}, planted},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			ns := newNamespace(t)
			for _, r := range planted {
				family, priority, _ := strings.Cut(r, " ")
				command(t, "ip", "-"+family, "-n", ns, "rule", "add", "priority", priority, "lookup", "2022")
			}
			tidyIn(t, ns, c.doc)
			if got := plantedRules(t, ns); strings.Join(got, ",") != strings.Join(sorted(c.left), ",") {
				t.Errorf("rules left %v, want %v", got, sorted(c.left))
			}
		})
	}
}

func TestTidyRefusesAConfigurationItCannotRead(t *testing.T) {
	path := filepath.Join(t.TempDir(), "config.json")
	if err := os.WriteFile(path, []byte(`{"inbounds":[{"type":"tun","auto_route":"yes"}]}`), 0o600); err != nil {
		t.Fatal(err)
	}
	bin, _ := os.Executable()
	cmd := exec.Command(bin, "tidy", "-c", path)
	cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
	out, err := cmd.CombinedOutput()
	if err == nil || !strings.Contains(string(out), "decode config") {
		t.Fatalf("want a refusal naming the configuration, got %v: %s", err, out)
	}
}

// writeConfig writes doc as a configuration of the test's own and answers its path.
func writeConfig(t *testing.T, doc map[string]any) string {
	t.Helper()
	path := filepath.Join(t.TempDir(), "config.json")
	text, _ := json.Marshal(doc)
	if err := os.WriteFile(path, text, 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

// tidyIn runs the core's tidy with the configuration doc inside the namespace.
func tidyIn(t *testing.T, ns string, doc map[string]any) {
	t.Helper()
	bin, _ := os.Executable()
	cmd := exec.Command("ip", "netns", "exec", ns, bin, "tidy", "-c", writeConfig(t, doc))
	cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
	if out, err := cmd.CombinedOutput(); err != nil {
		t.Fatalf("tidy: %v\n%s", err, out)
	}
}

func newNamespace(t *testing.T) string {
	t.Helper()
	if os.Geteuid() != 0 {
		t.Skip("needs root to make network namespaces")
	}
	if _, err := exec.LookPath("ip"); err != nil {
		t.Skip("needs ip (iproute2)")
	}
	ns := "vtidy-" + strconv.Itoa(os.Getpid())
	command(t, "ip", "netns", "add", ns)
	t.Cleanup(func() { exec.Command("ip", "netns", "del", ns).Run() })
	return ns
}

func command(t *testing.T, name string, args ...string) string {
	t.Helper()
	out, err := exec.Command(name, args...).CombinedOutput()
	if err != nil {
		t.Fatalf("%s %s: %v\n%s", name, strings.Join(args, " "), err, out)
	}
	return string(out)
}

// plantedRules lists the namespace's rules as "family priority", leaving out the kernel's own.
func plantedRules(t *testing.T, ns string) []string {
	var rules []string
	for _, family := range []string{"4", "6"} {
		for _, line := range strings.Split(command(t, "ip", "-"+family, "-n", ns, "rule", "show"), "\n") {
			priority, _, ok := strings.Cut(line, ":")
			if !ok || priority == "0" || priority == "32766" || priority == "32767" {
				continue
			}
			rules = append(rules, family+" "+priority)
		}
	}
	return sorted(rules)
}

func sorted(s []string) []string {
	out := append([]string(nil), s...)
	slices.Sort(out)
	return out
}
