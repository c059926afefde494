package main

import (
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"net"
	"net/netip"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// The kernel refuses an interval set with overlapping ranges, and a range lost in the
// joining would be refused by the block.
func TestMergeRangesJoinsOverlapsPerFamily(t *testing.T) {
	cases := []struct {
		name     string
		prefixes []string
		v4, v6   []string
	}{
		{"one inside another", []string{"10.0.0.0/8", "10.1.0.0/16"}, []string{"10.0.0.0-10.255.255.255"}, nil},
		{"touching", []string{"10.0.0.0/24", "10.0.1.0/24", "10.0.3.0/24"},
			[]string{"10.0.0.0-10.0.1.255", "10.0.3.0-10.0.3.255"}, nil},
		{"unsorted, not masked", []string{"192.168.1.7/24", "1.2.3.4/32"},
			[]string{"1.2.3.4-1.2.3.4", "192.168.1.0-192.168.1.255"}, nil},
		{"the last address", []string{"255.255.255.255/32", "255.255.255.0/24"}, []string{"255.255.255.0-255.255.255.255"}, nil},
		{"an IPv4-mapped prefix counts as IPv4", []string{"::ffff:10.0.0.0/104", "10.0.0.0/9"},
			[]string{"10.0.0.0-10.255.255.255"}, nil},
		{"families apart", []string{"2001:db8::/32", "fd00::/8", "2001:db8:1::/48", "198.18.0.0/15"},
			[]string{"198.18.0.0-198.19.255.255"},
			[]string{"2001:db8::-2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "fd00::-fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}},
	}
	text := func(ranges []addrRange) []string {
		var out []string
		for _, r := range ranges {
			out = append(out, r.first.String()+"-"+r.last.String())
		}
		return out
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			var prefixes []netip.Prefix
			for _, p := range c.prefixes {
				prefixes = append(prefixes, netip.MustParsePrefix(p))
			}
			v4, v6 := mergeRanges(prefixes)
			if got := text(v4); strings.Join(got, ",") != strings.Join(c.v4, ",") {
				t.Errorf("IPv4 %v, want %v", got, c.v4)
			}
			if got := text(v6); strings.Join(got, ",") != strings.Join(c.v6, ",") {
				t.Errorf("IPv6 %v, want %v", got, c.v6)
			}
		})
	}
}

func init() {
	platformRoles["dial"] = func() { fmt.Println(dialOutcome(os.Args[1], os.Args[2])) }
}

const blockMark = 0x5659

// blockConfig is a configuration shaped like the client's: a TUN inbound that excludes the
// servers, a private range and a rule set; a direct rule by address and one by name.
// writeRuleSet writes a binary rule set of the given rules at path.
func writeRuleSet(t *testing.T, path string, rules ...option.DefaultHeadlessRule) {
	t.Helper()
	file, err := os.Create(path)
	if err != nil {
		t.Fatal(err)
	}
	defer file.Close()
	set := option.PlainRuleSet{}
	for _, r := range rules {
		set.Rules = append(set.Rules, option.HeadlessRule{Type: C.RuleTypeDefault, DefaultOptions: r})
	}
	if err := srs.Write(file, set, C.RuleSetVersionCurrent); err != nil {
		t.Fatal(err)
	}
}

