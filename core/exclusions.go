package main

import (
	"net/netip"

	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
	tun "github.com/sagernet/sing-tun"
	"go4.org/netipx"
)

// A TUN inbound with automatic routing keeps the destinations it excludes out of the tunnel by
// installing every other part of the address space as a route into it. For the Russian rule
// set that is some fifty thousand routes (the ranges' complement in prefixes), added one
// request at a time when the core starts: over a second of every connect and every location
// switch, nearly all of the core's start. This build routes the tunnel's table whole into the
// interface instead and puts each excluded prefix into the same table as a throw route, which
// sends the look-up on to the system's own table: the same destinations leave past the
// tunnel, with a quarter of the routes, sent to the kernel in batches.
//
// A throw route belongs to no interface, so it outlives the core's interface: the core
// removes its throw routes when it stops, and `tidy` removes those a killed core left.

// exclusionRoutes is what one inbound's throw routes take: its table and the prefixes, fewest
// per family.
type exclusionRoutes struct {
	table    int
	prefixes []netip.Prefix
}

// takeExclusions moves the excluded destinations of each TUN inbound it can serve out of
// options, for the core to install as throw routes. It leaves an inbound alone where the
// kernel's table would not mean the same: with destinations of its own to route (a throw
// route shorter than one of them would lose to it), with the redirect mode (which keeps its
// exclusions in the packet filter), or with a rule set it cannot read whole before the core
// starts (a remote one, one in source form, one whose rules name more than addresses).
func takeExclusions(options *option.Options) []exclusionRoutes {
	var out []exclusionRoutes
	for _, inbound := range options.Inbounds {
		tunOptions, ok := inbound.Options.(*option.TunInboundOptions)
		if inbound.Type != C.TypeTun || !ok || !tunOptions.AutoRoute || tunOptions.AutoRedirect {
			continue
		}
		if len(tunOptions.RouteAddress)+len(tunOptions.Inet4RouteAddress)+len(tunOptions.Inet6RouteAddress)+
			len(tunOptions.RouteAddressSet) > 0 {
			continue
		}
		prefixes := append([]netip.Prefix(nil), tunOptions.RouteExcludeAddress...)
		prefixes = append(prefixes, tunOptions.Inet4RouteExcludeAddress...)
		prefixes = append(prefixes, tunOptions.Inet6RouteExcludeAddress...)
		fromSets, whole := readRuleSets(*options, tunOptions.RouteExcludeAddressSet)
		if !whole {
			continue
		}
		prefixes = append(prefixes, fromSets...)
		if len(prefixes) == 0 {
			continue
		}
		table := int(tunOptions.IPRoute2TableIndex)
		if table == 0 {
			table = tun.DefaultIPRoute2TableIndex
		}
		four, six := hasFamilies(tunOptions)
		out = append(out, exclusionRoutes{table: table, prefixes: fewestPrefixes(prefixes, four, six)})
		tunOptions.RouteExcludeAddress = nil
		tunOptions.Inet4RouteExcludeAddress = nil
		tunOptions.Inet6RouteExcludeAddress = nil
		tunOptions.RouteExcludeAddressSet = nil
	}
	return out
}

// hasFamilies answers which address families the inbound's interface carries: the core routes
// only those into it.
func hasFamilies(tunOptions *option.TunInboundOptions) (four, six bool) {
	for _, list := range [][]netip.Prefix{tunOptions.Address, tunOptions.Inet4Address, tunOptions.Inet6Address} {
		for _, p := range list {
			if p.Addr().Is4() {
				four = true
			} else {
				six = true
			}
		}
	}
	return four, six
}

// fewestPrefixes covers exactly the union of prefixes, in as few prefixes as that takes, for
// the families asked for.
func fewestPrefixes(prefixes []netip.Prefix, four, six bool) []netip.Prefix {
	v4, v6 := mergeRanges(prefixes)
	var builder netipx.IPSetBuilder
	if four {
		for _, r := range v4 {
			builder.AddRange(netipx.IPRangeFrom(r.first, r.last))
		}
	}
	if six {
		for _, r := range v6 {
			builder.AddRange(netipx.IPRangeFrom(r.first, r.last))
		}
	}
	set, err := builder.IPSet()
	if err != nil {
		return nil
	}
	return set.Prefixes()
}
