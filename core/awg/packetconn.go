package awg

import (
	"net"

	M "github.com/sagernet/sing/common/metadata"
)

// namedPacketConn shows a caller that asked for a name the name again on what comes back, so
// that answers match the destination it knows.
type namedPacketConn struct {
	net.PacketConn
	resolved M.Socksaddr
	name     M.Socksaddr
}

func newNamedPacketConn(conn net.PacketConn, resolved, name M.Socksaddr) net.PacketConn {
	return &namedPacketConn{PacketConn: conn, resolved: resolved, name: name}
}

func (c *namedPacketConn) ReadFrom(p []byte) (int, net.Addr, error) {
	n, from, err := c.PacketConn.ReadFrom(p)
	if err == nil && M.SocksaddrFromNet(from) == c.resolved {
		return n, c.name, nil
	}
	return n, from, err
}

func (c *namedPacketConn) WriteTo(p []byte, to net.Addr) (int, error) {
	if M.SocksaddrFromNet(to) == c.name {
		to = c.resolved.UDPAddr()
	}
	return c.PacketConn.WriteTo(p, to)
}