func blockConfig(t *testing.T, dir, server string) string {
	t.Helper()
	setPath := filepath.Join(dir, "set.srs")
	writeRuleSet(t, setPath,
		option.DefaultHeadlessRule{IPCIDR: []string{"77.88.0.0/18", "2a02:6b8::/32"}},
		// Not by address alone: cannot be told without the core.
		option.DefaultHeadlessRule{IPCIDR: []string{"203.0.113.0/24"}, Port: []uint16{443}},
	)
	doc := map[string]any{
		"inbounds": []any{map[string]any{
			"type": "tun", "tag": "tun-in", "interface_name": "vtun7", "address": []string{"172.18.0.1/30"},
			"auto_route": true, "route_exclude_address": []string{server + "/32", "10.0.0.0/8"},
			"route_exclude_address_set": []string{"ru"},
		}},
		"outbounds": []any{
			map[string]any{"type": "vless", "tag": "vpn-out", "server": server, "server_port": 443, "uuid": "bf000d23-0752-40b4-affe-68f7707a9661"},
			map[string]any{"type": "direct", "tag": "direct"},
		},
		"route": map[string]any{
			"default_mark": blockMark,
			"rules": []any{
				map[string]any{"ip_cidr": []string{"100.64.0.0/10"}, "outbound": "direct"},
				map[string]any{"domain_suffix": []string{"bank.example"}, "ip_cidr": []string{"192.0.2.0/24"}, "outbound": "direct"},
			},
			"rule_set": []any{map[string]any{"type": "local", "tag": "ru", "format": "binary", "path": setPath}},
			"final":    "vpn-out",
		},
	}
	path := filepath.Join(dir, "config-"+server+".json")
	content, _ := json.Marshal(doc)
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
	return path
}

// A namespace whose only way out is a veth link with default routes: a connection that the
// block lets through waits for a neighbour that never answers, one it refuses fails at once.
func blockNamespace(t *testing.T) string {
	ns := newNamespace(t)
	for _, args := range [][]string{
		{"link", "set", "lo", "up"},
		{"link", "add", "wan", "type", "veth", "peer", "name", "far"},
		{"link", "set", "wan", "up"},
		{"link", "set", "far", "up"},
		{"addr", "add", "198.18.0.2/24", "dev", "wan"},
		{"-6", "addr", "add", "2001:db8:0:1::2/64", "dev", "wan", "nodad"},
		{"route", "add", "default", "via", "198.18.0.1"},
		{"-6", "route", "add", "default", "via", "2001:db8:0:1::1"},
		// Neighbours that never fail: a failed one would refuse connections by itself.
		{"neigh", "add", "198.18.0.1", "lladdr", "02:00:00:00:00:01", "dev", "wan", "nud", "permanent"},
		{"-6", "neigh", "add", "2001:db8:0:1::1", "lladdr", "02:00:00:00:00:01", "dev", "wan", "nud", "permanent"},
	} {
		command(t, "ip", append([]string{"-n", ns}, args...)...)
	}
	return ns
}

// dialOutcome opens a TCP connection the way an application does (with the core's mark when
// mark is not "0"); "loopback" dials a listener of its own. Answers "passes" when the
// connection is still waiting after a while, or the error.
func dialOutcome(target, mark string) string {
	if target == "loopback" {
		ln, err := net.Listen("tcp", "127.0.0.1:0")
		if err != nil {
			return err.Error()
		}
		defer ln.Close()
		target = ln.Addr().String()
	}
	value, _ := strconv.Atoi(mark)
	dialer := net.Dialer{Timeout: 400 * time.Millisecond, Control: func(_, _ string, c syscall.RawConn) error {
		if value == 0 {
			return nil
		}
		var err error
		c.Control(func(fd uintptr) { err = syscall.SetsockoptInt(int(fd), syscall.SOL_SOCKET, syscall.SO_MARK, value) })
		return err
	}}
	conn, err := dialer.DialContext(context.Background(), "tcp", target)
	if err == nil {
		conn.Close()
		return "passes"
	}
	var timeout interface{ Timeout() bool }
	if errors.As(err, &timeout) && timeout.Timeout() {
		return "passes"
	}
	return err.Error()
}

