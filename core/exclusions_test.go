package main

import (
	"fmt"
	"strings"
	"testing"

	"github.com/sagernet/sing-box/option"
)

// optionsOf decodes a configuration as the core reads it.
func optionsOf(t *testing.T, doc map[string]any) option.Options {
	t.Helper()
	options, err := readOptions(newContext(), writeConfig(t, doc))
	if err != nil {
		t.Fatal(err)
	}
	return options
}

// Which inbounds the core takes the exclusions of, and what it then puts up: a throw route
// shorter than a route the inbound adds of its own would lose to it, so such an inbound, and
// one whose sets cannot be read whole here, keep the core's stock routes.
func TestExclusionsAreTakenOnlyWhereThrowRoutesMeanTheSame(t *testing.T) {
	inline := func(rules ...map[string]any) map[string]any {
		return map[string]any{"type": "inline", "tag": "ru", "rules": rules}
	}
	doc := func(tun map[string]any, sets ...map[string]any) map[string]any {
		in := map[string]any{"type": "tun", "tag": "tun-in", "address": []string{"172.19.0.1/30", "fdfe::1/126"},
			"auto_route": true}
		for k, v := range tun {
			in[k] = v
		}
		d := map[string]any{"inbounds": []any{in}}
		if len(sets) > 0 {
			d["route"] = map[string]any{"rule_set": sets}
		}
		return d
	}
	ruSet := inline(map[string]any{"ip_cidr": []string{"203.0.113.0/25", "203.0.113.128/25", "2001:db8:1::/48"}})
	cases := []struct {
		name  string
		doc   map[string]any
		table int
		want  string // the throw routes' prefixes, or "" when the inbound is left alone
	}{
		{"list and set, joined where they touch",
			doc(map[string]any{"route_exclude_address": []string{"10.0.0.0/8", "198.51.100.7/32"},
				"route_exclude_address_set": []string{"ru"}}, ruSet),
			2022, "10.0.0.0/8 198.51.100.7/32 203.0.113.0/24 2001:db8:1::/48"},
		{"overlapping ranges become the fewest prefixes",
			doc(map[string]any{"route_exclude_address": []string{"192.0.2.0/24", "192.0.2.128/26", "192.0.3.0/24"}}),
			2022, "192.0.2.0/23"},
		{"an IPv4-only interface routes no IPv6",
			doc(map[string]any{"address": []string{"172.19.0.1/30"}, "route_exclude_address_set": []string{"ru"}}, ruSet),
			2022, "203.0.113.0/24"},
		{"a table of its own", doc(map[string]any{"iproute2_table_index": 3100, "route_exclude_address": []string{"10.0.0.0/8"}}),
			3100, "10.0.0.0/8"},
		{"destinations of its own to route",
			doc(map[string]any{"route_address": []string{"0.0.0.0/1"}, "route_exclude_address": []string{"10.0.0.0/8"}}), 0, ""},
		{"the redirect mode", doc(map[string]any{"auto_redirect": true, "route_exclude_address": []string{"10.0.0.0/8"}}), 0, ""},
		{"no automatic routing", doc(map[string]any{"auto_route": false, "route_exclude_address": []string{"10.0.0.0/8"}}), 0, ""},
		{"nothing excluded", doc(nil), 0, ""},
		{"a set no rule set has", doc(map[string]any{"route_exclude_address_set": []string{"ru"}}), 0, ""},
		{"a remote set", doc(map[string]any{"route_exclude_address_set": []string{"ru"}},
			map[string]any{"type": "remote", "tag": "ru", "url": "https://example.invalid/ru.srs"}), 0, ""},
		{"a set with a rule that names more than addresses",
			doc(map[string]any{"route_exclude_address_set": []string{"ru"}},
				inline(map[string]any{"ip_cidr": []string{"203.0.113.0/24"}}, map[string]any{"domain_suffix": []string{"ru"}})), 0, ""},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			options := optionsOf(t, c.doc)
			before := fmt.Sprintf("%+v", *options.Inbounds[0].Options.(*option.TunInboundOptions))
			taken := takeExclusions(&options)
			tunOptions := options.Inbounds[0].Options.(*option.TunInboundOptions)
			if c.want == "" {
				if len(taken) != 0 {
					t.Fatalf("took %+v", taken)
				}
				if after := fmt.Sprintf("%+v", *tunOptions); after != before {
					t.Fatalf("the inbound changed:\n%s\n%s", before, after)
				}
				return
			}
			if len(taken) != 1 || taken[0].table != c.table {
				t.Fatalf("took %+v, want table %d", taken, c.table)
			}
			var got []string
			for _, p := range taken[0].prefixes {
				got = append(got, p.String())
			}
			if strings.Join(got, " ") != c.want {
				t.Errorf("throw routes %v, want %s", got, c.want)
			}
			if len(tunOptions.RouteExcludeAddress)+len(tunOptions.RouteExcludeAddressSet) != 0 {
				t.Errorf("the inbound still excludes %v %v", tunOptions.RouteExcludeAddress, tunOptions.RouteExcludeAddressSet)
			}
		})
	}
}
