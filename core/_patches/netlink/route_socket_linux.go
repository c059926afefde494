//go:build linux

// Added to the netlink module in Veyra's core build (see core/patched-go). The package's own
// functions (netlink.RouteAdd and the rest, which sing-tun calls) open a fresh netlink socket
// for every request and close it after the answer: a dozen system calls around each route. A
// TUN that installs the Russian rule set's excluded routes makes some fifty thousand such
// requests when the core starts and as many when it stops, and the sockets' set-up was most
// of that time. Here the package's requests on the route family share one socket, opened when
// the program starts; requests of other families keep their own, as before.
//
// The shared socket belongs to the network namespace the program started in, which is the
// only one the core works in.
package netlink

import (
	"github.com/sagernet/netlink/nl"
	"github.com/vishvananda/netns"
	"golang.org/x/sys/unix"
)

func init() {
	s, err := nl.GetNetlinkSocketAt(netns.None(), netns.None(), unix.NETLINK_ROUTE)
	if err != nil {
		return
	}
	// The limits a per-request socket gets, so that a lost answer cannot hold the shared
	// socket's lock for ever.
	if s.SetSendTimeout(&nl.SocketTimeoutTv) != nil || s.SetReceiveTimeout(&nl.SocketTimeoutTv) != nil {
		s.Close()
		return
	}
	pkgHandle.sockets = map[int]*nl.SocketHandle{unix.NETLINK_ROUTE: {Socket: s}}
}