func TestBlockRefusesWhatWouldLeaveOutsideTheTunnel(t *testing.T) {
	ns := blockNamespace(t)
	bin, _ := os.Executable()
	dir := t.TempDir()
	configA := blockConfig(t, dir, "198.18.1.1")
	configB := blockConfig(t, dir, "198.18.1.2")
	coreCmd := func(args ...string) {
		t.Helper()
		cmd := exec.Command("ip", append([]string{"netns", "exec", ns, bin}, args...)...)
		cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
		if out, err := cmd.CombinedOutput(); err != nil {
			t.Fatalf("%v: %v\n%s", args, err, out)
		}
	}
	dial := func(target string, mark int) string {
		cmd := exec.Command("ip", "netns", "exec", ns, bin, target, strconv.Itoa(mark))
		cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=dial")
		out, _ := cmd.CombinedOutput()
		return strings.TrimSpace(string(out))
	}
	type probe struct {
		target string
		mark   int
		passes bool
	}
	web := probe{"198.51.100.7:80", 0, false}
	steps := []struct {
		name   string
		block  []string
		probes []probe
	}{
		{"no block", nil, []probe{{"198.51.100.7:80", 0, true}}},
		{"up for a configuration", []string{"block", "up", "-c", configA}, []probe{
			web,
			{"[2001:db8:ffff::1]:80", 0, false},
			{"loopback", 0, true},
			{"198.18.1.1:443", 0, true},          // the server
			{"10.1.2.3:80", 0, true},             // excluded from the tunnel
			{"77.88.8.8:80", 0, true},            // the rule set
			{"[2a02:6b8::1]:80", 0, true},        // the rule set, IPv6
			{"100.64.1.1:80", 0, true},           // a direct rule by address
			{"192.0.2.9:80", 0, false},           // a direct rule that also names a domain
			{"203.0.113.5:443", 0, false},        // a rule-set rule that also names a port
			{"198.51.100.7:80", blockMark, true}, // the core's own connection
			{"198.51.100.7:80", blockMark + 1, false},
		}},
		{"replaced for another server", []string{"block", "up", "-c", configB}, []probe{
			{"198.18.1.1:443", 0, false},
			{"198.18.1.2:443", 0, true},
			{"77.88.8.8:80", 0, true},
		}},
		{"up without a configuration", []string{"block", "up"}, []probe{
			web,
			{"198.18.1.2:443", 0, false},
			{"77.88.8.8:80", 0, false},
			{"198.51.100.7:80", blockMark, false},
			{"loopback", 0, true},
		}},
		{"down", []string{"block", "down"}, []probe{{"198.51.100.7:80", 0, true}, {"[2001:db8:ffff::1]:80", 0, true}}},
		{"down again", []string{"block", "down"}, []probe{{"198.51.100.7:80", 0, true}}},
	}
	for _, step := range steps {
		if step.block != nil {
			coreCmd(step.block...)
		}
		for _, p := range step.probes {
			got := dial(p.target, p.mark)
			if (got == "passes") != p.passes {
				t.Errorf("%s: %s with mark %#x: %s, want passes=%v", step.name, p.target, p.mark, got, p.passes)
			}
		}
	}
	if out := command(t, "ip", "netns", "exec", ns, "nft", "list", "tables"); strings.Contains(out, blockTable) {
		t.Errorf("the block's table is still there after down: %s", out)
	}
}

// A refused connection fails at once: an application told so moves on instead of waiting.
func TestBlockRefusesAtOnce(t *testing.T) {
	ns := blockNamespace(t)
	bin, _ := os.Executable()
	cmd := exec.Command("ip", "netns", "exec", ns, bin, "block", "up")
	cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
	if out, err := cmd.CombinedOutput(); err != nil {
		t.Fatalf("block up: %v\n%s", err, out)
	}
	for _, target := range []string{"198.51.100.7:80", "[2001:db8:ffff::1]:443"} {
		dial := exec.Command("ip", "netns", "exec", ns, bin, target, "0")
		dial.Env = append(os.Environ(), "VEYRA_TEST_ROLE=dial")
		out, _ := dial.CombinedOutput()
		if got := strings.TrimSpace(string(out)); !strings.Contains(got, "refused") {
			t.Errorf("%s: %s, want the connection refused", target, got)
		}
	}
}

