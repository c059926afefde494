package awg

import (
	"context"
	"strings"
	"testing"

	"github.com/sagernet/sing/common/json"
)

const (
	keyA = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="
	keyB = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="
)

// builderDocument is an endpoint as the client's configuration builder writes it; each case
// changes one member.
func builderDocument(change func(doc map[string]any)) string {
	doc := map[string]any{
		"type": "awg", "tag": "vpn-out",
		"address":     []any{"10.8.1.5/32"},
		"private_key": keyA,
		"peers": []any{map[string]any{
			"address": "203.0.113.7", "port": 51820, "public_key": keyB, "preshared_key": keyB,
			"allowed_ips": []any{"0.0.0.0/0", "::/0"}, "persistent_keepalive_interval": 10,
		}},
		"jc": 4, "jmin": 40, "jmax": 70, "s1": 0, "s2": 100, "s3": 15, "s4": 8,
		"h1": 1234567, "h2": "100-200", "h3": 16, "h4": 4,
	}
	if change != nil {
		change(doc)
	}
	delete(doc, "type")
	delete(doc, "tag")
	out, err := json.Marshal(doc)
	if err != nil {
		panic(err)
	}
	return string(out)
}

func decode(t *testing.T, text string) (Options, error) {
	t.Helper()
	var options Options
	err := json.UnmarshalContextDisallowUnknownFields(context.Background(), []byte(text), &options)
	return options, err
}

func peer(doc map[string]any) map[string]any { return doc["peers"].([]any)[0].(map[string]any) }

func TestTheBuildersDocumentBecomesTheDevicesConfiguration(t *testing.T) {
	options, err := decode(t, builderDocument(func(doc map[string]any) { doc["mtu"] = 1280 }))
	if err != nil {
		t.Fatal(err)
	}
	if err := options.validate(); err != nil {
		t.Fatal(err)
	}
	uapi, err := options.uapi(make([]netipAddrPort, 1))
	if err != nil {
		t.Fatal(err)
	}
	want := strings.Join([]string{
		"private_key=c809f3e5317e9575c9b5ed78b638b7ce530dabe85ddab614220241801ddf0669",
		"jc=4", "jmin=40", "jmax=70",
		// A zero padding is the device's own default and is not written.
		"s2=100", "s3=15", "s4=8",
		"h1=1234567", "h2=100-200", "h3=16", "h4=4",
		"public_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038",
		"preshared_key=c53201039adba14be71f886da1d8dbe9eebded08cb111b75340078999aa9f038",
		"persistent_keepalive_interval=10",
		"allowed_ip=0.0.0.0/0", "allowed_ip=::/0",
	}, "\n") + "\n"
	if uapi != want {
		t.Errorf("configuration:\n%s\nwant:\n%s", uapi, want)
	}
	if options.MTU != 1280 {
		t.Errorf("mtu %d", options.MTU)
	}
}

func TestTheDevicesConfigurationCarriesThePeersResolvedAddress(t *testing.T) {
	options, err := decode(t, builderDocument(nil))
	if err != nil {
		t.Fatal(err)
	}
	uapi, err := options.uapi([]netipAddrPort{mustAddrPort("203.0.113.7:51820")})
	if err != nil {
		t.Fatal(err)
	}
	if !strings.Contains(uapi, "\nendpoint=203.0.113.7:51820\n") {
		t.Errorf("no endpoint line in:\n%s", uapi)
	}
}

func TestNoJunkWritesNoJunkLines(t *testing.T) {
	options, err := decode(t, builderDocument(func(doc map[string]any) { doc["jc"], doc["jmin"], doc["jmax"] = 0, 0, 0 }))
	if err != nil {
		t.Fatal(err)
	}
	uapi, err := options.uapi(make([]netipAddrPort, 1))
	if err != nil {
		t.Fatal(err)
	}
	if strings.Contains(uapi, "jc=") || strings.Contains(uapi, "jmin=") || strings.Contains(uapi, "jmax=") {
		t.Errorf("junk lines written for jc 0:\n%s", uapi)
	}
}

