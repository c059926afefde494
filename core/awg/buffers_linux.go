package awg

import (
	"net"
	"syscall"

	"github.com/sagernet/sing/common"
	"golang.org/x/sys/unix"
)

// The tunnel's socket receives bursts of a whole window of every stream at once; with the
// system's default buffer the kernel drops the tail, and each drop costs the inner TCP a
// retransmission. The core holds the right to raise the buffer past the system's cap.
func growBuffers(socket net.PacketConn) {
	// The core's dialer hands out wrapped sockets; the system's socket is the innermost one.
	raw, ok := common.Cast[syscall.Conn](socket)
	if !ok {
		return
	}
	control, err := raw.SyscallConn()
	if err != nil {
		return
	}
	_ = control.Control(func(fd uintptr) {
		for _, opt := range [][2]int{{unix.SO_RCVBUFFORCE, unix.SO_RCVBUF}, {unix.SO_SNDBUFFORCE, unix.SO_SNDBUF}} {
			if unix.SetsockoptInt(int(fd), unix.SOL_SOCKET, opt[0], socketBuffer) != nil {
				_ = unix.SetsockoptInt(int(fd), unix.SOL_SOCKET, opt[1], socketBuffer)
			}
		}
	})
}