func TestBlockRefusesAConfigurationItCannotRead(t *testing.T) {
	path := filepath.Join(t.TempDir(), "config.json")
	if err := os.WriteFile(path, []byte(`{"route":{"default_mark":"x"}}`), 0o600); err != nil {
		t.Fatal(err)
	}
	bin, _ := os.Executable()
	for _, args := range [][]string{{"block", "up", "-c", path}, {"block", "sideways"}, {"block"}} {
		cmd := exec.Command(bin, args...)
		cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE=core")
		if out, err := cmd.CombinedOutput(); err == nil {
			t.Errorf("%v: want a refusal, got %s", args, out)
		}
	}
}

// largeSetConfig: the client's shape with a rule set of n separate ranges, as many as the
// Russian set's, and 77.88.8.8 among them; answers the path and the set's last address.
func largeSetConfig(t *testing.T, dir string, n int) (string, string) {
	t.Helper()
	cidrs := []string{"77.88.8.8/32"}
	for i := 0; len(cidrs) < n; i++ {
		// Every other address of 60.0.0.0/8: no two touch, so none merge.
		cidrs = append(cidrs, fmt.Sprintf("60.%d.%d.%d/32", i>>15&0xff, i>>7&0xff, i<<1&0xff))
	}
	setPath := filepath.Join(dir, "large.srs")
	writeRuleSet(t, setPath, option.DefaultHeadlessRule{IPCIDR: cidrs})
	doc := map[string]any{
		"inbounds": []any{map[string]any{
			"type": "tun", "tag": "tun-in", "interface_name": "vtun7", "address": []string{"172.18.0.1/30"},
			"auto_route": true, "route_exclude_address_set": []string{"ru"},
		}},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route": map[string]any{
			"default_mark": blockMark,
			"rule_set":     []any{map[string]any{"type": "local", "tag": "ru", "format": "binary", "path": setPath}},
			"final":        "direct",
		},
	}
	path := filepath.Join(dir, "config-large.json")
	content, _ := json.Marshal(doc)
	if err := os.WriteFile(path, content, 0o600); err != nil {
		t.Fatal(err)
	}
	return path, strings.TrimSuffix(cidrs[len(cidrs)-1], "/32")
}

// A block replaced by another (each connect rebuilds it) lets through, at every moment, what
// both let through: the kernel takes the whole block in one transaction, however many
// messages its sets fill.
func TestBlockReplacedNeverRefusesWhatBothLetThrough(t *testing.T) {
	ns := blockNamespace(t)
	bin, _ := os.Executable()
	config, last := largeSetConfig(t, t.TempDir(), 20000)
	run := func(role string, args ...string) (string, error) {
		cmd := exec.Command("ip", append([]string{"netns", "exec", ns, bin}, args...)...)
		cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE="+role)
		out, err := cmd.CombinedOutput()
		return strings.TrimSpace(string(out)), err
	}
	if out, err := run("core", "block", "up", "-c", config); err != nil {
		t.Fatalf("block up: %v\n%s", err, out)
	}
	for _, target := range []string{"77.88.8.8:80", last + ":80"} {
		if got, _ := run("dial", target, "0"); got != "passes" {
			t.Errorf("%s: %s, want it let through", target, got)
		}
	}
	done := make(chan error, 1)
	go func() {
		for range 8 {
			if out, err := run("core", "block", "up", "-c", config); err != nil {
				done <- fmt.Errorf("block up again: %v\n%s", err, out)
				return
			}
		}
		done <- nil
	}()
	var refused []string
	for dials := 0; ; dials++ {
		select {
		case err := <-done:
			if err != nil {
				t.Fatal(err)
			}
			if len(refused) > 0 {
				t.Errorf("%d of %d connections refused while the block was replaced: %v", len(refused), dials, refused)
			}
			// The replaced blocks' sets are gone: only the last block's two remain.
			listing := command(t, "ip", "netns", "exec", ns, "nft", "list", "table", "inet", blockTable)
			if sets := strings.Count(listing, "\tset "); sets != 2 {
				t.Errorf("%d sets after the replacements, want 2:\n%s", sets, listing)
			}
			return
		default:
		}
		if got, _ := run("dial", "77.88.8.8:80", "0"); got != "passes" {
			refused = append(refused, got)
		}
	}
}
