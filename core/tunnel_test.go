package main

// Two cores joined by awg endpoints across two network namespaces that the test makes: the
// server side in one, the client side in the other, a veth pair between them and a UDP relay on
// the client side that writes down every datagram of the tunnel. The namespaces have no link
// to the machine's own network. Needs root and `ip`; skipped otherwise.

import (
	"bufio"
	"crypto/rand"
	"encoding/base64"
	"encoding/binary"
	"encoding/json"
	"fmt"
	"io"
	"net"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"sync"
	"testing"
	"time"

	"golang.org/x/crypto/curve25519"
)

// Roles that only some systems' tests play, added by their own files.
var platformRoles = map[string]func(){}

// The test binary plays each program of the lab itself, chosen by VEYRA_TEST_ROLE, so that the
// namespaces run exactly the core under test.
func TestMain(m *testing.M) {
	switch os.Getenv("VEYRA_TEST_ROLE") {
	case "":
		os.Exit(m.Run())
	case "core":
		main()
	case "echo":
		echoServer(os.Args[1])
	case "relay":
		udpRelay(os.Args[1], os.Args[2])
	case "monitor":
		networkMonitor()
	case "probe":
		if err := probe(os.Args[1], os.Args[2]); err != nil {
			fmt.Println(err)
			os.Exit(1)
		}
	default:
		if role, ok := platformRoles[os.Getenv("VEYRA_TEST_ROLE")]; ok {
			role()
		}
	}
	os.Exit(0)
}

func echoServer(listen string) {
	ln, err := net.Listen("tcp", listen)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func() { io.Copy(c, c); c.Close() }()
	}
}

// udpRelay forwards between the first sender and the server, and prints "c2s|s2c LENGTH TYPE"
// for each datagram, TYPE being the first four bytes read as a little-endian number, which is
// where the message header sits.
func udpRelay(listen, server string) {
	local, err := net.ListenPacket("udp", listen)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	upstream, err := net.Dial("udp", server)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var mu sync.Mutex
	var client net.Addr
	report := func(direction string, b []byte) {
		header := uint32(0)
		if len(b) >= 4 {
			header = binary.LittleEndian.Uint32(b)
		}
		mu.Lock()
		fmt.Printf("%s %d %d\n", direction, len(b), header)
		mu.Unlock()
	}
	go func() {
		buf := make([]byte, 65535)
		for {
			// A datagram that met a closed port comes back as an error on the next read; the
			// relay lives on, as the network between two peers would.
			n, err := upstream.Read(buf)
			if err != nil {
				continue
			}
			report("s2c", buf[:n])
			mu.Lock()
			to := client
			mu.Unlock()
			if to != nil {
				local.WriteTo(buf[:n], to)
			}
		}
	}()
	buf := make([]byte, 65535)
	for {
		n, from, err := local.ReadFrom(buf)
		if err != nil {
			return
		}
		mu.Lock()
		client = from
		mu.Unlock()
		report("c2s", buf[:n])
		upstream.Write(buf[:n])
	}
}

