// Package awg is the "awg" endpoint: a WireGuard tunnel with the AmneziaWG obfuscation
// (junk packets before the handshake, padded messages, chosen message headers), carried by the
// amneziawg-go device over a user-space network stack.
package awg

import (
	"bytes"
	"encoding/base64"
	"encoding/hex"
	"encoding/json"
	"errors"
	"fmt"
	"net/netip"
	"strconv"
	"strings"

	"github.com/sagernet/sing-box/option"
	"github.com/sagernet/sing/common/json/badoption"
)

// Options is the endpoint's document, with the member names the client's configuration
// builder writes.
type Options struct {
	Address    badoption.Listable[netip.Prefix] `json:"address"`
	PrivateKey string                           `json:"private_key"`
	Peers      []PeerOptions                    `json:"peers"`
	MTU        uint32                           `json:"mtu,omitempty"`
	// A port of our own makes the endpoint answer handshakes there: the server side of a tunnel.
	ListenPort uint16 `json:"listen_port,omitempty"`

	Jc   int    `json:"jc,omitempty"`
	Jmin int    `json:"jmin,omitempty"`
	Jmax int    `json:"jmax,omitempty"`
	S1   int    `json:"s1,omitempty"`
	S2   int    `json:"s2,omitempty"`
	S3   int    `json:"s3,omitempty"`
	S4   int    `json:"s4,omitempty"`
	H1   Header `json:"h1,omitempty"`
	H2   Header `json:"h2,omitempty"`
	H3   Header `json:"h3,omitempty"`
	H4   Header `json:"h4,omitempty"`

	option.DialerOptions
}

type PeerOptions struct {
	Address                     string                           `json:"address"`
	Port                        uint16                           `json:"port"`
	PublicKey                   string                           `json:"public_key"`
	PresharedKey                string                           `json:"preshared_key,omitempty"`
	AllowedIPs                  badoption.Listable[netip.Prefix] `json:"allowed_ips"`
	PersistentKeepaliveInterval uint16                           `json:"persistent_keepalive_interval,omitempty"`
}

// Header is a message header value: one number, or a range "low-high" from which each message
// draws its own. Written as a JSON number or as text; empty means the device's default.
type Header string

func (h *Header) UnmarshalJSON(content []byte) error {
	content = bytes.TrimSpace(content)
	if len(content) > 0 && content[0] == '"' {
		var text string
		if err := json.Unmarshal(content, &text); err != nil {
			return err
		}
		*h = Header(strings.TrimSpace(text))
		return nil
	}
	var n json.Number
	if err := json.Unmarshal(content, &n); err != nil {
		return errors.New("expected a number or a text such as \"100-200\"")
	}
	*h = Header(n.String())
	return nil
}

// bounds reads a header as the device will, so that a value it would refuse is refused with
// the member's name when the configuration is loaded.
func (h Header) bounds() (low, high uint32, err error) {
	lowText, highText, isRange := strings.Cut(string(h), "-")
	if low, err = readUint32(lowText); err != nil {
		return 0, 0, err
	}
	high = low
	if isRange {
		if high, err = readUint32(highText); err != nil {
			return 0, 0, err
		}
		if high < low {
			return 0, 0, fmt.Errorf("range %q runs backwards", string(h))
		}
	}
	return low, high, nil
}

func readUint32(text string) (uint32, error) {
	n, err := strconv.ParseUint(strings.TrimSpace(text), 10, 32)
	if err != nil {
		return 0, fmt.Errorf("%q is not a whole number from 0 to 4294967295", text)
	}
	return uint32(n), nil
}

// Limits the device cannot work outside of: a junk packet or padding longer than a datagram
// can carry is never delivered.
const maxPacketSize = 65535 - 8 - 40

func memberError(member string, err error) error {
	return fmt.Errorf("awg: %s: %w", member, err)
}

// uapi checks the options and turns them into the device's configuration text. Every refusal
// names the member at fault.
func (o Options) uapi(peerEndpoints []netip.AddrPort) (string, error) {
	var b strings.Builder
	key, err := hexKey(o.PrivateKey)
	if err != nil {
		return "", memberError("private_key", err)
	}
	fmt.Fprintf(&b, "private_key=%s\n", key)
	if o.ListenPort != 0 {
		fmt.Fprintf(&b, "listen_port=%d\n", o.ListenPort)
	}
	if err := o.writeObfuscation(&b); err != nil {
		return "", err
	}
	for i, peer := range o.Peers {
		if err := peer.write(&b, i, peerEndpoints[i]); err != nil {
			return "", err
		}
	}
	return b.String(), nil
}

