package main

import (
	"fmt"
	"net/netip"
	"slices"
	"strconv"
	"strings"

	"github.com/mdlayher/netlink"
	"github.com/sagernet/nftables"
	"github.com/sagernet/nftables/binaryutil"
	"github.com/sagernet/nftables/expr"
	"golang.org/x/sys/unix"
)

// A table of its own, so that putting the block up or down never touches another program's
// rules, and a table left by a killed host is found by its name.
const blockTable = "veyra_block"

// Elements per message: a message's elements are one netlink attribute, whose length is 16
// bits, and the Russian rule set alone is thousands of ranges (an IPv6 element takes about
// 44 bytes).
const elementsPerMessage = 1024

// A block being replaced must let through, at every moment, what both the old and the new
// one let through (the Russian set, the servers): a connection refused meanwhile is reset.
// Each transaction is one batch, and the new block comes in two. First its address sets,
// under names of their own and filled whole, while no rule uses them yet. Then, in a
// second transaction, the chain's rules move to them and the old sets go. In one transaction
// the kernel made the new rules live a moment before the lookup in their new sets was
// ready, and a few connections in a hundred were refused while the block was replaced. The
// sets' batch is most of a megabyte with the Russian set; a netlink socket's default send
// buffer takes a fifth of that.
const batchBuffer = 16 << 20

// forceSendBuffer raises the socket's send buffer past the system's limit, which the right to
// change the network allows.
func forceSendBuffer(c *netlink.Conn) error {
	raw, err := c.SyscallConn()
	if err != nil {
		return err
	}
	var opt error
	if err := raw.Control(func(fd uintptr) {
		opt = unix.SetsockoptInt(int(fd), unix.SOL_SOCKET, unix.SO_SNDBUFFORCE, batchBuffer)
	}); err != nil {
		return err
	}
	return opt
}

// Always let through: what keeps the link itself working (neighbour discovery, router
// advertisements, DHCP) and carries no application's traffic to the internet.
var linkLocal = []netip.Prefix{
	netip.MustParsePrefix("255.255.255.255/32"),
	netip.MustParsePrefix("224.0.0.0/24"),
	netip.MustParsePrefix("fe80::/10"),
	netip.MustParsePrefix("ff00::/8"),
}

func putBlockUp(plan blockPlan) error {
	extra4, extra6 := mergeRanges(linkLocal)
	v4 := joinRanges(append(slices.Clone(plan.v4), extra4...))
	v6 := joinRanges(append(slices.Clone(plan.v6), extra6...))

	conn, err := nftables.New(nftables.WithSockOptions(forceSendBuffer))
	if err != nil {
		return fmt.Errorf("open nftables: %w", err)
	}
	table := &nftables.Table{Name: blockTable, Family: nftables.TableFamilyINet}
	// A missing table has no sets: the block is not up.
	old, _ := conn.GetSets(table)
	generation := nextGeneration(old)
	set4 := &nftables.Set{Table: table, Name: setName("pass4", generation), KeyType: nftables.TypeIPAddr, Interval: true}
	set6 := &nftables.Set{Table: table, Name: setName("pass6", generation), KeyType: nftables.TypeIP6Addr, Interval: true}

	conn.AddTable(table)
	if err := conn.AddSet(set4, nil); err != nil {
		return err
	}
	if err := conn.AddSet(set6, nil); err != nil {
		return err
	}
	for _, fill := range []struct {
		set      *nftables.Set
		elements []nftables.SetElement
	}{{set4, intervalElements(v4)}, {set6, intervalElements(v6)}} {
		for start, end := 0, 0; start < len(fill.elements); start = end {
			end = min(start+elementsPerMessage, len(fill.elements))
			// A range's start and the end past it go in one message.
			if end < len(fill.elements) && fill.elements[end].IntervalEnd {
				end++
			}
			if err := conn.SetAddElements(fill.set, fill.elements[start:end]); err != nil {
				return err
			}
		}
	}
	if err := conn.Flush(); err != nil {
		return fmt.Errorf("put the block up: %w", err)
	}

	conn.AddTable(table)
	policy := nftables.ChainPolicyAccept
	chain := conn.AddChain(&nftables.Chain{
		Name: "output", Table: table, Type: nftables.ChainTypeFilter,
		Hooknum: nftables.ChainHookOutput, Priority: nftables.ChainPriorityFilter, Policy: &policy,
	})
	conn.FlushChain(chain)
	for _, exprs := range blockRules(plan, set4, set6) {
		conn.AddRule(&nftables.Rule{Table: table, Chain: chain, Exprs: exprs})
	}
	for _, set := range old {
		if set.Name != set4.Name && set.Name != set6.Name {
			conn.DelSet(&nftables.Set{Table: table, Name: set.Name})
		}
	}
	if err := conn.Flush(); err != nil {
		// The new sets stay unused until the next block replaces them.
		return fmt.Errorf("put the block up: %w", err)
	}
	return nil
}

