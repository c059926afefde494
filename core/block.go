package main

import (
	"context"
	"encoding/json"
	"errors"
	"fmt"
	"net/netip"
	"os"
	"reflect"
	"slices"

	"github.com/sagernet/sing-box/common/srs"
	C "github.com/sagernet/sing-box/constant"
	"github.com/sagernet/sing-box/option"
)

// The block keeps the machine's traffic from leaving outside the tunnel while no core carries
// it (between two attempts, during a switch, after a core died) and while one is starting. It
// lets through only what needs no tunnel: loopback, the tunnel's own interface, the core's own
// packets (they carry the configuration's routing mark) and the destinations the
// configuration sends past the tunnel by address. Destinations sent direct by name cannot be
// kept while no core resolves them: they are refused like the rest.
type blockPlan struct {
	// The TUN interface the configuration names; empty when it names none.
	tunnel string
	// The routing mark on every socket the core opens; zero when the configuration sets none.
	mark uint32
	// Sorted, without overlaps: the kernel refuses an interval set whose ranges overlap.
	v4, v6 []addrRange
}

// addrRange is a closed range of addresses of one family.
type addrRange struct{ first, last netip.Addr }

// planBlock reads what the block lets through from the configuration at path; an empty path
// gives the block that lets through nothing but loopback (a lockdown before any connection).
func planBlock(ctx context.Context, path string) (blockPlan, error) {
	if path == "" {
		return blockPlan{}, nil
	}
	options, err := readOptions(ctx, path)
	if err != nil {
		return blockPlan{}, err
	}
	plan := blockPlan{mark: uint32(routeMark(options))}
	var prefixes []netip.Prefix
	var sets []string
	for _, inbound := range options.Inbounds {
		tunOptions, ok := inbound.Options.(*option.TunInboundOptions)
		if inbound.Type != C.TypeTun || !ok {
			continue
		}
		if plan.tunnel == "" {
			plan.tunnel = tunOptions.InterfaceName
		}
		prefixes = append(prefixes, tunOptions.RouteExcludeAddress...)
		prefixes = append(prefixes, tunOptions.Inet4RouteExcludeAddress...)
		prefixes = append(prefixes, tunOptions.Inet6RouteExcludeAddress...)
		sets = append(sets, tunOptions.RouteExcludeAddressSet...)
	}
	ruleCIDRs, ruleSets := directByAddress(options)
	sets = append(sets, ruleSets...)
	for _, text := range ruleCIDRs {
		if p, err := parsePrefix(text); err == nil {
			prefixes = append(prefixes, p)
		}
	}
	fromSets, err := ruleSetPrefixes(options, sets)
	if err != nil {
		return blockPlan{}, err
	}
	prefixes = append(prefixes, fromSets...)
	servers, err := serverAddresses(path)
	if err != nil {
		return blockPlan{}, err
	}
	for _, a := range servers {
		prefixes = append(prefixes, netip.PrefixFrom(a, a.BitLen()))
	}
	plan.v4, plan.v6 = mergeRanges(prefixes)
	return plan, nil
}

func routeMark(options option.Options) option.FwMark {
	if options.Route == nil {
		return 0
	}
	return options.Route.DefaultMark
}

// directByAddress answers the address ranges and rule sets of the route rules that send a
// destination direct on its address alone; a rule with any other condition (a domain, a
// port, a process) cannot be told apart without the core, and stays out.
func directByAddress(options option.Options) (cidrs, sets []string) {
	if options.Route == nil {
		return nil, nil
	}
	direct := map[string]bool{}
	for _, outbound := range options.Outbounds {
		if outbound.Type == C.TypeDirect {
			direct[outbound.Tag] = true
		}
	}
	for _, rule := range options.Route.Rules {
		if rule.Type != "" && rule.Type != C.RuleTypeDefault {
			continue
		}
		r := rule.DefaultOptions
		if r.Action != "" && r.Action != C.RuleActionTypeRoute || !direct[r.RouteOptions.Outbound] || r.Invert {
			continue
		}
		rest := r.RawDefaultRule
		rest.IPCIDR, rest.RuleSet = nil, nil
		if !reflect.ValueOf(rest).IsZero() || len(r.IPCIDR)+len(r.RuleSet) == 0 {
			continue
		}
		cidrs = append(cidrs, r.IPCIDR...)
		sets = append(sets, r.RuleSet...)
	}
	return cidrs, sets
}

// ruleSetPrefixes reads the address ranges of the named local rule sets. Only rules made of
// address ranges alone count, for the same reason as in directByAddress.
func ruleSetPrefixes(options option.Options, tags []string) ([]netip.Prefix, error) {
	out, _, err := ruleSetRanges(options, tags)
	return out, err
}

// readRuleSets reads the named rule sets for a purpose that needs all of them: whole is false
// when one of them cannot be read here, or has a rule that names more than addresses.
func readRuleSets(options option.Options, tags []string) (prefixes []netip.Prefix, whole bool) {
	prefixes, skipped, err := ruleSetRanges(options, tags)
	return prefixes, err == nil && !skipped
}

