//go:build linux

// Veyra's core builds sing-tun with this file in place of the module's own monitor_linux.go
// (see core/patched-go). The module's monitor reads route, link and address notifications
// through three netlink subscriptions that end, closing their channel, at the first receive
// error. A TUN that installs the Russian rule set's excluded routes (tens of thousands of
// them) overflows the route subscription's socket at once; the channel closes, and the
// update loop then wakes on the closed channel without pause, for the life of the process:
// a whole core spent, and a dump of every route each second by the default-interface check
// it keeps triggering.
//
// Here one socket carries all the notifications, and a burst the socket could not hold
// (ENOBUFS) counts as a change like any other notification: listeners are only told that
// something changed, so they look again, and nothing of what was lost is missed.
package tun

import (
	"errors"
	"os"
	"runtime"
	"sync"
	"time"

	E "github.com/sagernet/sing/common/exceptions"
	"github.com/sagernet/sing/common/logger"
	"github.com/sagernet/sing/common/x/list"

	"golang.org/x/sys/unix"
)

// Kept for the module's callers: Android refuses netlink sockets to ordinary apps.
var ErrNetlinkBanned = E.New("netlink route sockets are refused to this process: run the core as root or as the system user")

const (
	// Links, IPv4 and IPv6 addresses, IPv4 and IPv6 routes.
	updateGroups = unix.RTMGRP_LINK | unix.RTMGRP_IPV4_IFADDR | unix.RTMGRP_IPV6_IFADDR |
		unix.RTMGRP_IPV4_ROUTE | unix.RTMGRP_IPV6_ROUTE
	// Listeners hear of changes at most this often; a burst ends in one more call.
	updateInterval = time.Second
)

type networkUpdateMonitor struct {
	logger    logger.Logger
	access    sync.Mutex
	callbacks list.List[NetworkUpdateCallback]

	socket  *os.File
	changed chan struct{}
	done    chan struct{}
	stop    sync.Once
}

func NewNetworkUpdateMonitor(logger logger.Logger) (NetworkUpdateMonitor, error) {
	if runtime.GOOS == "android" {
		fd, err := openUpdateSocket()
		if err != nil {
			return nil, ErrNetlinkBanned
		}
		unix.Close(fd)
	}
	return &networkUpdateMonitor{
		logger:  logger,
		changed: make(chan struct{}, 1),
		done:    make(chan struct{}),
	}, nil
}

func openUpdateSocket() (int, error) {
	fd, err := unix.Socket(unix.AF_NETLINK, unix.SOCK_RAW|unix.SOCK_CLOEXEC|unix.SOCK_NONBLOCK, unix.NETLINK_ROUTE)
	if err != nil {
		return -1, err
	}
	if err = unix.Bind(fd, &unix.SockaddrNetlink{Family: unix.AF_NETLINK, Groups: updateGroups}); err != nil {
		unix.Close(fd)
		return -1, err
	}
	return fd, nil
}

func (m *networkUpdateMonitor) Start() error {
	fd, err := openUpdateSocket()
	if err != nil {
		return E.Cause(err, "subscribe network updates")
	}
	m.socket = os.NewFile(uintptr(fd), "netlink-updates")
	go m.readUpdates()
	go m.callListeners()
	return nil
}

func (m *networkUpdateMonitor) readUpdates() {
	buffer := make([]byte, 64<<10)
	for {
		_, err := m.socket.Read(buffer)
		if err != nil && !errors.Is(err, unix.ENOBUFS) {
			select {
			case <-m.done:
			default:
				m.logger.Error("network updates: ", err)
			}
			return
		}
		select {
		case m.changed <- struct{}{}:
		default:
		}
	}
}

func (m *networkUpdateMonitor) callListeners() {
	var (
		last    time.Time
		pending bool
	)
	timer := time.NewTimer(updateInterval)
	timer.Stop()
	defer timer.Stop()
	for {
		select {
		case <-m.done:
			return
		case <-m.changed:
			if wait := updateInterval - time.Since(last); wait > 0 {
				if !pending {
					pending = true
					timer.Reset(wait)
				}
				continue
			}
		case <-timer.C:
			pending = false
		}
		last = time.Now()
		m.emit()
	}
}

func (m *networkUpdateMonitor) Close() error {
	closed := os.ErrClosed
	m.stop.Do(func() {
		closed = nil
		close(m.done)
		if m.socket != nil {
			m.socket.Close()
		}
	})
	return closed
}