// nextGeneration numbers the sets of a block one past those of the block it replaces.
func nextGeneration(sets []*nftables.Set) int {
	next := 1
	for _, s := range sets {
		if _, n, ok := strings.Cut(s.Name, "-"); ok {
			if g, err := strconv.Atoi(n); err == nil && g >= next {
				next = g + 1
			}
		}
	}
	return next
}

func setName(kind string, generation int) string { return kind + "-" + strconv.Itoa(generation) }

func takeBlockDown() error {
	conn, err := nftables.New()
	if err != nil {
		return fmt.Errorf("open nftables: %w", err)
	}
	table := &nftables.Table{Name: blockTable, Family: nftables.TableFamilyINet}
	conn.AddTable(table)
	conn.DelTable(table)
	if err := conn.Flush(); err != nil {
		return fmt.Errorf("take the block down: %w", err)
	}
	return nil
}

// intervalElements: each range as its first address and, flagged as an interval's end, the
// address after its last. A range reaching the family's last address has no end element.
func intervalElements(ranges []addrRange) []nftables.SetElement {
	var out []nftables.SetElement
	for _, r := range ranges {
		out = append(out, nftables.SetElement{Key: r.first.AsSlice()})
		if next := r.last.Next(); next.IsValid() {
			out = append(out, nftables.SetElement{Key: next.AsSlice(), IntervalEnd: true})
		}
	}
	return out
}

func blockRules(plan blockPlan, set4, set6 *nftables.Set) [][]expr.Any {
	accept := &expr.Verdict{Kind: expr.VerdictAccept}
	ifname := func(name string) []expr.Any {
		return []expr.Any{
			&expr.Meta{Key: expr.MetaKeyOIFNAME, Register: 1},
			&expr.Cmp{Op: expr.CmpOpEq, Register: 1, Data: append([]byte(name), 0)},
			accept,
		}
	}
	daddrIn := func(family byte, offset, length uint32, set *nftables.Set) []expr.Any {
		return []expr.Any{
			&expr.Meta{Key: expr.MetaKeyNFPROTO, Register: 1},
			&expr.Cmp{Op: expr.CmpOpEq, Register: 1, Data: []byte{family}},
			&expr.Payload{DestRegister: 1, Base: expr.PayloadBaseNetworkHeader, Offset: offset, Len: length},
			&expr.Lookup{SourceRegister: 1, SetName: set.Name, SetID: set.ID},
			accept,
		}
	}
	rules := [][]expr.Any{ifname("lo")}
	if plan.tunnel != "" {
		rules = append(rules, ifname(plan.tunnel))
	}
	if plan.mark != 0 {
		rules = append(rules, []expr.Any{
			&expr.Meta{Key: expr.MetaKeyMARK, Register: 1},
			&expr.Cmp{Op: expr.CmpOpEq, Register: 1, Data: binaryutil.NativeEndian.PutUint32(plan.mark)},
			accept,
		})
	}
	rules = append(rules,
		daddrIn(unix.NFPROTO_IPV4, 16, 4, set4),
		daddrIn(unix.NFPROTO_IPV6, 24, 16, set6),
		// Refused rather than dropped, so that applications fail at once instead of waiting.
		[]expr.Any{
			&expr.Meta{Key: expr.MetaKeyL4PROTO, Register: 1},
			&expr.Cmp{Op: expr.CmpOpEq, Register: 1, Data: []byte{unix.IPPROTO_TCP}},
			&expr.Reject{Type: unix.NFT_REJECT_TCP_RST},
		},
		[]expr.Any{&expr.Reject{Type: unix.NFT_REJECT_ICMPX_UNREACH, Code: unix.NFT_REJECT_ICMPX_ADMIN_PROHIBITED}},
	)
	return rules
}
