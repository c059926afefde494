package main

import (
	"bufio"
	"bytes"
	"os"
	"path/filepath"
	"strings"

	"github.com/sagernet/netlink"
)

// dropOwnInterfaces removes the TUN interfaces this process holds open, ahead of the core's
// own teardown. The kernel takes an interface's routes with it in one step, where the core
// removes them one request at a time: with the rule set's tens of thousands of excluded
// ranges that took over a second of every stop and every location switch. The teardown that
// follows still removes the policy rules; it no longer finds the interface, and what it
// would have removed with it is gone already.
func dropOwnInterfaces() {
	for _, name := range ownTunInterfaces("/proc/self") {
		link, err := netlink.LinkByName(name)
		if err != nil {
			continue
		}
		_ = netlink.LinkDel(link)
	}
}

// ownTunInterfaces names the TUN interfaces attached to the open files of the process whose
// /proc directory is proc: each such file is /dev/net/tun, and its fdinfo names the interface.
func ownTunInterfaces(proc string) []string {
	entries, err := os.ReadDir(filepath.Join(proc, "fd"))
	if err != nil {
		return nil
	}
	var names []string
	for _, e := range entries {
		target, err := os.Readlink(filepath.Join(proc, "fd", e.Name()))
		if err != nil || target != "/dev/net/tun" {
			continue
		}
		info, err := os.ReadFile(filepath.Join(proc, "fdinfo", e.Name()))
		if err != nil {
			continue
		}
		if name := attachedInterface(info); name != "" {
			names = append(names, name)
		}
	}
	return names
}

// attachedInterface reads the "iff:" line of a TUN file's fdinfo; empty while the file is
// attached to no interface.
func attachedInterface(fdinfo []byte) string {
	lines := bufio.NewScanner(bytes.NewReader(fdinfo))
	for lines.Scan() {
		if rest, ok := strings.CutPrefix(lines.Text(), "iff:"); ok {
			return strings.TrimSpace(rest)
		}
	}
	return ""
}
