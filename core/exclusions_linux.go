package main

import (
	"encoding/binary"
	"errors"
	"fmt"
	"net/netip"
	"syscall"

	"github.com/sagernet/netlink"
	"github.com/sagernet/netlink/nl"
	"golang.org/x/sys/unix"
)

// Requests per write. Only the last of a write asks for an acknowledgement; the kernel
// answers a refused request whether asked or not, and a write's answers must fit the
// socket's receive buffer before they are read (a refusal quotes its request: ~100 bytes).
const routesPerWrite = 512

// putExclusions installs the throw routes, first removing any that an earlier run left in the
// same tables (a rule set that has since shrunk must not keep excluding what it dropped).
func putExclusions(all []exclusionRoutes) error {
	if _, err := removeExclusionTables(exclusionTables(all)); err != nil {
		return err
	}
	for _, e := range all {
		if err := sendByFamily(unix.RTM_NEWROUTE, unix.NLM_F_CREATE|unix.NLM_F_REPLACE, e.table, e.prefixes); err != nil {
			return fmt.Errorf("exclude addresses from the tunnel: %w", err)
		}
	}
	return nil
}

// removeExclusions takes the throw routes of a run down again.
func removeExclusions(all []exclusionRoutes) error {
	var errs []error
	for _, e := range all {
		if err := sendByFamily(unix.RTM_DELROUTE, 0, e.table, e.prefixes); err != nil {
			errs = append(errs, fmt.Errorf("remove the tunnel's address exclusions: %w", err))
		}
	}
	return errors.Join(errs...)
}

func exclusionTables(all []exclusionRoutes) []int {
	var tables []int
	for _, e := range all {
		tables = append(tables, e.table)
	}
	return tables
}

// removeExclusionTables removes every throw route in the given tables: they belong to the
// core's TUN inbounds, and nothing else puts throw routes there.
func removeExclusionTables(tables []int) (int, error) {
	removed := 0
	var errs []error
	for _, table := range tables {
		routes, err := netlink.RouteListFiltered(netlink.FAMILY_ALL, &netlink.Route{Table: table, Type: unix.RTN_THROW},
			netlink.RT_FILTER_TABLE|netlink.RT_FILTER_TYPE)
		if err != nil {
			errs = append(errs, fmt.Errorf("list the routes of table %d: %w", table, err))
			continue
		}
		var prefixes []netip.Prefix
		for _, r := range routes {
			if r.Dst == nil {
				continue
			}
			a, ok := netip.AddrFromSlice(r.Dst.IP)
			if !ok {
				continue
			}
			if a.Is4In6() && r.Family == unix.AF_INET {
				a = a.Unmap()
			}
			bits, _ := r.Dst.Mask.Size()
			prefixes = append(prefixes, netip.PrefixFrom(a, bits))
		}
		if err := sendByFamily(unix.RTM_DELROUTE, 0, table, prefixes); err != nil {
			errs = append(errs, fmt.Errorf("remove the throw routes of table %d: %w", table, err))
			continue
		}
		removed += len(prefixes)
	}
	return removed, errors.Join(errs...)
}

// sendByFamily sends the IPv4 and the IPv6 routes side by side: the kernel changes an IPv6
// table without the lock that its IPv4 changes hold, so the two take about as long as the
// larger alone.
func sendByFamily(kind uint16, flags int, table int, prefixes []netip.Prefix) error {
	var v4, v6 []netip.Prefix
	for _, p := range prefixes {
		if p.Addr().Is4() {
			v4 = append(v4, p)
		} else {
			v6 = append(v6, p)
		}
	}
	done := make(chan error, 1)
	go func() { done <- sendRoutes(kind, flags, table, v6) }()
	return errors.Join(sendRoutes(kind, flags, table, v4), <-done)
}

// sendRoutes adds or deletes a throw route for each prefix in table, many requests to a write.
// The first refusal is the answer, after the rest were tried.
func sendRoutes(kind uint16, flags int, table int, prefixes []netip.Prefix) error {
	if len(prefixes) == 0 {
		return nil
	}
	fd, err := unix.Socket(unix.AF_NETLINK, unix.SOCK_RAW|unix.SOCK_CLOEXEC, unix.NETLINK_ROUTE)
	if err != nil {
		return err
	}
	defer unix.Close(fd)
	if err := unix.Bind(fd, &unix.SockaddrNetlink{Family: unix.AF_NETLINK}); err != nil {
		return err
	}
	// A lost answer must not hold the core's start for ever.
	timeout := unix.Timeval{Sec: 10}
	if err := unix.SetsockoptTimeval(fd, unix.SOL_SOCKET, unix.SO_RCVTIMEO, &timeout); err != nil {
		return err
	}
	var first error
	answer := make([]byte, 1<<16)
	for start := 0; start < len(prefixes); start += routesPerWrite {
		batch := prefixes[start:min(start+routesPerWrite, len(prefixes))]
		var out []byte
		seqs := make(map[uint32]netip.Prefix, len(batch))
		var last uint32
		for i, p := range batch {
			req := throwRoute(kind, flags, table, p, i == len(batch)-1)
			seqs[req.Seq] = p
			last = req.Seq
			out = append(out, req.Serialize()...)
		}
		if err := unix.Sendto(fd, out, 0, &unix.SockaddrNetlink{Family: unix.AF_NETLINK}); err != nil {
			return err
		}
		for answered := false; !answered; {
			n, _, err := unix.Recvfrom(fd, answer, 0)
			if err != nil {
				return fmt.Errorf("read the kernel's answers: %w", err)
			}
			msgs, err := syscall.ParseNetlinkMessage(answer[:n])
			if err != nil {
				return err
			}
			for _, m := range msgs {
				p, ours := seqs[m.Header.Seq]
				if !ours || m.Header.Type != unix.NLMSG_ERROR || len(m.Data) < 4 {
					continue
				}
				delete(seqs, m.Header.Seq)
				answered = answered || m.Header.Seq == last
				code := int32(binary.NativeEndian.Uint32(m.Data[:4]))
				// Deleting what is already gone leaves the table as it was meant to be.
				if code == 0 || kind == unix.RTM_DELROUTE && syscall.Errno(-code) == unix.ESRCH {
					continue
				}
				if first == nil {
					first = fmt.Errorf("%s: %w", p, syscall.Errno(-code))
				}
			}
		}
	}
	return first
}

func throwRoute(kind uint16, flags int, table int, p netip.Prefix, ack bool) *nl.NetlinkRequest {
	if ack {
		flags |= unix.NLM_F_ACK
	}
	req := nl.NewNetlinkRequest(int(kind), flags)
	msg := nl.NewRtMsg()
	if kind == unix.RTM_DELROUTE {
		msg = nl.NewRtDelMsg()
	}
	msg.Family = unix.AF_INET
	if p.Addr().Is6() {
		msg.Family = unix.AF_INET6
	}
	msg.Dst_len = uint8(p.Bits())
	msg.Type = unix.RTN_THROW
	msg.Table = unix.RT_TABLE_UNSPEC
	req.AddData(msg)
	req.AddData(nl.NewRtAttr(unix.RTA_DST, p.Addr().AsSlice()))
	req.AddData(nl.NewRtAttr(unix.RTA_TABLE, nl.Uint32Attr(uint32(table))))
	return req
}

// The kernel's policy routing takes throw routes as this build uses them.
const ownExclusions = true
