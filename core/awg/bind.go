package awg

import (
	"context"
	"errors"
	"net"
	"net/netip"
	"sync"
	"time"

	"github.com/amnezia-vpn/amneziawg-go/conn"
	M "github.com/sagernet/sing/common/metadata"
)

// packetBind carries the device's datagrams over one UDP socket that the core opens: through
// the core's dialer for a client (so the tunnel's own packets follow the core's routing and
// interface binding, never the tunnel itself), or on a fixed port for a server. A socket that
// fails is replaced, so a network change costs a handshake, not the tunnel.
type packetBind struct {
	listen func(ctx context.Context) (net.PacketConn, error)

	mu     sync.Mutex
	ctx    context.Context
	cancel context.CancelFunc
	socket net.PacketConn
	open   bool
}

func newPacketBind(listen func(ctx context.Context) (net.PacketConn, error)) *packetBind {
	return &packetBind{listen: listen}
}

// A pause before a failed socket is opened again, so that a network without a route does not
// turn the receive loop into a busy one.
const reopenDelay = 200 * time.Millisecond

// The tunnel socket's buffers, each way.
const socketBuffer = 7 << 20

func (b *packetBind) Open(uint16) ([]conn.ReceiveFunc, uint16, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.open {
		return nil, 0, conn.ErrBindAlreadyOpen
	}
	b.ctx, b.cancel = context.WithCancel(context.Background())
	b.open = true
	return []conn.ReceiveFunc{b.receive}, 0, nil
}

func (b *packetBind) Close() error {
	b.mu.Lock()
	defer b.mu.Unlock()
	if !b.open {
		return nil
	}
	b.open = false
	b.cancel()
	if b.socket != nil {
		b.socket.Close()
		b.socket = nil
	}
	return nil
}

// current gives the open socket, opening one when there is none.
func (b *packetBind) current() (net.PacketConn, context.Context, error) {
	b.mu.Lock()
	defer b.mu.Unlock()
	if !b.open {
		return nil, nil, net.ErrClosed
	}
	if b.socket == nil {
		socket, err := b.listen(b.ctx)
		if err != nil {
			return nil, b.ctx, err
		}
		growBuffers(socket)
		b.socket = socket
	}
	return b.socket, b.ctx, nil
}

// drop forgets a socket that failed, unless another call already replaced it.
func (b *packetBind) drop(socket net.PacketConn) {
	b.mu.Lock()
	defer b.mu.Unlock()
	if b.socket == socket {
		b.socket.Close()
		b.socket = nil
	}
}

func (b *packetBind) receive(packets [][]byte, sizes []int, eps []conn.Endpoint) (int, error) {
	for {
		socket, ctx, err := b.current()
		if errors.Is(err, net.ErrClosed) {
			return 0, net.ErrClosed
		}
		if err == nil {
			n, from, readErr := socket.ReadFrom(packets[0])
			if readErr == nil {
				sizes[0] = n
				eps[0] = peerAddr(M.SocksaddrFromNet(from).Unwrap().AddrPort())
				return 1, nil
			}
			b.drop(socket)
		}
		select {
		case <-ctx.Done():
			return 0, net.ErrClosed
		case <-time.After(reopenDelay):
		}
	}
}

func (b *packetBind) Send(bufs [][]byte, ep conn.Endpoint) error {
	to, ok := ep.(peerAddr)
	if !ok {
		return conn.ErrWrongEndpointType
	}
	socket, _, err := b.current()
	if err != nil {
		return err
	}
	addr := net.UDPAddrFromAddrPort(netip.AddrPort(to))
	for _, buf := range bufs {
		if _, err := socket.WriteTo(buf, addr); err != nil {
			b.drop(socket)
			return err
		}
	}
	return nil
}

func (b *packetBind) ParseEndpoint(s string) (conn.Endpoint, error) {
	addr, err := netip.ParseAddrPort(s)
	if err != nil {
		return nil, err
	}
	return peerAddr(netip.AddrPortFrom(addr.Addr().Unmap(), addr.Port())), nil
}

func (b *packetBind) SetMark(uint32) error { return nil }

func (b *packetBind) BatchSize() int { return 1 }

// peerAddr is a peer's address; the source is left to the socket.
type peerAddr netip.AddrPort

func (e peerAddr) ClearSrc()           {}
func (e peerAddr) SrcToString() string { return "" }
func (e peerAddr) DstToString() string { return netip.AddrPort(e).String() }
func (e peerAddr) DstToBytes() []byte {
	b, _ := netip.AddrPort(e).MarshalBinary()
	return b
}
func (e peerAddr) DstIP() netip.Addr { return netip.AddrPort(e).Addr() }
func (e peerAddr) SrcIP() netip.Addr { return netip.Addr{} }
