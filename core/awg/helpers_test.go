package awg

import "net/netip"

type netipAddrPort = netip.AddrPort

func mustAddrPort(text string) netip.AddrPort { return netip.MustParseAddrPort(text) }