func (o Options) writeObfuscation(b *strings.Builder) error {
	switch {
	case o.Jc < 0 || o.Jc > 128:
		return memberError("jc", fmt.Errorf("%d is outside 0..128", o.Jc))
	case o.Jc > 0 && o.Jmin < 1:
		return memberError("jmin", fmt.Errorf("must be at least 1 when jc is %d", o.Jc))
	case o.Jc > 0 && o.Jmax < o.Jmin:
		return memberError("jmax", fmt.Errorf("%d is below jmin %d", o.Jmax, o.Jmin))
	case o.Jmax > maxPacketSize:
		return memberError("jmax", fmt.Errorf("%d is more than a datagram carries", o.Jmax))
	}
	// The device refuses a count of zero: no junk is simply none written.
	if o.Jc > 0 {
		fmt.Fprintf(b, "jc=%d\njmin=%d\njmax=%d\n", o.Jc, o.Jmin, o.Jmax)
	}
	for _, s := range []struct {
		name  string
		value int
	}{{"s1", o.S1}, {"s2", o.S2}, {"s3", o.S3}, {"s4", o.S4}} {
		if s.value < 0 || s.value > maxPacketSize-148 {
			return memberError(s.name, fmt.Errorf("%d is outside 0..%d", s.value, maxPacketSize-148))
		}
		if s.value > 0 {
			fmt.Fprintf(b, "%s=%d\n", s.name, s.value)
		}
	}
	type span struct {
		name      string
		low, high uint32
	}
	var spans []span
	for _, h := range []struct {
		name  string
		value Header
	}{{"h1", o.H1}, {"h2", o.H2}, {"h3", o.H3}, {"h4", o.H4}} {
		if h.value == "" {
			continue
		}
		low, high, err := h.value.bounds()
		if err != nil {
			return memberError(h.name, err)
		}
		for _, other := range spans {
			if low <= other.high && other.low <= high {
				return memberError(h.name, fmt.Errorf("overlaps %s: each message kind needs headers of its own", other.name))
			}
		}
		spans = append(spans, span{h.name, low, high})
		fmt.Fprintf(b, "%s=%s\n", h.name, strings.ReplaceAll(string(h.value), " ", ""))
	}
	return nil
}

func (p PeerOptions) write(b *strings.Builder, index int, endpoint netip.AddrPort) error {
	member := func(name string) string { return fmt.Sprintf("peers[%d].%s", index, name) }
	key, err := hexKey(p.PublicKey)
	if err != nil {
		return memberError(member("public_key"), err)
	}
	fmt.Fprintf(b, "public_key=%s\n", key)
	if p.PresharedKey != "" {
		psk, err := hexKey(p.PresharedKey)
		if err != nil {
			return memberError(member("preshared_key"), err)
		}
		fmt.Fprintf(b, "preshared_key=%s\n", psk)
	}
	if endpoint.IsValid() {
		fmt.Fprintf(b, "endpoint=%s\n", endpoint)
	}
	if p.PersistentKeepaliveInterval > 0 {
		fmt.Fprintf(b, "persistent_keepalive_interval=%d\n", p.PersistentKeepaliveInterval)
	}
	if len(p.AllowedIPs) == 0 {
		return memberError(member("allowed_ips"), errors.New("missing: a peer with no allowed addresses carries nothing"))
	}
	for _, prefix := range p.AllowedIPs {
		fmt.Fprintf(b, "allowed_ip=%s\n", prefix.Masked())
	}
	return nil
}

func hexKey(text string) (string, error) {
	if text == "" {
		return "", errors.New("missing")
	}
	raw, err := base64.StdEncoding.DecodeString(text)
	if err != nil || len(raw) != 32 {
		return "", errors.New("not a 32-byte key in base64")
	}
	return hex.EncodeToString(raw), nil
}

// validate refuses what would only fail once the tunnel starts, so that `check` names it.
func (o Options) validate() error {
	if len(o.Address) == 0 {
		return memberError("address", errors.New("missing"))
	}
	if len(o.Peers) == 0 {
		return memberError("peers", errors.New("missing: the tunnel needs a peer"))
	}
	if o.MTU != 0 && (o.MTU < 576 || o.MTU > 65535) {
		return memberError("mtu", fmt.Errorf("%d is outside 576..65535", o.MTU))
	}
	for i, peer := range o.Peers {
		if peer.Address == "" && o.ListenPort == 0 {
			return memberError(fmt.Sprintf("peers[%d].address", i), errors.New("missing"))
		}
		if peer.Address != "" && peer.Port == 0 {
			return memberError(fmt.Sprintf("peers[%d].port", i), errors.New("missing"))
		}
	}
	endpoints := make([]netip.AddrPort, len(o.Peers))
	_, err := o.uapi(endpoints)
	return err
}