// Every parameter the device would refuse, or would fail on once traffic flows, is refused
// when the configuration is loaded, and the error names the member.
func TestBadParametersAreRefusedNamingTheMember(t *testing.T) {
	cases := []struct {
		name   string
		change func(doc map[string]any)
		want   string
	}{
		{"private key not base64", func(d map[string]any) { d["private_key"] = "not a key" }, "awg: private_key: not a 32-byte key"},
		{"private key too short", func(d map[string]any) { d["private_key"] = "AAAA" }, "awg: private_key: not a 32-byte key"},
		{"private key missing", func(d map[string]any) { delete(d, "private_key") }, "awg: private_key: missing"},
		{"peer public key", func(d map[string]any) { peer(d)["public_key"] = "x" }, "awg: peers[0].public_key:"},
		{"peer preshared key", func(d map[string]any) { peer(d)["preshared_key"] = "x" }, "awg: peers[0].preshared_key:"},
		{"peer without allowed addresses", func(d map[string]any) { delete(peer(d), "allowed_ips") }, "awg: peers[0].allowed_ips: missing"},
		{"peer without port", func(d map[string]any) { delete(peer(d), "port") }, "awg: peers[0].port: missing"},
		{"no peers", func(d map[string]any) { d["peers"] = []any{} }, "awg: peers: missing"},
		{"no address", func(d map[string]any) { delete(d, "address") }, "awg: address: missing"},
		{"mtu too small", func(d map[string]any) { d["mtu"] = 100 }, "awg: mtu: 100 is outside"},
		{"junk count too large", func(d map[string]any) { d["jc"] = 500 }, "awg: jc: 500 is outside 0..128"},
		{"junk without a minimum", func(d map[string]any) { d["jmin"] = 0 }, "awg: jmin: must be at least 1"},
		{"junk range backwards", func(d map[string]any) { d["jmin"], d["jmax"] = 80, 70 }, "awg: jmax: 70 is below jmin 80"},
		{"negative padding", func(d map[string]any) { d["s3"] = -1 }, "awg: s3: -1 is outside"},
		{"header not a number", func(d map[string]any) { d["h1"] = "abc" }, `awg: h1: "abc" is not a whole number`},
		{"header beyond 32 bits", func(d map[string]any) { d["h4"] = 4294967296 }, "awg: h4:"},
		{"negative header", func(d map[string]any) { d["h4"] = -4 }, "awg: h4:"},
		{"header range backwards", func(d map[string]any) { d["h2"] = "200-100" }, `awg: h2: range "200-100" runs backwards`},
		{"headers overlap", func(d map[string]any) { d["h3"] = 150 }, "awg: h3: overlaps h2"},
		{"headers equal", func(d map[string]any) { d["h4"] = 16 }, "awg: h4: overlaps h3"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			options, err := decode(t, builderDocument(c.change))
			if err == nil {
				err = options.validate()
			}
			if err == nil || !strings.Contains(err.Error(), c.want) {
				t.Errorf("error %v, want one containing %q", err, c.want)
			}
		})
	}
}

// What the JSON reader itself refuses still names the member.
func TestUnreadableMembersAreNamed(t *testing.T) {
	cases := []struct{ name, text, want string }{
		{"text for a count", builderDocument(func(d map[string]any) { d["jc"] = "four" }), "jc"},
		{"unknown member", builderDocument(func(d map[string]any) { d["j_c"] = 4 }), `unknown field "j_c"`},
		{"header as a list", builderDocument(func(d map[string]any) { d["h1"] = []any{1} }), "h1"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			_, err := decode(t, c.text)
			if err == nil || !strings.Contains(err.Error(), c.want) {
				t.Errorf("error %v, want one containing %q", err, c.want)
			}
		})
	}
}
