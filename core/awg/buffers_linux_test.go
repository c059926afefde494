package awg

import (
	"net"
	"os"
	"testing"

	"golang.org/x/sys/unix"
)

// wrapped stands for the core dialer's socket wrappers, which hide the system socket.
type wrapped struct{ net.PacketConn }

func (w wrapped) Upstream() any { return w.PacketConn }

// With the system's default buffer (about 200 KB) the tunnel's socket dropped datagrams as soon
// as several streams shared the tunnel, and four streams moved a fraction of what one did.
func TestTunnelSocketBuffersAreRaisedThroughWrappers(t *testing.T) {
	if os.Geteuid() != 0 {
		t.Skip("raising a buffer past the system's cap needs the right to change the network")
	}
	udp, err := net.ListenUDP("udp", &net.UDPAddr{IP: net.IPv4(127, 0, 0, 1)})
	if err != nil {
		t.Fatal(err)
	}
	defer udp.Close()
	growBuffers(wrapped{udp})
	raw, _ := udp.SyscallConn()
	for name, opt := range map[string]int{"receive": unix.SO_RCVBUF, "send": unix.SO_SNDBUF} {
		var size int
		raw.Control(func(fd uintptr) { size, err = unix.GetsockoptInt(int(fd), unix.SOL_SOCKET, opt) })
		if err != nil {
			t.Fatal(err)
		}
		// The kernel reports twice what was set (its bookkeeping included).
		if size < socketBuffer {
			t.Errorf("%s buffer is %d bytes, want at least %d", name, size, socketBuffer)
		}
	}
}
