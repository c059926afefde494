//go:build !linux

package awg

import (
	"net"

	"github.com/sagernet/sing/common"
)

func growBuffers(socket net.PacketConn) {
	type buffered interface {
		SetReadBuffer(int) error
		SetWriteBuffer(int) error
	}
	if b, ok := common.Cast[buffered](socket); ok {
		_ = b.SetReadBuffer(socketBuffer)
		_ = b.SetWriteBuffer(socketBuffer)
	}
}