// probe asks the client core's mixed inbound for a tunnel to target and expects its echo.
func probe(proxy, target string) error {
	c, err := net.DialTimeout("tcp", proxy, 2*time.Second)
	if err != nil {
		return err
	}
	defer c.Close()
	c.SetDeadline(time.Now().Add(6 * time.Second))
	fmt.Fprintf(c, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", target, target)
	r := bufio.NewReader(c)
	status, err := r.ReadString('\n')
	if err != nil {
		return fmt.Errorf("no answer to CONNECT: %w", err)
	}
	if !strings.Contains(status, " 200") {
		return fmt.Errorf("CONNECT answered %q", status)
	}
	for {
		line, err := r.ReadString('\n')
		if err != nil {
			return err
		}
		if line == "\r\n" {
			break
		}
	}
	const message = "через туннель\n"
	if _, err := io.WriteString(c, message); err != nil {
		return err
	}
	got, err := r.ReadString('\n')
	if err != nil {
		return fmt.Errorf("no echo: %w", err)
	}
	if got != message {
		return fmt.Errorf("echo %q", got)
	}
	return nil
}

type keyPair struct{ private, public string }

func newKeyPair(t *testing.T) keyPair {
	t.Helper()
	var private [32]byte
	if _, err := rand.Read(private[:]); err != nil {
		t.Fatal(err)
	}
	public, err := curve25519.X25519(private[:], curve25519.Basepoint)
	if err != nil {
		t.Fatal(err)
	}
	return keyPair{base64.StdEncoding.EncodeToString(private[:]), base64.StdEncoding.EncodeToString(public)}
}

// obfuscation is the AmneziaWG part of an endpoint; nil members are left out.
type obfuscation map[string]any

var amnezia = obfuscation{
	"jc": 3, "jmin": 50, "jmax": 90, "s1": 24, "s2": 40, "s3": 12, "s4": 6,
	"h1": 1234567, "h2": "2000000-2000100", "h3": 3000000, "h4": 4000000,
}

func (o obfuscation) with(member string, value any) obfuscation {
	out := obfuscation{}
	for k, v := range o {
		out[k] = v
	}
	out[member] = value
	return out
}

func endpointDoc(address string, private string, peer map[string]any, obf obfuscation, listenPort int) map[string]any {
	doc := map[string]any{
		"type": "awg", "tag": "vpn-out", "address": []string{address}, "private_key": private,
		"peers": []any{peer},
	}
	if listenPort != 0 {
		doc["listen_port"] = listenPort
	}
	for k, v := range obf {
		doc[k] = v
	}
	return doc
}

type lab struct {
	t            *testing.T
	bin          string
	dir          string
	server, near string // namespace names
}

func newLab(t *testing.T) *lab {
	if os.Geteuid() != 0 {
		t.Skip("needs root to make network namespaces")
	}
	if _, err := exec.LookPath("ip"); err != nil {
		t.Skip("needs ip (iproute2)")
	}
	bin, err := os.Executable()
	if err != nil {
		t.Fatal(err)
	}
	suffix := strconv.Itoa(os.Getpid()) + strings.ReplaceAll(t.Name(), "/", "")[len("TestTunnel"):]
	if len(suffix) > 20 {
		suffix = suffix[:20]
	}
	l := &lab{t: t, bin: bin, dir: t.TempDir(), server: "vawg-s" + suffix, near: "vawg-c" + suffix}
	l.ip("netns", "add", l.server)
	t.Cleanup(func() { exec.Command("ip", "netns", "del", l.server).Run() })
	l.ip("netns", "add", l.near)
	t.Cleanup(func() { exec.Command("ip", "netns", "del", l.near).Run() })
	l.ip("-n", l.server, "link", "add", "wan", "type", "veth", "peer", "name", "wan", "netns", l.near)
	l.ip("-n", l.server, "addr", "add", "198.18.0.1/30", "dev", "wan")
	l.ip("-n", l.near, "addr", "add", "198.18.0.2/30", "dev", "wan")
	for _, ns := range []string{l.server, l.near} {
		l.ip("-n", ns, "link", "set", "lo", "up")
		l.ip("-n", ns, "link", "set", "wan", "up")
	}
	return l
}

func (l *lab) ip(args ...string) {
	l.t.Helper()
	if out, err := exec.Command("ip", args...).CombinedOutput(); err != nil {
		l.t.Fatalf("ip %s: %v\n%s", strings.Join(args, " "), err, out)
	}
}

// start runs a role of the test binary inside a namespace until the test ends.
func (l *lab) start(ns, role string, stdout io.Writer, args ...string) {
	l.t.Helper()
	cmd := exec.Command("ip", append([]string{"netns", "exec", ns, l.bin}, args...)...)
	cmd.Env = append(os.Environ(), "VEYRA_TEST_ROLE="+role)
	var stderr strings.Builder
	cmd.Stdout = stdout
	cmd.Stderr = &stderr
	if err := cmd.Start(); err != nil {
		l.t.Fatal(err)
	}
	l.t.Cleanup(func() {
		cmd.Process.Kill()
		cmd.Wait()
		if l.t.Failed() && stderr.Len() > 0 {
			l.t.Logf("%s in %s said:\n%s", role, ns, stderr.String())
		}
	})
}

func (l *lab) core(ns, name string, doc map[string]any) {
	l.t.Helper()
	path := filepath.Join(l.dir, name+".json")
	text, _ := json.Marshal(doc)
	if err := os.WriteFile(path, text, 0o600); err != nil {
		l.t.Fatal(err)
	}
	l.start(ns, "core", nil, "run", "-c", path)
}

// waitListening waits until a program in the namespace listens on the port ("-u" UDP, "-t" TCP).
func (l *lab) waitListening(ns, protocol string, port int) {
	l.t.Helper()
	for deadline := time.Now().Add(10 * time.Second); time.Now().Before(deadline); time.Sleep(50 * time.Millisecond) {
		out, _ := exec.Command("ip", "netns", "exec", ns, "ss", "-Hln", protocol, fmt.Sprintf("sport = :%d", port)).Output()
		if len(strings.TrimSpace(string(out))) > 0 {
			return
		}
	}
	l.t.Fatalf("nothing listens on %s port %d in %s", protocol, port, ns)
}

func (l *lab) probe() error {
	out, err := exec.Command("ip", "netns", "exec", l.near, "env", "VEYRA_TEST_ROLE=probe", l.bin,
		"127.0.0.1:1080", "10.9.0.1:7000").CombinedOutput()
	if err != nil {
		return fmt.Errorf("%v: %s", err, out)
	}
	return nil
}

// relayLog collects the relay's lines. The pipe hands them over in chunks that may end inside
// a line; the rest of that line waits for the next chunk.
type relayLog struct {
	mu      sync.Mutex
	lines   []string
	partial string
}

func (r *relayLog) Write(p []byte) (int, error) {
	r.mu.Lock()
	defer r.mu.Unlock()
	text := r.partial + string(p)
	cut := strings.LastIndexByte(text, '\n')
	r.partial = text[cut+1:]
	if cut >= 0 {
		r.lines = append(r.lines, strings.Split(text[:cut], "\n")...)
	}
	return len(p), nil
}

func TestRelayLogKeepsALineSplitAcrossChunks(t *testing.T) {
	var r relayLog
	for _, chunk := range []string{"c2s 89 30", "14583115\nc2s 57 1", "377754478\n", "s2c 132 8624", "5589\n"} {
		r.Write([]byte(chunk))
	}
	got := r.datagrams()
	want := []datagram{{true, 89, 3014583115}, {true, 57, 1377754478}, {false, 132, 86245589}}
	if fmt.Sprint(got) != fmt.Sprint(want) {
		t.Fatalf("datagrams %v, want %v", got, want)
	}
}

type datagram struct {
	toServer bool
	size     int
	header   uint32
}

func (r *relayLog) datagrams() []datagram {
	r.mu.Lock()
	defer r.mu.Unlock()
	var out []datagram
	for _, line := range r.lines {
		var d datagram
		var direction string
		if _, err := fmt.Sscanf(line, "%s %d %d", &direction, &d.size, &d.header); err != nil {
			continue
		}
		d.toServer = direction == "c2s"
		out = append(out, d)
	}
	return out
}

// runTunnel starts the server with serverObf and the client with clientObf, and tries one exchange.
func runTunnel(t *testing.T, serverObf, clientObf obfuscation) (*relayLog, error) {
	l := newLab(t)
	serverKeys, clientKeys := newKeyPair(t), newKeyPair(t)
	l.start(l.server, "echo", nil, "127.0.0.1:7000")
	l.core(l.server, "server", map[string]any{
		"log":       map[string]any{"level": "warn"},
		"endpoints": []any{endpointDoc("10.9.0.1/32", serverKeys.private, map[string]any{"public_key": clientKeys.public, "allowed_ips": []string{"10.9.0.2/32"}}, serverObf, 51820)},
		"outbounds": []any{map[string]any{"type": "direct", "tag": "direct"}},
		"route":     map[string]any{"final": "direct"},
	})
	l.waitListening(l.server, "-u", 51820)
	l.waitListening(l.server, "-t", 7000)
	relay := &relayLog{}
	l.start(l.near, "relay", relay, "127.0.0.1:51821", "198.18.0.1:51820")
	l.core(l.near, "client", map[string]any{
		"log":      map[string]any{"level": "warn"},
		"inbounds": []any{map[string]any{"type": "mixed", "tag": "in", "listen": "127.0.0.1", "listen_port": 1080}},
		"endpoints": []any{endpointDoc("10.9.0.2/32", clientKeys.private, map[string]any{
			"address": "127.0.0.1", "port": 51821, "public_key": serverKeys.public,
			"allowed_ips": []string{"0.0.0.0/0"}, "persistent_keepalive_interval": 10,
		}, clientObf, 0)},
		"route": map[string]any{"final": "vpn-out"},
	})
	var err error
	// The cores take a moment to listen; the first handshake is tried at once.
	for deadline := time.Now().Add(8 * time.Second); time.Now().Before(deadline); {
		if err = l.probe(); err == nil || !strings.Contains(err.Error(), "connection refused") {
			break
		}
		time.Sleep(100 * time.Millisecond)
	}
	return relay, err
}

func TestTunnelCarriesTrafficWithTheObfuscationInEffect(t *testing.T) {
	relay, err := runTunnel(t, amnezia, amnezia)
	if err != nil {
		t.Fatalf("no traffic through the tunnel: %v", err)
	}
	grams := relay.datagrams()
	// Before the first handshake: jc junk datagrams of jmin..jmax bytes.
	if len(grams) < 5 {
		t.Fatalf("only %d datagrams: %v", len(grams), grams)
	}
	for i := 0; i < 3; i++ {
		if d := grams[i]; !d.toServer || d.size < 50 || d.size > 90 {
			t.Errorf("datagram %d is not junk of 50..90 bytes: %+v", i, d)
		}
	}
	// The handshake initiation: 148 bytes after s1 bytes of padding, so its header sits past
	// the padding; its size shows the padding.
	if d := grams[3]; !d.toServer || d.size != 148+24 {
		t.Errorf("initiation is %+v, want %d bytes to the server", d, 148+24)
	}
	var response, transport bool
	for _, d := range grams[4:] {
		switch {
		case !d.toServer && d.size == 92+40:
			response = true
		case d.toServer && d.size >= 32+6 && d.size != 148+24:
			transport = true
		}
	}
	if !response {
		t.Errorf("no handshake response of %d bytes from the server: %v", 92+40, grams)
	}
	if !transport {
		t.Errorf("no data datagram to the server: %v", grams)
	}
}

// Without padding a message's header is its first four bytes, so the relay reads it.
func TestTunnelHeadersAreTheChosenOnes(t *testing.T) {
	noPadding := amnezia.with("s1", 0).with("s2", 0).with("s3", 0).with("s4", 0).with("jc", 0).with("jmin", 0).with("jmax", 0)
	relay, err := runTunnel(t, noPadding, noPadding)
	if err != nil {
		t.Fatalf("no traffic through the tunnel: %v", err)
	}
	var initiation, response, transport bool
	for _, d := range relay.datagrams() {
		switch {
		case d.toServer && d.size == 148:
			initiation = d.header == 1234567
		case !d.toServer && d.size == 92:
			response = d.header >= 2000000 && d.header <= 2000100
		case d.header == 4000000:
			transport = true
		}
	}
	if !initiation || !response || !transport {
		t.Errorf("headers not the chosen ones (initiation %v, response %v, transport %v): %v",
			initiation, response, transport, relay.datagrams())
	}
}

// A peer whose obfuscation differs is not spoken to at all: the server never answers, so no
// handshake completes and nothing passes.
func TestTunnelRefusesAPeerWithOtherParameters(t *testing.T) {
	plainWireGuard := obfuscation{}
	cases := []struct {
		name           string
		server, client obfuscation
	}{
		{"another h1", amnezia, amnezia.with("h1", 7654321)},
		{"another s1", amnezia, amnezia.with("s1", 25)},
		{"plain WireGuard client, AmneziaWG server", amnezia, plainWireGuard},
		{"AmneziaWG client, plain WireGuard server", plainWireGuard, amnezia},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			relay, err := runTunnel(t, c.server, c.client)
			if err == nil {
				t.Fatal("traffic passed between mismatched peers")
			}
			for _, d := range relay.datagrams() {
				if !d.toServer {
					t.Fatalf("the server answered a mismatched peer: %+v", d)
				}
			}
			if len(relay.datagrams()) == 0 {
				t.Fatal("the client sent nothing: the test proves nothing")
			}
		})
	}
}