// ruleSetRanges reads the address ranges of the named rule sets; skipped tells that a set or
// a rule was left out (a set the core reads itself, a rule with other conditions, a tag no set
// has).
func ruleSetRanges(options option.Options, tags []string) (out []netip.Prefix, skipped bool, err error) {
	if len(tags) == 0 {
		return nil, false, nil
	}
	if options.Route == nil {
		return nil, true, nil
	}
	found := 0
	for _, set := range options.Route.RuleSet {
		if !slices.Contains(tags, set.Tag) {
			continue
		}
		found++
		var rules []option.HeadlessRule
		switch {
		case set.Type == C.RuleSetTypeInline:
			rules = set.InlineOptions.Rules
		case set.Type == C.RuleSetTypeLocal && set.Format == C.RuleSetFormatBinary:
			file, err := os.Open(set.LocalOptions.Path)
			if err != nil {
				return nil, true, fmt.Errorf("rule set %s: %w", set.Tag, err)
			}
			compat, err := srs.Read(file, false)
			file.Close()
			if err != nil {
				return nil, true, fmt.Errorf("rule set %s: %w", set.Tag, err)
			}
			plain, err := compat.Upgrade()
			if err != nil {
				return nil, true, fmt.Errorf("rule set %s: %w", set.Tag, err)
			}
			rules = plain.Rules
		default:
			// A remote set, or one in source form: the core fetches or parses it itself.
			skipped = true
			continue
		}
		for _, rule := range rules {
			if rule.Type != "" && rule.Type != C.RuleTypeDefault || rule.DefaultOptions.Invert {
				skipped = true
				continue
			}
			rest := rule.DefaultOptions
			rest.IPCIDR, rest.IPSet = nil, nil
			if !reflect.ValueOf(rest).IsZero() {
				skipped = true
				continue
			}
			// A binary set comes as a decoded address set; a written one as text.
			if set := rule.DefaultOptions.IPSet; set != nil {
				out = append(out, set.Prefixes()...)
			}
			for _, text := range rule.DefaultOptions.IPCIDR {
				if p, err := parsePrefix(text); err == nil {
					out = append(out, p)
				} else {
					skipped = true
				}
			}
		}
	}
	if found < len(tags) {
		skipped = true
	}
	return out, skipped, nil
}

// serverAddresses answers the servers named by address in the outbounds and endpoints: the
// core reaches them past the tunnel. Read from the document as written, since each kind of
// outbound keeps its server in options of its own type.
func serverAddresses(path string) ([]netip.Addr, error) {
	content, err := os.ReadFile(path)
	if err != nil {
		return nil, fmt.Errorf("read config: %w", err)
	}
	var doc struct {
		Outbounds []struct {
			Server string `json:"server"`
		} `json:"outbounds"`
		Endpoints []struct {
			Peers []struct {
				Address string `json:"address"`
			} `json:"peers"`
		} `json:"endpoints"`
	}
	if err := json.Unmarshal(content, &doc); err != nil {
		return nil, fmt.Errorf("decode config at %s: %w", path, err)
	}
	var out []netip.Addr
	add := func(text string) {
		if a, err := netip.ParseAddr(text); err == nil {
			out = append(out, a.Unmap().WithZone(""))
		}
	}
	for _, o := range doc.Outbounds {
		add(o.Server)
	}
	for _, e := range doc.Endpoints {
		for _, p := range e.Peers {
			add(p.Address)
		}
	}
	return out, nil
}

// parsePrefix takes a prefix or a bare address, as rules and rule sets allow both.
func parsePrefix(text string) (netip.Prefix, error) {
	if p, err := netip.ParsePrefix(text); err == nil {
		return p, nil
	}
	a, err := netip.ParseAddr(text)
	if err != nil {
		return netip.Prefix{}, err
	}
	return netip.PrefixFrom(a, a.BitLen()), nil
}

// mergeRanges turns prefixes into sorted ranges per family, joining those that overlap or
// touch. An IPv4-mapped IPv6 prefix counts as the IPv4 one it maps.
func mergeRanges(prefixes []netip.Prefix) (v4, v6 []addrRange) {
	var ranges4, ranges6 []addrRange
	for _, p := range prefixes {
		if !p.IsValid() {
			continue
		}
		p = p.Masked()
		first := p.Addr()
		if first.Is4In6() && p.Bits() >= 96 {
			p = netip.PrefixFrom(first.Unmap(), p.Bits()-96)
			first = p.Addr()
		}
		r := addrRange{first, lastOf(p)}
		if first.Is4() {
			ranges4 = append(ranges4, r)
		} else {
			ranges6 = append(ranges6, r)
		}
	}
	return joinRanges(ranges4), joinRanges(ranges6)
}

func lastOf(p netip.Prefix) netip.Addr {
	bytes := p.Addr().AsSlice()
	for i := p.Bits(); i < len(bytes)*8; i++ {
		bytes[i/8] |= 0x80 >> (i % 8)
	}
	a, _ := netip.AddrFromSlice(bytes)
	return a
}

func joinRanges(ranges []addrRange) []addrRange {
	slices.SortFunc(ranges, func(a, b addrRange) int { return a.first.Compare(b.first) })
	var out []addrRange
	for _, r := range ranges {
		if n := len(out); n > 0 {
			last := &out[n-1]
			next := last.last.Next()
			if r.first.Compare(last.last) <= 0 || next.IsValid() && r.first == next {
				if r.last.Compare(last.last) > 0 {
					last.last = r.last
				}
				continue
			}
		}
		out = append(out, r)
	}
	return out
}

// block puts the block up (`block up [-c FILE]`, replacing one already up in one step) or
// takes it down (`block down`, nothing to do when none is up).
func block(args []string) error {
	if len(args) == 0 {
		return errors.New("expected up or down\n" + usage)
	}
	switch args[0] {
	case "up":
		path := ""
		if len(args) > 1 {
			var err error
			if path, err = configPath(args[1:]); err != nil {
				return err
			}
		}
		plan, err := planBlock(newContext(), path)
		if err != nil {
			return err
		}
		return putBlockUp(plan)
	case "down":
		if len(args) > 1 {
			return errors.New("block down takes no arguments\n" + usage)
		}
		return takeBlockDown()
	}
	return fmt.Errorf("unknown block command %q\n%s", args[0], usage)
}
